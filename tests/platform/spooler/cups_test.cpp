// What holding jobs on CUPS must guarantee beyond the common behaviour: nothing prints before the
// service lets it, whatever the user asked for at submission; the owner cannot release or move a
// held job; jobs that came while nobody watched are reported; companions are not printers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>

#include <cups/cups.h>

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
    Respool([](CupsSpooler::Options&) {});
    std::string data = dir_.file("job.prn");
    testutil::WriteFile(data, "\x1B" "E raw page\f");
    chmod(data.c_str(), 0644);
    chmod(dir_.path().c_str(), 0755);
  }
  void TearDown() override {
    CloseWatches();
    SetBackend(nullptr);
    spooler_.reset();
    for (int id : fillers_) CancelSubscription(id);
  }
  // A new back end with other options, before the test watches anything.
  void Respool(const std::function<void(CupsSpooler::Options&)>& change) {
    CupsSpooler::Options o;
    o.server = server_->socket();
    o.requestRoot = server_->requestRoot();
    o.pollMs = 50;
    change(o);
    SetBackend(nullptr);
    spooler_ = std::make_shared<CupsSpooler>(o);
    SetBackend(spooler_);
  }
  // Closes every watch and printer handle the test opened.
  void CloseWatches() {
    if (watch_) FindClosePrinterChangeNotification(watch_);
    if (printer_) ClosePrinter(printer_);
    watch_ = nullptr;
    printer_ = nullptr;
    for (auto& [h, c] : others_) {
      if (c) FindClosePrinterChangeNotification(c);
      ClosePrinter(h);
    }
    others_.clear();
  }
  // Watches another queue (made first, unless `make` is false) as a monitor does, up to its first
  // look; null when that fails. The watch is closed after the test.
  CHANGE_HANDLE WatchAnother(const std::string& name, bool make = true) {
    if (make && server_->Run("lpadmin -p " + name + " -E -v file:///dev/null") != 0) return nullptr;
    HANDLE h = nullptr;
    if (!OpenPrinter(name, &h)) return nullptr;
    CHANGE_HANDLE c = FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_JOB);
    others_.emplace_back(h, c);
    return c && WaitForChange(c, 0) != WAIT_FAILED ? c : nullptr;
  }
  // Runs an ipptool test file as `user` against the queue; its exit status. What ipptool said
  // is in the file ipptool.out.
  int IppTool(const std::string& user, const std::string& test, const char* options = "-t") {
    const std::string file = dir_.file("request.test");
    testutil::WriteFile(file, test);
    chmod(file.c_str(), 0644);
    std::string encoded;
    for (char c : server_->socket()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    std::string cmd = "runuser -u " + user + " -- ipptool " + options + " 'ipp://" + encoded + "/printers/" + queue_ +
                      "' " + file + " > " + dir_.file("ipptool.out") + " 2>&1";
    return std::system(cmd.c_str());
  }
  // The subscriptions on the scheduler: id -> (notify-user-data, lease).
  std::map<int, std::pair<std::string, int>> Subscriptions() {
    std::map<int, std::pair<std::string, int>> out;
    http_t* http = httpConnect2(server_->socket().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    ipp_t* r = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* resp = cupsDoRequest(http, r, "/");
    int id = 0, lease = 0;
    std::string data;
    auto take = [&] {
      if (id) out[id] = {data, lease};
      id = lease = 0;
      data.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
      const char* n = ippGetName(a);
      if (!n) {
        take();
        continue;
      }
      if (!std::strcmp(n, "notify-subscription-id")) id = ippGetInteger(a, 0);
      if (!std::strcmp(n, "notify-lease-duration")) lease = ippGetInteger(a, 0);
      if (!std::strcmp(n, "notify-user-data")) {
        int len = 0;
        const char* d = static_cast<const char*>(ippGetOctetString(a, 0, &len));
        data.assign(d ? d : "", d ? static_cast<std::size_t>(len) : 0);
      }
    }
    take();
    ippDelete(resp);
    httpClose(http);
    return out;
  }
  // One text attribute of a printer, as the scheduler gives it.
  std::string Attribute(const std::string& printer, const char* name) {
    http_t* http = httpConnect2(server_->socket().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    ipp_t* r = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = "ipp://localhost/printers/" + printer;
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
    ipp_t* resp = cupsDoRequest(http, r, "/");
    ipp_attribute_t* a = resp ? ippFindAttribute(resp, name, IPP_TAG_ZERO) : nullptr;
    std::string value = a && ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    ippDelete(resp);
    httpClose(http);
    return value;
  }
  // A subscription to every job event of the server, as a service makes one.
  int Subscribe(const std::string& tag, int lease) {
    http_t* http = httpConnect2(server_->socket().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    ipp_t* r = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-state-changed");
    ippAddInteger(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", lease);
    ippAddOctetString(r, IPP_TAG_SUBSCRIPTION, "notify-user-data", tag.data(), static_cast<int>(tag.size()));
    ipp_t* resp = cupsDoRequest(http, r, "/");
    ipp_attribute_t* id = resp ? ippFindAttribute(resp, "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
    int got = id ? ippGetInteger(id, 0) : 0;
    ippDelete(resp);
    httpClose(http);
    return got;
  }
  void CancelSubscription(int id) {
    http_t* http = httpConnect2(server_->socket().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    ipp_t* r = ippNewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippDelete(cupsDoRequest(http, r, "/"));
    httpClose(http);
  }
  template <class F>
  bool WaitUntil(F done, int seconds = 10) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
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

  testutil::CupsServer* server_ = nullptr;
  testutil::TempDir dir_;
  std::string queue_;
  std::shared_ptr<CupsSpooler> spooler_;
  HANDLE printer_ = nullptr;
  CHANGE_HANDLE watch_ = nullptr;
  std::vector<int> fillers_;  // subscriptions a test made, cancelled after it
  std::vector<std::pair<HANDLE, CHANGE_HANDLE>> others_;  // watches of other queues, closed after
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
  const std::string out = dir_.file("ipptool.out");
  ASSERT_EQ(IppTool("nobody",
                    "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n ATTR name requesting-user-name daemon\n"
                    " ATTR mimeMediaType document-format application/octet-stream\n FILE " +
                        dir_.file("job.prn") + "\n STATUS successful-ok\n}\n",
                    "-tv"),
            0)
      << "ipptool failed; see " << out;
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

// A title the scheduler finds improper (a control character, more than 255 bytes) gets a second
// job-name "Untitled" beside it; the job's document is still the title its user sent.
TEST_F(CupsSpoolerTest, JobTitleIsTheOneItsUserSent) {
  Watch();
  const struct {
    const char* what;
    std::string format;  // for printf(1)
    std::string title;
  } cases[] = {
      {"tab", "secret\\tplan.doc", "secret\tplan.doc"},
      {"line break", "secret\\nplan.doc", "secret\nplan.doc"},
      {"control byte", "secret\\001plan.doc", "secret\001plan.doc"},
      {"300 bytes", std::string(300, 'x'), std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD id = Submit("nobody", "-o raw -t \"$(printf '" + c.format + "')\"");
    ASSERT_NE(id, 0u);
    JobInfo2 job;
    ASSERT_TRUE(GetJob(printer_, id, job)) << GetLastError();
    EXPECT_EQ(job.document, c.title);
    SetJob(printer_, id, JOB_CONTROL_CANCEL);
  }
}

// The hold cannot be set up at the watch's first look (every name the companion may take is
// taken by a class): the waits fail and say why, jobs wait on the stopped queue meanwhile, and the
// watch holds and reports them once the companion can be made.
TEST_F(CupsSpoolerTest, HoldThatFailsIsTriedAgainAtEveryWait) {
  ASSERT_TRUE(OpenPrinter(queue_, &printer_)) << GetLastError();
  watch_ = FindFirstPrinterChangeNotification(printer_, PRINTER_CHANGE_JOB);
  ASSERT_NE(watch_, nullptr) << GetLastError();
  const std::string companion = queue_ + ".hald", member = "member" + queue_;
  const std::vector<std::string> names = spooler_->CompanionNames(queue_);
  ASSERT_EQ(names.front(), companion);
  ASSERT_EQ(server_->Run("lpadmin -x " + companion), 0);
  ASSERT_EQ(server_->Run("lpadmin -p " + member + " -E -v file:///dev/null"), 0);
  for (const std::string& name : names) ASSERT_EQ(server_->Run("lpadmin -p " + member + " -c " + name), 0);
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
  EXPECT_EQ(spooler_->CompanionOf(queue_), companion);
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_RESUME)) << GetLastError();
  for (int i = 0; i < 100 && !Completed(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Completed(id));
}

// A queue held before (the service starts again) is held again without changing anything on the
// scheduler: its policy, its stop and its companion are as they must be, so a start with many
// queues costs a few questions per queue, not a re-made companion each. The queue still holds.
TEST_F(CupsSpoolerTest, HoldingAHeldQueueAgainChangesNothing) {
  Watch();
  CloseWatches();
  Respool([](CupsSpooler::Options&) {});
  auto changes = [&] {
    long n = 0;
    for (const char* op : {"CUPS-Add-Modify-Printer", "Pause-Printer", "Resume-Printer", "CUPS-Accept-Jobs"})
      n += server_->Requests(op);
    return n;
  };
  const long before = changes();
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinter(queue_, &h)) << GetLastError();
  CHANGE_HANDLE check = FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_JOB);  // the check before watching
  ASSERT_NE(check, nullptr) << GetLastError();
  FindClosePrinterChangeNotification(check);
  ClosePrinter(h);
  Watch();
  EXPECT_EQ(changes(), before);
  DWORD id = Submit("nobody", "-o raw");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Collect(20)[id], JOB_STATUS_SPOOLING);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Completed(id, true));
  SetJob(printer_, id, JOB_CONTROL_CANCEL);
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

// A watched queue that is deleted stops being watched at once: its watch learns it from the
// scheduler and fails every wait with "unknown printer" straight away, asking nothing more.
TEST_F(CupsSpoolerTest, DeletedQueueStopsBeingWatchedAtOnce) {
  Watch();
  ASSERT_EQ(server_->Run("lpadmin -x " + queue_), 0);
  DWORD result = WAIT_TIMEOUT;
  for (int i = 0; i < 50 && result != WAIT_FAILED; ++i) result = WaitForChange(watch_, 100);
  ASSERT_EQ(result, WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  // Besides the events thread's own pulls and renewals, nothing is asked.
  auto asked = [&] {
    return server_->Requests() - server_->Requests("Get-Notifications") - server_->Requests("Renew-Subscription");
  };
  const long before = asked();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(WaitForChange(watch_, 500), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(asked(), before);
}

// Idle watches cost the scheduler the same however many queues they watch: one subscription for
// the whole server, its events pulled by one thread.
TEST_F(CupsSpoolerTest, IdleWatchesAskTheSchedulerAsOftenForFiveQueuesAsForOne) {
  for (int i = 0; i < 5; ++i) ASSERT_NE(WatchAnother(queue_ + "n" + std::to_string(i)), nullptr) << GetLastError();
  // Each watch waits in turn, as monitor threads do.
  std::atomic<bool> stop{false};
  std::vector<std::thread> monitors;
  for (auto& w : others_)
    monitors.emplace_back([&, c = w.second] {
      while (!stop) {
        if (WaitForChange(c, 100) != WAIT_OBJECT_0) continue;
        NotifyInfo info;
        DWORD word;
        FindNextPrinterChangeNotification(c, &word, false, info);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = server_->Requests();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long asked = server_->Requests() - before;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  for (auto& t : monitors) t.join();
  // One pull per 50 ms for the whole server, and room for a look at the job list.
  EXPECT_LE(asked, static_cast<long>(seconds * 20) + 6) << asked << " requests in " << seconds << " s";
}

// Subscriptions that services killed before left behind are cancelled when the next one starts,
// and it keeps one for the whole server with a short lease; one of another kind stays.
TEST_F(CupsSpoolerTest, OneSubscriptionForTheServerAndNoneLeftFromKilledServices) {
  const std::string tag = "hald-hold events";
  fillers_ = {Subscribe(tag, 3600), Subscribe(tag, 3600), Subscribe("someone else", 3600)};
  for (int id : fillers_) ASSERT_NE(id, 0);
  Watch();
  ASSERT_NE(WatchAnother(queue_ + "b"), nullptr);
  auto ours = [&] {
    std::vector<int> ids;
    for (auto& [id, sub] : Subscriptions())
      if (sub.first == tag) ids.push_back(id);
    return ids;
  };
  EXPECT_TRUE(WaitUntil([&] { return ours().size() == 1 && !Subscriptions().count(fillers_[0]); }));
  auto subs = Subscriptions();
  EXPECT_FALSE(subs.count(fillers_[1]));
  EXPECT_TRUE(subs.count(fillers_[2]));
  ASSERT_EQ(ours().size(), 1u);
  EXPECT_EQ(ours()[0], spooler_->SubscriptionId());
  EXPECT_LE(subs[ours()[0]].second, 300);
  // Jobs on either queue are reported through it.
  DWORD id = Submit("nobody", "-o raw");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Collect(20)[id], JOB_STATUS_SPOOLING);
  // The back end cancels it when it goes.
  CloseWatches();
  SetBackend(nullptr);
  spooler_.reset();
  EXPECT_TRUE(ours().empty());
}

// The lease is renewed while the back end runs: events still come after it would have ended.
TEST_F(CupsSpoolerTest, ShortLeaseIsRenewedWhileRunning) {
  Respool([](CupsSpooler::Options& o) { o.leaseSeconds = 3; });
  Watch();
  ASSERT_TRUE(WaitUntil([&] { return spooler_->SubscriptionId() != 0; }));
  const int first = spooler_->SubscriptionId();
  std::this_thread::sleep_for(std::chrono::seconds(4));  // longer than the lease
  EXPECT_TRUE(Subscriptions().count(first));
  EXPECT_EQ(spooler_->SubscriptionId(), first);
  DWORD id = Submit("nobody", "-o raw");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Collect(20)[id], JOB_STATUS_SPOOLING);
}

// A scheduler that refuses a subscription (it holds as many as it allows) is asked for the job
// list at a bounded rate, however many queues are watched, and jobs are still reported.
TEST_F(CupsSpoolerTest, RefusedSubscriptionMeansPollingAtABoundedRate) {
  Respool([](CupsSpooler::Options& o) { o.refusedPollMs = 500; });
  // The scheduler allows 100 subscriptions in all.
  const std::size_t existing = Subscriptions().size();
  for (std::size_t i = existing; i < 100; ++i) {
    int id = Subscribe("filler", 600);
    ASSERT_NE(id, 0) << i;
    fillers_.push_back(id);
  }
  ASSERT_EQ(Subscribe("filler", 600), 0) << "the scheduler allows more than 100 subscriptions";
  for (int i = 0; i < 3; ++i) ASSERT_NE(WatchAnother(queue_ + "r" + std::to_string(i)), nullptr);
  Watch();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(spooler_->SubscriptionId(), 0);
  const long before = server_->Requests();
  Collect(20);  // two seconds of waiting
  const long asked = server_->Requests() - before;
  EXPECT_LE(asked, 2 * 2 * 2 + 6) << asked;  // a job list and a printer list per 500 ms
  DWORD id = Submit("nobody", "-o raw");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Collect(20)[id], JOB_STATUS_SPOOLING);
}

// A queue of the site that bears a companion's name is a printer like any other: listed, and not
// taken over as the companion of the queue it seems to belong to, which gets another one.
TEST_F(CupsSpoolerTest, QueueNamedLikeACompanionStaysAPrinterOfTheSite) {
  const std::string lookalike = queue_ + ".hald";
  ASSERT_EQ(server_->Run("lpadmin -p " + lookalike + " -E -v file:///dev/null -L upstairs"), 0);
  Watch();
  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(printers));
  auto listed = [&](const std::string& n) {
    return std::any_of(printers.begin(), printers.end(), [&](const PrinterInfo2& p) { return p.printerName == n; });
  };
  EXPECT_TRUE(listed(lookalike));
  const std::string companion = spooler_->CompanionOf(queue_);
  EXPECT_NE(companion, lookalike);
  EXPECT_FALSE(listed(companion));
  EXPECT_EQ(Attribute(lookalike, "printer-op-policy"), "default") << "the look-alike was taken over";
  EXPECT_EQ(Attribute(lookalike, "printer-location"), "upstairs");
  DWORD id = Submit("nobody", "-o raw");
  ASSERT_NE(id, 0u);
  ASSERT_EQ(Collect(10)[id], JOB_STATUS_SPOOLING);
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_RESUME)) << GetLastError();
  EXPECT_TRUE(WaitUntil([&] { return Completed(id); }));
  // A later back end finds the same companion again.
  CloseWatches();
  Respool([](CupsSpooler::Options&) {});
  ASSERT_NE(WatchAnother(queue_, false), nullptr);
  EXPECT_EQ(spooler_->CompanionOf(queue_), companion);
}

// A print server with 300 queues: each is held and watched, jobs on any of them are reported, and
// the back end holds a few connections to the scheduler, not one or two per queue.
TEST_F(CupsSpoolerTest, ThreeHundredQueuesAreHeldAndWatched) {
  constexpr int kQueues = 300;
  http_t* http = httpConnect2(server_->socket().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < kQueues; ++i) {
    names.push_back(queue_ + "m" + std::to_string(i));
    ipp_t* r = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    const std::string uri = "ipp://localhost/printers/" + names.back();
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "file:///dev/null");
    ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    ippDelete(cupsDoRequest(http, r, "/admin/"));
    ASSERT_LE(cupsLastError(), IPP_STATUS_OK_CONFLICTING) << cupsLastErrorString();
  }
  httpClose(http);
  for (const std::string& name : names) ASSERT_NE(WatchAnother(name, false), nullptr) << name << " " << GetLastError();
  EXPECT_LE(spooler_->OpenConnections(), 8u);
  EXPECT_NE(spooler_->SubscriptionId(), 0);
  for (int pick : {0, kQueues / 2, kQueues - 1}) {
    std::swap(queue_, names[pick]);
    DWORD id = Submit("nobody", "-o raw");
    std::swap(queue_, names[pick]);
    ASSERT_NE(id, 0u) << names[pick];
    CHANGE_HANDLE c = others_[pick].second;
    std::map<DWORD, DWORD> seen;
    for (int i = 0; i < 100 && !seen.count(id); ++i) {
      if (WaitForChange(c, 100) != WAIT_OBJECT_0) continue;
      NotifyInfo info;
      DWORD word;
      FindNextPrinterChangeNotification(c, &word, false, info);
      for (auto& it : info.items) seen[it.jobId] = it.status;
    }
    EXPECT_EQ(seen[id], JOB_STATUS_SPOOLING) << names[pick];
    SetJob(others_[pick].first, id, JOB_CONTROL_CANCEL);
  }
  CloseWatches();
  http = httpConnect2(server_->socket().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  for (const std::string& name : names)
    for (const std::string& gone : {name, spooler_->CompanionOf(name)}) {
      ipp_t* r = ippNewRequest(IPP_OP_CUPS_DELETE_PRINTER);
      const std::string uri = "ipp://localhost/printers/" + gone;
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
      ippDelete(cupsDoRequest(http, r, "/admin/"));
    }
  httpClose(http);
}

}  // namespace
