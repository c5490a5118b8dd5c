// Toolbar layout without a window: rows, separator gaps, height fitting, stretched bars.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "uikit/bars/TKDockBase.h"
#include "uikit/toolbars/TKToolBarLayout.h"

namespace {

// "B" a 23-pixel button, "S" an 8-pixel separator, "W" a 37-pixel two-part button,
// "H" a hidden button, "E" a button of the kind that goes to the end of a stretched row; of a bar
// with large buttons, "L" a 31 by 30 button and "T" a menu title 44 by 21.
std::vector<TKLayoutItem> Items(const std::string& letters) {
  std::vector<TKLayoutItem> items;
  for (char c : letters) {
    TKLayoutItem it;
    if (c == 'S') it.cx = 8, it.style = TKBBS_SEPARATOR;
    if (c == 'W') it.cx = 37;
    if (c == 'H') it.style = TKBBS_HIDDEN;
    if (c == 'E') it.kind = TKBBK_ATEND;
    if (c == 'L') it.cx = 31, it.cy = 30;
    if (c == 'T') it.cx = 44, it.cy = 21;
    items.push_back(it);
  }
  return items;
}

TKToolBarLayout::Request Docked(DWORD mode) {
  TKToolBarLayout::Request r;
  r.mode = mode;
  r.barStyle = CBRS_SIZE_DYNAMIC | CBRS_ALIGN_TOP;
  r.border = (mode & LM_VERTDOCK) ? QMargins(3, 0, 3, 0) : QMargins(0, 3, 0, 3);
  return r;
}

std::string Ys(const std::vector<TKLayoutItem>& items) {
  std::string s;
  for (const auto& it : items) s += std::to_string(it.y) + (it.style & TKBBS_WRAP ? "w " : " ");
  return s;
}

}  // namespace

TEST(TKToolBarLayout, DockedOnTopTheDefaultBarIsOneRow) {
  auto items = Items("BSWWSBSBB");
  auto res = TKToolBarLayout::Compute(items, Docked(LM_HORZ | LM_HORZDOCK));
  EXPECT_EQ(res.size, QSize(23 * 4 + 37 * 2 + 8 * 3, 22 + 6));
  EXPECT_EQ(Ys(items), "3 3 3 3 3 3 3 3 3 ");
  EXPECT_EQ(items[2].x, 31);
  EXPECT_EQ(items[8].x, 23 * 3 + 37 * 2 + 8 * 3);
}

TEST(TKToolBarLayout, DockedOnTheLeftOneButtonARowWithAGapAfterEachSeparator) {
  auto items = Items("BSBBSB");
  auto res = TKToolBarLayout::Compute(items, Docked(LM_VERTDOCK));
  // A separator ends its row and leaves sepWidth * 2 / 3 = 5 pixels.
  EXPECT_EQ(Ys(items), "0 0w 27w 49 49w 76 ");
  EXPECT_EQ(res.size, QSize(23 + 6, 4 * 22 + 2 * 5));
  for (size_t i : {0, 2, 3, 5}) EXPECT_EQ(items[i].x, 3) << i;
}

TEST(TKToolBarLayout, RowsBreakAtTheLastSeparatorThatFits) {
  const struct {
    const char* items;
    int width;
    std::vector<int> lasts;
    std::vector<int> widths;
  } cases[] = {
      {"BBSBB", 50, {2, 4}, {46, 46}},
      {"BBBBB", 50, {1, 3, 4}, {46, 46, 23}},
      {"W", 10, {0}, {37}},               // a first button stays however wide it is
      {"BBBBB", 32767, {4}, {115}},
      {"BBB", 67, {2}, {69}},              // two pixels of slack
  };
  for (const auto& c : cases) {
    const auto rows = TKToolBarLayout::WrapRows(Items(c.items), c.width);
    std::vector<int> lasts, widths;
    for (const auto& r : rows) lasts.push_back(r.last), widths.push_back(r.width);
    EXPECT_EQ(lasts, c.lasts) << c.items << " " << c.width;
    EXPECT_EQ(widths, c.widths) << c.items << " " << c.width;
  }
}

TEST(TKToolBarLayout, AFloatingBarFitsAHeightWithTheNarrowestWidth) {
  auto items = Items("BBBBBBBBB");
  TKToolBarLayout::Request r;
  r.mode = LM_HORZ | LM_LENGTHY | LM_COMMIT;
  r.barStyle = CBRS_SIZE_DYNAMIC | CBRS_FLOATING;
  r.border = QMargins(0, 3, 0, 3);
  r.length = 2 * 22 + 6;
  auto res = TKToolBarLayout::Compute(items, r);
  // Two rows of 22: five buttons a row, grown from the start width in steps of one button.
  EXPECT_EQ(res.stored, QSize(5 * 23, 44 + 6));
  EXPECT_EQ(res.store, TKToolBarLayout::kFloat);
  EXPECT_FALSE(res.setMRU);
  // Balancing then hands the first row's last button down.
  EXPECT_EQ(Ys(items), "3 3 3 3w 25 25 25 25 25 ");
  // Room for three rows: the narrowest width that keeps within three rows.
  r.length = 3 * 22 + 6;
  items = Items("BBBBBBBBB");
  res = TKToolBarLayout::Compute(items, r);
  EXPECT_EQ(res.stored, QSize(3 * 23, 66 + 6));
  // A width request keeps that width as the most recently used one.
  r.mode = LM_HORZ | LM_COMMIT;
  r.length = 100;
  res = TKToolBarLayout::Compute(items, r);
  EXPECT_TRUE(res.setMRU);
  EXPECT_EQ(res.stored.width(), 69);
}

TEST(TKToolBarLayout, HiddenButtonsTakeNoPlace) {
  auto items = Items("BHB");
  auto res = TKToolBarLayout::Compute(items, Docked(LM_HORZ | LM_HORZDOCK));
  EXPECT_EQ(res.size.width(), 46);
  EXPECT_EQ(items[2].x, 23);
  EXPECT_EQ(items[1].x, -1);
}

TEST(TKToolBarLayout, AStretchedBarFillsItsSideAndPutsTheEndButtonAtTheEnd) {
  auto items = Items("BBE");
  auto req = Docked(LM_HORZ | LM_HORZDOCK);
  req.exStyle = 0x80;
  req.stretchLength = 400;
  auto res = TKToolBarLayout::Compute(items, req);
  EXPECT_EQ(res.size.width(), 400);
  EXPECT_EQ(items[2].x, 400 - 2 - 23);
  EXPECT_EQ(items[1].x, 23);

  items = Items("BBE");
  req = Docked(LM_VERTDOCK);
  req.exStyle = 0x80;
  req.stretchLength = 300;
  res = TKToolBarLayout::Compute(items, req);
  EXPECT_EQ(res.size.height(), 300);
  EXPECT_EQ(items[2].y, 300 - 2 - 22);
}

TEST(TKToolBarLayout, AnEmptyBarIsOneButtonBig) {
  std::vector<TKLayoutItem> none;
  auto res = TKToolBarLayout::Compute(none, Docked(LM_HORZ | LM_HORZDOCK));
  EXPECT_EQ(res.size, QSize(23, 22 + 6));
}

// Rows break and balance within the width asked for (with the two pixels of slack that row breaking
// allows): neither makes a floating bar wider.
TEST(TKToolBarLayout, ABalancedFloatingBarIsNoWiderThanAsked) {
  TKToolBarLayout::Request r;
  r.mode = LM_HORZ | LM_COMMIT;
  r.barStyle = CBRS_SIZE_DYNAMIC | CBRS_FLOATING;
  r.border = QMargins(0, 3, 0, 3);
  // The console's default bar; buttons carried past a separator; a button passed down into a row
  // that cannot pass one on.
  for (const char* bar : {"BSWWSBSBB", "BBSBBBSBB", "WSBBBSWB", "BSBSBSBSB", "BBWB", "BBBWB"}) {
    for (int length = 37; length <= 200; ++length) {
      auto items = Items(bar);
      r.length = length;
      const auto res = TKToolBarLayout::Compute(items, r);
      EXPECT_LE(res.stored.width(), length + 2) << bar << " asked " << length;
      // Every button lies within the width the bar has (a separator that ends a row takes no room).
      for (const auto& it : items)
        if (!it.IsSeparator()) {
          EXPECT_LE(it.x + it.cx, res.stored.width()) << bar << " asked " << length;
        }
    }
  }
}

// A floating bar resized to a height ends no higher than that, also when its buttons differ in
// height (menu titles on a bar of large buttons): balancing may not pass a tall button down into a
// row of low ones that then grows.
TEST(TKToolBarLayout, ABalancedFloatingBarIsNoHigherThanAsked) {
  TKToolBarLayout::Request r;
  r.mode = LM_HORZ | LM_LENGTHY | LM_COMMIT;
  r.barStyle = CBRS_SIZE_DYNAMIC | CBRS_FLOATING;
  r.border = QMargins(0, 3, 0, 3);
  r.image = QSize(24, 23);
  std::mt19937 random(20240611);
  std::vector<std::string> bars = {"LLTTSLLTT", "TLTLSTLTL", "LLLSTTTSLL", "TTLLLSLTTL"};
  for (int i = 0; i < 400; ++i) {
    std::string bar;
    const int n = 5 + int(random() % 9);
    for (int k = 0; k < n; ++k) bar += "LLTTS"[random() % 5];
    bars.push_back(bar);
  }
  std::vector<std::string> higher;
  for (const std::string& bar : bars) {
    for (int height = 20; height <= 160; ++height) {
      r.length = height;
      // The rows as they are broken to fit the height, before balancing: at most the height, or
      // the least they can be when even that is more.
      auto plain = Items(bar);
      r.balance = false;
      const int fitted = TKToolBarLayout::Compute(plain, r).stored.height();
      r.balance = true;
      auto items = Items(bar);
      const auto res = TKToolBarLayout::Compute(items, r);
      bool within = res.stored.height() <= std::max(height, fitted);
      // Every button lies within the height the bar has.
      for (const auto& it : items) within = within && it.y + it.cy <= res.stored.height();
      if (!within)
        higher.push_back(bar + " asked " + std::to_string(height) + " is " + std::to_string(res.stored.height()));
    }
  }
  EXPECT_TRUE(higher.empty()) << higher.size() << " higher than asked, the first: " << higher.front();
}
