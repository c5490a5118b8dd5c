// Whole decisions: a real PCL job arrives at the in-memory spooler, the trap holds it, the handler
// counts it through the engine's child, prices it, charges its owner, logs it and releases it.
#include "service/decide/DecideFixture.h"

namespace {

using namespace decidetest;
using namespace platform::spooler;

// Loads the three-page PCL fixture as a byte string, the form AppendData takes.
std::string Pcl3Pages() {
  auto bytes = testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  return std::string(bytes.begin(), bytes.end());
}

class DecideEndToEndTest : public DecideFixture {
  public:
  // Counts the handler's finishing lines in the debug log. The log keeps growing from row to row,
  // so callers compare with an earlier count instead of expecting 1.
  int Done() const { return Count(Log(), "DONE PROCESSING"); }
  // Filters the spooler's journal down to how this job ended. A job that stays paused gives an
  // empty list, which is what the pause row expects.
  std::vector<std::string> Outcomes(DWORD id) const {
    std::vector<std::string> out;
    for (auto& e : spooler_->Journal())
      if (e.jobId == id && (e.op == "resume" || e.op == "cancel")) out.push_back(e.op);
    return out;
  }
};

TEST_P(DecideEndToEndTest, JobIsCountedPricedChargedLoggedAndReleased) {
  struct Row {
    const char* name;
    double balance;  // < 0: alice has no row
    // Runs after the common reset and before the handler starts, so a row can override any setting
    // made there.
    std::function<void(DecideEndToEndTest&)> setup;
    std::vector<std::string> outcome;
    int logState;  // 0: no row
    double newBalance;
    long newPages;
    double printerExpense;
  };
  // The job is 3 pages in 2 copies at 0.10 a page: 6 pages, cost 0.60, so 5.00 becomes 4.40. A
  // balance of 0.50 is too little and stays untouched.
  const Row rows[] = {
      {"charged and released", 5.00, {}, {"resume"}, 1, 4.40, 6, 0.60},
      {"balance too low, delete", 0.50, [](auto& t) { t.SetConfig("nFileQuotaAction", "0"); }, {"cancel"}, 2, 0.50, 0, 0},
      {"balance too low, pause", 0.50, [](auto& t) { t.SetConfig("nFileQuotaAction", "1"); }, {}, 3, 0.50, 0, 0},
      {"document title restricted", 5.00,
       [](auto& t) {
         t.SetConfig("nFileNameAction", "0");
         t.conn_->ExecuteSQL("UPDATE [Printers] SET [DenyExtensionsEnabled] = 1, [DenyExtensionsList] = 'SALARY' "
                             "WHERE [Printer] <> 'DefaultPrinter'");
       },
       {"cancel"}, 2, 5.00, 0, 0},
      {"row from the best group", -1,
       [](auto& t) {
         // The group row and the user's group key carry the same server name, which lets them
         // match. The new user row starts at the group's 10 and is charged at once: 10 - 0.60 =
         // 9.40.
         const CString local = CJobDecisions::LocalServerName();
         t.conn_->ExecuteSQL("INSERT INTO [GroupQuotas] ([DomainName], [GroupName], [BalanceEnabled], [Balance], "
                             "[TrackPagesEnabled]) VALUES ('" + odbc::EscapeSqlText(local) + "', 'staff', 1, 10, 1)");
         t.groups_ = {local + "\\staff"};
       },
       {"resume"}, 1, 9.40, 6, 0.60},
      // The owner's row cannot be read: not "no row" but an outage. The job prints, is kept, and
      // is charged and logged once the tables are back.
      {"database down while deciding", 5.00,
       [](auto& t) {
         // With the tables renamed the reads fail instead of coming back empty, which is how the
         // handler tells an outage from an unknown user.
         t.Native("ALTER TABLE \"UserQuotas\" RENAME TO \"UserQuotasGone\"");
         t.Native("ALTER TABLE \"GroupQuotas\" RENAME TO \"GroupQuotasGone\"");
       },
       {"resume"}, 1, 4.40, 6, 0.60},
      {"counter times out: spooler count", 5.00,
       [](auto& t) { setenv("HALD_COUNTER", t.Script("hang.sh", "exec sleep 30").c_str(), 1); }, {"resume"}, 1, 4.40,
       6, 0.60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share one database, so what the previous row left is cleared. DefaultPrinter stays.
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    conn_->ExecuteSQL("DELETE FROM [UserQuotas]");
    conn_->ExecuteSQL("DELETE FROM [GroupQuotas]");
    conn_->ExecuteSQL("DELETE FROM [JobLog]");
    SetConfig("nFileQuotaAction", "1");
    SetConfig("nFileNameAction", "1");
    // Set again for each row, because a row may have pointed it at a script of its own.
    setenv("HALD_COUNTER", HALDCOUNT_PATH, 1);
    setenv("HALD_COUNT_TIMEOUT_MS", "400", 1);
    groups_.clear();
    // Starting at 10 shows that a charge adds to the printer's total (10 + 6 = 16) and does not
    // replace it.
    AddPrinter([](CPrintersSet& s) { s.m_TotalPagesPrinted = 10; });
    if (row.balance >= 0) AddUser("alice", row.balance, [](CUsersSet& u) { u.m_TotalPagesPrinted = 0; });
    if (row.setup) row.setup(*this);
    MakeHandler(true);

    const int before = Done();
    DWORD id = spooler_->StartJob(kPrinter, "alice", "Salary report.pdf");
    spooler_->AppendData(id, Pcl3Pages());
    // The trap must hold the job before spooling ends; the copies and pages below are then in
    // place when the job is decided.
    ASSERT_TRUE(WaitUntil([&] { return spooler_->JobStatus(id) & JOB_STATUS_PAUSED; }));
    // The spooler's own count is 3 pages in 2 copies, so the row whose counter times out also
    // arrives at 6 pages.
    spooler_->UpdateJob(id, [](JobInfo2& j) {
      j.requestedCopies = 2;
      j.totalPages = 3;
    });
    spooler_->EndSpooling(id);
    ASSERT_TRUE(WaitUntil([&] { return Done() > before; }, std::chrono::seconds(20)));
    // The trap stops first and is destroyed last, since the handler was built on a raw pointer to
    // it.
    trap_->Stop();
    handler_.reset();
    trap_.reset();

    EXPECT_EQ(Outcomes(id), row.outcome);
    if (std::string(row.name) == "database down while deciding") {
      // The job has already been resumed, but its log row must wait until the tables are back.
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\""), "0");
      Native("ALTER TABLE \"UserQuotasGone\" RENAME TO \"UserQuotas\"");
      Native("ALTER TABLE \"GroupQuotasGone\" RENAME TO \"GroupQuotas\"");
      // An idle handler charges what was kept.
      MakeHandler(true);
      EXPECT_TRUE(WaitUntil([&] { return Scalar("SELECT COUNT(*) FROM \"JobLog\"") == "1"; },
                            std::chrono::seconds(30)));
      trap_->Stop();
      handler_.reset();
      trap_.reset();
    }
    // Start values no row expects, so a value that was not filled in shows.
    double balance = -99;
    long pages = -1;
    ASSERT_TRUE(UserRow("alice", balance, pages));
    EXPECT_NEAR(balance, row.newBalance, 1e-9);
    EXPECT_EQ(pages, row.newPages);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\""), row.logState ? "1" : "0");
    // Refused jobs are logged with their full 6 pages and 0.60 too, although nobody was charged
    // for them.
    if (row.logState) {
      EXPECT_EQ(Scalar("SELECT \"ZelJobState\" FROM \"JobLog\""), std::to_string(row.logState));
      EXPECT_EQ(Scalar("SELECT \"TotalPages\" FROM \"JobLog\""), "6");
      EXPECT_NEAR(std::stod(Scalar("SELECT \"JobCost\" FROM \"JobLog\"")), 0.60, 1e-9);
      EXPECT_EQ(Scalar("SELECT \"PrintServer\" FROM \"JobLog\""), CJobDecisions::LocalServerName());
    }
    EXPECT_EQ(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Printers\" WHERE \"Printer\" <> 'DefaultPrinter'"),
              std::to_string(row.printerExpense > 0 ? 16 : 10));
    EXPECT_NEAR(std::stod(Scalar("SELECT \"TotalExpense\" FROM \"Printers\" WHERE \"Printer\" <> 'DefaultPrinter'")),
                row.printerExpense, 1e-9);
    if (row.outcome == std::vector<std::string>{"resume"} && row.logState) {
      std::string log = Log();
      auto logged = log.find("New job log entry");
      // Searching from the log entry onwards demands a resume that comes after it.
      auto resumed = log.find("Resuming", logged == std::string::npos ? 0 : logged);
      EXPECT_NE(logged, std::string::npos);
      EXPECT_NE(resumed, std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Db, DecideEndToEndTest, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer{});

}  // namespace
