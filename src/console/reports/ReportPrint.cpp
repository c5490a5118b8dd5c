/*
 * Draws a finished report result page by page on a paint device. Print first measures the texts of
 * the lines to set the column widths, then cuts result_.lines into Page ranges, and only then
 * draws, because each foot names the total page count and so needs the whole layout beforehand.
 * The layout reserves the heights that the drawing loop later uses, so the two must change
 * together. GroupOf finds the group whose heading is repeated when a page starts among that
 * group's lines.
 */
#include "console/reports/ReportPrint.h"

#include <QDate>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <vector>

namespace reports {

namespace {

// One printed page: the lines [first, last), led by a repeated group heading when it starts
// inside a group.
struct Page {
  size_t first = 0, last = 0;
  int continued = -1;  // the group whose heading is repeated, or -1
};

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The group a line belongs to (lines of grouped reports only).
int GroupOf(const Result& r, const Line& l) {
  // These two kinds carry the group's index already; a row's index has to be looked up among the
  // groups.
  if (l.kind == LineKind::GroupHeading || l.kind == LineKind::Subtotal) return static_cast<int>(l.index);
  if (l.kind != LineKind::Row) return -1;
  // Needs the groups in row order. The search finds the first group that starts after the row, and
  // the one before it holds the row: with groups starting at rows 0, 5 and 9, row 5 stops at index
  // 2 and gives 1.
  auto it = std::upper_bound(r.groups.begin(), r.groups.end(), static_cast<size_t>(l.index),
                             [](size_t row, const Group& g) { return row < g.first; });
  return static_cast<int>(it - r.groups.begin()) - 1;
}

}  // namespace

bool ReportPrint::Print(QPagedPaintDevice& device, const std::function<bool(int, int)>& progress) const {
  QPainter p;
  if (!p.begin(&device)) return false;
  QFont body = QGuiApplication::font();
  body.setPointSizeF(9);
  QFont bold = body;
  bold.setBold(true);
  QFont title = bold;
  title.setPointSizeF(14);
  QFont small = body;
  small.setPointSizeF(7.5);
  // Measured against the device, so text sizes come out in the same units as its width() and
  // height().
  const QFontMetricsF fm(body, &device), fmBold(bold, &device), fmTitle(title, &device), fmSmall(small, &device);
  const double width = device.width(), height = device.height();
  const double lineHeight = fmBold.height() * 1.35;
  const double pad = fm.averageCharWidth();

  // Columns as wide as their widest text, narrowed together (texts cut short) when the page is
  // narrower than the report.
  const auto& columns = report_.Columns();
  std::vector<size_t> shown;
  for (size_t i = 0; i < columns.size(); ++i)
    if (report_.Shown(i)) shown.push_back(i);
  std::vector<double> widths(shown.size());
  for (size_t c = 0; c < shown.size(); ++c) widths[c] = fmBold.horizontalAdvance(Text(columns[shown[c]].heading));
  for (const Line& l : result_.lines) {
    // A group heading gives a single text, so reading one per shown column would run past its end.
    // Both kinds are drawn across the full width and need no column.
    if (l.kind == LineKind::GroupHeading || l.kind == LineKind::NoRows) continue;
    const std::vector<std::string> texts = report_.LineTexts(result_, l);
    const QFontMetricsF& m = l.kind == LineKind::Row ? fm : fmBold;
    for (size_t c = 0; c < shown.size(); ++c) widths[c] = std::max(widths[c], m.horizontalAdvance(Text(texts[c])));
  }
  double total = 0;
  // Padding joins each width inside the sum, so the scaling below shrinks it too: columns of 300
  // and 500 on a page 600 wide become 225 and 375.
  for (double& w : widths) total += (w += 2 * pad);
  if (total > width)
    for (double& w : widths) w *= width / total;

  // Pages: the first holds the title block; every page the headings and the foot.
  const double titleBlock = fmTitle.height() * 1.6 + (report_.Parameters().empty() ? 0 : lineHeight);
  const double foot = fmSmall.height() * 2;
  const bool grouped = report_.GroupColumn() >= 0;
  std::vector<Page> pages;
  // A result without lines still gets one page. The capacity of at least 1 makes each turn
  // advance, so the loop ends.
  for (size_t at = 0; at < result_.lines.size() || pages.empty();) {
    Page page;
    page.first = at;
    // The single lineHeight taken off is the row of column headings. A room of 700 with lines of
    // 20 holds 35 lines, or 34 when a group heading is repeated.
    double room = height - foot - lineHeight - (pages.empty() ? titleBlock : 0);
    int capacity = std::max(1, static_cast<int>(room / lineHeight));
    // Only a page that starts on a row or a subtotal repeats a heading: a group heading opens its
    // own group, and the other two kinds belong to none.
    if (grouped && at < result_.lines.size() && at > 0 && result_.lines[at].kind != LineKind::GroupHeading &&
        result_.lines[at].kind != LineKind::Total && result_.lines[at].kind != LineKind::NoRows) {
      page.continued = GroupOf(result_, result_.lines[at]);
      capacity = std::max(1, capacity - 1);
    }
    at = std::min(result_.lines.size(), at + static_cast<size_t>(capacity));
    page.last = at;
    pages.push_back(page);
  }

  const QString printed = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
  const QString reportTitle = Text(result_.title);
  // Draws in the painter's current font, so the caller must first set the font that m measures, or
  // texts would be cut at the wrong width.
  auto row = [&](double y, const std::vector<std::string>& texts, const QFontMetricsF& m) {
    double x = 0;
    for (size_t c = 0; c < shown.size(); ++c) {
      const QRectF cell(x + pad, y, widths[c] - 2 * pad, lineHeight);
      const QString t = m.elidedText(Text(texts[c]), Qt::ElideRight, cell.width());
      p.drawText(cell, Qt::AlignVCenter | (report_.Numeric(shown[c]) ? Qt::AlignRight : Qt::AlignLeft), t);
      x += widths[c];
    }
  };
  auto heading = [&](double y, int group, bool continued) {
    p.fillRect(QRectF(0, y, width, lineHeight), QColor(0xEE, 0xEE, 0xFF));
    p.setFont(bold);
    const std::string text = columns[report_.GroupColumn()].heading + ": " + result_.groups[group].value +
                             (continued ? " (continued)" : "");
    p.drawText(QRectF(pad, y, width - 2 * pad, lineHeight), Qt::AlignVCenter | Qt::AlignLeft,
               fmBold.elidedText(Text(text), Qt::ElideRight, width - 2 * pad));
  };

  const int count = static_cast<int>(pages.size());
  for (int n = 0; n < count; ++n) {
    // The painter starts on the device's first page, so a new one is asked for only from the
    // second on.
    if (n > 0 && !device.newPage()) return false;
    const Page& page = pages[n];
    double y = 0;
    if (n == 0) {
      p.setFont(title);
      p.drawText(QRectF(0, 0, width, fmTitle.height() * 1.4), Qt::AlignLeft | Qt::AlignVCenter, reportTitle);
      y = fmTitle.height() * 1.6;
      if (!report_.Parameters().empty()) {
        p.setFont(body);
        p.drawText(QRectF(0, y, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   Text(report_.ParameterLine(result_)));
        y += lineHeight;
      }
    }
    // Column headings.
    p.fillRect(QRectF(0, y, width, lineHeight), QColor(0xDD, 0xE4, 0xF4));
    p.setFont(bold);
    std::vector<std::string> headings;
    for (size_t i : shown) headings.push_back(columns[i].heading);
    row(y, headings, fmBold);
    y += lineHeight;
    if (page.continued >= 0) {
      heading(y, page.continued, true);
      y += lineHeight;
    }
    for (size_t k = page.first; k < page.last; ++k) {
      const Line& l = result_.lines[k];
      if (l.kind == LineKind::GroupHeading) {
        heading(y, static_cast<int>(l.index), false);
      } else if (l.kind == LineKind::NoRows) {
        p.setFont(body);
        p.drawText(QRectF(pad, y, width - 2 * pad, lineHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("No rows."));
      } else {
        const bool plain = l.kind == LineKind::Row;
        p.setFont(plain ? body : bold);
        if (l.kind == LineKind::Total) p.drawLine(QPointF(0, y), QPointF(width, y));
        row(y, report_.LineTexts(result_, l), plain ? fm : fmBold);
      }
      y += lineHeight;
    }
    p.setFont(small);
    const QRectF footRect(0, height - foot, width, foot);
    p.drawText(footRect, Qt::AlignLeft | Qt::AlignBottom, reportTitle + QStringLiteral(", ") + printed);
    p.drawText(footRect, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Page %1 of %2").arg(n + 1).arg(count));
    // Asked once the page is drawn; an empty function never stops the print.
    if (progress && !progress(n + 1, count)) {
      // A printer drops what it got; a file is closed as far as it went.
      if (auto* printer = dynamic_cast<QPrinter*>(&device)) printer->abort();
      return false;
    }
  }
  // Ends the painting explicitly so that its outcome can be returned; the early returns leave that
  // to the painter's destructor.
  return p.end();
}

}  // namespace reports
