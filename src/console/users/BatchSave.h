#pragma once
// Changes of many users run beside the window: the work goes to a thread of its own while the
// window goes on drawing, and a progress dialog with Cancel shows after a moment how far it got.
// Cancel, or the main window closing (the session ending, SIGTERM), stops the work after the
// block of users in hand (a closing window closes once the command has returned); what the
// blocks before wrote stays written. Until the work has ended the window takes no input, so no
// other change can start meanwhile.
#include <QDialog>
#include <functional>

#include "db/CUserData.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace users {

// The dialog: a line of text, the bar and Cancel.
class BatchProgressDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kObjectName = "BatchProgress";
  BatchProgressDlg(const QString& title, int total, QWidget* parent);
  void Show(int done);
  void Stopping();
  QPushButton* CancelButton() const { return m_cancel; }
  QProgressBar* Bar() const { return m_bar; }
  QLabel* Text() const { return m_text; }

 signals:
  void cancelAsked();

 protected:
  void reject() override;

 private:
  int m_total;
  QLabel* m_text;
  QProgressBar* m_bar;
  QPushButton* m_cancel;
};

struct BatchOutcome {
  UserBlockResult result;
  int total = 0;
  bool closing = false;  // the main window closed meanwhile: say nothing more
};

// Runs `work` on a thread of its own and returns once it has ended; `moved` is called on this
// thread as the work goes on, with the users dealt with so far.
BatchOutcome RunBatch(QWidget* parent, const QString& title, int total,
                      std::function<UserBlockResult(UserBlockProgress&)> work, std::function<void(int)> moved = {});

// The message of a batch that was cancelled.
constexpr int kBatchCancelledId = 0xE010;

// Says how a batch that did not end as asked came out: how many users were changed and that the
// others were not, after the database's reason when it refused (`why`). Nothing is said when it
// ended as asked, or when the main window closed meanwhile. True when every user was dealt with.
bool SayHowBatchEnded(QWidget* parent, const BatchOutcome& outcome, const std::string& why);

}  // namespace users
