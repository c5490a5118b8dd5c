#pragma once
// The dialog a print server's request opens: the job's details and what the printer asks of its
// owner (a confirmation, a password, a user name, an account). It is not modal, so several jobs
// can wait side by side. With a time limit it counts down and closes unanswered; the job is then
// left to the print server. An answer closes it only once it has reached the server; one that
// did not is said in the dialog, which stays for another try.
#include <QDialog>
#include <QElapsedTimer>

#include "client/ServerMessage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace haldclient {

class RequestDialog : public QDialog {
  Q_OBJECT
 public:
  explicit RequestDialog(const ServerMessage& request, QWidget* parent = nullptr);

  const ServerMessage& Request() const { return request_; }
  // The answer as the controls hold it now.
  UserAnswer CurrentAnswer(bool accept) const;
  // Puts an earlier answer's account and user name back (passwords are typed again).
  void FillIn(const UserAnswer& earlier);
  // Why the answer cannot be sent yet (empty when it can).
  QString Missing() const;
  static QString TitleFor(RequestKind kind);
  // What became of the answer given last: it reached the server (the dialog goes), or it did not
  // (Win32 error), and the user may answer again.
  void Delivered();
  void NotDelivered(unsigned error);

 signals:
  void Answered(haldclient::UserAnswer answer);
  // Closed without an answer: the time limit ran out, or the user closed the window. The job is
  // left to the print server.
  void Unanswered(bool timedOut);

 private:
  void Accept();
  void Decline();
  void Send(const UserAnswer& answer);
  void Tick();
  void UpdateControls();
  void Finish();
  void reject() override;

  ServerMessage request_;
  bool done_ = false;
  bool sending_ = false;  // an answer is on its way
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QComboBox* account_ = nullptr;
  QLineEdit* accountPassword_ = nullptr;
  QLabel* accountPasswordLabel_ = nullptr;
  QLabel* problem_ = nullptr;
  QLabel* countdown_ = nullptr;
  QPushButton* print_ = nullptr;
  QPushButton* cancelJob_ = nullptr;
  QTimer* timer_ = nullptr;
  QElapsedTimer since_;
};

}  // namespace haldclient
