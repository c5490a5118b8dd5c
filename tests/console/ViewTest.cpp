// The main view: the six tabs in order with their icons, commands routed page first with their
// update states, change notices fanned out to the four list pages in order, the settings sheets,
// and the main window keeping each control's place as it is resized.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenuBar>
#include <QTabWidget>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/CommandIds.h"
#include "console/users/CUsersPage.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/reports/CReportsPage.h"
#include "console/support/ConsoleTestSupport.h"

namespace {

// Drives a real CHaldconView or CMainFrame over a document that is new for each test, and checks
// what comes out of the routing, notice and layout code. A view hears from its document as soon as
// it is constructed, but the tests that build a view and use its pages call OnInitialUpdate first.
// OnCmdMsg is the common path: with a null second argument it runs a command, with a CmdUI it asks
// for the command's state. Test handlers write into local variables, so the order and number of
// calls can be compared exactly.
class ViewTest : public ::testing::Test {
 protected:
  // GoogleTest calls this after the members below are constructed and before the test body.
  // Widgets need a running QApplication, so they are created in the bodies and not as fixture
  // members.
  void SetUp() override { consoletest::EnsureApplication(); }
  consoletest::TempProfile profile_;
  // Declared after profile_, so it is created later and destroyed earlier. Views and frames are
  // locals of the test bodies and are gone before the document they point to.
  CHaldconDoc doc_;
};

TEST_F(ViewTest, SixTabsInOrderWithIcons) {
  CHaldconView view(&doc_);
  view.OnInitialUpdate();
  QTabWidget* tabs = view.GetSheet()->GetTabControl();
  const char* want[] = {"Users", "User Group Defaults", "Client Billing", "Printers", "Print Servers", "Reports"};
  ASSERT_EQ(tabs->count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(tabs->tabText(i), QString::fromUtf8(want[i]));
    EXPECT_FALSE(tabs->tabIcon(i).isNull()) << i;
  }
  EXPECT_EQ(view.GetSheet()->GetActiveIndex(), 0);
  // Setting the icons a second time, after OnInitialUpdate, must still succeed.
  EXPECT_TRUE(view.SetTabIcons());
}

TEST_F(ViewTest, CommandsGoPageViewDocumentFrameApplication) {
  CHaldconView view(&doc_);
  view.OnInitialUpdate();
  CommandMap document, frame, app;
  view.SetOuterCommands(&document, &frame, &app);
  std::vector<std::string> ran;
  // The array follows the routing order, so an index is also a rank. Map 0 knows only 900 and map
  // 4 knows 900 to 904. Command 902, for example, is unknown to the page and the view, and the
  // document must take it although the frame and the application know it too.
  CommandMap* maps[] = {&view.Page(CHaldconView::kUsers)->Commands(), &view.Commands(), &document, &frame, &app};
  const char* names[] = {"page", "view", "document", "frame", "application"};
  // Command 900 + i is known from map i on, so each map is the first for one command.
  for (int i = 0; i < 5; ++i)
    for (int id = 900; id <= 900 + i; ++id) maps[i]->On(id, [&ran, n = names[i]] { ran.push_back(n); });
  for (int i = 0; i < 5; ++i) {
    ran.clear();
    EXPECT_TRUE(view.OnCmdMsg(900 + i, nullptr));
    // Comparing the whole vector also proves that the route stops: a second map running the same
    // command would add a second name.
    EXPECT_EQ(ran, std::vector<std::string>{names[i]}) << 900 + i;
  }
  EXPECT_FALSE(view.OnCmdMsg(999, nullptr));

  // Update handlers: the first map that knows the command decides.
  bool checked = true;
  // The page has only an update handler for 950 and the frame only a command handler. The disabled
  // result below shows that the page's answer is final and the frame is not asked.
  maps[0]->OnUpdate(950, [&](CmdUI& ui) {
    ui.enabled = false;
    ui.checked = checked;
  });
  maps[3]->On(950, [] {});
  maps[4]->OnUpdate(951, [](CmdUI& ui) { ui.enabled = true; });
  struct Case {
    int id;
    bool known, enabled, checked;
  };
  // 951 has an update handler that never touches the check mark, and 903 has only command
  // handlers, which is enough to be enabled. 999 is unknown and must come back disabled.
  const Case cases[] = {{950, true, false, true}, {951, true, true, false}, {903, true, true, false},
                        {999, false, false, false}};
  for (const Case& c : cases) {
    CmdUI ui;
    // Both flags start as true so that a stale value shows. 951 expects checked to be false though
    // its handler leaves it alone, so the route has to clear the flag itself.
    ui.enabled = true;
    ui.checked = true;
    EXPECT_EQ(view.OnCmdMsg(c.id, &ui), c.known) << c.id;
    EXPECT_EQ(ui.enabled, c.enabled) << c.id;
    EXPECT_EQ(ui.checked, c.checked) << c.id;
  }
  // Another page on top: the Users page's own commands are no longer offered.
  view.GetSheet()->SetActivePage(CHaldconView::kGroups);
  ran.clear();
  EXPECT_TRUE(view.OnCmdMsg(900, nullptr));
  EXPECT_EQ(ran, std::vector<std::string>{"view"});
  CmdUI ui;
  EXPECT_TRUE(view.OnCmdMsg(950, &ui));
  EXPECT_TRUE(ui.enabled);  // the frame's handler now
}

TEST_F(ViewTest, NoticesReachFourPagesInOrder) {
  CHaldconView view(&doc_);  // pages not shown yet still hear of changes
  // Filled while UpdateAllViews runs. No events are processed before the comparison, so the
  // notices must be delivered directly and not queued.
  std::vector<int> order;
  QObject::connect(&view, &CHaldconView::pageNotified, [&order](int tab, quintptr hint, quintptr item) {
    EXPECT_EQ(hint, 21u);
    EXPECT_EQ(item, 5u);
    order.push_back(tab);
  });
  doc_.UpdateAllViews(nullptr, 21, 5);
  EXPECT_EQ(order, (std::vector<int>{CHaldconView::kUsers, CHaldconView::kGroups, CHaldconView::kPrinters,
                                     CHaldconView::kProjects}));
}

TEST_F(ViewTest, SettingsSheetsAndTheTrustedDomainsRefresh) {
  // No database here: the sheets that read the settings again say they could not.
  consoletest::PromptScope prompts;
  struct Case {
    int id;
    const char* caption;
    bool apply;
  };
  // Only the advanced settings sheet has an Apply button; for the others Button must return null.
  const Case cases[] = {{cmd::ID_CONFIGURE_ACTIONS, "Configure Varnholt Actions", false},
                        {cmd::ID_ADVANCED_SETTINGS, "Advanced settings options", true},
                        {cmd::ID_DATABASE_MAINTENANCE, "Database Maintenace", false},
                        {cmd::ID_UI_SETTINGS, "User Interface Settings", false}};
  for (const Case& c : cases) {
    auto dlg = CHaldconView::MakeSettingsDialog(c.id, &doc_, nullptr);
    auto* sheet = dynamic_cast<CNSFlexPropertySheet*>(dlg.get());
    ASSERT_TRUE(sheet) << c.id;
    EXPECT_EQ(sheet->windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(sheet->Button(CNSFlexPropertySheet::ID_APPLY_NOW) != nullptr, c.apply) << c.id;
  }
  // A command that belongs to no settings sheet gives an empty pointer, not a default dialog.
  EXPECT_FALSE(CHaldconView::MakeSettingsDialog(cmd::ID_REFRESH, &doc_, nullptr));

  CHaldconView view(&doc_);
  view.OnInitialUpdate();
  int refreshed = 0;
  // Counts refreshes where the view's request ends up, on the Users page, which is the page on top
  // after OnInitialUpdate.
  view.Page(CHaldconView::kUsers)->Commands().On(cmd::ID_REFRESH, [&] { ++refreshed; });
  std::vector<QString> shown;
  int answer = CNSFlexPropertySheet::IDCANCEL;
  // The runner replaces the modal loop, which would otherwise wait for a user. It captures answer
  // by reference, so changing the variable later changes how the next dialog ends.
  CHaldconView::SetDialogRunner([&](QDialog& d) {
    shown.push_back(d.windowTitle());
    return answer;
  });
  EXPECT_TRUE(view.OnCmdMsg(cmd::ID_TRUSTED_DOMAINS, nullptr));
  // Gives a queued refresh the chance to arrive, so that the zero checked next means none was
  // asked for.
  QCoreApplication::processEvents();
  EXPECT_EQ(refreshed, 0);
  answer = CNSFlexPropertySheet::IDOK;
  EXPECT_TRUE(view.OnCmdMsg(cmd::ID_TRUSTED_DOMAINS, nullptr));
  QCoreApplication::processEvents();
  EXPECT_EQ(refreshed, 1);
  EXPECT_TRUE(view.OnCmdMsg(cmd::ID_ADVANCED_SETTINGS, nullptr));
  // The runner is static and outlives this test, while its lambda refers to locals. It must be
  // reset before they go out of scope.
  CHaldconView::SetDialogRunner(nullptr);
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown.back(), QStringLiteral("Advanced settings options"));
}

TEST_F(ViewTest, MainWindowKeepsControlPlacesAsItIsResized) {
  CMainFrame frame(&doc_);
  frame.show();
  QCoreApplication::processEvents();
  CHaldconView* view = frame.View();
  ASSERT_TRUE(view);
  EXPECT_EQ(frame.GetView(), view);
  CNSFlexPropertyPage* users = view->Page(CHaldconView::kUsers);
  QWidget* pane = FlexControl(users, CUsersPage::IDC_PANE);
  QWidget* list = FlexControl(users, CUsersPage::IDC_LIST);
  ASSERT_TRUE(pane && list);
  consoletest::Screenshot(&frame, "main-window");

  // Taken after the first events are processed, when the layout has settled. The later checks are
  // all relative to these rectangles and page0, so they hold for any starting size.
  const QRect pane0 = pane->geometry(), list0 = list->geometry();
  const QSize page0 = users->size();
  frame.resize(frame.size() + QSize(150, 100));
  QCoreApplication::processEvents();
  const QSize grown = users->size() - page0;
  EXPECT_EQ(grown, QSize(150, 100));
  // The pane only gets taller, while the list grows in both directions; neither moves its top left
  // corner.
  EXPECT_EQ(pane->geometry(), pane0.adjusted(0, 0, 0, grown.height()));
  EXPECT_EQ(list->geometry(), list0.adjusted(0, 0, grown.width(), grown.height()));

  // Smallest window: the sheet fills the view, controls still where they started or further.
  frame.resize(frame.minimumSize());
  QCoreApplication::processEvents();
  EXPECT_GE(users->width(), users->minimumWidth());
  EXPECT_EQ(pane->pos(), pane0.topLeft());
  EXPECT_EQ(list->pos(), list0.topLeft());
  // The distance from the list's right edge to the page's right edge is the invariant. If the list
  // ended 10 pixels short of the page at the start, it must end 10 pixels short here.
  EXPECT_EQ(list->geometry().right() - users->width(), list0.right() - page0.width());

  // Every tab's controls follow the same rules.
  view->GetSheet()->SetActivePage(CHaldconView::kReports);
  QCoreApplication::processEvents();
  CNSFlexPropertyPage* reports = view->Page(CHaldconView::kReports);
  QWidget* reportList = FlexControl(reports, CReportsPage::IDC_FRAME);
  EXPECT_EQ(reportList->geometry().right() - reports->width(), list0.right() - page0.width());
  consoletest::Screenshot(&frame, "main-window-reports");
}

TEST_F(ViewTest, MenusAreEnabledAndCheckedByTheRoute) {
  CMainFrame frame(&doc_);
  EXPECT_TRUE(frame.CommandState(cmd::ID_DATABASE_MAINTENANCE).enabled);
  EXPECT_TRUE(frame.CommandState(cmd::ID_CONFIGURE_ACTIONS).enabled);
  EXPECT_TRUE(frame.CommandState(cmd::ID_APP_ABOUT).enabled);
  EXPECT_TRUE(frame.CommandState(cmd::ID_PROPERTIES).enabled);  // the users page on top takes it
  EXPECT_TRUE(frame.CommandState(cmd::ID_VIEW_STATUS_BAR).checked);
  // Running the command flips the state, and the next query must see the new check mark.
  EXPECT_TRUE(frame.RouteCommand(cmd::ID_VIEW_STATUS_BAR));
  EXPECT_FALSE(frame.CommandState(cmd::ID_VIEW_STATUS_BAR).checked);
  int appGot = 0;
  QObject::connect(&frame, &CMainFrame::command, [&](int id) { appGot = id; });
  EXPECT_TRUE(frame.RouteCommand(cmd::ID_APP_ABOUT));
  EXPECT_EQ(appGot, cmd::ID_APP_ABOUT);
}

}  // namespace
