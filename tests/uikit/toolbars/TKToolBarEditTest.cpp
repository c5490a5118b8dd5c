// The rules by which a toolbar's buttons change: removal and its separators, drops, the saved form.
#include <gtest/gtest.h>

#include <string>

#include "uikit/toolbars/TKButtonRecords.h"
#include "uikit/toolbars/TKToolBarEdit.h"

namespace {

// One letter per item: 'S' a separator, any other letter a button with that token. Items sit in
// one row from x = 0, buttons 23 and separators 8 wide, 22 high.
std::vector<TKBarItem> Row(const std::string& letters) {
  std::vector<TKBarItem> items;
  int x = 0;
  for (size_t i = 0; i < letters.size(); ++i) {
    TKBarItem it;
    it.separator = letters[i] == 'S';
    it.token = it.separator ? 1000 + i : std::uintptr_t(letters[i]);
    const int w = it.separator ? 8 : 23;
    it.rect = QRect(x, 0, w, 22);
    x += w;
    items.push_back(it);
  }
  return items;
}

std::string Spell(const std::vector<TKBarItem>& items) {
  std::string s;
  for (const auto& it : items) s += it.separator ? 'S' : char(it.token == 3 ? '*' : it.token);
  return s;
}

}  // namespace

TEST(TKToolBarEdit, RemovalTakesTheSeparatorItLeavesOutOfPlace) {
  const struct {
    const char* before;
    int index;
    const char* after;
    std::vector<int> removed;
  } cases[] = {
      {"ASBSC", 2, "ASC", {2, 3}},  // between two separators: one stays
      {"ABS", 1, "A", {1, 2}},      // before a trailing separator
      {"ASB", 2, "A", {1, 2}},      // the last button: the separator before it is now last
      {"ASB", 0, "B", {0, 1}},      // the first button before a separator
      {"ABC", 1, "AC", {1}},
      {"A", 0, "", {0}},
      {"AB", 2, "AB", {}},
      {"AB", -1, "AB", {}},
  };
  for (const auto& c : cases) {
    auto items = Row(c.before);
    EXPECT_EQ(TKToolBarEdit::Remove(items, c.index), c.removed) << c.before << " " << c.index;
    EXPECT_EQ(Spell(items), c.after) << c.before << " " << c.index;
  }
}

TEST(TKToolBarEdit, IndicesFollowARemovalAndASelectedSeparatorThatGoesIsCleared) {
  const struct {
    int index;
    std::vector<int> removed;
    int after;
  } cases[] = {
      {1, {1, 2}, -1},  // the separator that went with the button: cleared, not moved onto A
      {2, {1, 2}, -1},
      {4, {2, 3}, 2},
      {0, {2, 3}, 0},
      {-1, {0}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TKToolBarEdit::FollowRemoval(c.index, c.removed), c.after) << c.index;
}

TEST(TKToolBarEdit, ADroppedButtonLandsByThePlaceOfTheDrop) {
  const QRect client(0, 0, 200, 28);
  const struct {
    const char* before;
    QRect drop;
    const char* after;
    int placed;
  } cases[] = {
      {"ABCD", QRect(30, 2, 23, 22), "AB*CD", 2},    // after the button under the left edge
      {"ABCD", QRect(-5, 2, 23, 22), "*ABCD", 0},    // left of the client area: the row start
      {"ABCD", QRect(95, 2, 23, 22), "ABCD*", 4},    // past the last button
      {"ABCD", QRect(30, -40, 23, 22), "*SABCD", 0}, // wholly above: first, then a separator
      {"ABCD", QRect(30, 50, 23, 22), "ABCDS*", 5},  // wholly below: a separator, then last
      {"ASB", QRect(20, 0, 23, 22), "A*B", 1},       // a separator covered wholly gives its place
      {"", QRect(30, 2, 23, 22), "*", 0},
  };
  for (const auto& c : cases) {
    auto items = Row(c.before);
    TKToolBarEdit::Drop d;
    d.client = client;
    d.drop = c.drop;
    int placed = -1;
    EXPECT_TRUE(TKToolBarEdit::ApplyDrop(items, d, 3, &placed)) << c.before;
    EXPECT_EQ(Spell(items), c.after) << c.before << " " << c.drop.x() << "," << c.drop.y();
    EXPECT_EQ(placed, c.placed) << c.before;
  }
}

TEST(TKToolBarEdit, TheSelectedButtonDroppedOntoItselfEditsSeparators) {
  const struct {
    const char* before;
    int index;
    int dx;
    bool changed;
    const char* after;
  } cases[] = {
      {"ABCD", 1, 1, false, "ABCD"},  // under 2 pixels: nothing
      {"ABCD", 1, -1, false, "ABCD"},
      {"ABCD", 1, 5, true, "ASBCD"},  // right: a separator before it
      {"ASBSC", 2, 5, true, "ASBC"},  // one already there: the one after it goes
      {"ABSC", 0, 5, true, "ABSC"},   // first with none after: nothing to take
      {"ASBC", 2, -5, true, "ABC"},   // left: the separator before it goes
      {"ABCD", 1, -5, true, "ABSCD"}, // none before: one after it
  };
  for (const auto& c : cases) {
    auto items = Row(c.before);
    TKToolBarEdit::Drop d;
    d.client = QRect(0, 0, 200, 28);
    d.drop = items[size_t(c.index)].rect.translated(c.dx, 0);
    d.sameBar = true;
    d.source = d.selected = c.index;
    int placed = -1;
    const bool changed = TKToolBarEdit::ApplyDrop(items, d, 3, &placed);
    EXPECT_EQ(changed, c.changed && std::string(c.before) != c.after) << c.before << " " << c.dx;
    EXPECT_EQ(Spell(items), c.after) << c.before << " " << c.dx;
  }
}

TEST(TKToolBarEdit, AMoveTakesTheButtonFromItsPlaceAndACopyLeavesIt) {
  for (bool copy : {false, true}) {
    auto items = Row("ABCD");
    TKToolBarEdit::Drop d;
    d.client = QRect(0, 0, 200, 28);
    d.drop = QRect(70, 2, 23, 22);
    d.sameBar = true;
    d.source = d.selected = 1;
    d.copy = copy;
    int placed = -1;
    ASSERT_TRUE(TKToolBarEdit::ApplyDrop(items, d, 3, &placed));
    EXPECT_EQ(Spell(items), copy ? "ABCD*" : "ACD*") << copy;
  }
  // A bar whose only button is the selected one ignores a move onto itself.
  auto one = Row("A");
  TKToolBarEdit::Drop d;
  d.client = QRect(0, 0, 200, 28);
  d.drop = QRect(40, 2, 23, 22);
  d.sameBar = true;
  d.source = d.selected = 0;
  EXPECT_FALSE(TKToolBarEdit::ApplyDrop(one, d, 3, nullptr));
}

TEST(TKButtonRecords, TheButtonsValueIsPackedRecordsAndACutRecordIsDropped) {
  const std::vector<TKButtonRecord> recs = {{32775, {}}, {0, {}}, {32809, {}}};
  const std::vector<std::uint8_t> packed = TKPackButtonRecords(recs);
  const std::vector<std::uint8_t> want = {0x07, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x29, 0x80, 0, 0, 0};
  EXPECT_EQ(packed, want);
  bool complete = false;
  EXPECT_EQ(TKUnpackButtonRecords(packed.data(), packed.size(), &complete), recs);
  EXPECT_TRUE(complete);

  const std::vector<TKButtonRecord> withData = {{7, {1, 2, 3}}, {8, {}}};
  const auto bytes = TKPackButtonRecords(withData);
  ASSERT_EQ(bytes.size(), 8u + 5u);
  EXPECT_EQ(TKUnpackButtonRecords(bytes.data(), bytes.size()), withData);
  // Cut inside a record's ID, inside its data and right after its length byte.
  for (size_t cut : {size_t(3), size_t(6), size_t(5), size_t(10)}) {
    const auto got = TKUnpackButtonRecords(bytes.data(), cut, &complete);
    EXPECT_FALSE(complete) << cut;
    EXPECT_EQ(got.size(), cut >= 8 ? 1u : 0u) << cut;
  }
  EXPECT_TRUE(TKUnpackButtonRecords(nullptr, 0, &complete).empty());
  EXPECT_TRUE(complete);
}
