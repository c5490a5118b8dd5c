#include "uikit/mdi/TKWorkbookTabs.h"

#include <QPolygon>
#include <algorithm>

int TKWorkbookTabs::TabWidth(int clientWidth, int sheets, int maxWidth, int current) {
  if (sheets <= 0) return current;
  return std::min(maxWidth, (clientWidth + 5) / sheets);
}

TKWorkbookTabs::Polygon TKWorkbookTabs::TabPolygon(const TKTabMetrics& m, int slot, bool raised, int clientLeft,
                                                   int clientBottom) {
  const int r = raised ? 1 : 0;
  const int x0 = slot * m.width + clientLeft - r * (m.activeExtraWidth / 2);
  const int y0 = clientBottom + 4;
  Polygon p;
  p[0] = QPoint(x0, y0);
  p[1] = QPoint(x0, y0 + m.height - m.bevel);
  p[2] = QPoint(x0 + m.bevel, p[1].y() + m.bevel + r * m.activeExtraHeight);
  p[3] = QPoint(p[2].x() + m.width - 2 * m.bevel + r * m.activeExtraWidth, p[2].y());
  p[4] = QPoint(p[3].x() + m.bevel, p[1].y());
  p[5] = QPoint(p[4].x(), y0);
  p[6] = QPoint(x0, y0);
  return p;
}

QRect TKWorkbookTabs::BoundingRect(const Polygon& poly) {
  int left = poly[0].x(), right = left, top = poly[0].y(), bottom = top;
  for (const QPoint& pt : poly) {
    left = std::min(left, pt.x());
    right = std::max(right, pt.x());
    top = std::min(top, pt.y());
    bottom = std::max(bottom, pt.y());
  }
  // Right and bottom are exclusive, as in a region made from the outline.
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

bool TKWorkbookTabs::Contains(const Polygon& poly, QPoint pt) {
  QPolygon outline;
  for (const QPoint& p : poly) outline << p;
  // Like a polygon region: the right and bottom edges are outside.
  return outline.containsPoint(pt, Qt::OddEvenFill) && pt.x() < BoundingRect(poly).right() + 1 &&
         pt.y() < BoundingRect(poly).bottom() + 1;
}

QRect TKWorkbookTabs::InvalidRect(const TKTabMetrics& m, int slot, int clientLeft, int clientBottom, bool toRightEdge,
                                  int rightEdge) {
  const int left = clientLeft + m.width * slot - 2;
  const int top = clientBottom + 4;
  const int width = toRightEdge ? std::max(0, rightEdge - left) : m.width + 4;
  return QRect(left, top, width, m.height + 4);
}

QRect TKWorkbookTabs::TextRect(const Polygon& poly, int iconWidth) {
  const int left = poly[2].x() + 1 + (iconWidth > 0 ? iconWidth + 3 : 3);
  const int right = poly[4].x() - 2;
  return QRect(QPoint(left, poly[0].y()), QPoint(right - 1, poly[2].y() - 1));
}

QString TKWorkbookTabs::FitText(const QString& text, int available, const TextWidth& width) {
  QString shown = text;
  while (width(shown) > available && shown.size() >= 4) shown = shown.left(shown.size() - 4) + "...";
  return shown;
}
