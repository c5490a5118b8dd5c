#pragma once
// The console's main window for now: the main menu, a status bar with a progress slot, and the
// title the application sets. It passes the document's change notices to the views. The view
// area stays empty until the main view is placed in it. Menu commands that no part of the
// console carries out yet are shown greyed.
#include <QMainWindow>
#include <QPointer>
#include <map>

class CHaldconDoc;
class QAction;
class QLabel;
class QProgressBar;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(CHaldconDoc* document, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The menu action of a command id, or null.
  QAction* Command(int id) const;
  // The status bar's progress slot: shown with a range, moved, and hidden again.
  QProgressBar* Progress() const { return m_progress; }
  void ShowProgress(int range);
  void SetProgressPos(int pos);
  void HideProgress();
  void SetStatusText(const QString& text);

 signals:
  // A command no window of the frame handles itself goes to the application.
  void command(int id);

 protected:
  bool event(QEvent* e) override;

 private:
  QAction* AddCommand(class QMenu* menu, int id, const QString& text, bool handled);
  void BuildMenus();

  QPointer<CHaldconDoc> m_document;
  std::map<int, QAction*> m_commands;
  QLabel* m_message = nullptr;
  QProgressBar* m_progress = nullptr;
};
