#pragma once
// TKDragTracker: moves a rectangle with the mouse. While the mouse moves, the rectangle's outline
// is shown on the screen by four thin overlay windows filled with the halftone pattern (there is
// no drawing on the desktop), and the rectangle follows the pointer; a release ends the drag, the
// right button or Escape cancels it. The drag is driven by the mouse events that the tracker's
// capture brings in: TrackMove starts it and returns at once, and `done` is told the result.
#include <QPointer>
#include <QRect>
#include <array>
#include <functional>
#include <memory>

#include "uikit/wnd/TKTypes.h"

class QWidget;
class TKWnd;

class TKDragTracker {
 public:
  static constexpr UINT hatchedBorder = 4;

  explicit TKDragTracker(const QRect& rect);
  virtual ~TKDragTracker();

  // Starts moving the whole rectangle (in `window`'s client coordinates) from `point` (the same
  // coordinates). FALSE when another drag holds the mouse. `done(moved)`: TRUE when the drag ended
  // with the rectangle somewhere else; m_rect is then its new place.
  BOOL TrackMove(TKWnd* window, QPoint point, std::function<void(BOOL moved)> done = {});
  bool IsTracking() const { return m_tracking; }
  // Thickness of the outline: the handle size less one, at least 1.
  int OutlineThickness() const;
  // The outline shown now, in screen coordinates; null when none is shown.
  QRect ShownOutline() const { return m_lastRect; }

  QRect m_rect;
  UINT m_nStyle = hatchedBorder;
  int m_nHandleSize = 4;
  // Whether the drag copies (asked as the mouse moves and as Ctrl goes down or up): while it
  // does, the pointer is the drag-copy cursor.
  std::function<bool()> m_isCopy;
  bool IsCopyCursorShown() const { return m_copyCursor; }

 protected:
  // Shows the outline of `rect` (the tracked window's client coordinates) with `size` pixels, or
  // takes it away when `erase` is set.
  virtual void DrawTrackerRect(const QRect& rect, bool erase);

 private:
  class Sink;
  friend class Sink;
  void Move(QPoint screen);
  void End(bool accept);
  void UpdateCursor();

  bool m_tracking = false;
  QPointer<TKWnd> m_window;
  QPoint m_start;      // screen
  QRect m_startRect;   // client coordinates of the window
  QRect m_lastRect;    // screen
  int m_lastSize = 0;
  bool m_copyCursor = false;
  std::function<void(BOOL)> m_done;
  std::unique_ptr<Sink> m_sink;
  std::array<QPointer<QWidget>, 4> m_edges;
};
