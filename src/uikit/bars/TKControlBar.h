#pragma once
// TKControlBar: the toolkit's dockable, sizable bar. It remembers a size for each placement
// (docked in a row, docked in a column, floating), takes its row share of a dock row, draws a
// gripper with close and expand buttons when docked, keeps its children in proportion when it is
// resized, and offers a small context menu. TKBarDockContext drags, docks, floats and resizes it.
#include <QMargins>
#include <QString>
#include <vector>

#include "uikit/bars/TKDockBase.h"

class QMenu;
class TKBarSavedInfo;
class TKControlBarInfoEx;
class TKControlBarManager;
class TKDockBar;

// Extended style bits.
constexpr DWORD TKCBRS_EX_CONTEXTMENU = 0x01;
constexpr DWORD TKCBRS_EX_PROPORTIONAL = 0x02;
constexpr DWORD TKCBRS_EX_FIXEDSIZE = 0x04;
constexpr DWORD TKCBRS_EX_3DBORDERS = 0x08;
constexpr DWORD TKCBRS_EX_CHILDMARGINS = 0x10;
constexpr DWORD TKCBRS_EX_FILLCHILD = 0x40;
constexpr DWORD TKCBRS_EX_STRETCH = 0x80;
constexpr DWORD TKCBRS_EX_COOLLOOK = 0x100;
constexpr DWORD TKCBRS_EX_GRIPPER = 0x200;
constexpr DWORD TKCBRS_EX_CLOSEBUTTON = 0x400;
constexpr DWORD TKCBRS_EX_EXPANDBUTTON = 0x800;

// Commands of the context menu and the message that lets the dock site add to it.
constexpr UINT ID_TKBAR_ALLOWDOCKING = 43040;
constexpr UINT ID_TKBAR_HIDE = 43041;
constexpr UINT ID_TKBAR_FLOATINMAIN = 43042;
constexpr UINT WM_BARCONTEXTMENU = 0x38FF;  // wParam: the bar, lParam: the QMenu*
// The status line's text: lParam a const QString*, or, when null, wParam the ID of a string of the
// frame's (AFX_IDS_IDLEMESSAGE: its idle text, whatever the program makes of it).
constexpr UINT WM_SETMESSAGESTRING = 0x0362;
constexpr UINT AFX_IDS_IDLEMESSAGE = 0xE001;

// Sizes and tool-tip texts of the gripper and its buttons.
class TKGripperMetrics {
 public:
  TKGripperMetrics();
  virtual ~TKGripperMetrics() = default;
  virtual int HorzTotal() const { return hLead + hLine1 + hGap + hLine2 + hTrail; }
  virtual int VertTotal() const { return vLead + vLine1 + vGap + vLine2 + vTrail; }
  int hLead = 4, hLine1 = 3, hGap = 1, hLine2 = 3, hTrail = 6;
  int vLead = 4, vLine1 = 3, vGap = 1, vLine2 = 3, vTrail = 6;
  int edge = 3;
  QString hideTip, expandTip, contractTip;
};

class TKControlBar : public TKBarBase {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKControlBar)

 public:
  TKControlBar();
  ~TKControlBar() override;

  static const QSize kDefaultSize;  // (300, 180)
  // Set by a dock bar while it answers WM_SIZEPARENT: moves then go without repainting.
  static bool s_bNoRedraw;

  QSize m_szHorz, m_szVert, m_szFloat;
  DWORD m_dwMRUDockingState = 0;
  float m_fPctWidth = 1.0f;
  float m_fPrevPctWidth = 1.0f;
  DWORD m_dwExStyle = 0;
  QMargins m_rcChildMargins{10, 10, 10, 10};
  TKControlBarManager* m_pBarManager = nullptr;  // not owned
  TKGripperMetrics m_gripper;
  QRect m_rcClose, m_rcExpand;
  BOOL m_bClosePressed = FALSE, m_bExpandPressed = FALSE;
  BOOL m_bExpandEnabled = TRUE, m_bCanExpand = TRUE, m_bExpandHorz = TRUE;
  struct ChildLayout {
    QPointer<QWidget> child;  // null in the first record
    QRect rect;
  };
  std::vector<ChildLayout>* m_pChildLayout = nullptr;  // owned

  virtual BOOL Create(QWidget* parent, const QString& windowName, DWORD style, DWORD exStyle,
                      UINT id);
  virtual void GetInsideRect(QRect& r) const;
  virtual TKDockContext* CreateDockContext();
  virtual void SetExtendedStyle(DWORD exStyle, BOOL redraw);
  void ModifyExtendedStyle(DWORD remove, DWORD add, BOOL redraw) {
    SetExtendedStyle((m_dwExStyle & ~remove) | add, redraw);
  }
  DWORD GetExtendedStyle() const { return m_dwExStyle; }
  virtual void DrawBarBorders(QPainter& p, QRect& r);
  // Fills a saved-layout record with the bar's state, then lets a derived bar add its own data to
  // the record's extension (GetBarInfoEx, when the manager gave one).
  virtual void SaveBarInfo(TKBarSavedInfo* info);
  virtual void GetBarInfoEx(TKControlBarInfoEx*) {}
  // On restore, with the extension of the record when it has one.
  virtual void SetBarInfoEx(TKControlBarInfoEx*, TKFrameBase*) {}
  virtual void ExtendContextMenu(QMenu*) {}
  virtual BOOL CanPressCloseButton() { return TRUE; }
  virtual BOOL CanPressExpandButton() { return TRUE; }
  virtual int AddGripperSize(QSize& size, BOOL horz);
  virtual void DrawGripper(QPainter& p, const QRect& r);
  virtual void DrawCloseButton(QPainter& p, QRect& gripper, BOOL horz);
  virtual void DrawCloseButtonPressed(QPainter& p);
  virtual void DrawCloseButtonNormal(QPainter& p);
  virtual void DrawExpandButton(QPainter& p, QRect& gripper, BOOL horz);
  virtual void DrawExpandButtonPressed(QPainter& p);
  virtual void DrawExpandButtonNormal(QPainter& p);
  virtual void UpdateExpandState(BOOL horz);

  QSize CalcFixedLayout(BOOL stretch, BOOL horz) override;
  QSize CalcDynamicLayout(int length, DWORD mode) override;

  void EnableDocking(DWORD dockStyle);
  void CalcInsideRect(QRect& r, BOOL horz, BOOL withGripper) const;
  using TKBarBase::CalcInsideRect;
  // The gripper strip of a docked bar for its client rectangle, and the button rectangles that
  // placing the buttons in it gives (empty when the style has no such button).
  struct GripperLayout {
    QRect strip, close, expand;
  };
  GripperLayout LayoutGripper(const QRect& client, BOOL horz) const;
  QRect GripperStrip(const QRect& client, BOOL horz) const;
  // Tool id (0x400 close, 0x800 expand, -1 none) and text for a client point.
  int ToolHitTest(QPoint client, QString* text) const;
  // Records the children's places now (proportional layout).
  void TakeChildLayout();
  TKDockBar* GetToolkitDockBar() const;
  // The hosted-in-an-MDI-child flag of the toolkit dock bar that is this bar or holds it.
  BOOL IsInMainWindowChild() const;
  // Applies a saved-layout record: sizes, row share, styles, the dock context's remembered places,
  // the extension, then the position and visibility.
  void RestoreBarInfo(TKBarSavedInfo* info, TKFrameBase* frame);

 signals:
  void contextMenuShown(QMenu* menu);

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnPaint(QPainter& p, const QRect& clip) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool event(QEvent* e) override;
  void OnSize(int cx, int cy);
  void OnCommand(UINT id);
  void ShowContextMenu(QPoint screen);
  QPainter* m_painter = nullptr;  // the painter of the paint in progress
};

// The dock context of the toolkit's bars.
class TKBarDockContext : public TKDockContext {
 public:
  explicit TKBarDockContext(TKBarBase* bar);
  ~TKBarDockContext() override;

  void StartDrag(QPoint screen) override;
  void StartResize(int hitTest, QPoint screen) override;
  void ToggleDocking() override;
  // "Float In Main Window" of an MDI frame: into a child window of the frame, and back to where the
  // bar was before (floating at its place, or docked at its place in its dock bar).
  virtual void ToggleMainWindowChild();

  // Insertion data that a dock bar fills while it shows where the bar would go.
  QRect m_rectOutline;
  QPoint m_ptDragStart;
  QPoint m_ptOutlineCursor;
  int m_nInsertIndex = -1;
  BOOL m_bWasFloating = FALSE;
  int m_nMinFloatWidth, m_nMinFloatHeight, m_nMaxWidth, m_nMaxHeight;

  // Where the bar would go now, for tests and pictures: the over-dock style and the outline.
  DWORD CanDock();
  QRect OutlineRect() const { return m_outline.Shown(); }

 protected:
  void OnTrackMove(QPoint screen) override;
  void OnTrackEnd(QPoint screen) override;
  void OnTrackKeys() override;
  void CancelLoop() override;
  void EndLoop() override;
  void Move(QPoint screen);
  void Stretch(QPoint screen);
  void EndDrag();
  void EndResize();
  void DrawFocusRect(bool remove = false);
  bool MovedEnough() const;
  void InitLoop();
  // Docks the bar again at its most recent dock position, with its row share from before.
  void ReDockAtRecent();
  // A bar floated again at a remembered point is moved onto a screen when the point is off them.
  void KeepFloatingOnScreen();
  TKDockBarBase* m_pOverDockBar = nullptr;
};
