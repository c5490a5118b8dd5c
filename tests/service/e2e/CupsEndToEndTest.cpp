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
#include <unistd.h>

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

namespace {

// A queue with a driver renders documents through CUPS's filters with the job's settings; the
// service charges what comes out, as `cupsfilter` renders it. The documents are made by the tools a
// user's computer would print them with (Ghostscript's PDF, raster and JPEG devices).
class CupsPrintedPages : public CupsEndToEnd {
 protected:
  void SetUp() override {
    CupsEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rawQueue_ = queue_;
    queue_ += "d";
    ASSERT_EQ(cups_->Run("lpadmin -p " + queue_ + " -E -v file:///dev/null -m " + kDriver + " 2>/dev/null"), 0);
    ASSERT_EQ(access("/usr/bin/gs", X_OK), 0) << "Ghostscript makes the documents";
    ASSERT_EQ(access("/usr/sbin/cupsfilter", X_OK), 0) << "cupsfilter gives the reference counts";
    SetBalance("nobody", 100.00);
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
  // The pages CUPS's filter chain makes of the file with the queue's driver and the options.
  int Reference(const std::string& file, const std::string& options) {
    const std::string ppd = cups_->folder() + "/ppd/" + queue_ + ".ppd";
    const std::string out = dir_.file("reference.pdf");
    const std::string cmd = "cupsfilter -p " + ppd + " -m application/vnd.cups-pdf " + options + " " + file + " > " +
                            out + " 2>/dev/null && pdfinfo " + out + " | awk '/^Pages:/ {print $2}' > " + out + ".n";
    if (std::system(cmd.c_str()) != 0) return -1;
    auto n = testutil::ReadFile(out + ".n");
    return std::atoi(std::string(n.begin(), n.end()).c_str());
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

  static constexpr const char* kDriver = "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd";
  std::string rawQueue_;
};

TEST_P(CupsPrintedPages, JobsAreChargedThePagesCupsPrints) {
  const std::string p3 = Make("p3.pdf", "pdfwrite", Pages(3)), p4 = Make("p4.pdf", "pdfwrite", Pages(4));
  const std::string text = Write("memo.txt", "first page\n\fsecond page\n\fthird page\n");
  const std::string jpeg = Make("photo.jpg", "jpeg", Pages(1));
  const std::string pwg = Make("phone.pwg", "pwgraster", Pages(3));
  const std::string urf = Make("laptop.urf", "appleraster", Pages(3));
  // Drawn by a program, without the comments that say where pages begin.
  const std::string ps = Write("drawn.ps", "%!\n" + Pages(2) + "\n");
  struct Case {
    const char* what;
    std::string file, options;
    int copies, pages;  // pages of one copy, as CUPS's filters give them
  } cases[] = {
      {"4-page PDF two up", p4, "-o number-up=2", 1, 2},
      {"3-page PDF, pages 2 to 3", p3, "-o page-ranges=2-3", 1, 2},
      {"4-page PDF, odd pages", p4, "-o page-set=odd", 1, 2},
      {"4-page PDF as a booklet", p4, "-o booklet=on", 1, 2},
      {"4-page PDF as it is, two copies", p4, "", 2, 4},
      {"text with form feeds", text, "", 1, 3},
      {"text two up, three copies", text, "-o number-up=2", 3, 2},
      {"JPEG photo", jpeg, "", 1, 1},
      {"PWG raster", pwg, "", 1, 3},
      {"Apple raster", urf, "", 1, 3},
      {"PostScript without page comments", ps, "", 1, 2},
  };
  StartService();
  std::vector<int> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(Reference(c.file, c.options), c.pages) << c.what << ": not what CUPS's filters give";
    ids.push_back(SubmitFile(c.file, "-t case" + std::to_string(i) + " -n " + std::to_string(c.copies) + " " + c.options));
    ASSERT_NE(ids.back(), 0) << c.what;
  }
  double charged = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WaitUntil([&] { return Completed(ids[i]); }));
    EXPECT_EQ(Logged("case" + std::to_string(i), "TotalPages"), std::to_string(c.pages * c.copies));
    charged += 0.10 * c.pages * c.copies;
  }
  EXPECT_NEAR(Balance("nobody"), 100.00 - charged, 1e-6);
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
    const char* state;  // what the job's row says: held, deleted, let go
  } cases[] = {{"held", "", "3"}, {"cancelled", "uncountable_jobs = cancel\n", "2"},
               {"charged", "uncountable_jobs = charge 2\n", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    testutil::WriteFile(getenv("HALD_CONFIG"), conf + c.setting);
    events->Clear();
    StartService();
    const std::string title = c.title;
    const int id = SubmitFile(file, "-o raw -t '" + title + "'");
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
      EXPECT_EQ(Logged(title, "TotalPages"), "2");
    }
    StopService();
  }
  unsetenv("HALD_COUNT_TIMEOUT_MS");
  platform::SetEventSink(nullptr);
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
