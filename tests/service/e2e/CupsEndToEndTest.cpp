// The service on a print server: a private cupsd with a watched queue, a real database behind the
// data source "Varnholt", the service program's own parts, and jobs submitted with lp by a user
// who is not root. Every job is held before it can print, counted by the engine, priced, charged,
// logged and let go - or kept held when the balance does not cover it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "db/CPrintersSet.h"
#include "db/CUsersSet.h"
#include "platform/eventlog/EventLog.h"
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
  void SetBalance(const std::string& user, double balance) { testdb::SetUserBalance(*conn_, user, balance); }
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
  int SubmitFile(const std::string& file, const std::string& options) { return SubmitFileAs("nobody", file, options); }
  int SubmitFileAs(const std::string& user, const std::string& file, const std::string& options) {
    std::string out = dir_.file("lp.out");
    std::string cmd = "runuser -u " + user + " -- env CUPS_SERVER='" + cups_->socket() + "' lp -d " + queue_ + " " +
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

// A title restriction holds whatever the user puts in the title: a tab for the blank, or more
// than 255 bytes (for both the scheduler adds a second title "Untitled"). The job is cancelled and
// logged under the title its user sent.
TEST_P(CupsEndToEnd, OddTitlesDoNotDodgeATitleRestriction) {
  SetBalance("nobody", 5.00);
  StartService();
  const bool pg = GetParam() == testdb::Kind::PostgreSQL;
  const std::string printers = pg ? "\"printers\"" : "\"Printers\"";
  ASSERT_TRUE(WaitUntil([&] {
    return db_->Scalar("SELECT COUNT(*) FROM " + printers + (pg ? " WHERE \"printer\" = '" : " WHERE \"Printer\" = '") +
                       queue_ + "'") == "1";
  }));
  db_->Exec("UPDATE " + printers + (pg ? " SET \"denyextensionsenabled\" = 1, \"denyextensionslist\" = 'SECRET PLAN' "
                                         "WHERE \"printer\" = '"
                                       : " SET \"DenyExtensionsEnabled\" = 1, \"DenyExtensionsList\" = 'SECRET PLAN' "
                                         "WHERE \"Printer\" = '") +
            queue_ + "'");
  SetConfig("nFileNameAction", "0");
  const struct {
    const char* what;
    std::string format;  // for printf(1)
    std::string title;
  } cases[] = {
      {"a tab", "secret\\tplan.doc", "secret\tplan.doc"},
      {"300 bytes", "secret plan " + std::string(288, 'x'), "secret plan " + std::string(288, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = Submit("-o raw -t \"$(printf '" + c.format + "')\"");
    ASSERT_NE(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return Cancelled(id); }));
    EXPECT_FALSE(Completed(id));
    const std::string quoted = odbc::EscapeSqlText(c.title);
    EXPECT_EQ(db_->Scalar(pg ? "SELECT \"zeljobstate\" FROM \"joblog\" WHERE \"documentname\" = '" + quoted + "'"
                             : "SELECT \"ZelJobState\" FROM \"JobLog\" WHERE \"DocumentName\" = '" + quoted + "'"),
              "2");
  }
  EXPECT_NEAR(Balance("nobody"), 5.00, 1e-9);
}

// A job sent while the service starts never prints unseen: every queue is held before anything
// else is done for any of them, so that when the first companion queue is made (the first queue's
// check) all are held already, and a job sent then to the last queue is decided and charged.
TEST_P(CupsEndToEnd, EveryQueueIsHeldBeforeAnythingElseIsDoneForIt) {
  SetBalance("nobody", 5.00);
  std::vector<std::string> queues = {queue_};
  for (int i = 0; i < 20; ++i) {
    queues.push_back(queue_ + "h" + std::to_string(i));
    ASSERT_EQ(cups_->Run("lpadmin -p " + queues.back() + " -E -v file:///dev/null"), 0);
  }
  service_ = std::make_unique<CServiceMain>(MakeProgramServiceParts());
  thread_ = std::thread([this] { service_->MainThread(); });
  auto anyCompanion = [&] { return cups_->Run("lpstat -p 2>/dev/null | grep -q '^printer [^ ]*\\.hald '") == 0; };
  ASSERT_TRUE(WaitUntil(anyCompanion, 120));
  std::vector<std::string> printing;
  for (const auto& q : queues)
    if (cups_->Run("lpstat -p " + q + " | grep -q enabled") == 0) printing.push_back(q);
  EXPECT_TRUE(printing.empty()) << printing.size() << " queues not held yet, the first " << printing.front();
  std::swap(queue_, queues.back());
  const int id = Submit("-o raw");
  ASSERT_NE(id, 0);
  ASSERT_TRUE(WaitUntil([&] { return Completed(id) || Cancelled(id); }, 120));
  EXPECT_TRUE(Completed(id)) << "printed on the queue itself, unseen";
  std::swap(queue_, queues.back());
  EXPECT_NEAR(Balance("nobody"), 4.70, 1e-9);
  EXPECT_EQ(JobLogCount(), "1");
}

// A removal that fails (here: no service is installed) leaves the queues held; "haldsvc giveback",
// which removing the package runs, gives every queue the service held back to CUPS: started,
// default policy.
TEST_P(CupsEndToEnd, GivebackGivesTheQueuesBackAFailedRemoveDoesNot) {
  StartService();
  StopService();
  ASSERT_NE(cups_->Run("lpstat -p " + queue_ + " | grep -q enabled"), 0) << "a watched queue stays stopped";
  auto verb = [&](const std::string& args) {
    const std::string cmd = "HALD_SVCCTL=supervisor HALD_SVCCTL_DIR='" + dir_.file("svcctl") + "' HALD_RUNTIME_DIR='" +
                            dir_.file("run") + "' " + HALDSVC_PATH + " " + args + " > " + dir_.file("verb.out") + " 2>&1";
    return std::system(cmd.c_str());
  };
  // Not installed here: the removal fails and changes nothing, the queue stays held.
  EXPECT_NE(verb("remove"), 0);
  EXPECT_NE(cups_->Run("lpstat -p " + queue_ + " | grep -q enabled"), 0);
  // What the package's removal runs gives the queues back.
  EXPECT_EQ(verb("giveback"), 0);
  EXPECT_EQ(cups_->Run("lpstat -p " + queue_ + " | grep -q enabled"), 0);
  EXPECT_NE(cups_->Run("lpstat -l -p " + queue_ + " | grep -q hald-hold"), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CupsEndToEnd, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer());

}  // namespace

namespace {

// A printer on the loopback that a queue's socket backend sends its jobs to: one connection a job,
// kept as it came.
class TestPrinter {
 public:
  TestPrinter() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestPrinter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // The data of the next job, waiting up to `seconds`; false when none came.
  bool Next(std::string& data, int seconds) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, std::chrono::seconds(seconds), [&] { return !jobs_.empty(); })) return false;
    data = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
  }
  // Jobs received and not taken yet.
  std::size_t Waiting() {
    std::lock_guard l(m_);
    return jobs_.size();
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string data;
      char buf[65536];
      while (!stop_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 200) <= 0) continue;
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
      }
      close(c);
      std::lock_guard l(m_);
      jobs_.push_back(std::move(data));
      cv_.notify_all();
    }
  }
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> jobs_;
};

// The sheet sides a PCL printer prints of `data`: each form feed outside the commands' own data,
// times the copies asked for (ESC & l # X) when it comes.
int PclPages(const std::string& data) {
  int pages = 0, copies = 1;
  for (std::size_t i = 0; i < data.size();) {
    const char c = data[i];
    if (c == '\f') pages += copies;
    if (c != '\x1B') {
      ++i;
      continue;
    }
    // ESC, a parameter character and a group character, then values each ending in a letter; an
    // upper-case letter ends the sequence. ESC * b # W and its kin are followed by # bytes of data.
    if (i + 2 >= data.size() || data[i + 1] < 0x21 || data[i + 1] > 0x2F) {
      i += 2;
      continue;
    }
    const char parameter = data[i + 1], group = data[i + 2];
    std::size_t j = i + 3;
    while (j < data.size()) {
      std::size_t k = j;
      while (k < data.size() && (std::isdigit(static_cast<unsigned char>(data[k])) || data[k] == '.' ||
                                 data[k] == '+' || data[k] == '-'))
        ++k;
      if (k >= data.size()) break;
      const long value = std::atol(data.substr(j, k - j).c_str());
      const char letter = data[k];
      j = k + 1;
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
      if (upper == 'W' || (parameter == '&' && group == 'p' && upper == 'X')) j += static_cast<std::size_t>(value);
      if (parameter == '&' && group == 'l' && upper == 'X') copies = std::max(1L, value);
      if (letter >= 0x40 && letter <= 0x5E) break;
    }
    i = j;
  }
  return pages;
}

// What Ghostscript makes of PostScript or PDF: pages, and whether any page has colour on it.
struct Rendered {
  int pages = -1;
  bool colour = false;
};
Rendered Ghostscript(const std::string& data, const testutil::TempDir& dir) {
  const std::string in = dir.file("printed"), out = dir.file("printed.ink");
  testutil::WriteFile(in, data);
  Rendered r;
  const std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -r20 -sDEVICE=inkcov -sOutputFile=" + out + " " + in +
                          " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return r;
  auto text = testutil::ReadFile(out);
  std::istringstream lines(std::string(text.begin(), text.end()));
  r.pages = 0;
  for (std::string line; std::getline(lines, line);) {
    double c = 0, m = 0, y = 0, k = 0;
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &c, &m, &y, &k) != 4) continue;
    ++r.pages;
    r.colour |= c > 0 || m > 0 || y > 0;
  }
  return r;
}

// Queues with drivers render documents through CUPS's filters with the job's settings, each queue
// its own way; the service charges what the queue's printer receives. Three printers stand on the
// loopback: a PostScript printer, a PCL laser printer (both with CUPS's own sample drivers) and
// one behind a raw queue. The documents are made by the tools a user's computer would print them
// with (Ghostscript's PDF, PostScript, raster and JPEG devices).
class CupsPrintedPages : public CupsEndToEnd {
 protected:
  void SetUp() override {
    CupsEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rawQueue_ = queue_;
    ps_ = queue_ + "ps";
    pcl_ = queue_ + "pcl";
    raw_ = queue_ + "raw";
    ASSERT_EQ(cups_->Run("lpadmin -p " + ps_ + " -E -v " + psPrinter_.uri() + " -m drv:///sample.drv/generic.ppd 2>/dev/null"), 0);
    ASSERT_EQ(cups_->Run("lpadmin -p " + pcl_ + " -E -v " + pclPrinter_.uri() + " -m drv:///sample.drv/generpcl.ppd 2>/dev/null"), 0);
    ASSERT_EQ(cups_->Run("lpadmin -p " + raw_ + " -E -v " + rawPrinter_.uri()), 0);
    ASSERT_EQ(access("/usr/bin/gs", X_OK), 0) << "Ghostscript makes the documents and reads what the printers get";
    SetBalance("nobody", 100.00);
  }
  void TearDown() override {
    StopService();
    for (const auto& q : {ps_, pcl_, raw_})
      if (!q.empty()) cups_->Run("lpadmin -x " + q + " 2>/dev/null; lpadmin -x " + q + ".hald 2>/dev/null");
    CupsEndToEnd::TearDown();
  }
  void StartWatching() {
    StartService();
    for (const auto& q : {ps_, pcl_, raw_})
      ASSERT_TRUE(WaitUntil([&] { return cups_->Run("lpstat -p " + q + ".hald >/dev/null 2>&1") == 0; })) << q;
  }

  // Renders `ps` (a PostScript program) with a Ghostscript device into a file the job's owner may read.
  std::string Make(const std::string& name, const std::string& device, const std::string& ps) {
    const std::string out = dir_.file(name);
    const std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -r50 -sDEVICE=" + device + " -sOutputFile=" + out +
                            " -c '" + ps + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    chmod(out.c_str(), 0644);
    return out;
  }
  static std::string Pages(int n) {
    return "1 1 " + std::to_string(n) +
           " { /Helvetica findfont 40 scalefont setfont 100 400 moveto (Page ) show 9 string cvs show showpage } for";
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    testutil::WriteFile(path, text);
    chmod(path.c_str(), 0644);
    return path;
  }
  std::string Logged(const std::string& title, const std::string& column) {
    return db_->Scalar("SELECT \"" + column + "\" FROM \"JobLog\" WHERE \"DocumentName\" = '" + title + "'");
  }
  std::string DebugLogText() {
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().extension() == ".Log") {
        auto log = testutil::ReadFile(e.path().string());
        all.append(log.begin(), log.end());
      }
    return all;
  }
  // Submits `file` to `queue` as user nobody; the job id. Safe on several threads at once.
  int SubmitTo(const std::string& queue, const std::string& file, const std::string& options) {
    const std::string out = dir_.file("lp-" + queue + ".out");
    const std::string cmd = "runuser -u nobody -- env CUPS_SERVER='" + cups_->socket() + "' lp -d " + queue + " " +
                            options + " " + file + " > " + out + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return 0;
    auto text = testutil::ReadFile(out);
    const std::string said(text.begin(), text.end());
    const auto at = said.find(queue + "-");
    return at == std::string::npos ? 0 : std::atoi(said.c_str() + at + queue.size() + 1);
  }
  bool CompletedOn(const std::string& queue, int id) {
    return cups_->Run("lpstat -W completed -o " + queue + ".hald | grep -q '" + queue + ".hald-" + std::to_string(id) +
                      " '") == 0;
  }
  // Decided and kept held (every job is held while it is decided).
  bool KeptHeld(int id) { return DebugLogText().find(" - " + std::to_string(id) + " - Leaving Paused") != std::string::npos; }
  TestPrinter& PrinterOf(const std::string& queue) {
    return queue == ps_ ? psPrinter_ : queue == pcl_ ? pclPrinter_ : rawPrinter_;
  }

  // One job: submitted by its owner, decided, printed; what its printer got and its row says.
  struct Printed {
    int id = 0;
    bool completed = false;
    std::string data;                 // what the printer received
    std::string pages, colour, cost;  // the job's row
  };
  // Submits and waits for the printer (safe on several threads, one a queue); then ReadRow.
  Printed Send(const std::string& queue, const std::string& file, const std::string& options, const std::string& title) {
    Printed p;
    p.id = SubmitTo(queue, file, "-t '" + title + "' " + options);
    if (!p.id) return p;
    // Decided either way: printed, or kept held (a job held for good must not hold up the test;
    // every job is held while it is decided).
    WaitUntil([&] { return CompletedOn(queue, p.id) || KeptHeld(p.id); }, 120);
    p.completed = CompletedOn(queue, p.id);
    if (p.completed) PrinterOf(queue).Next(p.data, 30);
    return p;
  }
  void ReadRow(Printed& p, const std::string& title) {
    p.pages = Logged(title, "TotalPages");
    p.colour = Logged(title, "Color");
    p.cost = Logged(title, "JobCost");
  }
  Printed Print(const std::string& queue, const std::string& file, const std::string& options, const std::string& title) {
    Printed p = Send(queue, file, options, title);
    ReadRow(p, title);
    return p;
  }
  // The pages the printer of `queue` prints of what it got.
  int PrinterPages(const std::string& queue, const std::string& data) {
    return queue == ps_ ? Ghostscript(data, dir_).pages : PclPages(data);
  }

  std::string rawQueue_, ps_, pcl_, raw_;
  TestPrinter psPrinter_, pclPrinter_, rawPrinter_;
};

TEST_P(CupsPrintedPages, JobsAreChargedWhatTheQueuesPrinterReceives) {
  const std::string p3 = Make("p3.pdf", "pdfwrite", Pages(3)), p4 = Make("p4.pdf", "pdfwrite", Pages(4));
  const std::string text = Write("memo.txt", "first page\n\fsecond page\n\fthird page\n");
  const std::string jpeg = Make("photo.jpg", "jpeg", Pages(1));
  const std::string pwg = Make("phone.pwg", "pwgraster", Pages(3));
  // PostScript with the comments that say where pages begin, and drawn by a program without them.
  const std::string commented = Make("seven.ps", "ps2write", Pages(7));
  const std::string drawn = Write("drawn.ps", "%!\n" + Pages(7) + "\n");
  // A laser printer driver's job that asks for two copies itself.
  const std::string twice = dir_.file("twice.pcl");
  testutil::WriteFile(twice, testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-copies2-3p.pcl.gz")));
  chmod(twice.c_str(), 0644);
  struct Case {
    const char* what;
    std::string queue, file, options;
    int prints;   // pages the printer prints
    int banner;   // of them banner pages, which are not charged
  } cases[] = {
      // CUPS selects no pages of a document it is told is filtered already, nor of PostScript
      // it cannot split into pages; the PostScript printer's chain splits it only by its comments.
      {"PostScript said to be filtered, page 1", ps_, commented,
       "-o document-format=application/vnd.cups-postscript -o page-ranges=1", 7, 0},
      {"PostScript without page comments, pages 2,4-5", ps_, drawn, "-o page-ranges=2,4-5", 7, 0},
      {"PostScript with page comments, pages 2,4-5", ps_, commented, "-o page-ranges=2,4-5", 3, 0},
      {"4-page PDF two up", ps_, p4, "-o number-up=2", 2, 0},
      {"4-page PDF as a booklet", ps_, p4, "-o booklet=on", 2, 0},
      {"a banner before the document", ps_, p3, "-o job-sheets=standard", 4, 1},
      // The PCL printer's chain turns PostScript into PDF first, and selects pages there.
      {"PostScript said to be filtered, page 1 (PCL)", pcl_, commented,
       "-o document-format=application/vnd.cups-postscript -o page-ranges=1", 7, 0},
      {"PostScript without page comments, pages 2,4-5 (PCL)", pcl_, drawn, "-o page-ranges=2,4-5", 3, 0},
      {"text two up, two copies (PCL)", pcl_, text, "-o number-up=2 -n 2", 4, 0},
      {"JPEG photo (PCL)", pcl_, jpeg, "", 1, 0},
      {"PWG raster (PCL)", pcl_, pwg, "", 3, 0},
      // The printer makes the copies the data asks for each time CUPS sends it.
      {"PCL asking for two copies, three times", raw_, twice, "-n 3", 18, 0},
  };
  StartWatching();
  // The printers work side by side, each through its jobs one after another.
  std::map<std::string, std::vector<std::size_t>> byQueue;
  for (std::size_t i = 0; i < std::size(cases); ++i) byQueue[cases[i].queue].push_back(i);
  std::vector<Printed> printed(std::size(cases));
  std::vector<std::thread> printers;
  for (const auto& [queue, indexes] : byQueue)
    printers.emplace_back([&, queue = queue, indexes = indexes] {
      for (std::size_t i : indexes) printed[i] = Send(queue, cases[i].file, cases[i].options, "case" + std::to_string(i));
    });
  for (auto& t : printers) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    Printed& p = printed[i];
    ReadRow(p, "case" + std::to_string(i));
    ASSERT_NE(p.id, 0);
    ASSERT_TRUE(p.completed) << "never printed; its row: " << p.pages << " pages";
    const int pages = PrinterPages(c.queue, p.data);
    EXPECT_EQ(pages, c.prints) << "not what the printer was expected to print";
    EXPECT_EQ(p.pages, std::to_string(pages - c.banner)) << "the job's row is not what the printer printed";
  }
  EXPECT_EQ(psPrinter_.Waiting() + pclPrinter_.Waiting() + rawPrinter_.Waiting(), 0u);
  // Charged at 0.10 a page.
  double charged = 0;
  for (const Case& c : cases) charged += 0.10 * (c.prints - c.banner);
  EXPECT_NEAR(Balance("nobody"), 100.00 - charged, 1e-6);

  // A queue that prints a banner before every job: each is charged its own pages and printed.
  ASSERT_EQ(cups_->Run("lpadmin -p " + ps_ + " -o job-sheets-default=standard,none"), 0);
  const Printed banner = Print(ps_, p3, "", "queue banner");
  ASSERT_TRUE(banner.completed) << "held; its row: " << banner.pages << " pages";
  EXPECT_EQ(Ghostscript(banner.data, dir_).pages, 4);
  EXPECT_EQ(banner.pages, "3");
}

// Colour as CUPS prints it: a colour document in colour on a colour queue, in grey where the job
// or the queue says so; printer data by what it holds. Priced and restricted by that.
TEST_P(CupsPrintedPages, ColourIsWhatThePrinterPrints) {
  const std::string colour = Make("colour.pdf", "pdfwrite",
                                  "1 0 0 setrgbcolor 100 100 300 300 rectfill showpage "
                                  "0 0 1 setrgbcolor 100 100 300 300 rectfill showpage");
  const std::string laser = dir_.file("laser.pcl");
  testutil::WriteFile(laser, testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/cljet5c-a4-2p.pcl.gz")));
  chmod(laser.c_str(), 0644);
  StartWatching();
  // Colour pages cost ten times as much as grey ones on the PostScript printer.
  conn_->ExecuteSQL("DELETE FROM [PaperTypes] WHERE [Name] = 'Default'");
  conn_->ExecuteSQL("INSERT INTO [PaperTypes] ([Name], [Width], [Height], [GreyscaleCost], [ColorCost], "
                    "[DuplexDiscount]) VALUES ('Default', 8.5, 11, 0.01, 0.1, 0)");
  conn_->ExecuteSQL("UPDATE [Printers] SET [CostSettings] = 2 WHERE [Printer] = '" + ps_ + "'");
  struct Case {
    const char* what;
    std::string queue, file, options;
    bool colour;
    const char* cost;  // on the PostScript printer
  } cases[] = {
      {"colour PDF on a colour printer", ps_, colour, "", true, "0.2"},
      {"colour PDF asked for in grey", ps_, colour, "-o print-color-mode=monochrome", false, "0.02"},
      {"colour PDF on a printer without colour", pcl_, colour, "", false, nullptr},
      {"colour laser job sent as it is", raw_, laser, "", true, nullptr},
  };
  std::vector<Printed> printed(std::size(cases));
  std::vector<std::thread> printers;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (i == 0 || cases[i].queue != cases[i - 1].queue)
      printers.emplace_back([&, i] {
        for (std::size_t j = i; j < std::size(cases) && cases[j].queue == cases[i].queue; ++j)
          printed[j] = Send(cases[j].queue, cases[j].file, cases[j].options, cases[j].what);
      });
  for (auto& t : printers) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    Printed& p = printed[i];
    ReadRow(p, c.what);
    ASSERT_TRUE(p.completed);
    if (c.queue == ps_) {
      EXPECT_EQ(Ghostscript(p.data, dir_).colour, c.colour) << "not what the printer was expected to print";
      EXPECT_NEAR(std::atof(p.cost.c_str()), std::atof(c.cost), 1e-9);
    }
    EXPECT_EQ(p.colour, c.colour ? "1" : "0");
  }

  // Denied colour, by the printer or for the user: a colour document stays held and never
  // reaches the printer; a grey one prints.
  SetConfig("nDenyColorAction", "1");
  conn_->ExecuteSQL("UPDATE [Printers] SET [DenyColorEnabled] = 1 WHERE [Printer] = '" + ps_ + "'");
  for (const char* title : {"denied by the printer", "denied to the user"}) {
    SCOPED_TRACE(title);
    const Printed held = Print(ps_, colour, "", title);
    EXPECT_FALSE(held.completed);
    EXPECT_EQ(Logged(title, "ZelJobState"), "3");
    EXPECT_EQ(psPrinter_.Waiting(), 0u) << "the held job reached the printer";
    conn_->ExecuteSQL("UPDATE [Printers] SET [DenyColorEnabled] = 0 WHERE [Printer] = '" + ps_ + "'");
    conn_->ExecuteSQL("UPDATE [UserQuotas] SET [DenyColorEnabled] = 1 WHERE [UserName] = 'nobody'");
  }
  const Printed grey = Print(ps_, colour, "-o print-color-mode=monochrome", "grey, colour denied");
  EXPECT_TRUE(grey.completed);
}

// A job nothing can count never prints free: by the service's setting it is held (the default,
// with the reason in the debug log and the event log), cancelled, or charged a fixed page count.
TEST_P(CupsPrintedPages, JobNothingCanCountFollowsTheSetting) {
  auto events = std::make_shared<platform::MemorySink>();
  platform::SetEventSink(events);
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>(0x80 + (i * 7919) % 0x7F);
  const std::string file = Write("noise.bin", noise);
  const auto confBytes = testutil::ReadFile(getenv("HALD_CONFIG"));
  const std::string conf(confBytes.begin(), confBytes.end());
  std::swap(queue_, rawQueue_);
  // Whether the filters give up or the count runs out of time, the job is one nothing can count;
  // a shorter time-out keeps a slow machine inside the wait below.
  setenv("HALD_COUNT_TIMEOUT_MS", "15000", 1);
  struct Case {
    const char* title;
    const char* setting;
    const char* state;    // what the job's row says: held, deleted, let go
    const char* options;  // of lp
  } cases[] = {{"held", "", "3", ""}, {"cancelled", "uncountable_jobs = cancel\n", "2", ""},
               // N pages a copy: two copies of it are charged twice N pages.
               {"charged", "uncountable_jobs = charge 2\n", "1", "-n 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    testutil::WriteFile(getenv("HALD_CONFIG"), conf + c.setting);
    events->Clear();
    StartService();
    const std::string title = c.title;
    const int id = SubmitFile(file, "-o raw " + std::string(c.options) + " -t '" + title + "'");
    ASSERT_NE(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return !Logged(title, "ZelJobState").empty(); }, 90));
    EXPECT_EQ(Logged(title, "ZelJobState"), c.state);
    if (std::string(c.state) == "3") {
      EXPECT_TRUE(Held(id));
      EXPECT_NE(DebugLogText().find("could not be counted"), std::string::npos);
      bool told = false;
      for (const auto& e : events->Records()) told |= e.text.find("could not be counted") != std::string::npos;
      EXPECT_TRUE(told);
    } else if (std::string(c.state) == "2") {
      EXPECT_TRUE(WaitUntil([&] { return Cancelled(id); }));
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Completed(id); }));
      EXPECT_EQ(Logged(title, "TotalPages"), "4");
    }
    StopService();
  }
  unsetenv("HALD_COUNT_TIMEOUT_MS");
  platform::SetEventSink(nullptr);
}

// A job that was charged and let go but that CUPS did not print gets its charge back, and its row
// says so: a document the queue's filters cannot read (the job stops with errors; the service
// cancels it, so that nobody restarts it uncharged: row state 2), and a job cancelled before it
// began to print (row state 5). Truth from CUPS: the damaged job is no longer waiting anywhere.
TEST_P(CupsPrintedPages, JobsCupsDidNotPrintGetTheirChargeBack) {
  const auto confBytes = testutil::ReadFile(getenv("HALD_CONFIG"));
  // Whatever the count makes of the damaged document, it is charged 7 pages when let go.
  testutil::WriteFile(getenv("HALD_CONFIG"), std::string(confBytes.begin(), confBytes.end()) +
                                                 "uncountable_jobs = charge 7\n");
  SetBalance("nobody", 5.00);
  const std::string whole = Make("seven.pdf", "pdfwrite", Pages(7));
  const auto bytes = testutil::ReadFile(whole);
  const std::string damaged = Write("damaged.pdf", std::string(bytes.begin(), bytes.begin() + bytes.size() / 2));
  StartWatching();
  const std::string companion = ps_ + ".hald";
  auto waiting = [&](int id) {
    return cups_->Run("lpstat -o " + companion + " | grep -q '^" + companion + "-" + std::to_string(id) + " '") == 0;
  };

  const int stopped = SubmitTo(ps_, damaged, "-t damaged");
  ASSERT_NE(stopped, 0);
  ASSERT_TRUE(WaitUntil([&] { return Logged("damaged", "ZelJobState") == "2"; }, 90)) << Logged("damaged", "ZelJobState");
  EXPECT_NEAR(Balance("nobody"), 5.00, 1e-9);
  EXPECT_FALSE(waiting(stopped));
  EXPECT_EQ(cups_->Run("lpstat -W completed -o " + companion + " | grep -q '^" + companion + "-" +
                       std::to_string(stopped) + " '"),
            0);

  // Let go to a companion that does not print yet, and cancelled there.
  ASSERT_EQ(cups_->Run("cupsdisable " + companion), 0);
  const int cancelled = SubmitTo(ps_, job_, "-o raw -t cancelled");
  ASSERT_NE(cancelled, 0);
  ASSERT_TRUE(WaitUntil([&] { return Logged("cancelled", "ZelJobState") == "1" && waiting(cancelled); }, 90));
  EXPECT_NEAR(Balance("nobody"), 4.70, 1e-9);
  ASSERT_EQ(cups_->Run("cancel " + std::to_string(cancelled)), 0);
  EXPECT_TRUE(WaitUntil([&] { return Logged("cancelled", "ZelJobState") == "5"; }));
  EXPECT_NEAR(Balance("nobody"), 5.00, 1e-9);
  EXPECT_EQ(cups_->Run("cupsenable " + companion), 0);
  testutil::WriteFile(getenv("HALD_CONFIG"), std::string(confBytes.begin(), confBytes.end()));
}

// A job whose count never ends (PostScript that loops, rendered until the count's time-out) holds
// up no job of another user on the same queue: the other's one-page job prints while the slow one
// is still being counted, and the slow one is decided when its count is stopped.
TEST_P(CupsPrintedPages, ASlowCountHoldsUpNoOtherUsersJob) {
  setenv("HALD_COUNT_TIMEOUT_MS", "20000", 1);
  SetBalance("daemon", 100.00);
  const std::string page = Make("page.pdf", "pdfwrite", Pages(1));
  const std::string loop = Write("loop.ps", "%!PS\n/n 0 def { /n n 1 add def } loop\nshowpage\n");
  StartService();
  const int slow = SubmitFileAs("nobody", loop, "-t slow");
  ASSERT_NE(slow, 0);
  const int small = SubmitFileAs("daemon", page, "-t small");
  ASSERT_NE(small, 0);
  ASSERT_TRUE(WaitUntil([&] { return Completed(small); }, 90));
  EXPECT_EQ(Logged("slow", "ZelJobState"), "") << "the slow job was decided before the small one";
  EXPECT_FALSE(Completed(slow));
  EXPECT_EQ(Logged("small", "TotalPages"), "1");
  // Nothing could count it: held, as the setting says by default.
  ASSERT_TRUE(WaitUntil([&] { return !Logged("slow", "ZelJobState").empty(); }, 90));
  EXPECT_EQ(Logged("slow", "ZelJobState"), "3");
  unsetenv("HALD_COUNT_TIMEOUT_MS");
}

INSTANTIATE_TEST_SUITE_P(Kinds, CupsPrintedPages, ::testing::Values(testdb::Kind::SQLite), testdb::KindNamer());

}  // namespace
