#pragma once
// CMainFrame: the console's one top-level window, a toolkit frame. It carries the menu bar made
// of the main menu's titles, the customisable default toolbar under the toolbar manager, docking
// on every side and a status bar whose message pane shows the console's texts and whose progress
// host shows long operations. It remembers its placement ("WNDSTATUS") and its bar layout
// ("Bf38092j6594") in the user's profile, passes the document's change notices to the views, and
// carries the commands that belong to no page: the toolbar and status bar switches, customize,
// the data source, help and the view-style drop-down of the Change View button.
//
// Every command goes the route of the main view (page on top, view, document, this frame, the
// application); before a menu opens and at idle time for the toolbar buttons, items are enabled
// and checked by that route, so a command that no window carries out is shown greyed.
#include <QPointer>
#include <QRect>
#include <set>
#include <string>

#include "console/CommandRouting.h"
#include "uikit/frame/TKFrameWnd.h"

class CHaldconDoc;
class CHaldconView;
class CStatusBar;
class QProgressBar;
class TKCustomToolBar;
class TKMenu;

class CMainFrame : public TKFrameWnd {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(CMainFrame)

 public:
  // The profile names of the bar layout and of the window placement.
  static constexpr const char* kBarProfile = "Bf38092j6594";
  static constexpr const char* kPlacementSection = "WNDSTATUS";
  // Where the status bar's visibility is kept, beside the bar layout.
  static std::string StatusBarSection();
  // Show commands and the placement flag kept in the profile.
  enum { SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_SHOW = 5 };
  static constexpr int WPF_RESTORETOMAXIMIZED = 2;
  static constexpr QSize kMinTrackSize{800, 600};
  static constexpr QSize kMaxTrackSize{2048, 2048};

  struct Placement {
    int flags = 0;
    int showCmd = SW_SHOW;
    QRect normal{QPoint(100, 100), QPoint(1108, 756)};  // left 100, top 100, right 1109, bottom 757
  };

  // Makes the window (not yet shown) with its bars and the view over `document`.
  explicit CMainFrame(CHaldconDoc* document, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // False when the bars could not be made; the program then ends.
  bool IsCreated() const { return m_created; }
  // Shows the window: the first time at the saved placement, in the saved state.
  void ActivateFrame(int showCmd = -1);
  Placement GetWindowPlacement() const;
  static Placement ReadPlacement();
  // The normal rectangle as it opens on a screen with the `available` area.
  static QRect FitToScreen(const QRect& normal, const QRect& available);
  static void WritePlacement(const Placement& placement);

  CStatusBar* GetStatusBar() const { return m_status; }
  TKCustomToolBar* GetDefaultToolBar() const;
  CHaldconView* View() const { return m_view; }

  // The status bar's progress host: shown with a range, moved, and hidden again.
  QProgressBar* Progress() const;
  void ShowProgress(int range);
  void SetProgressPos(int pos);
  void HideProgress();
  void SetStatusText(const QString& text);
  QString StatusText() const;

  // Runs a command along the view's route; false when no window takes it.
  bool RouteCommand(int id);
  // The command's state by the route (disabled when no window knows it).
  CmdUI CommandState(int id);
  // Enables and checks the items of a menu by the route.
  void UpdateMenu(TKMenu* menu);
  // Whether the main menu has an item for the command.
  bool HasMenuCommand(int id) const;

 signals:
  // A command no window of the frame handles itself goes to the application.
  void command(int id);

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void closeEvent(QCloseEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 protected:
  // The frame's window exists: status bar, toolbar manager, menu bar, default toolbar, docking,
  // and the saved bar layout.
  int OnCreate() override;

 private:
  void BuildCommands();
  bool UpdateCommand(int id, CmdUI& ui);
  void NameBars();
  void ShowBar(UINT id, bool show);
  bool IsBarVisible(UINT id) const;
  void OnChangeViewMenu();
  void OnDataSource();
  void OnCustomize();
  bool ShowButtonTip(TKCustomToolBar* bar, QEvent* e);
  // Whether the widget takes this key press itself (it accepts the key's shortcut override).
  bool WantsKey(QWidget* widget, QEvent* e);

  QPointer<CHaldconDoc> m_document;
  CHaldconView* m_view = nullptr;
  CStatusBar* m_status = nullptr;
  CommandMap m_frameCommands;
  CommandMap m_appCommands;
  std::set<int> m_checkables;  // toolbar commands that were reported checked once
  bool m_created = false;
  bool m_firstActivation = true;
};
