#pragma once
// The flat header's arithmetic, apart from the window: where a dragged column lands, the column
// order after the drop, the width limits of a column, and the shape of the drop marker.
#include <QPolygon>
#include <vector>

namespace flathdr {

// Per-column settings: flag bit 2 (value 4) keeps the user from resizing the column; a maximum
// below the minimum means no limit.
struct ColumnProperties {
  int flags = 0;
  int minWidth = 0;
  int maxWidth = -1;
};
constexpr int kFixedColumn = 4;

inline bool IsResizable(const ColumnProperties& p) { return (p.flags & kFixedColumn) == 0; }
// A new width kept within the column's limits (when it has any).
int ClampWidth(int width, const ColumnProperties& p);

// The drop position for a column dragged from display position `dragged`, with the pointer over
// the item at display position `hit` (-1: over no item), right of its middle or not. -1 when the
// drop would move nothing (over no item, onto the column itself or its right divider).
int DropIndex(int hit, bool rightOfMiddle, int dragged);
// The display order (item indexes by position) after dropping the column at position `dragged`
// at drop position `drop` (0 to count); unchanged for drop -1.
std::vector<int> Reorder(const std::vector<int>& order, int dragged, int drop);
// The position the dragged column takes in the new order.
int NewPosition(int dragged, int drop);

// The marker: a down arrow at the top and an up arrow at the bottom of a 12-pixel wide strip
// `height` pixels high.
constexpr int kMarkerWidth = 12;
QPolygon MarkerTopArrow();
QPolygon MarkerBottomArrow(int height);

}  // namespace flathdr
