// Flexible layouts, pages and sheets: where controls go as their window grows, a layout that
// waits for a missing control, and which pages a sheet writes.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>

#include "console/flex/CNSFlexLayout.h"
#include "console/flex/CNSFlexPropertyPage.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/support/ConsoleTestSupport.h"

namespace {

// Each edge moves by its fraction of the growth, cut to whole pixels. At one half, a growth of 51
// by 7 moves the control by 25 and 3, from 10, 20 to 35, 23. Negative growth counts as none.
TEST(FlexPlace, ConstraintKinds) {
  const CNSFlexHorzConstraint half(0.5f, 0.5f);
  const CNSFlexVertConstraint halfV(0.5f, 0.5f);
  struct Case {
    const char* name;
    // Held by reference, so the constraints must outlive the table; the two halves are therefore
    // named locals above it.
    const CNSFlexHorzConstraint& h;
    const CNSFlexVertConstraint& v;
    int dw, dh;
    // QRect takes width and height, while FlexPlace takes edges: left 10 and right 110 give a
    // width of 100.
    QRect want;
  };
  // Base rectangle: left 10, top 20, right 110, bottom 70.
  const Case cases[] = {
      {"fixed", flexHorzFixed, flexVertFixed, 50, 40, QRect(10, 20, 100, 50)},
      {"move", flexHorzMove, flexVertMove, 50, 40, QRect(60, 60, 100, 50)},
      {"stretch", flexHorzStretch, flexVertStretch, 50, 40, QRect(10, 20, 150, 90)},
      {"move right, stretch down", flexHorzMove, flexVertStretch, 50, 40, QRect(60, 20, 100, 90)},
      {"half of an odd growth truncates", half, halfV, 51, 7, QRect(35, 23, 100, 50)},
      {"narrower than the base", flexHorzStretch, flexVertMove, -30, -5, QRect(10, 20, 100, 50)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FlexPlace(10, 20, 110, 70, c.dw, c.dh, c.h, c.v), c.want) << c.name;
}

// The id is carried only by the object name, as a decimal string, so a control made after Add can
// still be matched to its entry. The owner widget deletes the control.
QWidget* Control(QWidget* owner, int id, QRect r) {
  auto* w = new QWidget(owner);
  w->setObjectName(QString::number(id));
  w->setGeometry(r);
  return w;
}

TEST(FlexLayout, AppliesAndWaitsForMissingControls) {
  consoletest::EnsureApplication();
  QWidget owner;
  owner.resize(200, 100);
  QWidget* list = Control(&owner, 1, QRect(0, 0, 150, 100));
  QWidget* button = Control(&owner, 2, QRect(160, 70, 30, 20));
  CNSFlexLayout layout(&owner);
  // Growth is measured from this size: Apply(300, 160) means 100 wider and 60 taller.
  layout.SetBaseSize(200, 100);
  layout.Add(1, flexHorzStretch, flexVertStretch);
  layout.Add(2, flexHorzMove, flexVertMove);
  layout.Add(3, flexHorzMove, flexVertFixed);  // not made yet

  // One registered control is missing: nothing moves, and the layout is not taken.
  layout.Apply(300, 160);
  // Apply is all or nothing: the two controls that do exist keep their places as well.
  EXPECT_FALSE(layout.IsInitialised());
  EXPECT_EQ(list->geometry(), QRect(0, 0, 150, 100));
  EXPECT_EQ(button->geometry(), QRect(160, 70, 30, 20));

  // Once it exists, the next Apply places everything from the base rectangles.
  QWidget* third = Control(&owner, 3, QRect(5, 5, 10, 10));
  layout.Apply(300, 160);
  EXPECT_TRUE(layout.IsInitialised());
  EXPECT_EQ(list->geometry(), QRect(0, 0, 250, 160));
  EXPECT_EQ(button->geometry(), QRect(260, 130, 30, 20));
  // Left goes from 5 to 105 with the growth of 100, while the fixed vertical constraint ignores
  // the growth of 60.
  EXPECT_EQ(third->geometry(), QRect(105, 5, 10, 10));
  // Back to a smaller size: the base places, never less.
  layout.Apply(120, 50);
  // Places are worked out from the stored base rectangles, not from the present geometry, so
  // repeated resizing adds up no error.
  EXPECT_EQ(list->geometry(), QRect(0, 0, 150, 100));
  EXPECT_EQ(button->geometry(), QRect(160, 70, 30, 20));
}

// Counts how often it is written. With valid false, UpdateData fails the way a page with bad input
// would.
class RecordingPage : public CNSFlexPropertyPage {
 public:
  RecordingPage(int id, bool valid = true)
      : CNSFlexPropertyPage(id, QStringLiteral("Page %1").arg(id), QSize(200, 120)), valid_(valid) {}
  bool UpdateData(bool) override { return valid_; }
  bool OnApply() override {
    ++applied;
    return true;
  }
  int applied = 0;
  bool valid_;
};

// Lets a test switch the sheet-wide check on and off. The context starts at -1, so a 7 proves that
// the check was called and with what.
class CheckedSheet : public CNSFlexPropertySheet {
 public:
  using CNSFlexPropertySheet::CNSFlexPropertySheet;
  bool ValidateSheet(int context) override {
    seenContext = context;
    return sheetValid;
  }
  bool sheetValid = true;
  int seenContext = -1;
};

TEST(FlexSheet, OkAndApplyWriteOnlyShownPagesAfterTheChecks) {
  consoletest::EnsureApplication();
  CheckedSheet sheet(QStringLiteral("Sheet"), nullptr, 0, 7);
  auto* first = new RecordingPage(1);
  auto* second = new RecordingPage(2);
  auto* third = new RecordingPage(3);
  sheet.AddPage(first);
  sheet.AddPage(second);
  sheet.AddPage(third);
  sheet.setAttribute(Qt::WA_DontShowOnScreen);
  sheet.show();
  // Page indices start at 0, so this shows the second page; show() has already shown the first.
  sheet.SetActivePage(1);  // the third page is never shown

  ASSERT_TRUE(sheet.Button(CNSFlexPropertySheet::ID_APPLY_NOW));
  EXPECT_FALSE(sheet.Button(CNSFlexPropertySheet::ID_APPLY_NOW)->isEnabled());
  second->SetModified();
  EXPECT_TRUE(sheet.Button(CNSFlexPropertySheet::ID_APPLY_NOW)->isEnabled());

  sheet.sheetValid = false;
  // The sheet check runs before any page is written, so a refusal leaves both counters at 0.
  EXPECT_FALSE(sheet.OnApplyNow());
  EXPECT_EQ(sheet.seenContext, 7);
  EXPECT_EQ(first->applied + second->applied, 0);

  sheet.sheetValid = true;
  EXPECT_TRUE(sheet.OnApplyNow());
  // The first page was never marked as modified but is written too: what counts is that it has
  // been shown.
  EXPECT_EQ(first->applied, 1);
  EXPECT_EQ(second->applied, 1);
  EXPECT_EQ(third->applied, 0);
  // A successful apply clears the page's modified mark, and the Apply button goes grey with it.
  EXPECT_FALSE(second->IsModified());
  EXPECT_FALSE(sheet.Button(CNSFlexPropertySheet::ID_APPLY_NOW)->isEnabled());

  EXPECT_TRUE(sheet.OnOK());
  EXPECT_EQ(sheet.result(), CNSFlexPropertySheet::IDOK);
  // OK also passes over the page that was never shown.
  EXPECT_EQ(third->applied, 0);
}

TEST(FlexSheet, InvalidActivePageKeepsTheSheetOpen) {
  consoletest::EnsureApplication();
  CNSFlexPropertySheet sheet(QStringLiteral("Sheet"), nullptr, 0, 0, CNSFlexPropertySheet::kNoApply);
  // Its UpdateData returns false, which must stop OnOK before OnApply is reached.
  auto* page = new RecordingPage(1, false);
  sheet.AddPage(page);
  sheet.setAttribute(Qt::WA_DontShowOnScreen);
  sheet.show();
  // With kNoApply the button is not made at all, so callers must expect a null pointer.
  EXPECT_EQ(sheet.Button(CNSFlexPropertySheet::ID_APPLY_NOW), nullptr);
  EXPECT_FALSE(sheet.OnOK());
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(page->applied, 0);
}

TEST(FlexSheet, GrowsFromItsFirstSizeWithButtonsInTheCorner) {
  consoletest::EnsureApplication();
  CNSFlexPropertySheet sheet(QStringLiteral("Sheet"));
  EXPECT_FALSE(sheet.ResizePage());  // not placed before it is initialised
  sheet.AddPage(new RecordingPage(1));
  sheet.setAttribute(Qt::WA_DontShowOnScreen);
  sheet.show();
  ASSERT_TRUE(sheet.IsInitialised());
  const QSize first = sheet.size();
  // The first size is also the smallest, so growth from it is never negative.
  EXPECT_EQ(sheet.minimumSize(), first);
  QPushButton* ok = sheet.Button(CNSFlexPropertySheet::IDOK);
  const QRect okBefore = ok->geometry();
  const QRect tabsBefore = sheet.GetTabControl()->geometry();
  sheet.resize(first + QSize(80, 60));
  // The button moves by the whole growth and keeps its size; the tab control keeps its top left
  // corner and only its right and bottom edges move.
  EXPECT_EQ(ok->geometry(), okBefore.translated(80, 60));
  EXPECT_EQ(sheet.GetTabControl()->geometry(), tabsBefore.adjusted(0, 0, 80, 60));
  EXPECT_TRUE(sheet.ResizePage());
  consoletest::Screenshot(&sheet, "flex-sheet");
}

}  // namespace
