#include <gtest/gtest.h>

#include "uikit/mdi/TKWorkbookTabs.h"

namespace {

// Every character 7 pixels wide.
int Fixed7(const QString& s) { return 7 * int(s.size()); }

TEST(TKWorkbookTabs, WidthSharesTheClientAndStopsAtTheMaximum) {
  struct Case {
    int client, sheets, expected;
  };
  const Case cases[] = {
      {600, 10, 60},  // (600 + 5) / 10
      {600, 2, 90},   // capped
      {600, 7, 86},   // 605 / 7
      {100, 3, 35},
      {600, 0, 100},  // no sheets: the width stays
      {0, 4, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TKWorkbookTabs::TabWidth(c.client, c.sheets, 90, 100), c.expected) << c.client << "/" << c.sheets;
}

TEST(TKWorkbookTabs, PolygonOfPlainAndRaisedTabs) {
  TKTabMetrics m;
  m.width = 60;
  // A plain tab in the third place of a client whose left is 10 and bottom 200.
  const TKWorkbookTabs::Polygon plain = TKWorkbookTabs::TabPolygon(m, 2, false, 10, 200);
  const TKWorkbookTabs::Polygon expectPlain = {QPoint(130, 204), QPoint(130, 225), QPoint(132, 227), QPoint(188, 227),
                                               QPoint(190, 225), QPoint(190, 204), QPoint(130, 204)};
  EXPECT_EQ(plain, expectPlain);
  // Raised: 2 further left, 4 wider, 2 deeper.
  const TKWorkbookTabs::Polygon raised = TKWorkbookTabs::TabPolygon(m, 2, true, 10, 200);
  const TKWorkbookTabs::Polygon expectRaised = {QPoint(128, 204), QPoint(128, 225), QPoint(130, 229),
                                                QPoint(190, 229), QPoint(192, 225), QPoint(192, 204),
                                                QPoint(128, 204)};
  EXPECT_EQ(raised, expectRaised);
  EXPECT_EQ(TKWorkbookTabs::BoundingRect(plain), QRect(130, 204, 60, 23));
  EXPECT_TRUE(TKWorkbookTabs::Contains(plain, QPoint(131, 205)));
  EXPECT_TRUE(TKWorkbookTabs::Contains(plain, QPoint(160, 220)));
  EXPECT_FALSE(TKWorkbookTabs::Contains(plain, QPoint(129, 210)));
  EXPECT_FALSE(TKWorkbookTabs::Contains(plain, QPoint(190, 210)));  // the right edge is outside
  EXPECT_FALSE(TKWorkbookTabs::Contains(plain, QPoint(160, 203)));  // above: under the client
}

TEST(TKWorkbookTabs, HiddenSheetsBeforeATabMoveItLeft) {
  TKTabMetrics m;
  m.width = 60;
  struct Case {
    int index, hiddenBefore, left;
  };
  const Case cases[] = {{0, 0, 0}, {3, 0, 180}, {3, 1, 120}, {3, 3, 0}};
  for (const Case& c : cases) {
    const int slot = TKWorkbookTabs::Slot(c.index, c.hiddenBefore);
    EXPECT_EQ(TKWorkbookTabs::TabPolygon(m, slot, false, 0, 100)[0].x(), c.left);
    // The repaint of a tab starts 2 before it and is 4 wider.
    EXPECT_EQ(TKWorkbookTabs::InvalidRect(m, slot, 0, 100, false, 500), QRect(c.left - 2, 104, 64, 27));
  }
  EXPECT_EQ(TKWorkbookTabs::InvalidRect(m, 1, 0, 100, true, 500), QRect(58, 104, 442, 27));
}

TEST(TKWorkbookTabs, LongTitlesAreCutWithDotsUntilTheyFit) {
  struct Case {
    QString text;
    int available;
    QString shown;
    bool fits;
  };
  const Case cases[] = {
      {"Sheet", 35, "Sheet", true},  // 35 fits exactly
      {"Sheet", 34, "S...", false},  // one shorter: 5 - 4 + 3 = 4 characters
      {"Quarterly figures", 70, "Quarter...", false},
      {"Quarterly figures", 0, "...", false},  // below 4 characters it stops, fitting or not
      {"abc", 0, "abc", false},                // too short to cut
      {"", 10, "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TKWorkbookTabs::FitText(c.text, c.available, Fixed7), c.shown) << c.text.toStdString();
    EXPECT_EQ(TKWorkbookTabs::TextFits(c.text, c.available, Fixed7), c.fits) << c.text.toStdString();
  }
}

TEST(TKWorkbookTabs, TitleGoesBetweenIconAndRightBevel) {
  TKTabMetrics m;
  m.width = 90;
  const TKWorkbookTabs::Polygon poly = TKWorkbookTabs::TabPolygon(m, 0, false, 0, 0);
  // Point 3 is at x 2, point 5 at x 90.
  EXPECT_EQ(TKWorkbookTabs::TextRect(poly, 16), QRect(QPoint(22, 4), QPoint(87, 26)));
  EXPECT_EQ(TKWorkbookTabs::TextRect(poly, 0), QRect(QPoint(6, 4), QPoint(87, 26)));
}

}  // namespace
