#include "console/widgets/ConsoleImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <map>

namespace console {

namespace {

enum class Glyph { None, User, Group, Account, Printer, Server, Report };

Glyph GlyphOf(int id) {
  switch (id) {
    case 131: return Glyph::User;
    case 185: return Glyph::Group;
    case 164: return Glyph::Account;
    case 134: return Glyph::Printer;
    case 186: return Glyph::Server;
    case 133: return Glyph::Report;
    default: return Glyph::None;
  }
}

void Person(QPainter& p, qreal x, qreal y, qreal s, const QColor& c) {
  p.setBrush(c);
  p.setPen(QPen(c.darker(160), s / 16));
  p.drawEllipse(QRectF(x + s * 0.3, y, s * 0.4, s * 0.4));
  QPainterPath body;
  body.moveTo(x + s * 0.05, y + s);
  body.cubicTo(x + s * 0.05, y + s * 0.45, x + s * 0.95, y + s * 0.45, x + s * 0.95, y + s);
  body.closeSubpath();
  p.drawPath(body);
}

QPixmap Draw(Glyph g, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  switch (g) {
    case Glyph::User: Person(p, s * 0.1, s * 0.05, s * 0.8, QColor(66, 120, 210)); break;
    case Glyph::Group:
      Person(p, s * 0.35, 0, s * 0.62, QColor(120, 160, 220));
      Person(p, 0, s * 0.3, s * 0.66, QColor(50, 110, 200));
      break;
    case Glyph::Account: {
      p.setPen(QPen(QColor(150, 110, 20), s / 16));
      p.setBrush(QColor(235, 190, 60));
      p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
      p.setPen(QPen(QColor(150, 110, 20), s / 10));
      p.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.72));
      p.drawLine(QPointF(s * 0.36, s * 0.4), QPointF(s * 0.64, s * 0.4));
      p.drawLine(QPointF(s * 0.36, s * 0.6), QPointF(s * 0.64, s * 0.6));
      break;
    }
    case Glyph::Printer:
      p.setPen(QPen(QColor(60, 60, 60), s / 16));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(s * 0.28, s * 0.05, s * 0.44, s * 0.35));
      p.setBrush(QColor(150, 150, 160));
      p.drawRoundedRect(QRectF(s * 0.05, s * 0.35, s * 0.9, s * 0.4), s * 0.08, s * 0.08);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(s * 0.25, s * 0.62, s * 0.5, s * 0.33));
      break;
    case Glyph::Server:
      p.setPen(QPen(QColor(50, 50, 60), s / 16));
      p.setBrush(QColor(170, 175, 190));
      p.drawRect(QRectF(s * 0.25, s * 0.05, s * 0.5, s * 0.9));
      p.setPen(QPen(QColor(60, 200, 80), s / 10));
      p.drawPoint(QPointF(s * 0.38, s * 0.2));
      p.setPen(QPen(QColor(50, 50, 60), s / 16));
      p.drawLine(QPointF(s * 0.33, s * 0.4), QPointF(s * 0.67, s * 0.4));
      p.drawLine(QPointF(s * 0.33, s * 0.55), QPointF(s * 0.67, s * 0.55));
      break;
    case Glyph::Report:
      p.setPen(QPen(QColor(60, 60, 60), s / 16));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(s * 0.18, s * 0.05, s * 0.64, s * 0.9));
      p.setBrush(QColor(70, 130, 210));
      p.setPen(Qt::NoPen);
      p.drawRect(QRectF(s * 0.3, s * 0.55, s * 0.1, s * 0.3));
      p.drawRect(QRectF(s * 0.45, s * 0.4, s * 0.1, s * 0.45));
      p.drawRect(QRectF(s * 0.6, s * 0.65, s * 0.1, s * 0.2));
      p.setPen(QPen(QColor(110, 110, 110), s / 20));
      p.drawLine(QPointF(s * 0.3, s * 0.2), QPointF(s * 0.7, s * 0.2));
      p.drawLine(QPointF(s * 0.3, s * 0.3), QPointF(s * 0.6, s * 0.3));
      break;
    case Glyph::None: break;
  }
  return pm;
}

// Caption ids: expanded, then collapsed (a chevron pointing up to collapse, down to expand).
bool CaptionCollapsed(int id, bool* known) {
  static const std::map<int, bool> ids{{149, false}, {177, true}, {165, false}, {179, true},
                                       {187, false}, {188, true}, {206, false}, {208, true}};
  auto it = ids.find(id);
  *known = it != ids.end();
  return *known && it->second;
}

}  // namespace

QIcon ConsoleIcon(int id) {
  static std::map<int, QIcon> cache;
  auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  const Glyph g = GlyphOf(id);
  if (g == Glyph::None) return {};
  QIcon icon;
  icon.addPixmap(Draw(g, 16));
  icon.addPixmap(Draw(g, 32));
  return cache[id] = icon;
}

QPixmap ConsoleBitmap(int id) {
  const Glyph g = GlyphOf(id);
  return g == Glyph::None ? QPixmap() : Draw(g, 32);
}

QPixmap CaptionBitmap(int id) {
  bool known = false;
  const bool collapsed = CaptionCollapsed(id, &known);
  if (!known) return {};
  // Wide and tall enough for any box; the box shows its left part.
  const int w = 400, h = 40;
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, w, 0);
  g.setColorAt(0, Qt::white);
  g.setColorAt(1, QColor(199, 211, 247));
  p.fillRect(QRect(0, 0, w, h), g);
  // The chevron sits at the right of a box of the pane's width.
  const qreal cx = 191 - 14, cy = 12;
  p.setPen(QPen(QColor(33, 93, 198), 1.2));
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(cx, cy), 8, 8);
  p.setPen(QPen(QColor(33, 93, 198), 1.6));
  const qreal d = collapsed ? 1 : -1;
  for (qreal off : {-2.5, 1.5}) {
    p.drawLine(QPointF(cx - 3.5, cy + off - d * 1.8 + (collapsed ? 0 : 1)), QPointF(cx, cy + off + d * 1.8 + (collapsed ? 0 : 1)));
    p.drawLine(QPointF(cx, cy + off + d * 1.8 + (collapsed ? 0 : 1)), QPointF(cx + 3.5, cy + off - d * 1.8 + (collapsed ? 0 : 1)));
  }
  return pm;
}

}  // namespace console
