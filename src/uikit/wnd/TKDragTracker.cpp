/*
 * Drags a rectangle's outline across the screen, driven by events. TrackMove records the start,
 * creates the Sink and gives it the mouse capture; the Sink turns mouse and key events into calls
 * of Move, UpdateCursor and End. End is the common way out for a release, a cancel, a lost capture
 * and the tracker's destruction, and m_tracking makes later calls of Move and End do nothing.
 */
#include "uikit/wnd/TKDragTracker.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKWnd.h"

namespace {

// One side of the outline: a thin window above everything, painted with the halftone pattern
// aligned to the screen, that the mouse passes through.
class EdgeWidget : public QWidget {
 public:
  EdgeWidget()
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowTransparentForInput) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QBrush brush(TKHalftoneTile());
    // Shifts the tile so that its phase follows the screen and the four sides join in one pattern.
    // At x = 13 the shift is -5, so the widget's first column shows tile column 5, which is 13 %
    // 8.
    brush.setTransform(QTransform::fromTranslate(-(x() % 8), -(y() % 8)));
    p.fillRect(rect(), brush);
  }
};

}  // namespace

// Holds the mouse for the drag: the capture brings it every move and release, and it watches the
// keyboard for Escape.
class TKDragTracker::Sink : public TKWnd {
 public:
  // The filter sits on the application because key events go to the focused widget, which need not
  // be this one.
  explicit Sink(TKDragTracker* tracker) : m_tracker(tracker) { qApp->installEventFilter(this); }
  ~Sink() override { qApp->removeEventFilter(this); }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    m_tracker->Move(e->globalPosition().toPoint());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) m_tracker->End(false);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Takes the release point as the last position, in case no move event came for it.
    m_tracker->Move(e->globalPosition().toPoint());
    m_tracker->End(true);
  }
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      m_tracker->End(false);
      return true;
    }
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Control)
      m_tracker->UpdateCursor();
    return TKWnd::eventFilter(obj, e);
  }
  bool OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT&) override {
    // Someone else took the mouse: the drag is over.
    if (message == WM_CAPTURECHANGED && m_tracker->m_tracking) m_tracker->End(false);
    return false;
  }

 private:
  TKDragTracker* m_tracker;
};

TKDragTracker::TKDragTracker(const QRect& rect) : m_rect(rect) {}

TKDragTracker::~TKDragTracker() {
  // Dropped first so that the End below does not call back to an owner while the tracker is being
  // destroyed.
  m_done = nullptr;
  if (m_tracking) End(false);
  for (auto& edge : m_edges) delete edge.data();
}

int TKDragTracker::OutlineThickness() const { return std::max(1, m_nHandleSize - 1); }

BOOL TKDragTracker::TrackMove(TKWnd* window, QPoint point, std::function<void(BOOL)> done) {
  if (m_tracking || !window || TKWnd::GetCapture()) return FALSE;
  m_window = window;
  m_start = window->ClientToScreen(point);
  // Both rectangles start out normalized, so End can compare them to tell whether anything moved.
  m_startRect = m_rect = m_rect.normalized();
  m_done = std::move(done);
  m_sink = std::make_unique<Sink>(this);
  m_tracking = true;
  m_sink->SetCapture();
  DrawTrackerRect(m_rect, false);
  UpdateCursor();
  return TRUE;
}

void TKDragTracker::Move(QPoint screen) {
  if (!m_tracking) return;
  // Always offset from the start rectangle, not from the last one, so errors cannot add up over
  // many moves.
  m_rect = m_startRect.translated(screen - m_start);
  DrawTrackerRect(m_rect, false);
  UpdateCursor();
}

void TKDragTracker::UpdateCursor() {
  const bool copy = m_tracking && m_isCopy && m_isCopy();
  // Override cursors form a stack in Qt. Acting just on a change keeps one restore for each set.
  if (copy == m_copyCursor) return;
  m_copyCursor = copy;
  if (copy)
    QApplication::setOverrideCursor(Qt::DragCopyCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TKDragTracker::End(bool accept) {
  if (!m_tracking) return;
  m_tracking = false;
  // With m_tracking already false this computes no copy, which takes a shown copy cursor off the
  // stack.
  UpdateCursor();
  DrawTrackerRect(m_rect, true);
  if (!accept) m_rect = m_startRect;
  const BOOL moved = accept && m_rect != m_startRect;
  if (TKWnd::GetCapture() == m_sink.get()) TKWnd::ReleaseCapture();
  // The sink may be the one calling: it goes once the events in hand are done.
  if (m_sink) m_sink.release()->deleteLater();
  auto done = std::move(m_done);
  // The callback is moved out and the members are cleared before the call, so it meets a finished
  // drag; nothing of the tracker is used after it returns.
  m_done = nullptr;
  if (done) done(moved);
}

void TKDragTracker::DrawTrackerRect(const QRect& rect, bool erase) {
  QRect r = rect.normalized();
  if (m_window) r.moveTopLeft(m_window->ClientToScreen(r.topLeft()));
  if (erase) {
    for (auto& edge : m_edges)
      if (edge) edge->hide();
    m_lastRect = QRect();
    m_lastSize = 0;
    return;
  }
  // Limits the thickness to half of each dimension, but at least 1. A handle size of 4 gives 3,
  // while a rectangle 5 pixels wide gets 2.
  const int t = std::min({OutlineThickness(), std::max(1, r.width() / 2), std::max(1, r.height() / 2)});
  // The left and right sides fit between the top and bottom ones, so nothing overlaps. For 100 x
  // 50 and t = 3 they are 44 high, and the bottom strip starts 47 below the top.
  const QRect sides[4] = {
      QRect(r.left(), r.top(), r.width(), t),
      QRect(r.left(), r.bottom() - t + 1, r.width(), t),
      QRect(r.left(), r.top() + t, t, std::max(0, r.height() - 2 * t)),
      QRect(r.right() - t + 1, r.top() + t, t, std::max(0, r.height() - 2 * t)),
  };
  for (int i = 0; i < 4; ++i) {
    // The windows are created on first use and then kept hidden between drags; the destructor
    // deletes them, as they have no parent.
    if (!m_edges[size_t(i)]) m_edges[size_t(i)] = new EdgeWidget;
    QWidget* edge = m_edges[size_t(i)];
    edge->setGeometry(sides[i]);
    edge->setVisible(!sides[i].isEmpty());
  }
  m_lastRect = r;
  m_lastSize = t;
}
