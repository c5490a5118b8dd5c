#pragma once
// TKFrameWnd: the toolkit's top-level frame. It holds the frame's menu (by ID), its menu bar and
// toolbar manager, answers the menu bar's pop-up queries ("WM_TKGETMENU", also for menus of other
// IDs) and refuses to close while its bars are being customized.
//
// Loaded by resource ID, it takes its title (the first '\n' part of the string of that ID), menu,
// accelerator table and icon from the program's registered resources. Once its window exists it
// attaches its menu plug-in: the menu-bar feature when it has a menu bar, else bitmap menus when
// they are on. Its bar layout is saved to and loaded from the profile through TKDockState; bars
// that only the saved layout made (by class name) are the frame's and go with it.
//
// Keys: while the frame's window is active, a key with its modifiers that the accelerator table
// lists becomes that command (WM_COMMAND to the frame), and Alt with a character goes to the menu
// bar's mnemonics (Alt+Space the system menu) and is always taken while a menu bar is set.
//
// A frame without a menu bar shows its menu in a strip of its own along its top (the titles open
// their pop-ups, Alt and a title's letter too). With the custom caption on, the frame draws its
// own title bar, the gradient caption (painted into CaptionImage) with the minimise, maximise and
// close boxes, and its own sizing border, in place of the window manager's; it is moved by its
// caption and sized by its border (through the window manager where it offers that).
#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <map>
#include <memory>
#include <vector>

#include "uikit/bars/TKDockBar.h"
#include "uikit/frame/TKMenuBar.h"
#include "uikit/wnd/TKDocTemplateFinder.h"

class TKToolBarManager;
class TKDockState;
class TKBmpMenuPlugIn;
class TKWndPlugIn;

// One accelerator: a key with exactly these modifiers runs the command.
struct TKAccel {
  int key = 0;  // Qt::Key
  Qt::KeyboardModifiers modifiers;
  UINT cmd = 0;
};

// A program's string, accelerator and icon resources by ID (a string's '\n' parts as written).
void TKRegisterStringResource(UINT id, const QString& text);
QString TKLoadStringResource(UINT id);  // empty when none
void TKRegisterAcceleratorResource(UINT id, std::vector<TKAccel> table);
// FALSE when no table has that ID.
BOOL TKLoadAcceleratorResource(UINT id, std::vector<TKAccel>& table);
void TKRegisterIconResource(UINT id, const QIcon& icon);
QIcon TKLoadIconResource(UINT id);  // null when none
void TKUnregisterFrameResources(UINT id);

constexpr UINT WM_SYSCHAR = 0x0106;    // wParam: the character (lower word)
constexpr UINT WM_ENTERIDLE = 0x0121;  // wParam: why (MSGF_DIALOGBOX 0), lParam: the dialog
constexpr UINT MSGF_DIALOGBOX = 0;
constexpr UINT WM_INITIALUPDATE = 0x0364;  // to every descendant once a frame is loaded
// Hit-test codes of the frame's own title bar and menu strip.
constexpr int HTMENU = 5;
constexpr int HTMINBUTTON = 8;
constexpr int HTMAXBUTTON = 9;

class TKFrameWnd : public TKFrameBase, public TKLoadedFrame {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKFrameWnd)

 public:
  TKFrameWnd();
  ~TKFrameWnd() override;

  // The window with the title and the menu of `menuId`; FALSE when the window cannot be made.
  virtual BOOL LoadFrame(UINT menuId, const QString& title, const QRect& rect = QRect(40, 40, 640, 480));
  // The window of resource `id`: title from its string, its menu, accelerators (unless a table is
  // set already) and icon; FALSE when the window cannot be made (no menu is kept then).
  virtual BOOL LoadFrame(UINT id, DWORD style = WS_VISIBLE, QWidget* parent = nullptr,
                         const QRect& rect = QRect(40, 40, 640, 480));
  TKMenu* GetMenu() const { return m_menu.get(); }
  UINT GetMenuID() const { return m_nMenuID; }
  TKMenu* GetSystemMenu() const { return m_sysMenu.get(); }
  // The frame's menu when `resourceId` is the one it was loaded with, else null.
  virtual TKMenu* GetMenuBarMenu(UINT resourceId) const;
  virtual TKMenu* GetActiveMenu() const { return m_menu.get(); }
  UINT GetFrameResourceID() const override { return m_nMenuID; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The manager and menu bar are the frame's; the manager makes the menu bar's window.
  void SetToolBarManager(std::unique_ptr<TKToolBarManager> manager);
  TKToolBarManager* GetToolBarManager() const { return m_manager.get(); }
  TKControlBarManager* GetControlBarManager() const override;
  void SetMenuBar(TKMenuBar* bar);
  TKMenuBar* GetMenuBar() const { return m_pMenuBar; }
  BOOL HasMenuBar() const { return m_pMenuBar != nullptr; }

  // Bitmap menus: set before the window is made (the second flag is kept, nothing more).
  void EnableBitmapMenus(BOOL bitmapMenus, BOOL second = TRUE);
  BOOL IsBitmapMenus() const { return m_bBitmapMenus; }
  // The menu plug-in attached when the window was made (none before, and after closing).
  TKBmpMenuPlugIn* GetMenuPlugIn() const { return m_menuPlugIn.get(); }

  // The command plug-in: an object of `cls` (a TKWndPlugIn) that gets the frame's commands before
  // the frame does; null (and none kept) for no class or one that is not a plug-in. A frame without
  // one uses its top-level frame's.
  TKWndPlugIn* CreateCommandPlugIn(const TKRuntimeClass* cls);
  TKWndPlugIn* GetCommandPlugIn() const { return m_cmdPlugIn.get(); }

  // Accelerators: the frame's table (replaces any), and the lookup that runs a command.
  void SetAccelerators(std::vector<TKAccel> table) { m_accel = std::move(table); m_bAccelSet = true; }
  const std::vector<TKAccel>& GetAccelerators() const { return m_accel; }
  // TRUE when the key is in the table: the command has been sent to the frame.
  virtual BOOL TranslateAccelerator(int key, Qt::KeyboardModifiers modifiers);
  // Alt plus a character: the menu bar's mnemonics; TRUE when taken (always, with a menu bar).
  virtual BOOL OnSysChar(QChar ch);

  // Docks the bar in row `row` (0 the first; negative a new first row; past the last a new last
  // row) before its `pos`-th bar (past the end: at the row's end) of the dock bar `dockBarId` (by
  // the bar's alignment when 0 or missing), with `rowShare` as its share of the row, after it
  // measured itself for `length`.
  virtual void DockControlBarEx(TKBarBase* bar, UINT dockBarId, int row, int pos, float rowShare, int length);

  // Saved layout: "<name>-Summary" and "<name>-Bar<n>" in the profile.
  virtual void LoadBarState(const std::string& profileName);
  // FALSE when the layout could not be taken or the profile not written.
  virtual BOOL SaveBarState(const std::string& profileName);
  virtual void SetDockState(TKDockState& state);
  virtual void GetDockState(TKDockState& state);
  // Bars that the saved layout made from their class name; the frame deletes them.
  const std::vector<TKBarBase*>& CreatedBars() const { return m_createdBars; }

  // The program's command that opens the customize dialog (0: none). With one, every bar's context
  // menu offers "Customize...", so the dialog can always be reached, whatever became of the
  // menus and toolbars.
  void SetCustomizeCommand(UINT id) { m_nCustomizeCmd = id; }
  UINT GetCustomizeCommand() const { return m_nCustomizeCmd; }

  // The idle step of a modal dialog over the frame: a pending layout runs while customizing.
  virtual void OnEnterIdleLayout(UINT why, QWidget* who);

  // The custom caption: on (returns the previous value); the image of the caption as it is now.
  BOOL EnableCustomCaption(BOOL on, BOOL redraw);
  BOOL IsCustomCaption() const { return m_bCustomCaption; }
  void SetCaptionAlignment(int align) { m_nCaptionAlign = align; }
  virtual QFont CreateCaptionAppFont() const;
  virtual QFont CreateCaptionTextFont() const;
  virtual void DrawCaption();
  const QImage& CaptionImage() const { return m_captionImage; }
  BOOL IsCaptionActive() const { return m_bCaptionActive; }
  // The caption's size for the frame's width: the space between the frame edge and the boxes.
  QSize CaptionSize() const;
  // With the custom caption, in widget coordinates: the caption (where CaptionImage goes) and the
  // box of HTMINBUTTON, HTMAXBUTTON or HTCLOSE; empty without the custom caption.
  QRect CaptionRect() const;
  QRect CaptionBoxRect(int hitTest) const;

  // The menu strip (widget coordinates; empty with a menu bar or without a menu), the rectangle of
  // a title in it, and the title whose pop-up is open (-1: none).
  QRect MenuStripRect() const;
  QRect MenuTitleRect(int index) const;
  int OpenMenuTitle() const { return m_nOpenTitle; }
  // Opens the pop-up of a title of the strip under it; `keyboard`: with its first item selected.
  void TrackMenuTitle(int index, bool keyboard);

 protected:
  void OnActivationLook() override;
  void OnNcCalcSize(QRect& rect) override;
  int OnNcHitTest(QPoint screen) override;
  bool OnNcLButtonDown(int hitTest, QPoint screen) override;
  void OnNcPaint(QPainter& p) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  // The menu shown in the strip: the frame's own.
  virtual TKMenu* StripMenu() const { return m_menu.get(); }
  // The strip's titles laid out for the frame's width, in widget coordinates.
  std::vector<QRect> MenuTitleRects() const;
  // The strip that holds these titles.
  QRect StripOf(const std::vector<QRect>& titles) const;
  int FrameBorder() const;
  // Runs once the window exists (the frame's WM_CREATE): attaches the menu plug-in and starts
  // watching the keys. -1 fails. A derived frame calls it first, then makes its bars.
  virtual int OnCreate();
  // The menu-bar feature with a menu bar, else bitmap menus when they are on; once.
  void AttachMenuPlugIn();
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  TKMenu* PopupFor(UINT menuId, int pos);
  BOOL CreateFrameWindow(DWORD style, QWidget* parent, const QRect& rect);

  std::unique_ptr<TKMenu> m_menu;
  UINT m_nMenuID = 0;
  std::unique_ptr<TKMenu> m_sysMenu;
  std::map<UINT, std::unique_ptr<TKMenu>> m_foreign;  // menus of other IDs asked for
  std::unique_ptr<TKToolBarManager> m_manager;
  TKMenuBar* m_pMenuBar = nullptr;  // the frame's until its window is made, then its child's
  QPointer<TKMenuBar> m_menuBarAlive;

  BOOL m_bBitmapMenus = FALSE;
  BOOL m_bBitmapMenusSecond = FALSE;
  std::unique_ptr<TKBmpMenuPlugIn> m_menuPlugIn;
  std::unique_ptr<TKWndPlugIn> m_cmdPlugIn;
  bool m_bPlugInClosed = false;
  std::vector<TKAccel> m_accel;
  bool m_bAccelSet = false;
  bool m_bKeysHooked = false;
  std::vector<TKBarBase*> m_createdBars;  // owned
  BOOL m_bCustomCaption = FALSE;
  BOOL m_bCaptionActive = FALSE;
  int m_nCaptionAlign = 0;
  QImage m_captionImage;
  UINT m_nCustomizeCmd = 0;
  int m_nOpenTitle = -1;
  // A press on the caption, a box or the border being followed: its hit-test code, where it
  // started and the window's rectangle then.
  int m_nTrackHit = 0;
  QPoint m_ptTrackStart;
  QRect m_rectTrackStart;
  bool m_bTrackInside = false;
};
