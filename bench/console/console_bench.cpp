// The console on a site of real size: a generator fills a fresh database (SQLite or the private
// PostgreSQL cluster) with users in groups, printers, accounts and a year of job-log rows, the
// directory lists the same users, and the real console (application object, main window, the six
// tabs) runs on it offscreen. Printed: how long each tab takes until its list is shown, and for
// each shipped report over the last year how long until its first page is shown and until all its
// rows are read, the memory the process peaks at meanwhile, and the longest time the main window
// went without a repaint (a timer asks for one every 10 ms). Then the changes of many users:
// Select All and Add Credit on the Users tab, and a group's settings passed on to its members
// (the generator puts users/groups users in each group), each until every row is written.
//
//   console_bench [--db=sqlite|postgresql] [--users=20000] [--groups=40] [--printers=300]
//                 [--accounts=2000] [--jobs=500000] [--only=reports|tabs|bulk]
//
// One database kind per run: the data source is bound once per process. PostgreSQL needs the
// test cluster variables (HALD_TEST_PGHOST, HALD_TEST_PGPORT, HALD_TEST_PGUSER) and ODBCSYSINI.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/CHaldconApp.h"
#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/printers/CPrintersPage.h"
#include "console/reports/CHtmlCtrl.h"
#include "console/reports/CReportViewer.h"
#include "console/reports/CReportsPage.h"
#include "console/servers/CListPageBase.h"
#include "console/servers/CServersPage.h"
#include "console/Prompts.h"
#include "console/users/CGroupsPage.h"
#include "console/users/CRecordListPage.h"
#include "console/users/CUsersPage.h"
#include "console/widgets/CFlatListCtrl.h"
#include "platform/directory/FakeDirectory.h"
#include "platform/odbc/SqlText.h"
#include "platform/odbc/Timestamps.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

namespace {

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::string(argv[i]).substr(prefix.size());
  return fallback;
}

struct Scale {
  int users, groups, printers, accounts, jobs;
};

std::uint64_t Mix(std::uint64_t x) {  // splitmix64: the same data on every run
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string Q(const std::string& s) { return "'" + odbc::EscapeSqlText(s) + "'"; }
std::string Name(const char* prefix, int n, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%0*d", prefix, width, n);
  return buf;
}
const char* const kServer = "PS1";
// The printers are queues on five print servers, each queue name on every one of them: the
// reports by printer tell them apart.
constexpr int kPrintServers = 5;
std::string PrinterServer(int p) { return "PS" + std::to_string(1 + p % kPrintServers); }
std::string PrinterName(int p) { return Name("printer", p / kPrintServers, 3); }

// Rows in one statement each, sent in one transaction.
class Inserter {
 public:
  Inserter(odbc::Database& db, std::string head) : db_(db), head_(std::move(head)) {}
  ~Inserter() { Flush(); }
  void Add(const std::string& values) {
    sql_ += (n_ ? ",(" : "(") + values + ")";
    if (++n_ == 500) Flush();
  }
  void Flush() {
    if (!n_) return;
    db_.ExecuteSQL(head_ + " VALUES " + sql_);
    sql_.clear();
    n_ = 0;
  }

 private:
  odbc::Database& db_;
  std::string head_, sql_;
  int n_ = 0;
};

void Generate(odbc::Database& db, const Scale& s, platform::FakeDirectory& dir) {
  db.BeginTrans();
  db.ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
  db.ExecuteSQL("INSERT INTO [PrintServers] ([ServerName], [Master]) VALUES ('" + std::string(kServer) + "', 1)");
  dir.lanGroups[kServer] = "WORKGROUP";
  {
    Inserter groups(db, "INSERT INTO [GroupQuotas] ([DomainName], [GroupName], [TrackPagesEnabled], "
                        "[TotalPagesPrinted], [BalanceEnabled], [Balance])");
    for (int g = 0; g < s.groups; ++g) {
      groups.Add(Q(kServer) + ", " + Q(Name("group", g, 2)) + ", 1, 0, 1, 10");
      dir.localGroups[kServer].push_back(Name("group", g, 2));
    }
  }
  {
    Inserter users(db, "INSERT INTO [UserQuotas] ([DomainName], [UserName], [TrackPagesEnabled], "
                       "[TotalPagesPrinted], [BalanceEnabled], [Balance], [Group])");
    for (int u = 0; u < s.users; ++u) {
      const std::string name = Name("user", u, 5);
      users.Add(Q(kServer) + ", " + Q(name) + ", 1, " + odbc::FormatInt(Mix(u) % 5000) + ", 1, " +
                odbc::FormatFixed(static_cast<double>(Mix(u) % 10000) / 100, 2) + ", " +
                Q(std::string(kServer) + "\\" + Name("group", u % s.groups, 2)));
      dir.users[kServer].push_back(name);
    }
  }
  {
    Inserter printers(db, "INSERT INTO [Printers] ([Printer], [PrintServer], [CostPerPage], [TotalPagesPrinted], "
                          "[LogJobs], [PrinterType], [CostSettings], [DuplexDiscount], [TotalExpense], [Watch])");
    for (int p = 0; p < s.printers; ++p)
      printers.Add(Q(PrinterName(p)) + ", " + Q(PrinterServer(p)) + ", 0.1, " + odbc::FormatInt(Mix(p) % 100000) +
                   ", 1, 0, 1, 0, " + odbc::FormatFixed(static_cast<double>(Mix(p) % 10000000) / 100, 2) + ", 1");
  }
  {
    Inserter accounts(db, "INSERT INTO [Project] ([ProjectName], [ProjectPassword], [Expense], [TotalPagesPrinted])");
    for (int a = 0; a < s.accounts; ++a)
      accounts.Add(Q(Name("account", a, 4)) + ", '', " + odbc::FormatFixed(static_cast<double>(Mix(a) % 100000) / 100, 2) +
                   ", " + odbc::FormatInt(Mix(a) % 10000));
  }
  db.CommitTrans();
  // A year of jobs, newest first: most printed, some refused, held, declined, and copies made at
  // a device; a third charged to an account.
  const std::int64_t now = std::time(nullptr);
  const std::int64_t year = 365LL * 86400;
  db.BeginTrans();
  {
    Inserter jobs(db, "INSERT INTO [JobLog] ([PrinterName], [UserName], [MachineName], [DocumentName], "
                      "[TimeSubmitted], [Status], [Priority], [TotalPages], [TimeCompleted], [ZelJobState], "
                      "[AccountChargedType], [AccountChargedName], [AccountChargedID], [JobCost], [ProjectID], "
                      "[ProjectName], [JobLength], [Color], [Duplex], [Width], [Height], [PrintServer], [UserGroup])");
    for (int i = 0; i < s.jobs; ++i) {
      const std::uint64_t h = Mix(1000000007ull + i);
      const int user = static_cast<int>(h % s.users);
      const int printer = static_cast<int>((h >> 16) % s.printers);
      const bool withAccount = (h >> 32) % 3 == 0;
      const int account = static_cast<int>((h >> 36) % s.accounts);
      const int pages = 1 + static_cast<int>((h >> 24) % 20);
      const int r = static_cast<int>((h >> 48) % 100);
      const int state = r < 88 ? 1 : r < 93 ? 2 : r < 96 ? 3 : r < 98 ? 5 : 8;
      const std::string when = Q(odbc::ToOffsetText(now - 60 - (year - 3600) * i / s.jobs));
      const std::string userName = Name("user", user, 5);
      jobs.Add(Q(PrinterName(printer)) + ", " + Q(userName) + ", " + Q(Name("WS", user % 997, 3)) + ", " +
               Q("document " + std::to_string(i) + ".pdf") + ", " + when + ", 0, 1, " + std::to_string(pages) + ", " +
               when + ", " + std::to_string(state) + ", 1, " + Q(userName) + ", " + std::to_string(user + 1) + ", " +
               odbc::FormatFixed(pages * 0.1, 2) + ", " + (withAccount ? std::to_string(account + 1) : "0") + ", " +
               Q(withAccount ? Name("account", account, 4) : "") + ", 0, 0, 0, 8.27, 11.69, " +
               Q(PrinterServer(printer)) + ", " +
               Q(std::string(kServer) + "\\" + Name("group", user % s.groups, 2)));
    }
  }
  db.CommitTrans();
}

// Memory of this process: the peak since the last reset and now, in MiB.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The processor time this process used so far, all threads, in seconds: a figure that other work on
// the machine does not inflate as it does the times on the clock.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The longest time without a paint of the main window while `done` was waited for.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : window_(window) {
    window_->installEventFilter(this);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { window_->update(); });
    timer_.start();
  }
  void Reset() {
    last_ = Now();
    longest_ = 0;
  }
  double LongestMs() const { return std::max(longest_, Now() - last_); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      const double t = Now();
      longest_ = std::max(longest_, t - last_);
      last_ = t;
    }
    return false;
  }

 private:
  static double Now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  QWidget* window_;
  QTimer timer_;
  double last_ = Now(), longest_ = 0;
};

// Runs the event loop until `done`; the seconds it took, or -1 after `limit` seconds.
double WaitFor(const std::function<bool()>& done, double limit = 1200) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit * 1000) return -1;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return t.elapsed() / 1000.0;
}

class AlwaysRunning : public console::ServerServiceControl {
 public:
  int Query() override { return 4; }
  console::ControlResult Start() override { return {}; }
  console::ControlResult Stop() override { return {}; }
  std::string StatusText(DWORD* exitCode) override {
    if (exitCode) *exitCode = 0;
    return {};
  }
};

std::string DaysAgo(int days) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string dbName = Arg(argc, argv, "db", "sqlite");
  const std::string only = Arg(argc, argv, "only", "");
  const Scale scale{std::atoi(Arg(argc, argv, "users", "20000").c_str()),
                    std::atoi(Arg(argc, argv, "groups", "40").c_str()),
                    std::atoi(Arg(argc, argv, "printers", "300").c_str()),
                    std::atoi(Arg(argc, argv, "accounts", "2000").c_str()),
                    std::atoi(Arg(argc, argv, "jobs", "500000").c_str())};
  const testdb::Kind kind = dbName == "postgresql" ? testdb::Kind::PostgreSQL : testdb::Kind::SQLite;

  testutil::TempDir dir;
  setenv("HALD_REGISTRY_USER_DIR", dir.file("profile").c_str(), 1);
  setenv("HALD_REGISTRY_MACHINE_DIR", dir.file("machine").c_str(), 1);
  std::string why;
  auto db = testdb::TestDb::Create(kind, testdb::Content::Current, &why);
  if (!db) {
    std::fprintf(stderr, "no %s database: %s\n", testdb::KindName(kind).c_str(), why.c_str());
    return 2;
  }
  db->BindVarnholt();
  auto directory = std::make_shared<platform::FakeDirectory>();
  directory->computerName = "BENCHHOST";
  {
    auto conn = db->Open();
    QElapsedTimer t;
    t.start();
    Generate(*conn, scale, *directory);
    std::printf("database %s: %d users in %d groups, %d printers, %d accounts, %d job-log rows (made in %.1f s)\n",
                testdb::KindName(kind).c_str(), scale.users, scale.groups, scale.printers, scale.accounts, scale.jobs,
                t.elapsed() / 1000.0);
  }
  platform::SetDirectory(directory);

  QApplication qapp(argc, argv);
  UseCLocaleForNumbers();
  QElapsedTimer start;
  start.start();
  const double startCpu = CpuSeconds();
  CHaldconApp app;
  if (!app.InitInstance()) {
    std::fprintf(stderr, "the console did not start\n");
    return 1;
  }
  CMainFrame* frame = app.MainFrame();
  frame->resize(1000, 700);
  CHaldconView* view = frame->View();
  static_cast<CServersPage*>(view->Page(CHaldconView::kServers))
      ->SetControlFactory([](const std::string&) { return std::make_unique<AlwaysRunning>(); });
  PaintWatch paints(frame);
  int rc = 0;

  auto listRows = [&](CHaldconView::Tab tab) -> int {
    CFlatListCtrl* list = view->Page(tab)->findChild<CFlatListCtrl*>();
    return list ? list->Model()->rowCount() : 0;
  };
  struct TabCase {
    const char* name;
    CHaldconView::Tab tab;
    std::function<bool()> shown;
  };
  const std::vector<TabCase> tabs = {
      {"Users", CHaldconView::kUsers,
       [&] { return listRows(CHaldconView::kUsers) >= scale.users && app.Document()->Users().IsLoaded(); }},
      {"User Group Defaults", CHaldconView::kGroups, [&] { return listRows(CHaldconView::kGroups) >= scale.groups; }},
      {"Client Billing", CHaldconView::kProjects, [&] { return listRows(CHaldconView::kProjects) >= scale.accounts; }},
      {"Printers", CHaldconView::kPrinters, [&] { return listRows(CHaldconView::kPrinters) >= scale.printers; }},
      {"Print Servers", CHaldconView::kServers, [&] { return listRows(CHaldconView::kServers) >= 1; }},
      {"Reports", CHaldconView::kReports,
       [&] {
         auto* page = static_cast<CReportsPage*>(view->Page(CHaldconView::kReports));
         return page->IsReady() && page->Html() && page->Html()->isVisible();
       }},
  };
  std::printf("\n%-22s %10s %10s %14s %8s\n", "tab (target < 1 s)", "shown s", "cpu s", "no paint ms", "");
  for (const TabCase& t : tabs) {
    paints.Reset();
    QElapsedTimer timer;
    timer.start();
    double cpu = CpuSeconds();
    if (t.tab == CHaldconView::kUsers) {
      timer = start;  // the first tab: from the console's start
      cpu = startCpu;
    } else {
      view->GetSheet()->GetTabControl()->setCurrentIndex(t.tab);
    }
    double s = WaitFor(t.shown, 600);
    if (s >= 0) {
      QApplication::processEvents();
      s = timer.elapsed() / 1000.0;
    }
    const bool ok = s >= 0 && s < 1.0;
    std::printf("%-22s %10.2f %10.2f %14.0f %8s\n", t.name, s, CpuSeconds() - cpu, paints.LongestMs(),
                ok ? "ok" : "SLOW");
    std::fflush(stdout);
  }

  if (only != "tabs" && only != "reports") {
    // Changes of many users, as an administrator makes them: each from the command to the moment
    // every row is written, with the longest time the window went without a repaint meanwhile.
    auto conn = db->Open();
    auto scalar = [&](const std::string& sql) { return db->Scalar(odbc::RenderSql(conn->GetDialect(), sql)); };
    console::SetPrompter(std::make_shared<console::ScriptPrompter>(QStringList{QStringLiteral("yes")}));
    CUsersPage::Dialogs().amount = [](QWidget*, const QString&, const QString&, double& amount) {
      amount = 1.25;
      return true;
    };
    CUsersPage::Dialogs().groupSettings = [](QWidget*, const QString&, GroupRecord& g) {
      g.DenyPagesEnabled = 1;
      g.DenyPagesCount = 100;
      return true;
    };
    std::printf("\n%-34s %8s %10s %10s %14s %8s\n", "change (target < 5 s, 200 ms)", "users", "done s", "cpu s",
                "no paint ms", "");
    struct BulkCase {
      const char* name;
      CHaldconView::Tab tab;
      std::function<void(CRecordListPage*)> select;
      int command;
      std::string written;  // how many rows show the change
    };
    const int members = scale.users / scale.groups + (scale.users % scale.groups ? 1 : 0);
    const std::vector<BulkCase> bulk = {
        {"Select All, Add Credit", CHaldconView::kUsers,
         [](CRecordListPage* p) { p->Commands().Dispatch(CRecordListPage::ID_SELECT_ALL); }, CUsersPage::ID_ADD_CREDIT,
         "SELECT COUNT(*) FROM [UserCreditLog]"},
        {"group00 to its current users", CHaldconView::kGroups,
         [](CRecordListPage* p) {
           auto* groups = static_cast<CGroupsPage*>(p);
           for (int r = 0; r < groups->List()->Model()->rowCount(); ++r)
             if (groups->RowRecord(r)->GroupName == "group00") groups->SelectRows({r});
         },
         CGroupsPage::ID_PROPERTIES, "SELECT COUNT(*) FROM [UserQuotas] WHERE [DenyPagesCount] = 100"},
    };
    for (const BulkCase& b : bulk) {
      view->GetSheet()->GetTabControl()->setCurrentIndex(b.tab);
      auto* page = static_cast<CRecordListPage*>(view->Page(b.tab));
      WaitFor([&] { return page->List()->Model()->rowCount() > 0; }, 60);
      b.select(page);
      QApplication::processEvents();
      const int users = b.tab == CHaldconView::kUsers ? scale.users : members;
      paints.Reset();
      QElapsedTimer timer;
      timer.start();
      const double cpu = CpuSeconds();
      page->Commands().Dispatch(b.command);
      const double s = timer.elapsed() / 1000.0;
      const int written = std::atoi(scalar(b.written).c_str());
      const bool ok = written >= users && s < 5.0 && paints.LongestMs() <= 200;
      if (!ok) rc = 1;
      std::printf("%-34s %8d %10.2f %10.2f %14.0f %8s\n", b.name, written, s, CpuSeconds() - cpu, paints.LongestMs(),
                  ok ? "ok" : "MISSED");
      std::fflush(stdout);
    }
    console::SetPrompter(nullptr);
  }

  if (only != "tabs" && only != "bulk") {
    auto* page = static_cast<CReportsPage*>(view->Page(CHaldconView::kReports));
    page->SetReportFolder(QString::fromUtf8(HALD_SHIPPED_REPORTS_DIR));
    const char* names[] = {"UserUsage", "GroupUsage", "PrinterUsage", "AccountUsage", "UserJobLog"};
    std::printf("\n%-14s %10s %10s %8s %8s %10s %10s %14s %8s\n", "report (year)", "shown s", "all read s",
                "cpu s", "rows", "peak MiB", "after MiB", "no paint ms", "");
    for (const char* name : names) {
      page->OpenReport(QString::fromUtf8(name));
      CReportViewer* viewer = page->Viewer();
      WaitFor([&] { return !viewer->IsBusy(); });
      viewer->SetParameter("from", QString::fromStdString(DaysAgo(365)));
      viewer->SetParameter("to", QString::fromStdString(DaysAgo(0)));
      viewer->SetParameter("user", QStringLiteral("user00042"));
      QApplication::processEvents();
      ResetPeak();
      paints.Reset();
      QElapsedTimer timer;
      timer.start();
      const double cpu = CpuSeconds();
      // Shown: the first page is on the screen (a large report's rest is read meanwhile).
      double shown = -1;
      auto conn = QObject::connect(viewer, &CReportViewer::pageShown, [&] {
        if (shown < 0) shown = timer.elapsed() / 1000.0;
      });
      viewer->RefreshReport();
      double s = WaitFor([&] { return !viewer->IsBusy(); });
      QApplication::processEvents();
      QObject::disconnect(conn);
      if (s >= 0) s = timer.elapsed() / 1000.0;
      const double peak = StatusKb("VmHWM:") / 1024.0;
      const double rss = StatusKb("VmRSS:") / 1024.0;
      const size_t rows = viewer->LastResult() ? viewer->LastResult()->rows.size() : 0;
      const bool ok = shown >= 0 && shown < 2.0 && peak < 300 && paints.LongestMs() <= 100;
      if (!ok) rc = 1;
      std::printf("%-14s %10.2f %10.2f %8.2f %8zu %10.0f %10.0f %14.0f %8s\n", name, shown, s, CpuSeconds() - cpu,
                  rows, peak, rss, paints.LongestMs(), ok ? "ok" : "MISSED");
      std::fflush(stdout);
      page->ShowHome();
    }
  }
  frame->close();
  return rc;
}
