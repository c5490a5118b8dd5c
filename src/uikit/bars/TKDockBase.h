#pragma once
// The docking base: what the toolkit's control bars, dock bars and frames rely on from each other.
//
// Frame layout. A frame (TKFrameBase) lays out its bars around its view by asking each dock bar,
// in the order top, bottom, left, right, with WM_SIZEPARENT (lParam: TKSizeParentParams*). Each
// answering bar applies its pending show or hide, measures itself, takes its thickness off its own
// side of the rectangle that is left and moves itself there; the view gets what remains. With a
// null `dwp` the pass is a query: nothing moves, and the caller learns the rectangle that would be
// left (TKRepositionBars). A frame lays out again at idle after DelayRecalcLayout.
//
// Control bar (TKBarBase). Keeps a bar style word (CBRS_ bits: alignment, borders, floating,
// sizing), a docking style (the sides it may dock on; 0 = no docking), the frame it docks in (its
// dock site), the dock bar that holds it now and its dock context. Layout requests:
// CalcFixedLayout(stretch, horz) and CalcDynamicLayout(length, LM_ mode); a request with
// LM_COMMIT stores the length the bar is to keep. Showing and hiding through the frame may be
// delayed until the next layout (DelayShow); IsVisible counts a pending show or hide.
//
// Dock bar (TKDockBarBase). A bar that holds bars in rows. Its array starts with a row end and
// lists entries in row order: a bar, a placeholder (the control id of a bar that sat here and now
// sits elsewhere, kept so that it can come back to its row) or a row end; every row is closed by a
// row end. A floating dock bar lives in a floating frame and holds the bars of that frame.
//
// Dock context (TKDockContext). One per bar with docking. Holds what a drag or resize needs: the
// four drag rectangles (horizontal and vertical docked, horizontal and vertical floating, all in
// screen coordinates), the over-dock style (the side the bar would dock on now, 0 = float), the
// Ctrl (force floating) and Shift (flip orientation) state, the most-recently-used dock bar id and
// rectangle (client coordinates of that dock bar) and the most-recently-used float style and
// point. Drags and resizes are state machines driven by the mouse that the context captures;
// outlines are overlay windows (TKDragOutline). Which sides take a bar: the frame's CanDock, the
// first dock bar (top, bottom, left, right) whose side the style allows and whose window meets
// the rectangle.
//
// Floating frame (TKMiniFrameBase). A frameless tool window above its frame with our own small
// caption and thick border; its one dock bar (id AFX_IDW_DOCKBAR_FLOAT) holds the floating bar.
// It sizes itself to its bars (FitToBars), hides when none of them is visible and goes away when
// its last bar leaves.
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <vector>

#include "uikit/wnd/TKWnd.h"

// Bar style bits.
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
constexpr DWORD CBRS_BORDER_LEFT = 0x0100;
constexpr DWORD CBRS_BORDER_TOP = 0x0200;
constexpr DWORD CBRS_BORDER_RIGHT = 0x0400;
constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
constexpr DWORD CBRS_BORDER_ANY = 0x0F00;
constexpr DWORD CBRS_ORIENT_HORZ = CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM;
constexpr DWORD CBRS_ORIENT_VERT = CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT;
constexpr DWORD CBRS_FLOATING = 0x0001;
constexpr DWORD CBRS_SIZE_FIXED = 0x0002;
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0004;
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLOAT_MULTI = 0x0040;
constexpr DWORD CBRS_BORDER_3D = 0x0080;
constexpr DWORD CBRS_ALL = 0x0040FFFF;

// Layout request modes.
constexpr DWORD LM_STRETCH = 0x01;
constexpr DWORD LM_HORZ = 0x02;
constexpr DWORD LM_MRUWIDTH = 0x04;
constexpr DWORD LM_HORZDOCK = 0x08;
constexpr DWORD LM_VERTDOCK = 0x10;
constexpr DWORD LM_LENGTHY = 0x20;
constexpr DWORD LM_COMMIT = 0x40;

// Dock bar ids and the view's.
constexpr UINT AFX_IDW_DOCKBAR_TOP = 0xE81B;
constexpr UINT AFX_IDW_DOCKBAR_LEFT = 0xE81C;
constexpr UINT AFX_IDW_DOCKBAR_RIGHT = 0xE81D;
constexpr UINT AFX_IDW_DOCKBAR_BOTTOM = 0xE81E;
constexpr UINT AFX_IDW_DOCKBAR_FLOAT = 0xE81F;
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline bool IsStandardDockBarId(UINT id) {
  return id >= AFX_IDW_DOCKBAR_TOP && id <= AFX_IDW_DOCKBAR_BOTTOM;
}

// The frame tells its floating windows how to look and asks whether they keep its look
// (wParam: FS_ bits; a window asked FS_SYNCACTIVE answers TRUE when its activation is the frame's).
constexpr UINT WM_FLOATSTATUS = 0x036D;
constexpr WPARAM FS_ACTIVATE = 0x04;
constexpr WPARAM FS_DEACTIVATE = 0x08;
constexpr WPARAM FS_SYNCACTIVE = 0x40;

// Sizing hit-test codes of a floating frame.
constexpr int HTLEFT = 10;
constexpr int HTRIGHT = 11;
constexpr int HTTOP = 12;
constexpr int HTTOPLEFT = 13;
constexpr int HTTOPRIGHT = 14;
constexpr int HTBOTTOM = 15;
constexpr int HTBOTTOMLEFT = 16;
constexpr int HTBOTTOMRIGHT = 17;
constexpr int HTCLOSE = 20;

// Where on a sizing border of `border` pixels around a window of `size` the point `p` lies: one
// of the HT sizing codes (a corner reaches `corner` pixels along each edge, as on the desktop's
// frames), or HTNOWHERE off the border.
int TKHitTestSizingBorder(QPoint p, QSize size, int border, int corner);

class TKBarBase;
class TKControlBarManager;
class TKDockBarBase;
class TKDockContext;
class TKFrameBase;
class TKMiniFrameBase;

// What WM_SIZEPARENT carries: the rectangle still free, the size the bars took, whether bars
// stretch along their side, and the batch of moves (null in a query).
struct TKSizeParentParams {
  QRect rect;
  QSize sizeTotal{0, 0};  // sums from nothing (a default QSize is -1 by -1)
  BOOL bStretch = TRUE;
  TKDeferWindowPos* dwp = nullptr;
};

// Lays out the bars among `parent`'s children whose ids lie in [first, last] (in creation order,
// so dock bars made top, bottom, left, right share the corners that way), then puts `leftOver`
// (the view, may be null) on what remains. `query`: nothing moves. `within`: the rectangle to fill
// (the client area when null). Returns the rectangle left over; `total` gets the size the bars
// took.
QRect TKRepositionBars(TKWnd* parent, UINT first, UINT last, QWidget* leftOver, bool query,
                       const QRect* within = nullptr, bool stretch = true, QSize* total = nullptr);

// An overlay outline of a rectangle on the screen: four thin windows above everything that the
// mouse passes through, filled white (thin docked outlines) or with the halftone (thick floating
// outlines). Show with thickness 0 takes it away.
class TKDragOutline {
 public:
  ~TKDragOutline();
  void Show(const QRect& screen, int thickness, bool halftone);
  void Hide() { Show(QRect(), 0, false); }
  QRect Shown() const { return m_shown; }
  int Thickness() const { return m_thickness; }
  bool Halftone() const { return m_halftone; }

 private:
  std::vector<QPointer<QWidget>> m_edges;
  QRect m_shown;
  int m_thickness = 0;
  bool m_halftone = false;
};

// Holds the mouse for one drag: while it has the capture every move, press and release of the
// application comes here and goes to the callbacks (screen coordinates), as do Escape, Ctrl and
// Shift. Losing the capture to another window cancels.
class TKCaptureSink : public TKWnd {
 public:
  struct Handlers {
    std::function<void(QPoint screen, Qt::KeyboardModifiers)> move;
    std::function<void(QPoint screen, Qt::KeyboardModifiers)> release;  // left button
    std::function<void()> cancel;                                        // Escape, right button
    std::function<void(Qt::KeyboardModifiers)> keys;                     // Ctrl or Shift changed
  };
  explicit TKCaptureSink(Handlers handlers);
  ~TKCaptureSink() override;
  // FALSE when another window holds the mouse.
  BOOL Start();
  // Releases the capture; the sink deletes itself later (it may be the caller).
  void Finish();

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  Handlers m_handlers;
  bool m_active = false;
};

class TKBarBase : public TKWnd {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKBarBase)

 public:
  explicit TKBarBase(QWidget* parent = nullptr);
  ~TKBarBase() override;

  // Creates the child window of `parent` (its frame becomes the dock site) with the window bits
  // of `style` and keeps style & CBRS_ALL as the bar style.
  BOOL CreateBar(QWidget* parent, DWORD style, UINT id, const QRect& rect = QRect());

  DWORD GetBarStyle() const { return m_dwStyle; }
  virtual void SetBarStyle(DWORD style) { m_dwStyle = style & CBRS_ALL; }
  DWORD m_dwDockStyle = 0;
  TKFrameBase* m_pDockSite = nullptr;
  TKDockBarBase* m_pDockBar = nullptr;
  TKDockContext* m_pDockContext = nullptr;  // owned
  int m_nMRUWidth = 32767;

  bool IsFloating() const;
  bool IsHorzOrientation() const { return (m_dwStyle & CBRS_ORIENT_HORZ) != 0; }
  bool IsDockBar() const { return m_bDockBar; }
  // The frame that docks this bar: the floating frame's owner for a floating bar.
  TKFrameBase* GetDockingFrame() const;

  virtual QSize CalcFixedLayout(BOOL stretch, BOOL horz);
  virtual QSize CalcDynamicLayout(int length, DWORD mode);

  // Show or hide at the next layout of the frame.
  virtual void DelayShow(bool show);
  bool IsVisible() const;  // counting a pending show or hide
  // Applies a pending show or hide now.
  void ApplyDelayedShow();

  // The room the bar style's borders take, as the inside rectangle of `r`.
  virtual void CalcInsideRect(QRect& r, BOOL horz) const;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // WM_SIZEPARENT for a bar: measure, take the side, move.
  virtual void OnSizeParent(TKSizeParentParams* params);

  DWORD m_dwStyle = 0;
  bool m_bDockBar = false;
  enum { kDelayHide = 1, kDelayShow = 2 };
  int m_nStateFlags = 0;
};

// One entry of a dock bar's array: a bar, a placeholder (the id of a bar that is elsewhere) or,
// with both empty, a row end.
struct TKDockEntry {
  TKBarBase* bar = nullptr;
  UINT placeholder = 0;
  bool IsRowEnd() const { return !bar && !placeholder; }
  bool operator==(const TKDockEntry& o) const { return bar == o.bar && placeholder == o.placeholder; }
};

class TKDockBarBase : public TKBarBase {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKDockBarBase)

 public:
  explicit TKDockBarBase(bool floating);
  bool m_bFloating;
  std::vector<TKDockEntry> m_arrBars;  // starts with a row end

  int FindBar(const TKBarBase* bar, int exclude = -1) const;
  int FindPlaceholder(UINT id, int exclude = -1) const;
  int GetDockedCount() const;          // bars (not placeholders)
  virtual int GetDockedVisibleCount() const;
  TKBarBase* GetFirstBar() const;
  void ShowAll(bool show);
  bool IsHorzDock() const { return (m_dwStyle & CBRS_ORIENT_HORZ) != 0; }

  // Docking operations of the frame (rectangles in screen coordinates, or null).
  virtual void DockControlBar(TKBarBase* bar, const QRect* rect) = 0;
  virtual void ReDockControlBar(TKBarBase* bar, const QRect* rect) = 0;
  // Takes the bar out; `exclude`: an entry of the same bar to keep; `placeholder`: leave its id.
  // TRUE when the dock bar's floating frame went away with it.
  virtual BOOL RemoveControlBar(TKBarBase* bar, int exclude = -1, bool placeholder = true) = 0;
};

class TKDockContext {
 public:
  explicit TKDockContext(TKBarBase* bar);
  virtual ~TKDockContext();

  virtual void StartDrag(QPoint screen) = 0;
  virtual void StartResize(int hitTest, QPoint screen) = 0;
  virtual void ToggleDocking() = 0;
  bool IsTracking() const { return m_sink != nullptr; }

  TKBarBase* m_pBar;
  TKFrameBase* m_pDockSite;
  DWORD m_dwDockStyle = 0;       // the sides the bar may dock on (copied at each start)
  DWORD m_dwOverDockStyle = 0;   // where it would dock now
  DWORD m_dwStyle = 0;           // the bar style at the start
  bool m_bDragging = false;
  bool m_bFlip = false;          // Shift
  bool m_bForceFrame = false;    // Ctrl
  QPoint m_ptLast;
  QRect m_rectLast;
  int m_nHitTest = 0;
  QRect m_rectDragHorz, m_rectDragVert, m_rectFrameDragHorz, m_rectFrameDragVert;
  QRect m_rectRequestedSize, m_rectActualSize, m_rectActualFrameSize, m_rectFrameBorders;
  UINT m_uMRUDockID = 0;
  QRect m_rectMRUDockPos;        // client coordinates of the MRU dock bar
  DWORD m_dwMRUFloatStyle = 0;
  QPoint m_ptMRUFloatPos{-1, -1};
  TKDragOutline m_outline;

 protected:
  // Captures the mouse for the drag or resize; FALSE when another window has it.
  BOOL Track();
  virtual void OnTrackMove(QPoint screen) = 0;
  virtual void OnTrackEnd(QPoint screen) = 0;
  virtual void OnTrackKeys() = 0;
  virtual void CancelLoop();
  // Takes the outline away and lets the mouse go.
  virtual void EndLoop();

  TKCaptureSink* m_sink = nullptr;
};

class TKMiniFrameBase : public TKWnd {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKMiniFrameBase)

 public:
  TKMiniFrameBase();
  // Thick border and caption, in pixels.
  int FrameWidth() const;
  int CaptionHeight() const;
  // The window size for a client size, and the border allowance.
  QSize WindowSizeFor(QSize client) const;
  TKFrameBase* m_pParentFrame = nullptr;
  QRect CaptionRect() const;  // widget coordinates
  QRect CloseRect() const;     // empty without a close box
  bool m_bCloseBox = true;
  // The caption looks active while its frame (or a window that keeps the frame's look) is.
  bool IsActiveLook() const { return m_bActiveLook; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // Whether the frame stays active-looking while this window has the activation.
  virtual bool SyncsActive() const { return false; }
  void OnNcCalcSize(QRect& rect) override;
  int OnNcHitTest(QPoint screen) override;
  void OnNcPaint(QPainter& p) override;
  void OnPaint(QPainter& p, const QRect& clip) override;
  bool event(QEvent* e) override;
  virtual void OnNcLButtonDblClk(int hitTest, QPoint screen) {}
  bool m_closePressed = false;
  bool m_bActiveLook = true;
};

class TKFrameBase : public TKWnd {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKFrameBase)

 public:
  TKFrameBase();
  ~TKFrameBase() override;

  // Makes the dock bars for the allowed sides (0xF000 all four) once each.
  void EnableDocking(DWORD dockStyle);
  virtual TKDockBarBase* CreateDockBar();
  virtual TKMiniFrameBase* CreateFloatingFrame(DWORD style);
  // The manager of the frame's bars (none in the base), asked when a layout is saved or applied.
  virtual TKControlBarManager* GetControlBarManager() const { return nullptr; }
  // A frame that can host floating bars in child windows of its own (none in the base) answers
  // true and makes such a host with its dock bar; a saved layout falls back to a floating frame.
  virtual bool IsMDIFrame() const { return false; }
  virtual TKDockBarBase* CreateMDIChildHost(DWORD style) { return nullptr; }
  // Hosts `bar` in such a child window at `point` (screen; the next free place when negative).
  virtual void FloatInMDIChild(TKBarBase* bar, QPoint point, DWORD style) {}

  void SetView(QWidget* view);
  QWidget* GetView() const { return m_pView; }
  void RecalcLayout() override;
  QRect GetLayoutRect() const { return m_rectLayout; }  // what the view got

  void DockControlBar(TKBarBase* bar, TKDockBarBase* dockBar = nullptr, const QRect* rect = nullptr);
  void DockControlBar(TKBarBase* bar, UINT dockBarId, const QRect* rect = nullptr);
  void ReDockControlBar(TKBarBase* bar, TKDockBarBase* dockBar = nullptr, const QRect* rect = nullptr);
  void FloatControlBar(TKBarBase* bar, QPoint screen, DWORD style = CBRS_ALIGN_TOP);
  void ShowControlBar(TKBarBase* bar, bool show, bool delay);
  // The side of `dockStyle` whose dock bar meets `rect` (screen); 0 when none.
  DWORD CanDock(const QRect& rect, DWORD dockStyle, TKDockBarBase** dockBar = nullptr);
  TKBarBase* GetControlBar(UINT id) const;
  TKDockBarBase* GetDockBar(UINT id) const;

  void AddControlBar(TKBarBase* bar);
  void RemoveControlBar(TKBarBase* bar);
  const std::vector<TKBarBase*>& ControlBars() const { return m_listControlBars; }
  // Floating frames made for bars of this frame that still exist.
  std::vector<TKMiniFrameBase*> FloatingFrames() const;
  // WM_FLOATSTATUS with `flags` to every floating frame.
  void NotifyFloatingWindows(WPARAM flags);
  // Whether the frame looks active: it has the activation, or one of its floating windows that
  // keep its look has it (then it stays active-looking: IsStayActive).
  bool IsActiveLook() const { return m_bActiveLook; }
  bool IsStayActive() const { return m_bStayActive; }

 protected:
  // The activation moved (within the application, or into or out of it): the frame's look and its
  // floating windows' follow.
  void UpdateActivation();
  // The frame's own look changed (a toolkit frame repaints its caption).
  virtual void OnActivationLook() {}
  bool event(QEvent* e) override;
  void ClientRectChanged() override;
  void OnPaint(QPainter& p, const QRect& clip) override;

  std::vector<TKBarBase*> m_listControlBars;
  QPointer<QWidget> m_pView;
  QRect m_rectLayout;
  bool m_inLayout = false;
  bool m_bActiveLook = false;
  bool m_bStayActive = false;
};

// The frame a bar belongs to: the nearest TKFrameBase above `w` (a floating frame's owner for a
// floating one).
TKFrameBase* TKGetParentFrame(QWidget* w);

// Moves a top-level window (a floating frame) that lies off every screen, or past the edge of
// one, onto the nearest screen's free area, wholly where it fits.
void TKKeepOnScreen(QWidget* window);
