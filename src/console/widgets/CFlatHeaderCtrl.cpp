/*
 * Paints a flat horizontal header and runs its own mouse handling for clicking, dragging and
 * dropping columns. A press on a divider goes on to QHeaderView for resizing, while a press on a
 * column body is kept here and becomes either a click or a drag. During a drag one floating window
 * shows the column and another marks the drop position; releasing the button moves the section and
 * removes both. One property record per logical column holds the limits that widths are clamped
 * to, and the model's signals keep these records in step with the columns.
 */
#include "console/widgets/CFlatHeaderCtrl.h"

#include <QAbstractItemModel>
#include <algorithm>
#include <QApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {

// The floating picture of the dragged column.
class FlatDragWindow : public QWidget {
 public:
  // The window has no parent and lets input through, so the mouse events of the drag still reach
  // the header below it. It paints through header_, so the header must outlive it; the header's
  // destructor and EndDrag delete it. The sort state is a copy taken when the drag starts.
  FlatDragWindow(CFlatHeaderCtrl* header, int logical, bool sorted, bool ascending)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
        header_(header), logical_(logical), sorted_(sorted), ascending_(ascending) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("MFCFHDragWnd"));
    setEnabled(false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QPalette pal = header_->palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(0, 0, width() - 1, 0);
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    p.setFont(header_->font());
    const int s = header_->Spacing();
    // Uses the header's own drawing with the same side margins as its paintEvent, so the floating
    // column matches the one in the header.
    header_->DrawFlatItem(p, rect().adjusted(s, 0, -s, 0), logical_, sorted_, ascending_);
  }

 private:
  CFlatHeaderCtrl* header_;
  int logical_;
  bool sorted_, ascending_;
};

// The red two-arrow marker at the drop position.
class FlatDropMarker : public QWidget {
 public:
  // Makes the marker 20 pixels taller than the header, so that once centred on it the marker
  // sticks out 10 pixels above and below: a header of 24 gives a marker of 44. The mask cuts the
  // window down to the two arrows, which is why paintEvent can simply fill the whole rectangle.
  FlatDropMarker(int headerHeight, const QColor& colour)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
        colour_(colour) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("MFCFHDropWnd"));
    setEnabled(false);
    const int h = headerHeight + 20;
    resize(flathdr::kMarkerWidth, h);
    setMask(QRegion(flathdr::MarkerTopArrow()) + QRegion(flathdr::MarkerBottomArrow(h)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colour_);
  }

 private:
  QColor colour_;
};

}  // namespace

CFlatHeaderCtrl::CFlatHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("CFlatHeaderCtrl"));
  setSectionsClickable(true);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setMouseTracking(true);
  ReadColours();
  // Every width change, whether by mouse or by code, passes through this clamp. The inner
  // resizeSection emits the signal again, now with the clamped width, and the chain ends once
  // ClampWidth leaves the size as it is. Columns without a record are not limited.
  connect(this, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    if (logical < 0 || logical >= static_cast<int>(m_props.size())) return;
    const int clamped = flathdr::ClampWidth(size, m_props[static_cast<size_t>(logical)]);
    if (clamped != size) resizeSection(logical, clamped);
  });
}

// Both windows are created without a parent, so Qt does not delete them along with the header.
// Deleting a null pointer does nothing, so no drag needs to be running.
CFlatHeaderCtrl::~CFlatHeaderCtrl() {
  delete m_marker;
  delete m_dragWnd;
}

// Gives each column a default record, which discards whatever SetItemProperties stored before.
void CFlatHeaderCtrl::SyncProperties() { m_props.assign(static_cast<size_t>(count()), {}); }

void CFlatHeaderCtrl::setModel(QAbstractItemModel* m) {
  // Has to run before the base call, because afterwards model() returns the new model and the old
  // one would stay connected to the handlers below.
  if (model()) disconnect(model(), nullptr, this, nullptr);
  QHeaderView::setModel(m);
  SyncProperties();
  if (!m) return;
  // Records follow the columns: a new column gets the default record at its place.
  connect(m, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex& parent, int first, int last) {
    // A valid parent means the columns belong to a child item, not to the header's top level.
    if (parent.isValid()) return;
    first = std::clamp(first, 0, static_cast<int>(m_props.size()));
    // Both ends of the range are inclusive: columns 2 to 3 add 3 - 2 + 1 = 2 records, and the
    // records behind them move up with their columns.
    m_props.insert(m_props.begin() + first, static_cast<size_t>(last - first + 1), flathdr::ColumnProperties());
  });
  connect(m, &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex& parent, int first, int last) {
    if (parent.isValid() || first >= static_cast<int>(m_props.size())) return;
    last = std::min(last, static_cast<int>(m_props.size()) - 1);
    m_props.erase(m_props.begin() + first, m_props.begin() + last + 1);
  });
  connect(m, &QAbstractItemModel::modelReset, this, [this] { SyncProperties(); });
  connect(m, &QAbstractItemModel::layoutChanged, this, [this] {
    // A layout change that leaves the column count alone keeps the stored records; they are reset
    // only when the sizes no longer match.
    if (static_cast<int>(m_props.size()) != count()) SyncProperties();
  });
}

// The drawing code uses these stored colours instead of the palette, so they must be read again
// when the palette changes, as changeEvent does.
void CFlatHeaderCtrl::ReadColours() {
  const QPalette pal = palette();
  m_hilight = pal.color(QPalette::Light);
  m_shadow = pal.color(QPalette::Dark);
  m_face = pal.color(QPalette::Button);
  m_text = pal.color(QPalette::ButtonText);
}

void CFlatHeaderCtrl::changeEvent(QEvent* e) {
  if (e->type() == QEvent::PaletteChange) ReadColours();
  QHeaderView::changeEvent(e);
}

// The meaning of value depends on type: a number, a flag, a widget pointer cast to an integer, or
// two packed numbers. An unknown type returns false and changes nothing.
bool CFlatHeaderCtrl::SetHeaderProperty(int type, quintptr value) {
  switch (type) {
    case kSpacing: m_spacing = static_cast<int>(value); break;
    // The width is in the low 16 bits and the height in the next 16: 0x00060008 gives an arrow 8
    // wide and 6 high.
    case kArrowSize: m_arrow = QSize(static_cast<int>(value & 0xFFFF), static_cast<int>((value >> 16) & 0xFFFF)); break;
    case kStaticBorder: m_staticBorder = value != 0; updateGeometry(); break;
    case kDropCursor: m_dropCursor = static_cast<int>(value); break;
    case kDropTarget: m_dropTarget = reinterpret_cast<QWidget*>(value); break;
    default: return false;
  }
  viewport()->update();
  return true;
}

// out may be null, in which case the call only tells whether the index has a record. On a bad
// index out is left untouched.
bool CFlatHeaderCtrl::GetItemProperties(int index, flathdr::ColumnProperties* out) const {
  if (index < 0 || index >= static_cast<int>(m_props.size())) return false;
  if (out) *out = m_props[static_cast<size_t>(index)];
  return true;
}

bool CFlatHeaderCtrl::SetItemProperties(int index, const flathdr::ColumnProperties& props) {
  if (index < 0 || index >= static_cast<int>(m_props.size())) return false;
  // The record must be stored before the resize below, because resizeSection triggers the
  // sectionResized handler, which clamps against the stored record and would otherwise apply the
  // old limits.
  m_props[static_cast<size_t>(index)] = props;
  setSectionResizeMode(index, flathdr::IsResizable(props) ? QHeaderView::Interactive : QHeaderView::Fixed);
  const int w = flathdr::ClampWidth(sectionSize(index), props);
  if (w != sectionSize(index)) resizeSection(index, w);
  return true;
}

// Only chooses which column shows the arrow and which way it points; no rows are sorted here. The
// column is a logical index, so the arrow stays with its column when columns are moved.
void CFlatHeaderCtrl::SetSortColumn(int column, bool ascending) {
  m_sortColumn = column;
  m_sortAscending = ascending;
  viewport()->update();
}

int CFlatHeaderCtrl::GetSortColumn(bool* ascending) const {
  if (ascending) *ascending = m_sortAscending;
  return m_sortColumn;
}

QSize CFlatHeaderCtrl::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  // With the static border the header is given a little more room on the right.
  if (m_staticBorder) s.rwidth() += 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  return s;
}

// Draws icon, text and sort arrow into a rectangle that the callers have already narrowed by the
// spacing on both sides. Both paintEvent and the floating drag window use it, so it relies on the
// painter's font being set beforehand.
void CFlatHeaderCtrl::DrawFlatItem(QPainter& p, const QRect& rect, int logical, bool sortColumn,
                                   bool ascending) const {
  if (!model()) return;
  const QString text = model()->headerData(logical, orientation(), Qt::DisplayRole).toString();
  const QVariant deco = model()->headerData(logical, orientation(), Qt::DecorationRole);
  QVariant alignV = model()->headerData(logical, orientation(), Qt::TextAlignmentRole);
  const Qt::Alignment align = alignV.isValid() ? Qt::Alignment(alignV.toInt()) : defaultAlignment();
  QRect r = rect;
  // The image at the left.
  QIcon icon = deco.value<QIcon>();
  // A model may supply a plain pixmap as decoration, which is wrapped so that one drawing path
  // serves both.
  if (icon.isNull() && deco.canConvert<QPixmap>()) icon = QIcon(deco.value<QPixmap>());
  if (!icon.isNull()) {
    const int w = std::min(16, r.width());
    if (w > 0) {
      // Subtracting 7 centres the 16 pixel icon: in a rectangle 20 high from y 0, center() is 9,
      // so the icon covers rows 2 to 17. In a narrow column its width shrinks to what is left.
      icon.paint(&p, QRect(r.left(), r.center().y() - 7, w, 16));
      r.setLeft(r.left() + w + m_spacing);
    }
  }
  // x is the left end of the arrow. With a size of 8 by 6 and the centre at y 9, top is 6;
  // ascending puts the apex at (x + 4, 6) and the base at y 12, descending swaps the two.
  auto drawArrow = [&](int x) {
    const int top = rect.center().y() - m_arrow.height() / 2;
    const int h = m_arrow.height(), w = m_arrow.width();
    const QPoint apex = ascending ? QPoint(x + w / 2, top) : QPoint(x + w / 2, top + h);
    const QPoint left = ascending ? QPoint(x, top + h) : QPoint(x, top);
    const QPoint right = ascending ? QPoint(x + w, top + h) : QPoint(x + w, top);
    // Lit from the upper left: the highlight on the sides facing it, the shadow on the others.
    p.setPen(ascending ? m_hilight : m_shadow);
    p.drawLine(left, right);
    p.setPen(m_shadow);
    p.drawLine(apex, left);
    p.setPen(m_hilight);
    p.drawLine(apex, right);
  };
  // Measured after the icon has taken its share, so a column that is too narrow drops the arrow
  // instead of drawing it over its neighbour.
  const bool arrowFits = sortColumn && r.width() >= m_arrow.width();
  const QFontMetrics fm(p.font());
  if (align & Qt::AlignRight) {
    if (arrowFits) {
      drawArrow(r.right() - m_arrow.width());
      // Takes the arrow and one spacing off the text area so that the text cannot run under the
      // arrow.
      r.setRight(r.right() - m_arrow.width() - m_spacing);
    }
    p.setPen(m_text);
    p.drawText(r, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text, Qt::ElideRight, std::max(0, r.width())));
    return;
  }
  if (align & Qt::AlignHCenter) {
    if (arrowFits) {
      drawArrow(r.right() - m_arrow.width());
      r.setRight(r.right() - m_arrow.width() - m_spacing);
    }
    p.setPen(m_text);
    p.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text, Qt::ElideRight, std::max(0, r.width())));
    return;
  }
  // Left: text, then the arrow right after it.
  const int room = arrowFits ? r.width() - m_arrow.width() - m_spacing : r.width();
  const QString shown = fm.elidedText(text, Qt::ElideRight, std::max(0, room));
  p.setPen(m_text);
  p.drawText(QRect(r.left(), r.top(), std::max(0, room), r.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  if (arrowFits) {
    const int used = shown.isEmpty() ? 0 : fm.horizontalAdvance(shown) + m_spacing;
    // The arrow follows the text but stays inside the column. With a width of 100, arrow 8 and
    // spacing 6, room is 86: a text 30 wide puts the arrow at 36, and one that fills the room puts
    // it at 92, ending at 100. Without text it starts at the left edge.
    drawArrow(r.left() + std::min(used, std::max(0, room + m_spacing)));
  }
}

void CFlatHeaderCtrl::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect client = viewport()->rect();
  p.fillRect(client, m_face);
  p.setFont(font());
  int total = 0;
  for (int visual = 0; visual < count(); ++visual) {
    const int logical = logicalIndex(visual);
    if (isSectionHidden(logical)) continue;
    const int x = sectionViewportPosition(logical);
    const int w = sectionSize(logical);
    // Updated before the clip test below, so the outer frame keeps its full length even when only
    // part of the header is repainted.
    total = x + w;
    const QRect item(x, 0, w, client.height());
    if (!item.intersects(e->rect())) continue;
    DrawFlatItem(p, item.adjusted(m_spacing, 0, -m_spacing, 0), logical, logical == m_sortColumn, m_sortAscending);
    // Held down on its body: the item looks pressed.
    if (m_leftDown && m_onBody && !m_dragging && logical == m_downItem) {
      // XOR with white inverts the colours already drawn, so this must follow DrawFlatItem, and
      // the normal mode must be restored before the divider lines are drawn.
      p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      p.fillRect(item, Qt::white);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (visual < count() - 1) {
      // The divider is a dark line with a light one to its right, both inside the column's last
      // two pixels, which gives an etched look. The last column has none, as the frame closes it.
      const int r = x + w - 1;
      p.setPen(m_shadow);
      p.drawLine(r - 1, 2, r - 1, client.height() - 3);
      p.setPen(m_hilight);
      p.drawLine(r, 2, r, client.height() - 3);
    }
  }
  if (total > 0) {
    const QRect frame(0, 0, total, client.height());
    p.setPen(m_hilight);
    p.drawLine(frame.topLeft(), frame.topRight() - QPoint(1, 0));
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.setPen(m_shadow);
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());
  }
}

// Returns the visual index of the column that the divider at x resizes, which is the one to its
// left, or -1. With columns 100 wide, x = 97 and x = 102 both give column 0, being within 4 pixels
// of the edge at 100. The right edge is tested first, so it wins in very narrow columns, and the
// left edge of the first column is no divider.
int CFlatHeaderCtrl::DividerAt(int x) const {
  constexpr int kGrip = 4;
  const int visual = visualIndexAt(x);
  if (visual < 0) {
    // Just right of the last column is still its divider.
    const int last = count() - 1;
    if (last < 0) return -1;
    const int l = logicalIndex(last);
    return std::abs(x - (sectionViewportPosition(l) + sectionSize(l))) <= kGrip ? last : -1;
  }
  const int logical = logicalIndex(visual);
  const int left = sectionViewportPosition(logical);
  const int right = left + sectionSize(logical);
  if (right - x <= kGrip) return visual;
  if (x - left <= kGrip && visual > 0) return visual - 1;
  return -1;
}

// Sorts the press into divider, body or empty space. A body press is not passed to the base class,
// so QHeaderView starts no click or move of its own; mouseMoveEvent and mouseReleaseEvent do that
// work while m_onBody is set.
void CFlatHeaderCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QHeaderView::mousePressEvent(e);
  m_downPoint = e->position().toPoint();
  const int divider = DividerAt(m_downPoint.x());
  m_leftDown = true;
  m_onBody = false;
  if (divider >= 0) {
    m_downItem = logicalIndex(divider);
    flathdr::ColumnProperties props;
    // A fixed column keeps its width: the click goes no further.
    if (GetItemProperties(m_downItem, &props) && !flathdr::IsResizable(props)) return;
    return QHeaderView::mousePressEvent(e);
  }
  m_downItem = logicalIndexAt(m_downPoint.x());
  if (m_downItem < 0) return QHeaderView::mousePressEvent(e);
  m_onBody = true;
  viewport()->update();
}

void CFlatHeaderCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  const int divider = DividerAt(e->position().toPoint().x());
  flathdr::ColumnProperties props;
  if (divider >= 0 && GetItemProperties(logicalIndex(divider), &props) && !flathdr::IsResizable(props)) return;
  // Qt sends the second press of a double click as this event, so on a body it is handled as an
  // ordinary press and the following release counts as another click.
  if (divider < 0 && logicalIndexAt(e->position().toPoint()) >= 0) return mousePressEvent(e);
  QHeaderView::mouseDoubleClickEvent(e);
}

void CFlatHeaderCtrl::mouseMoveEvent(QMouseEvent* e) {
  if (!m_leftDown || !m_onBody) return QHeaderView::mouseMoveEvent(e);
  const QPoint pos = e->position().toPoint();
  if (!m_dragging) {
    // Small movements do not start a drag, so a slightly shaky click still counts as a click.
    if ((pos - m_downPoint).manhattanLength() < QApplication::startDragDistance()) return;
    bool veto = false;
    // The receiver answers through a pointer to a local variable, so it must be connected
    // directly; a queued call would come too late.
    emit beginDrag(m_downItem, &veto);
    if (!veto) {
      const int x = sectionViewportPosition(m_downItem);
      const QRect item(viewport()->mapToGlobal(QPoint(x, 0)), QSize(sectionSize(m_downItem), viewport()->height()));
      m_dragWnd = new FlatDragWindow(this, m_downItem, m_downItem == m_sortColumn, m_sortAscending);
      m_dragWnd->setGeometry(item);
      // The target's place is taken once, in screen coordinates, when the drag starts. A hidden or
      // unset target gives an empty rectangle, which contains no point and so never accepts the
      // pointer.
      const bool targetShown = m_dropTarget && (m_dropTarget->isVisible());
      m_dropTargetRect = targetShown ? QRect(m_dropTarget->mapToGlobal(QPoint(0, 0)), m_dropTarget->size()) : QRect();
    }
    // Keeps beginDrag from being emitted again on later moves, and makes paintEvent drop the
    // pressed look.
    m_dragging = true;
    viewport()->update();
  }
  const QPoint global = viewport()->mapToGlobal(pos);
  if (m_dragWnd) {
    m_dragWnd->move(global - QPoint(m_dragWnd->width() / 2, m_dragWnd->height() / 2));
    m_dragWnd->show();
    m_dragWnd->raise();
  }
  // visualIndexAt looks at x alone, so without the rectangle test a pointer far above or below the
  // header would still hit a column.
  const int hitVisual = viewport()->rect().contains(pos) ? visualIndexAt(pos.x()) : -1;
  int drop = -1;
  if (hitVisual < 0) {
    if (m_dropTargetRect.contains(global)) {
      m_dropResult = 1;
      viewport()->setCursor(Qt::ArrowCursor);
    } else {
      // Outside both header and target, drop stays -1, so the marker disappears and a release
      // moves nothing. A drop cursor of 0 stands for the forbidden sign.
      m_dropResult = -1;
      viewport()->setCursor(m_dropCursor ? Qt::CursorShape(m_dropCursor) : Qt::ForbiddenCursor);
    }
  } else {
    m_dropResult = 0;
    viewport()->setCursor(Qt::ArrowCursor);
    const int logical = logicalIndex(hitVisual);
    const int middle = sectionViewportPosition(logical) + sectionSize(logical) / 2;
    // Which half of the column the pointer is over is passed on, so that one column can offer the
    // gap on either side of it.
    drop = flathdr::DropIndex(hitVisual, pos.x() > middle, visualIndex(m_downItem));
  }
  if (drop != m_dropIndex) {
    m_dropIndex = drop;
    SetHotDivider(drop);
  }
}

// The index names a gap between visual positions: 0 is before the first column and n after the
// last, with n + 1 accepted as n. With three columns 100 wide and no scrolling, 1 puts the marker
// at x = 99, and 3 or 4 at x = 300. Other values, such as -1, remove the marker. The index is
// returned after this adjustment.
int CFlatHeaderCtrl::SetHotDivider(int index) {
  const int n = count();
  if (index == n + 1) index = n;
  if (index < 0 || index > n) {
    delete m_marker;
    m_marker = nullptr;
    return index;
  }
  if (!m_marker) m_marker = new FlatDropMarker(viewport()->height(), m_markerColour);
  int x;
  if (index < n) {
    x = sectionViewportPosition(logicalIndex(index)) - 1;
  } else {
    const int last = logicalIndex(n - 1);
    x = sectionViewportPosition(last) + sectionSize(last);
  }
  const QPoint global = viewport()->mapToGlobal(QPoint(x, viewport()->height() / 2));
  m_marker->move(global.x() - flathdr::kMarkerWidth / 2, global.y() - m_marker->height() / 2);
  m_marker->show();
  m_marker->raise();
  return index;
}

// Clears the windows, drag state and cursor, whether or not a column was moved. The release
// handler must use m_dropIndex before calling this, since it is reset here.
void CFlatHeaderCtrl::EndDrag() {
  delete m_dragWnd;
  m_dragWnd = nullptr;
  m_dragging = false;
  SetHotDivider(-1);
  m_dropIndex = -1;
  viewport()->unsetCursor();
  viewport()->update();
}

void CFlatHeaderCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !m_leftDown) return QHeaderView::mouseReleaseEvent(e);
  m_leftDown = false;
  if (!m_onBody) return QHeaderView::mouseReleaseEvent(e);
  m_onBody = false;
  if (m_dragging) {
    bool veto = false;
    // Emitted before the move, so the receiver still sees the old column order and can veto the
    // change.
    emit endDrag(m_downItem, &veto);
    if (!veto && m_dropIndex != -1) {
      const int from = visualIndex(m_downItem);
      // m_dropIndex is a gap, while moveSection wants the final visual position, so NewPosition
      // converts between them.
      moveSection(from, flathdr::NewPosition(from, m_dropIndex));
    }
    EndDrag();
    return;
  }
  // Removes the pressed look. The click is then emitted by hand, because the base class never saw
  // the press, and only if the button came up over the column where it went down.
  viewport()->update();
  // A click on the body: the pages sort by it.
  if (logicalIndexAt(e->position().toPoint()) == m_downItem) emit sectionClicked(m_downItem);
}

bool CFlatHeaderCtrl::viewportEvent(QEvent* e) {
  // Hover highlights of the style do not belong to the flat look.
  if (e->type() == QEvent::HoverMove || e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
    return false;
  return QHeaderView::viewportEvent(e);
}
