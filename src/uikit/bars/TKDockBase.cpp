/*
 * Lays out a frame and its control bars, and runs the drags that dock and float them. A layout
 * pass sends WM_SIZEPARENT to the bar children in turn; each one cuts its strip from a shared free
 * rectangle, and the view gets what is left. Showing or hiding a bar only sets flags on it, which
 * the next real pass applies. A drag goes from a context to a capture sink, whose handlers call
 * back into the context until the loop ends. Frames and bars hold raw pointers to each other, so
 * the destructors here unlink them in a fixed order.
 */
#include "uikit/bars/TKDockBase.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "uikit/bars/TKControlBar.h"
#include "uikit/bars/TKDockBar.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNAMIC(TKBarBase, TKWnd)
TK_IMPLEMENT_DYNAMIC(TKDockBarBase, TKBarBase)
TK_IMPLEMENT_DYNAMIC(TKMiniFrameBase, TKWnd)
TK_IMPLEMENT_DYNAMIC(TKFrameBase, TKWnd)

// ---- frame layout ----

QRect TKRepositionBars(TKWnd* parent, UINT first, UINT last, QWidget* leftOver, bool query,
                       const QRect* within, bool stretch, QSize* total) {
  // The one params object travels through all the bars: each reduces params.rect and adds to
  // sizeTotal. A null dwp marks a query, in which sizes are worked out and nothing moves.
  TKSizeParentParams params;
  params.rect = within ? *within : parent->GetClientRect();
  params.bStretch = stretch;
  TKDeferWindowPos dwp;
  params.dwp = query ? nullptr : &dwp;
  // Child order decides who gets the corners. In an 800x600 client, a top bar 30 high takes the
  // full 800; a left bar 50 wide after it gets only 570 of height, and 750x570 remains.
  for (QObject* o : parent->children()) {
    auto* bar = qobject_cast<TKBarBase*>(o);
    if (!bar || bar == leftOver || !bar->IsWindow()) continue;
    const UINT id = bar->GetDlgCtrlID();
    if (id < first || id > last) continue;
    bar->SendMessage(WM_SIZEPARENT, 0, reinterpret_cast<LPARAM>(&params));
  }
  if (total) *total = params.sizeTotal;
  if (!query) {
    // Layout works in client coordinates, so the offset of the parent's client area is added
    // before the widget is placed. Without a leftOver widget only the bars move.
    if (leftOver)
      dwp.DeferWindowPos(leftOver, params.rect.translated(TKWnd::ClientOffsetOf(parent)));
    dwp.EndDeferWindowPos();
  }
  return params.rect;
}

// The search starts at the parent, so a frame passed in never finds itself. A floating frame
// answers with the frame that owns it, which lets bars inside it reach the main frame.
TKFrameBase* TKGetParentFrame(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto* mini = qobject_cast<TKMiniFrameBase*>(p)) return mini->m_pParentFrame;
    if (auto* frame = qobject_cast<TKFrameBase*>(p)) return frame;
  }
  return nullptr;
}

// ---- outline ----

namespace {

// One side of the drag outline, as a top-level window of its own. It takes neither activation nor
// mouse input, so the drag beneath it goes on undisturbed.
class OutlineEdge : public QWidget {
 public:
  OutlineEdge()
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowTransparentForInput) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  bool halftone = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!halftone) {
      p.fillRect(rect(), Qt::white);
      return;
    }
    QBrush brush(TKHalftoneTile());
    // The pattern is shifted to start from screen coordinates, so that the four separate windows
    // show one continuous tile. An edge at x = 13 starts with pattern column 5, as 13 % 8 is 5.
    brush.setTransform(QTransform::fromTranslate(-(x() % 8), -(y() % 8)));
    p.fillRect(rect(), brush);
  }
};

}  // namespace

// The edges are created without a parent, so no other widget deletes them.
TKDragOutline::~TKDragOutline() {
  for (auto& e : m_edges) delete e.data();
}

// Draws a hollow rectangle from four thin windows. An empty rectangle or a thickness of zero hides
// them but keeps them for the next call.
void TKDragOutline::Show(const QRect& screen, int thickness, bool halftone) {
  if (thickness <= 0 || screen.isEmpty()) {
    for (auto& e : m_edges)
      if (e) e->hide();
    m_shown = QRect();
    m_thickness = 0;
    return;
  }
  // Mouse moves often give the same outline again; returning here spares the windows a needless
  // move and repaint.
  if (screen == m_shown && thickness == m_thickness && halftone == m_halftone) return;
  const QRect& r = screen;
  // The thickness is held to half of each dimension, and at least 1, so that opposite sides don't
  // overlap: a 10x4 outline asked for thickness 5 gets 2.
  const int t = std::min({thickness, std::max(1, r.width() / 2), std::max(1, r.height() / 2)});
  // The top and bottom strips own the corners and the side strips fit between them. For 100x60 at
  // thickness 3 the sides are 54 high. QRect's bottom and right are inclusive, hence the + 1.
  const QRect sides[4] = {
      QRect(r.left(), r.top(), r.width(), t),
      QRect(r.left(), r.bottom() - t + 1, r.width(), t),
      QRect(r.left(), r.top() + t, t, std::max(0, r.height() - 2 * t)),
      QRect(r.right() - t + 1, r.top() + t, t, std::max(0, r.height() - 2 * t)),
  };
  m_edges.resize(4);
  for (int i = 0; i < 4; ++i) {
    if (!m_edges[size_t(i)]) m_edges[size_t(i)] = new OutlineEdge;
    auto* edge = static_cast<OutlineEdge*>(m_edges[size_t(i)].data());
    edge->halftone = halftone;
    edge->setGeometry(sides[i]);
    edge->setVisible(!sides[i].isEmpty());
    edge->update();
  }
  m_shown = screen;
  m_thickness = thickness;
  m_halftone = halftone;
}

// ---- capture sink ----

TKCaptureSink::TKCaptureSink(Handlers handlers) : m_handlers(std::move(handlers)) {
  // Key events go to the focused widget, not to the window with the capture, so the sink listens
  // on the whole application to see Escape, Ctrl and Shift during a drag.
  qApp->installEventFilter(this);
}

TKCaptureSink::~TKCaptureSink() {
  qApp->removeEventFilter(this);
  if (TKWnd::GetCapture() == this) TKWnd::ReleaseCapture();
}

// Fails if any window already holds the capture, so two drags can't run at once. The handlers stay
// silent until this has succeeded.
BOOL TKCaptureSink::Start() {
  if (TKWnd::GetCapture()) return FALSE;
  m_active = true;
  SetCapture();
  return TRUE;
}

// Ends the sink's work and its life; the caller must drop its pointer. m_active goes off before
// the capture is released, so the resulting messages don't count as a cancel. The deletion is
// deferred because this can be reached from one of the sink's own event handlers.
void TKCaptureSink::Finish() {
  m_active = false;
  m_handlers = {};
  if (TKWnd::GetCapture() == this) TKWnd::ReleaseCapture();
  deleteLater();
}

void TKCaptureSink::mouseMoveEvent(QMouseEvent* e) {
  if (m_active && m_handlers.move) m_handlers.move(e->globalPosition().toPoint(), e->modifiers());
}

// A right click during the drag cancels it; only the release of the left button completes it.
void TKCaptureSink::mousePressEvent(QMouseEvent* e) {
  if (m_active && e->button() == Qt::RightButton && m_handlers.cancel) m_handlers.cancel();
}

void TKCaptureSink::mouseReleaseEvent(QMouseEvent* e) {
  if (m_active && e->button() == Qt::LeftButton && m_handlers.release)
    m_handlers.release(e->globalPosition().toPoint(), e->modifiers());
}

bool TKCaptureSink::eventFilter(QObject* obj, QEvent* e) {
  if (!m_active || (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease))
    return TKWnd::eventFilter(obj, e);
  auto* ke = static_cast<QKeyEvent*>(e);
  if (ke->key() == Qt::Key_Escape) {
    if (e->type() == QEvent::KeyPress && m_handlers.cancel) m_handlers.cancel();
    // Both the press and the release of Escape are swallowed, so the focused widget doesn't see
    // half of the key stroke.
    return true;
  }
  if (ke->key() == Qt::Key_Control || ke->key() == Qt::Key_Shift) {
    Qt::KeyboardModifiers mods = ke->modifiers();
    const Qt::KeyboardModifier which =
        ke->key() == Qt::Key_Control ? Qt::ControlModifier : Qt::ShiftModifier;
    // The state of the key itself is taken from the event type, press or release, and not from
    // modifiers(), which may not yet reflect the change.
    mods.setFlag(which, e->type() == QEvent::KeyPress);
    if (m_handlers.keys) m_handlers.keys(mods);
    return true;
  }
  return TKWnd::eventFilter(obj, e);
}

bool TKCaptureSink::OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT&) {
  // A nonzero lParam names a window that took the capture, which cancels the drag. A plain release
  // carries zero and is ignored.
  if (message == WM_CAPTURECHANGED && m_active && lParam && m_handlers.cancel) m_handlers.cancel();
  return false;
}

// ---- control bar base ----

TKBarBase::TKBarBase(QWidget* parent) : TKWnd(parent) {}

// Unlinks the bar from the frame's list, then ends any drag by deleting the context, and last
// leaves the dock bar. The dock bar step relies on the context pointer being null by then, so the
// order must stay.
TKBarBase::~TKBarBase() {
  if (m_pDockSite) m_pDockSite->RemoveControlBar(this);
  TKDockContext* context = m_pDockContext;
  m_pDockContext = nullptr;
  delete context;
  // Without a context the dock bar treats the removal as shutdown: no layout, no frame changes.
  if (m_pDockBar) m_pDockBar->RemoveControlBar(this, -1, false);
}

// Splits the combined style: the CBRS_ bits stay in m_dwStyle and the rest goes to the window. If
// the parent is not a frame, the nearest one above it becomes the dock site. Dock bars are not put
// on the frame's list of bars, so lookups must search for them separately.
BOOL TKBarBase::CreateBar(QWidget* parent, DWORD style, UINT id, const QRect& rect) {
  m_dwStyle = style & CBRS_ALL;
  const DWORD windowStyle = (style & ~CBRS_ALL) | WS_CHILD;
  if (!CreateEx(0, windowStyle, rect, parent, id)) return FALSE;
  m_pDockSite = qobject_cast<TKFrameBase*>(parent);
  if (!m_pDockSite) m_pDockSite = TKGetParentFrame(this);
  if (m_pDockSite && !m_bDockBar) m_pDockSite->AddControlBar(this);
  return TRUE;
}

bool TKBarBase::IsFloating() const { return m_pDockBar && m_pDockBar->m_bFloating; }

TKFrameBase* TKBarBase::GetDockingFrame() const {
  return m_pDockSite;
}

// Asks for unlimited length, 32767, along the bar and keeps the present thickness. OnSizeParent
// cuts the length down to the free space.
QSize TKBarBase::CalcFixedLayout(BOOL, BOOL horz) {
  return horz ? QSize(32767, height()) : QSize(width(), 32767);
}

// The requested length is ignored here: a bar of this base class has one size per orientation.
// Bars that can wrap or resize override this.
QSize TKBarBase::CalcDynamicLayout(int, DWORD mode) {
  return CalcFixedLayout((mode & LM_STRETCH) != 0, (mode & LM_HORZ) != 0);
}

// Records a wish without touching the window. A request for the state the bar already has only
// clears the opposite flag, so hiding and then showing a visible bar before the next layout leaves
// nothing to do.
void TKBarBase::DelayShow(bool show) {
  if (show) {
    m_nStateFlags &= ~kDelayHide;
    if (!isVisibleTo(parentWidget())) m_nStateFlags |= kDelayShow;
  } else {
    m_nStateFlags &= ~kDelayShow;
    if (isVisibleTo(parentWidget())) m_nStateFlags |= kDelayHide;
  }
}

// Tells how the bar will be once the pending flags are applied. isVisibleTo is used so that a
// hidden frame doesn't make all its bars count as hidden.
bool TKBarBase::IsVisible() const {
  if (m_nStateFlags & kDelayHide) return false;
  return (m_nStateFlags & kDelayShow) || isVisibleTo(parentWidget());
}

void TKBarBase::ApplyDelayedShow() {
  if (m_nStateFlags & kDelayShow) show();
  if (m_nStateFlags & kDelayHide) hide();
  m_nStateFlags = 0;
}

void TKBarBase::CalcInsideRect(QRect& r, BOOL horz) const {
  // Only the sides that have a border style lose room: 2 pixels each with the 3D style, otherwise
  // 1.
  const int b = (m_dwStyle & CBRS_BORDER_3D) ? 2 : 1;
  if (m_dwStyle & CBRS_BORDER_LEFT) r.setLeft(r.left() + b);
  if (m_dwStyle & CBRS_BORDER_TOP) r.setTop(r.top() + b);
  if (m_dwStyle & CBRS_BORDER_RIGHT) r.setRight(r.right() - b);
  if (m_dwStyle & CBRS_BORDER_BOTTOM) r.setBottom(r.bottom() - b);
  (void)horz;
}

bool TKBarBase::OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  if (message == WM_SIZEPARENT) {
    OnSizeParent(reinterpret_cast<TKSizeParentParams*>(lParam));
    result = 0;
    return true;
  }
  return false;
}

// Claims the bar's strip at its side of the free rectangle. A bar that is hidden or has no
// alignment takes no space.
void TKBarBase::OnSizeParent(TKSizeParentParams* params) {
  // Pending shows and hides take effect only in a real pass. A query leaves them alone but
  // measures by IsVisible(), so it gives the result that the real pass will have.
  if (params->dwp && (m_nStateFlags & (kDelayShow | kDelayHide))) ApplyDelayedShow();
  const bool visible = params->dwp ? isVisibleTo(parentWidget()) : IsVisible();
  if (!visible || !(m_dwStyle & CBRS_ALIGN_ANY)) return;
  DWORD mode = params->bStretch ? LM_STRETCH : 0;
  if ((m_dwStyle & CBRS_SIZE_DYNAMIC) && (m_dwStyle & CBRS_FLOATING))
    mode |= LM_HORZ | LM_MRUWIDTH;
  else if (m_dwStyle & CBRS_ORIENT_HORZ)
    mode |= LM_HORZ | LM_HORZDOCK;
  else
    mode |= LM_VERTDOCK;
  // A reference into params: shrinking it below is what moves the next bar inward.
  QRect& free = params->rect;
  QSize size = CalcDynamicLayout(-1, mode);
  // Turns the 32767 length into the real one and keeps a thick bar from taking more than there is.
  // With nothing left, the size becomes zero, not negative.
  size.setWidth(std::min(size.width(), std::max(0, free.width())));
  size.setHeight(std::min(size.height(), std::max(0, free.height())));
  QRect place(free.topLeft(), size);
  if (m_dwStyle & CBRS_ORIENT_HORZ) {
    // Horizontal bars stack, so their heights add up while the widest one sets the width. The
    // vertical branch does the same with the axes swapped.
    params->sizeTotal.setHeight(params->sizeTotal.height() + size.height());
    params->sizeTotal.setWidth(std::max(params->sizeTotal.width(), size.width()));
    if (m_dwStyle & CBRS_ALIGN_TOP) {
      free.setTop(free.top() + size.height());
    } else {
      // With free rows 0 to 599 and a bar 25 high, the bar goes to 575 and the free area then ends
      // at 574.
      place.moveTop(free.bottom() + 1 - size.height());
      free.setBottom(free.bottom() - size.height());
    }
  } else {
    params->sizeTotal.setWidth(params->sizeTotal.width() + size.width());
    params->sizeTotal.setHeight(std::max(params->sizeTotal.height(), size.height()));
    if (m_dwStyle & CBRS_ALIGN_LEFT) {
      free.setLeft(free.left() + size.width());
    } else {
      place.moveLeft(free.right() + 1 - size.width());
      free.setRight(free.right() - size.width());
    }
  }
  if (params->dwp)
    params->dwp->DeferWindowPos(this, place.translated(ClientOffsetOf(parentWidget())));
}

// ---- dock bar base ----

TKDockBarBase::TKDockBarBase(bool floating) : m_bFloating(floating) {
  // Set before CreateBar runs, which reads it to keep dock bars off the frame's list. The array
  // starts with one entry that holds no bar, so its size is not a count of bars.
  m_bDockBar = true;
  m_arrBars.push_back({});
}

// Entries without a bar hold null, so a null argument must not match and gives -1. The exclude
// index lets a caller find a second entry for the same bar.
int TKDockBarBase::FindBar(const TKBarBase* bar, int exclude) const {
  for (int i = 0; i < int(m_arrBars.size()); ++i)
    if (i != exclude && m_arrBars[size_t(i)].bar == bar && bar) return i;
  return -1;
}

// Matches only entries that have no bar but remember an id. An id of 0 finds nothing, since
// entries without a placeholder would match it.
int TKDockBarBase::FindPlaceholder(UINT id, int exclude) const {
  for (int i = 0; i < int(m_arrBars.size()); ++i)
    if (i != exclude && !m_arrBars[size_t(i)].bar && m_arrBars[size_t(i)].placeholder == id && id)
      return i;
  return -1;
}

int TKDockBarBase::GetDockedCount() const {
  return int(std::count_if(m_arrBars.begin(), m_arrBars.end(),
                           [](const TKDockEntry& e) { return e.bar != nullptr; }));
}

int TKDockBarBase::GetDockedVisibleCount() const {
  return int(std::count_if(m_arrBars.begin(), m_arrBars.end(),
                           [](const TKDockEntry& e) { return e.bar && e.bar->IsVisible(); }));
}

TKBarBase* TKDockBarBase::GetFirstBar() const {
  for (const auto& e : m_arrBars)
    if (e.bar) return e.bar;
  return nullptr;
}

void TKDockBarBase::ShowAll(bool show) {
  // No delay is asked for, so the layout runs after each bar.
  for (const auto& e : m_arrBars)
    if (e.bar && e.bar->m_pDockSite) e.bar->m_pDockSite->ShowControlBar(e.bar, show, false);
}

// ---- dock context base ----

TKDockContext::TKDockContext(TKBarBase* bar) : m_pBar(bar), m_pDockSite(bar->m_pDockSite) {}

TKDockContext::~TKDockContext() {
  // The sink's handlers hold this context's pointer, so they must be dropped before it goes.
  // Finish() also deletes the sink later, which matters when the context dies inside one of its
  // callbacks.
  if (m_sink) {
    m_sink->Finish();
    m_sink = nullptr;
  }
}

// Starts the drag and returns at once; the rest happens in the callbacks. Each of them stores the
// Ctrl and Shift state first, as the OnTrack methods read it from the members.
BOOL TKDockContext::Track() {
  if (TKWnd::GetCapture()) return FALSE;
  TKCaptureSink::Handlers h;
  h.move = [this](QPoint p, Qt::KeyboardModifiers mods) {
    m_bForceFrame = mods.testFlag(Qt::ControlModifier);
    m_bFlip = mods.testFlag(Qt::ShiftModifier);
    OnTrackMove(p);
  };
  h.release = [this](QPoint p, Qt::KeyboardModifiers mods) {
    m_bForceFrame = mods.testFlag(Qt::ControlModifier);
    m_bFlip = mods.testFlag(Qt::ShiftModifier);
    OnTrackEnd(p);
  };
  h.cancel = [this] { CancelLoop(); };
  h.keys = [this](Qt::KeyboardModifiers mods) {
    m_bForceFrame = mods.testFlag(Qt::ControlModifier);
    m_bFlip = mods.testFlag(Qt::ShiftModifier);
    OnTrackKeys();
  };
  m_sink = new TKCaptureSink(std::move(h));
  if (!m_sink->Start()) {
    // The sink never became active, so it can be deleted directly rather than through Finish().
    delete m_sink;
    m_sink = nullptr;
    return FALSE;
  }
  return TRUE;
}

void TKDockContext::CancelLoop() { EndLoop(); }

// Can be called again after the loop has ended: the sink pointer is null by then and only the
// outline is hidden.
void TKDockContext::EndLoop() {
  m_outline.Hide();
  if (m_sink) {
    m_sink->Finish();
    m_sink = nullptr;
  }
}

// ---- floating frame base ----

TKMiniFrameBase::TKMiniFrameBase() = default;

int TKMiniFrameBase::FrameWidth() const { return TKGetSystemMetrics(SM_CXFRAME); }
int TKMiniFrameBase::CaptionHeight() const { return TKGetSystemMetrics(SM_CYSMCAPTION); }

// The inverse of OnNcCalcSize, so both must change together. With a frame width of 4 and a caption
// of 17, a 200x100 client needs a 208x125 window.
QSize TKMiniFrameBase::WindowSizeFor(QSize client) const {
  return QSize(client.width() + 2 * FrameWidth(), client.height() + 2 * FrameWidth() + CaptionHeight());
}

QRect TKMiniFrameBase::CaptionRect() const {
  const int f = FrameWidth();
  return QRect(f, f, width() - 2 * f, CaptionHeight());
}

QRect TKMiniFrameBase::CloseRect() const {
  // The null rectangle contains no point and has width 0, so hit tests fall through to the caption
  // and the title gets the button's room.
  if (!m_bCloseBox) return {};
  const QRect c = CaptionRect();
  const int s = c.height() - 4;
  return QRect(c.right() - 2 - s + 1, c.top() + 2, s, s);
}

bool TKMiniFrameBase::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_FLOATSTATUS) {
    // A status message may set the look, ask a question, or both. Repaints happen only on a real
    // change, because the frame sends its state again at every activation update.
    if (wParam & (FS_ACTIVATE | FS_DEACTIVATE)) {
      const bool active = (wParam & FS_ACTIVATE) != 0;
      if (active != m_bActiveLook) {
        m_bActiveLook = active;
        update();
      }
    }
    result = (wParam & FS_SYNCACTIVE) && SyncsActive() ? TRUE : FALSE;
    return true;
  }
  return TKWnd::OnMessage(message, wParam, lParam, result);
}

void TKMiniFrameBase::OnNcCalcSize(QRect& rect) {
  const int f = FrameWidth();
  rect.adjust(f, f + CaptionHeight(), -f, -f);
}

int TKMiniFrameBase::OnNcHitTest(QPoint screen) {
  const QPoint p = mapFromGlobal(screen);
  if (!rect().contains(p)) return HTNOWHERE;
  if (ClientRectInWidget().contains(p)) return HTCLIENT;
  // The close box lies inside the caption, so it must be tested first.
  if (CloseRect().contains(p)) return HTCLOSE;
  if (CaptionRect().contains(p)) return HTCAPTION;
  // A corner reaches a caption's height along each edge.
  const int hit = TKHitTestSizingBorder(p, size(), FrameWidth(), CaptionHeight());
  return hit == HTNOWHERE ? HTBORDER : hit;
}

// Corners are tested before edges, as a corner point also passes an edge test. In a 200x100 window
// with border 4 and corner 17, (10, 2) is the top left corner, (50, 2) the top edge and (2, 90)
// the bottom left corner. Points farther in than the border give HTNOWHERE.
int TKHitTestSizingBorder(QPoint p, QSize size, int border, int corner) {
  const bool left = p.x() < border, right = p.x() >= size.width() - border;
  const bool top = p.y() < border, bottom = p.y() >= size.height() - border;
  const bool nearLeft = p.x() < corner, nearRight = p.x() >= size.width() - corner;
  const bool nearTop = p.y() < corner, nearBottom = p.y() >= size.height() - corner;
  if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
  if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
  if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
  if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTNOWHERE;
}

void TKMiniFrameBase::OnNcPaint(QPainter& p) {
  const TKGlobals& g = TKGlobalData();
  QRect r = rect();
  TKFillSolidRect(p, r, g.clrBtnFace);
  TKDrawEdge(p, r, EDGE_RAISED, BF_RECT);
  const QRect cap = CaptionRect();
  TKFillSolidRect(p, cap, TKGetSysColor(m_bActiveLook ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(std::max(8, cap.height() - 5));
  p.setFont(font);
  p.setPen(TKColor(TKGetSysColor(m_bActiveLook ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT)));
  const QRect close = CloseRect();
  p.drawText(cap.adjusted(3, 0, -(close.width() + 4), 0), Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(const_cast<TKMiniFrameBase*>(this)->GetWindowText(),
                                        Qt::ElideRight, cap.width() - close.width() - 8));
  if (!close.isEmpty())
    TKDrawFrameControl(p, close, DFC_CAPTION, DFCS_CAPTIONCLOSE | (m_closePressed ? DFCS_PUSHED : 0));
}

void TKMiniFrameBase::OnPaint(QPainter& p, const QRect& clip) {
  TKFillSolidRect(p, clip, TKGlobalData().clrBtnFace);
}

bool TKMiniFrameBase::event(QEvent* e) {
  // Double clicks outside the client area are taken here, before the normal handling. They are
  // left alone while this window holds the capture.
  if (e->type() == QEvent::MouseButtonDblClick && TKWnd::GetCapture() != this) {
    auto* me = static_cast<QMouseEvent*>(e);
    const QPoint screen = me->globalPosition().toPoint();
    const int hit = OnNcHitTest(screen);
    if (hit != HTCLIENT && me->button() == Qt::LeftButton) {
      OnNcLButtonDblClk(hit, screen);
      return true;
    }
  }
  return TKWnd::event(e);
}

// ---- frame base ----

TKFrameBase::TKFrameBase() {
  // The application's activation: a window of another program, or none, takes it from the frame
  // and its floating windows alike.
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { UpdateActivation(); });
}

bool TKFrameBase::event(QEvent* e) {
  // The base class goes first, so that the update sees the state after the change.
  const bool done = TKWnd::event(e);
  if (e->type() == QEvent::ActivationChange || e->type() == QEvent::EnabledChange) UpdateActivation();
  return done;
}

void TKFrameBase::NotifyFloatingWindows(WPARAM flags) {
  for (TKMiniFrameBase* mini : FloatingFrames()) mini->SendMessage(WM_FLOATSTATUS, flags);
}

// Works out whether the frame should look active, and passes that on to its floating windows.
void TKFrameBase::UpdateActivation() {
  if (!isWindow() || !IsWindow()) return;
  QWidget* active = QApplication::activeWindow();
  bool within = active == this;
  // A floating window of this frame that keeps the frame's look keeps the activation within it.
  if (!within && active)
    for (TKMiniFrameBase* mini : FloatingFrames())
      if (mini == active && mini->SendMessage(WM_FLOATSTATUS, FS_SYNCACTIVE)) within = true;
  // True when the frame only looks active because one of its floating windows has the activation.
  const bool stay = within && active != this;
  const bool changed = within != m_bActiveLook || stay != m_bStayActive;
  m_bActiveLook = within;
  m_bStayActive = stay;
  // Sent even when nothing changed for the frame: a floating window created since the last update
  // may still have the other look.
  NotifyFloatingWindows(within ? FS_ACTIVATE : FS_DEACTIVATE);
  if (changed) OnActivationLook();
}

TKFrameBase::~TKFrameBase() {
  // The floating frames go while this frame is still whole, since their bars call RemoveControlBar
  // on it as they die. That also takes those bars off the list before the loop below walks it.
  for (TKMiniFrameBase* mini : FloatingFrames()) delete mini;
  // The bars and dock bars go with the widget after this: none of them may call back here.
  for (TKBarBase* bar : m_listControlBars) bar->m_pDockSite = nullptr;
  // The list doesn't hold the dock bars, so a search through all descendants is needed to reach
  // them.
  for (TKBarBase* bar : findChildren<TKBarBase*>()) {
    bar->m_pDockSite = nullptr;
    if (bar->m_pDockContext) bar->m_pDockContext->m_pDockSite = nullptr;
  }
  m_listControlBars.clear();
}

// Floating frames are found by their owner pointer among all windows. The result is a separate
// list, so a caller may delete frames while it walks it.
std::vector<TKMiniFrameBase*> TKFrameBase::FloatingFrames() const {
  std::vector<TKMiniFrameBase*> frames;
  for (TKWnd* w : TKWnd::AllWindows()) {
    auto* mini = qobject_cast<TKMiniFrameBase*>(w);
    if (mini && mini->m_pParentFrame == this) frames.push_back(mini);
  }
  return frames;
}

// May be called again to add sides; those that exist are kept. Top and bottom are created before
// left and right, so in a layout they get the full width.
void TKFrameBase::EnableDocking(DWORD dockStyle) {
  static const struct {
    UINT id;
    DWORD style;
  } sides[] = {{AFX_IDW_DOCKBAR_TOP, CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM},
               {AFX_IDW_DOCKBAR_BOTTOM, CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP},
               {AFX_IDW_DOCKBAR_LEFT, CBRS_ALIGN_LEFT | CBRS_BORDER_RIGHT},
               {AFX_IDW_DOCKBAR_RIGHT, CBRS_ALIGN_RIGHT | CBRS_BORDER_LEFT}};
  for (const auto& side : sides) {
    // The mask leaves out the border bits of the side's style, which would otherwise match a side
    // that was not asked for.
    if (!(dockStyle & side.style & CBRS_ALIGN_ANY) || GetDockBar(side.id)) continue;
    TKDockBarBase* dock = CreateDockBar();
    dock->CreateBar(this, side.style | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, side.id);
    dock->m_pDockSite = this;
  }
  // The view stays below the dock bars.
  if (m_pView) m_pView->lower();
}

TKDockBarBase* TKFrameBase::CreateDockBar() { return new TKDockBar(false, false); }

TKMiniFrameBase* TKFrameBase::CreateFloatingFrame(DWORD style) {
  auto* frame = new TKMiniDockFrameWnd;
  if (!frame->Create(this, style)) {
    delete frame;
    return nullptr;
  }
  return frame;
}

void TKFrameBase::SetView(QWidget* view) {
  // The earlier view, if there was one, is neither hidden nor deleted here.
  m_pView = view;
  if (view) {
    view->setParent(this);
    view->lower();
    view->show();
  }
  DelayRecalcLayout();
}

void TKFrameBase::ClientRectChanged() {
  if (IsWindow()) RecalcLayout();
}

void TKFrameBase::OnPaint(QPainter& p, const QRect& clip) {
  TKFillSolidRect(p, clip, TKGlobalData().clrBtnFace);
}

void TKFrameBase::RecalcLayout() {
  // Moving bars can lead back into this method; the nested call is dropped, as the outer pass is
  // already placing everything.
  if (m_inLayout) return;
  m_inLayout = true;
  TKRepositionBars(this, 0, 0xFFFF, m_pView, false);
  for (QObject* o : children())
    if (auto* dock = qobject_cast<TKDockBar*>(o))
      if (dock->GetDockedCount()) dock->Redraw();
  // A second, query-only pass records the area left for the centre after the dock bars have
  // redrawn.
  m_rectLayout = TKRepositionBars(this, 0, 0xFFFF, m_pView, true);
  m_inLayout = false;
}

// Looks only at direct children, so the dock bar inside a floating frame is not found.
TKDockBarBase* TKFrameBase::GetDockBar(UINT id) const {
  for (QObject* o : children()) {
    auto* dock = qobject_cast<TKDockBarBase*>(o);
    if (dock && dock->GetDlgCtrlID() == id) return dock;
  }
  return nullptr;
}

TKBarBase* TKFrameBase::GetControlBar(UINT id) const {
  for (TKBarBase* bar : m_listControlBars)
    if (bar->GetDlgCtrlID() == id) return bar;
  return GetDockBar(id);
}

// Adding a bar twice has no effect. The list doesn't own the bars; each leaves it in its
// destructor.
void TKFrameBase::AddControlBar(TKBarBase* bar) {
  if (std::find(m_listControlBars.begin(), m_listControlBars.end(), bar) == m_listControlBars.end())
    m_listControlBars.push_back(bar);
}

void TKFrameBase::RemoveControlBar(TKBarBase* bar) {
  m_listControlBars.erase(std::remove(m_listControlBars.begin(), m_listControlBars.end(), bar),
                          m_listControlBars.end());
}

namespace {
// The order in which sides are tried when several would do: the first match wins in docking,
// redocking and CanDock.
const UINT kDockOrder[] = {AFX_IDW_DOCKBAR_TOP, AFX_IDW_DOCKBAR_BOTTOM, AFX_IDW_DOCKBAR_LEFT,
                           AFX_IDW_DOCKBAR_RIGHT};
}

// Without a dock bar, the first side that exists and that the bar's own docking style allows is
// used. If there is none, the bar stays where it is.
void TKFrameBase::DockControlBar(TKBarBase* bar, TKDockBarBase* dockBar, const QRect* rect) {
  if (!dockBar) {
    for (UINT id : kDockOrder) {
      TKDockBarBase* d = GetDockBar(id);
      if (d && (d->GetBarStyle() & bar->m_dwDockStyle & CBRS_ALIGN_ANY)) {
        dockBar = d;
        break;
      }
    }
  }
  if (!dockBar) return;
  dockBar->DockControlBar(bar, rect);
}

void TKFrameBase::DockControlBar(TKBarBase* bar, UINT dockBarId, const QRect* rect) {
  // An id with no dock bar gives null, which makes the other overload choose a side.
  DockControlBar(bar, GetDockBar(dockBarId), rect);
}

// Prefers the side that still holds a placeholder for the bar, so that it returns to its old
// place. Only then does it fall back to the first side allowed.
void TKFrameBase::ReDockControlBar(TKBarBase* bar, TKDockBarBase* dockBar, const QRect* rect) {
  if (!dockBar) {
    // Placeholders are compared with the low 16 bits of the id.
    const UINT id = bar->GetDlgCtrlID() & 0xFFFF;
    for (UINT dockId : kDockOrder) {
      TKDockBarBase* d = GetDockBar(dockId);
      if (d && d->FindPlaceholder(id) >= 0) {
        dockBar = d;
        break;
      }
    }
  }
  if (!dockBar) {
    for (UINT dockId : kDockOrder) {
      TKDockBarBase* d = GetDockBar(dockId);
      if (d && (d->GetBarStyle() & bar->m_dwDockStyle & CBRS_ALIGN_ANY)) {
        dockBar = d;
        break;
      }
    }
  }
  if (dockBar) dockBar->ReDockControlBar(bar, rect);
}

// Moves the bar into a new floating frame, unless it is already alone in one with a matching
// alignment.
void TKFrameBase::FloatControlBar(TKBarBase* bar, QPoint screen, DWORD style) {
  if (bar->m_pDockBar && bar->m_pDockBar->m_bFloating && bar->m_pDockBar->GetDockedCount() == 1 &&
      (style & bar->m_pDockBar->GetBarStyle() & CBRS_ALIGN_ANY)) {
    // Alone in its floating frame already: the frame moves.
    if (auto* mini = qobject_cast<TKMiniDockFrameWnd*>(bar->m_pDockBar->parentWidget())) {
      mini->move(screen);
      mini->RecalcLayout();
      return;
    }
  }
  if (bar->GetBarStyle() & CBRS_SIZE_DYNAMIC) {
    style |= CBRS_SIZE_DYNAMIC;
    // A bar with dynamic size is laid out horizontally when floating, so a vertical alignment is
    // replaced by the top one.
    if (style & CBRS_ORIENT_VERT) style = (style & ~CBRS_ALIGN_ANY) | CBRS_ALIGN_TOP;
  }
  TKMiniFrameBase* mini = CreateFloatingFrame(style);
  if (!mini) return;
  mini->move(screen);
  auto* dock = qobject_cast<TKDockBarBase*>(mini->GetDlgItem(AFX_IDW_DOCKBAR_FLOAT));
  // Read before docking, which may change the bar's parent and with it this answer. A hidden bar
  // leaves its new frame hidden too.
  const bool visible = bar->isVisibleTo(bar->parentWidget());
  dock->DockControlBar(bar, nullptr);
  mini->RecalcLayout();
  if (visible) mini->show();
}

// The bar itself changes only in the layout that follows. For a floating bar, its own frame is
// laid out first and then this one. With delay, several calls can share one later layout.
void TKFrameBase::ShowControlBar(TKBarBase* bar, bool show, bool delay) {
  bar->DelayShow(show);
  if (bar->IsFloating()) {
    if (auto* mini = qobject_cast<TKMiniFrameBase*>(bar->m_pDockBar->parentWidget())) {
      if (delay)
        mini->DelayRecalcLayout();
      else
        mini->RecalcLayout();
    }
  }
  if (delay)
    DelayRecalcLayout();
  else
    RecalcLayout();
}

// Returns the alignment of the first side that the screen rectangle touches, or 0. It is not the
// side with the largest overlap: near a corner, top wins over left.
DWORD TKFrameBase::CanDock(const QRect& rect, DWORD dockStyle, TKDockBarBase** dockBar) {
  for (UINT id : kDockOrder) {
    TKDockBarBase* d = GetDockBar(id);
    if (!d || !(d->GetBarStyle() & dockStyle & CBRS_ALIGN_ANY)) continue;
    QRect r = d->GetWindowRect();
    // A dock bar without bars can have no thickness, and an empty QRect intersects nothing. One
    // pixel lets a bar be dropped on it.
    if (r.width() == 0) r.setWidth(1);
    if (r.height() == 0) r.setHeight(1);
    if (r.intersects(rect)) {
      if (dockBar) *dockBar = d;
      return d->GetBarStyle() & dockStyle & CBRS_ALIGN_ANY;
    }
  }
  if (dockBar) *dockBar = nullptr;
  return 0;
}

void TKKeepOnScreen(QWidget* window) {
  const QRect frame(window->pos(), window->frameGeometry().size());
  const QScreen* nearest = nullptr;
  long long best = -1;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    const QRect common = area.intersected(frame);
    // Most of the frame on it; else the least distance to it.
    const QPoint d(std::max({area.left() - frame.right(), frame.left() - area.right(), 0}),
                   std::max({area.top() - frame.bottom(), frame.top() - area.bottom(), 0}));
    // An overlap scores its area, and a screen without one scores below zero by squared distance,
    // so any overlap wins. A 200x100 overlap gives 20000; a gap of 31 pixels sideways gives -962.
    const long long score = common.isEmpty() ? -(1 + (long long)d.x() * d.x() + (long long)d.y() * d.y())
                                             : (long long)common.width() * common.height();
    if (!nearest || score > best) nearest = screen, best = score;
  }
  if (!nearest) return;
  const QRect area = nearest->availableGeometry();
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. A window 400 wide on a screen from 0 to 1919 can start at 1520 at most; one wider
  // than the screen is put at its left edge.
  const int x = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
  const int y = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
  if (QPoint(x, y) != frame.topLeft()) window->move(x, y);
}
