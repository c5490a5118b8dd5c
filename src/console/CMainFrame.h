#pragma once
// The console's main window for now: the main menu, a status bar with a progress slot, and the
// title the application sets, around the main view. It passes the document's change notices to
// the views. Every command goes the route of the main view (page on top, view, document, this
// frame, the application); before a menu opens, its items are enabled and checked by that route,
// so commands that no part of the console carries out yet are shown greyed.
#include <QMainWindow>
#include <QPointer>
#include <map>

#include "console/CommandRouting.h"

class CHaldconDoc;
class CHaldconView;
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
  CHaldconView* View() const { return m_view; }
  // Runs a command along the view's route; false when no window takes it.
  bool RouteCommand(int id);
  // Enables and checks every menu command by the route.
  void UpdateCommands();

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
  CHaldconView* m_view = nullptr;
  CommandMap m_frameCommands;
  CommandMap m_appCommands;
};
