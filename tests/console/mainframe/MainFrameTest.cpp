// The console's main window on the toolkit frame: its bars, menus, images and status bar, the
// commands it routes from menus, toolbar buttons and keys, the Change View drop-down under its
// button, the data-source command, and the placement and bar layout it keeps in the profile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QWhatsThis>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/CommandIds.h"
#include "console/ConsoleStrings.h"
#include "console/Profile.h"
#include "console/mainframe/CStatusBar.h"
#include "console/mainframe/MainFrameResources.h"
#include "console/mainframe/ToolbarArt.h"
#include "console/support/ConsoleTestSupport.h"
#include "platform/registry/Registry.h"
#include "support/RealInput.h"
#include "uikit/bars/TKProfile.h"
#include "uikit/dockstate/HiveWatch.h"
#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKToolBarCmdPage.h"
#include "uikit/customize/TKToolBarListPage.h"
#include "uikit/frame/TKToolBarManager.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/TKSplitButton.h"

namespace {

void Idle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  TKWnd::RunIdle();
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { consoletest::EnsureApplication(); }
  // A frame as the application makes and shows it.
  std::unique_ptr<CMainFrame> Open() {
    auto frame = std::make_unique<CMainFrame>(&doc_);
    EXPECT_TRUE(frame->IsCreated());
    frame->ActivateFrame();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    Idle();
    return frame;
  }
  // Runs `step` with the pop-up as soon as one shows (the tracking runs its own loop).
  static void WithPopup(std::function<void(TKMenuPopup*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
      if (TKMenuPopup* popup = TKMenuPopup::Current(); popup && popup->isVisible()) {
        timer->stop();
        timer->deleteLater();
        step(popup);
      }
    });
    timer->start();
  }
  consoletest::TempProfile profile_;
  CHaldconDoc doc_;
};

TEST_F(MainFrameTest, BarsMenusImagesAndStatusBar) {
  consoletest::TempOdbc odbc;
  ASSERT_TRUE(doc_.OnNewDocument());
  std::unique_ptr<CMainFrame> frame = Open();
  frame->setWindowTitle(QStringLiteral("Varnholt 6.0.0.107"));

  // The menu bar: the main menu's five titles.
  auto* menuBar = frame->findChild<TKMenuBar*>(QStringLiteral("MenuBar"));
  ASSERT_TRUE(menuBar);
  EXPECT_EQ(menuBar, frame->GetMenuBar());
  ASSERT_EQ(menuBar->GetButtonCount(), 5);
  const char* titles[] = {"&File", "&Edit", "&View", "&Settings", "&Help"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(menuBar->TextAt(i), QString::fromUtf8(titles[i]));

  // The default toolbar: nine entries, Change View and Sort in two parts, large images.
  auto* toolbar = frame->findChild<TKCustomToolBar*>(QStringLiteral("DefaultToolbar"));
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar, frame->GetDefaultToolBar());
  EXPECT_EQ(toolbar->GetDlgCtrlID(), 0xE800u);
  ASSERT_EQ(toolbar->GetButtonCount(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(toolbar->GetItemID(i), mainframe::DefaultToolbarButtons()[size_t(i)]) << i;
  for (UINT id : {cmd::ID_CHANGE_VIEW, cmd::ID_SORT})
    EXPECT_NE(dynamic_cast<TKSplitButton*>(toolbar->GetButton(toolbar->CommandToIndex(id))), nullptr) << id;
  EXPECT_TRUE(frame->GetToolBarManager()->IsLargeButtons());
  EXPECT_TRUE(frame->GetToolBarManager()->IsCoolLook());
  EXPECT_EQ(toolbar->ImageSize(), mainframe::kLargeImage);
  // Every command of the two bitmaps has its image, in both sizes.
  TKBmpMgr* store = frame->GetToolBarManager()->GetBmpMgr();
  for (UINT id : mainframe::ImageCommands())
    for (BOOL small : {TRUE, FALSE}) EXPECT_TRUE(store->Lookup(id, nullptr, nullptr, small)) << id;

  // The status bar along the bottom: the message pane and the three indicators.
  CStatusBar* status = frame->GetStatusBar();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->objectName(), QStringLiteral("StatusBar"));
  EXPECT_EQ(status->GetDlgCtrlID(), 59393u);
  ASSERT_EQ(status->GetCount(), 4);
  EXPECT_EQ(status->GetItemID(1), 59137u);
  EXPECT_EQ(status->geometry().bottom(), frame->rect().bottom());
  EXPECT_EQ(status->width(), frame->width());
  EXPECT_LT(status->GetItemRect(1).right(), status->GetItemRect(2).left());
  const QRect view = frame->GetView()->geometry();
  EXPECT_EQ(view.bottom() + 1, status->geometry().top());
  EXPECT_GE(view.top(), toolbar->mapTo(frame.get(), QPoint(0, toolbar->height())).y());

  // The progress host: over the status bar from 300 pixels in to the right edge.
  frame->ShowProgress(4);
  frame->SetProgressPos(2);
  QProgressBar* progress = frame->Progress();
  ASSERT_TRUE(progress && progress->isVisible());
  EXPECT_EQ(progress->parentWidget(), status);
  EXPECT_EQ(progress->x(), status->ClientRectInWidget().left() + 300);
  EXPECT_GT(progress->width(), 300);
  consoletest::Screenshot(frame.get(), "console/mainframe/frame-with-progress");
  frame->HideProgress();
  EXPECT_FALSE(progress->isVisible());
  consoletest::Screenshot(frame.get(), "console/mainframe/frame");

  // A bitmap menu: the View menu drawn with the toolbar images.
  TKMenu* viewMenu = frame->GetMenu()->GetSubMenu(2);
  QImage shot;
  WithPopup([&](TKMenuPopup* popup) {
    QCoreApplication::processEvents();
    shot = popup->grab().toImage();
    popup->close();
  });
  TKMenuPopup::TrackPopupMenu(viewMenu, TPM_RETURNCMD, frame->mapToGlobal(QPoint(60, 30)), frame.get());
  ASSERT_FALSE(shot.isNull());
  const QString dir = QStringLiteral(HALD_CONSOLE_SCREENSHOT_DIR "/console/mainframe");
  QDir().mkpath(dir);
  shot.save(dir + QStringLiteral("/view-menu.png"));
  // The images themselves, with their transparency, for people to look at.
  std::vector<int> ids(mainframe::ImageCommands().begin(), mainframe::ImageCommands().end());
  for (QSize size : {mainframe::kSmallImage, mainframe::kLargeImage}) {
    const QImage strip = mainframe::DrawCommandStrip(ids, size);
    EXPECT_TRUE(strip.hasAlphaChannel());
    EXPECT_EQ(strip.size(), QSize(size.width() * 15, size.height()));
    strip.save(dir + QStringLiteral("/toolbar-%1x%2.png").arg(size.width()).arg(size.height()));
  }

  // The window keeps to its smallest and largest size.
  frame->resize(300, 200);
  EXPECT_EQ(frame->size(), CMainFrame::kMinTrackSize);
  frame->resize(4000, 4000);
  EXPECT_LE(frame->width(), 2048);
  EXPECT_LE(frame->height(), 2048);
}

TEST_F(MainFrameTest, CommandsFromMenusButtonsAndKeys) {
  std::unique_ptr<CMainFrame> frame = Open();
  std::vector<int> appGot;
  QObject::connect(frame.get(), &CMainFrame::command, [&](int id) { appGot.push_back(id); });

  // A menu is enabled and checked by the route as it opens.
  TKMenu* viewMenu = frame->GetMenu()->GetSubMenu(2);
  frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(viewMenu), MAKELONG(2, 0));
  struct Item {
    int id;
    bool enabled, checked;
  };
  const Item items[] = {{cmd::ID_VIEW_TOOLBAR, true, true},
                        {cmd::ID_VIEW_STATUS_BAR, true, true},
                        {cmd::ID_CUSTOMIZE_TOOLBAR, true, false},
                        {cmd::ID_REFRESH, true, false}};
  for (const Item& item : items) {
    const UINT state = viewMenu->GetMenuState(UINT(item.id), MF_BYCOMMAND);
    EXPECT_EQ((state & MF_GRAYED) == 0, item.enabled) << item.id;
    EXPECT_EQ((state & MF_CHECKED) != 0, item.checked) << item.id;
  }
  // A menu choice arrives as WM_COMMAND and goes the route: the status bar goes away.
  frame->SendMessage(WM_COMMAND, MAKEWPARAM(cmd::ID_VIEW_STATUS_BAR, 0), 0);
  Idle();
  EXPECT_FALSE(frame->GetStatusBar()->isVisible());  // the view took its room
  EXPECT_EQ(frame->GetView()->geometry().bottom(), frame->rect().bottom());
  frame->RouteCommand(cmd::ID_VIEW_STATUS_BAR);
  Idle();
  EXPECT_TRUE(frame->GetStatusBar()->isVisible());

  // Toolbar buttons follow the route at idle time and send their command when clicked.
  TKCustomToolBar* toolbar = frame->GetDefaultToolBar();
  const int help = toolbar->CommandToIndex(cmd::ID_HELP_FINDER);
  EXPECT_FALSE(toolbar->GetButtonStyle(help) & TKBBS_DISABLED);
  QRect r;
  ASSERT_TRUE(toolbar->GetItemRect(help, &r));
  const QPoint centre = r.center() + toolbar->ClientRectInWidget().topLeft();
  QTest::mouseClick(toolbar, Qt::LeftButton, Qt::NoModifier, centre);
  Idle();
  EXPECT_EQ(appGot, std::vector<int>{cmd::ID_HELP_FINDER});
  EXPECT_EQ(frame->StatusText(), QStringLiteral("Ready"));  // the button's prompt is gone again
  // Over a button: its prompt in the status bar and its name as the tool tip.
  frame->SendMessage(WM_SETMESSAGESTRING, cmd::ID_REFRESH, 0);
  EXPECT_EQ(frame->StatusText(), mainframe::CommandPrompt(cmd::ID_REFRESH));
  EXPECT_FALSE(frame->StatusText().isEmpty());
  QHelpEvent tip(QEvent::ToolTip, centre, toolbar->mapToGlobal(centre));
  QCoreApplication::sendEvent(toolbar, &tip);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Help Topics"));
  QToolTip::hideText();

  // Keys: F1 asks for help from anywhere in the window, Shift+F1 enters context help.
  appGot.clear();
  QTest::keyClick(frame->GetView(), Qt::Key_F1);
  EXPECT_EQ(appGot, std::vector<int>{cmd::ID_HELP});
  QTest::keyClick(frame->GetView(), Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  QWhatsThis::leaveWhatsThisMode();
  // The toolbar switch hides the default toolbar; the menu item shows it unchecked.
  EXPECT_TRUE(frame->RouteCommand(cmd::ID_VIEW_TOOLBAR));
  Idle();
  EXPECT_FALSE(toolbar->isVisible());
  EXPECT_FALSE(frame->CommandState(cmd::ID_VIEW_TOOLBAR).checked);

  // A change notice from a cache reaches the view's pages.
  int notices = 0;
  QObject::connect(frame->View(), &CHaldconView::pageNotified, [&](int, quintptr hint, quintptr) {
    if (hint == 4242) ++notices;
  });
  CHaldconDoc::NotifyDataChanged(4242, 0, 1);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(notices, int(CHaldconView::NoticeOrder().size()));
}

// The view-style menu opens under the Change View button, wherever the toolbar sits: the
// button's rectangle is taken as the toolbar's client coordinates, not the frame's.
TEST_F(MainFrameTest, ChangeViewMenuOpensUnderItsButton) {
  std::unique_ptr<CMainFrame> frame = Open();
  TKCustomToolBar* toolbar = frame->GetDefaultToolBar();
  for (bool floating : {false, true}) {
    if (floating) {
      frame->FloatControlBar(toolbar, frame->mapToGlobal(QPoint(200, 240)));
      Idle();
    }
    QRect r;
    ASSERT_TRUE(toolbar->GetItemRect(toolbar->CommandToIndex(cmd::ID_CHANGE_VIEW), &r));
    const QPoint want = toolbar->ClientToScreen(QPoint(r.left() - 2, r.bottom() + 1));
    ASSERT_NE(want, frame->ClientToScreen(QPoint(r.left() - 2, r.bottom() + 1)));
    QPoint at;
    int checkedStyles = 0;
    WithPopup([&](TKMenuPopup* popup) {
      at = popup->pos();
      // The menu is brought up to date as it opens: the page's style is checked.
      for (int pos = 0; pos < popup->Menu()->GetMenuItemCount(); ++pos)
        checkedStyles += (popup->Menu()->GetMenuState(UINT(pos), MF_BYPOSITION) & MF_CHECKED) != 0;
      QTest::keyClick(popup, Qt::Key_Down);
      QTest::keyClick(popup, Qt::Key_Down);
      QTest::keyClick(popup, Qt::Key_Return);  // Small Icons
    });
    // The arrow part of the two-part button sends the drop-down command.
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(cmd::ID_CHANGE_VIEW_MENU, 0), 0);
    Idle();
    EXPECT_EQ(at, want) << floating;
    EXPECT_EQ(checkedStyles, 1) << floating;
    // The choice went the normal way, to the page on top.
    EXPECT_TRUE(frame->CommandState(cmd::ID_VIEW_SMALLICON).checked) << floating;
    frame->RouteCommand(cmd::ID_VIEW_DETAILS);
  }
}

// Customize: the sheet over the frame's manager with the toolbars page, then the buttons page
// offering the default toolbar's entries and the menu; the frame stays while the sheet is up.
TEST_F(MainFrameTest, CustomizeRunsTheSheetOverTheFramesBars) {
  std::unique_ptr<CMainFrame> frame = Open();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    CCustomizeSheet* sheet = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* s = qobject_cast<CCustomizeSheet*>(w); s && s->IsRunning()) sheet = s;
    ASSERT_TRUE(sheet);  // (none running: the command returns at once)
    seen = true;
    EXPECT_EQ(sheet->objectName(), QStringLiteral("CustomizeSheet"));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Customize"));
    ASSERT_EQ(sheet->GetPageCount(), 2);
    auto* list = dynamic_cast<TKToolBarListPage*>(sheet->GetPage(0));
    auto* buttons = dynamic_cast<TKToolBarCmdPage*>(sheet->GetPage(1));
    ASSERT_TRUE(list && buttons);
    EXPECT_EQ(buttons->GetManager(), frame->GetToolBarManager());
    ASSERT_EQ(buttons->GetGroupCount(), 2);
    EXPECT_EQ(buttons->GetGroup(0)->m_strName, QStringLiteral("Toolbar"));
    EXPECT_EQ(buttons->GetGroup(1)->m_strName, QStringLiteral("Menu"));
    EXPECT_TRUE(frame->GetToolBarManager()->IsInCustomizeMode());
    EXPECT_FALSE(frame->close());  // not while the sheet works on the bars
    consoletest::Screenshot(sheet, "console/mainframe/customize");
    sheet->reject();
  });
  EXPECT_TRUE(frame->RouteCommand(cmd::ID_CUSTOMIZE_TOOLBAR));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(frame->GetToolBarManager()->IsInCustomizeMode());
  EXPECT_TRUE(frame->isVisible());
}

// Every bar's context menu offers the customize sheet, so it is reached also when the View menu's
// title was dragged off the menu bar.
TEST_F(MainFrameTest, EveryBarsContextMenuOpensCustomize) {
  std::unique_ptr<CMainFrame> frame = Open();
  for (TKCustomToolBar* bar : {static_cast<TKCustomToolBar*>(frame->GetMenuBar()), frame->GetDefaultToolBar()}) {
    SCOPED_TRACE(bar->objectName().toStdString());
    QAction* customize = nullptr;
    const auto shown = QObject::connect(bar, &TKControlBar::contextMenuShown, [&](QMenu* menu) {
      customize = menu->findChild<QAction*>(QStringLiteral("Customize"));
      menu->close();
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(4, 4), bar->mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(bar, &click);
    QObject::disconnect(shown);
    ASSERT_TRUE(customize);
    bool seen = false;
    QTimer::singleShot(50, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<CCustomizeSheet*>(w); s && s->IsRunning()) {
          seen = true;
          s->reject();
        }
    });
    customize->trigger();
    QTest::qWait(200);
    EXPECT_TRUE(seen);
  }
}

TEST_F(MainFrameTest, DataSourceCommandAsksForTheDatabaseThenForARestart) {
  std::unique_ptr<CMainFrame> frame = Open();
  EXPECT_FALSE(frame->HasMenuCommand(cmd::ID_DATA_SOURCE));
  EXPECT_TRUE(frame->CommandState(cmd::ID_DATA_SOURCE).enabled);
  consoletest::PromptScope prompts;
  prompts->AnswerFile(QString()).Answer(console::IDOK);
  EXPECT_TRUE(frame->RouteCommand(cmd::ID_DATA_SOURCE));
  EXPECT_EQ(prompts->MessageIds(), std::vector<int>{strings::IDS_RESTART});
}

// What the window was like when it closed is how it opens again.
struct PlacementCase {
  const char* name;
  enum Close { Normal, Maximised, Minimised, Damaged, None } close;
  QRect normal;
  bool maximised;
};

class PlacementTest : public MainFrameTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, Reopens) {
  const PlacementCase& c = GetParam();
  const QRect moved(120, 80, 820, 640);
  if (c.close == PlacementCase::Normal || c.close == PlacementCase::Maximised) {
    std::unique_ptr<CMainFrame> first = Open();
    first->setGeometry(moved);
    if (c.close == PlacementCase::Maximised) first->showMaximized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(first->close());
  } else if (c.close == PlacementCase::Minimised) {
    CMainFrame::Placement p;
    p.showCmd = CMainFrame::SW_SHOWMINIMIZED;
    p.normal = moved;
    CMainFrame::WritePlacement(p);
  } else if (c.close == PlacementCase::Damaged) {
    console::WriteProfileInt("WNDSTATUS", "LEFT", 900);
    console::WriteProfileInt("WNDSTATUS", "RIGHT", 10);
  }
  std::unique_ptr<CMainFrame> frame = Open();
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->isMaximized(), c.maximised);
  EXPECT_EQ(frame->GetWindowPlacement().normal, c.normal);
  if (!c.maximised) {
    EXPECT_EQ(frame->geometry(), c.normal);
  }
  const CMainFrame::Placement saved = CMainFrame::ReadPlacement();
  if (c.close == PlacementCase::Maximised) {
    EXPECT_EQ(saved.showCmd, CMainFrame::SW_SHOWMAXIMIZED);
  }
}

const QRect kFirstRun(100, 100, 1009, 657);
const PlacementCase kPlacementCases[] = {
    {"first_run", PlacementCase::None, kFirstRun, false},
    {"normal", PlacementCase::Normal, QRect(120, 80, 820, 640), false},
    {"maximised", PlacementCase::Maximised, QRect(120, 80, 820, 640), true},
    {"minimised", PlacementCase::Minimised, QRect(120, 80, 820, 640), false},
    {"damaged", PlacementCase::Damaged, kFirstRun, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest, ::testing::ValuesIn(kPlacementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A window larger than the screen it opens on (a desktop scaled by 1.5 shows 1280x1024 pixels as
// 853x683) is made to fit and moved onto it; one that fits keeps its place.
TEST(MainFramePlacementTest, OpensOnTheScreen) {
  struct Case {
    QRect normal, available, want;
  } cases[] = {
      {QRect(100, 100, 1009, 657), QRect(0, 0, 1280, 1024), QRect(100, 100, 1009, 657)},
      {QRect(100, 100, 1009, 657), QRect(0, 0, 853, 683), QRect(0, 26, 853, 657)},
      {QRect(400, 300, 820, 640), QRect(0, 0, 1280, 1024), QRect(400, 300, 820, 640)},
      {QRect(900, 700, 820, 640), QRect(0, 0, 1280, 1024), QRect(460, 384, 820, 640)},
      {QRect(1300, 100, 820, 640), QRect(1280, 0, 1024, 768), QRect(1300, 100, 820, 640)},
      {QRect(100, 100, 1009, 757), QRect(0, 30, 853, 653), QRect(0, 30, 853, 653)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CMainFrame::FitToScreen(c.normal, c.available), c.want) << c.normal.x() << "," << c.normal.y();
}

TEST_F(MainFrameTest, BarLayoutStatusBarAndManagerSettingsComeBack) {
  {
    std::unique_ptr<CMainFrame> frame = Open();
    TKCustomToolBar* toolbar = frame->GetDefaultToolBar();
    frame->DockControlBar(toolbar, AFX_IDW_DOCKBAR_LEFT);
    frame->GetToolBarManager()->EnableLargeButtons(FALSE);
    EXPECT_TRUE(frame->RouteCommand(cmd::ID_VIEW_STATUS_BAR));  // hidden
    Idle();
    ASSERT_TRUE(frame->close());
  }
  EXPECT_TRUE(TKProfileSectionExists("Bf38092j6594-Summary"));
  EXPECT_TRUE(TKProfileSectionExists("Bf38092j6594-ToolBarManager"));
  std::unique_ptr<CMainFrame> frame = Open();
  TKCustomToolBar* toolbar = frame->GetDefaultToolBar();
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar->objectName(), QStringLiteral("DefaultToolbar"));
  EXPECT_EQ(toolbar->m_pDockBar, frame->GetDockBar(AFX_IDW_DOCKBAR_LEFT));
  EXPECT_EQ(toolbar->GetButtonCount(), 9);
  EXPECT_FALSE(frame->GetToolBarManager()->IsLargeButtons());
  EXPECT_EQ(frame->GetMenuBar()->m_pDockBar, frame->GetDockBar(AFX_IDW_DOCKBAR_TOP));
  int defaults = 0;
  for (TKBarBase* b : frame->ControlBars()) defaults += b->GetDlgCtrlID() == 0xE800;
  EXPECT_EQ(defaults, 1);
  // The status bar stays hidden until it is shown again.
  EXPECT_FALSE(frame->CommandState(cmd::ID_VIEW_STATUS_BAR).checked);
  EXPECT_FALSE(frame->GetStatusBar()->IsVisible());
  EXPECT_TRUE(frame->RouteCommand(cmd::ID_VIEW_STATUS_BAR));
  Idle();
  EXPECT_TRUE(frame->GetStatusBar()->IsVisible());
  consoletest::Screenshot(frame.get(), "console/mainframe/toolbar-docked-left");
}

// Closing keeps the window's place, its bars and the lists' columns in the profile with one
// replacement of the profile file, and says so when the file cannot be written.
TEST_F(MainFrameTest, ClosingWritesTheProfileOnceAndSaysWhenItCannot) {
  consoletest::TempOdbc odbc;
  ASSERT_TRUE(doc_.OnNewDocument());
  const std::string folder = platform::RegistryUserFolder();
  {
    std::unique_ptr<CMainFrame> frame = Open();
    frame->setGeometry(QRect(130, 90, 900, 700));
    Idle();
    std::filesystem::create_directories(folder);
    HiveWatch watch(QString::fromStdString(folder));
    ASSERT_TRUE(frame->close());
    frame.reset();
    EXPECT_EQ(watch.Take("user.reg").first, 1);
  }
  EXPECT_EQ(console::GetProfileInt(CMainFrame::kPlacementSection, "LEFT", -1), 130);
  EXPECT_TRUE(TKProfileSectionExists("Bf38092j6594-Summary"));
  EXPECT_NE(console::GetProfileInt("UsersPage", "ListStyle", -1), -1);

  // A profile file that cannot be replaced (its temporary file's name is taken by a folder).
  std::unique_ptr<CMainFrame> frame = Open();
  frame->setGeometry(QRect(150, 95, 900, 700));
  Idle();
  const std::string blocker = folder + "/user.reg.tmp." + std::to_string(getpid());
  std::filesystem::create_directories(blocker);
  consoletest::PromptScope prompts;
  prompts->Answer(console::IDOK);
  ASSERT_TRUE(frame->close());
  EXPECT_EQ(prompts->MessageIds(), std::vector<int>{strings::IDS_PROFILE_NOT_SAVED});
  if (!prompts->Asks().empty()) EXPECT_TRUE(prompts->Asks().back().text.contains(QString::fromStdString(folder)));
  std::filesystem::remove(blocker);
  EXPECT_EQ(console::GetProfileInt(CMainFrame::kPlacementSection, "LEFT", -1), 130);
}

// The real pointer drags the toolbar off its row by its gripper: the status line says what
// Ctrl does while the bar moves and shows the console's idle text ("Ready") again once it is
// dropped, not a text of the toolkit's.
TEST_F(MainFrameTest, AfterABarIsDraggedTheStatusLineIsReadyAgainUnderX) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  std::unique_ptr<CMainFrame> frame = Open();
  QTest::qWait(200);
  TKCustomToolBar* toolbar = frame->GetDefaultToolBar();
  ASSERT_TRUE(toolbar && !toolbar->IsFloating());
  const QPoint gripper = toolbar->mapToGlobal(QPoint(5, toolbar->height() / 2));
  const QPoint into = frame->mapToGlobal(QPoint(frame->width() / 2, frame->height() / 2));
  const auto moveTo = [](QPoint p) { Xdo({"mousemove", QString::number(p.x()), QString::number(p.y())}, 100); };
  moveTo(gripper);
  Xdo({"mousedown", "1"}, 100);
  moveTo((gripper + into) / 2);
  EXPECT_EQ(frame->StatusText().toStdString(), "Press the Ctrl key to prevent docking.");
  moveTo(into);
  Xdo({"mouseup", "1"}, 100);
  Idle();
  ASSERT_TRUE(toolbar->IsFloating());
  EXPECT_EQ(frame->StatusText().toStdString(), strings::Load(strings::IDS_READY).toStdString());
}

}  // namespace
