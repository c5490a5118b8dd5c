/*
 * Drives a whole MDI frame through real key, mouse and window events and checks what follows:
 * command routing, the menu bar's menus and child buttons, control bars living in MDI children,
 * and saved layouts. An MDITestFrame supplies the frame with its menus and default toolbar, and
 * document or bar children are added to it. Many effects arrive through posted events or idle
 * work, so MDITestFrame::Idle stands between an action and the checks on it. The last test also
 * needs a real pointer and screen, and skips itself without them.
 */
#include <gtest/gtest.h>

#include <QScreen>

#include "uikit/UikitTestSupport.h"
#include "uikit/mdi/MDITestFrame.h"

#include <QMenu>
#include <QTimer>

#include "uikit/bars/TKDockState.h"
#include "uikit/dockstate/MemoryProfile.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/TKCmdUI.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

// These lists must match the menus MDITestFrame registers as 128, 200 and 201, in the same order.
const QStringList kFrameMenu = {"&File", "&View", "&Help"};
const QStringList kTextMenu = {"&File", "&Edit", "&View", "&Window", "&Help"};
const QStringList kChartMenu = {"&File", "&Chart", "&Window", "&Help"};

// A document child that takes command 500 (enabled or not as the test says) and help requests,
// and keeps what reached it.
class CommandChild : public TKMDIChildWnd {
 public:
  bool enables = true;
  std::vector<UINT> commands;
  std::vector<LPARAM> helps;

 protected:
  // Returning true ends the routing at this child. Other messages go on to the base class, which
  // the child needs to work as a window.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == WM_COMMAND && LOWORD(wParam) == 500) {
      commands.push_back(500);
      result = 0;
      return true;
    }
    // The lParam is tested before it is read as a TKCmdUI pointer, so a message without one falls
    // through to the base class.
    if (message == TKCmdUI::Message() && lParam && reinterpret_cast<TKCmdUI*>(lParam)->m_nID == 500) {
      reinterpret_cast<TKCmdUI*>(lParam)->Enable(enables);
      result = TRUE;
      return true;
    }
    if (message == WM_COMMANDHELP) {
      helps.push_back(lParam);
      result = TRUE;
      return true;
    }
    return TKMDIChildWnd::OnMessage(message, wParam, lParam, result);
  }
};

// Commands from keys and toolbar buttons, the buttons' states and help (F1) go to the active
// child first; with no child the frame's own help is asked of the application.
TEST(TKMDIFrameWnd, CommandsAndHelpGoToTheActiveChildFirst) {
  MDITestFrame f;
  ASSERT_TRUE(f.exposed);
  f.frame->SetAccelerators({{Qt::Key_K, Qt::ControlModifier, 500}, {Qt::Key_F1, Qt::NoModifier, ID_HELP}});
  std::vector<DWORD> helped;
  // While a child answers the help request this handler must stay silent. It holds helped by
  // reference and is therefore removed at the end of the test.
  TKSetHelpHandler([&](DWORD context) {
    helped.push_back(context);
    return TRUE;
  });
  TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
  // Inserted at index 0, the place clickButton aims at.
  tools->InsertButton(0, 500, FALSE);
  auto* a = f.AddDocument<CommandChild>(200, "A");
  auto* b = f.AddDocument<CommandChild>(200, "B");
  b->enables = false;
  const auto clickButton = [&] {
    // An idle pass before the click lets the button take its state from the child that has just
    // become active.
    TKWnd::RunIdle();
    QTest::mouseClick(tools, Qt::LeftButton, {}, ButtonWidgetPoint(tools, 0));
    MDITestFrame::Idle();
  };
  for (CommandChild* active : {a, b}) {
    SCOPED_TRACE(active->GetWindowText().toStdString());
    CommandChild* other = active == a ? b : a;
    active->MDIActivate();
    MDITestFrame::Idle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame));
    // The key and the toolbar button run the command only while the active child lets it.
    const std::vector<UINT> once = active->enables ? std::vector<UINT>{500} : std::vector<UINT>{};
    QTest::keyClick(f.frame->GetMDIClient(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(active->commands, once);
    // Emptied here so that the key and the button are judged separately; a command left over from
    // the key would hide a dead button.
    active->commands.clear();
    clickButton();
    EXPECT_EQ(active->commands, once);
    EXPECT_EQ(bool(tools->GetButtonStyle(0) & TKBBS_DISABLED), !active->enables);
    EXPECT_TRUE(other->commands.empty());
    QTest::keyClick(f.frame->GetMDIClient(), Qt::Key_F1);
    // Exactly one request with lParam 0 is expected, meaning that the child was asked once and no
    // more specific help context was given.
    EXPECT_EQ(active->helps, std::vector<LPARAM>{0});
    EXPECT_TRUE(other->helps.empty());
    EXPECT_TRUE(helped.empty());
    active->commands.clear();
    active->helps.clear();
  }
  // Without children the frame's own help: its resource ID.
  for (CommandChild* c : {a, b}) c->GetSubWindow()->close();
  MDITestFrame::Idle();
  QTest::keyClick(f.frame->GetMDIClient(), Qt::Key_F1);
  // With resource 128 loaded in LoadFrame, the context is HID_BASE_RESOURCE + 128. A single entry
  // also proves that the earlier F1 presses never got this far.
  EXPECT_EQ(helped, std::vector<DWORD>{HID_BASE_RESOURCE + 128});
  TKSetHelpHandler(nullptr);
}

TEST(TKMDIFrameWnd, TheMenuBarFollowsTheActiveChild) {
  MDITestFrame f;
  ASSERT_TRUE(f.exposed);
  EXPECT_EQ(f.ShownMenus(), kFrameMenu);
  TKMDIChildWnd* text = f.AddDocument(200, "Letter");
  EXPECT_EQ(f.frame->MDIGetActive(), text);
  EXPECT_EQ(f.ShownMenus(), kTextMenu);
  TKMDIChildWnd* chart = f.AddDocument(201, "Sales chart");
  EXPECT_EQ(f.ShownMenus(), kChartMenu);
  // Going back to the first document shows that the menu follows activation and not the order in
  // which children were made.
  text->MDIActivate();
  MDITestFrame::Idle();
  EXPECT_EQ(f.ShownMenus(), kTextMenu);
  EXPECT_EQ(f.menuBar->GetCurrentMenuID(), 200u);
  EXPECT_EQ(f.frame->GetWindowText(), "Demo - Letter");
  // A bar child has no menu: the document's stays.
  TKControlBar* bar = MakeTestBar(f.frame, "Tools", 301);
  // The point (-1, -1) means that no place is given, so the frame picks the next one itself.
  f.frame->FloatInMDIChild(bar, QPoint(-1, -1), CBRS_ALIGN_TOP);
  TKMDIChildWnd* barChild = TKGetBarChild(bar);
  ASSERT_NE(barChild, nullptr);
  barChild->MDIActivate();
  MDITestFrame::Idle();
  EXPECT_EQ(f.frame->GetActiveBarChild(), barChild);
  EXPECT_EQ(f.ShownMenus(), kTextMenu);
  // Closing the documents: the other one's menu, then the frame's own.
  text->MDIActivate();
  MDITestFrame::Idle();
  text->SendMessage(WM_CLOSE);
  MDITestFrame::Idle();
  // The chart is activated by hand because the bar child could be the active one after the close,
  // and that has no menu of its own.
  chart->MDIActivate();
  MDITestFrame::Idle();
  EXPECT_EQ(f.ShownMenus(), kChartMenu);
  chart->SendMessage(WM_CLOSE);
  MDITestFrame::Idle();
  EXPECT_EQ(f.ShownMenus(), kFrameMenu);
  // The bar child outlives both documents. It is closed as well so that the caption can be checked
  // without any child's title in it.
  barChild->GetSubWindow()->close();
  MDITestFrame::Idle();
  EXPECT_EQ(f.frame->GetWindowText(), "Demo");
  // The pop-ups of every menu come from the frame.
  auto* popup = reinterpret_cast<TKMenu*>(f.frame->SendMessage(TKMenuBarFeature::GetMenuMessage(), 201, 1));
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup, f.frame->GetMenuForID(201)->GetSubMenu(1));
  EXPECT_EQ(f.frame->GetMenuForID(128), f.frame->GetMenu());
  // An ID that was never registered gives null.
  EXPECT_EQ(f.frame->GetMenuForID(4242), nullptr);
}

TEST(TKMDIFrameWnd, BarChildrenFloatAtSuccessivePositions) {
  struct Case {
    QSize frame;
    std::vector<QPoint> places;
  };
  // The client of the small frame is too low for a third step down: y starts again at 30.
  const Case cases[] = {
      {QSize(640, 480), {{30, 30}, {50, 53}, {70, 76}, {90, 99}}},
      {QSize(640, 160), {{30, 30}, {50, 53}, {70, 30}}},
  };
  for (const Case& c : cases) {
    MDITestFrame f(false, QRect(QPoint(40, 40), c.frame));
    ASSERT_TRUE(f.exposed);
    const QSize client = f.frame->GetMDIClient()->viewport()->size();
    SCOPED_TRACE(QString("client %1 x %2").arg(client.width()).arg(client.height()).toStdString());
    for (size_t i = 0; i < c.places.size(); ++i) {
      // IDs run from 301 upwards, one for each bar in the frame.
      TKControlBar* bar = MakeTestBar(f.frame, QString("Bar %1").arg(i + 1), UINT(301 + i));
      f.frame->FloatInMDIChild(bar, QPoint(-1, -1), CBRS_ALIGN_TOP);
      MDITestFrame::Idle();
      TKMDIChildWnd* child = TKGetBarChild(bar);
      ASSERT_NE(child, nullptr);
      EXPECT_TRUE(bar->IsFloating());
      EXPECT_TRUE(bar->IsInMainWindowChild());
      EXPECT_EQ(child->GetSubWindow()->pos(), c.places[i]) << i;
      EXPECT_TRUE(child->GetSubWindow()->isVisible());
      EXPECT_EQ(child->GetWindowText(), bar->GetWindowText());
    }
  }
}

TEST(TKMDIFrameWnd, ClosingABarChildHidesItsBarAndDockingElsewhereEndsIt) {
  MDITestFrame f;
  TKControlBar* bar = MakeTestBar(f.frame, "Properties", 301);
  f.frame->FloatInMDIChild(bar, QPoint(-1, -1), CBRS_ALIGN_TOP);
  MDITestFrame::Idle();
  // A QPointer turns null when the child is deleted, which lets the test tell a child that is only
  // hidden from one that is gone.
  QPointer<TKMDIChildWnd> child = TKGetBarChild(bar);
  ASSERT_TRUE(child);
  QMdiSubWindow* sub = child->GetSubWindow();
  sub->move(120, 90);
  // Moving the child records its place in screen coordinates as the bar's last floating position,
  // which is where the bar would float next.
  EXPECT_EQ(bar->m_pDockContext->m_ptMRUFloatPos, sub->mapToGlobal(QPoint(0, 0)));
  // The close box of the child: the bar goes out of sight, the child waits hidden.
  sub->close();
  MDITestFrame::Idle();
  ASSERT_TRUE(child);
  EXPECT_FALSE(bar->IsVisible());
  EXPECT_FALSE(sub->isVisible());
  // The bar still belongs to the hidden child, so showing it needs no new child and keeps the
  // position.
  EXPECT_EQ(TKGetBarChild(bar), child.data());
  // Shown again, where it was.
  f.frame->ShowControlBar(bar, true, false);
  MDITestFrame::Idle();
  EXPECT_TRUE(bar->IsVisible());
  EXPECT_TRUE(sub->isVisible());
  EXPECT_EQ(sub->pos(), QPoint(120, 90));
  // Floating it again without a point moves the same child.
  f.frame->FloatInMDIChild(bar, QPoint(-1, -1), CBRS_ALIGN_TOP);
  EXPECT_EQ(TKGetBarChild(bar), child.data());
  // (50, 53) is the second place in the series. The first floating used (30, 30), and moving the
  // same child counts as another step.
  EXPECT_EQ(sub->pos(), QPoint(50, 53));
  // Docked in the frame: the bar child goes.
  f.frame->DockControlBar(bar, AFX_IDW_DOCKBAR_BOTTOM);
  MDITestFrame::Idle();
  // After docking, sub must not be used any more, since it belonged to the child that has just
  // gone.
  EXPECT_FALSE(child);
  EXPECT_EQ(bar->m_pDockBar, f.frame->GetDockBar(AFX_IDW_DOCKBAR_BOTTOM));
  EXPECT_TRUE(bar->IsVisible());
}

TEST(TKMDIFrameWnd, AMaximisedChildPutsItsButtonsIntoTheMenuBar) {
  MDITestFrame f;
  TKMDIChildWnd* text = f.AddDocument(200, "Letter");
  EXPECT_EQ(f.menuBar->GetChildIconButton(), nullptr);
  text->MDIMaximize();
  MDITestFrame::Idle();
  TKMDIChildIconButton* icon = f.menuBar->GetChildIconButton();
  TKMDIChildControlButton* boxes = f.menuBar->GetChildControlButton();
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(boxes, nullptr);
  // The icon is the first button of the bar and the boxes are the last, with the menus between
  // them.
  EXPECT_EQ(f.menuBar->GetButton(0), icon);
  EXPECT_EQ(f.menuBar->GetButton(f.menuBar->GetButtonCount() - 1), boxes);
  const QSize box = TKMDIChildControlButton::BoxSize();
  // Three boxes and a gap of 2: with boxes 16 wide that makes 50.
  EXPECT_EQ(QSize(boxes->m_cx, boxes->m_cy), QSize(3 * box.width() + 2, box.height()));
  // The boxes sit at the far end of the stretched bar.
  EXPECT_GT(boxes->m_x, f.menuBar->GetClientRect().width() / 2);
  EXPECT_EQ(f.ShownMenus(), kTextMenu);
  // Square brackets round the child's title mark it as maximised; they go again on restoring.
  EXPECT_EQ(f.frame->GetWindowText(), "Demo - [Letter]");
  // A click on the restore box restores the child, and the buttons go.
  const QPoint restore = boxes->BoxRect(TKMDIChildControlButton::kRestore).center();
  // BoxRect works in the bar's client coordinates while QTest clicks in widget coordinates, so the
  // client area's offset has to be added.
  const QPoint at = restore + f.menuBar->ClientRectInWidget().topLeft();
  QTest::mousePress(f.menuBar, Qt::LeftButton, {}, at);
  // The press only marks the box. The command runs on release, after which icon and boxes no
  // longer exist and must not be touched.
  EXPECT_TRUE(boxes->m_bPushed);
  QTest::mouseRelease(f.menuBar, Qt::LeftButton, {}, at);
  MDITestFrame::Idle();
  EXPECT_FALSE(text->IsMaximized());
  EXPECT_EQ(f.menuBar->GetChildIconButton(), nullptr);
  EXPECT_EQ(f.menuBar->GetChildControlButton(), nullptr);
  EXPECT_EQ(f.frame->GetWindowText(), "Demo - Letter");
}

TEST(TKMDIFrameWnd, TheChildIconOpensTheChildsSystemMenu) {
  MDITestFrame f;
  TKMDIChildWnd* text = f.AddDocument(200, "Letter");
  text->MDIMaximize();
  MDITestFrame::Idle();
  TKMDIChildIconButton* icon = f.menuBar->GetChildIconButton();
  ASSERT_NE(icon, nullptr);
  TKMenu* shown = nullptr;
  QTimer timer;
  timer.setInterval(5);
  // Press does not return while the menu is open, so the menu has to be worked from a timer. Ticks
  // that come before the pop-up is visible do nothing; the first one after that picks the entry
  // and closes the menu.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    TKMenuPopup* p = TKMenuPopup::Current();
    if (!p || !p->isVisible()) return;
    shown = p->Menu();
    p->setActiveAction(p->ActionAt(0));  // Restore
    QTest::keyClick(p, Qt::Key_Return);
  });
  timer.start();
  icon->Press(0, 0);
  timer.stop();
  MDITestFrame::Idle();
  // The address is compared with the child's own system menu. It stays null if no pop-up ever came
  // up.
  ASSERT_EQ(shown, text->GetSystemMenu());
  // FALSE asks for the default item by command and not by position, hence SC_CLOSE.
  EXPECT_EQ(shown->GetDefaultItem(FALSE), SC_CLOSE);
  EXPECT_FALSE(text->IsMaximized());
  EXPECT_EQ(f.menuBar->GetChildIconButton(), nullptr);
}

TEST(TKMDIFrameWnd, CaptionBoxesFollowTheChildStyle) {
  TKMDIChildControlButton boxes;
  // The button is tested alone, without a menu bar, so its position is set by hand.
  boxes.SetPosition(100, 2);
  const QSize box = TKMDIChildControlButton::BoxSize();
  const QPoint minimize = boxes.BoxRect(TKMDIChildControlButton::kMinimize).center();
  const QPoint restore = boxes.BoxRect(TKMDIChildControlButton::kRestore).center();
  const QPoint close = boxes.BoxRect(TKMDIChildControlButton::kClose).center();
  // The gap of 2 lies ahead of the close box: with boxes 16 wide, close starts at 100 + 32 + 2 =
  // 134.
  EXPECT_EQ(boxes.BoxRect(TKMDIChildControlButton::kClose).left(), 100 + 2 * box.width() + 2);
  struct Case {
    DWORD style;
    int atMinimize, atRestore, atClose;
  };
  // The expected values are box numbers from left to right, with -1 for no hit. The second row
  // lacks bit 0x00020000 of the first, which also takes restore away; the third lacks 0x00080000,
  // which takes all of them.
  const Case cases[] = {
      {0x000B0000, 0, 1, 2},   // all three
      {0x00090000, -1, -1, 2}, // no minimise box: minimise and restore cannot be hit
      {0x00030000, -1, -1, -1} // no system menu: nothing
  };
  for (const Case& c : cases) {
    boxes.m_dwChildStyle = c.style;
    EXPECT_EQ(boxes.BoxAt(minimize.x(), minimize.y()), c.atMinimize);
    EXPECT_EQ(boxes.BoxAt(restore.x(), restore.y()), c.atRestore);
    EXPECT_EQ(boxes.BoxAt(close.x(), close.y()), c.atClose);
  }
  // All boxes are switched on again, as the last case left none that could be pressed.
  boxes.m_dwChildStyle = 0x000B0000;
  // Pressed on close, moved off and back, released elsewhere: no command.
  ASSERT_TRUE(boxes.Press(close.x(), close.y()));
  boxes.Track(minimize.x(), minimize.y());
  EXPECT_FALSE(boxes.m_bPushed);
  boxes.Track(close.x(), close.y());
  EXPECT_TRUE(boxes.m_bPushed);
  // The release lands on another box than the press, so the result is 0, and the pressed box is
  // forgotten for the next click.
  EXPECT_EQ(boxes.CommandOnRelease(minimize.x(), minimize.y()), 0u);
  EXPECT_EQ(boxes.m_nPressedBox, TKMDIChildControlButton::kNone);
}

TEST(TKMDIFrameWnd, ABarChildSizesItsDynamicBar) {
  MDITestFrame f;
  TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
  ASSERT_NE(tools, nullptr);
  // Left alignment is asked for on purpose: the bar must still come up as a row.
  f.frame->FloatInMDIChild(tools, QPoint(-1, -1), CBRS_ALIGN_LEFT);
  MDITestFrame::Idle();
  TKMDIChildWnd* child = TKGetBarChild(tools);
  ASSERT_NE(child, nullptr);
  // A bar docked on a side floats in a row.
  EXPECT_TRUE(tools->IsHorzOrientation());
  const QSize wide = tools->size();
  EXPECT_GE(child->GetClientRect().width(), wide.width());
  // Narrower: the buttons wrap into more rows.
  QMdiSubWindow* sub = child->GetSubWindow();
  // Taking half the bar's width from the child leaves too little room for one row. The bar gets
  // narrower and taller.
  sub->resize(sub->width() - wide.width() / 2, sub->height());
  MDITestFrame::Idle();
  EXPECT_LT(tools->width(), wide.width());
  EXPECT_GT(tools->height(), wide.height());
}

TEST(TKMDIFrameWnd, TheBarContextMenuOffersFloatingInTheMainWindow) {
  MDITestFrame f;
  TKControlBar* bar = MakeTestBar(f.frame, "Properties", 301);
  bar->ModifyExtendedStyle(0, TKCBRS_EX_FLOATINMAIN, FALSE);
  f.frame->DockControlBar(bar, AFX_IDW_DOCKBAR_LEFT);
  MDITestFrame::Idle();
  // The caller owns the menu and passes it in with one entry already there, as a bar's own context
  // menu would have. The returned actions belong to that menu, so they are valid only while it
  // lives; that is why every use below has a menu of its own.
  auto menuFor = [&](QMenu& menu) {
    QAction* allow = menu.addAction("Allow Docking");
    allow->setData(ID_TKBAR_ALLOWDOCKING);
    f.frame->SendMessage(WM_BARCONTEXTMENU, reinterpret_cast<WPARAM>(bar), reinterpret_cast<LPARAM>(&menu));
    return menu.actions();
  };
  {
    QMenu menu;
    const QList<QAction*> actions = menuFor(menu);
    // One entry was there before, and the frame adds a separator and its own item, which makes
    // three.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Float In Main Window");
    EXPECT_FALSE(actions[2]->isChecked());
    actions[2]->trigger();
  }
  MDITestFrame::Idle();
  ASSERT_NE(TKGetBarChild(bar), nullptr);
  {
    QMenu menu;
    const QList<QAction*> actions = menuFor(menu);
    ASSERT_EQ(actions.size(), 3);
    EXPECT_FALSE(actions[0]->isEnabled());  // no docking from an MDI child
    EXPECT_TRUE(actions[2]->isChecked());
    // The same entry works both ways: triggered while checked, it takes the bar out of the MDI
    // child.
    actions[2]->trigger();
  }
  MDITestFrame::Idle();
  // Back where it was docked.
  EXPECT_EQ(TKGetBarChild(bar), nullptr);
  EXPECT_FALSE(bar->IsFloating());
  EXPECT_FALSE(bar->IsInMainWindowChild());
  // The bar remembers the dock bar it left, so it returns to the left side and does not float.
  EXPECT_EQ(bar->m_pDockBar, f.frame->GetDockBar(AFX_IDW_DOCKBAR_LEFT));
  EXPECT_TRUE(bar->isVisible());

  // A floating bar goes back to floating where it was.
  const QPoint at = f.frame->mapToGlobal(QPoint(300, 120));
  f.frame->FloatControlBar(bar, at, CBRS_ALIGN_TOP);
  MDITestFrame::Idle();
  ASSERT_TRUE(bar->IsFloating());
  // Taken before the two switches, as the position to compare with afterwards.
  const QPoint floatingAt = bar->window()->pos();
  // The first pass moves the bar into an MDI child and the second takes it out. The menu is built
  // anew each time because its check mark depends on where the bar is.
  for (int step = 0; step < 2; ++step) {
    QMenu menu;
    menuFor(menu)[2]->trigger();
    MDITestFrame::Idle();
  }
  EXPECT_EQ(TKGetBarChild(bar), nullptr);
  EXPECT_TRUE(bar->IsFloating());
  EXPECT_FALSE(bar->IsInMainWindowChild());
  EXPECT_EQ(bar->window()->pos(), floatingAt);

  // Floating again from the MDI child at a point off the screens: it comes up on the screen.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  {
    QMenu menu;
    menuFor(menu)[2]->trigger();
  }
  MDITestFrame::Idle();
  ASSERT_TRUE(bar->IsInMainWindowChild());
  // Set only once the bar sits in the MDI child, since moving such a child writes this field too.
  // On a screen 1920 wide starting at 0, right() is 1919 and the point is at x = 2519.
  bar->m_pDockContext->m_ptMRUFloatPos = QPoint(screen.right() + 600, 200);
  {
    QMenu menu;
    menuFor(menu)[2]->trigger();
  }
  MDITestFrame::Idle();
  ASSERT_TRUE(bar->IsFloating());
  // The whole window with its frame has to fit into the available area, not just its corner.
  EXPECT_TRUE(screen.contains(bar->window()->frameGeometry())) << bar->window()->frameGeometry().x();
}

TEST(TKMDIFrameWnd, ASavedLayoutPutsABarBackIntoAnMDIChild) {
  MemoryProfile profile;
  {
    MDITestFrame f;
    TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
    ASSERT_NE(tools, nullptr);
    // The call takes a screen point, and the child's position counts from the viewport; mapping
    // (140, 90) to the screen should therefore give exactly (140, 90) back. It also differs from
    // the automatic first place at (30, 30).
    f.frame->FloatInMDIChild(tools, f.frame->GetMDIClient()->viewport()->mapToGlobal(QPoint(140, 90)),
                             CBRS_ALIGN_TOP);
    MDITestFrame::Idle();
    ASSERT_NE(TKGetBarChild(tools), nullptr);
    ASSERT_EQ(TKGetBarChild(tools)->GetSubWindow()->pos(), QPoint(140, 90));
    TKDockState state(f.frame->GetToolBarManager());
    // The state is read from the live frame, compacted and only then written, all while the frame
    // still exists.
    state.GetState(f.frame);
    state.CompactBarLists();
    state.SaveState("Demo");
  }
  MDITestFrame g;
  TKDockState state(g.frame->GetToolBarManager());
  state.LoadState("Demo");
  state.SetState(g.frame);
  MDITestFrame::Idle();
  // Looked up after SetState, so the checks hold for the bar the restored layout uses.
  TKCustomToolBar* tools = g.frame->GetToolBarManager()->FindToolBar(0xE800);
  ASSERT_NE(tools, nullptr);
  TKMDIChildWnd* child = TKGetBarChild(tools);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(tools->IsInMainWindowChild());
  EXPECT_TRUE(child->GetSubWindow()->isVisible());
  // Where it was, not where the next floating bar would go.
  EXPECT_EQ(child->GetSubWindow()->pos(), QPoint(140, 90));
  // Exactly one child means that the restore left no empty or second one behind.
  EXPECT_EQ(g.frame->Children().size(), 1u);
}

TEST(TKMDIFrameWnd, PicturesOfTheDemoFrame) {
  MDITestFrame f;
  ASSERT_TRUE(f.exposed);
  f.AddDocument(200, "Letter", QRect(10, 10, 300, 200));
  // The default toolbar as the bar child.
  TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
  ASSERT_NE(tools, nullptr);
  f.frame->FloatInMDIChild(tools, f.frame->GetMDIClient()->viewport()->mapToGlobal(QPoint(340, 20)), CBRS_ALIGN_TOP);
  TKMDIChildWnd* chart = f.AddDocument(201, "Sales chart", QRect(230, 120, 320, 200));
  MDITestFrame::Idle();
  // The letter, the toolbar's bar child and the chart: bar children count here like documents.
  EXPECT_EQ(f.frame->Children().size(), 3u);
  UikitShot(f.frame, "mdi-three-children");
  chart->MDIMaximize();
  MDITestFrame::Idle();
  EXPECT_TRUE(chart->IsMaximized());
  UikitShot(f.frame, "mdi-maximised");
}

// A bar floated in the frame as an MDI child, and a bar floating in a window of its own, look
// active with the program and inactive once the program has lost the activation.
TEST(TKMDIXvfb, TheActiveBarChildLooksInactiveWhenTheProgramIsLeft) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  MDITestFrame f;
  f.AddDocument(200, "Letter", QRect(10, 10, 260, 160));
  TKControlBar* bar = MakeTestBar(f.frame, "Properties", 301);
  f.frame->FloatInMDIChild(bar, QPoint(-1, -1), CBRS_ALIGN_TOP);
  TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
  ASSERT_NE(tools, nullptr);
  f.frame->FloatControlBar(tools, f.frame->mapToGlobal(QPoint(420, 330)));
  MDITestFrame::Idle();
  TKMDIChildWnd* child = TKGetBarChild(bar);
  ASSERT_NE(child, nullptr);
  child->MDIActivate();
  MDITestFrame::Idle();
  f.frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame));
  QTest::qWait(200);
  ASSERT_EQ(f.frame->GetActiveBarChild(), child);
  QMdiSubWindow* sub = child->GetSubWindow();
  // A single pixel is read from the screen, in the middle of the child's width and 4 down, and
  // given as a colour name. Both lambdas read anew on each call, so they can be polled.
  const auto title = [&] {
    const QPoint at = sub->mapToGlobal(QPoint(sub->width() / 2, 4));
    return sub->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0).name().toStdString();
  };
  auto* mini = qobject_cast<TKMiniFrameBase*>(tools->window());
  ASSERT_NE(mini, nullptr);
  const auto caption = [&] {
    const QRect c = mini->CaptionRect();
    // As the screen shows it: a caption not painted again keeps its old colour there.
    const QPoint at = mini->mapToGlobal(QPoint(c.left() + 1, c.bottom() - 1));
    return mini->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0).name().toStdString();
  };
  const std::string activeCaption = TKColor(TKGetSysColor(COLOR_ACTIVECAPTION)).name().toStdString();
  const std::string inactiveCaption = TKColor(TKGetSysColor(COLOR_INACTIVECAPTION)).name().toStdString();
  // With equal colours the caption checks below could not tell the two states apart.
  ASSERT_NE(activeCaption, inactiveCaption);
  // The child's title has no fixed colour to compare with, so the active look is noted first and
  // later checks are made against it.
  const std::string active = title();
  EXPECT_EQ(caption(), activeCaption);
  FocusOutOfTheProgram();
  // Qt reports no active window once the focus has left the program; only then can the inactive
  // look be expected.
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, 3000));
  QTest::qWait(200);
  // Repainted in a moment: each is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return title() != active; }, 3000)) << title();
  EXPECT_TRUE(QTest::qWaitFor([&] { return caption() == inactiveCaption; }, 3000)) << caption();
  // Back in the frame, the bar child is the active one again.
  const QPoint inside = sub->mapToGlobal(QPoint(sub->width() / 2, 6));
  // The click falls in the middle of the child, 6 below its top edge, so it activates the frame
  // and that child together.
  Xdo({"mousemove", QString::number(inside.x()), QString::number(inside.y())}, 100);
  Xdo({"click", "1"}, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->isActiveWindow(); }, 3000));
  QTest::qWait(200);
  // Both must return to their first colours: the child's title to the one noted, the floating
  // bar's caption to the system's active colour.
  EXPECT_TRUE(QTest::qWaitFor([&] { return title() == active; }, 3000)) << title();
  EXPECT_TRUE(QTest::qWaitFor([&] { return caption() == activeCaption; }, 3000)) << caption();
}

}  // namespace
