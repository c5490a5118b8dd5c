// Behaviour every spooler back end must show to the service: new jobs are seen while they spool
// and can be held before they print; pause, resume and cancel act on the job; a job that is gone
// reads as 87; unknown printers as 1801.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include "SpoolerHarness.h"
#include "platform/spooler/CupsSpooler.h"
#include "platform/spooler/MemorySpooler.h"
#include "support/CupsServer.h"
#include <cups/cups.h>
#include <thread>
#include "support/TestUtil.h"

using namespace platform::spooler;
using platform::DWORD;

namespace spoolertest {
namespace {

class MemoryHarness : public SpoolerHarness {
 public:
  // dir_ is declared before spooler_, so the folder exists when the spooler is given its path, and
  // it is removed only after this object's share of the spooler is released.
  MemoryHarness() : spooler_(std::make_shared<MemorySpooler>(dir_.path().string())) {
    PrinterInfo2 p;
    p.printerName = "Office Laser";
    p.shareName = "laser1";
    p.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED;
    spooler_->AddPrinter(p);
    SetBackend(spooler_);
  }
  // The back end is global to the spooler calls, so it is taken out before the members go;
  // otherwise later calls could reach a spooler whose folder is gone.
  ~MemoryHarness() override { SetBackend(nullptr); }
  std::string Name() const override { return "memory"; }
  std::string Printer() const override { return "Office Laser"; }
  // The job stays in the spooling state after its data is added, until EndJob is called. This lets
  // a test act on a half-written job.
  DWORD BeginJob(const std::string& document, const std::string& data) override {
    DWORD id = spooler_->StartJob("Office Laser", User(), document);
    spooler_->AppendData(id, data);
    return id;
  }
  std::string User() const override { return "alice"; }
  void EndJob(DWORD id) override { spooler_->EndSpooling(id); }
  void RunPrinter() override { spooler_->PrintReady(); }
  bool WasPrinted(DWORD id) override {
    auto p = spooler_->Printed();
    return std::find(p.begin(), p.end(), id) != p.end();
  }
  void DeletePrinter() override { spooler_->RemovePrinter("Office Laser"); }
  MemorySpooler& spooler() { return *spooler_; }

 private:
  testutil::TempDir dir_;
  std::shared_ptr<MemorySpooler> spooler_;
};

std::unique_ptr<SpoolerHarness> MakeMemory() { return std::make_unique<MemoryHarness>(); }

// A private cupsd with a fresh raw queue per test; jobs are submitted over IPP by this process, as
// the user it runs as: a watched queue records the user CUPS authenticated, whatever name a
// request claims.
// The back end talks to the scheduler over its Unix socket or, with `tcp`, over 127.0.0.1:PORT.
class CupsHarness : public SpoolerHarness {
 public:
  // The server is shared and not owned. The static counter gives each harness its own queue,
  // conf1, conf2 and so on, so no test meets jobs of an earlier one. The queue is made before the
  // back end is installed, and its device discards what is printed.
  CupsHarness(testutil::CupsServer* server, bool tcp) : server_(server) {
    static int counter = 0;
    queue_ = "conf" + std::to_string(++counter);
    server_->Run("lpadmin -p " + queue_ + " -E -v file:///dev/null");
    CupsSpooler::Options o;
    o.server = tcp ? server_->address() : server_->socket();
    o.requestRoot = server_->requestRoot();
    o.pollMs = 50;
    SetBackend(std::make_shared<CupsSpooler>(o));
    // Jobs are submitted over the Unix socket even in the TCP variant; `tcp` changes only how the
    // back end under test connects.
    http_ = httpConnect2(server_->socket().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  }
  ~CupsHarness() override {
    SetBackend(nullptr);
    if (http_) httpClose(http_);
  }
  std::string Name() const override { return "cups"; }
  std::string Printer() const override { return queue_; }
  // Sends the whole document in one Print-Job request. The temporary file may vanish on return
  // because its contents have been sent by then. A job id of 0 means the request failed, which is
  // reported here with the CUPS error text.
  DWORD BeginJob(const std::string& document, const std::string& data) override {
    testutil::TempDir dir;
    std::string file = dir.file("job");
    testutil::WriteFile(file, data);
    ipp_t* r = ippNewRequest(IPP_OP_PRINT_JOB);
    std::string uri = "ipp://localhost/printers/" + queue_;
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, User().c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, document.c_str());
    // The raw format keeps CUPS from running filters over the data, so the spool file can be
    // searched for the original text.
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/vnd.cups-raw");
    // cupsDoFileRequest frees the request itself, so only the response is deleted below.
    ipp_t* resp = cupsDoFileRequest(http_, r, "/", file.c_str());
    ipp_attribute_t* id = resp ? ippFindAttribute(resp, "job-id", IPP_TAG_INTEGER) : nullptr;
    DWORD job = id ? static_cast<DWORD>(ippGetInteger(id, 0)) : 0;
    if (resp) ippDelete(resp);
    EXPECT_NE(job, 0u) << cupsLastErrorString();
    return job;
  }
  std::string User() const override { return cupsUser(); }
  // Print-Job already delivered the complete document, so there is nothing left to finish.
  void EndJob(DWORD) override {}
  void RunPrinter() override {
    // The companion prints released jobs on its own; wait until it has nothing left.
    for (int i = 0; i < 200; ++i) {
      cups_job_t* jobs = nullptr;
      // Asks for the active jobs of all users in the companion queue. A count of 0 ends the wait,
      // and so does the negative count of a failed lookup. After 200 rounds of 50 ms, about 10
      // seconds, the function returns anyway and WasPrinted shows the outcome.
      int n = cupsGetJobs2(http_, &jobs, (queue_ + ".hald").c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
      cupsFreeJobs(n, jobs);
      if (n <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void DeletePrinter() override { server_->Run("lpadmin -x " + queue_); }
  bool WasPrinted(DWORD id) override {
    cups_job_t* jobs = nullptr;
    // No queue is named, so the job is found wherever it finished. The completed list also
    // contains cancelled and aborted jobs, which is why the state is checked as well.
    int n = cupsGetJobs2(http_, &jobs, nullptr, 0, CUPS_WHICHJOBS_COMPLETED);
    bool found = false;
    for (int i = 0; i < n; ++i)
      if (static_cast<DWORD>(jobs[i].id) == id && jobs[i].state == IPP_JSTATE_COMPLETED) found = true;
    cupsFreeJobs(n, jobs);
    return found;
  }

 private:
  testutil::CupsServer* server_;
  std::string queue_;
  http_t* http_ = nullptr;
};

std::unique_ptr<SpoolerHarness> MakeCups(bool tcp) {
  testutil::CupsServer* server = testutil::CupsServer::Get();
  // A null harness tells SetUp that no private server could run, and SetUp then skips or fails the
  // test.
  if (!server) return nullptr;
  return std::make_unique<CupsHarness>(server, tcp);
}
std::unique_ptr<SpoolerHarness> MakeCupsSocket() { return MakeCups(false); }
std::unique_ptr<SpoolerHarness> MakeCupsTcp() { return MakeCups(true); }

// Collects notification items until `pred` holds for one of them or the time runs out.
bool WaitForItem(CHANGE_HANDLE watch, DWORD jobId, const std::function<bool(DWORD)>& pred, DWORD* seen = nullptr) {
  // The 20 seconds are spent in waits of at most 200 ms, so the deadline is checked regularly even
  // when nothing arrives.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (WaitForChange(watch, 200) != WAIT_OBJECT_0) continue;
    NotifyInfo info;
    DWORD word = 0;
    // Reading takes the pending items off the watch, and those that do not match are dropped.
    // Callers must therefore wait for states in the order they occur: waiting for "paused" first
    // could swallow an earlier "spooling".
    if (!FindNextPrinterChangeNotification(watch, &word, false, info)) return false;
    for (auto& item : info.items) {
      if (item.jobId == jobId && pred(item.status)) {
        if (seen) *seen = item.status;
        return true;
      }
    }
  }
  return false;
}

class Conformance : public ::testing::TestWithParam<HarnessFactory> {
 protected:
  void SetUp() override {
    harness_ = GetParam()();
    if (!harness_) {
      // Setting the variable turns a silent skip into a failure, for runs in which the CUPS
      // variants must be tested.
      if (std::getenv("HALD_TEST_REQUIRE_CUPS")) FAIL() << "no private cupsd could run";
      GTEST_SKIP() << "no private cupsd could run here";
    }
    ASSERT_TRUE(OpenPrinter(harness_->Printer(), &printer_, PRINTER_ALL_ACCESS)) << GetLastError();
    watch_ = FindFirstPrinterChangeNotification(printer_, PRINTER_CHANGE_JOB);
    ASSERT_NE(watch_, INVALID_CHANGE_HANDLE);
    // The first look, as the monitor's first round takes it: from here on new jobs are held.
    ASSERT_NE(WaitForChange(watch_, 0), WAIT_FAILED);
  }
  // gtest calls this even when SetUp skipped or failed. The order matters: the watch and the
  // printer are closed while their back end is still installed, and resetting the harness then
  // removes it.
  void TearDown() override {
    if (watch_) FindClosePrinterChangeNotification(watch_);
    if (printer_) ClosePrinter(printer_);
    harness_.reset();
  }
  std::unique_ptr<SpoolerHarness> harness_;
  HANDLE printer_ = nullptr;
  CHANGE_HANDLE watch_ = INVALID_CHANGE_HANDLE;
};

// A printer deleted while it is watched: the watch fails its waits with "unknown printer" from
// then on, without waiting.
TEST_P(Conformance, WatchOfADeletedPrinterFailsItsWaits) {
  harness_->DeletePrinter();
  DWORD result = WAIT_TIMEOUT;
  // The deletion may take a while to be noticed, so time-outs and remaining reports are passed
  // over for up to 100 waits of 100 ms.
  for (int i = 0; i < 100 && result != WAIT_FAILED; ++i) result = WaitForChange(watch_, 100);
  ASSERT_EQ(result, WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  const auto start = std::chrono::steady_clock::now();
  // Asks for 5 seconds but must return within 2, which proves that the failure is immediate and
  // not found at the end of the time-out.
  EXPECT_EQ(WaitForChange(watch_, 5000), WAIT_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_P(Conformance, NewJobIsSeenSpoolingAndHeldUntilResumed) {
  // The literal is split after \x1B because E is a hex digit and would otherwise be read as part
  // of the escape.
  DWORD id = harness_->BeginJob("report.pdf", "\x1B" "E page one\f");
  ASSERT_TRUE(WaitForItem(watch_, id, [](DWORD s) { return (s & JOB_STATUS_SPOOLING) != 0; }));
  // Pausing before EndJob means there is no moment at which the job is complete and free to print.
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_PAUSE)) << GetLastError();
  harness_->EndJob(id);
  DWORD status = 0;
  // Compares the whole status and not one bit, so the spooling flag must have gone as well.
  ASSERT_TRUE(WaitForItem(watch_, id, [](DWORD s) { return s == JOB_STATUS_PAUSED; }, &status));
  harness_->RunPrinter();
  // The printer has had its chance, so this shows the hold works; the same two calls after the
  // resume show that the job was printable all along.
  EXPECT_FALSE(harness_->WasPrinted(id));

  JobInfo2 job;
  ASSERT_TRUE(GetJob(printer_, id, job)) << GetLastError();
  EXPECT_EQ(job.jobId, id);
  EXPECT_EQ(job.status, JOB_STATUS_PAUSED);
  EXPECT_EQ(job.document, "report.pdf");
  EXPECT_EQ(job.userName, harness_->User());
  std::vector<std::string> files;
  ASSERT_TRUE(GetSpoolFiles(printer_, id, files));
  ASSERT_FALSE(files.empty());
  std::ifstream f(files.front(), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(data.find("page one"), std::string::npos);

  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_RESUME));
  harness_->RunPrinter();
  EXPECT_TRUE(harness_->WasPrinted(id));
}

TEST_P(Conformance, CancelledJobIsGoneAndReadsAs87) {
  DWORD id = harness_->BeginJob("x", "data");
  // The hold keeps the printer from taking the job before it is cancelled, which would let the
  // test pass or fail by timing.
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_PAUSE));
  harness_->EndJob(id);
  ASSERT_TRUE(WaitForItem(watch_, id, [](DWORD s) { return s == JOB_STATUS_PAUSED; }));
  ASSERT_TRUE(SetJob(printer_, id, JOB_CONTROL_CANCEL));
  // Either flag will do, as a back end may report the job while it is being removed or once it is
  // gone.
  ASSERT_TRUE(WaitForItem(watch_, id, [](DWORD s) { return (s & (JOB_STATUS_DELETED | JOB_STATUS_DELETING)) != 0; }));
  JobInfo2 job;
  EXPECT_FALSE(GetJob(printer_, id, job));
  EXPECT_EQ(GetLastError(), platform::kErrorInvalidParameter);
  // Cancelling is final: a resume must fail with the same error as the read and must not put the
  // job back in line.
  EXPECT_FALSE(SetJob(printer_, id, JOB_CONTROL_RESUME));
  EXPECT_EQ(GetLastError(), platform::kErrorInvalidParameter);
  harness_->RunPrinter();
  EXPECT_FALSE(harness_->WasPrinted(id));
}

TEST_P(Conformance, RefreshReportsEveryJob) {
  DWORD a = harness_->BeginJob("a", "1");
  DWORD b = harness_->BeginJob("b", "2");
  SetJob(printer_, a, JOB_CONTROL_PAUSE);
  SetJob(printer_, b, JOB_CONTROL_PAUSE);
  NotifyInfo info;
  DWORD word = 0;
  // With refresh set to true the call lists the present jobs and not just the changes, so no wait
  // is needed first. Only the two ids are looked for, and other items may be present.
  ASSERT_TRUE(FindNextPrinterChangeNotification(watch_, &word, true, info));
  std::vector<DWORD> ids;
  for (auto& i : info.items) ids.push_back(i.jobId);
  EXPECT_NE(std::find(ids.begin(), ids.end(), a), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), b), ids.end());
  SetJob(printer_, a, JOB_CONTROL_CANCEL);
  SetJob(printer_, b, JOB_CONTROL_CANCEL);
}

// A watch can signal what it has to report, so that nobody needs to sit in its waits: each new job
// and the printer's deletion are signalled, and a wait without time-out then has them. Nothing is
// signalled after the signal is taken off.
TEST_P(Conformance, WatchSignalsWhatItHasToReport) {
  std::mutex m;
  std::condition_variable cv;
  int signals = 0;
  // The callback can run on another thread, hence the mutex around the counter. It holds
  // references to m, cv and signals, so the signal has to be taken off before they go out of
  // scope, as the last line of the test does.
  ASSERT_TRUE(SetChangeSignal(watch_, [&] {
    std::lock_guard l(m);
    ++signals;
    cv.notify_all();
  }));
  auto signalled = [&](int after) {
    std::unique_lock l(m);
    // Testing the counter guards against spurious wake-ups and against a signal that came early:
    // if seen was 3 and a signal arrives before this wait begins, 4 > 3 holds at once.
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return signals > after; });
  };
  // What it reports, by waits without time-out, each after a signal.
  auto collect = [&](DWORD id, const std::function<bool(DWORD)>& wanted) {
    for (int round = 0; round < 50; ++round) {
      int seen;
      {
        std::lock_guard l(m);
        // The counter must be read before the watch is polled. Read afterwards, a signal arriving
        // between the two would already be counted, and the wait would run out although there was
        // something to collect.
        seen = signals;
      }
      if (WaitForChange(watch_, 0) == WAIT_OBJECT_0) {
        NotifyInfo info;
        DWORD word = 0;
        FindNextPrinterChangeNotification(watch_, &word, false, info);
        for (auto& item : info.items)
          if (item.jobId == id && wanted(item.status)) return true;
      }
      // Reached when the poll had nothing, or nothing that matched. Ten seconds without a new
      // signal count as failure.
      if (!signalled(seen)) return false;
    }
    return false;
  };
  DWORD id = harness_->BeginJob("signalled", "data");
  EXPECT_TRUE(collect(id, [](DWORD s) { return (s & JOB_STATUS_SPOOLING) != 0; }));
  SetJob(printer_, id, JOB_CONTROL_CANCEL);

  // The printer's deletion: what is still reported comes first, then every wait fails.
  harness_->DeletePrinter();
  // A successful wait is followed by another poll straight away, and only an empty one waits for a
  // signal. In this way the items left over from the cancel are read before the failure is
  // expected.
  DWORD result = WAIT_TIMEOUT;
  for (int round = 0; round < 50 && result != WAIT_FAILED; ++round) {
    int seen;
    {
      std::lock_guard l(m);
      seen = signals;
    }
    result = WaitForChange(watch_, 0);
    if (result == WAIT_OBJECT_0) {
      NotifyInfo info;
      DWORD word = 0;
      FindNextPrinterChangeNotification(watch_, &word, false, info);
    } else if (result != WAIT_FAILED) {
      ASSERT_TRUE(signalled(seen));
    }
  }
  EXPECT_EQ(result, WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  ASSERT_TRUE(SetChangeSignal(watch_, {}));
}

TEST_P(Conformance, PrintersAreListedAndUnknownNamesRefused) {
  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(printers));
  // Looks for one match and not for an exact list, because the shared CUPS server may also hold
  // queues of other tests.
  EXPECT_TRUE(std::any_of(printers.begin(), printers.end(),
                          [&](const PrinterInfo2& p) { return p.printerName == harness_->Printer(); }));
  // An empty name must be refused like an unknown one and must not fall back to some default
  // printer. The handle has to stay null in both cases.
  for (const char* name : {"no such printer", ""}) {
    HANDLE h = nullptr;
    EXPECT_FALSE(OpenPrinter(name, &h)) << '"' << name << '"';
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME) << '"' << name << '"';
    EXPECT_EQ(h, nullptr);
  }
  PrinterInfo2 info;
  ASSERT_TRUE(GetPrinter(printer_, info));
  EXPECT_EQ(info.printerName, harness_->Printer());
}

INSTANTIATE_TEST_SUITE_P(Backends, Conformance, ::testing::Values(&MakeMemory, &MakeCupsSocket, &MakeCupsTcp),
                         [](const auto& info) {
                           // The factories are told apart by address. The suffix becomes part of
                           // the test name, so one back end can be picked with a gtest filter.
                           return info.param == &MakeMemory ? "memory" : info.param == &MakeCupsTcp ? "cups_tcp" : "cups";
                         });

// What only the in-memory spooler can stage: coalesced and lost notifications, injected failures,
// and the journal the service's tests read.
class MemorySpoolerTest : public ::testing::Test {
 protected:
  // Constructing it installs the in-memory back end before each test body; the tests open their
  // own printers and watches.
  MemoryHarness h_;
};

TEST_F(MemorySpoolerTest, CoalescesAndDiscardsNotifications) {
  HANDLE p = nullptr;
  ASSERT_TRUE(OpenPrinter("LASER1", &p));  // share name, any case
  CHANGE_HANDLE w = FindFirstPrinterChangeNotification(p, PRINTER_CHANGE_JOB);
  // Starting the job and adding data twice makes several changes to one job before the first read,
  // yet only one item may come out.
  DWORD id = h_.BeginJob("doc", "abc");
  h_.spooler().AppendData(id, "more");
  NotifyInfo info;
  DWORD word = 0;
  ASSERT_EQ(WaitForChange(w, 1000), WAIT_OBJECT_0);
  ASSERT_TRUE(FindNextPrinterChangeNotification(w, &word, false, info));
  ASSERT_EQ(info.items.size(), 1u);  // one item per job, holding its latest status
  EXPECT_TRUE(word & PRINTER_CHANGE_JOB);

  // Three new jobs exceed a capacity of 2. The watch then reports no partial list: it sets the
  // discarded flag, leaves the items empty, and the caller has to refresh.
  h_.spooler().SetNotifyCapacity(2);
  h_.BeginJob("d1", "");
  h_.BeginJob("d2", "");
  h_.BeginJob("d3", "");
  ASSERT_EQ(WaitForChange(w, 1000), WAIT_OBJECT_0);
  ASSERT_TRUE(FindNextPrinterChangeNotification(w, &word, false, info));
  EXPECT_EQ(info.flags, PRINTER_NOTIFY_INFO_DISCARDED);
  EXPECT_TRUE(info.items.empty());
  ASSERT_TRUE(FindNextPrinterChangeNotification(w, &word, true, info));
  // The refresh returns "doc" as well as d1, d2 and d3, hence 4. It also clears what was pending,
  // so the next wait times out.
  EXPECT_EQ(info.items.size(), 4u);
  EXPECT_EQ(WaitForChange(w, 10), WAIT_TIMEOUT);
  FindClosePrinterChangeNotification(w);
  ClosePrinter(p);
}

TEST_F(MemorySpoolerTest, InjectedFailuresAndJournal) {
  HANDLE p = nullptr;
  ASSERT_TRUE(OpenPrinter("Office Laser", &p));
  DWORD id = h_.BeginJob("doc", "abc");
  // An injected failure applies to one call only: the first GetJob fails with the given error and
  // the same call succeeds straight after.
  h_.spooler().FailNext(MemorySpooler::Op::GetJob, platform::kErrorAccessDenied);
  JobInfo2 job;
  EXPECT_FALSE(GetJob(p, id, job));
  EXPECT_EQ(GetLastError(), platform::kErrorAccessDenied);
  EXPECT_TRUE(GetJob(p, id, job));
  h_.spooler().FailNext(MemorySpooler::Op::SetJob, platform::kErrorAccessDenied);
  EXPECT_FALSE(SetJob(p, id, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(SetJob(p, id, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(SetJob(p, id, JOB_CONTROL_CANCEL));
  auto journal = h_.spooler().Journal();
  // The journal holds the three SetJob calls in order, including the one that was made to fail,
  // and neither of the GetJob calls.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].op, "pause");
  EXPECT_EQ(journal[0].result, platform::kErrorAccessDenied);
  EXPECT_EQ(journal[1].op, "pause");
  EXPECT_EQ(journal[1].result, 0u);
  EXPECT_EQ(journal[2].op, "cancel");
  EXPECT_EQ(journal[2].printer, "Office Laser");
  ClosePrinter(p);
}

TEST_F(MemorySpoolerTest, NoBackendReadsAsInvalidHandle) {
  // The fixture has already installed a back end, so it is removed here to reach the state in
  // which none is set.
  SetBackend(nullptr);
  HANDLE p = nullptr;
  EXPECT_FALSE(OpenPrinter("Office Laser", &p));
  EXPECT_EQ(GetLastError(), platform::kErrorInvalidHandle);
}

}  // namespace
}  // namespace spoolertest
