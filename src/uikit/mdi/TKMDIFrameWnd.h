#pragma once
// The multiple-document forms of the toolkit frame. TKMDIFrameWnd is a TKFrameWnd whose view is
// an MDI client (QMdiArea): its menu bar shows the menu of the active child (each child names its
// menu by ID; the frame's own menu when no child is left), and a TKMDIMenuBar shows the
// maximised child's icon and caption buttons. A control bar can float as an MDI child of its own
// (a bar child, TKControlBarMDIChildWnd) instead of in a floating frame: successive bars are put
// 20 right and 23 down from the last, starting at (30, 30). Closing a bar child hides its bar; the
// child goes when its bar docks or floats elsewhere.
//
// A child is a toolkit window inside the QMdiSubWindow that the frame makes for it; the sub-window
// carries the caption, the frame and the minimise, maximise and close states.
#include <QIcon>
#include <QMdiSubWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "uikit/bars/TKDockBar.h"
#include "uikit/frame/TKFrameWnd.h"

class QMdiArea;

class TKMDIChildWnd;
class TKMDIMenuBar;

// Messages and styles of the MDI client and its children.
constexpr UINT WM_MDIREFRESHMENU = 0x0234;
constexpr UINT WM_MDISETMENU = 0x0230;
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
constexpr DWORD FWS_SNAPTOBARS = 0x00004000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_RESTORE = 0xF120;
// Help: the command (F1) and the request that goes to the windows that may know better (wParam 0,
// lParam the help context, 0 for the window's own); a window that gave help answers TRUE.
constexpr UINT ID_HELP = TKID_HELP;
constexpr UINT WM_COMMANDHELP = 0x0365;
// A window's own help context: its resource ID plus this.
constexpr DWORD HID_BASE_RESOURCE = 0x00020000;
// The bar child's icon resource and window style.
constexpr UINT TKIDR_BARCHILD = 20514;
constexpr DWORD TKBARCHILD_STYLE = 0x42CFA000;
// The context-menu command that floats a bar as an MDI child (extended bar style bit 0x20).
constexpr DWORD TKCBRS_EX_FLOATINMAIN = 0x20;

class TKMDIFrameWnd : public TKFrameWnd {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKMDIFrameWnd)

 public:
  TKMDIFrameWnd();
  ~TKMDIFrameWnd() override;

  // The window and its MDI client (made when the window is); the frame's own menu is shown.
  BOOL LoadFrame(UINT menuId, const QString& title, const QRect& rect = QRect(40, 40, 640, 480)) override;
  BOOL LoadFrame(UINT id, DWORD style = WS_VISIBLE, QWidget* parent = nullptr,
                 const QRect& rect = QRect(40, 40, 640, 480)) override;
  virtual BOOL CreateClient();
  QMdiArea* GetMDIClient() const { return m_pClient; }
  // The child of the active sub-window (a bar child too); null when none.
  TKMDIChildWnd* MDIGetActive() const;
  std::vector<TKMDIChildWnd*> Children() const;

  // Bar children.
  const TKRuntimeClass* m_pBarChildClass;
  virtual TKMDIChildWnd* CreateBarChild(DWORD style, QWidget* owner);
  // Floats `bar` as an MDI child at `point` (screen), or at the next float position when the
  // point is negative.
  void FloatInMDIChild(TKBarBase* bar, QPoint point, DWORD style) override;
  QPoint NextFloatPosition() const { return m_ptNextFloat; }
  virtual void SetActiveBarChild(TKMDIChildWnd* child);
  virtual void DeactivateBarChild(BOOL activateClient);
  TKMDIChildWnd* GetActiveBarChild() const { return m_pActiveBarChild; }
  bool IsMDIFrame() const override { return true; }
  TKDockBarBase* CreateMDIChildHost(DWORD style) override;

  // Menus. -1 (or 0) selects the frame's own menu.
  virtual void SelectMenuBarMenu(UINT menuId);
  virtual void RefreshChildButtons();
  virtual void RefreshMenuBarMenu();
  // The frame's menu for its own ID, else the menu of that ID (loaded once and kept).
  virtual TKMenu* GetMenuForID(UINT menuId);
  TKMDIMenuBar* GetMDIMenuBar() const;
  // The maximised child's system menu for the menu bar's child-icon button: the frame's menu
  // plug-in tracks it as a system menu (its next system-menu query answers the child's menu, and
  // the command chosen goes to the child); without a plug-in it is shown at `screen`.
  virtual void TrackChildSystemMenu(TKMDIChildWnd* child, QPoint screen);
  void RequestChildSystemMenu(TKMDIChildWnd* child) { m_pSysMenuRequest = child; }

  void RecalcLayout() override;
  // Commands, their update steps and help requests go to the active bar child (or else the active
  // MDI child) first, then the frame's own way.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Help for `context` (0: the frame's own, its resource ID): the active child first, then the
  // application's help (TKSetHelpHandler). TRUE when someone gave it.
  virtual BOOL OnCommandHelp(LPARAM context);
  // The frame's text: its title, then " - " and the active child's title ("[title]" while the
  // child is maximised and shows no caption of its own).
  virtual void OnUpdateFrameTitle(BOOL addToTitle);
  QString GetTitle() const { return m_strTitle; }

 protected:
  int OnCreate() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // Without a menu bar the strip shows the active document child's menu (the frame's own when
  // there is none).
  TKMenu* StripMenu() const override;
  // The active sub-window changed (null: none is active any more).
  virtual void OnSubWindowActivated(QMdiSubWindow* sub);
  QString m_strTitle;
  QPointer<TKMDIChildWnd> m_pSysMenuRequest;  // asked for by the child-icon button
  QPointer<TKMDIChildWnd> m_pSysMenuTracked;  // whose system menu is up

  QMdiArea* m_pClient = nullptr;
  QPointer<TKMDIChildWnd> m_pActiveBarChild;
  QPointer<TKMDIChildWnd> m_pActiveChild;
  QPoint m_ptNextFloat{30, 30};
};

// The helper of a child that hosts one control bar in a dock bar of its own.
class TKMDIChildDockBar : public TKDockBar {
  Q_OBJECT
 public:
  TKMDIChildDockBar() : TKDockBar(true, true) {}
  // The child goes when its last bar leaves.
  BOOL RemoveControlBar(TKBarBase* bar, int exclude = -1, bool placeholder = true) override;
};

class TKMDIChildWnd : public TKWnd {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKMDIChildWnd)

 public:
  TKMDIChildWnd();
  ~TKMDIChildWnd() override;

  // Makes the child in the frame's MDI client with the title and the menu of `menuId` (which
  // the frame's menu bar shows while the child is active). `rect`: the sub-window's place in the
  // client; empty for the client's choice.
  virtual BOOL LoadFrame(UINT menuId, const QString& title, TKMDIFrameWnd* frame, DWORD style = WS_VISIBLE,
                         const QRect& rect = QRect());
  // Null once the sub-window is being destroyed.
  QMdiSubWindow* GetSubWindow() const { return qobject_cast<QMdiSubWindow*>(m_pSub.data()); }
  // Null once the frame is being destroyed.
  TKMDIFrameWnd* GetMDIFrame() const { return qobject_cast<TKMDIFrameWnd*>(m_pFrameWnd.data()); }
  UINT GetMenuID() const { return m_nMenuID; }
  BOOL HasMenuBarMenu() const { return m_bMenuBar; }
  // The content fills the client area.
  void SetView(QWidget* view);
  QWidget* GetView() const { return m_pView; }
  void MDIActivate();
  void MDIMaximize();
  void MDIRestore();
  bool IsMaximized() const;
  // The child's system menu (restore, minimise, maximise, close; close is the default).
  TKMenu* GetSystemMenu();
  // Runs a system command (SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE, SC_CLOSE).
  virtual void OnSysCommand(UINT id);

  // A child that hosts a control bar answers its dock bar.
  virtual TKDockBar* GetHostDockBar() { return nullptr; }
  // Commands reach the child's view (when it is a toolkit window) before the child.
  BOOL OnCmdMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // The activation of the child in its frame; the frame calls it.
  virtual void OnMDIActivate(BOOL activate, TKMDIChildWnd* other);

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void ClientRectChanged() override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  // The sub-window was minimised, maximised or restored.
  virtual void OnStateChanged();
  // The sub-window moved (screen position of its top-left corner).
  virtual void OnSubWindowMoved(QPoint screen) {}

  QPointer<QWidget> m_pSub;  // the QMdiSubWindow
  QPointer<QWidget> m_pFrameWnd;  // the TKMDIFrameWnd
  UINT m_nMenuID = 0;
  BOOL m_bMenuBar = FALSE;
  QPointer<QWidget> m_pView;
  std::unique_ptr<TKMenu> m_sysMenu;
  bool m_bInClose = false;      // a close of the sub-window asks the child
  bool m_bCloseAccepted = false;
};

// The host of one control bar in an MDI child. The shared part of the bar children (this one and
// the workbook's TKControlBarWorksheet).
class TKBarChildHost {
 public:
  explicit TKBarChildHost(TKMDIChildWnd* child) : m_pChild(child) {}
  virtual ~TKBarChildHost() = default;
  TKMDIChildDockBar m_wndDockBar;
  enum : DWORD { kDestroying = 0x40 };
  DWORD m_dwFlags = 0;

  // Makes the dock bar (owned by the frame, a child of the child window).
  BOOL CreateDockBar(TKMDIFrameWnd* frame, DWORD barStyle);
  TKBarBase* HostedBar() const { return m_wndDockBar.GetFirstBar(); }
  // Fits the child to its bars, hides it without a visible bar, shows it again with one; the
  // window text follows the bar's.
  void FitToBars();
  // The new client size: a dynamic bar lays itself out for it.
  void SizeBar(QSize client);
  // A close hides the bar (after a restore) instead; TRUE when the close is taken that way.
  BOOL HideBarInsteadOfClose();
  // The bar's most recent floating position follows the child's.
  void RememberPosition(QPoint screen);
  // Goes for good (its bar left).
  void DestroyHost();
  // The width the sub-window needs for its caption to show the bar's name whole.
  int CaptionNeed() const;
  // The icon of a bar child's caption.
  static QIcon BarChildIcon();

 private:
  TKMDIChildWnd* m_pChild;
  bool m_bInLayout = false;
};

class TKControlBarMDIChildWnd : public TKMDIChildWnd, public TKBarChildHost {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKControlBarMDIChildWnd)

 public:
  TKControlBarMDIChildWnd();
  ~TKControlBarMDIChildWnd() override;
  BOOL LoadFrame(UINT menuId, const QString& title, TKMDIFrameWnd* frame, DWORD style = WS_VISIBLE,
                 const QRect& rect = QRect()) override;
  TKDockBar* GetHostDockBar() override { return &m_wndDockBar; }
  void RecalcLayout() override;
  void OnMDIActivate(BOOL activate, TKMDIChildWnd* other) override;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void ClientRectChanged() override;
  void OnSubWindowMoved(QPoint screen) override;
};

// The bar child of a frame, when `w` lies in one (a bar in its dock bar, the dock bar, the child).
TKMDIChildWnd* TKGetBarChild(QWidget* w);

// The application's help: shows the help for a context; TRUE when it did. None is set at first.
void TKSetHelpHandler(std::function<BOOL(DWORD context)> handler);
