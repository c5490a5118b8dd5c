// The service on a print server: a private cupsd with a watched queue, a real database behind the
// data source "Varnholt", the service program's own parts, and jobs submitted with lp by a user
// who is not root. Every job is held before it can print, counted by the engine, priced, charged,
// logged and let go - or kept held when the balance does not cover it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <thread>

#include "db/CPrintersSet.h"
#include "db/CUsersSet.h"
#include "platform/odbc/SqlText.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/spooler/Spooler.h"
#include "service/host/CServiceMain.h"
#include "service/kit/ServiceFolder.h"
#include "service/parts/ServiceParts.h"
#include "support/CupsServer.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

namespace {

class CupsEndToEnd : public ::testing::TestWithParam<testdb::Kind> {
 protected:
  void SetUp() override {
    HALD_REQUIRE_CUPS(server);
    cups_ = server;
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    db_->BindVarnholt();
    conn_ = db_->Open();
    queue_ = std::string("e2e") + (GetParam() == testdb::Kind::SQLite ? "s" : "p");
    ASSERT_EQ(cups_->Run("lpadmin -p " + queue_ + " -E -v file:///dev/null"), 0);

    // New printer rows take their price and logging from the defaults row.
    CPrintersSet defaults(conn_.get(), 29);
    defaults.m_strFilter = "[Printer] = 'DefaultPrinter'";
    defaults.Open();
    ASSERT_FALSE(defaults.IsEOF());
    defaults.Edit();
    defaults.m_CostPerPage = 0.10;
    defaults.m_CostSettings = 1;
    defaults.m_LogJobs = 1;
    defaults.Update();
    SetConfig("nFileQuotaAction", "1");  // a job the balance does not cover stays held

    std::string conf = dir_.file("haldsvc.conf");
    testutil::WriteFile(conf, "cups_server = " + cups_->socket() + "\ncups_spool_folder = " + cups_->requestRoot() +
                                  "\nreply_bind_address = 127.0.0.1\n");
    setenv("HALD_CONFIG", conf.c_str(), 1);
    setenv("HALD_COUNTER", HALDCOUNT_PATH, 1);
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("registry").c_str(), 1);
    platform::pipes::SetPipeFolder(dir_.file("run"));
    SetServiceFolder(dir_.path().string());
    chmod(dir_.path().c_str(), 0755);
    job_ = dir_.file("job.pcl");
    testutil::WriteFile(job_, testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz")));
    chmod(job_.c_str(), 0644);
  }
  void TearDown() override {
    StopService();
    if (HasFailure()) {
      for (auto& e : std::filesystem::directory_iterator(dir_.path()))
        if (e.path().extension() == ".Log") {
          auto log = testutil::ReadFile(e.path().string());
          std::string text(log.begin(), log.end());
          std::cerr << "debug log:\n" << text.substr(text.size() > 30000 ? text.size() - 30000 : 0);
        }
    }
    platform::spooler::SetBackend(nullptr);
    unsetenv("HALD_CONFIG");
    unsetenv("HALD_COUNTER");
    unsetenv("HALD_REGISTRY_MACHINE_DIR");
  }

  void SetConfig(const std::string& name, const std::string& value) {
    conn_->ExecuteSQL("DELETE FROM [Configuration] WHERE [Attribute] = '" + odbc::EscapeSqlText(name) + "'");
    conn_->ExecuteSQL("INSERT INTO [Configuration] ([Attribute], [Data]) VALUES ('" + odbc::EscapeSqlText(name) +
                      "', '" + odbc::EscapeSqlText(value) + "')");
  }
  void SetBalance(const std::string& user, double balance) {
    CUsersSet set(conn_.get(), 24);
    set.m_strFilter = "[UserName] = '" + odbc::EscapeSqlText(user) + "'";
    set.Open();
    if (set.IsEOF()) {
      set.AddNew();
      set.m_UserName = user;
      set.m_DomainName = "\\\\localhost";
      set.m_BalanceEnabled = 1;
      set.m_TrackPagesEnabled = 1;
    } else {
      set.Edit();
    }
    set.m_Balance = balance;
    set.Update();
  }
  double Balance(const std::string& user) {
    CUsersSet set(conn_.get(), 24);
    set.m_strFilter = "[UserName] = '" + odbc::EscapeSqlText(user) + "'";
    set.Open();
    return set.IsEOF() ? -1 : set.m_Balance;
  }

  void StartService() {
    service_ = std::make_unique<CServiceMain>(MakeProgramServiceParts());
    thread_ = std::thread([this] { service_->MainThread(); });
    // Watching has begun once the queue's release companion exists and the queue is stopped (the
    // companion is made a moment before).
    ASSERT_TRUE(WaitUntil([&] { return cups_->Run("lpstat -p " + queue_ + ".hald >/dev/null 2>&1") == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return cups_->Run("lpstat -p " + queue_ + " | grep -q enabled") != 0; }));
  }
  void StopService() {
    if (!service_) return;
    service_->RequestStop();
    thread_.join();
    service_.reset();
  }
  // Submits the job as user nobody with extra lp options; the job id.
  int Submit(const std::string& options) { return SubmitFile(job_, options); }
  int SubmitFile(const std::string& file, const std::string& options) {
    std::string out = dir_.file("lp.out");
    std::string cmd = "runuser -u nobody -- env CUPS_SERVER='" + cups_->socket() + "' lp -d " + queue_ + " " +
                      options + " " + file + " > " + out + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return 0;
    auto text = testutil::ReadFile(out);
    std::string s(text.begin(), text.end());
    auto at = s.find(queue_ + "-");
    return at == std::string::npos ? 0 : std::atoi(s.c_str() + at + queue_.size() + 1);
  }
  bool Completed(int id) {
    return cups_->Run("lpstat -W completed -o " + queue_ + ".hald | grep -q '" + queue_ + ".hald-" +
                      std::to_string(id) + " '") == 0;
  }
  // Nothing completes on the stopped queue itself, so a finished job there was cancelled.
  bool Cancelled(int id) {
    return cups_->Run("lpstat -W completed -o " + queue_ + " | grep -q '^" + queue_ + "-" + std::to_string(id) +
                      " '") == 0;
  }
  bool Held(int id) {
    return cups_->Run("lpstat -l -o " + queue_ + " | grep -A2 '^" + queue_ + "-" + std::to_string(id) +
                      " ' | grep -q 'job-hold-until-specified'") == 0;
  }
  template <class F>
  bool WaitUntil(F f, int seconds = 60) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The job's owner asks the scheduler to authenticate the job, which releases a job held for it.
  int AuthenticateAsOwner(int id) {
    const std::string test = dir_.file("authenticate.test");
    testutil::WriteFile(test, "{\n OPERATION CUPS-Authenticate-Job\n GROUP operation-attributes-tag\n"
                              " ATTR charset attributes-charset utf-8\n"
                              " ATTR naturalLanguage attributes-natural-language en\n"
                              " ATTR uri job-uri ipp://localhost/jobs/" + std::to_string(id) +
                                  "\n ATTR name requesting-user-name nobody\n GROUP job-attributes-tag\n"
                                  " ATTR text auth-info \"nobody\",\"anything\"\n STATUS successful-ok\n}\n");
    chmod(test.c_str(), 0644);
    std::string encoded;
    for (char c : cups_->socket()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    return std::system(("runuser -u nobody -- ipptool -t 'ipp://" + encoded + "/printers/" + queue_ + "' " + test +
                        " >/dev/null 2>&1").c_str());
  }
  std::string JobLogCount() {
    std::string sql = GetParam() == testdb::Kind::PostgreSQL ? "SELECT COUNT(*) FROM \"joblog\"" : "SELECT COUNT(*) FROM \"JobLog\"";
    return db_->Scalar(sql);
  }

  testutil::CupsServer* cups_ = nullptr;
  testutil::TempDir dir_;
  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::string queue_, job_;
  std::unique_ptr<CServiceMain> service_;
  std::thread thread_;
};

TEST_P(CupsEndToEnd, JobsAreHeldCountedChargedLoggedAndReleased) {
  SetBalance("nobody", 5.00);
  StartService();

  // Asked to print at once, two copies: held all the same, then 3 pages x 2 at 0.10.
  int first = Submit("-H immediate -o job-hold-until=no-hold -o raw -n 2");
  ASSERT_NE(first, 0);
  ASSERT_TRUE(WaitUntil([&] { return Completed(first); }));
  EXPECT_NEAR(Balance("nobody"), 4.40, 1e-9);
  EXPECT_EQ(JobLogCount(), "1");

  // Not covered by the balance: it stays held, and its owner cannot let it print.
  SetBalance("nobody", 0.10);
  int second = Submit("-o raw -n 2");
  ASSERT_NE(second, 0);
  ASSERT_TRUE(WaitUntil([&] { return Held(second); }));
  std::string asOwner = "runuser -u nobody -- env CUPS_SERVER='" + cups_->socket() + "' ";
  EXPECT_NE(std::system((asOwner + "lp -i " + std::to_string(second) + " -H resume >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((asOwner + "lpmove " + std::to_string(second) + " " + queue_ + ".hald >/dev/null 2>&1").c_str()), 0);
  // Nor by authenticating it, which would have it decided and logged again.
  for (int i = 0; i < 3; ++i) EXPECT_NE(AuthenticateAsOwner(second), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(Completed(second));
  EXPECT_TRUE(Held(second));
  EXPECT_NEAR(Balance("nobody"), 0.10, 1e-9);
  EXPECT_EQ(JobLogCount(), "2");

  // With the other setting such a job is cancelled.
  SetConfig("nFileQuotaAction", "0");
  int refused = Submit("-o raw -n 2");
  ASSERT_NE(refused, 0);
  ASSERT_TRUE(WaitUntil([&] { return Cancelled(refused); }));
  EXPECT_FALSE(Completed(refused));
  EXPECT_NEAR(Balance("nobody"), 0.10, 1e-9);
  SetConfig("nFileQuotaAction", "1");

  // A job that comes while the service is stopped waits, and is decided at the next start.
  StopService();
  SetBalance("nobody", 5.00);
  int third = Submit("-o raw");
  ASSERT_NE(third, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(Completed(third));
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Completed(third); }));
  EXPECT_NEAR(Balance("nobody"), 4.70, 1e-9);

  // A PDF sent as it is: counted by the PDF reader, 3 pages at 0.10.
  std::string pdf = dir_.file("doc.pdf");
  testutil::WriteFile(pdf, testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PDF/gs-pdfwrite-13-a4.pdf.gz")));
  chmod(pdf.c_str(), 0644);
  int fourth = SubmitFile(pdf, "-o raw");
  ASSERT_NE(fourth, 0);
  ASSERT_TRUE(WaitUntil([&] { return Completed(fourth); }));
  EXPECT_NEAR(Balance("nobody"), 4.40, 1e-9);
  EXPECT_EQ(JobLogCount(), "5");  // the held and the cancelled job have their rows too
}

// A queue added while the service runs is watched without a restart; a queue named in the exclude
// file later keeps its row and is given back to CUPS, so that its jobs print (uncharged).
TEST_P(CupsEndToEnd, QueuesAddedLaterAreWatchedAndExcludedOnesGivenBack) {
  SetBalance("nobody", 5.00);
  StartService();
  std::string later = queue_ + "later";
  ASSERT_EQ(cups_->Run("lpadmin -p " + later + " -E -v file:///dev/null"), 0);
  ASSERT_TRUE(WaitUntil([&] { return cups_->Run("lpstat -p " + later + ".hald >/dev/null 2>&1") == 0; }));
  std::swap(queue_, later);
  int first = Submit("-o raw");
  ASSERT_NE(first, 0);
  ASSERT_TRUE(WaitUntil([&] { return Completed(first); }));
  EXPECT_NEAR(Balance("nobody"), 4.70, 1e-9);
  std::swap(queue_, later);

  StopService();
  testutil::WriteFile(dir_.file("vxexclude.txt"), later + "\n");
  StartService();
  auto given = [&] {
    return cups_->Run("lpstat -p " + later + " | grep -q enabled") == 0 &&
           cups_->Run("lpstat -l -p " + later + " | grep -q hald-hold") != 0;
  };
  ASSERT_TRUE(WaitUntil(given));
  std::string rows = db_->Scalar(GetParam() == testdb::Kind::PostgreSQL
                                     ? "SELECT COUNT(*) FROM \"printers\" WHERE \"printer\" = '" + later + "'"
                                     : "SELECT COUNT(*) FROM \"Printers\" WHERE \"Printer\" = '" + later + "'");
  EXPECT_EQ(rows, "1") << "the excluded queue keeps its row";
  std::string out = dir_.file("lp2.out");
  ASSERT_EQ(std::system(("runuser -u nobody -- env CUPS_SERVER='" + cups_->socket() + "' lp -d " + later + " -o raw " +
                         job_ + " > " + out + " 2>&1").c_str()),
            0);
  auto text = testutil::ReadFile(out);
  std::string said(text.begin(), text.end());
  const int id = std::atoi(said.c_str() + said.find(later + "-") + later.size() + 1);
  ASSERT_TRUE(WaitUntil([&] {
    return cups_->Run("lpstat -W completed -o " + later + " | grep -q '^" + later + "-" + std::to_string(id) + " '") == 0;
  }));
  EXPECT_NEAR(Balance("nobody"), 4.70, 1e-9);
}

// A queue that bears a companion's name but is none (the service made no such queue) is a printer
// like any other: held, counted, charged and logged.
TEST_P(CupsEndToEnd, QueueNamedLikeACompanionIsWatchedAndCharged) {
  SetBalance("nobody", 5.00);
  std::string lookalike = queue_ + "x.hald";
  ASSERT_EQ(cups_->Run("lpadmin -p " + lookalike + " -E -v file:///dev/null"), 0);
  StartService();
  std::swap(queue_, lookalike);
  ASSERT_TRUE(WaitUntil([&] { return cups_->Run("lpstat -p " + queue_ + " | grep -q enabled") != 0; }));
  int id = Submit("-o raw");
  ASSERT_NE(id, 0);
  ASSERT_TRUE(WaitUntil([&] { return Completed(id); }));
  std::swap(queue_, lookalike);
  EXPECT_NEAR(Balance("nobody"), 4.70, 1e-9);
  EXPECT_EQ(JobLogCount(), "1");
  std::string rows = db_->Scalar(GetParam() == testdb::Kind::PostgreSQL
                                     ? "SELECT COUNT(*) FROM \"printers\" WHERE \"printer\" = '" + lookalike + "'"
                                     : "SELECT COUNT(*) FROM \"Printers\" WHERE \"Printer\" = '" + lookalike + "'");
  EXPECT_EQ(rows, "1");
}

// A job the service held and had not decided when it stopped is decided at the next start; the
// record of the hold is what tells it from a job its owner held.
TEST_P(CupsEndToEnd, HeldJobsNotDecidedBeforeAStopAreDecidedAtTheNextStart) {
  SetBalance("nobody", 5.00);
  StartService();
  StopService();
  // As if the service had stopped between holding the job and deciding it: held, with its record.
  int held = Submit("-o raw");
  ASSERT_NE(held, 0);
  ASSERT_EQ(cups_->Run("lp -i " + std::to_string(held) + " -H indefinite"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Held(held); }));
  std::filesystem::create_directories(dir_.file("held/" + queue_));
  testutil::WriteFile(dir_.file("held/" + queue_ + "/" + std::to_string(held)), "");
  // Held by its owner at submission: not the service's to decide.
  int owners = Submit("-o raw -H indefinite");
  ASSERT_NE(owners, 0);
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Completed(held); }));
  EXPECT_NEAR(Balance("nobody"), 4.70, 1e-9);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(Completed(owners));
  EXPECT_TRUE(Held(owners));
}

// "haldsvc remove" gives every queue the service held back to CUPS: started, default policy.
TEST_P(CupsEndToEnd, RemoveGivesTheWatchedQueuesBack) {
  StartService();
  StopService();
  ASSERT_NE(cups_->Run("lpstat -p " + queue_ + " | grep -q enabled"), 0) << "a watched queue stays stopped";
  const std::string cmd = "HALD_SVCCTL=supervisor HALD_SVCCTL_DIR='" + dir_.file("svcctl") + "' HALD_RUNTIME_DIR='" +
                          dir_.file("run") + "' " + HALDSVC_PATH + " remove > " + dir_.file("remove.out") + " 2>&1";
  std::system(cmd.c_str());  // not installed here: the removal fails, the queues are given back all the same
  EXPECT_EQ(cups_->Run("lpstat -p " + queue_ + " | grep -q enabled"), 0);
  EXPECT_NE(cups_->Run("lpstat -l -p " + queue_ + " | grep -q hald-hold"), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CupsEndToEnd, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer());

}  // namespace
