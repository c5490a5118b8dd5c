/*
 * Paints the console's pictures in code instead of loading them. An icon or details id is first
 * turned into a Glyph, which Draw paints onto a transparent square pixmap; ConsoleIcon keeps its
 * results by id, while ConsoleBitmap paints afresh on each call. Caption bars take a separate path
 * with their own id table, which says whether the chevron points up or down. An id missing from
 * the table that is consulted gives a null picture.
 */
#include "console/widgets/ConsoleImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <map>

namespace console {

namespace {

enum class Glyph {
  None, User, Group, Account, Printer, Server, Report,
  // The task links' pictures.
  Edit, Remove, AddCredit, Balance, Actions, Domains, NewAccount, Limit, Unlimited, Start, Stop, Restart
};

// Ids 165, 187 and 188 also occur in the caption table below, so the function that is called, not
// the number alone, decides which picture comes out.
Glyph GlyphOf(int id) {
  switch (id) {
    case 131: return Glyph::User;
    case 185: return Glyph::Group;
    case 164: return Glyph::Account;
    case 134: return Glyph::Printer;
    case 186: return Glyph::Server;
    case 133: return Glyph::Report;
    case 150: return Glyph::Edit;
    case 151: return Glyph::Remove;
    case 152: return Glyph::AddCredit;
    case 153: return Glyph::Balance;
    case 156: return Glyph::Actions;
    case 132: return Glyph::Domains;
    case 165: return Glyph::NewAccount;
    case 168: return Glyph::Limit;
    case 169: return Glyph::Unlimited;
    case 187: return Glyph::Start;
    case 188: return Glyph::Stop;
    case 222: return Glyph::Restart;
    default: return Glyph::None;
  }
}

// `r` is the coin's box but `s` is the size of the whole picture, so the outline stays equally
// thick whatever the coin's size.
void Coin(QPainter& p, const QRectF& r, qreal s) {
  p.setPen(QPen(QColor(150, 110, 20), s / 16));
  p.setBrush(QColor(235, 190, 60));
  p.drawEllipse(r);
}

// Painted back to front: the body starts at 0.35 and covers the foot of the upper sheet, which
// ends at 0.40, and the lower sheet then lies over the body.
void PrinterShape(QPainter& p, qreal x, qreal y, qreal s) {
  p.setPen(QPen(QColor(60, 60, 60), s / 16));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(x + s * 0.28, y + s * 0.05, s * 0.44, s * 0.35));
  p.setBrush(QColor(150, 150, 160));
  p.drawRoundedRect(QRectF(x + s * 0.05, y + s * 0.35, s * 0.9, s * 0.4), s * 0.08, s * 0.08);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(x + s * 0.25, y + s * 0.62, s * 0.5, s * 0.33));
}

void Padlock(QPainter& p, qreal s, bool open) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(90, 90, 100), s / 9));
  QPainterPath shackle;
  shackle.moveTo(s * 0.32, s * 0.48);
  shackle.lineTo(s * 0.32, s * 0.3);
  // Starts at the left (180 degrees) and sweeps clockwise over the top, since negative angles run
  // clockwise, ending at the right leg's x of 0.68.
  shackle.arcTo(QRectF(s * 0.32, s * 0.08, s * 0.36, s * 0.4), 180, -180);
  // Closed, the right leg runs to 0.48, just inside the body that begins at 0.45. Open, it ends at
  // 0.22, clear of the body, and the whole shackle then moves right and up.
  shackle.lineTo(s * 0.68, open ? s * 0.22 : s * 0.48);
  if (open) shackle.translate(s * 0.12, -s * 0.06);
  p.drawPath(shackle);
  p.setPen(QPen(QColor(150, 110, 20), s / 16));
  p.setBrush(QColor(235, 190, 60));
  // Painted after the shackle so that the body hides the ends of its legs.
  p.drawRoundedRect(QRectF(s * 0.2, s * 0.45, s * 0.6, s * 0.48), s * 0.06, s * 0.06);
  p.setBrush(QColor(110, 80, 10));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(s * 0.44, s * 0.6, s * 0.12, s * 0.12));
}

// `x`, `y` and `s` give the figure's own box, so a caller can place several in one picture. The
// shoulder curve is highest at about 0.59 of `s`, below the head, which ends at 0.4.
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

// Every coordinate is a fraction of the size, so the same code paints the 16 and the 32 pixel
// picture. A new shape should keep to fractions too, and leave room for half its pen width at the
// edges.
QPixmap Draw(Glyph g, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  switch (g) {
    case Glyph::User: Person(p, s * 0.1, s * 0.05, s * 0.8, QColor(66, 120, 210)); break;
    case Glyph::Group:
      // The paler figure comes first because the front one must overlap it.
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
    case Glyph::Printer: PrinterShape(p, 0, 0, s); break;
    case Glyph::Server:
      p.setPen(QPen(QColor(50, 50, 60), s / 16));
      p.setBrush(QColor(170, 175, 190));
      p.drawRect(QRectF(s * 0.25, s * 0.05, s * 0.5, s * 0.9));
      p.setPen(QPen(QColor(60, 200, 80), s / 10));
      // A point takes the size of its pen, so this is a dot a tenth of the picture wide, about 3
      // pixels at size 32.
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
      // The three bars share a base line at 0.85: 0.55 + 0.3, 0.4 + 0.45 and 0.65 + 0.2. Changing
      // a height means changing the top with it.
      p.drawRect(QRectF(s * 0.3, s * 0.55, s * 0.1, s * 0.3));
      p.drawRect(QRectF(s * 0.45, s * 0.4, s * 0.1, s * 0.45));
      p.drawRect(QRectF(s * 0.6, s * 0.65, s * 0.1, s * 0.2));
      p.setPen(QPen(QColor(110, 110, 110), s / 20));
      p.drawLine(QPointF(s * 0.3, s * 0.2), QPointF(s * 0.7, s * 0.2));
      p.drawLine(QPointF(s * 0.3, s * 0.3), QPointF(s * 0.6, s * 0.3));
      break;
    case Glyph::Edit: {
      // A sheet with a pencil across it.
      p.setPen(QPen(QColor(90, 100, 120), s / 16));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(s * 0.12, s * 0.06, s * 0.6, s * 0.86));
      p.setPen(QPen(QColor(150, 160, 180), s / 16));
      for (qreal y : {0.28, 0.44, 0.6}) p.drawLine(QPointF(s * 0.22, s * y), QPointF(s * 0.6, s * y));
      p.setPen(QPen(QColor(170, 110, 20), s / 6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s * 0.42, s * 0.82), QPointF(s * 0.88, s * 0.3));
      p.setPen(QPen(QColor(60, 60, 60), s / 10, Qt::SolidLine, Qt::RoundCap));
      p.drawPoint(QPointF(s * 0.4, s * 0.85));
      break;
    }
    case Glyph::Remove:
      // The round caps add half the pen width, 0.1, at each end, so the cross reaches from 0.12 to
      // 0.88 and stays inside the picture.
      p.setPen(QPen(QColor(200, 40, 40), s / 5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s * 0.22, s * 0.22), QPointF(s * 0.78, s * 0.78));
      p.drawLine(QPointF(s * 0.78, s * 0.22), QPointF(s * 0.22, s * 0.78));
      break;
    case Glyph::AddCredit:
      Coin(p, QRectF(s * 0.04, s * 0.2, s * 0.7, s * 0.7), s);
      p.setPen(QPen(QColor(40, 150, 60), s / 6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s * 0.78, s * 0.08), QPointF(s * 0.78, s * 0.44));
      p.drawLine(QPointF(s * 0.6, s * 0.26), QPointF(s * 0.96, s * 0.26));
      break;
    case Glyph::Balance:
      // Two stacks of coins.
      for (int i = 0; i < 3; ++i) Coin(p, QRectF(s * 0.06, s * (0.62 - i * 0.18), s * 0.5, s * 0.3), s);
      // Each stack grows upward in steps of 0.18 with coins 0.3 high, so a later coin overlaps the
      // one beneath it.
      for (int i = 0; i < 2; ++i) Coin(p, QRectF(s * 0.46, s * (0.62 - i * 0.18), s * 0.5, s * 0.3), s);
      break;
    case Glyph::Actions: {
      // A cog wheel.
      p.setPen(QPen(QColor(70, 80, 100), s / 16));
      p.setBrush(QColor(150, 160, 180));
      QPainterPath cog;
      const QPointF c(s * 0.5, s * 0.5);
      for (int i = 0; i < 8; ++i) {
        // The transform rotates first and moves second, so each tooth is built around the origin,
        // turned by a multiple of 45 degrees and then carried to the centre.
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(i * 45);
        cog.addPolygon(t.map(QPolygonF(QRectF(-s * 0.09, -s * 0.46, s * 0.18, s * 0.2))));
      }
      // The radius of 0.32 overlaps the teeth, whose inner ends lie at 0.26, so no gap shows
      // between them and the wheel.
      cog.addEllipse(c, s * 0.32, s * 0.32);
      // simplified() merges teeth and wheel into one outline. Without it the overlaps would be
      // stroked inside the cog and left unfilled by the path's odd-even rule.
      p.drawPath(cog.simplified());
      p.setBrush(Qt::white);
      p.drawEllipse(c, s * 0.12, s * 0.12);
      break;
    }
    case Glyph::Domains:
      // A globe.
      p.setPen(QPen(QColor(30, 90, 170), s / 16));
      p.setBrush(QColor(120, 180, 235));
      p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(s * 0.32, s * 0.08, s * 0.36, s * 0.84));
      p.drawLine(QPointF(s * 0.08, s * 0.5), QPointF(s * 0.92, s * 0.5));
      // At this height the circle spans about 0.14 to 0.86, so the line from 0.16 to 0.84 ends
      // just inside it; the lower line mirrors it.
      p.drawLine(QPointF(s * 0.16, s * 0.28), QPointF(s * 0.84, s * 0.28));
      p.drawLine(QPointF(s * 0.16, s * 0.72), QPointF(s * 0.84, s * 0.72));
      break;
    case Glyph::NewAccount:
      // An account book with a plus.
      p.setPen(QPen(QColor(40, 70, 130), s / 16));
      p.setBrush(QColor(80, 130, 200));
      p.drawRoundedRect(QRectF(s * 0.1, s * 0.08, s * 0.58, s * 0.84), s * 0.06, s * 0.06);
      p.setPen(QPen(Qt::white, s / 14));
      p.drawLine(QPointF(s * 0.22, s * 0.1), QPointF(s * 0.22, s * 0.9));
      p.setPen(QPen(QColor(40, 150, 60), s / 6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s * 0.78, s * 0.46), QPointF(s * 0.78, s * 0.86));
      p.drawLine(QPointF(s * 0.58, s * 0.66), QPointF(s * 0.98, s * 0.66));
      break;
    case Glyph::Limit: Padlock(p, s, false); break;
    case Glyph::Unlimited: Padlock(p, s, true); break;
    case Glyph::Start: {
      p.setPen(QPen(QColor(30, 120, 40), s / 16));
      p.setBrush(QColor(60, 180, 75));
      p.drawPolygon(QPolygonF({QPointF(s * 0.22, s * 0.1), QPointF(s * 0.88, s * 0.5), QPointF(s * 0.22, s * 0.9)}));
      break;
    }
    case Glyph::Stop:
      p.setPen(QPen(QColor(140, 30, 30), s / 16));
      p.setBrush(QColor(210, 50, 50));
      p.drawRoundedRect(QRectF(s * 0.16, s * 0.16, s * 0.68, s * 0.68), s * 0.08, s * 0.08);
      break;
    case Glyph::Restart: {
      // A circular arrow.
      p.setPen(QPen(QColor(30, 110, 190), s / 7, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      const QRectF ring(s * 0.16, s * 0.16, s * 0.68, s * 0.68);
      // Angles are in sixteenths of a degree and run counter-clockwise: from 60 through 280
      // degrees to 340, leaving an 80 degree gap at the right.
      p.drawArc(ring, 60 * 16, 280 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(30, 110, 190));
      // The arc's starting point: 0.5 and 0.866 are the cosine and sine of 60 degrees, 0.34 is the
      // ring's radius, and y is subtracted because it grows downward.
      const QPointF tip(s * 0.5 + s * 0.34 * 0.5, s * 0.5 - s * 0.34 * 0.866);
      p.drawPolygon(QPolygonF({tip + QPointF(-s * 0.24, -s * 0.08), tip + QPointF(s * 0.06, -s * 0.2),
                               tip + QPointF(s * 0.04, s * 0.16)}));
      break;
    }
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
  // An unknown id also returns false, so the result means "expanded" only when `known` is set.
  return *known && it->second;
}

}  // namespace

QIcon ConsoleIcon(int id) {
  static std::map<int, QIcon> cache;
  auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  const Glyph g = GlyphOf(id);
  // Returns before the cache is touched, so unknown ids add no entries.
  if (g == Glyph::None) return {};
  QIcon icon;
  // Both sizes are painted separately, so the small icon gets its own line widths instead of being
  // a scaled copy.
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
  // The blend runs over all 400 pixels, so a box 191 wide shows a little less than half of it.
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
  // Two chevrons, 4 pixels apart. For the first one, collapsed puts the ends at y 7.7 and the tip
  // at 11.3, pointing down; expanded puts the ends at 12.3 and the tip at 8.7, pointing up.
  for (qreal off : {-2.5, 1.5}) {
    p.drawLine(QPointF(cx - 3.5, cy + off - d * 1.8 + (collapsed ? 0 : 1)), QPointF(cx, cy + off + d * 1.8 + (collapsed ? 0 : 1)));
    p.drawLine(QPointF(cx, cy + off + d * 1.8 + (collapsed ? 0 : 1)), QPointF(cx + 3.5, cy + off - d * 1.8 + (collapsed ? 0 : 1)));
  }
  return pm;
}

}  // namespace console
