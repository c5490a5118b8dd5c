/*
 * Turns a pointer position into a drop divider and a drop divider into a new column order, using
 * plain numbers and no header state.
 */
#include "console/widgets/FlatHeaderLogic.h"

#include <algorithm>

namespace flathdr {

int ClampWidth(int width, const ColumnProperties& p) {
  if (p.maxWidth < p.minWidth) return std::max(width, 0);
  return std::clamp(width, p.minWidth, p.maxWidth);
}

int DropIndex(int hit, bool rightOfMiddle, int dragged) {
  if (hit < 0) return -1;
  const int drop = hit + (rightOfMiddle ? 1 : 0);
  if (drop == dragged || drop == dragged + 1) return -1;
  return drop;
}

// Removing the dragged entry shifts later places down by one. Dragging position 1 to drop 3 in 0,
// 1, 2, 3 gives position 2 and the order 0, 2, 1, 3.
int NewPosition(int dragged, int drop) { return drop < dragged ? drop : drop - 1; }

std::vector<int> Reorder(const std::vector<int>& order, int dragged, int drop) {
  const int count = static_cast<int>(order.size());
  if (drop < 0 || drop > count || dragged < 0 || dragged >= count) return order;
  std::vector<int> result = order;
  const int item = result[static_cast<size_t>(dragged)];
  result.erase(result.begin() + dragged);
  result.insert(result.begin() + NewPosition(dragged, drop), item);
  return result;
}

QPolygon MarkerTopArrow() { return QPolygon({{8, 0}, {8, 4}, {11, 4}, {6, 9}, {1, 4}, {4, 4}, {4, 0}}); }

QPolygon MarkerBottomArrow(int h) {
  return QPolygon({{4, h}, {4, h - 4}, {0, h - 4}, {6, h - 10}, {12, h - 4}, {8, h - 4}, {8, h}});
}

}  // namespace flathdr
