#pragma once
// TKWorkbookTabs: the geometry of a workbook's sheet tabs, apart from any window, so that widths,
// shapes, hidden sheets and cut titles can be checked with tables. A tab hangs below the MDI
// client: its top edge lies 4 pixels under the client's bottom, its lower corners are bevelled,
// and the active tab (or one just clicked) is a little wider and taller than the others. Hidden
// sheets take no place, so the tabs after them move left.
#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <functional>

struct TKTabMetrics {
  int width = 100;        // recomputed from the client width and the number of sheets
  int height = 23;
  int bevel = 2;
  int activeExtraWidth = 4;
  int activeExtraHeight = 2;
  int maxWidth = 90;
};

class TKWorkbookTabs {
 public:
  using Polygon = std::array<QPoint, 7>;
  using TextWidth = std::function<int(const QString&)>;

  // The width every tab takes: the client's width shared by all sheets (hidden ones count), never
  // more than `maxWidth`; `current` when there are no sheets.
  static int TabWidth(int clientWidth, int sheets, int maxWidth, int current);
  // The place of a tab among the shown ones.
  static int Slot(int tabIndex, int hiddenBefore) { return tabIndex - hiddenBefore; }
  // The seven corners of a tab (the last closes the outline). `raised`: the active tab or one
  // activated by a click.
  static Polygon TabPolygon(const TKTabMetrics& m, int slot, bool raised, int clientLeft, int clientBottom);
  static QRect BoundingRect(const Polygon& poly);
  // Whether a point lies inside the tab's outline.
  static bool Contains(const Polygon& poly, QPoint pt);
  // What a change of a tab repaints: from 2 pixels before the tab to its width + 4 (or to
  // `rightEdge` when toRightEdge), from 4 below the client, tab height + 4 high.
  static QRect InvalidRect(const TKTabMetrics& m, int slot, int clientLeft, int clientBottom, bool toRightEdge,
                           int rightEdge);
  // Where the title goes: from 3 pixels after the icon (iconWidth 0 when none) to 2 before the
  // right bevel, the tab's height.
  static QRect TextRect(const Polygon& poly, int iconWidth);
  // The title cut to its length less 4 characters plus "..." until it fits `available` or is
  // shorter than 4 characters.
  static QString FitText(const QString& text, int available, const TextWidth& width);
  static bool TextFits(const QString& text, int available, const TextWidth& width) {
    return available >= width(text);
  }
};
