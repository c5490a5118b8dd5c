#include <QScreen>
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"
#include "uikit/mdi/MDITestFrame.h"

namespace {

struct WorkbookFixture : MDITestFrame {
  WorkbookFixture() : MDITestFrame(true) {
    book = qobject_cast<TKWorkbook*>(frame);
    book->SetTabsShown(TRUE);
    Idle();
  }
  // Makes the MDI client `width` wide.
  void SetClientWidth(int width) {
    frame->resize(frame->width() + width - book->ClientRect().width(), frame->height());
    Idle();
  }
  TKWorksheet* Sheet(const QString& title) { return AddDocument<TKWorksheet>(200, title); }
  QPoint TabCentre(TKWorksheet* sheet) {
    return TKWorkbookTabs::BoundingRect(book->GetTabPolygon(sheet)).center();
  }
  TKWorkbook* book;
};

TEST(TKWorkbook, TabsShareTheClientWidthUpToTheMaximum) {
  WorkbookFixture f;
  ASSERT_TRUE(f.exposed);
  f.SetClientWidth(600);
  ASSERT_EQ(f.book->ClientRect().width(), 600);
  f.Sheet("One");
  f.Sheet("Two");
  EXPECT_EQ(f.book->Metrics().width, 90);
  for (int i = 3; i <= 10; ++i) f.Sheet(QString("Sheet %1").arg(i));
  EXPECT_EQ(f.book->Metrics().width, 60);
  // The tabs hang 4 pixels below the client, one after the other.
  const QRect client = f.book->ClientRect();
  TKWorksheet* third = f.book->Worksheets()[2];
  EXPECT_EQ(f.book->GetTabPolygon(third)[0], QPoint(client.left() + 120, client.bottom() + 1 + 4));
  // Closing sheets widens the rest again; the indexes close up.
  for (int i = 0; i < 7; ++i) f.book->Worksheets().back()->SendMessage(WM_CLOSE);
  MDITestFrame::Idle();
  ASSERT_EQ(f.book->Worksheets().size(), 3u);
  EXPECT_EQ(f.book->Metrics().width, 90);
  f.book->Worksheets()[0]->SendMessage(WM_CLOSE);
  MDITestFrame::Idle();
  EXPECT_EQ(f.book->Worksheets()[0]->m_nTabIndex, 0);
  EXPECT_EQ(f.book->Worksheets()[1]->m_nTabIndex, 1);
}

TEST(TKWorkbook, HiddenSheetsTakeNoTab) {
  WorkbookFixture f;
  TKWorksheet* a = f.Sheet("A");
  TKWorksheet* b = f.Sheet("B");
  TKWorksheet* c = f.Sheet("C");
  a->MDIActivate();
  MDITestFrame::Idle();
  const int width = f.book->Metrics().width;
  const int left = f.book->ClientRect().left();
  EXPECT_EQ(f.book->GetTabPolygon(c)[0].x(), left + 2 * width);
  b->GetSubWindow()->hide();
  MDITestFrame::Idle();
  EXPECT_FALSE(f.book->IsTabShown(b));
  EXPECT_EQ(f.book->GetTabPolygon(c)[0].x(), left + width);
  // A click where B's tab was hits C now.
  EXPECT_EQ(f.book->SheetAt(QPoint(left + width + 5, f.book->ClientRect().bottom() + 10)), c);
  EXPECT_EQ(f.book->SheetAt(QPoint(left + 2 * width + 5, f.book->ClientRect().bottom() + 10)), nullptr);
}

TEST(TKWorkbook, AClickOnATabActivatesItsSheet) {
  WorkbookFixture f;
  TKWorksheet* a = f.Sheet("A");
  TKWorksheet* b = f.Sheet("B");
  ASSERT_EQ(f.book->GetActiveSheet(), b);
  const QPoint at = f.TabCentre(a) + f.book->ClientRectInWidget().topLeft();
  QTest::mousePress(f.book, Qt::LeftButton, {}, at);
  MDITestFrame::Idle();
  EXPECT_EQ(f.book->GetActiveSheet(), a);
  EXPECT_TRUE(a->m_bActivatedByTab);
  QTest::mouseRelease(f.book, Qt::LeftButton, {}, at);
  EXPECT_FALSE(a->m_bActivatedByTab);
  // The active tab is raised: 2 pixels wider on each side than its place.
  EXPECT_EQ(f.book->GetTabPolygon(a)[0].x(), f.book->ClientRect().left() - 2);
}

// The tab strip as the window shows it (what was last painted) against the strip drawn afresh:
// a tab left raised from before shows as a difference.
bool StripShowsAsDrawn(TKWorkbook* book) {
  QTest::qWait(50);
  const QRect client = book->ClientRect();
  const QRect strip(book->ClientRectInWidget().topLeft() + QPoint(0, client.bottom() + 1),
                    QSize(book->GetClientRect().width(), book->GetClientRect().height() - client.bottom() - 1));
  const QImage shown = book->screen()->grabWindow(book->winId()).toImage().copy(strip).convertToFormat(QImage::Format_RGB32);
  const QImage drawn = book->grab(strip).toImage().convertToFormat(QImage::Format_RGB32);
  return !shown.isNull() && shown == drawn;
}

// With the children maximised only the tabs that change are painted again: closing a sheet
// before the active one must leave the strip knowing which tab is raised.
TEST(TKWorkbook, ClosingASheetBeforeTheActiveOneKeepsTheRightTabRaised) {
  WorkbookFixture f;
  ASSERT_TRUE(f.exposed);
  std::vector<TKWorksheet*> sheets;
  for (const char* title : {"A", "B", "C", "D"}) sheets.push_back(f.Sheet(title));
  sheets[2]->MDIActivate();
  sheets[2]->MDIMaximize();
  MDITestFrame::Idle();
  ASSERT_TRUE(StripShowsAsDrawn(f.book));
  sheets[0]->SendMessage(WM_CLOSE);
  MDITestFrame::Idle();
  ASSERT_EQ(f.book->GetActiveSheet(), sheets[2]);
  ASSERT_TRUE(StripShowsAsDrawn(f.book));
  // B becomes active: C's tab goes down, B's comes up.
  sheets[1]->MDIActivate();
  MDITestFrame::Idle();
  ASSERT_EQ(f.book->GetActiveSheet(), sheets[1]);
  EXPECT_TRUE(StripShowsAsDrawn(f.book));
  sheets[3]->MDIActivate();
  MDITestFrame::Idle();
  EXPECT_TRUE(StripShowsAsDrawn(f.book));
}

TEST(TKWorkbook, ALongTitleIsCutAndGivenInFullAsToolTip) {
  WorkbookFixture f;
  TKWorksheet* shortOne = f.Sheet("Q1");
  const QString title = "Quarterly figures for the northern region";
  TKWorksheet* longOne = f.Sheet(title);
  EXPECT_TRUE(f.book->TabTextFits(shortOne));
  EXPECT_FALSE(f.book->TabTextFits(longOne));
  const QString shown = f.book->ShownTabText(longOne);
  EXPECT_TRUE(shown.endsWith("...")) << shown.toStdString();
  EXPECT_TRUE(title.startsWith(shown.chopped(3)));
  QRect rect;
  QString text;
  EXPECT_EQ(f.book->ToolHitTest(f.TabCentre(longOne), &rect, &text), longOne->m_nTabIndex + 1);
  EXPECT_EQ(text, title);
  EXPECT_EQ(rect, TKWorkbookTabs::BoundingRect(f.book->GetTabPolygon(longOne)));
  // A title that fits gives no tool tip, nor does a point off the tabs.
  EXPECT_EQ(f.book->ToolHitTest(f.TabCentre(shortOne), &rect, &text), -1);
  EXPECT_EQ(f.book->ToolHitTest(QPoint(2, 2), &rect, &text), -1);
  // Without the strip there are no tools.
  f.book->SetTabsShown(FALSE);
  EXPECT_EQ(f.book->ToolHitTest(f.TabCentre(longOne), &rect, &text), -1);
}

TEST(TKWorkbook, BarChildrenAreWorksheets) {
  WorkbookFixture f;
  f.Sheet("Letter");
  TKControlBar* bar = MakeTestBar(f.frame, "Properties", 301);
  f.frame->FloatInMDIChild(bar, QPoint(-1, -1), CBRS_ALIGN_TOP);
  MDITestFrame::Idle();
  auto* sheet = qobject_cast<TKControlBarWorksheet*>(TKGetBarChild(bar));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(f.book->Worksheets().size(), 2u);
  EXPECT_EQ(f.book->GetTabText(sheet), "Properties");
  sheet->GetSubWindow()->close();
  MDITestFrame::Idle();
  EXPECT_FALSE(bar->IsVisible());
  EXPECT_FALSE(f.book->IsTabShown(sheet));
}

TEST(TKWorkbook, PictureWithTabs) {
  WorkbookFixture f;
  ASSERT_TRUE(f.exposed);
  TKWorksheet* a = f.Sheet("Letter");
  a->GetSubWindow()->setGeometry(10, 10, 300, 180);
  f.Sheet("Quarterly figures for the northern region")->GetSubWindow()->setGeometry(60, 40, 420, 180);
  TKWorksheet* hidden = f.Sheet("Hidden notes");
  hidden->GetSubWindow()->hide();
  TKWorksheet* c = f.Sheet("Budget");
  c->GetSubWindow()->setGeometry(160, 90, 300, 180);
  TKControlBar* bar = MakeTestBar(f.frame, "Properties", 301);
  f.frame->FloatInMDIChild(bar, f.frame->GetMDIClient()->viewport()->mapToGlobal(QPoint(400, 20)), CBRS_ALIGN_TOP);
  a->MDIActivate();
  MDITestFrame::Idle();
  UikitShot(f.book, "workbook-tabs");
  a->MDIMaximize();
  MDITestFrame::Idle();
  UikitShot(f.book, "workbook-maximised");
}

}  // namespace
