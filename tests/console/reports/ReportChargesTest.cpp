// The shipped reports against what the service really charged: real jobs decided by the service's
// decision code on the in-memory spooler (printed, refused for the title, refused or held for the
// balance, confirmed with an account or declined at the workstation), then every shipped report
// over the day, whose figures must be the charges the users, the printer and the account got.
#include <sys/socket.h>

#include <ctime>
#include <map>
#include <set>

#include "console/reports/Report.h"
#include "db/CProjectSet.h"
#include "platform/directory/FakeDirectory.h"
#include "service/clientreq/CZelPipeServer.h"
#include "service/decide/DecideFixture.h"
#include "service/kit/ServiceUtil.h"
#include "support/WorkstationClient.h"

namespace {

using namespace decidetest;
using namespace platform::spooler;
using reports::Report;

const std::string kShipped = HALD_SHIPPED_REPORTS_DIR;

std::string Pcl3Pages() {
  auto bytes = testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  return std::string(bytes.begin(), bytes.end());
}

// The local date `offset` days from today.
std::string Day(int offset) {
  std::time_t t = std::time(nullptr) + offset * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

struct Figures {
  long long pages = 0;
  double cost = 0;
};

class ReportChargesTest : public DecideFixture {
 protected:
  void TearDown() override {
    if (server_) server_->StopServer();
    if (ws_) ws_->Stop();
    DecideFixture::TearDown();
    server_.reset();
    ws_.reset();
    platform::pipes::SetPipeFolder("");
  }

  // Workstation confirmations: the job's machine is this computer, whose client answers on the
  // local client pipe from the script.
  void StartClientService() {
    platform::pipes::SetPipeFolder(pipes_.file("p"));
    testclient::WorkstationConfig c;
    c.serveTcp = false;
    c.replyPipe = "\\\\.\\pipe\\ZelSrvComPeer";
    c.serverPort = testutil::FreeLoopbackPort(SOCK_STREAM);
    ws_ = std::make_unique<testclient::WorkstationClient>(c);
    ASSERT_EQ(ws_->Start(), 0u);
    ZelPipeOptions o;
    o.clientTcpPort = testutil::FreeLoopbackPort(SOCK_STREAM);
    o.replyTcpPort = c.serverPort;
    o.replyBindAddress = "127.0.0.1";
    o.connectTimeoutMs = 1000;
    o.sweepPeriodMs = 3600000;
    o.serverMailslotPort = testutil::FreeLoopbackPort(SOCK_DGRAM);
    o.clientMailslotPort = testutil::FreeLoopbackPort(SOCK_DGRAM);
    o.sendPopup = [](const CString&, const CString&, const CString&) {};
    o.netMessageSend = [](const CString&, const CString&, const CString&) -> DWORD { return 0; };
    server_ = std::make_unique<CZelPipeServer>(o);
    server_->StartServer();
    ASSERT_TRUE(WaitUntil([&] { return server_->Listening(); }));
    decisions_->SetClientRequestService(server_.get());
  }

  // Prints a three-page job as `user` and waits until the service has decided it for good.
  void Print(const std::string& user, const std::string& document, DWORD copies = 1) {
    SCOPED_TRACE(user + " " + document);
    const int before = Count(Log(), "DONE PROCESSING");
    const std::string machine = "\\\\" + GetComputerNameString(FALSE);
    DWORD id = spooler_->StartJob(kPrinter, user, document, machine);
    spooler_->AppendData(id, Pcl3Pages());
    ASSERT_TRUE(WaitUntil([&] { return spooler_->JobStatus(id) & JOB_STATUS_PAUSED; }));
    spooler_->UpdateJob(id, [copies](JobInfo2& j) {
      j.requestedCopies = copies;
      j.totalPages = 3;
    });
    spooler_->EndSpooling(id);
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "DONE PROCESSING") > before; }, std::chrono::seconds(30)));
    // A job waiting for its owner's answer is decided when the answer has been handled.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Scalar("SELECT COUNT(*) FROM \"JobLog\" WHERE \"ZelJobState\" = 4") == "0" &&
                 (!server_ || server_->PendingCount() == 0);
        },
        std::chrono::seconds(30)));
  }

  std::map<std::string, double> Balances() {
    std::map<std::string, double> out;
    for (const char* u : {"alice", "bob", "carol", "dora"}) {
      double balance = 0;
      long pages = 0;
      EXPECT_TRUE(UserRow(u, balance, pages));
      out[u] = balance;
    }
    return out;
  }
  Figures UserCharged(const std::string& user) {
    double balance = 0;
    long pages = 0;
    EXPECT_TRUE(UserRow(user, balance, pages));
    return Figures{pages, start_.at(user) - balance};
  }

  testutil::TempDir pipes_;
  std::unique_ptr<testclient::WorkstationClient> ws_;
  std::unique_ptr<CZelPipeServer> server_;
  std::map<std::string, double> start_;
};

// Each key's pages and cost in a report: the rows by the key column.
std::map<std::string, Figures> ByKey(const reports::Result& r, size_t key, size_t pages, size_t cost) {
  std::map<std::string, Figures> out;
  for (const auto& row : r.rows) {
    Figures& f = out[row[key].text];
    f.pages += row[pages].i;
    f.cost += row[cost].d;
  }
  return out;
}

TEST_P(ReportChargesTest, ShippedReportsShowWhatTheServiceCharged) {
  if (testdb::RanInOwnProcess()) return;  // the service reaches "Varnholt" through the data source
  SetConfig("nFileQuotaAction", "0");  // a balance that does not cover the job deletes it
  SetConfig("nFileNameAction", "0");   // so does a refused title
  AddPrinter([](CPrintersSet& s) {
    s.m_DenyExtensionsEnabled = 1;
    s.m_DenyExtensionsList = "SALARY;";
  });
  const std::string sales = "\\\\WS1\\Sales", research = "\\\\WS1\\Research";
  auto in = [](const std::string& group) {
    return [group](CUsersSet& u) {
      u.m_Group = group;
      u.m_TotalPagesPrinted = 0;
    };
  };
  AddUser("alice", 5.00, in(sales));
  AddUser("bob", 0.50, in(sales));
  AddUser("carol", 5.00, in(research));
  AddUser("dora", 0.10, in(research));
  start_ = Balances();
  MakeHandler(true);

  Print("alice", "memo.pcl");          // printed: 0.30
  Print("alice", "Salary review.pcl"); // refused for its title
  Print("bob", "a.pcl");               // printed: 0.30 of 0.50
  Print("bob", "b.pcl");               // 0.20 left: refused
  Print("carol", "c.pcl", 2);          // printed, two copies: 0.60
  Print("dora", "d.pcl");              // her only job, refused

  // Confirmations at the workstation: one names an account, one is declined.
  {
    CProjectSet accounts(conn_.get(), 5);
    accounts.Open();
    accounts.AddNew();
    accounts.m_ProjectName = "Nova";
    accounts.m_Expense = 0;
    accounts.m_TotalPagesPrinted = 0;
    accounts.Update();
  }
  conn_->ExecuteSQL("UPDATE [Printers] SET [ClientAction] = 4 WHERE [Printer] <> 'DefaultPrinter'");
  ASSERT_NO_FATAL_FAILURE(StartClientService());
  ws_->Push(testclient::Answer::Account("Nova"));
  Print("alice", "e.pcl");  // printed, charged to Nova
  ws_->Push(testclient::Answer::Decline());
  Print("carol", "f.pcl");  // declined: cancelled and given back
  trap_->Stop();

  // What the service charged.
  std::map<std::string, Figures> users;
  Figures all;
  for (const char* u : {"alice", "bob", "carol", "dora"}) {
    users[u] = UserCharged(u);
    all.pages += users[u].pages, all.cost += users[u].cost;
  }
  ASSERT_GT(all.cost, 1.0);  // the jobs above did print and charge
  ASSERT_NEAR(users["dora"].cost, 0, 1e-9);
  const std::map<std::string, Figures> groups = {
      {sales, {users["alice"].pages + users["bob"].pages, users["alice"].cost + users["bob"].cost}},
      {research, {users["carol"].pages + users["dora"].pages, users["carol"].cost + users["dora"].cost}}};
  const Figures printer{std::stoll(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Printers\" WHERE \"Printer\" = '" +
                                          std::string(kPrinter) + "'")),
                        std::stod(Scalar("SELECT \"TotalExpense\" FROM \"Printers\" WHERE \"Printer\" = '" +
                                         std::string(kPrinter) + "'"))};
  const Figures nova{std::stoll(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Project\" WHERE \"ProjectName\" = 'Nova'")),
                     std::stod(Scalar("SELECT \"Expense\" FROM \"Project\" WHERE \"ProjectName\" = 'Nova'"))};
  ASSERT_GT(nova.cost, 0);
  EXPECT_EQ(printer.pages, all.pages);
  EXPECT_NEAR(printer.cost, all.cost, 1e-9);

  const std::map<std::string, std::string> range = {{"from", Day(-1)}, {"to", Day(1)}};
  auto run = [&](const char* name, std::map<std::string, std::string> values = {}) {
    for (const auto& [k, v] : range) values[k] = v;
    return Report::Open(kShipped + "/" + name + ".rpt").Run(*conn_, values);
  };
  auto expectFigures = [](const std::map<std::string, Figures>& got, const std::map<std::string, Figures>& want) {
    for (const auto& [key, w] : want) {
      SCOPED_TRACE(key);
      auto it = got.find(key);
      const Figures g = it == got.end() ? Figures{} : it->second;
      EXPECT_EQ(g.pages, w.pages);
      EXPECT_NEAR(g.cost, w.cost, 1e-9);
    }
    for (const auto& [key, g] : got) EXPECT_TRUE(want.count(key)) << key << " is not charged";
  };
  auto expectTotals = [&](const reports::Result& r, size_t pages, size_t cost) {
    EXPECT_EQ(r.totals[pages].i, all.pages);
    EXPECT_NEAR(r.totals[cost].d, all.cost, 1e-9);
  };
  std::map<std::string, Figures> charged;
  for (const auto& [u, f] : users)
    if (f.cost != 0 || f.pages != 0) charged[u] = f;

  {
    SCOPED_TRACE("UserUsage");
    reports::Result r = run("UserUsage");
    expectFigures(ByKey(r, 0, 2, 3), charged);
    expectTotals(r, 2, 3);
  }
  {
    SCOPED_TRACE("GroupUsage");
    reports::Result r = run("GroupUsage");
    expectFigures(ByKey(r, 0, 3, 4), groups);
    expectTotals(r, 3, 4);
  }
  {
    SCOPED_TRACE("PrinterUsage");
    reports::Result r = run("PrinterUsage");
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0].value, CJobDecisions::LocalServerName() + "\\" + kPrinter);
    EXPECT_EQ(r.groups[0].subtotals[3].i, printer.pages);
    EXPECT_NEAR(r.groups[0].subtotals[4].d, printer.cost, 1e-9);
    expectFigures(ByKey(r, 1, 3, 4), charged);
    expectTotals(r, 3, 4);
  }
  {
    SCOPED_TRACE("AccountUsage");
    reports::Result r = run("AccountUsage");
    expectFigures(ByKey(r, 0, 2, 3), {{"Nova", nova}, {"(no account)", {all.pages - nova.pages, all.cost - nova.cost}}});
    expectTotals(r, 2, 3);
  }
  for (const auto& [u, f] : users) {
    SCOPED_TRACE("UserJobLog " + u);
    reports::Result r = run("UserJobLog", {{"user", u}});
    EXPECT_EQ(r.totals[4].i, f.pages);
    EXPECT_NEAR(r.totals[5].d, f.cost, 1e-9);
    for (size_t row = 0; row < r.rows.size(); ++row)
      EXPECT_EQ(r.rows.At(row, 1).text, CJobDecisions::LocalServerName());
  }
}

// Queues of the same name on two print servers are two printers: the report by printer shows each
// with what the service charged on it, as the printers' rows hold it, and the job log of a user
// shows where each job went.
TEST_P(ReportChargesTest, SameNamedQueuesOnTwoServersAreTwoPrinters) {
  if (testdb::RanInOwnProcess()) return;
  auto directory = std::make_shared<platform::FakeDirectory>();
  platform::SetDirectory(directory);
  directory->computerName = "PS1";
  AddPrinter();  // 0.10 a page
  directory->computerName = "PS2";
  AddPrinter([](CPrintersSet& s) { s.m_CostPerPage = 0.20; });
  AddUser("alice", 50.00, [](CUsersSet& u) { u.m_TotalPagesPrinted = 0; });
  MakeHandler(true);
  Print("alice", "a.pcl");     // on PS2
  Print("alice", "b.pcl", 2);  // on PS2, two copies
  directory->computerName = "PS1";
  Print("alice", "c.pcl");  // on PS1
  trap_->Stop();

  std::map<std::string, Figures> printers;
  for (const char* server : {"PS1", "PS2"}) {
    const std::string where = " FROM \"Printers\" WHERE \"Printer\" = '" + std::string(kPrinter) +
                              "' AND \"PrintServer\" = '\\\\" + server + "'";
    const Figures row{std::stoll(Scalar("SELECT \"TotalPagesPrinted\"" + where)),
                      std::stod(Scalar("SELECT \"TotalExpense\"" + where))};
    printers[std::string("\\\\") + server + "\\" + kPrinter] = row;
  }
  ASSERT_GT(printers.begin()->second.pages, 0);
  ASSERT_GT(printers.rbegin()->second.pages, printers.begin()->second.pages);

  const std::map<std::string, std::string> range = {{"from", Day(-1)}, {"to", Day(1)}};
  reports::Result r = Report::Open(kShipped + "/PrinterUsage.rpt").Run(*conn_, range);
  std::map<std::string, Figures> shown;
  for (const auto& g : r.groups) shown[g.value] = {g.subtotals[3].i, g.subtotals[4].d};
  ASSERT_EQ(shown.size(), printers.size());
  for (const auto& [printer, want] : printers) {
    SCOPED_TRACE(printer);
    EXPECT_EQ(shown[printer].pages, want.pages);
    EXPECT_NEAR(shown[printer].cost, want.cost, 1e-9);
  }

  std::map<std::string, std::string> values = range;
  values["user"] = "alice";
  reports::Result log = Report::Open(kShipped + "/UserJobLog.rpt").Run(*conn_, values);
  std::multiset<std::string> servers;
  for (size_t row = 0; row < log.rows.size(); ++row) servers.insert(log.rows.At(row, 1).text);
  EXPECT_EQ(servers, (std::multiset<std::string>{"\\\\PS1", "\\\\PS2", "\\\\PS2"}));
  platform::SetDirectory(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Db, ReportChargesTest, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer{});

}  // namespace
