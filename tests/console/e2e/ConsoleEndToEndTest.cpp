// The whole console on an X display: the real application object and main window in this process,
// on a private Xvfb, driven by mouse and key events sent to its windows (QTest), beside the real
// haldsvc program serving a private cupsd with a watched queue, both on one SQLite database
// behind the data source "Varnholt". A user's balance is set in the account sheet, a job printed
// as that user is charged by the service, and the Users, Printers and Reports tabs show it; a
// toolbar customised and a window moved come back after a restart. A picture of every tab is kept
// in the build tree (screenshots/console_e2e). Menus and the customize sheet's drags go through
// the X server (xdotool), since they run loops of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "console/CHaldconApp.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/printers/CPrintersPage.h"
#include "console/reports/CHtmlCtrl.h"
#include "console/reports/CReportViewer.h"
#include "console/reports/CReportsPage.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/users/CUsersPage.h"
#include "console/widgets/CFlatListCtrl.h"
#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKCustomizeToolBar.h"
#include "uikit/customize/TKToolBarCmdPage.h"
#include "uikit/toolbars/TKCustomToolBar.h"
#include "support/CupsServer.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

namespace {

using consoletest::WaitUntil;

// Generous: a loaded two-core machine runs the sanitised service, cupsd and the console at once.
constexpr int kLong = 90000;

using Child = testutil::ChildProcess;

// The display the whole program shares: a private Xvfb on a number it picks itself, started once
// and stopped when the program ends (the application object outlives every test).
struct Display {
  testutil::ChildProcess xvfb;
  std::string name;
  static Display& Get() {
    static Display d;
    return d;
  }
  bool Start(std::string* why) {
    if (xvfb.pid > 0) return true;
    name = testutil::StartXvfb(xvfb, "1280x1024x24", 30000);
    if (name.empty()) *why = "Xvfb gave no display number";
    return !name.empty();
  }
};

std::string Port(int type = SOCK_STREAM) { return std::to_string(testutil::FreeLoopbackPort(type)); }

// This computer as the service names it in its rows: the host name up to the first dot, in capitals.
std::string HostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string h = host;
  h = h.substr(0, h.find('.'));
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

// Mouse and keys go to the window that holds the widget, as the window system would send them.
void Click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QWidget* top = w->window();
  QTest::mouseClick(top->windowHandle(), button, {}, w->mapTo(top, at));
}
void DoubleClick(QWidget* w, QPoint at) {
  QWidget* top = w->window();
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, at));
}
void Type(QWidget* w, const QString& text) {
  for (QChar ch : text) QTest::keyClick(w->window()->windowHandle(), ch.toLatin1());
}
void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
  QTest::keyClick(w->window()->windowHandle(), key, mods);
}

// Runs `act` on the window `find` gives once it is on the screen, from whatever event loop runs
// then (a modal dialog's or a menu's own).
void WhenFound(std::function<QWidget*()> find, std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, [timer, find, act] {
    QWidget* w = find();
    if (!w || !w->isVisible() || !w->windowHandle() || !w->windowHandle()->isExposed()) return;
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}
// The next modal dialog or pop-up menu the console opens.
void WhenShown(bool popup, std::function<void(QWidget*)> act) {
  WhenFound([popup] { return popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget(); },
            std::move(act));
}
template <class T>
QWidget* Visible() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<T*>(w) && w->isVisible()) return w;
  return nullptr;
}

// The real pointer and keyboard, through the X server (the toolkit's drags follow the pointer).
void Xdo(const std::string& args) {
  if (std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) != 0) ADD_FAILURE() << "xdotool " << args;
  QTest::qWait(100);
}
void XMove(QPoint at) { Xdo("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y())); }
void XClick(QPoint at) {
  XMove(at);
  Xdo("click 1");
}
void XDrag(QPoint from, QPoint to) {
  XMove(from);
  Xdo("mousedown 1");
  XMove((from + to) / 2);
  XMove(to);
  Xdo("mouseup 1");
}

// A toolbar's buttons by command id (0 for a separator) and a button's centre on the screen.
std::vector<UINT> Ids(const TKCustomToolBar* bar) {
  std::vector<UINT> ids;
  for (int i = 0; i < bar->GetButtonCount(); ++i) ids.push_back(bar->GetButton(i)->IsSeparator() ? 0 : bar->GetItemID(i));
  return ids;
}
QPoint ScreenCentre(TKCustomToolBar* bar, int index) {
  QRect r;
  bar->GetItemRect(index, &r);
  return bar->ClientToScreen(r.center());
}
std::string Text(QRect r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The row of a list whose first column shows `text` (with or without its domain), or -1.
int FindRow(CRecordListPage* page, const QString& text) {
  for (int r = 0; r < page->List()->Model()->rowCount(); ++r) {
    const QString cell = page->CellText(r, 0);
    if (cell == text || cell.endsWith(QLatin1Char('\\') + text)) return r;
  }
  return -1;
}

QPoint RowPoint(CRecordListPage* page, int row) {
  QTreeView* v = page->List()->DetailsView();
  return v->visualRect(v->model()->index(row, 0)).center();
}

// Clicks the shown page's link to `href` where it is drawn.
bool ClickLink(QTextBrowser* browser, const QString& href) {
  std::optional<QPoint> at = consoletest::LinkPoint(browser, href);
  if (at) Click(browser->viewport(), *at);
  return at.has_value();
}

class ConsoleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/Xvfb", X_OK) != 0 ||
        access("/usr/bin/xdotool", X_OK) != 0)
      GTEST_SKIP() << "xvfb-run or xdotool is not installed (scripts/install-deps installs them)";
    HALD_REQUIRE_CUPS(server);
    cups_ = server;
    std::string why;
    ASSERT_TRUE(Display::Get().Start(&why)) << why;

    HALD_OPEN_TEST_DB(db_, testdb::Kind::SQLite, testdb::Content::Current);
    db_->BindVarnholt();
    conn_ = db_->Open();
    ASSERT_EQ(cups_->Run("lpadmin -p e2e -E -v file:///dev/null"), 0);
    // A site as an administrator set it up: new printers at 0.10 a page with their jobs logged,
    // a group, an account, and the user who prints, with 12 pages so far and no money.
    conn_->ExecuteSQL(
        "UPDATE [Printers] SET [CostPerPage] = 0.1, [CostSettings] = 1, [LogJobs] = 1 "
        "WHERE [Printer] = 'DefaultPrinter'");
    consoletest::Quotas group;
    group.balanceEnabled = 1;
    group.balance = 10;
    consoletest::Quotas user;
    user.pages = 12;
    user.balanceEnabled = 1;
    user.balance = 0;
    consoletest::FixtureBuilder(*conn_)
        .GroupRow("\\\\" + HostName(), "users", group)
        .UserRow("\\\\" + HostName(), "nobody", user)
        .Account("Annual report", 4.5, 45);

    chmod(dir_.path().c_str(), 0755);
    job_ = dir_.file("quarterly.pcl");
    testutil::WriteFile(job_, testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz")));
    chmod(job_.c_str(), 0644);

    testutil::WriteFile(dir_.file("haldsvc.conf"),
                        "cups_server = " + cups_->socket() + "\ncups_spool_folder = " + cups_->requestRoot() +
                            "\nreply_bind_address = 127.0.0.1\nmailslot_bind_address = 127.0.0.1\n"
                            "announcement_targets = 127.0.0.1\nservice_folder = " + dir_.file("service") +
                            "\nclient_tcp_port = " + Port() + "\nreply_tcp_port = " + Port() +
                            "\npipe_gateway_port = " + Port() + "\nserver_mailslot_port = " + Port(SOCK_DGRAM) +
                            "\nclient_mailslot_port = " + Port(SOCK_DGRAM) + "\n");
    service_.Start({HALDSVC_PATH, "run"},
                   {"HALD_CONFIG=" + dir_.file("haldsvc.conf"), "HALD_COUNTER=" HALDCOUNT_PATH,
                    "HALD_RUNTIME_DIR=" + dir_.file("run"), "HALD_REGISTRY_MACHINE_DIR=" + dir_.file("registry"),
                    "HALD_SVCCTL=supervisor", "HALD_SVCCTL_DIR=" + dir_.file("svcctl"),
                    "HALD_EVENTLOG_FILE=" + dir_.file("events.log"), "HALD_SYSLOG_SOCKET=" + dir_.file("no-syslog")},
                   dir_.file("haldsvc.out"));

    // The console: this display, a profile of its own, the shipped reports beside the program.
    setenv("DISPLAY", Display::Get().name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("HALD_REGISTRY_USER_DIR", dir_.file("profile").c_str(), 1);
    consoletest::EnsureApplication();
    shots_ = "console_e2e/";
    std::filesystem::remove_all(std::string(HALD_CONSOLE_SCREENSHOT_DIR) + "/console_e2e");

    ASSERT_TRUE(WaitUntil([&] { return cups_->Run("lpstat -p e2e.hald >/dev/null 2>&1") == 0; }, kLong))
        << service_.Output();
  }

  void TearDown() override {
    app_.reset();
    service_.Stop();
    if (HasFailure()) {
      std::cerr << "haldsvc:\n" << service_.Output() << "\n";
      std::error_code ec;
      for (auto& e : std::filesystem::directory_iterator(dir_.file("service"), ec))
        if (e.path().extension() == ".Log") {
          auto log = testutil::ReadFile(e.path().string());
          std::string text(log.begin(), log.end());
          std::cerr << "debug log:\n" << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
        }
    }
  }

  // Starts the console as the program does and waits until its window is on the screen.
  void StartConsole() {
    app_ = std::make_unique<CHaldconApp>();
    ASSERT_TRUE(app_->InitInstance());
    frame_ = app_->MainFrame();
    ASSERT_TRUE(frame_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_, kLong));
  }
  CHaldconView* View() const { return frame_->View(); }
  template <class P>
  P* Page(CHaldconView::Tab tab) const {
    return static_cast<P*>(View()->Page(tab));
  }
  // Brings a tab to the top by clicking it.
  void OpenTab(CHaldconView::Tab tab) {
    QTabBar* bar = View()->GetSheet()->GetTabControl()->tabBar();
    Click(bar, bar->tabRect(tab).center());
    ASSERT_TRUE(WaitUntil([&] { return View()->GetSheet()->GetTabControl()->currentIndex() == tab; }, kLong));
  }
  void Shot(const std::string& name) {
    QApplication::processEvents();
    consoletest::Screenshot(frame_, shots_ + name);
  }

  // Submits the job as the user nobody; the job id.
  int Print() {
    std::string out = dir_.file("lp.out");
    std::string cmd = "runuser -u nobody -- env CUPS_SERVER='" + cups_->socket() + "' lp -d e2e -o raw " + job_ +
                      " > " + out + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return 0;
    auto text = testutil::ReadFile(out);
    std::string s(text.begin(), text.end());
    auto at = s.find("e2e-");
    return at == std::string::npos ? 0 : std::atoi(s.c_str() + at + 4);
  }
  bool Completed(int id) {
    return cups_->Run("lpstat -W completed -o e2e.hald | grep -q '^e2e.hald-" + std::to_string(id) + " '") == 0;
  }
  std::string Balance() {
    return db_->Scalar("SELECT printf('%.2f', [Balance]) FROM [UserQuotas] WHERE [UserName] = 'nobody'");
  }

  testutil::CupsServer* cups_ = nullptr;
  testutil::TempDir dir_;
  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::string job_, shots_;
  Child service_;
  std::unique_ptr<CHaldconApp> app_;
  CMainFrame* frame_ = nullptr;
};

TEST_F(ConsoleEndToEnd, BalanceChargeTabsAndLayoutAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());

  // Users: the user as the load reports it.
  ASSERT_NO_FATAL_FAILURE(OpenTab(CHaldconView::kUsers));
  auto* users = Page<CUsersPage>(CHaldconView::kUsers);
  auto userRow = [&] { return users->IsLoading() ? -1 : FindRow(users, QStringLiteral("nobody")); };
  ASSERT_TRUE(WaitUntil([&] { return userRow() >= 0; }, kLong));
  EXPECT_EQ(users->CellText(userRow(), 2), QStringLiteral("12"));

  // The account sheet, opened by a double click on the user: a balance of 5.00.
  bool sheetShown = false;
  WhenShown(false, [&](QWidget* w) {
    sheetShown = true;
    auto* sheet = qobject_cast<CNSFlexPropertySheet*>(w);
    auto* balance = w->findChild<QWidget*>(QStringLiteral("1009"));
    auto* ok = w->findChild<QAbstractButton*>(QStringLiteral("1"));
    if (!sheet || !balance || !ok) {
      ADD_FAILURE() << "the account sheet has no balance field or OK";
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    // Into the field, the whole amount selected, typed over.
    Click(balance, balance->rect().center());
    Key(balance, Qt::Key_Home);
    Key(balance, Qt::Key_End, Qt::ShiftModifier);
    Type(balance, QStringLiteral("5"));
    consoletest::Screenshot(w, shots_ + "account-sheet");
    Click(ok, ok->rect().center());
  });
  DoubleClick(users->List()->DetailsView()->viewport(), RowPoint(users, userRow()));
  ASSERT_TRUE(WaitUntil([&] { return sheetShown && !QApplication::activeModalWidget(); }, kLong));
  ASSERT_TRUE(WaitUntil([&] { return Balance() == "5.00"; }, kLong)) << Balance();
  ASSERT_TRUE(WaitUntil([&] { return users->CellText(userRow(), 1).contains(QStringLiteral("5.00")); }, kLong))
      << users->CellText(userRow(), 1).toStdString();

  // A three-page job of that user at 0.10 a page: held, counted, charged and let print.
  const int job = Print();
  ASSERT_NE(job, 0) << service_.Output();
  ASSERT_TRUE(WaitUntil([&] { return Completed(job); }, kLong)) << service_.Output();
  ASSERT_TRUE(WaitUntil([&] { return Balance() == "4.70"; }, kLong)) << Balance();

  // Refresh from the list's context menu: 4.70 and 3 more pages.
  bool menuShown = false;
  WhenShown(true, [&](QWidget* w) {
    menuShown = true;
    auto* menu = qobject_cast<QMenu*>(w);
    QAction* refresh = nullptr;
    for (QAction* a : menu ? menu->actions() : QList<QAction*>())
      if (a->text().startsWith(QStringLiteral("&Refresh"))) refresh = a;
    if (!refresh) {
      ADD_FAILURE() << "no Refresh in the context menu";
      if (menu) menu->close();
      return;
    }
    Click(menu, menu->actionGeometry(refresh).center());
  });
  Click(users->List()->DetailsView()->viewport(), RowPoint(users, userRow()), Qt::RightButton);
  ASSERT_TRUE(WaitUntil([&] { return menuShown; }, kLong));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const int r = userRow();
        return r >= 0 && users->CellText(r, 1).contains(QStringLiteral("4.70")) &&
               users->CellText(r, 2) == QStringLiteral("15");
      },
      kLong))
      << users->CellText(userRow(), 1).toStdString() << " " << users->CellText(userRow(), 2).toStdString();
  users->SelectRows({userRow()});
  Shot("1-users");

  // User Group Defaults and Client Billing: the group and the account.
  ASSERT_NO_FATAL_FAILURE(OpenTab(CHaldconView::kGroups));
  auto* groups = Page<CRecordListPage>(CHaldconView::kGroups);
  ASSERT_TRUE(WaitUntil([&] { return FindRow(groups, QStringLiteral("users")) >= 0; }, kLong));
  Shot("2-user-group-defaults");
  ASSERT_NO_FATAL_FAILURE(OpenTab(CHaldconView::kProjects));
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto* list = View()->Page(CHaldconView::kProjects)->findChild<CFlatListCtrl*>();
        return list && list->Model()->rowCount() >= 1;
      },
      kLong));
  Shot("3-client-billing");

  // Printers: the watched queue with the job's pages.
  ASSERT_NO_FATAL_FAILURE(OpenTab(CHaldconView::kPrinters));
  auto* printers = Page<CPrintersPage>(CHaldconView::kPrinters);
  auto printerRow = [&] { return FindRow(printers, QStringLiteral("e2e")); };
  ASSERT_TRUE(WaitUntil([&] { return printerRow() >= 0 && printers->CellText(printerRow(), 3).startsWith("3 "); },
                        kLong))
      << (printerRow() >= 0 ? printers->CellText(printerRow(), 3).toStdString() : "no row");
  EXPECT_TRUE(printers->CellText(printerRow(), 4).contains(QStringLiteral("0.30")))
      << printers->CellText(printerRow(), 4).toStdString();
  printers->SelectRows({printerRow()});
  Shot("4-printers");

  // Print Servers: this computer, where the service runs.
  ASSERT_NO_FATAL_FAILURE(OpenTab(CHaldconView::kServers));
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto* list = View()->Page(CHaldconView::kServers)->findChild<CFlatListCtrl*>();
        return list && list->Model()->rowCount() >= 1;
      },
      kLong));
  Shot("5-print-servers");

  // Reports: the job log of the user, from the home page's link, shows the job.
  ASSERT_NO_FATAL_FAILURE(OpenTab(CHaldconView::kReports));
  auto* reports = Page<CReportsPage>(CHaldconView::kReports);
  ASSERT_TRUE(WaitUntil([&] { return reports->IsReady() && reports->Html() && reports->Html()->isVisible(); }, kLong));
  Shot("6-reports-home");
  ASSERT_TRUE(WaitUntil([&] { return ClickLink(reports->Html(), QStringLiteral("report:UserJobLog")); }, kLong));
  ASSERT_TRUE(WaitUntil([&] { return reports->IsReportOpen(); }, kLong));
  auto* user = reports->Viewer()->findChild<QLineEdit*>(QStringLiteral("user"));
  ASSERT_TRUE(user);
  Click(user, user->rect().center());
  user->selectAll();
  Type(user, QStringLiteral("nobody"));
  Key(user, Qt::Key_Return);
  QTextBrowser* browser = reports->Viewer()->findChild<QTextBrowser*>();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitUntil([&] { return browser->toPlainText().contains(QStringLiteral("quarterly.pcl")); }, kLong))
      << browser->toPlainText().toStdString();
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("0.30"))) << browser->toPlainText().toStdString();
  Shot("7-reports-job-log");

  // The toolbar customised: View > Customize Toolbar... from the keyboard, on the sheet's
  // buttons page a command dragged onto the toolbar with the real pointer, OK.
  TKCustomToolBar* bar = frame_->GetDefaultToolBar();
  ASSERT_TRUE(bar);
  std::vector<UINT> expected = Ids(bar);
  bool customized = false;
  WhenFound([] { return Visible<CCustomizeSheet>(); }, [&](QWidget* w) {
    auto* sheet = static_cast<CCustomizeSheet*>(w);
    QTabBar* tabs = sheet->findChild<QTabBar*>();
    if (!tabs) return;
    XClick(tabs->mapToGlobal(tabs->tabRect(1).center()));
    WaitUntil([&] { return sheet->GetActiveIndex() == 1; }, kLong);
    auto* page = dynamic_cast<TKToolBarCmdPage*>(sheet->GetActivePage());
    auto* group = page ? dynamic_cast<TKPaletteButtonGroup*>(page->GetGroup(0)) : nullptr;
    TKCustomToolBar* palette = group ? group->Palette() : nullptr;
    if (palette && palette->GetButtonCount() > 5) {
      expected.insert(expected.begin() + 1, palette->GetItemID(5));
      XDrag(ScreenCentre(palette, 5), ScreenCentre(bar, 0) + QPoint(4, 0));
    }
    consoletest::Screenshot(frame_, shots_ + "8-customizing");
    consoletest::Screenshot(sheet, shots_ + "customize-sheet");
    QPushButton* ok = sheet->GetButton(TKID_OK);
    XClick(ok->mapToGlobal(ok->rect().center()));
    customized = true;
  });
  Xdo("windowfocus " + std::to_string(frame_->winId()));
  // Both keys in one go: the menu runs its own loop until the second arrives.
  Xdo("key --clearmodifiers alt+v c");
  ASSERT_TRUE(WaitUntil([&] { return customized && !Visible<CCustomizeSheet>(); }, kLong));
  ASSERT_EQ(Ids(bar), expected) << "the command was not added to the toolbar";

  // The window moved and resized, as a window manager would, then File > Exit.
  const QRect placed(40, 30, 1000, 700);
  Xdo("windowmove " + std::to_string(frame_->winId()) + " 40 30");
  Xdo("windowsize " + std::to_string(frame_->winId()) + " 1000 700");
  ASSERT_TRUE(WaitUntil([&] { return frame_->geometry() == placed; }, kLong)) << Text(frame_->geometry());
  Xdo("windowfocus " + std::to_string(frame_->winId()));
  Xdo("key --clearmodifiers alt+f x");
  ASSERT_TRUE(WaitUntil([&] { return !frame_->isVisible(); }, kLong));

  // Started again: the toolbar as customised, the window where it was left.
  app_.reset();
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  ASSERT_TRUE(WaitUntil([&] { return frame_->geometry() == placed; }, kLong)) << Text(frame_->geometry());
  ASSERT_TRUE(frame_->GetDefaultToolBar());
  EXPECT_EQ(Ids(frame_->GetDefaultToolBar()), expected);
  Shot("9-restarted");
}

}  // namespace
