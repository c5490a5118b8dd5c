#pragma once
// TKCustomToolBar: the toolkit's toolbar. A dockable control bar whose buttons are objects of
// their own (TKBarButton), laid out by the bar (TKToolBarLayout), drawn flat (cool look) or in
// the standard look with small or large images from a shared image store (TKBmpMgr), and
// rearranged by the user: a button is dragged within a bar, to another bar, off a bar (removed)
// or into empty space (a new floating user toolbar). Each bar saves its title and buttons.
//
// A bar may work under a toolbar manager, seen here through TKToolBarSite: the manager gives its
// bars one image store, one drawing cache and one button-type map, keeps the customize
// selection, finds drop targets, makes user toolbars and hears the bars' notifications. Without
// a manager the bar keeps its own.
#include <QFont>
#include <QPointer>
#include <memory>
#include <vector>

#include "uikit/bars/TKControlBar.h"
#include "uikit/toolbars/TKBarButton.h"
#include "uikit/toolbars/TKButtonRecords.h"
#include "uikit/toolbars/TKToolBarEdit.h"
#include "uikit/toolbars/TKToolBarLayout.h"

class QHelpEvent;
class TKBmpMgr;
class TKCustomToolBar;
class TKDragTracker;

// Extended style bits of a toolbar (with those of TKControlBar).
constexpr DWORD TKTBS_EX_TRANSPARENT = 0x1000;  // with cool look: the background shows through
constexpr DWORD TKTBS_EX_CREATED = 0x4;

// The first ID of a user toolbar (a bar the user made; it goes when its last button goes), and the
// menu bar's, which lies in that range and is no user toolbar: it stays when it is emptied.
constexpr UINT TKID_FIRST_USERTOOLBAR = 0xE820;
constexpr UINT TKID_MENUBAR = 0xE8FF;
inline bool TKIsUserToolBarID(UINT id) { return id >= TKID_FIRST_USERTOOLBAR && id != TKID_MENUBAR; }
constexpr UINT TKID_FLYBY_TIMER = 0xE002;

// Notification codes a bar gives its manager.
constexpr int TKBAR_SHOWN = 0;
constexpr int TKBAR_HIDDEN = 1;
constexpr int TKBAR_CREATED = 2;
constexpr int TKBAR_DESTROYED = 3;
constexpr int TKBAR_SELCHANGE = 4;

// Common-control toolbar messages the bar takes.
constexpr UINT TB_DELETEBUTTON = WM_USER + 22;
constexpr UINT TB_ADDBUTTONS = WM_USER + 20;  // wParam count, lParam const TKTBBUTTON*
struct TKTBBUTTON {
  int iBitmap = 0;
  int idCommand = 0;
  BYTE fsState = 0;
  BYTE fsStyle = 0;
};

// What a toolbar needs of the manager it works under.
class TKToolBarSite {
 public:
  virtual ~TKToolBarSite() = default;
  virtual const TKButtonTypeEntry* GetButtonTypeMap() const { return nullptr; }
  virtual const TKButtonTypeEntry* GetMenuButtonTable() const { return nullptr; }
  virtual TKBarDrawCache* GetDrawCache() { return nullptr; }
  // A bar's notification (codes TKBAR_...).
  virtual void BarNotify(TKCustomToolBar* bar, int code) {}
  // The one bar that holds the customize selection.
  virtual TKCustomToolBar* GetSelectionBar() const = 0;
  virtual void SetSelectionBar(TKCustomToolBar* bar) = 0;
  // A style change for every button with the command ID in every bar of the frame.
  virtual void BroadcastStyleChange(UINT id, int code, DWORD mask, DWORD bits) = 0;
  // The first visible toolbar whose window (its floating frame's, when it floats) meets `screen`.
  virtual TKCustomToolBar* FindDropTarget(const QRect& screen) = 0;
  // A new user toolbar, not yet docked or floated; null when none can be made.
  virtual TKCustomToolBar* NewUserToolBar(const QString& name) = 0;
  // Drops over this rectangle change nothing (the open customize dialog).
  virtual QRect ExclusionRect() const { return {}; }
  virtual BOOL IsCustomizeDialogUp() const { return FALSE; }
  // The screen rectangle of the button whose command runs, for the command's handler.
  virtual void SetCommandSource(const QRect& screen) {}
};

class TKCustomToolBar : public TKControlBar {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKCustomToolBar)

 public:
  TKCustomToolBar();
  ~TKCustomToolBar() override;

  // Creation. The window takes the extended style with 0x4 added; all layouts start dirty.
  virtual BOOL CreateEx(DWORD style, QWidget* parent, UINT id, DWORD exStyle);
  BOOL Create(QWidget* parent, const QString& title, DWORD style, DWORD exStyle, UINT id) override;

  // Buttons.
  virtual BOOL RemoveButton(int index, BOOL noRecalc = FALSE);
  virtual void InsertButton(int index, UINT id, BOOL separator, BOOL noRecalc = FALSE);
  virtual BOOL SetButtons(const UINT* ids, int count);
  virtual void RemoveAllButtons();
  virtual TKBarButton* CreateButton(UINT id);
  virtual TKBarButton* CreateSeparator();
  int GetButtonCount() const { return int(m_buttons.size()); }
  TKBarButton* GetButton(int index) const;
  int CommandToIndex(UINT id) const;
  int IndexOf(const TKBarButton* button) const;
  UINT GetItemID(int index) const;
  BOOL GetItemRect(int index, QRect* rect) const;
  void HideButton(int index, BOOL hide);
  void SetButtonStyle(int index, DWORD style);
  DWORD GetButtonStyle(int index) const;
  void RecalcButtonSizes();
  // A style change to every button with the command ID: through the manager to all its bars,
  // else within this bar.
  void BroadcastStyleChange(UINT id, int code, DWORD mask, DWORD bits);
  void ApplyStyleChange(UINT id, int code, DWORD mask, DWORD bits);
  // The visible non-separator button under a client point, -1 when none.
  virtual int HitTest(QPoint client, QRect* rect = nullptr) const;
  virtual void UpdateButtonCmdUI(int index);

  // Window buttons (kinds 3 and 4: buttons that take the keyboard focus, such as a menu bar's).
  void ActivateWndButton(TKBarButton* button);
  void ActivateWndButton(int index);
  void DeactivateWndButton();
  // The active window button's pop-up has closed: it is let go, without a notification.
  void ReleaseWndButton();
  int GetActiveWndButton() const { return m_iActiveWnd; }
  // The first and last enabled, shown window button; -1 when none.
  int FirstWndButton() const;
  int LastWndButton() const;
  // The next (or previous) such button from the active one, wrapping; the first (or last) when
  // none is active, -1 when there is none.
  int NextWndButton(BOOL next) const;
  // While a window button is active: a move over another window button activates that one, a
  // left press on the active one deactivates it (TRUE: taken).
  virtual BOOL WndButtonMouseFilter(QPoint client, BOOL press);

  QFont GetFont() const { return m_font; }
  void SetFont(const QFont& font);

  // Images and manager.
  void SetBmpMgr(TKBmpMgr* store);
  TKBmpMgr* GetBmpMgr() const { return m_pBmpMgr; }
  QSize ImageSize() const;
  void SetSite(TKToolBarSite* site) { m_pSite = site; }
  // The bar deletes itself once its window is destroyed (bars a manager made).
  void SetAutoDelete(BOOL on);
  TKToolBarSite* GetSite() const { return m_pSite; }
  void SetButtonTypeMap(const TKButtonTypeEntry* map) { m_pTypeMap = map; }
  TKBarDrawCache* DrawCache();
  BOOL IsCoolLook() const { return (m_dwExStyle & TKCBRS_EX_COOLLOOK) != 0; }
  BOOL IsTransparent() const {
    return (m_dwExStyle & (TKCBRS_EX_COOLLOOK | TKTBS_EX_TRANSPARENT)) ==
           (TKCBRS_EX_COOLLOOK | TKTBS_EX_TRANSPARENT);
  }

  // Customize mode and the selection.
  void SetCustomizeMode(BOOL on);
  BOOL IsCustomizeMode() const { return m_bCustomize; }
  void SelectButton(int index);
  void ClearSelection();
  int GetSelectedIndex() const { return m_iSelected; }
  int GetHotIndex() const { return m_iHot; }

  // Drag and drop of buttons.
  virtual BOOL IsCopyDrag() const;
  virtual BOOL AcceptsDrops() const { return TRUE; }
  // Rows of a wrapped layout are evened out (the customize palette keeps them as they fall).
  virtual BOOL BalancesRows() const { return TRUE; }
  // Starts dragging the button at `index` from a client point (the drag ends by the mouse).
  virtual void DragButton(int index, QPoint client);
  // The end of a drag: the button at `index` was let go at `screen` (a rectangle the size of the
  // button). TRUE when a bar changed.
  BOOL EndButtonDrag(int index, const QRect& screen, BOOL copy, BOOL altDrag = FALSE);
  // A button dropped into this bar from `source` (this bar or another); TRUE when placed.
  virtual BOOL DropButton(const QRect& screen, TKCustomToolBar* source, int sourceIndex, BOOL copy,
                          BOOL altDrag);

  // Saved form of the buttons.
  std::vector<TKButtonRecord> GetButtonRecords() const;
  void SetButtonRecords(const std::vector<TKButtonRecord>& records);
  // The saved form of the bar (a TKCustomToolBarInfoEx): the window text as title and the buttons;
  // setting it rebuilds the buttons and takes a title that is not empty.
  void GetBarInfoEx(TKControlBarInfoEx* info) override;
  void SetBarInfoEx(TKControlBarInfoEx* info, TKFrameBase* frame) override;

  // Layout.
  QSize CalcFixedLayout(BOOL stretch, BOOL horz) override;
  QSize CalcDynamicLayout(int length, DWORD mode) override;
  QSize CalcLayout(DWORD mode, int length);
  void SetBarStyle(DWORD style) override;
  // Cool look: single-pixel border lines (left and top in highlight under bar style 0x80, else
  // shadow; right and bottom in shadow); the standard look as any control bar.
  void DrawBarBorders(QPainter& p, QRect& r) override;
  // The room the borders take around the buttons, for a horizontal or vertical layout.
  QMargins LayoutBorders(BOOL horz) const;
  void MarkLayoutsDirty() { m_bDirtyFloat = m_bDirtyHorz = m_bDirtyVert = TRUE; }
  // The idle step of a bar without dock context: the parent's width (or height).
  virtual void FitToParent();
  // A floating bar told to hide later while the customize dialog is up hides as soon as the
  // events in hand are done ("WM_NODELAYHIDE"): no layout of the frame may come meanwhile.
  void DelayShow(bool show) override;
  static UINT NoDelayHideMessage();

  // State read by the buttons.
  int m_nSepWidth = 8;
  int m_nMaxButtonWidth = 0;
  BOOL m_bCommandRunning = FALSE;
  DWORD m_dwOrientation = 0;
  DWORD m_dwFlags = 0;  // bit 0: refuse buttons from other bars
  void InvalidateButton(const QRect& rect, BOOL erase);

 signals:
  // A command a button fired (also sent as WM_COMMAND to the owner).
  void commandFired(UINT id);

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnPaint(QPainter& p, const QRect& clip) override;
  void PostNcDestroy() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool event(QEvent* e) override;
  // A button's tip (the second line of its command's string), where the bar shows tips.
  bool ShowButtonTip(const QHelpEvent* help);

  void OnLButtonDown(QPoint client, Qt::KeyboardModifiers mods);
  void ReleasePressed();
  void CheckFlyBy(QPoint client);
  void SetHot(int index);
  void Notify(int code);

 public:
  // After the buttons changed: the layouts are dirty, the frame lays out again, the bar repaints.
  void AfterChange();

 protected:
  void ShowPrompt(UINT id);
  void ApplyOrientation();
  std::vector<TKBarItem> Items() const;
  TKBarButton* MakeButtonFrom(const TKButtonTypeEntry* entry, UINT id);
  // The toolbar under a screen point (a floating frame counts through its bar).
  static TKCustomToolBar* BarAt(QPoint screen);

  std::vector<TKBarButton*> m_buttons;  // owned
  TKBmpMgr* m_pBmpMgr = nullptr;        // one reference held
  TKToolBarSite* m_pSite = nullptr;
  const TKButtonTypeEntry* m_pTypeMap = nullptr;
  std::unique_ptr<TKBarDrawCache> m_pOwnCache;
  int m_iHot = -1;
  int m_iActiveWnd = -1;
  int m_iSelected = -1;  // pressed, or selected in customize mode
  BOOL m_bCustomize = FALSE;
  BOOL m_bDirtyFloat = TRUE, m_bDirtyHorz = TRUE, m_bDirtyVert = TRUE;
  BOOL m_bAutoDelete = FALSE;
  BOOL m_bFlyByTimer = FALSE;
  BOOL m_bAltDrag = FALSE;
  BOOL m_bNoDelayHidePosted = FALSE;
  std::unique_ptr<TKDragTracker> m_pTracker;
  QFont m_font;
};
