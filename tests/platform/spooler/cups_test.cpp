// What holding jobs on CUPS must guarantee beyond the common behaviour: nothing prints before the
// service lets it, whatever the user asked for at submission; the owner cannot release or move a
// held job; jobs that came while nobody watched are reported; companions are not printers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sys/stat.h>
#include <thread>

#include "platform/spooler/CupsSpooler.h"
#include "support/CupsServer.h"
#include "support/TestUtil.h"

using namespace platform::spooler;
using platform::DWORD;

namespace {

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HALD_REQUIRE_CUPS(server);
    server_ = server;
    static int counter = 0;
    queue_ = "hold" + std::to_string(++counter);
    ASSERT_EQ(server_->Run("lpadmin -p " + queue_ + " -E -v file:///dev/null"), 0);
    CupsSpooler::Options o;
    o.server = server_->socket();
    o.requestRoot = server_->requestRoot();
    o.pollMs = 50;
    spooler_ = std::make_shared<CupsSpooler>(o);
    SetBackend(spooler_);
    std::string data = dir_.file("job.prn");
    testutil::WriteFile(data, "\x1B" "E raw page\f");
    chmod(data.c_str(), 0644);
    chmod(dir_.path().c_str(), 0755);
  }
  void TearDown() override {
    if (watch_) FindClosePrinterChangeNotification(watch_);
    if (printer_) ClosePrinter(printer_);
    SetBackend(nullptr);
  }
  // A watch that has taken its first look, as the monitor's first round does: the queue holds.
  void Watch() {
    ASSERT_TRUE(OpenPrinter(queue_, &printer_)) << GetLastError();
    watch_ = FindFirstPrinterChangeNotification(printer_, PRINTER_CHANGE_JOB);
    ASSERT_NE(watch_, nullptr) << GetLastError();
    ASSERT_NE(WaitForChange(watch_, 0), WAIT_FAILED);
  }
  // Submits the data file as a user of this machine with extra lp options; returns the job id.
  DWORD Submit(const std::string& user, const std::string& options) {
    std::string out = dir_.file("lp.out");
    std::string cmd = "runuser -u " + user + " -- env CUPS_SERVER='" + server_->socket() + "' lp -d " + queue_ +
                      " " + options + " " + dir_.file("job.prn") + " > " + out + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return 0;
    auto text = testutil::ReadFile(out);
    std::string s(text.begin(), text.end());
    auto dash = s.find(queue_ + "-");
    return dash == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(s.substr(dash + queue_.size() + 1)));
  }
  std::map<DWORD, DWORD> Collect(int rounds) {
    std::map<DWORD, DWORD> seen;
    for (int i = 0; i < rounds; ++i) {
      if (WaitForChange(watch_, 100) != WAIT_OBJECT_0) continue;
      NotifyInfo info;
      DWORD word;
      FindNextPrinterChangeNotification(watch_, &word, false, info);
      for (auto& it : info.items) seen[it.jobId] = it.status;
    }
    return seen;
  }
  // Printed on the companion, or with `onQueue` on the queue itself.
  bool Completed(DWORD id, bool onQueue = false) {
    std::string dest = onQueue ? queue_ : spooler_->CompanionOf(queue_);
    return server_->Run("lpstat -W completed -o " + dest + " | grep -q '" + dest + "-" + std::to_string(id) + " '") == 0;
  }
  // Runs an ipptool test file as `user` against the queue; its exit status.
  int IppTool(const std::string& user, const std::string& test) {
    const std::string file = dir_.file("request.test");
    testutil::WriteFile(file, test);
    chmod(file.c_str(), 0644);
    std::string encoded;
    for (char c : server_->socket()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    std::string cmd = "runuser -u " + user + " -- ipptool -t 'ipp://" + encoded + "/printers/" + queue_ + "' " + file +
                      " > " + dir_.file("ipptool.out") + " 2>&1";
    return std::system(cmd.c_str());
  }

  testutil::CupsServer* server_ = nullptr;
  testutil::TempDir dir_;
  std::string queue_;
  std::shared_ptr<CupsSpooler> spooler_;
  HANDLE printer_ = nullptr;
  CHANGE_HANDLE watch_ = nullptr;
};

TEST_F(CupsSpoolerTest, NoHoldSubmissionIsStillHeldAndOwnerCannotReleaseOrMoveIt) {
  Watch();
  DWORD id = Submit("nobody", "-H immediate -o job-hold-until=no-hold -o raw");
  ASSERT_NE(id, 0u);
  auto seen = Collect(10);
  ASSERT_TRUE(seen.count(id));
  EXPECT_EQ(seen[id], JOB_STATUS_SPOOLING);  // waiting for a decision, not printing
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_PAUSE));

  // The owner tries to let it print.
  std::string asOwner = "runuser -u nobody -- env CUPS_SERVER='" + server_->socket() + "' ";
  EXPECT_NE(std::system((asOwner + "lp -i " + std::to_string(id) + " -H resume >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((asOwner + "lpmove " + std::to_string(id) + " " + queue_ + ".hald >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((asOwner + "lp -i " + std::to_string(id) + " -o job-hold-until=no-hold >/dev/null 2>&1").c_str()), 0);
  // Claiming to be root is not proof of being root.
  EXPECT_NE(std::system((asOwner + "lp -U root -i " + std::to_string(id) + " -H resume >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((asOwner + "lpmove -U root " + std::to_string(id) + " " + queue_ + ".hald >/dev/null 2>&1").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  JobInfo2 job;
  ASSERT_TRUE(GetJob(printer_, id, job));
  EXPECT_EQ(job.status, JOB_STATUS_PAUSED);
  EXPECT_EQ(job.userName, "nobody");
  EXPECT_FALSE(Completed(id));

  // The service lets it print.
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_RESUME)) << GetLastError();
  for (int i = 0; i < 100 && !Completed(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Completed(id));
}

// Testing whether a queue can be watched (a watch made and closed at once, also for printers that
// then are not watched) changes nothing: the queue goes on printing. Only a watch that looks holds.
TEST_F(CupsSpoolerTest, WatchThatNeverLooksLeavesTheQueuePrinting) {
  ASSERT_TRUE(OpenPrinter(queue_, &printer_)) << GetLastError();
  CHANGE_HANDLE probe = FindFirstPrinterChangeNotification(printer_, PRINTER_CHANGE_JOB);
  ASSERT_NE(probe, nullptr) << GetLastError();
  ASSERT_TRUE(FindClosePrinterChangeNotification(probe));
  ClosePrinter(printer_);
  printer_ = nullptr;
  DWORD free = Submit("nobody", "-o raw");
  ASSERT_NE(free, 0u);
  for (int i = 0; i < 100 && !Completed(free, true); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Completed(free, true));

  Watch();
  DWORD held = Submit("nobody", "-o raw");
  ASSERT_NE(held, 0u);
  auto seen = Collect(5);
  EXPECT_EQ(seen[held], JOB_STATUS_SPOOLING);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Completed(held, true));
  SetJob(printer_, held, JOB_CONTROL_CANCEL);
}

// A queue whose name leaves no room for the companion's suffix within CUPS's 127 bytes is held
// all the same: its companion gets a shortened name.
TEST_F(CupsSpoolerTest, QueueWithTheLongestNameIsHeldThroughAShortenedCompanion) {
  const std::string shortName = queue_;
  queue_ = "long" + std::string(127 - 4 - queue_.size(), 'q') + queue_;
  ASSERT_EQ(queue_.size(), 127u);
  ASSERT_EQ(server_->Run("lpadmin -p " + queue_ + " -E -v file:///dev/null"), 0);
  const std::string companion = spooler_->CompanionOf(queue_);
  EXPECT_LE(companion.size(), 127u);
  EXPECT_NE(companion, spooler_->CompanionOf(queue_.substr(0, 126) + "r"));  // names differ by the hash
  EXPECT_EQ(spooler_->CompanionOf(shortName), shortName + ".hald");
  Watch();
  DWORD id = Submit("nobody", "-o raw");
  ASSERT_NE(id, 0u);
  auto seen = Collect(10);
  ASSERT_TRUE(seen.count(id));
  EXPECT_EQ(seen[id], JOB_STATUS_SPOOLING);
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_PAUSE));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Completed(id, true));
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_RESUME)) << GetLastError();
  for (int i = 0; i < 100 && !Completed(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Completed(id));
  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(printers));
  for (const auto& p : printers) EXPECT_NE(p.printerName, companion);
}

// The owner of a job on a watched queue is the user CUPS authenticated, never the name the client
// claims: one local user naming another is refused by lp, and a client that authenticates as
// itself but names another user in the request has the job recorded as its own.
TEST_F(CupsSpoolerTest, JobOwnerIsTheUserCupsAuthenticated) {
  Watch();
  EXPECT_EQ(Submit("nobody", "-U daemon -o raw"), 0u) << "a job was taken under a claimed name";
  const std::string test = dir_.file("print.test");
  testutil::WriteFile(test,
                      "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                      " ATTR uri printer-uri $uri\n ATTR name requesting-user-name daemon\n"
                      " ATTR mimeMediaType document-format application/octet-stream\n FILE " +
                          dir_.file("job.prn") + "\n STATUS successful-ok\n}\n");
  chmod(test.c_str(), 0644);
  std::string socket = server_->socket(), encoded;
  for (char c : socket) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string out = dir_.file("ipptool.out");
  std::string cmd = "runuser -u nobody -- ipptool -tv 'ipp://" + encoded + "/printers/" + queue_ + "' " + test + " > " +
                    out + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "ipptool failed; see " << out;
  auto text = testutil::ReadFile(out);
  std::string s(text.begin(), text.end());
  auto at = s.find("job-id (integer) = ");
  ASSERT_NE(at, std::string::npos) << s;
  DWORD id = static_cast<DWORD>(std::stoul(s.substr(at + 19)));
  JobInfo2 job;
  ASSERT_TRUE(GetJob(printer_, id, job)) << GetLastError();
  EXPECT_EQ(job.userName, "nobody");
  SetJob(printer_, id, JOB_CONTROL_CANCEL);
}

// The hold cannot be set up at the watch's first look (the companion's name is taken by a
// class): the waits fail and say why, jobs wait on the stopped queue meanwhile, and the watch
// holds and reports them once the companion can be made.
TEST_F(CupsSpoolerTest, HoldThatFailsIsTriedAgainAtEveryWait) {
  ASSERT_TRUE(OpenPrinter(queue_, &printer_)) << GetLastError();
  watch_ = FindFirstPrinterChangeNotification(printer_, PRINTER_CHANGE_JOB);
  ASSERT_NE(watch_, nullptr) << GetLastError();
  const std::string companion = queue_ + ".hald", member = "member" + queue_;
  ASSERT_EQ(server_->Run("lpadmin -x " + companion), 0);
  ASSERT_EQ(server_->Run("lpadmin -p " + member + " -E -v file:///dev/null"), 0);
  ASSERT_EQ(server_->Run("lpadmin -p " + member + " -c " + companion), 0);
  EXPECT_EQ(WaitForChange(watch_, 0), WAIT_FAILED);
  EXPECT_NE(GetLastError(), 0u);
  DWORD id = Submit("nobody", "-o raw");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(WaitForChange(watch_, 0), WAIT_FAILED);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Completed(id, true));

  ASSERT_EQ(server_->Run("lpadmin -x " + companion), 0);
  auto seen = Collect(10);
  ASSERT_TRUE(seen.count(id));
  EXPECT_EQ(seen[id], JOB_STATUS_SPOOLING);
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_RESUME)) << GetLastError();
  for (int i = 0; i < 100 && !Completed(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Completed(id));
}

TEST_F(CupsSpoolerTest, JobsThatCameWhileNobodyWatchedAreReportedFirst) {
  ASSERT_EQ(server_->Run("cupsdisable " + queue_), 0);  // as the service leaves it when it stops
  DWORD id = Submit("nobody", "-o raw -n 3 -o sides=two-sided-long-edge -o print-color-mode=monochrome");
  ASSERT_NE(id, 0u);
  Watch();
  auto seen = Collect(5);
  ASSERT_TRUE(seen.count(id));
  EXPECT_EQ(seen[id], JOB_STATUS_SPOOLING);
  JobInfo2 job;
  ASSERT_TRUE(GetJob(printer_, id, job));
  EXPECT_EQ(job.requestedCopies, 3u);
  EXPECT_EQ(job.requestedDuplex, 1);
  EXPECT_EQ(job.requestedColor, 2);
  EXPECT_EQ(job.datatype, "RAW");
  std::vector<std::string> files;
  ASSERT_TRUE(GetSpoolFiles(printer_, id, files)) << GetLastError();
  ASSERT_EQ(files.size(), 1u);
  auto data = testutil::ReadFile(files[0]);
  EXPECT_EQ(std::string(data.begin(), data.end()), "\x1B" "E raw page\f");
  SetJob(printer_, id, JOB_CONTROL_CANCEL);
}

TEST_F(CupsSpoolerTest, NobodyButTheServiceGetsJobsOntoTheCompanion) {
  Watch();  // creates the companion
  const std::string companion = queue_ + ".hald", other = "free" + queue_;
  ASSERT_EQ(server_->Run("lpadmin -p " + other + " -E -v file:///dev/null"), 0);
  std::string asUser = "runuser -u nobody -- env CUPS_SERVER='" + server_->socket() + "' ";
  std::string data = dir_.file("job.prn");
  EXPECT_NE(std::system((asUser + "lp -d " + companion + " -o raw " + data + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((asUser + "lp -U root -d " + companion + " -o raw " + data + " >/dev/null 2>&1").c_str()), 0);

  // A job held on a queue nobody watches cannot be moved onto the companion by its owner.
  std::string out = dir_.file("other.out");
  ASSERT_EQ(std::system((asUser + "lp -d " + other + " -H indefinite -o raw " + data + " > " + out + " 2>&1").c_str()), 0);
  auto text = testutil::ReadFile(out);
  std::string s(text.begin(), text.end());
  auto dash = s.find(other + "-");
  ASSERT_NE(dash, std::string::npos) << s;
  std::string id = std::to_string(std::stoul(s.substr(dash + other.size() + 1)));
  EXPECT_NE(std::system((asUser + "lpmove " + id + " " + companion + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system((asUser + "lpmove -U root " + id + " " + companion + " >/dev/null 2>&1").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(server_->Run("lpstat -W all -o " + companion + " | grep -q ."), 0) << "a job reached the companion";
}

TEST_F(CupsSpoolerTest, CompanionsAndClassesAreNotListed) {
  Watch();  // creates the companion
  ASSERT_EQ(server_->Run("lpadmin -p " + queue_ + " -c cls" + queue_), 0);
  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(printers));
  auto has = [&](const std::string& n) {
    return std::any_of(printers.begin(), printers.end(), [&](const PrinterInfo2& p) { return p.printerName == n; });
  };
  EXPECT_TRUE(has(queue_));
  EXPECT_FALSE(has(queue_ + ".hald"));
  EXPECT_FALSE(has("cls" + queue_));
}

// The owner of a held job cannot have it released by authenticating it either: the job stays
// held and is not reported again, so it is neither decided nor logged a second time.
TEST_F(CupsSpoolerTest, OwnerCannotReleaseAHeldJobByAuthenticatingIt) {
  Watch();
  DWORD id = Submit("nobody", "-o raw");
  ASSERT_NE(id, 0u);
  ASSERT_EQ(Collect(10)[id], JOB_STATUS_SPOOLING);
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_PAUSE));
  Collect(5);
  const std::string request =
      "{\n OPERATION CUPS-Authenticate-Job\n GROUP operation-attributes-tag\n"
      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
      " ATTR uri job-uri ipp://localhost/jobs/" + std::to_string(id) + "\n ATTR name requesting-user-name nobody\n"
      " GROUP job-attributes-tag\n ATTR text auth-info \"nobody\",\"anything\"\n STATUS successful-ok\n}\n";
  // The owner, and another user who claims to be the owner.
  for (const char* user : {"nobody", "nobody", "daemon"})
    EXPECT_NE(IppTool(user, request), 0) << user << " authenticated a held job";
  auto seen = Collect(10);
  EXPECT_FALSE(seen.count(id)) << "reported again with status " << seen[id];
  JobInfo2 job;
  ASSERT_TRUE(GetJob(printer_, id, job));
  EXPECT_EQ(job.status, JOB_STATUS_PAUSED);
  SetJob(printer_, id, JOB_CONTROL_CANCEL);
}

}  // namespace
