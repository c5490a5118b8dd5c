#pragma once
// TKToolBarEdit: the rules by which a customisable toolbar's row of buttons changes, kept apart
// from the window so that they can be tested as tables: which separators go with a removed
// button, how the selected and hot indices follow, and where a dropped button lands (with the
// separator edits of a button dropped onto itself). The bar describes its buttons as items with
// a token of its own (the button object) and applies the resulting list.
#include <QRect>
#include <cstdint>
#include <vector>

struct TKBarItem {
  std::uintptr_t token = 0;  // the caller's; kNewSeparator for a separator the rules add
  bool separator = false;
  bool wrap = false;         // the item ends a row
  bool hidden = false;
  QRect rect;                // client coordinates (after layout)
};

class TKToolBarEdit {
 public:
  static constexpr std::uintptr_t kNewSeparator = 1;

  // Removes items[index] and the separator the removal leaves out of place (a leading one, a
  // trailing one, or the second of two side by side). Answers the original indices removed, in
  // ascending order; empty when the index is out of range.
  static std::vector<int> Remove(std::vector<TKBarItem>& items, int index);
  // An index into the list before a removal, in the list after it: -1 when it pointed at a
  // removed item (or was -1), else lowered by the number removed below it.
  static int FollowRemoval(int index, const std::vector<int>& removed);

  struct Drop {
    QRect client;        // the bar's client rectangle
    QRect drop;          // the dropped rectangle, client coordinates
    int selected = -1;   // the bar's selected index
    bool sameBar = false;
    int source = -1;     // the dragged item's index when it comes from this bar
    bool copy = false;
  };
  // Applies a drop of `dropped` (its token) to `items`. FALSE when nothing changes. `placed`:
  // where the button is now (for a separator edit: the button's index), -1 when none moved.
  static bool ApplyDrop(std::vector<TKBarItem>& items, const Drop& d, std::uintptr_t dropped,
                        int* placed);
  // The index a button dropped at `drop` is inserted at (before any item is taken out).
  static int DropIndex(const std::vector<TKBarItem>& items, const QRect& client, const QRect& drop);
};
