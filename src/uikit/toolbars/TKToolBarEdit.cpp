/*
 * Works out a new button order for a removal or a drop, on plain item lists and rectangles. A drop
 * first looks for the special cases (an empty bar, above or below the bar, a button onto itself)
 * and only then asks for an insertion index among the laid-out rows. That index refers to the list
 * before the dragged button is taken out, so it is lowered afterwards by what Remove took from in
 * front of it. Item rectangles must come from a current layout.
 */
#include "uikit/toolbars/TKToolBarEdit.h"

#include <algorithm>

std::vector<int> TKToolBarEdit::Remove(std::vector<TKBarItem>& items, int index) {
  std::vector<int> removed;
  if (index < 0 || index >= int(items.size())) return removed;
  items.erase(items.begin() + index);
  removed.push_back(index);
  if (items.empty()) return removed;
  const int n = int(items.size());
  // At most one separator goes along. From A, sep, B, sep, C the removal of index 2 leaves two
  // separators side by side; the one now at 2 goes too, and the answer is 2 and 3.
  int extra = -1;  // in the list after the first removal
  if (index == 0 && items[0].separator)
    extra = 0;
  else if (items[size_t(n - 1)].separator)
    extra = n - 1;
  else if (index > 0 && index < n && items[size_t(index - 1)].separator && items[size_t(index)].separator)
    extra = index;
  if (extra >= 0) {
    items.erase(items.begin() + extra);
    // Translates back to the numbering before the first removal: positions from `index` on had
    // moved down by one.
    removed.push_back(extra >= index ? extra + 1 : extra);
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

int TKToolBarEdit::FollowRemoval(int index, const std::vector<int>& removed) {
  if (index < 0) return -1;
  int below = 0;
  for (int r : removed) {
    if (r == index) return -1;
    if (r < index) ++below;
  }
  return index - below;
}

int TKToolBarEdit::DropIndex(const std::vector<TKBarItem>& items, const QRect& client, const QRect& drop) {
  // Rows of the shown items: [first, last] index pairs.
  struct Row { int first, last, top, bottom; };
  std::vector<Row> rows;
  for (int i = 0; i < int(items.size()); ++i) {
    const auto& it = items[size_t(i)];
    if (it.hidden) continue;
    // A `last` of -1 marks a row still open. An item with the wrap flag closes it, and the next
    // shown item starts a new one.
    if (rows.empty() || rows.back().last >= 0) {
      rows.push_back({i, -1, it.rect.top(), it.rect.bottom()});
    }
    Row& r = rows.back();
    r.top = std::min(r.top, it.rect.top());
    r.bottom = std::max(r.bottom, it.rect.bottom());
    if (it.wrap) r.last = i;
  }
  if (!rows.empty() && rows.back().last < 0) rows.back().last = int(items.size()) - 1;
  if (rows.empty()) return int(items.size());
  const Row* row = nullptr;
  // The first row whose middle line lies within the drop's height wins, so a drop that touches two
  // rows goes to the upper one if it covers both middles.
  for (const auto& r : rows) {
    const int mid = (r.top + r.bottom) / 2;
    if (mid >= drop.top() && mid <= drop.bottom()) {
      row = &r;
      break;
    }
  }
  if (!row) {
    // The row nearest the drop's centre.
    const int cy = drop.center().y();
    int best = -1;
    for (const auto& r : rows) {
      const int d = std::abs((r.top + r.bottom) / 2 - cy);
      if (best < 0 || d < best) best = d, row = &r;
    }
  }
  if (drop.left() < client.left()) return row->first;
  int index = row->first;
  for (int i = row->first; i <= row->last; ++i) {
    const auto& it = items[size_t(i)];
    if (it.hidden) continue;
    // The left edge of the drop decides. With buttons at 0, 23 and 46, a left edge of 30 gives
    // index 2, and 22 gives index 1.
    if (drop.left() >= it.rect.left()) index = i + 1;
  }
  return index;
}

bool TKToolBarEdit::ApplyDrop(std::vector<TKBarItem>& items, const Drop& d, std::uintptr_t dropped,
                              int* placed) {
  if (placed) *placed = -1;
  // Only a move takes the source out; a copy, or a button from another bar, just adds an item.
  const bool move = d.sameBar && !d.copy && d.source >= 0 && d.source < int(items.size());
  TKBarItem button;
  button.token = dropped;
  if (items.empty()) {
    items.push_back(button);
    if (placed) *placed = 0;
    return true;
  }
  if (move && items.size() == 1 && d.selected == 0 && d.source == 0) return false;
  TKBarItem sep;
  sep.token = kNewSeparator;
  sep.separator = true;
  // Takes the dragged item out and corrects the target. Moving A in A, sep, B, C to index 4
  // removes 0 and 1, so the target becomes 2 and the result is B, C, A.
  auto takeSource = [&](int& target) {
    if (!move) return;
    const std::vector<int> removed = Remove(items, d.source);
    int below = 0;
    for (int r : removed)
      if (r < target) ++below;
    target -= below;
  };
  // Let go wholly above the bar, the button becomes the first one, with a new separator behind it;
  // wholly below, it becomes the last one, with the separator in front.
  if (d.drop.bottom() < d.client.top()) {
    int target = 0;
    takeSource(target);
    items.insert(items.begin() + target, button);
    items.insert(items.begin() + target + 1, sep);
    if (placed) *placed = target;
    return true;
  }
  if (d.drop.top() > d.client.bottom()) {
    int target = int(items.size());
    takeSource(target);
    items.push_back(sep);
    items.push_back(button);
    if (placed) *placed = int(items.size()) - 1;
    return true;
  }
  // The selected button dropped onto itself: separators are edited instead.
  if (d.sameBar && d.source >= 0 && d.source == d.selected && d.source < int(items.size()) &&
      d.drop.intersects(items[size_t(d.source)].rect)) {
    const int i = d.source;
    const int dx = d.drop.left() - items[size_t(i)].rect.left();
    const bool sepBefore = i > 0 && items[size_t(i - 1)].separator;
    const bool sepAfter = i + 1 < int(items.size()) && items[size_t(i + 1)].separator;
    // A nudge to the right joins the button to the group on its right: the separator behind it
    // goes if it already starts a group, else one is put in front. A nudge to the left does the
    // reverse, and less than 2 pixels does nothing.
    if (dx >= 2) {
      if (sepBefore || i == 0) {
        if (!sepAfter) return false;
        items.erase(items.begin() + i + 1);
        if (placed) *placed = i;
      } else {
        items.insert(items.begin() + i, sep);
        if (placed) *placed = i + 1;
      }
      return true;
    }
    if (dx <= -2) {
      if (sepBefore) {
        items.erase(items.begin() + i - 1);
        if (placed) *placed = i - 1;
      } else {
        items.insert(items.begin() + i + 1, sep);
        if (placed) *placed = i;
      }
      return true;
    }
    return false;
  }
  int target = DropIndex(items, d.client, d.drop);
  // Both indices name the place the button already has: for source 2, index 2 is just before it
  // and 3 just behind it.
  if (move && (target == d.source || target == d.source + 1)) return false;
  // A separator inside a row that the drop covers wholly gives its place to the button.
  int replaced = -1;
  for (int i = 0; i < int(items.size()); ++i) {
    const auto& it = items[size_t(i)];
    if (it.separator && !it.wrap && !it.hidden && d.drop.contains(it.rect) && i != d.source) {
      replaced = i;
      break;
    }
  }
  // The separator is remembered by token, since taking the source out can shift its index or
  // remove it already; in that case the search below finds nothing.
  std::uintptr_t replacedToken = replaced >= 0 ? items[size_t(replaced)].token : 0;
  takeSource(target);
  if (replaced >= 0) {
    for (int i = 0; i < int(items.size()); ++i)
      if (items[size_t(i)].token == replacedToken && items[size_t(i)].separator) {
        items.erase(items.begin() + i);
        if (i < target) --target;
        break;
      }
  }
  target = std::clamp(target, 0, int(items.size()));
  items.insert(items.begin() + target, button);
  if (placed) *placed = target;
  return true;
}
