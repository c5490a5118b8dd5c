// The customisable toolbar on a frame: docking layouts, removal, clicks, check boxes, drop-downs,
// drags between bars (copy with Ctrl, move without), the saved buttons, and its pictures.
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"
#include "uikit/toolbars/ToolBarTestFrame.h"

namespace {

// The commands in bar order, with 0 for a separator, so one comparison checks both the order and
// the grouping.
std::vector<UINT> Ids(TKCustomToolBar* bar) {
  std::vector<UINT> ids;
  for (int i = 0; i < bar->GetButtonCount(); ++i) ids.push_back(bar->GetItemID(i));
  return ids;
}

// The rectangle is in client coordinates. Mouse events need ClientRectInWidget's offset added, and
// drops need ClientToScreen.
QRect ItemRect(TKCustomToolBar* bar, int index) {
  QRect r;
  bar->GetItemRect(index, &r);
  return r;
}

}  // namespace

TEST(TKCustomToolBar, TheDefaultBarIsOneRowOnTopAndOneButtonARowOnTheLeft) {
  ToolBarFixture f;
  TKCustomToolBar* bar = f.Docked(0xE800, DefaultButtons());
  for (int i = 0; i < bar->GetButtonCount(); ++i) EXPECT_EQ(ItemRect(bar, i).y(), ItemRect(bar, 0).y()) << i;
  EXPECT_EQ(ItemRect(bar, 2).width(), 37);  // two-part buttons docked on top
  EXPECT_EQ(ItemRect(bar, 3).width(), 37);
  const QMargins top = bar->LayoutBorders(TRUE);
  // The borders are asked of the bar itself, so just the button height of 22 is fixed here.
  EXPECT_EQ(bar->height(), 22 + top.top() + top.bottom());

  f.frame->DockControlBar(bar, AFX_IDW_DOCKBAR_LEFT);
  f.frame->RecalcLayout();
  // The 14 pixels of the arrow part go: 37 - 14 = 23, the width of a plain button.
  EXPECT_EQ(ItemRect(bar, 2).width(), 23);  // docked on a side: plain buttons
  EXPECT_EQ(ItemRect(bar, 2).x(), ItemRect(bar, 0).x());
  // Button, separator (ends its row, 5 pixels), two-part, two-part, separator, ...
  EXPECT_EQ(ItemRect(bar, 2).y() - ItemRect(bar, 0).y(), 22 + 5);
  // No separator stands between these two, so the step is one button height, without the extra 5.
  EXPECT_EQ(ItemRect(bar, 3).y() - ItemRect(bar, 2).y(), 22);
  const QMargins side = bar->LayoutBorders(FALSE);
  EXPECT_EQ(bar->width(), 23 + side.left() + side.right());

  f.frame->DockControlBar(bar, AFX_IDW_DOCKBAR_TOP);
  f.frame->RecalcLayout();
  // The arrow part comes back, so the narrow form belongs to the docking side and is not a lasting
  // change to the button.
  EXPECT_EQ(ItemRect(bar, 2).width(), 37);
}

// RemoveButton returns true while the bar still has buttons. It returns false when the last one
// has gone and also for an index out of range, so false alone does not tell whether the bar was
// deleted.
TEST(TKCustomToolBar, AUserBarGoesWithItsLastButtonAndADefaultBarStaysEmpty) {
  ToolBarFixture f;
  TKCustomToolBar* def = f.Docked(0xE800, {32775, 0, 32798});
  TKCustomToolBar* user = f.Docked(0xE820, {32776});
  user->SetAutoDelete(TRUE);
  // A QPointer turns null when its object is destroyed, so the deletion can be checked without
  // touching a dead bar.
  QPointer<TKCustomToolBar> watch(user);

  EXPECT_TRUE(def->RemoveButton(0));  // the separator that led goes too
  EXPECT_EQ(Ids(def), std::vector<UINT>{32798});
  EXPECT_FALSE(def->RemoveButton(0));
  EXPECT_TRUE(def->IsWindow());
  const QMargins m = def->LayoutBorders(TRUE);
  // Even without buttons the bar keeps the room of one plain button, 23 by 22, inside its borders.
  EXPECT_EQ(def->CalcFixedLayout(FALSE, TRUE), QSize(23 + m.left() + m.right(), 22 + m.top() + m.bottom()));
  EXPECT_FALSE(def->RemoveButton(0));  // out of range

  EXPECT_FALSE(user->RemoveButton(0));
  // Deferred deletions wait for an event loop, which the test does not run, so they are carried
  // out here by hand. Without this, watch would still be set.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(f.frame->GetControlBar(0xE820), nullptr);

  // Floating, its floating frame goes with it.
  TKCustomToolBar* floating = f.site->NewUserToolBar(QString());
  floating->SetButtons(std::vector<UINT>{32787}.data(), 1);
  f.frame->FloatControlBar(floating, QPoint(300, 300));
  // Fetched before the removal, because the way to the floating frame leads through the bar, which
  // is deleted with its last button.
  QPointer<QWidget> mini(floating->m_pDockBar->parentWidget());
  ASSERT_TRUE(mini);
  floating->RemoveButton(0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(mini.isNull());
}

TEST(TKCustomToolBar, AClickFiresTheCommandAndCheckBoxesToggleUnlessDisabled) {
  ToolBarFixture f;
  TKCustomToolBar* a = f.Docked(0xE800, {32775, 32798, 32776});
  TKCustomToolBar* b = f.Docked(0xE801, {32798});
  // An entry in checks makes the button a check box at the next Idle, as the assertion below
  // confirms. The buttons were not created as check boxes, so Idle has to run before the clicks.
  f.frame->checks[32798] = 0;
  f.frame->checks[32776] = 0;
  f.frame->enabled[32776] = false;
  f.Idle();
  ASSERT_TRUE(a->GetButtonStyle(1) & TKBBS_CHECKBOX);

  QTest::mouseClick(a, Qt::LeftButton, {}, f.At(a, 0));
  EXPECT_EQ(f.frame->commands, std::vector<UINT>{32775});
  // The prompt of the command shows during the click and the idle message replaces it afterwards.
  EXPECT_EQ(f.frame->prompts, (std::vector<UINT>{32775, AFX_IDS_IDLEMESSAGE}));
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);

  // Checked in every bar that has it.
  QTest::mouseClick(a, Qt::LeftButton, {}, f.At(a, 1));
  EXPECT_TRUE(a->GetButtonStyle(1) & TKBBS_CHECKED);
  EXPECT_TRUE(b->GetButtonStyle(0) & TKBBS_CHECKED);

  // A disabled check box neither toggles nor fires.
  f.frame->commands.clear();
  QTest::mouseClick(a, Qt::LeftButton, {}, f.At(a, 2));
  EXPECT_FALSE(a->GetButtonStyle(2) & TKBBS_CHECKED);
  EXPECT_TRUE(f.frame->commands.empty());
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);

  // Released outside the button: nothing.
  QTest::mousePress(a, Qt::LeftButton, {}, f.At(a, 0));
  // With the capture, a gets the move and the release even when they happen outside the button,
  // which is how it can cancel the click.
  EXPECT_EQ(TKWnd::GetCapture(), a);
  EXPECT_TRUE(a->GetButtonStyle(0) & TKBBS_PRESSED);
  // The buttons are 22 high, so 40 pixels further down is outside whatever the starting point in
  // the button.
  QTest::mouseMove(a, f.At(a, 0, QPoint(0, 40)));
  EXPECT_FALSE(a->GetButtonStyle(0) & TKBBS_PRESSED);
  QTest::mouseRelease(a, Qt::LeftButton, {}, f.At(a, 0, QPoint(0, 40)));
  EXPECT_TRUE(f.frame->commands.empty());
}

TEST(TKCustomToolBar, ADropDownNeverCapturesAndSendsOneNotification) {
  ToolBarFixture f;
  TKCustomToolBar* bar = f.Docked(0xE800, {32775, 32809});
  bar->SetButtonStyle(0, bar->GetButtonStyle(0) | TKBBS_DROPDOWN);
  QTest::mousePress(bar, Qt::LeftButton, {}, f.At(bar, 0));
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  EXPECT_EQ(f.frame->notes, (std::vector<std::pair<int, int>>{{TKBN_DROPDOWN, 32775}}));
  // The press is over once the notification is sent, so the release below finds nothing to fire.
  EXPECT_FALSE(bar->GetButtonStyle(0) & TKBBS_PRESSED);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, f.At(bar, 0));
  EXPECT_TRUE(f.frame->commands.empty());

  // A two-part button: the arrow fires its own command; as a drop-down it notifies instead.
  const QRect r = ItemRect(bar, 1);
  // The button is 37 wide with the arrow in the last 14 pixels, so x 30 hits the arrow, and 20
  // further left, x 10, hits the main part. The added offset turns client into widget coordinates,
  // which QTest expects.
  const QPoint arrow = r.topLeft() + QPoint(30, 10) + bar->ClientRectInWidget().topLeft();
  QTest::mouseClick(bar, Qt::LeftButton, {}, arrow);
  EXPECT_EQ(f.frame->commands, std::vector<UINT>{32811});
  QTest::mouseClick(bar, Qt::LeftButton, {}, arrow - QPoint(20, 0));
  EXPECT_EQ(f.frame->commands, (std::vector<UINT>{32811, 32809}));
  bar->SetButtonStyle(1, bar->GetButtonStyle(1) | TKBBS_DROPDOWN);
  f.frame->notes.clear();
  QTest::mousePress(bar, Qt::LeftButton, {}, arrow);
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  // The notification names the button's main command 32809, not the 32811 that the arrow fired
  // before.
  EXPECT_EQ(f.frame->notes, (std::vector<std::pair<int, int>>{{TKBN_DROPDOWN, 32809}}));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, arrow);
}

TEST(TKCustomToolBar, DraggingInCustomizeModeMovesAndWithCtrlCopies) {
  for (bool ctrl : {false, true}) {
    ToolBarFixture f;
    TKCustomToolBar* a = f.Docked(0xE800, {32775, 32798, 32776});
    TKCustomToolBar* b = f.Docked(0xE801, {32787, 32771});
    a->SetCustomizeMode(TRUE);
    b->SetCustomizeMode(TRUE);
    const Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;
    const QPoint from = f.At(a, 0);
    QTest::mousePress(a, Qt::LeftButton, mods, from);
    EXPECT_EQ(a->GetSelectedIndex(), 0);
    // Over b's second button.
    const QPoint to = a->mapFromGlobal(b->mapToGlobal(f.At(b, 1, QPoint(4, 0))));
    // The events of the whole drag go to a, where it began, so the target on b is expressed in a's
    // coordinates.
    QTest::mouseMove(a, to);
    QTest::mouseRelease(a, Qt::LeftButton, mods, to);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The drop point lies right of the centre of b's second button, so the new one goes in after
    // it, at index 2.
    EXPECT_EQ(Ids(b), (std::vector<UINT>{32787, 32771, 32775})) << ctrl;
    EXPECT_EQ(Ids(a), ctrl ? (std::vector<UINT>{32775, 32798, 32776}) : (std::vector<UINT>{32798, 32776}));
    // The dropped button is selected, in the one bar that holds the selection.
    EXPECT_EQ(b->GetSelectedIndex(), 2) << ctrl;
    EXPECT_EQ(a->GetSelectedIndex(), -1) << ctrl;
    EXPECT_EQ(f.site->GetSelectionBar(), b);
  }
}

TEST(TKCustomToolBar, TheSelectedButtonMovedAPixelStaysAndFivePixelsGetsASeparator) {
  ToolBarFixture f;
  TKCustomToolBar* a = f.Docked(0xE800, {32775, 32798, 32776});
  a->SetCustomizeMode(TRUE);
  a->SelectButton(1);
  // Drops the button dx pixels from where it stands now and returns whether the bar changed. The
  // index is looked up each time, because the separator put in by one drop shifts the button from
  // 1 to 2.
  auto dropAt = [&](int dx) {
    const QRect r = ItemRect(a, a->CommandToIndex(32798));
    return a->EndButtonDrag(a->CommandToIndex(32798), QRect(a->ClientToScreen(r.topLeft() + QPoint(dx, 0)), r.size()), FALSE);
  };
  EXPECT_FALSE(dropAt(1));
  EXPECT_EQ(Ids(a), (std::vector<UINT>{32775, 32798, 32776}));
  EXPECT_TRUE(dropAt(5));
  EXPECT_EQ(Ids(a), (std::vector<UINT>{32775, 0, 32798, 32776}));
  EXPECT_EQ(a->GetSelectedIndex(), 2);
  EXPECT_TRUE(dropAt(-5));  // back: the separator before it goes
  EXPECT_EQ(Ids(a), (std::vector<UINT>{32775, 32798, 32776}));
}

TEST(TKCustomToolBar, FlyByMakesTheButtonUnderTheMouseHotInCoolLookOnly) {
  ToolBarFixture f;
  TKCustomToolBar* cool = f.Docked(0xE800, {32775, 32798});
  TKCustomToolBar* plain = f.Docked(0xE801, {32775, 32798}, AFX_IDW_DOCKBAR_TOP, 0);
  QTest::mouseMove(cool, f.At(cool, 1));
  EXPECT_EQ(cool->GetHotIndex(), 1);
  EXPECT_TRUE(cool->GetButtonStyle(1) & TKBBS_HOT);
  QTest::mouseMove(cool, f.At(cool, 0));
  EXPECT_EQ(cool->GetHotIndex(), 0);
  // The old hot button must lose the style when another gets it, so a single button is hot at a
  // time.
  EXPECT_FALSE(cool->GetButtonStyle(1) & TKBBS_HOT);
  QTest::mouseMove(plain, f.At(plain, 1));
  EXPECT_EQ(plain->GetHotIndex(), -1);
}

TEST(TKCustomToolBar, DroppingOutsideEveryBarRemovesOrMakesAUserBar) {
  ToolBarFixture f;
  TKCustomToolBar* a = f.Docked(0xE800, {32775, 32798, 32776});
  const QRect r = ItemRect(a, 1);
  const QRect away(a->ClientToScreen(r.topLeft()) + QPoint(200, 200), r.size());
  // A copy into empty space makes a floating user toolbar holding the button.
  EXPECT_TRUE(a->EndButtonDrag(1, away, TRUE));
  // The new bar is found by its control bar ID, the same 0xE820 that the tests give their own user
  // bar.
  auto* user = qobject_cast<TKCustomToolBar*>(f.frame->GetControlBar(0xE820));
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->IsFloating());
  EXPECT_EQ(Ids(user), std::vector<UINT>{32798});
  EXPECT_EQ(user->GetWindowText(), "ToolBar1");
  EXPECT_EQ(Ids(a).size(), 3u);
  // Over the open customize dialog: nothing.
  f.site->m_exclusion = away.adjusted(-5, -5, 5, 5).translated(0, 300);
  EXPECT_FALSE(a->EndButtonDrag(1, away.translated(0, 300), FALSE));
  EXPECT_EQ(Ids(a).size(), 3u);
  // A move into empty space removes it.
  EXPECT_TRUE(a->EndButtonDrag(1, away.translated(0, 150), FALSE));
  EXPECT_EQ(Ids(a), (std::vector<UINT>{32775, 32776}));
  // A bar that refuses foreign buttons keeps them out.
  a->m_dwFlags = 1;
  const QRect onUser(user->ClientToScreen(ItemRect(user, 0).topLeft()), r.size());
  EXPECT_FALSE(a->EndButtonDrag(0, onUser, TRUE));
  EXPECT_EQ(Ids(user), std::vector<UINT>{32798});
}

TEST(TKCustomToolBar, TheSavedButtonsAreRecordsOfCommandsAndSeparators) {
  ToolBarFixture f;
  TKCustomToolBar* bar = f.Docked(0xE800, {32775, 0, 32809});
  const std::vector<std::uint8_t> bytes = TKPackButtonRecords(bar->GetButtonRecords());
  EXPECT_EQ(bytes.size(), 15u);
  TKCustomToolBar* other = f.Docked(0xE801, {57689});
  // Setting the records replaces what the bar had: 57689 is gone afterwards.
  other->SetButtonRecords(TKUnpackButtonRecords(bytes.data(), bytes.size()));
  EXPECT_EQ(Ids(other), (std::vector<UINT>{32775, 0, 32809}));
  EXPECT_TRUE(other->GetButton(1)->IsSeparator());
  // The class is chosen again from the command 32809, since the saved record only holds the ID.
  EXPECT_EQ(other->GetButton(2)->GetButtonClass(), &TKSplitButton::classTKSplitButton);

  // Common-control button records: state byte into bits 16-23, style byte into the low byte.
  const TKTBBUTTON recs[] = {{0, 32776, 0x04, 0x2}, {0, 0, 0, 0}};
  other->SendMessage(TB_ADDBUTTONS, 2, reinterpret_cast<LPARAM>(recs));
  EXPECT_EQ(Ids(other), (std::vector<UINT>{32775, 0, 32809, 32776, 0}));
  // State 0x04 moved up 16 bits is 0x40000, and style 0x2 makes it 0x40002. The mask leaves out
  // the other bits, which the record does not set.
  EXPECT_EQ(other->GetButtonStyle(3) & 0xFF00FF, 0x40002u);
  EXPECT_EQ(other->SendMessage(TB_DELETEBUTTON, 3), TRUE);
  // Deleting 32776 leaves the separator at the end with nothing after it, so it goes as well.
  EXPECT_EQ(Ids(other), (std::vector<UINT>{32775, 0, 32809}));
}

namespace {
// A button that takes the keyboard focus (as a menu bar's text buttons do).
class FocusButton : public TKBarButton {
 public:
  static const TKButtonClass cls;
  FocusButton() { m_nKind = 3; }
};
// The bar creates buttons through this entry's function, so a type map can name a class the
// toolbar code does not know.
const TKButtonClass FocusButton::cls = {[]() -> TKBarButton* { return new FocusButton; }, "FocusButton"};
}  // namespace

TEST(TKCustomToolBar, WindowButtonsActivateInTurnAndWrap) {
  ToolBarFixture f;
  // Commands 1, 2 and 3 become focus buttons, while 32775 is not listed and stays a plain button.
  // The empty entry ends the table.
  static const TKButtonTypeEntry map[] = {
      {&FocusButton::cls, 1, 0, {}}, {&FocusButton::cls, 2, 0, {}}, {&FocusButton::cls, 3, 0, {}}, {}};
  auto* bar = new TKCustomToolBar;
  bar->SetButtonTypeMap(map);
  bar->Create(f.frame, "Focus", WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_SIZE_DYNAMIC, 0x100, 0xE810);
  // Index and command differ here: index 0 is command 1, index 2 is command 2 and index 3 is
  // command 3. The methods take indexes, but the notifications carry commands.
  const UINT ids[] = {1, 32775, 2, 3};
  bar->SetButtons(ids, 4);
  bar->SetButtonStyle(3, bar->GetButtonStyle(3) | TKBBS_DISABLED);
  EXPECT_EQ(bar->FirstWndButton(), 0);
  EXPECT_EQ(bar->LastWndButton(), 2);  // the disabled one does not count
  // With no active button, forward starts at the first and backward at the last.
  EXPECT_EQ(bar->NextWndButton(TRUE), 0);
  EXPECT_EQ(bar->NextWndButton(FALSE), 2);
  bar->ActivateWndButton(2);
  EXPECT_EQ(bar->NextWndButton(TRUE), 0);  // wraps
  // Going back from 2 skips the plain button at 1.
  EXPECT_EQ(bar->NextWndButton(FALSE), 0);
  bar->ActivateWndButton(1);  // a plain button is no window button
  EXPECT_EQ(bar->GetActiveWndButton(), 2);
  bar->ActivateWndButton(0);
  // The old button is told to stop before the new one starts, and the refused call for index 1
  // leaves no trace.
  EXPECT_EQ(f.frame->notes, (std::vector<std::pair<int, int>>{{TKBN_ACTIVATE, 2}, {TKBN_DEACTIVATE, 2}, {TKBN_ACTIVATE, 1}}));
  // The mouse: a move over another window button activates it, a press on the active one ends it.
  QRect r;
  bar->GetItemRect(2, &r);
  EXPECT_TRUE(bar->WndButtonMouseFilter(r.center(), FALSE));
  EXPECT_EQ(bar->GetActiveWndButton(), 2);
  EXPECT_TRUE(bar->WndButtonMouseFilter(r.center(), TRUE));
  EXPECT_EQ(bar->GetActiveWndButton(), -1);
  // Moving the mouse only switches between window buttons once one is active; it does not start
  // the mode.
  EXPECT_FALSE(bar->WndButtonMouseFilter(r.center(), FALSE));
}

TEST(TKCustomToolBarPictures, EachLookWithButtonsInEachState) {
  ToolBarFixture f(QRect(40, 40, 520, 300));
  const std::vector<UINT> ids = {32775, 32798, 32776, 0, 57689, 57667, 32787, 0, 32809, 32812, 32771, 32796};
  TKCustomToolBar* cool = f.Docked(0xE800, ids, AFX_IDW_DOCKBAR_TOP, 0x300);
  TKCustomToolBar* plain = f.Docked(0xE801, ids, AFX_IDW_DOCKBAR_TOP, 0);
  TKCustomToolBar* custom = f.Docked(0xE802, ids, AFX_IDW_DOCKBAR_TOP, 0x300);
  custom->SetCustomizeMode(TRUE);
  custom->SelectButton(1);
  // custom is left out, so its picture shows the selection frame on buttons in their normal state.
  for (TKCustomToolBar* bar : {cool, plain}) {
    // normal, hot, pressed, |, checked, disabled, indeterminate, |, two-part arrow pressed,
    // disabled and checked, ...
    bar->SetButtonStyle(1, bar->GetButtonStyle(1) | TKBBS_HOT);
    bar->SetButtonStyle(2, bar->GetButtonStyle(2) | TKBBS_PRESSED);
    bar->SetButtonStyle(4, bar->GetButtonStyle(4) | TKBBS_CHECKED);
    bar->SetButtonStyle(5, bar->GetButtonStyle(5) | TKBBS_DISABLED);
    bar->SetButtonStyle(6, bar->GetButtonStyle(6) | TKBBS_INDETERMINATE);
    bar->SetButtonStyle(8, bar->GetButtonStyle(8) | TKBBS_ARROWPRESSED);
    bar->SetButtonStyle(9, bar->GetButtonStyle(9) | TKBBS_CHECKED);
    bar->SetButtonStyle(10, bar->GetButtonStyle(10) | TKBBS_DISABLED | TKBBS_CHECKED);
  }
  TKCustomToolBar* side = f.Docked(0xE803, DefaultButtons(), AFX_IDW_DOCKBAR_LEFT);
  (void)side;
  // Large buttons: images stretched to 22 x 24.
  auto* large = new TKBmpMgr;
  large->AddBitmap(139, 0, StripIds().data(), int(StripIds().size()));
  large->SetSmallImages(FALSE);
  TKCustomToolBar* big = f.Docked(0xE804, DefaultButtons(), AFX_IDW_DOCKBAR_BOTTOM);
  big->SetBmpMgr(large);
  // A new store starts with one reference. This gives up the test's own, and the store lives on
  // through the one the bar holds, so it must come after SetBmpMgr.
  large->Release();
  big->RecalcButtonSizes();
  // The image plus 7 each way: 22 + 7 = 29 and 24 + 7 = 31. Small images of 16 by 15 give the
  // usual 23 by 22 in the same way.
  EXPECT_EQ(ItemRect(big, 0).size(), QSize(29, 31));
  EXPECT_EQ(big->GetButton(1)->m_cx, (22 + 8) / 3);
  // The same sum with a small image is 16 + 21 = 37.
  EXPECT_EQ(ItemRect(big, 2).width(), 22 + 21);
  f.frame->RecalcLayout();
  const QImage shot = f.frame->grab().toImage();
  EXPECT_TRUE(shot.save(UikitShotPath("toolbar-looks-and-states")));
  // Some button pixels differ from the face: the images were drawn.
  const QRect r = ItemRect(cool, 0).translated(cool->mapTo(f.frame, cool->ClientRectInWidget().topLeft()));
  // The centre is used because it falls on the image. The rectangle was first moved from the bar's
  // client area to the frame, whose picture is examined.
  EXPECT_NE(shot.pixelColor(r.center()), QColor(192, 192, 192));
}

TEST(TKCustomToolBarPictures, AWrappedFloatingBar) {
  ToolBarFixture f;
  const std::vector<UINT> ids = {32775, 32798, 32776, 0, 57689, 57667, 32787, 0, 32809, 32771, 32796, 32799};
  TKCustomToolBar* bar = f.Docked(0xE800, ids);
  f.frame->FloatControlBar(bar, QPoint(200, 200));
  // Asks for 76 pixels, about three buttons, and LM_COMMIT makes the bar keep the resulting rows
  // instead of only measuring them.
  bar->CalcDynamicLayout(3 * 22 + 10, LM_HORZ | LM_LENGTHY | LM_COMMIT);
  auto* mini = qobject_cast<TKMiniDockFrameWnd*>(bar->m_pDockBar->parentWidget());
  ASSERT_NE(mini, nullptr);
  mini->RecalcLayout();
  // The wrap style marks the end of a row, so there is one row more than there are marks.
  int rows = 1;
  for (int i = 0; i < bar->GetButtonCount(); ++i)
    if (bar->GetButtonStyle(i) & TKBBS_WRAP) ++rows;
  EXPECT_GE(rows, 2);
  UikitShot(mini, "toolbar-wrapped-floating");
}

// The default bar floating as narrow as a user can drag it: no wider than asked, every button seen.
TEST(TKCustomToolBarPictures, TheDefaultBarFloatingNarrow) {
  ToolBarFixture f;
  TKCustomToolBar* bar = f.Docked(0xE800, DefaultButtons());
  f.frame->FloatControlBar(bar, QPoint(200, 200));
  // Each width is committed in turn, so the checks and the picture below see the layout for 71. Up
  // to 2 pixels over the request are accepted, for example 68 for 66.
  for (int width : {66, 68, 71}) {
    const QSize size = bar->CalcDynamicLayout(width, LM_HORZ | LM_COMMIT);
    EXPECT_LE(size.width(), width + 2) << width;
  }
  auto* mini = qobject_cast<TKMiniDockFrameWnd*>(bar->m_pDockBar->parentWidget());
  ASSERT_NE(mini, nullptr);
  mini->RecalcLayout();
  for (int i = 0; i < bar->GetButtonCount(); ++i)
    if (!bar->GetButton(i)->IsSeparator()) {
      // QRect::right() is the last column inside the rectangle, so a button may end exactly on the
      // client's last column.
      EXPECT_LE(ItemRect(bar, i).right(), bar->GetClientRect().right()) << i;
    }
  UikitShot(mini, "toolbar-default-floating-narrow");
}
