/*
 * Arranges toolbar buttons in rows and works out the size of the bar for docked, floating and
 * stretched layouts. Compute picks the shown items and a width, FitRows breaks them into rows,
 * BalanceRows evens these out if asked, and Place writes positions and wrap flags. A row stores
 * only the index of its last item and starts behind the row before it, so changing one `last`
 * moves items between neighbours. Width and height of a row are valid only after Measure, which
 * has to follow each such change.
 */
#include "uikit/toolbars/TKToolBarLayout.h"

#include <algorithm>

#include "uikit/bars/TKDockBase.h"

namespace {

int RowStart(const std::vector<TKLayoutRow>& rows, size_t r) {
  return r == 0 ? 0 : rows[r - 1].last + 1;
}

int Widest(const std::vector<TKLayoutItem>& items) {
  int w = 0;
  for (const auto& it : items) w = std::max(w, it.cx);
  return w;
}

int Narrowest(const std::vector<TKLayoutItem>& items) {
  int w = 0;
  // Separators are passed over, since their small width would let FitRows try widths no button
  // fits in; a list of separators alone falls back to the widest.
  for (const auto& it : items)
    if (!it.IsSeparator()) w = w == 0 ? it.cx : std::min(w, it.cx);
  return w > 0 ? w : Widest(items);
}

// Width of the last group of a row that ends at a separator: the buttons between the separator
// before the ending one and the ending one; -1 when the row has no earlier separator.
int LastGroupWidth(const std::vector<TKLayoutItem>& items, const std::vector<TKLayoutRow>& rows,
                   size_t r, int* groupSeparator) {
  const int start = RowStart(rows, r);
  int sum = 0;
  // Starts in front of the ending separator, so the row must have one. For A, B, sep, C, sep the
  // answer is the width of C, and groupSeparator is 2.
  for (int j = rows[r].last - 1; j >= start; --j) {
    if (items[size_t(j)].IsSeparator()) {
      if (groupSeparator) *groupSeparator = j;
      return sum;
    }
    sum += items[size_t(j)].cx;
  }
  return -1;
}

// One move of row balancing (the widest row passes its last group or button down); false when
// balancing is done.
bool BalanceStep(const std::vector<TKLayoutItem>& items, std::vector<TKLayoutRow>& rows) {
  TKToolBarLayout::Measure(items, rows);
  size_t widest = 0;
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].width >= rows[widest].width) widest = r;
  if (widest + 1 >= rows.size()) return false;
  TKLayoutRow& row = rows[widest];
  const TKLayoutRow& next = rows[widest + 1];
  const int start = RowStart(rows, widest);
  if (row.sepEnd) {
    int groupSep = -1;
    const int group = LastGroupWidth(items, rows, widest, &groupSep);
    if (group < 0) return false;
    // Say A, B, sep, C, sep stands above D, with buttons 23 wide and separators 8. The upper row
    // measures 77, and 23 + 23 = 46 is less, so C moves down. The rows then measure 46 and 54, and
    // the lower one being widest stops the next step.
    bool move = next.width + group < row.width;
    if (!move) {
      // Only when the rows below can pass their own last groups on in turn.
      for (size_t k = widest + 1;; ++k) {
        if (k + 1 >= rows.size() || !rows[k].sepEnd) return false;
        const int g = LastGroupWidth(items, rows, k, nullptr);
        if (g >= 0 && rows[k + 1].width + g < row.width) break;
        if (g < 0) return false;
      }
      move = true;
    }
    row.last = groupSep;
    row.sepEnd = true;
    return true;
  }
  // A row keeps at least one item, so balancing does not change the number of rows.
  if (row.last == start) return false;
  const int lastWidth = items[size_t(row.last)].cx;
  bool move = next.width + lastWidth < row.width;
  if (!move && !next.sepEnd) {
    // The button would push others on through the rows that belong to the same group, so the last
    // row of that run is the one that must have room for it.
    size_t k = widest + 1;
    while (k + 1 < rows.size() && !rows[k].sepEnd) ++k;
    move = rows[k].width + lastWidth <= row.width;
  }
  if (!move) return false;
  row.last -= 1;
  // The item now at the end may be a separator, whose width Measure must then leave out.
  row.sepEnd = items[size_t(row.last)].IsSeparator();
  return true;
}

}  // namespace

void TKToolBarLayout::Measure(const std::vector<TKLayoutItem>& items, std::vector<TKLayoutRow>& rows) {
  for (size_t r = 0; r < rows.size(); ++r) {
    TKLayoutRow& row = rows[r];
    row.width = row.height = 0;
    const int start = RowStart(rows, r);
    for (int i = start; i <= row.last; ++i) {
      const auto& it = items[size_t(i)];
      // A separator that ends a row shows as a gap between rows, so it adds no width; its cy still
      // counts for the height.
      if (!(row.sepEnd && i == row.last)) row.width += it.cx;
      row.height = std::max(row.height, it.cy);
    }
  }
}

// Breaks a row at its last separator if it has one, else before the button that does not fit. For
// width 50 and the items 23, 23, separator 8, 23, the sum 54 passes 52, so the first row ends at
// the separator and the last button stands alone.
std::vector<TKLayoutRow> TKToolBarLayout::WrapRows(const std::vector<TKLayoutItem>& items, int width) {
  std::vector<TKLayoutRow> rows;
  const int n = int(items.size());
  int start = 0, sum = 0, lastSep = -1;
  for (int i = 0; i < n; ++i) {
    sum += items[size_t(i)].cx;
    if (items[size_t(i)].IsSeparator()) lastSep = i;
    // A row may run 2 pixels over. The first item of a row is taken whatever its width, or an item
    // wider than the bar would keep the loop from advancing.
    if (sum <= width + 2 || i == start) continue;
    if (lastSep >= start) {
      rows.push_back({lastSep, true, 0, 0});
      start = lastSep + 1;
    } else {
      rows.push_back({i - 1, false, 0, 0});
      start = i;
    }
    // The walk goes on from the new row's first button: the buttons carried over from the
    // separator on may not fit in one row either.
    i = start - 1;
    lastSep = -1;
    sum = 0;
  }
  // Nothing is left over when the last item was a separator that already closed a row.
  if (start < n) rows.push_back({n - 1, false, 0, 0});
  Measure(items, rows);
  return rows;
}

QSize TKToolBarLayout::RowsSize(const std::vector<TKLayoutRow>& rows, int sepWidth) {
  QSize s(0, 0);
  for (const auto& r : rows) {
    s.setWidth(std::max(s.width(), r.width));
    // The gap below a row ended by a separator is two thirds of the separator width in whole
    // pixels: 8 gives 5.
    s.rheight() += r.height + (r.sepEnd ? sepWidth * 2 / 3 : 0);
  }
  return s;
}

std::vector<TKLayoutRow> TKToolBarLayout::FitRows(const std::vector<TKLayoutItem>& items, int width,
                                                  bool fitHeight, QSize image, int sepWidth) {
  // Without fitHeight the width is raised to the widest item, so a width of 0 asks for a single
  // column.
  if (!fitHeight) return WrapRows(items, std::max(width, Widest(items)));
  // From here on `width` is the height the rows may take, and the row width is searched for.
  const int limit = width;
  const int step = image.width() + 7;
  const int fit = limit / (image.height() + 7);
  const int narrow = Narrowest(items);
  // A first guess from the number of rows that fit. For height 50, a 16 by 15 image and 6 items,
  // 50 / 22 gives 2 rows and a width of 6 * 23 / 2 = 69. With buttons of 23 by 22 that takes 44;
  // one step narrower makes three rows of 66, so 69 stays.
  int w = fit == 0 ? 32767 : std::max(narrow, int(items.size()) * step / fit);
  std::vector<TKLayoutRow> rows = WrapRows(items, w);
  int h = RowsSize(rows, sepWidth).height();
  if (h < limit) {
    for (;;) {
      const int w2 = w - step;
      if (w2 < narrow) break;
      std::vector<TKLayoutRow> r2 = WrapRows(items, w2);
      const int h2 = RowsSize(r2, sepWidth).height();
      if (h2 > limit) break;
      w = w2;
      rows = std::move(r2);
      if (h2 == limit) break;
    }
  } else {
    // Widening ends at a single row at the latest, even if that row is still too high.
    while (h > limit && rows.size() > 1) {
      w += step;
      rows = WrapRows(items, w);
      h = RowsSize(rows, sepWidth).height();
    }
  }
  return rows;
}

void TKToolBarLayout::BalanceRows(const std::vector<TKLayoutItem>& items, std::vector<TKLayoutRow>& rows,
                                  int sepWidth, int maxHeight) {
  Measure(items, rows);
  const QSize before = RowsSize(rows, sepWidth);
  const int widest = before.width();
  // A bar fitted into a height stays within it (or within what it came with, when even one row
  // was higher): a tall button passed down into a row of low ones makes that row higher.
  const int highest = maxHeight < 0 ? -1 : std::max(maxHeight, before.height());
  const auto fits = [&](const std::vector<TKLayoutRow>& r) {
    const QSize s = RowsSize(r, sepWidth);
    return s.width() <= widest && (highest < 0 || s.height() <= highest);
  };
  // A button passed down may land in a row that cannot pass one on in turn: the rows never end
  // wider (or higher) than they may, the last arrangement within that stands.
  std::vector<TKLayoutRow> kept = rows;
  // Each move shortens the widest row; the bound only guards against a cycle.
  for (size_t guard = 0; guard < items.size() * items.size() + 8; ++guard) {
    if (!BalanceStep(items, rows)) break;
    Measure(items, rows);
    if (fits(rows)) kept = rows;
  }
  Measure(items, rows);
  if (!fits(rows)) rows = std::move(kept);
}

QSize TKToolBarLayout::Place(std::vector<TKLayoutItem>& items, const std::vector<TKLayoutRow>& rows,
                             QPoint origin, int sepWidth) {
  // Wrap flags of an earlier layout are cleared first; then each row but the last gets one on its
  // last item.
  for (auto& it : items) it.style &= ~TKBBS_WRAP;
  int y = origin.y();
  for (size_t r = 0; r < rows.size(); ++r) {
    const int start = RowStart(rows, r);
    int x = origin.x();
    for (int i = start; i <= rows[r].last; ++i) {
      auto& it = items[size_t(i)];
      it.x = x;
      it.y = y;
      // A lower item is centred in its row: 22 high in a row of 30 moves down by 4.
      if ((it.style & TKBBS_VCENTER) && it.cy < rows[r].height) it.y += (rows[r].height - it.cy) / 2;
      x += it.cx;
    }
    if (r + 1 < rows.size()) {
      items[size_t(rows[r].last)].style |= TKBBS_WRAP;
      y += rows[r].height + (rows[r].sepEnd ? sepWidth * 2 / 3 : 0);
    }
  }
  return RowsSize(rows, sepWidth);
}

TKToolBarLayout::Result TKToolBarLayout::Compute(std::vector<TKLayoutItem>& all, const Request& req) {
  const DWORD mode = req.mode;
  const bool horzDock = mode & LM_HORZDOCK, vertDock = mode & LM_VERTDOCK;
  const bool horz = (mode & LM_HORZ) || horzDock;
  const bool stretch = req.exStyle & 0x80;
  const int bw = req.border.left() + req.border.right(), bh = req.border.top() + req.border.bottom();
  int length = req.length;
  // A stretched docked bar takes its length from the request's stretchLength, whatever length was
  // asked for.
  if (stretch && (horzDock || vertDock)) length = req.stretchLength;

  Result res;
  res.store = horzDock ? kHorzDock : vertDock ? kVertDock : kFloat;

  // The layout runs on a copy of the shown items; `shown` keeps their indices in the full list for
  // writing them back.
  std::vector<size_t> shown;
  std::vector<TKLayoutItem> items;
  for (size_t i = 0; i < all.size(); ++i)
    if (!(all[i].style & TKBBS_HIDDEN)) {
      shown.push_back(i);
      items.push_back(all[i]);
    }

  QSize size;
  if (items.empty()) {
    // A bar with nothing to show still gets the room of one image button, so its size does not
    // shrink to the borders.
    size = QSize(req.image.width() + 7 + bw, req.image.height() + 7 + bh);
    if (stretch && horzDock) size.setWidth(length);
    if (stretch && vertDock) size.setHeight(length);
  } else {
    if ((mode & LM_COMMIT) && (mode & LM_STRETCH) && length > 0)
      length = int(float(length) * req.pctWidth);
    if (req.barStyle & CBRS_SIZE_FIXED) length = 32767;
    int width;
    bool fit = false;
    // A bar of fixed shape gets one row (32767) or one column (0), and only a stretched horizontal
    // one wraps within its length. A dynamic bar uses the remembered width when asked to, or when
    // it floats with no length given (-1). Otherwise the length counts, as a height under
    // LM_LENGTHY, with the matching borders taken off.
    if (!(req.barStyle & CBRS_SIZE_DYNAMIC) || (stretch && (horzDock || vertDock))) {
      width = horz ? (stretch && horzDock ? length - bw : 32767) : 0;
    } else if (mode & LM_MRUWIDTH) {
      width = req.mruWidth;
    } else if (length == -1) {
      width = (req.barStyle & CBRS_FLOATING) ? req.mruWidth : (horz ? 32767 : 0);
    } else {
      fit = (mode & LM_LENGTHY) != 0;
      width = length - (fit ? bh : bw);
    }
    std::vector<TKLayoutRow> rows = FitRows(items, width, fit, req.image, req.sepWidth);
    if (req.balance) BalanceRows(items, rows, req.sepWidth, fit ? width : -1);
    size = Place(items, rows, QPoint(req.border.left(), req.border.top()), req.sepWidth) + QSize(bw, bh);
    if (horzDock && stretch) {
      size.setWidth(length);
      // The last shown item can be tied to the far end, 2 pixels from the edge: in a bar 300 wide,
      // a 23-pixel button goes to x = 275.
      if (items.back().kind == TKBBK_ATEND) items.back().x = size.width() - 2 - items.back().cx;
    } else if (vertDock && stretch) {
      size.setHeight(length);
      if (items.back().kind == TKBBK_ATEND) items.back().y = size.height() - 2 - items.back().cy;
    }
    // Hidden items are not written back, so they keep the position and wrap flag they had before.
    for (size_t k = 0; k < shown.size(); ++k) all[shown[k]] = items[k];
  }
  res.stored = size;
  res.setMRU = res.store == kFloat && !(mode & LM_LENGTHY);
  // `stored` keeps the full size; only the size answered for a floating bar is 2 pixels smaller
  // each way.
  res.size = req.floating ? size - QSize(2, 2) : size;
  return res;
}
