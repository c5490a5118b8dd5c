/*
 * Draws the toolbar images and the application icon with vector shapes instead of loading them
 * from files. DrawCommandStrip puts images side by side, DrawCommandImage chooses a drawing by
 * command id and sets up the scale, and the drawing works in grid units through Shape, Line and
 * the path helpers. The painter's pen and brush are shared state that these helpers change, so a
 * drawing sets its own before it paints directly. FlattenOnButtonFace turns a finished transparent
 * strip into an opaque one.
 */
#include "console/mainframe/ToolbarArt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <cmath>
#include <numbers>

namespace mainframe {

namespace {

// Every drawing works on a 15 x 15 grid: one unit is one pixel of a small image, so that the
// outlines of the small images fall on whole pixels; large images scale the same drawing.
constexpr qreal kGrid = 15.0;

// The first two colours are the ends of the fill's gradient, the third is the outline.
struct Tone {
  QColor light, fill, line;
};
const Tone kBlue{QColor(160, 200, 245), QColor(52, 116, 200), QColor(22, 60, 125)};
const Tone kGreen{QColor(150, 220, 135), QColor(52, 150, 62), QColor(22, 90, 32)};
const Tone kGold{QColor(255, 228, 130), QColor(226, 168, 32), QColor(135, 90, 10)};
const Tone kSteel{QColor(214, 220, 228), QColor(132, 145, 162), QColor(62, 72, 88)};
const Tone kRed{QColor(248, 160, 140), QColor(206, 66, 50), QColor(120, 28, 18)};
const Tone kPaper{QColor(255, 255, 255), QColor(236, 240, 246), QColor(88, 98, 114)};

// A filled shape with its outline: the light tone at the top left, the full tone at the bottom
// right.
void Shape(QPainter& p, const QPainterPath& path, const Tone& t) {
  const QRectF r = path.boundingRect();
  // The gradient spans the shape's own bounding box, so small parts run through both tones just as
  // large ones do.
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, t.light);
  g.setColorAt(1, t.fill);
  // The pen is one grid unit wide and centred on the path. At small size an edge at x = 2.5
  // therefore covers 2 to 3, one whole pixel, which is why many coordinates end in .5.
  QPen pen(t.line, 1.0);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(g);
  p.drawPath(path);
}

// A stroke drawn as an outlined shape (so arrows keep the outline the other shapes have).
QPainterPath Stroked(const QPainterPath& line, qreal width) {
  QPainterPathStroker s;
  s.setWidth(width);
  // Flat caps end the band exactly where the arc ends, so it does not stick out beside the
  // arrowhead.
  s.setCapStyle(Qt::FlatCap);
  s.setJoinStyle(Qt::RoundJoin);
  return s.createStroke(line);
}

// An arc of `span` degrees (counter-clockwise when positive) from `start`, as a band of `width`
// ending in an arrowhead.
QPainterPath ArcArrow(QPointF c, qreal r, qreal start, qreal span, qreal width) {
  QPainterPath arc;
  const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  arc.arcMoveTo(box, start);
  arc.arcTo(box, start, span);
  QPainterPath band = Stroked(arc, width);
  const qreal end = (start + span) * std::numbers::pi / 180.0;
  // Angles run counter-clockwise from three o'clock while y grows downwards, hence the minus. With
  // centre 7.5, radius 4.8, start 20 and span 150 the arc ends at 170 degrees, about (2.8, 6.7),
  // and its direction there points down.
  const QPointF at(c.x() + r * std::cos(end), c.y() - r * std::sin(end));
  // The way the arc runs at its end, and across it.
  QPointF dir(-std::sin(end), -std::cos(end));
  if (span < 0) dir = -dir;
  const QPointF across(std::cos(end), -std::sin(end));
  // A band 2.2 wide gets a head 5.5 across and 3.3 long.
  const qreal half = width * 1.25;
  QPainterPath head;
  head.moveTo(at + across * half);
  head.lineTo(at + dir * (width * 1.5));
  head.lineTo(at - across * half);
  head.closeSubpath();
  // Joining band and head into one path gives a single outline around both, with no line where
  // they meet.
  return band.united(head).simplified();
}

QPainterPath Circle(QPointF c, qreal r) {
  QPainterPath path;
  path.addEllipse(c, r, r);
  return path;
}

QPainterPath Rect(qreal x, qreal y, qreal w, qreal h, qreal radius = 0) {
  QPainterPath path;
  if (radius > 0)
    path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
  else
    path.addRect(QRectF(x, y, w, h));
  return path;
}

QPainterPath Polygon(std::initializer_list<QPointF> points) {
  QPainterPath path;
  path.addPolygon(QPolygonF(QList<QPointF>(points)));
  path.closeSubpath();
  return path;
}

void Line(QPainter& p, const QColor& c, qreal width, std::initializer_list<QPointF> points) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF(QList<QPointF>(points)));
}

void Refresh(QPainter& p) {
  // The two arcs start 180 degrees apart and span 150 each, which leaves gaps of 30 degrees for
  // the heads.
  Shape(p, ArcArrow({7.5, 7.5}, 4.8, 20, 150, 2.2), kGreen);
  Shape(p, ArcArrow({7.5, 7.5}, 4.8, 200, 150, 2.2), kGreen);
}

void Properties(QPainter& p) {
  Shape(p, Polygon({{2.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 13.5}, {2.5, 13.5}}), kPaper);
  Line(p, kPaper.line, 1.0, {{9.5, 1.5}, {9.5, 4.5}, {12.5, 4.5}});
  for (qreal y : {6.5, 9.0, 11.5}) {
    p.fillRect(QRectF(4, y - 1, 2, 2), kBlue.fill);
    p.fillRect(QRectF(7, y - 0.5, 4, 1), kSteel.fill);
  }
}

void AddCredit(QPainter& p) {
  Shape(p, Circle({6.5, 8.5}, 5.0), kGold);
  p.setPen(QPen(kGold.line, 0.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(6.5, 8.5), 3.0, 3.0);
  // The bars share the centre (11.5, 4). United, they are outlined as one plus, without lines
  // crossing in the middle.
  QPainterPath plus = Rect(10.25, 0.5, 2.5, 7).united(Rect(8, 2.75, 7, 2.5));
  Shape(p, plus.simplified(), kGreen);
}

void Configure(QPainter& p) {
  QPolygonF teeth;
  const QPointF c(7.5, 7.5);
  for (int i = 0; i < 32; ++i) {
    // Eight teeth, each a flat top between two flanks.
    const qreal a = (i * 360.0 / 32 + 5.6) * std::numbers::pi / 180.0;
    // The 32 points are 11.25 degrees apart. In each group of four, two lie on the outer radius
    // and two on the inner one, so the first tooth's top runs from 5.6 to 16.85 degrees.
    const qreal r = (i % 4 == 0 || i % 4 == 1) ? 6.9 : 5.0;
    teeth << QPointF(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
  }
  QPainterPath gear;
  gear.addPolygon(teeth);
  gear.closeSubpath();
  // The hub is cut out of the path, not painted over, so the background shows through it.
  gear = gear.subtracted(Circle(c, 2.0));
  Shape(p, gear, kSteel);
}

void HelpTopics(QPainter& p) {
  Shape(p, Circle({7.5, 7.5}, 6.6), kBlue);
  QPainterPath mark;
  const QRectF box(5.2, 3.0, 4.6, 4.6);
  mark.arcMoveTo(box, 165);
  // The negative span runs clockwise from the left over the top to -60 degrees, at the lower
  // right; the lines then lead back to the middle as the stem above the dot.
  mark.arcTo(box, 165, -225);
  mark.lineTo(7.5, 8.3);
  mark.lineTo(7.5, 9.0);
  QPen pen(Qt::white, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(mark);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(7.5, 11.4), 1.1, 1.1);
}

void Reset(QPainter& p) {
  // A counter turned back to nought.
  p.setPen(QPen(kSteel.line, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(7.5, 7.5), 1.4, 2.0);
  Shape(p, ArcArrow({7.5, 7.5}, 5.0, 30, 250, 2.2), kRed);
}

void CheckForUpdates(QPainter& p) {
  const QPointF c(6.5, 6.5);
  Shape(p, Circle(c, 5.8), kBlue);
  p.setPen(QPen(kBlue.light, 0.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 2.4, 5.6);
  p.drawLine(QPointF(1.0, 6.5), QPointF(12.0, 6.5));
  // The arrow is drawn last because it overlaps the globe.
  Shape(p, Polygon({{10, 6.5}, {13, 6.5}, {13, 10}, {14.8, 10}, {11.5, 14.2}, {8.2, 10}, {10, 10}}), kGreen);
}

void ShowDomain(QPainter& p) {
  Shape(p, Polygon({{9.5, 7.5}, {14.5, 7.5}, {14.5, 13.5}, {9.5, 13.5}, {7.5, 10.5}}), kGold);
  p.setPen(Qt::NoPen);
  p.setBrush(kGold.line);
  p.drawEllipse(QPointF(10.2, 10.5), 0.8, 0.8);
  Shape(p, Circle({5.5, 4.5}, 2.8), kBlue);
  QPainterPath body;
  body.moveTo(0.5, 13.5);
  body.cubicTo(0.5, 8.5, 10.5, 8.5, 10.5, 13.5);
  body.closeSubpath();
  Shape(p, body, kBlue);
}

void AdjustBalance(QPainter& p) {
  Shape(p, Polygon({{3.5, 14}, {11.5, 14}, {10, 12}, {5, 12}}), kSteel);
  Shape(p, Rect(6.5, 2.5, 2, 9.5), kSteel);
  Shape(p, Rect(1, 2.5, 13, 1.5), kSteel);
  for (qreal x : {3.5, 11.5}) {
    Line(p, kSteel.line, 0.7, {{x - 2.5, 9}, {x, 4}, {x + 2.5, 9}});
    QPainterPath pan;
    const QRectF bowl(x - 3.2, 6.5, 6.4, 5);
    pan.arcMoveTo(bowl, 180);
    // Half a turn from 180 degrees follows the lower half of the ellipse. Closing it gives a flat
    // rim at y = 9, the height where the strings end.
    pan.arcTo(bowl, 180, 180);
    pan.closeSubpath();
    Shape(p, pan, kGold);
  }
}

void LargeIconView(QPainter& p) {
  for (qreal y : {1.5, 8.5})
    for (qreal x : {1.5, 8.5}) Shape(p, Rect(x, y, 5, 5, 1), kBlue);
}

void ListView(QPainter& p) {
  for (qreal y : {1.5, 6.0, 10.5}) {
    Shape(p, Rect(1.5, y, 3, 3), kBlue);
    p.fillRect(QRectF(6.5, y + 1, 7, 1.2), kSteel.line);
  }
}

void Sort(QPainter& p) {
  Shape(p, Polygon({{2.5, 1.5}, {5.0, 1.5}, {5.0, 9.0}, {7.0, 9.0}, {3.75, 13.8}, {0.5, 9.0}, {2.5, 9.0}}), kBlue);
  qreal w = 2.5;
  for (qreal y : {1.5, 6.0, 10.5}) {
    // The bars share the right edge at 14 and grow by 2 units a row: 2.5, 4.5 and 6.5 wide.
    Shape(p, Rect(14.0 - w, y, w, 2.5), kSteel);
    w += 2.0;
  }
}

void TrustedDomains(QPainter& p) {
  QPainterPath shield;
  shield.moveTo(7.5, 1.0);
  shield.lineTo(13.0, 3.0);
  shield.lineTo(13.0, 7.5);
  shield.cubicTo(13.0, 11.0, 10.0, 13.0, 7.5, 14.2);
  shield.cubicTo(5.0, 13.0, 2.0, 11.0, 2.0, 7.5);
  shield.lineTo(2.0, 3.0);
  shield.closeSubpath();
  Shape(p, shield, kBlue);
  Line(p, Qt::white, 1.7, {{4.8, 7.6}, {6.8, 9.8}, {10.4, 5.3}});
}

// The arrow of a split button: a solid triangle on whole pixels, in the button text colour.
void DropArrow(QImage& image) {
  const bool large = image.height() > kSmallImage.height();
  // Each row is two pixels narrower than the one above: 7, 5, 3, 1 in a large image and 5, 3, 1 in
  // a small one. Pixels are set directly, so no antialiasing blurs the triangle.
  const int rows = large ? 4 : 3;
  const int centre = image.width() / 2, top = image.height() / 2 - rows / 2;
  for (int i = 0; i < rows; ++i)
    for (int x = centre - (rows - 1 - i); x <= centre + (rows - 1 - i); ++x) image.setPixel(x, top + i, qRgb(0, 0, 0));
}

using Drawing = void (*)(QPainter&);

// The ids match those in ImageCommands, except the two drop arrows, which DrawCommandImage handles
// first because they work on the image and not on a painter.
Drawing DrawingOf(int commandId) {
  switch (commandId) {
    case 32775: return Refresh;
    case 32798: return Properties;
    case 32776: return AddCredit;
    case 57689: return Configure;
    case 57667: return HelpTopics;
    case 32787: return Reset;
    case 32771: return CheckForUpdates;
    case 32796: return ShowDomain;
    case 32799: return AdjustBalance;
    case 32809: return LargeIconView;
    case 32810: return ListView;
    case 32812: return Sort;
    case 32825: return TrustedDomains;
    default: return nullptr;
  }
}

}  // namespace

QImage DrawCommandImage(int commandId, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (commandId == 32811 || commandId == 32813) {
    DropArrow(image);
    return image;
  }
  const Drawing draw = DrawingOf(commandId);
  // An id without a drawing gives a fully transparent image, so its cell in a strip stays blank.
  if (!draw) return image;
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The grid fills the image's height (less a pixel at top and bottom in a large image) and is
  // centred across it.
  const qreal side = size.height() > kSmallImage.height() ? size.height() - 2 : kGrid;
  const qreal scale = side / kGrid;
  // Rounding down keeps the offset whole: in a width of 16 the half pixel left over would
  // otherwise blur the outlines.
  p.translate(std::floor((size.width() - side) / 2), std::floor((size.height() - side) / 2));
  p.scale(scale, scale);
  draw(p);
  return image;
}

QIcon DrawAppIcon() {
  QIcon icon;
  // Each size is drawn afresh from the shapes, so none is a rescaled bitmap. The pixmaps need a
  // running QApplication.
  for (int side : {16, 24, 32, 48, 64}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / kGrid, side / kGrid);
    Shape(p, Rect(3.5, 0.5, 8, 5), kPaper);
    Shape(p, Rect(0.5, 4.5, 14, 6.5, 1.5), kSteel);
    Shape(p, Rect(3.5, 9.5, 8, 5), kPaper);
    p.fillRect(QRectF(5, 11.5, 5, 0.8), kSteel.line);
    Shape(p, Circle({11.3, 11.3}, 3.2), kGold);
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QImage DrawCommandStrip(const std::vector<int>& commandIds, QSize size) {
  // Cell i starts at i times the image width, so the order of the ids is the order of the images.
  QImage strip(size.width() * int(commandIds.size()), size.height(), QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  for (size_t i = 0; i < commandIds.size(); ++i)
    p.drawImage(QPoint(int(i) * size.width(), 0), DrawCommandImage(commandIds[i], size));
  return strip;
}

QImage FlattenOnButtonFace(const QImage& strip) {
  // This format has no alpha. Transparent areas become the grey, and soft edges are blended into
  // it for good.
  QImage flat(strip.size(), QImage::Format_RGB32);
  flat.fill(QColor(192, 192, 192));
  QPainter p(&flat);
  p.drawImage(0, 0, strip);
  return flat;
}

}  // namespace mainframe
