// The flat header and list: where a dragged column lands for every drop position, the order
// after the drop, width limits, properties that follow inserted columns, a drag driven by the
// mouse (with the begin and end vetoes), the list styles over records, and a picture.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QTest>
#include <QTreeView>

#include "console/support/ConsoleTestSupport.h"
#include "console/widgets/CFlatHeaderCtrl.h"
#include "console/widgets/CFlatListCtrl.h"

namespace {

// A drop position names a divider, counted from 0 before the first column to the column count
// after the last. The left half of column h means divider h and the right half means h + 1. With
// column 1 dragged, dividers 1 and 2 would leave it where it is, so both give -1.
TEST(FlatHeaderLogic, DropIndexForEveryPosition) {
  // Four columns; the dragged one is at display position 1.
  struct Case {
    // Display position of the column under the mouse, or -1 when there is none.
    int hit;
    bool right;
    int want;
  };
  const Case cases[] = {
      {-1, false, -1},  // over no item
      {0, false, 0},    {0, true, -1},  // right half of column 0 is the divider before the dragged one
      {1, false, -1},   {1, true, -1},  // onto itself
      {2, false, -1},                   // the dragged column's right divider
      {2, true, 3},     {3, false, 3},  {3, true, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(flathdr::DropIndex(c.hit, c.right, 1), c.want) << c.hit << (c.right ? " right" : " left");
}

// The drop position is counted while the dragged column is still in the row, so a move to the
// right ends one index lower than the drop. Dragging 1 to drop 3 puts 11 before 13, at index 2.
TEST(FlatHeaderLogic, ReorderMovesOnlyTheDraggedColumn) {
  // The values differ from their indices, so a result that mixed up positions and column numbers
  // would show.
  const std::vector<int> order{10, 11, 12, 13};
  struct Case {
    int dragged, drop;
    std::vector<int> want;
  };
  // For four columns the valid drops are 0 to 4. The last two cases, -1 and 5, lie outside that
  // range and return the order unchanged.
  const Case cases[] = {
      {1, 0, {11, 10, 12, 13}}, {1, 3, {10, 12, 11, 13}}, {1, 4, {10, 12, 13, 11}}, {3, 0, {13, 10, 11, 12}},
      {0, 4, {11, 12, 13, 10}}, {2, -1, {10, 11, 12, 13}}, {2, 5, {10, 11, 12, 13}},
  };
  for (const Case& c : cases) EXPECT_EQ(flathdr::Reorder(order, c.dragged, c.drop), c.want) << c.dragged << "->" << c.drop;
}

TEST(FlatHeaderLogic, WidthLimits) {
  struct Case {
    flathdr::ColumnProperties p;
    int width, want;
  };
  // Each set of properties is flags, minimum, maximum. With 40 to 120, a width of 10 rises to 40
  // and 300 falls to 120. With 50 to 40 neither limit counts, so 10 stays 10.
  const Case cases[] = {
      {{0, 0, -1}, 500, 500},  // maximum below minimum: free
      {{0, 50, 40}, 10, 10},   {{0, 40, 120}, 10, 40}, {{0, 40, 120}, 300, 120}, {{4, 40, 120}, 80, 80},
  };
  for (const Case& c : cases) EXPECT_EQ(flathdr::ClampWidth(c.width, c.p), c.want);
  // Flag value 4 alone stops resizing, even with free width limits, while flag value 2 does not.
  EXPECT_FALSE(flathdr::IsResizable({4, 0, -1}));
  EXPECT_TRUE(flathdr::IsResizable({2, 0, -1}));
}

struct Record {
  QString name;
  int pages;
};

// Fixture with a three column list over three records. The helpers work out mouse points from the
// header's present layout, so they stay right after columns have been reordered.
class FlatListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    list.resize(420, 200);
    // Must come before show(): the list is then laid out and takes events as a shown widget, but
    // no window appears.
    list.setAttribute(Qt::WA_DontShowOnScreen);
    FlatListModel* m = list.Model();
    // The model hands back the untyped pointer given to InsertItem, so the cast here must match
    // what is inserted below.
    m->SetCallbacks(
        [](const void* r, int column) {
          auto* rec = static_cast<const Record*>(r);
          return column == 0 ? rec->name : column == 1 ? QString::number(rec->pages) : QStringLiteral("Local");
        },
        [](const void*) { return QIcon(); });
    m->InsertColumn(0, QStringLiteral("Name"));
    m->InsertColumn(1, QStringLiteral("Pages"), Qt::AlignRight);
    m->InsertColumn(2, QStringLiteral("Group"), Qt::AlignHCenter);
    // The loop variable must be a reference, since the model is given the address of the record
    // itself. Using rowCount() as the position appends each one.
    for (auto& r : records) m->InsertItem(m->rowCount(), &r);
    header()->resizeSection(0, 120);
    header()->resizeSection(1, 100);
    header()->resizeSection(2, 100);
    list.show();
    // Lets pending show and layout events run, so section positions are settled before a test
    // measures them.
    QCoreApplication::processEvents();
  }
  CFlatHeaderCtrl* header() { return list.GetHeaderCtrl(); }
  // Takes the logical column, not its display position. Columns are at least 90 wide in the drag
  // tests, so 20 pixels either side of this point picks the left or right half without leaving the
  // column.
  QPoint Mid(int logical) {
    return QPoint(header()->sectionViewportPosition(logical) + header()->sectionSize(logical) / 2, 8);
  }
  // Presses in the middle of a column, moves 12 pixels to get the drag going, then moves to the
  // target. The button stays down, so a test can look at the marker before it calls Drop.
  void Drag(int logical, QPoint to) {
    QWidget* vp = header()->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, Mid(logical));
    // A move event has no button of its own; the held left button goes in the buttons argument,
    // which tells a drag from plain hovering.
    QMouseEvent move(QEvent::MouseMove, Mid(logical) + QPoint(12, 0), vp->mapToGlobal(Mid(logical) + QPoint(12, 0)),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(vp, &move);
    QMouseEvent move2(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(vp, &move2);
  }
  void Drop(QPoint at) { QTest::mouseRelease(header()->viewport(), Qt::LeftButton, {}, at); }
  std::vector<int> Order() {
    std::vector<int> o;
    for (int v = 0; v < header()->count(); ++v) o.push_back(header()->logicalIndex(v));
    return o;
  }

  // Members are initialised in the order they are declared, so this must stay above the list: a
  // widget needs the application to exist, and SetUp runs too late for that.
  bool app_ = (consoletest::EnsureApplication(), true);  // before the list is made
  // Declared before the list, so the records are destroyed after it and the pointers in its model
  // stay valid.
  Record records[3] = {{"ann", 12}, {"bob", 340}, {"cy", 7}};
  CFlatListCtrl list;
};

TEST_F(FlatListTest, DraggingAColumnShowsTheMarkerAndReorders) {
  int begun = 0, ended = 0;
  QObject::connect(header(), &CFlatHeaderCtrl::beginDrag, [&](int, bool*) { ++begun; });
  QObject::connect(header(), &CFlatHeaderCtrl::endDrag, [&](int, bool*) { ++ended; });
  // Column 0 over the right half of column 2: drop position 3 (after the last).
  Drag(0, Mid(2) + QPoint(20, 0));
  EXPECT_TRUE(header()->IsDragging());
  EXPECT_EQ(header()->DropIndexNow(), 3);
  // An assertion that stops the test, because the marker is dereferenced below.
  ASSERT_TRUE(header()->DropMarker());
  EXPECT_TRUE(header()->DragWindow());
  EXPECT_EQ(header()->DropMarker()->height(), header()->viewport()->height() + 20);
  Drop(Mid(2) + QPoint(20, 0));
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 0}));
  EXPECT_FALSE(header()->DropMarker());
  EXPECT_FALSE(header()->DragWindow());

  // Onto its own right divider: no marker, no move.
  Drag(1, Mid(2) - QPoint(20, 0));
  // The order is now 1, 2, 0. Column 1 is at display position 0, and the left half of column 2 is
  // divider 1, right behind it.
  EXPECT_EQ(header()->DropIndexNow(), -1);
  EXPECT_FALSE(header()->DropMarker());
  Drop(Mid(2) - QPoint(20, 0));
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 0}));
}

// Handlers answer through the veto pointer. A veto at the start only suppresses the picture of the
// dragged column; a veto at the end keeps the old order.
TEST_F(FlatListTest, VetoesStopThePictureOrTheReorder) {
  QObject::connect(header(), &CFlatHeaderCtrl::beginDrag, [](int, bool* veto) { *veto = true; });
  // Captured by reference, so the second drag can be allowed without connecting again. The begin
  // veto stays on, and the reorder still happens without a picture.
  bool refuseEnd = true;
  QObject::connect(header(), &CFlatHeaderCtrl::endDrag, [&](int, bool* veto) { *veto = refuseEnd; });
  Drag(2, Mid(0) - QPoint(20, 0));
  EXPECT_FALSE(header()->DragWindow());
  EXPECT_TRUE(header()->DropMarker());  // the marker still shows
  Drop(Mid(0) - QPoint(20, 0));
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2}));
  refuseEnd = false;
  Drag(2, Mid(0) - QPoint(20, 0));
  Drop(Mid(0) - QPoint(20, 0));
  EXPECT_EQ(Order(), (std::vector<int>{2, 0, 1}));
}

TEST_F(FlatListTest, PropertiesFollowColumnsAndFixedColumnsKeepTheirWidth) {
  EXPECT_TRUE(header()->SetItemProperties(1, {flathdr::kFixedColumn, 0, -1}));
  EXPECT_TRUE(header()->SetItemProperties(2, {0, 60, 90}));
  // Setting the limits applies them at once: the width of 100 is cut to the maximum of 90.
  EXPECT_EQ(header()->sectionSize(2), 90);
  list.Model()->InsertColumn(1, QStringLiteral("Balance"));
  flathdr::ColumnProperties p;
  // The inserted column starts with default properties, and the fixed flag moves from index 1 to 2
  // with its column.
  ASSERT_TRUE(header()->GetItemProperties(1, &p));
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.maxWidth, -1);
  ASSERT_TRUE(header()->GetItemProperties(2, &p));
  EXPECT_EQ(p.flags, flathdr::kFixedColumn);
  // There are four columns now, so index 4 is one past the end.
  EXPECT_FALSE(header()->GetItemProperties(4, &p));
  list.Model()->DeleteColumn(0);
  ASSERT_TRUE(header()->GetItemProperties(1, &p));
  EXPECT_EQ(p.flags, flathdr::kFixedColumn);
  EXPECT_EQ(header()->sectionResizeMode(1), QHeaderView::Fixed);

  // A double click on the fixed column's divider does not size it to its contents.
  const int width = header()->sectionSize(1);
  // The last pixel inside the column, where a double click counts as one on its divider.
  const QPoint divider(header()->sectionViewportPosition(1) + width - 1, 8);
  QTest::mouseDClick(header()->viewport(), Qt::LeftButton, {}, divider);
  EXPECT_EQ(header()->sectionSize(1), width);
  EXPECT_FALSE(header()->SetHeaderProperty(6, 1));
  EXPECT_TRUE(header()->SetHeaderProperty(CFlatHeaderCtrl::kStaticBorder, 1));
}

TEST_F(FlatListTest, StylesShowTheRecordsTexts) {
  FlatListModel* m = list.Model();
  EXPECT_EQ(m->data(m->index(1, 1), Qt::DisplayRole).toString(), QStringLiteral("340"));
  records[1].pages = 341;  // the record changes; the row shows it when it draws again
  EXPECT_EQ(m->data(m->index(1, 1), Qt::DisplayRole).toString(), QStringLiteral("341"));
  // Rows are found by the record's address, not by its contents.
  EXPECT_EQ(m->FindItem(&records[2]), 2);
  EXPECT_TRUE(m->DeleteItem(2));
  EXPECT_EQ(m->FindItem(&records[2]), -1);
  // The three icon styles share one view. LVS_LIST comes last, so the view is left in list mode
  // for the check after the loop.
  for (auto style : {CFlatListCtrl::LVS_ICON, CFlatListCtrl::LVS_SMALLICON, CFlatListCtrl::LVS_LIST}) {
    list.SetStyle(style);
    EXPECT_EQ(list.CurrentView(), list.IconView());
  }
  EXPECT_EQ(list.IconView()->viewMode(), QListView::ListMode);
  list.SetStyle(CFlatListCtrl::LVS_REPORT);
  EXPECT_EQ(list.CurrentView(), list.DetailsView());
  list.DetailsView()->setCurrentIndex(list.Model()->index(0, 0));
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{0});
}

TEST_F(FlatListTest, Picture) {
  header()->SetHeaderProperty(CFlatHeaderCtrl::kStaticBorder, 1);
  header()->SetSortColumn(1, false);
  // Pressed on column 2, dragging column 0 to the drop position before column 2.
  QImage shot(list.size() + QSize(0, 40), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  {
    QPainter p(&shot);
    // Drawn 20 pixels down, which leaves room above the header for the marker, as that is taller
    // than the header.
    list.render(&p, QPoint(0, 20));
  }
  QTest::mousePress(header()->viewport(), Qt::LeftButton, {}, Mid(2));
  QImage pressed = header()->grab().toImage();
  QTest::mouseRelease(header()->viewport(), Qt::LeftButton, {}, Mid(2));
  Drag(0, Mid(1) + QPoint(20, 0));
  ASSERT_TRUE(header()->DropMarker());
  QWidget* marker = header()->DropMarker();
  // The marker's position is taken as a screen position; subtracting the header's origin gives
  // header coordinates. The 20 added below matches the offset of the rendered list.
  const QPoint at = marker->pos() - header()->viewport()->mapToGlobal(QPoint(0, 0));
  QImage out(shot.width(), shot.height() + pressed.height() + 10, QImage::Format_ARGB32);
  out.fill(Qt::white);
  {
    QPainter p(&out);
    p.drawImage(0, 0, shot);
    // The marker is not part of the rendered list, so its shape is painted in by filling its mask
    // with red. Clipping must go off again before the pressed header is drawn.
    p.setClipRegion(marker->mask().translated(at + QPoint(0, 20)));
    p.fillRect(QRect(at + QPoint(0, 20), marker->size()), Qt::red);
    p.setClipping(false);
    p.drawImage(0, shot.height() + 10, pressed);
  }
  // Lets go far outside the header, over no column, to end the drag before the list is captured.
  Drop(QPoint(-50, -50));
  const std::string path = std::string(HALD_CONSOLE_SCREENSHOT_DIR) + "/flat-header.png";
  consoletest::Screenshot(&list, "flat-list");
  out.save(QString::fromStdString(path));
}

}  // namespace
