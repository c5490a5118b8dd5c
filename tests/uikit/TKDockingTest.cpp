// Control bars, dock bars, the dock context and the floating frame, on a frame with bars on four
// sides around a view.
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "uikit/DockTestFrame.h"
#include "uikit/UikitTestSupport.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

// A frame whose top dock bar holds `n` bars in one row (ids 201...).
struct RowFixture {
  // The first bar is docked on its own and laid out before the rest are added. Each later bar then
  // goes beside the one before it, so after the loop the dock bar's entry array reads row end, n
  // bars in creation order, row end.
  RowFixture(int n, int width = 700) : f(QRect(40, 40, width, 400), false) {
    for (int i = 0; i < n; ++i) {
      bars.push_back(MakeTestBar(f.frame, QString("Bar %1").arg(i + 1), UINT(201 + i)));
      if (i == 0) {
        f.frame->DockControlBar(bars[0], AFX_IDW_DOCKBAR_TOP);
        f.frame->RecalcLayout();
      } else {
        f.DockBeside(bars[size_t(i - 1)], bars[size_t(i)]);
      }
    }
    dock = f.Dock(AFX_IDW_DOCKBAR_TOP);
  }
  // This writes the shares straight into the bars and runs no layout, so widths stay as they were
  // until the caller runs NormalizeRow or RecalcLayout. The list must not be longer than bars,
  // because the index is not checked.
  void SetShares(const std::vector<float>& shares) {
    for (size_t i = 0; i < shares.size(); ++i) bars[i]->m_fPctWidth = shares[i];
  }
  std::vector<float> Shares() const {
    std::vector<float> s;
    for (auto* b : bars) s.push_back(b->m_fPctWidth);
    return s;
  }
  DockTestFrame f;
  // These pointers do not own the bars. The bars are created on f.frame and the fixture never
  // deletes them.
  std::vector<TKControlBar*> bars;
  TKDockBar* dock;
};

// Writes a dock bar's entry array as text, so a whole layout can be compared in one check. A bar
// gives its control id, a placeholder gives its id in parentheses, and an entry with neither is a
// row end, written as a stroke. Each item adds a trailing blank, so the expected strings end in
// one too: row end, bar 1, row end gives "| 1 | ".
std::string Describe(const std::vector<TKDockEntry>& arr) {
  std::string s;
  for (const auto& e : arr) {
    if (e.bar)
      s += std::to_string(e.bar->GetDlgCtrlID()) + " ";
    else if (e.placeholder)
      s += "(" + std::to_string(e.placeholder) + ") ";
    else
      s += "| ";
  }
  return s;
}

void ExpectShares(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  // A failed size check leaves this helper before the loop can index past the shorter list. It
  // does not end the calling test, which carries on with its next check.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << what << " bar " << i;
}

}  // namespace

TEST(TKDockBarShares, NormalisationRaisesToTheMinimumShareAndTakesItBack) {
  // The minimum shares here equal 18 pixels over the row length: 18 / 360 = 0.05 and 18 / 900 =
  // 0.02. In the first case the shares sum to 1.4 and are scaled down to 0.5 each. In the second
  // the first bar rises from 0.01 to 0.05, and the bar after it gives up that 0.04, going from
  // 0.99 to 0.95.
  const struct {
    int width;
    std::vector<float> in;
    int favoured;  // index, -1 none
    float minShare;
    std::vector<float> out;
  } cases[] = {
      {360, {0.7f, 0.7f}, -1, 0.05f, {0.5f, 0.5f}},
      {360, {0.01f, 0.99f}, -1, 0.05f, {0.05f, 0.95f}},
      {900, {0.01f, 0.5f, 0.49f}, -1, 0.02f, {0.02f, 0.49f, 0.49f}},
      // Nothing follows the raised bar: the favoured bar pays, else the first.
      {360, {0.5f, 0.5f, 0.0f}, 1, 0.05f, {0.5f, 0.45f, 0.05f}},
      {360, {0.5f, 0.5f, 0.0f}, -1, 0.05f, {0.45f, 0.5f, 0.05f}},
      // Shares that sum to nothing (a saved layout without them) become equal, never negative.
      {360, {0.0f, 0.0f}, -1, 0.05f, {0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    RowFixture r(int(c.in.size()), c.width);
    const std::string what = "width " + std::to_string(c.width) + " case " + std::to_string(c.in[0]);
    // The minimum share depends on the row length, so the case's numbers hold only if the dock bar
    // is really as long as the frame was made wide.
    ASSERT_EQ(r.dock->DockLength(), c.width) << what;
    r.SetShares(c.in);
    int sizable = -1, fixed = -1;
    // The row is named by the index of its first bar. That is 1 here, because entry 0 is the
    // leading row end. The call also returns how many bars in the row can be resized and how many
    // are fixed, and all the test bars are of the first kind.
    r.dock->NormalizeRow(1, c.favoured >= 0 ? r.bars[size_t(c.favoured)] : nullptr, &sizable, &fixed);
    EXPECT_NEAR(r.dock->m_fMinShare, c.minShare, 1e-5) << what;
    EXPECT_EQ(sizable, int(c.in.size())) << what;
    EXPECT_EQ(fixed, 0) << what;
    ExpectShares(r.Shares(), c.out, what);
  }
}

TEST(TKDockBarShares, RowLengthIsSharedAndTheLastBarTakesTheRest) {
  RowFixture r(3, 700);
  r.SetShares({0.5f, 0.25f, 0.25f});
  // SetShares changed only the numbers, so this layout pass is what turns them into the widths
  // read below.
  r.f.frame->RecalcLayout();
  // 700 less two 6-pixel splitters between the bars.
  const int widths[] = {r.bars[0]->width(), r.bars[1]->width(), r.bars[2]->width()};
  EXPECT_EQ(widths[0], 344);  // (700 - 18 + 6) * 0.5
  // The splitters leave 700 - 12 = 688 pixels to share, and a quarter of that is 172.
  EXPECT_EQ(widths[1], 172);
  EXPECT_EQ(r.bars[0]->x(), 0);
  EXPECT_EQ(r.bars[1]->x(), widths[0] + 6);
  // The last bar is checked by its right edge, not by its own share, since any pixel lost to
  // rounding ends up in it. Here it starts at 344 + 6 + 172 + 6 = 528 and is 172 wide.
  EXPECT_EQ(r.bars[2]->x() + widths[2], 700);
  // One row: same top, line above and splitter below.
  EXPECT_EQ(r.bars[0]->y(), 2);
  EXPECT_EQ(r.bars[2]->y(), 2);
  // The bars are 60 high, with 2 pixels above them and a 6-pixel splitter below, so the view's
  // area starts at 68.
  EXPECT_EQ(r.dock->height(), 60 + 8);
  EXPECT_EQ(r.f.frame->GetLayoutRect().top(), 68);
}

TEST(TKDockBarExpand, ExpandGivesTheRowAndContractSharesItEqually) {
  RowFixture r(3, 360);
  TKControlBar* b = r.bars[1];
  EXPECT_FALSE(r.dock->IsBarExpanded(b));
  EXPECT_FALSE(r.dock->IsExpandDisabled(b));
  r.dock->ExpandBar(b, 1);
  // The other two bars keep the minimum share of 18 / 360 = 0.05 each, which leaves 1 - 2 * 0.05 =
  // 0.9 for the expanded one.
  ExpectShares(r.Shares(), {0.05f, 0.9f, 0.05f}, "expanded");
  EXPECT_TRUE(r.dock->IsBarExpanded(b));
  EXPECT_FALSE(r.dock->IsBarExpanded(r.bars[0]));
  // ExpandBar has set the shares at this point; the bar's width is read only after pending work
  // has run.
  DockTestFrame::Idle();
  // About 0.9 * (360 - 12) = 313 pixels are expected. The loose bound leaves room for rounding.
  EXPECT_GT(b->width(), 250);
  // m_bCanExpand is a state stored in the bar, so it has to be refreshed after the row changes
  // before it can be read.
  b->UpdateExpandState(TRUE);
  EXPECT_FALSE(b->m_bCanExpand);
  r.dock->ExpandBar(b, 2);
  ExpectShares(r.Shares(), {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, "contracted");
  EXPECT_FALSE(r.dock->IsBarExpanded(b));

  // A bar alone in its row has no neighbour to take space from, so expanding it is disabled
  // altogether. That differs from a bar that is already expanded, which can still be contracted.
  RowFixture alone(1, 360);
  EXPECT_TRUE(alone.dock->IsExpandDisabled(alone.bars[0]));
  alone.bars[0]->UpdateExpandState(TRUE);
  EXPECT_FALSE(alone.bars[0]->m_bExpandEnabled);
}

TEST(TKDockBarSplitter, BoundsKeep24PixelsPerBarAnd19ForTheRowAndTheCentre) {
  RowFixture r(3, 600);
  std::vector<TKDockBar::Splitter*> within;
  TKDockBar::Splitter* row = nullptr;
  // Splitters between bars of a row are collected in order, and the one below the row is kept
  // apart. The cast to void gives both arms of the conditional the same type, as push_back returns
  // nothing.
  for (auto& s : r.dock->m_splitters) (s->withinRow ? within.push_back(s.get()) : void(row = s.get()));
  ASSERT_EQ(within.size(), 2u);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(within[0]->orientation, 1);
  EXPECT_EQ(row->orientation, 0);
  // A splitter must leave 24 pixels for each bar on either side of it, and the upper bound also
  // subtracts its own 6 pixels. The first one has one bar before it and two after, giving 24 to
  // 546. The second has two before and one after, giving 48 to 570. The row splitter's top is at
  // 62, so its range is 21 to 62 + 332 - 19 = 375.
  const struct {
    TKDockBar::Splitter* s;
    int minPos, maxPos;
  } cases[] = {
      {within[0], 24, 600 - 48 - 6},
      {within[1], 48, 600 - 24 - 6},
      // The row (60 high from y = 2) keeps 19; the view (400 - 68 high) keeps 19.
      {row, 2 + 19, row->rect.top() + (400 - 68) - 19},
  };
  for (const auto& c : cases) {
    // minPos and maxPos are worked out on demand, so they must be computed before they are
    // compared.
    r.dock->SetSplitterBounds(c.s);
    EXPECT_EQ(c.s->minPos, c.minPos) << c.s->withinRow;
    EXPECT_EQ(c.s->maxPos, c.maxPos) << c.s->withinRow;
  }
}

TEST(TKDockBarSplitter, DraggingStopsAtTheBoundsAndMovesTheShares) {
  RowFixture r(3, 600);
  TKDockBar::Splitter* first = nullptr;
  for (auto& s : r.dock->m_splitters)
    if (s->withinRow && !first) first = s.get();
  ASSERT_NE(first, nullptr);
  const QPoint at = first->rect.center();
  // The press starts the drag. Until the release the test looks only at the outline, and the bars'
  // new widths are read after the release and an idle pass.
  QTest::mousePress(r.dock, Qt::LeftButton, {}, at);
  ASSERT_TRUE(r.dock->IsSplitterDragging());
  QTest::mouseMove(r.dock, at - QPoint(1000, 0));
  // Mid-drag: the outline sits on the bound, 24 pixels from the row start.
  EXPECT_EQ(r.dock->SplitterOutline().left(), r.dock->ClientToScreen(QPoint(24, 0)).x());
  QTest::mouseRelease(r.dock, Qt::LeftButton, {}, at - QPoint(1000, 0));
  EXPECT_FALSE(r.dock->IsSplitterDragging());
  // A capture left behind after the release would send later mouse input to this dock bar.
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  DockTestFrame::Idle();
  // The new width is stored as a share of the row and turned back into pixels by the layout, so it
  // may be off by one.
  EXPECT_NEAR(r.bars[0]->width(), 24, 1);
  // A drag moves share from one bar to another, so the row's total has to stay 1.
  EXPECT_NEAR(r.bars[0]->m_fPctWidth + r.bars[1]->m_fPctWidth + r.bars[2]->m_fPctWidth, 1.0f, 1e-4);

  // Escape leaves everything as it was.
  const int before = r.bars[0]->width();
  // The splitter is looked up again after the layout, because m_splitters owns these objects and
  // an earlier pointer is good only while its splitter is still in there.
  TKDockBar::Splitter* again = nullptr;
  for (auto& s : r.dock->m_splitters)
    if (s->withinRow && !again) again = s.get();
  QTest::mousePress(r.dock, Qt::LeftButton, {}, again->rect.center());
  QTest::mouseMove(r.dock, again->rect.center() + QPoint(200, 0));
  QTest::keyClick(r.dock, Qt::Key_Escape);
  EXPECT_FALSE(r.dock->IsSplitterDragging());
  DockTestFrame::Idle();
  EXPECT_EQ(r.bars[0]->width(), before);

  // The row splitter cannot leave the view less than 19 pixels.
  TKDockBar::Splitter* row = nullptr;
  for (auto& s : r.dock->m_splitters)
    if (!s->withinRow) row = s.get();
  // Pulling 2000 pixels down goes far past the bound. The view was 400 - 68 = 332 high and may
  // shrink to 19, so the row takes the other 313.
  QTest::mousePress(r.dock, Qt::LeftButton, {}, row->rect.center());
  QTest::mouseMove(r.dock, row->rect.center() + QPoint(0, 2000));
  QTest::mouseRelease(r.dock, Qt::LeftButton, {}, row->rect.center() + QPoint(0, 2000));
  DockTestFrame::Idle();
  EXPECT_EQ(r.f.frame->GetLayoutRect().height(), 19);
}

TEST(TKDockBarInsert, EntriesGetRowEndsAroundStretchBars) {
  DockTestFrame f(QRect(40, 40, 500, 300), false);
  TKDockBar* dock = f.Dock(AFX_IDW_DOCKBAR_TOP);
  auto* plain1 = MakeTestBar(f.frame, "p1", 1);
  auto* plain2 = MakeTestBar(f.frame, "p2", 2);
  auto* stretch = MakeTestBar(f.frame, "s", 9, TKCBRS_EX_STRETCH);
  auto* plain3 = MakeTestBar(f.frame, "p3", 3);
  // A stretch bar must stand alone in its row, so InsertEntry adds row ends where its neighbours
  // would share one with it. The returned index is where the bar ended up, not where it was asked
  // to go. In the first case a row end goes in at 2, the stretch bar lands at 3 and another row
  // end follows it. In the last case the existing row end after position 2 is used, so just one is
  // added.
  const struct {
    std::vector<TKBarBase*> before;
    int at;
    TKBarBase* bar;
    std::string want;
    int index;
  } cases[] = {
      {{nullptr, plain1, plain2, nullptr}, 2, stretch, "| 1 | 9 | 2 | ", 3},
      {{nullptr, plain1, plain2, nullptr}, 2, plain3, "| 1 3 2 | ", 2},
      {{nullptr, plain1, stretch, nullptr}, 2, plain3, "| 1 3 | 9 | ", 2},
      {{nullptr, stretch, plain1, nullptr}, 2, plain3, "| 9 | 3 1 | ", 3},
      {{nullptr, plain1, nullptr}, 2, stretch, "| 1 | 9 | ", 3},
  };
  for (const auto& c : cases) {
    // The entries are written directly, without docking anything, so each case starts from exactly
    // the array it lists. A null bar with placeholder 0 stands for a row end.
    dock->m_arrBars.clear();
    for (TKBarBase* b : c.before) dock->m_arrBars.push_back({b, 0});
    EXPECT_EQ(dock->InsertEntry(c.at, c.bar), c.index) << c.want;
    EXPECT_EQ(Describe(dock->m_arrBars), c.want);
  }
  // A new first row goes before the first row with an entry.
  dock->m_arrBars = {{}, {}, {plain1, 0}, {}};
  // The leading empty rows stay in front: the new row goes in at index 2, just before plain1, and
  // brings its own row end.
  EXPECT_EQ(dock->InsertAsFirstRow(plain2), 2);
  EXPECT_EQ(Describe(dock->m_arrBars), "| | 2 | 1 | ");
  // With no occupied row at all, the new one goes after the single leading row end.
  dock->m_arrBars = {{}};
  EXPECT_EQ(dock->InsertAsFirstRow(plain2), 1);
  EXPECT_EQ(Describe(dock->m_arrBars), "| 2 | ");
  // This takes the bars put in by hand out of the array again before the frame is destroyed.
  dock->m_arrBars = {{}};
}

TEST(TKDockBarInsert, AFloatedBarLeavesAPlaceholderThatTakesItBackToItsRow) {
  DockTestFrame f;
  TKDockBar* top = f.Dock(AFX_IDW_DOCKBAR_TOP);
  EXPECT_EQ(Describe(top->m_arrBars), "| 101 102 | ");
  // Floating swaps the bar's entry for its id in parentheses. The slot stays between its row ends,
  // so the bar's old place in the row is not lost, although the layout gives it no room.
  f.frame->FloatControlBar(f.topA, QPoint(300, 400));
  EXPECT_TRUE(f.topA->IsFloating());
  EXPECT_EQ(Describe(top->m_arrBars), "| (101) 102 | ");
  DockTestFrame::Idle();
  EXPECT_EQ(f.topB->x(), 0);  // the row closed up

  // Docking back without a place: the placeholder says where.
  f.frame->ReDockControlBar(f.topA);
  EXPECT_EQ(Describe(top->m_arrBars), "| 101 102 | ");
  EXPECT_FALSE(f.topA->IsFloating());
  DockTestFrame::Idle();
  EXPECT_TRUE(f.topA->isVisible());
  EXPECT_EQ(f.topA->x(), 0);
  EXPECT_EQ(f.topA->y(), f.topB->y());

  // A bar that moves to another side leaves its placeholder once; moving back removes it.
  TKDockBar* left = f.Dock(AFX_IDW_DOCKBAR_LEFT);
  // Docked by side without a position, the bar opens a row of its own. The same happens on the way
  // back below: it becomes a second row in the top dock bar and does not return to the slot beside
  // 101, as ReDockControlBar would have it do.
  f.frame->DockControlBar(f.topB, left);
  EXPECT_EQ(Describe(top->m_arrBars), "| 101 (102) | ");
  EXPECT_EQ(Describe(left->m_arrBars), "| 104 | 102 | ");
  f.frame->DockControlBar(f.topB, top);
  EXPECT_EQ(Describe(top->m_arrBars), "| 101 | 102 | ");
  EXPECT_EQ(Describe(left->m_arrBars), "| 104 | (102) | ");
  // A removal where a placeholder of the bar already exists drops the entry and its empty row.
  left->m_arrBars = {{}, {f.left, 0}, {}, {nullptr, 102}, {}, {f.topB, 0}, {}};
  // The bar must name this dock bar as its own for the hand-built array to be consistent. The
  // pointer is set back at the end because the top dock bar still lists the bar.
  f.topB->m_pDockBar = left;
  left->RemoveControlBar(f.topB);
  EXPECT_EQ(Describe(left->m_arrBars), "| 104 | (102) | ");
  f.topB->m_pDockBar = top;
}

TEST(TKControlBarLayout, CommitsStoreTheLengthScaledByTheRowShare) {
  // The mode picks which stored size changes: horizontal dock, vertical dock or floating.
  // LM_LENGTHY makes the length a height; without it the length is a width. LM_STRETCH scales the
  // length by the share of 0.5, so 400 is stored as 200 and 401 as 200, with the fraction cut off.
  // Only a floating width also sets m_nMRUWidth. Without LM_COMMIT nothing is stored, which is why
  // 999 leaves no trace.
  const struct {
    DWORD mode;
    int length;
    QSize horz, vert, flt;
    int mruWidth;
  } cases[] = {
      {LM_COMMIT | LM_STRETCH | LM_HORZDOCK, 400, {200, 60}, {110, 300}, {180, 110}, 32767},
      {LM_COMMIT | LM_HORZDOCK, 400, {400, 60}, {110, 300}, {180, 110}, 32767},
      {LM_COMMIT | LM_STRETCH | LM_HORZDOCK | LM_LENGTHY, 90, {300, 45}, {110, 300}, {180, 110}, 32767},
      {LM_COMMIT | LM_STRETCH | LM_VERTDOCK | LM_LENGTHY, 401, {300, 60}, {110, 200}, {180, 110}, 32767},
      {LM_COMMIT | LM_VERTDOCK, 90, {300, 60}, {90, 300}, {180, 110}, 32767},
      {LM_COMMIT | LM_HORZ, 250, {300, 60}, {110, 300}, {250, 110}, 250},
      {LM_COMMIT | LM_HORZ | LM_LENGTHY, 70, {300, 60}, {110, 300}, {180, 70}, 32767},
      {LM_HORZ | LM_HORZDOCK, 999, {300, 60}, {110, 300}, {180, 110}, 32767},
  };
  DockTestFrame f(QRect(40, 40, 500, 300), false);
  for (const auto& c : cases) {
    // A fresh bar is needed for each case, as a commit changes the sizes the next case would start
    // from.
    auto* bar = MakeTestBar(f.frame, "bar", 7);
    bar->m_fPctWidth = 0.5f;
    const QSize answer = bar->CalcDynamicLayout(c.length, c.mode);
    EXPECT_EQ(bar->m_szHorz, c.horz) << c.mode;
    EXPECT_EQ(bar->m_szVert, c.vert) << c.mode;
    EXPECT_EQ(bar->m_szFloat, c.flt) << c.mode;
    EXPECT_EQ(bar->m_nMRUWidth, c.mruWidth) << c.mode;
    const bool docked = c.mode & (LM_HORZDOCK | LM_VERTDOCK);
    // For a docked bar the answer follows LM_HORZ, not the side. The first case has LM_HORZDOCK
    // but not LM_HORZ, so it stores a horizontal size and still answers with the vertical one, 110
    // by 300.
    EXPECT_EQ(answer, docked ? ((c.mode & LM_HORZ) ? c.horz : c.vert) : c.flt) << c.mode;
    delete bar;
  }
}

TEST(TKControlBarLayout, ChildrenKeepTheirProportions) {
  DockTestFrame f(QRect(40, 40, 500, 300), false);
  // Position and size scale separately along each axis. In the second case the width grows by 3
  // and the height by 70 / 50 = 1.4, so y and height go from 25 to 35. With margins the child is
  // scaled into the inside area and moved by the margin: x = 10 + 10 * 180 / 100 = 28 and y = 10 +
  // 10 * 80 / 50 = 26.
  const struct {
    DWORD exStyle;
    QSize recorded;
    QRect child;
    QSize resized;
    QRect want;
  } cases[] = {
      {TKCBRS_EX_PROPORTIONAL, {100, 50}, {10, 10, 50, 20}, {200, 100}, {20, 20, 100, 40}},
      {TKCBRS_EX_PROPORTIONAL, {100, 50}, {0, 25, 100, 25}, {300, 70}, {0, 35, 300, 35}},
      // Records taken on an empty client area move nothing.
      {TKCBRS_EX_PROPORTIONAL, {0, 0}, {10, 10, 50, 20}, {200, 100}, {10, 10, 50, 20}},
      // Margins of 10 on every side: the inside area is 180 by 80 at (10, 10).
      {TKCBRS_EX_PROPORTIONAL | TKCBRS_EX_CHILDMARGINS, {100, 50}, {10, 10, 50, 20}, {200, 100}, {28, 26, 90, 32}},
  };
  for (const auto& c : cases) {
    auto* bar = new TKControlBar;
    bar->Create(f.frame, "p", WS_VISIBLE, 0, 9);
    bar->resize(c.recorded);
    auto* child = new QWidget(bar);
    child->setGeometry(c.child);
    // Setting the style records the child's place against the bar's present size. The child and
    // the recorded size must therefore be in place before this call, and the resize to be tested
    // after it.
    bar->SetExtendedStyle(c.exStyle, TRUE);
    bar->resize(c.resized);
    EXPECT_EQ(child->geometry(), c.want) << c.recorded.width();
    delete bar;
  }
}

TEST(TKControlBarGripper, ButtonRectanglesFollowTheOrientation) {
  DockTestFrame f;
  // On a horizontal bar the gripper runs down the left side: close button, 2-pixel gap, expand
  // button, then the strip from y = 16 + 11 + 2 = 29 down to 3 pixels above the bottom edge. On a
  // vertical bar it runs along the top with the buttons at the right end, so close starts at 120 -
  // 3 - 11 = 106 and expand at 106 - 2 - 11 = 93.
  const struct {
    TKControlBar* bar;
    QRect client;
    BOOL horz;
    QRect close, expand, strip, inside;
  } cases[] = {
      {f.topA, {0, 0, 200, 60}, TRUE, {2, 3, 11, 11}, {2, 16, 11, 11}, {0, 29, 17, 28}, {17, 3, 180, 54}},
      {f.left, {0, 0, 120, 300}, FALSE, {106, 2, 11, 11}, {93, 2, 11, 11}, {3, 0, 88, 17}, {3, 17, 114, 280}},
  };
  for (const auto& c : cases) {
    const auto g = c.bar->LayoutGripper(c.client, c.horz);
    EXPECT_EQ(g.close, c.close) << c.horz;
    EXPECT_EQ(g.expand, c.expand) << c.horz;
    EXPECT_EQ(g.strip, c.strip) << c.horz;
    // GetInsideRect takes no client rectangle, so the bar itself must have the case's size first.
    // The inside area starts after the 17 pixels of the gripper and keeps 3 free on the other
    // sides.
    c.bar->resize(c.client.size());
    QRect inside;
    c.bar->GetInsideRect(inside);
    EXPECT_EQ(inside, c.inside) << c.horz;
    QSize s(10, 10);
    EXPECT_EQ(c.bar->AddGripperSize(s, c.horz), 17);
  }
  // The drawn buttons answer tool tips and presses.
  f.frame->RecalcLayout();
  // grab() renders the bar at once, so it has been drawn at its current size before its button
  // rectangles are read.
  f.topA->grab();
  QString tip;
  EXPECT_EQ(f.topA->ToolHitTest(f.topA->m_rcClose.center(), &tip), 0x400);
  EXPECT_EQ(tip, "Hide docked window");
  EXPECT_EQ(f.topA->ToolHitTest(f.topA->m_rcExpand.center(), &tip), 0x800);
  EXPECT_EQ(tip, "Expand docked window");
  QTest::mouseClick(f.topA, Qt::LeftButton, {}, f.topA->m_rcExpand.center());
  EXPECT_TRUE(f.Dock(AFX_IDW_DOCKBAR_TOP)->IsBarExpanded(f.topA));
  DockTestFrame::Idle();
  f.topA->grab();
  // Expand and contract are the same button with the same hit code; just the text changes with the
  // bar's state.
  EXPECT_EQ(f.topA->ToolHitTest(f.topA->m_rcExpand.center(), &tip), 0x800);
  EXPECT_EQ(tip, "Contract docked window");
  QTest::mouseClick(f.topA, Qt::LeftButton, {}, f.topA->m_rcClose.center());
  EXPECT_FALSE(f.topA->IsVisible());
  DockTestFrame::Idle();
  EXPECT_EQ(f.topB->x(), 0);
  // A bar without extended bits has no gripper and no tool tips of its own.
  auto* plain = new TKControlBar;
  plain->Create(f.frame, "plain", WS_VISIBLE | CBRS_TOOLTIPS, 0, 77);
  const auto none = plain->LayoutGripper(QRect(0, 0, 100, 40), TRUE);
  EXPECT_TRUE(none.close.isNull());
  // CBRS_TOOLTIPS is set on this bar, so that bit alone does not make it answer.
  EXPECT_EQ(plain->ToolHitTest(QPoint(5, 5), &tip), -1);
}

namespace {

// Drags `bar` from its point `from` (bar coordinates) by `by` with the mouse.
void Drag(TKBarBase* bar, QPoint from, QPoint by, Qt::KeyboardModifiers mods = {}) {
  // The top window is taken before the press, because a drag may move the bar into another frame.
  // The later events go to this window in its own coordinates, and the start point is worked out
  // once, so a moving bar cannot shift the path.
  QWidget* top = bar->window();
  QTest::mousePress(bar, Qt::LeftButton, mods, from);
  const QPoint start = bar->mapTo(top, from);
  QTest::mouseMove(top, start + by / 2);
  QTest::mouseMove(top, start + by);
  QTest::mouseRelease(top, Qt::LeftButton, mods, start + by);
}

}  // namespace

TEST(TKDockContextDrag, AFloatingBarDocksOnlyAfterMovingMoreThanFourPixels) {
  // The distance is the sum of both axes, not the straight line. (2, 2) and (4, 0) come to 4 and
  // do not dock, while (3, 2) comes to 5 and docks although it is only about 3.6 pixels long.
  const struct {
    QPoint by;
    bool docks;
  } cases[] = {{{2, 2}, false}, {{4, 0}, false}, {{3, 2}, true}, {{0, -5}, true}};
  for (const auto& c : cases) {
    DockTestFrame f;
    // Float Top B so that its bar overlaps the top dock bar.
    const QPoint over = f.Dock(AFX_IDW_DOCKBAR_TOP)->ClientToScreen(QPoint(400, 10));
    f.frame->FloatControlBar(f.topB, over);
    ASSERT_TRUE(f.topB->IsFloating());
    DockTestFrame::Idle();
    Drag(f.topB, QPoint(40, 20), c.by);
    DockTestFrame::Idle();
    EXPECT_EQ(!f.topB->IsFloating(), c.docks) << c.by.x() << "," << c.by.y();
    EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  }
}

TEST(TKDockContextDrag, CtrlFloatsADockedBarAndEscapeCancels) {
  DockTestFrame f;
  // The cursor moves just 3 pixels and stays by the top row, so it is the Ctrl key that makes the
  // bar float, not the distance from the dock bar.
  Drag(f.topB, QPoint(60, 30), QPoint(0, 3), Qt::ControlModifier);
  EXPECT_TRUE(f.topB->IsFloating());
  DockTestFrame f2;
  QTest::mousePress(f2.topB, Qt::LeftButton, {}, QPoint(60, 30));
  // Moves and keys go to the frame while the drag is on, although the press went to the bar. The
  // drag has to pick them up there.
  QTest::mouseMove(f2.frame, f2.topB->mapTo(f2.frame, QPoint(60, 230)));
  auto* ctx = static_cast<TKBarDockContext*>(f2.topB->m_pDockContext);
  EXPECT_FALSE(ctx->OutlineRect().isNull());
  QTest::keyClick(f2.frame, Qt::Key_Escape);
  EXPECT_TRUE(ctx->OutlineRect().isNull());
  EXPECT_FALSE(f2.topB->IsFloating());
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
}

TEST(TKDockContextDrag, ABarDraggedOverEachSideDocksIntoTheRowTheOutlineShowed) {
  const struct {
    const char* side;
    UINT dock;
    bool joinsRow;  // the outline showed an existing row with other bars
  } cases[] = {{"top row", AFX_IDW_DOCKBAR_TOP, true},
               {"bottom", AFX_IDW_DOCKBAR_BOTTOM, true},
               {"left", AFX_IDW_DOCKBAR_LEFT, true},
               {"right", AFX_IDW_DOCKBAR_RIGHT, true}};
  for (const auto& c : cases) {
    DockTestFrame f;
    TKControlBar* moving = f.topB;
    TKDockBar* target = f.Dock(c.dock);
    // The cursor goes to the middle of the target's bar (or beside Top A in the top row).
    TKControlBar* host = c.dock == AFX_IDW_DOCKBAR_TOP ? f.topA
                         : c.dock == AFX_IDW_DOCKBAR_BOTTOM ? f.bottom
                         : c.dock == AFX_IDW_DOCKBAR_LEFT   ? f.left
                                                            : f.right;
    const QPoint grab(60, 30);
    QTest::mousePress(moving, Qt::LeftButton, {}, grab);
    const QPoint hostAt = host->mapTo(f.frame, host->rect().center());
    QTest::mouseMove(f.frame, hostAt + QPoint(1, 1));
    QTest::mouseMove(f.frame, hostAt);
    auto* ctx = static_cast<TKBarDockContext*>(moving->m_pDockContext);
    const QRect outline = ctx->OutlineRect();
    ASSERT_FALSE(outline.isNull()) << c.side;
    // A thin outline announces docking; the outline for floating is thick.
    EXPECT_EQ(ctx->m_outline.Thickness(), 1) << c.side;
    // The insert index is read before the release, while the drag is still on. It has to be the
    // first entry of the row that holds the host bar, which is how the drop knows to join that
    // row.
    const int row = ctx->m_nInsertIndex;
    EXPECT_EQ(row, target->RowStart(target->FindBar(host))) << c.side;
    QTest::mouseRelease(f.frame, Qt::LeftButton, {}, hostAt);
    DockTestFrame::Idle();
    EXPECT_EQ(moving->m_pDockBar, target) << c.side;
    // Same row as the host: the same band across the dock bar.
    const bool horz = target->IsHorzDock();
    const QRect a = moving->GetWindowRect(), b = host->GetWindowRect();
    if (horz)
      EXPECT_EQ(a.top(), b.top()) << c.side;
    else
      EXPECT_EQ(a.left(), b.left()) << c.side;
    // Equal edges on screen could come from two separate rows by chance, so the entry array has to
    // agree that both bars are in one row.
    EXPECT_EQ(target->RowStart(target->FindBar(moving)), target->RowStart(target->FindBar(host))) << c.side;
    // The outline's band across the rows is where the bar now lies.
    if (horz)
      EXPECT_TRUE(a.top() < outline.bottom() && outline.top() < a.bottom()) << c.side;
    else
      EXPECT_TRUE(a.left() < outline.right() && outline.left() < a.right()) << c.side;
  }
}

TEST(TKDockContextToggle, DockedAndFloatingEachComeBackToTheirLastPlace) {
  DockTestFrame f;
  auto* ctx = static_cast<TKBarDockContext*>(f.left->m_pDockContext);
  f.left->m_fPctWidth = 1.0f;
  // This rectangle is the reference for both returns to the dock below.
  const QRect docked = f.left->GetWindowRect();
  ctx->ToggleDocking();
  ASSERT_TRUE(f.left->IsFloating());
  DockTestFrame::Idle();
  // First float: at the docked place, no float position yet.
  auto* mini = f.left->window();
  EXPECT_NE(mini, f.frame);
  EXPECT_EQ(mini->pos(), docked.topLeft());
  // Move the floating frame by its caption.
  const QPoint caption = mini->mapToGlobal(QPoint(20, 8));
  QTest::mousePress(mini, Qt::LeftButton, {}, QPoint(20, 8));
  // The target is worked out on the screen from the caption's original position and then mapped
  // into the main frame, which receives the events. Frame coordinates do not change while the
  // floating frame moves.
  QTest::mouseMove(f.frame, f.frame->mapFromGlobal(caption + QPoint(100, 60)));
  QTest::mouseRelease(f.frame, Qt::LeftButton, {}, f.frame->mapFromGlobal(caption + QPoint(100, 60)));
  DockTestFrame::Idle();
  ASSERT_TRUE(f.left->IsFloating());
  const QPoint floatAt = f.left->window()->pos();
  // The position reached by dragging must also be remembered by the context, since the next float
  // uses it.
  EXPECT_EQ(ctx->m_ptMRUFloatPos, floatAt);
  // Back: the same side, the same row, the same size.
  ctx->ToggleDocking();
  DockTestFrame::Idle();
  ASSERT_FALSE(f.left->IsFloating());
  EXPECT_EQ(f.left->m_pDockBar, f.Dock(AFX_IDW_DOCKBAR_LEFT));
  EXPECT_EQ(f.left->GetWindowRect(), docked);
  // And out again to where it floated last.
  ctx->ToggleDocking();
  DockTestFrame::Idle();
  ASSERT_TRUE(f.left->IsFloating());
  // The floating window is asked for again through the bar, as it need not be the one from the
  // first float.
  EXPECT_EQ(f.left->window()->pos(), floatAt);
  // Double-clicking the caption docks it again.
  QTest::mouseDClick(f.left->window(), Qt::LeftButton, {}, QPoint(20, 8));
  DockTestFrame::Idle();
  EXPECT_FALSE(f.left->IsFloating());
  EXPECT_EQ(f.left->GetWindowRect(), docked);
}

TEST(TKDockContextResize, AFloatingBarResizesWithinTheMinimumFloatWidth) {
  DockTestFrame f;
  f.frame->FloatControlBar(f.bottom, QPoint(200, 300));
  DockTestFrame::Idle();
  QWidget* mini = f.bottom->window();
  const QSize before = f.bottom->size();
  const int fw = TKGetSystemMetrics(SM_CXFRAME);
  // Two pixels in from the right side lies on the frame's edge, so the press starts a resize and
  // not a move.
  const QPoint rightEdge(mini->width() - 2, mini->height() / 2);
  QTest::mousePress(mini, Qt::LeftButton, {}, rightEdge);
  QTest::mouseMove(f.frame, f.frame->mapFromGlobal(mini->mapToGlobal(rightEdge) + QPoint(40, 0)));
  QTest::mouseRelease(f.frame, Qt::LeftButton, {}, f.frame->mapFromGlobal(mini->mapToGlobal(rightEdge) + QPoint(40, 0)));
  DockTestFrame::Idle();
  // The bar grows by the full 40 pixels of the drag, and the new width is also kept as its
  // floating size for the next time it floats.
  EXPECT_EQ(f.bottom->size(), QSize(before.width() + 40, before.height()));
  EXPECT_EQ(f.bottom->m_szFloat.width(), before.width() + 40);
  // Below the minimum float width the old width stays.
  mini = f.bottom->window();
  // The edge is computed again because the frame is now 40 pixels wider.
  const QPoint edge(mini->width() - 2, mini->height() / 2);
  QTest::mousePress(mini, Qt::LeftButton, {}, edge);
  // This would leave the bar 10 pixels wide. The request is dropped as a whole: the width stays as
  // it was and is not cut to the minimum.
  QTest::mouseMove(f.frame, f.frame->mapFromGlobal(mini->mapToGlobal(edge) - QPoint(f.bottom->width() - 10, 0)));
  QTest::mouseRelease(f.frame, Qt::LeftButton, {}, f.frame->mapFromGlobal(mini->mapToGlobal(edge) - QPoint(f.bottom->width() - 10, 0)));
  DockTestFrame::Idle();
  EXPECT_EQ(f.bottom->width(), before.width() + 40);
  (void)fw;
}

TEST(TKDockingPicture, FrameWithRowsSplittersAFloatingBarAndASplitterMidDrag) {
  DockTestFrame f(QRect(20, 20, 640, 460));
  auto* extra = MakeTestBar(f.frame, "Left 2", 106);
  f.frame->DockControlBar(extra, AFX_IDW_DOCKBAR_LEFT);
  auto* floating = MakeTestBar(f.frame, "Floating", 107);
  f.frame->FloatControlBar(floating, QPoint(380, 300));
  f.topA->m_fPctWidth = 0.6f;
  f.topB->m_fPctWidth = 0.4f;
  f.frame->RecalcLayout();
  DockTestFrame::Idle();
  // The label fills only docked bars by itself.
  if (auto* label = floating->findChild<QLabel*>()) label->setGeometry(floating->rect().adjusted(4, 4, -4, -4));
  // The floating frame is a window of its own: the picture puts it where it floats.
  QImage whole = f.frame->grab().toImage();
  {
    // The inner block ends the painter before the picture is saved.
    QPainter p(&whole);
    QWidget* mini = floating->window();
    p.drawPixmap(f.frame->mapFromGlobal(mini->pos()), mini->grab());
  }
  whole.save(UikitShotPath("docking-frame"));
  UikitShot(floating->window(), "docking-floating");
  // A splitter mid-drag: the frame with the outline drawn where it is.
  TKDockBar* top = f.Dock(AFX_IDW_DOCKBAR_TOP);
  TKDockBar::Splitter* within = nullptr;
  for (auto& s : top->m_splitters)
    if (s->withinRow) within = s.get();
  ASSERT_NE(within, nullptr);
  QTest::mousePress(top, Qt::LeftButton, {}, within->rect.center());
  QTest::mouseMove(top, within->rect.center() - QPoint(80, 0));
  // The outline is copied while the drag is on, because Escape ends the drag further down and the
  // copy is still checked after that.
  const QRect outline = top->SplitterOutline();
  QImage shot = f.frame->grab().toImage();
  {
    QPainter p(&shot);
    QBrush brush(TKHalftoneTile());
    // The outline is in screen coordinates, so its corner is mapped into the frame before it is
    // drawn.
    p.fillRect(QRect(f.frame->mapFromGlobal(outline.topLeft()), outline.size()), brush);
  }
  shot.save(UikitShotPath("docking-splitter-drag"));
  QTest::keyClick(top, Qt::Key_Escape);
  EXPECT_FALSE(outline.isNull());
  // The frame is the bar's floating width of 180 plus one frame edge on each side.
  EXPECT_EQ(floating->window()->width(), 180 + 2 * TKGetSystemMetrics(SM_CXFRAME));
}

TEST(TKControlBarMenu, AllowDockingAndHideFromTheContextMenu) {
  DockTestFrame f;
  QMenu* shown = nullptr;
  QObject::connect(f.topB, &TKControlBar::contextMenuShown, [&](QMenu* m) { shown = m; });
  QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(60, 30), f.topB->mapToGlobal(QPoint(60, 30)));
  // sendEvent delivers the event before it returns, so the signal has fired by the next line. The
  // test can go on while the menu is open, as showing it does not block.
  QCoreApplication::sendEvent(f.topB, &ev);
  ASSERT_NE(shown, nullptr);
  const auto actions = shown->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Allow Docking");
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_EQ(actions[1]->text(), "Hide");
  // Triggering the checked entry clears it. The allowed sides move to m_dwMRUDockingState and
  // m_dwDockStyle becomes 0; the command sent further down puts them back from there.
  actions[0]->trigger();
  // Docking switched off: the bar floats and keeps its sides for later.
  EXPECT_TRUE(f.topB->IsFloating());
  EXPECT_EQ(f.topB->m_dwDockStyle, 0u);
  EXPECT_EQ(f.topB->m_dwMRUDockingState, CBRS_ALIGN_ANY);
  shown->close();
  f.topB->SendMessage(WM_COMMAND, ID_TKBAR_ALLOWDOCKING);
  EXPECT_EQ(f.topB->m_dwDockStyle, CBRS_ALIGN_ANY);
  f.topB->SendMessage(WM_COMMAND, ID_TKBAR_HIDE);
  EXPECT_FALSE(f.topB->IsVisible());
  DockTestFrame::Idle();
  EXPECT_FALSE(f.topB->window()->isVisible());  // its floating frame went with it
  // Without the menu bit there is no menu.
  shown = nullptr;
  // Only the menu bit is taken away. The bar is otherwise the same kind that showed a menu above,
  // so the missing menu is due to that bit.
  f.topA->ModifyExtendedStyle(TKCBRS_EX_CONTEXTMENU, 0, TRUE);
  QObject::connect(f.topA, &TKControlBar::contextMenuShown, [&](QMenu* m) { shown = m; });
  QCoreApplication::sendEvent(f.topA, &ev);
  EXPECT_EQ(shown, nullptr);
}

TEST(TKControlBarGripper, AFloatingBarHasNoButtonsAndPressesWhereTheyWereStartNoDrag) {
  DockTestFrame f;
  f.topA->grab();
  // The rectangle is kept from the docked state, as the buttons are gone once the bar floats.
  const QRect close = f.topA->m_rcClose;
  ASSERT_FALSE(close.isNull());
  f.frame->FloatControlBar(f.topA, QPoint(300, 300));
  DockTestFrame::Idle();
  QTest::mousePress(f.topA, Qt::LeftButton, {}, close.center());
  // No capture means that the press started neither a button press nor a drag.
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  EXPECT_FALSE(f.topA->m_bClosePressed);
  QTest::mouseRelease(f.topA, Qt::LeftButton, {}, close.center());
  EXPECT_TRUE(f.topA->IsVisible());
  QString tip;
  EXPECT_EQ(f.topA->ToolHitTest(close.center(), &tip), -1);
  // Elsewhere a press starts the drag of the floating bar.
  QTest::mousePress(f.topA, Qt::LeftButton, {}, QPoint(90, 60));
  EXPECT_NE(TKWnd::GetCapture(), nullptr);
  QTest::keyClick(f.topA, Qt::Key_Escape);
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
}

TEST(TKDockContextDrag, ShiftFlipsTheOutlineOfAFloatingDrag) {
  DockTestFrame f;
  auto* ctx = static_cast<TKBarDockContext*>(f.topB->m_pDockContext);
  QTest::mousePress(f.topB, Qt::LeftButton, {}, QPoint(60, 30));
  // Over the view, away from every dock bar: the thick floating outline.
  const QPoint mid = f.view->mapTo(f.frame, f.view->rect().center());
  QTest::mouseMove(f.frame, mid);
  EXPECT_TRUE(ctx->m_outline.Halftone());
  // Without Shift the outline has the size of the horizontal drag rectangle.
  EXPECT_EQ(ctx->OutlineRect().size(), ctx->m_rectFrameDragHorz.size());
  QTest::keyPress(f.frame, Qt::Key_Shift);
  EXPECT_EQ(ctx->OutlineRect().size(), ctx->m_rectFrameDragVert.size());
  // Shift is let go before the drop, so the bar floats in its horizontal form and CBRS_ALIGN_TOP
  // is remembered as its float style.
  QTest::keyRelease(f.frame, Qt::Key_Shift);
  QTest::mouseRelease(f.frame, Qt::LeftButton, {}, mid);
  DockTestFrame::Idle();
  EXPECT_TRUE(f.topB->IsFloating());
  EXPECT_EQ(ctx->m_ptMRUFloatPos, f.topB->window()->pos());
  EXPECT_EQ(ctx->m_dwMRUFloatStyle, CBRS_ALIGN_TOP);
}

namespace {

// Gives every real drag in the next test the same idle function and last argument. The leading ::
// reaches the global helper, which this function of the same name would otherwise hide.
void RealDrag(QPoint from, QPoint to) { ::RealDrag(from, to, DockTestFrame::Idle, 60); }

}  // namespace

TEST(TKDockContextXvfb, BarsFloatResizeRedockAndSplitWithTheRealMouse) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  DockTestFrame f;
  QTest::qWait(200);
  // Float Top B by dragging it over the view.
  const QPoint viewMid = f.view->mapToGlobal(f.view->rect().center());
  RealDrag(f.topB->mapToGlobal(QPoint(80, 30)), viewMid);
  ASSERT_TRUE(f.topB->IsFloating());
  QWidget* mini = f.topB->window();
  EXPECT_TRUE(mini->isVisible());
  // Widen the floating frame by its right edge.
  const int before = f.topB->width();
  // The real pointer works on the screen, so every point has to be mapped to global coordinates.
  const QPoint edge = mini->mapToGlobal(QPoint(mini->width() - 2, mini->height() / 2));
  RealDrag(edge, edge + QPoint(40, 0));
  EXPECT_EQ(f.topB->width(), before + 40);
  // Dock it again by its caption over the Left bar: it joins Left's column.
  mini = f.topB->window();
  RealDrag(mini->mapToGlobal(QPoint(30, 10)), f.left->mapToGlobal(f.left->rect().center()));
  ASSERT_FALSE(f.topB->IsFloating());
  EXPECT_EQ(f.topB->m_pDockBar, f.Dock(AFX_IDW_DOCKBAR_LEFT));
  EXPECT_EQ(f.topB->GetWindowRect().left(), f.left->GetWindowRect().left());
  // The top row's splitter makes the row 20 pixels thicker.
  TKDockBar* top = f.Dock(AFX_IDW_DOCKBAR_TOP);
  TKDockBar::Splitter* row = nullptr;
  for (auto& s : top->m_splitters)
    if (!s->withinRow) row = s.get();
  ASSERT_NE(row, nullptr);
  // The bar's height stands for the row's thickness: the row's bars follow when the splitter below
  // them moves.
  const int thick = f.topA->height();
  const QPoint at = top->ClientToScreen(row->rect.center());
  RealDrag(at, at + QPoint(0, 20));
  EXPECT_EQ(f.topA->height(), thick + 20);
  UikitShot(f.frame, "docking-xvfb");
}

TEST(TKDockBarFloatingFrame, MoveFrameStyleOnlyForBarsWithoutDynamicSizeAndHideClosesIt) {
  const struct {
    DWORD barStyle;
    bool moveFrame;
  } cases[] = {{0, true}, {CBRS_SIZE_DYNAMIC, false}};
  for (const auto& c : cases) {
    DockTestFrame f(QRect(40, 40, 500, 300), false);
    auto* bar = MakeTestBar(f.frame, "bar", 5);
    // The bit is added before the bar floats, because the floating frame gets its style from the
    // bar when it is made.
    bar->SetBarStyle(bar->GetBarStyle() | c.barStyle);
    f.frame->FloatControlBar(bar, QPoint(100, 100));
    // The cast gives null if the bar is not inside a floating frame, and the check after it stops
    // the test before mini is used.
    auto* mini = qobject_cast<TKMiniDockFrameWnd*>(bar->window());
    ASSERT_NE(mini, nullptr);
    EXPECT_EQ((mini->m_dwFrameStyle & MFS_MOVEFRAME) != 0, c.moveFrame) << c.barStyle;
    EXPECT_EQ(mini->GetWindowText(), "bar");
    // The caption's close button hides the bar, and with it the frame.
    QTest::mouseClick(mini, Qt::LeftButton, {}, mini->CloseRect().center());
    DockTestFrame::Idle();
    EXPECT_FALSE(bar->IsVisible()) << c.barStyle;
    EXPECT_FALSE(mini->isVisible()) << c.barStyle;
    // Closing only hid the frame, so the same mini pointer is still valid here and becomes visible
    // again together with the bar.
    f.frame->ShowControlBar(bar, true, false);
    EXPECT_TRUE(mini->isVisible()) << c.barStyle;
  }
}
