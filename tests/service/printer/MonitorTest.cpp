#include "service/printer/CPrinterMonitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "service/kit/CRegistry.h"
#include "service/printer/SpoolerFixture.h"
#include "service/printer/TickClock.h"

namespace {

using namespace platform::spooler;
using printertest::kPrinter;
using printertest::WaitUntil;

// A trap whose held jobs the test may look at once its thread has ended.
class ProbeTrap : public CPrinterJobTrap {
 public:
  using CPrinterJobTrap::CPrinterJobTrap;
  std::set<DWORD> Held() const {
    std::set<DWORD> out;
    for (auto& [id, tick] : m_mapNewJobs) out.insert(id);
    return out;
  }
  std::uint64_t LastSweep() const { return m_ullLastCleanup.load(); }
};

// What the job handler would get: the ids handed over, in order. A test may hold the monitor
// thread inside the callback to line up what the spooler does meanwhile.
struct Receiver {
  std::mutex m;
  std::condition_variable cv;
  std::vector<DWORD> ids;
  DWORD blockOn = 0;
  bool blocked = false, release = false;

  static void Notify(PrinterHandle, DWORD id, void* context) {
    auto* r = static_cast<Receiver*>(context);
    std::unique_lock lock(r->m);
    r->ids.push_back(id);
    if (id == r->blockOn) {
      r->blocked = true;
      r->cv.notify_all();
      r->cv.wait(lock, [r] { return r->release; });
    }
  }
  std::vector<DWORD> Ids() {
    std::lock_guard lock(m);
    return ids;
  }
  bool Has(DWORD id) {
    auto v = Ids();
    return std::find(v.begin(), v.end(), id) != v.end();
  }
  bool WaitBlocked() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [this] { return blocked; });
  }
  void Release() {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
};

class MonitorTest : public printertest::SpoolerFixture {
 protected:
  MonitorTest() {
    SetTickClock([this] { return tick_.load(); });
  }
  ~MonitorTest() override {
    if (HasFailure()) std::cerr << "debug log:\n" << Log();
    receiver_.Release();
    trap_.reset();
    SetTickClock({});
  }

  ProbeTrap& StartTrap(DWORD staleInterval = 60000) {
    trap_ = std::make_unique<ProbeTrap>(kPrinter);
    trap_->SetStaleJobInterval(staleInterval);
    trap_->SetChangeWaitTimeout(5);
    trap_->SetLongestRetryPause(longestPause_);
    trap_->SetJobNotify(&Receiver::Notify, &receiver_);
    EXPECT_EQ(trap_->CanMonitor(true), 0);
    EXPECT_TRUE(trap_->Start(false));
    return *trap_;
  }
  bool InJournal(const std::string& entry, int times = 1) {
    auto j = Journal();
    return std::count(j.begin(), j.end(), entry) >= times;
  }
  // A job that spools, is held by the trap and then finishes: once it is handed over, everything
  // the spooler reported before it has been dealt with.
  DWORD SpoolAndHandOver(const std::string& document) {
    DWORD id = spooler_->StartJob(kPrinter, "alice", document);
    spooler_->AppendData(id, "data");
    EXPECT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", id)); })) << document;
    spooler_->EndSpooling(id);
    EXPECT_TRUE(WaitUntil([&] { return receiver_.Has(id); })) << document;
    return id;
  }
  // Ends the monitor thread; afterwards the held jobs may be read.
  std::set<DWORD> StopAndHeld() {
    trap_->Stop();
    return trap_->Held();
  }

  std::atomic<std::uint64_t> tick_{1000000};
  DWORD longestPause_ = 20;  // failed rounds are tried again quickly here
  Receiver receiver_;
  std::unique_ptr<ProbeTrap> trap_;
};

// ------------------------------------------------------------------ the trap's rules

// Each row feeds blocks of (job, status) items to the trap as the spooler's notifications would
// bring them, then checks the control calls, the jobs handed over and the jobs still held.
TEST_F(MonitorTest, TrapRulesForStatusSequences) {
  using Block = std::vector<std::pair<int, DWORD>>;  // job index into the row's jobs, status
  constexpr DWORD S = JOB_STATUS_SPOOLING, P = JOB_STATUS_PAUSED;
  struct Row {
    const char* name;
    std::vector<Block> blocks;
    std::vector<std::pair<std::string, int>> journal;
    std::vector<int> handed;
    std::vector<int> held;
    int newJobLines;
  };
  const Row rows[] = {
      {"spool then delete", {{{0, S}}, {{0, S | P | JOB_STATUS_DELETING}}, {{0, JOB_STATUS_DELETED}}},
       {{"pause", 0}}, {}, {}, 1},
      {"spooling reported twice", {{{0, S}}, {{0, S}}, {{0, S | P}}, {{0, P}}},
       {{"pause", 0}, {"pause", 0}}, {0}, {}, 1},
      {"paused together with printing", {{{0, S}}, {{0, P | JOB_STATUS_PRINTING}}},
       {{"pause", 0}}, {}, {0}, 1},
      {"paused by somebody else", {{{0, P}}, {{0, P | JOB_STATUS_PRINTING}}, {{0, JOB_STATUS_PRINTED}}},
       {}, {}, {}, 0},
      {"several jobs in one block, in order", {{{0, S}, {1, S}, {0, S | P}, {0, P}, {2, JOB_STATUS_DELETED}}},
       {{"pause", 0}, {"pause", 1}}, {0}, {1}, 2},
      {"deleted while spooling, never seen paused", {{{0, S}, {0, S | JOB_STATUS_DELETING}}, {{0, P}}},
       {{"pause", 0}}, {}, {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    spooler_->ClearJournal();
    receiver_.ids.clear();
    std::vector<DWORD> jobs;
    for (int i = 0; i < 3; ++i) jobs.push_back(spooler_->StartJob(kPrinter, "alice", "doc"));
    std::string logBefore = Log();
    ProbeTrap trap(kPrinter);
    trap.SetJobNotify(&Receiver::Notify, &receiver_);
    PrinterHandle printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kPrinter, &printer, PRINTER_ACCESS_ADMINISTER));
    for (const Block& block : row.blocks) {
      NotifyInfo info;
      for (auto [job, status] : block) info.items.push_back({jobs[job], status});
      trap.HandleNewJob(printer, info);
    }
    ClosePrinter(printer);

    std::vector<std::string> expected;
    for (auto& [op, job] : row.journal) expected.push_back(Entry(op, jobs[job]));
    EXPECT_EQ(Journal(), expected);
    std::vector<DWORD> handed;
    for (int job : row.handed) handed.push_back(jobs[job]);
    EXPECT_EQ(receiver_.Ids(), handed);
    std::set<DWORD> held;
    for (int job : row.held) held.insert(jobs[job]);
    EXPECT_EQ(trap.Held(), held);
    std::string log = Log().substr(logBefore.size());
    EXPECT_EQ(Count(log, "*** New Job: "), row.newJobLines);
    EXPECT_EQ(Count(log, "New Job Added to Queue"), static_cast<int>(row.handed.size()));
  }
}

TEST_F(MonitorTest, TrapWithoutCallbackLogsAndForgetsTheJob) {
  DWORD id = spooler_->StartJob(kPrinter, "alice", "doc");
  ProbeTrap trap(kPrinter);
  PrinterHandle printer = nullptr;
  ASSERT_TRUE(OpenPrinter(kPrinter, &printer, PRINTER_ACCESS_ADMINISTER));
  trap.HandleNewJob(printer, NotifyInfo{0, {{id, JOB_STATUS_SPOOLING}}});
  trap.HandleNewJob(printer, NotifyInfo{0, {{id, JOB_STATUS_PAUSED}}});
  ClosePrinter(printer);
  EXPECT_EQ(Count(Log(), "CPrinterJobTrap::_HandleNewJob - " + std::to_string(id) + " - m_pfnJobNotify==NULL"), 1);
  EXPECT_TRUE(trap.Held().empty());
}

// ------------------------------------------------------------------ the monitor thread

TEST_F(MonitorTest, JobsAreHeldWhileSpoolingAndHandedOverOnce) {
  StartTrap();
  EXPECT_EQ(trap_->GetSpoolFolder(), SpoolFolder());
  DWORD deleted = spooler_->StartJob(kPrinter, "bob", "changed my mind");
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", deleted)); }));
  spooler_->UserDelete(deleted);
  DWORD first = SpoolAndHandOver("first");
  DWORD second = SpoolAndHandOver("second");
  EXPECT_TRUE(spooler_->PrintReady().empty());  // both stand paused for the handler
  EXPECT_EQ(receiver_.Ids(), (std::vector<DWORD>{first, second}));
  EXPECT_TRUE(StopAndHeld().empty());
  EXPECT_EQ(Journal(), (std::vector<std::string>{Entry("pause", deleted), Entry("pause", first), Entry("pause", second)}));
  std::string log = Log();
  EXPECT_EQ(Count(log, "** Job: " + std::to_string(deleted) + " - Status=deletes or deleting -- Found in my list"), 1);
  EXPECT_EQ(Count(log, "*** New Job: " + std::to_string(first) + " - Paused (status: 00000008), PauseJob=1 Err=0"), 1);
}

// While the thread is held in the callback, a job finishes spooling and the spooler loses its
// notifications: the refresh that follows at once brings the job in without any further change.
TEST_F(MonitorTest, DiscardedThenRefresh) {
  StartTrap();
  DWORD a = spooler_->StartJob(kPrinter, "alice", "a");
  DWORD b = spooler_->StartJob(kPrinter, "alice", "b");
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", a)) && InJournal(Entry("pause", b)); }));
  receiver_.blockOn = a;
  spooler_->EndSpooling(a);
  ASSERT_TRUE(receiver_.WaitBlocked());
  spooler_->EndSpooling(b);
  spooler_->DiscardNotifications();
  receiver_.Release();
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Has(b); }));
  EXPECT_EQ(receiver_.Ids(), (std::vector<DWORD>{a, b}));
  EXPECT_TRUE(StopAndHeld().empty());
  EXPECT_EQ(Journal(), (std::vector<std::string>{Entry("pause", a), Entry("pause", b)}));
  EXPECT_EQ(Count(Log(), "ERROR: CPrinterMonitor::WaitForJob - **WARNING** Notifications Lost, trying refresh"), 1);
}

TEST_F(MonitorTest, SweepIntervalZeroNeverReleases) {
  StartTrap(0);
  DWORD stuck = spooler_->StartJob(kPrinter, "alice", "never ends");
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", stuck)); }));
  tick_ += 1000000000;
  DWORD later = SpoolAndHandOver("later");  // rounds went by after the clock moved
  tick_ += 1000000000;
  SpoolAndHandOver("even later");
  EXPECT_EQ(StopAndHeld(), std::set<DWORD>{stuck});
  EXPECT_FALSE(InJournal(Entry("resume", stuck)));
  EXPECT_EQ(Count(Log(), "sitting in queue for too long"), 0);
  EXPECT_TRUE(receiver_.Has(later));
}

// A job held longer than the interval is resumed at each sweep; a still-spooling job is paused
// again by the trap, and it is handed over as usual once it has finished.
TEST_F(MonitorTest, SweepResumesJobsHeldTooLong) {
  StartTrap(1000);
  DWORD slow = spooler_->StartJob(kPrinter, "alice", "slow");
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", slow)); }));
  // The first round's sweep has run at the start time before the clock moves on.
  ASSERT_TRUE(WaitUntil([&] { return trap_->LastSweep() == tick_; }));
  tick_ += 900;
  SpoolAndHandOver("barrier");
  EXPECT_FALSE(InJournal(Entry("resume", slow)));  // not yet due
  tick_ += 200;
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("resume", slow)); }));
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", slow), 2); }));
  tick_ += 1001;
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("resume", slow), 2); }));
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", slow), 3); }));
  spooler_->EndSpooling(slow);
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Has(slow); }));
  EXPECT_TRUE(StopAndHeld().empty());
  std::string log = Log();
  EXPECT_EQ(Count(log, "ERROR: Job: " + std::to_string(slow) + ", sitting in queue for too long - forcing processing, "
                       "Arrived: 1000000, TimeNow: 1001100, Interval: 1000"), 1);
  EXPECT_EQ(Count(log, "*** New Job: " + std::to_string(slow)), 1);
}

// The job leaves the queue while its notifications are lost: the sweep's resume finds it gone
// and the trap forgets it instead of trying again at every sweep.
TEST_F(MonitorTest, SweptJobThatIsAlreadyGoneIsForgotten) {
  StartTrap(1000);
  DWORD gone = spooler_->StartJob(kPrinter, "alice", "gone");
  DWORD blocker = spooler_->StartJob(kPrinter, "alice", "blocker");
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", gone)) && InJournal(Entry("pause", blocker)); }));
  receiver_.blockOn = blocker;
  spooler_->EndSpooling(blocker);
  ASSERT_TRUE(receiver_.WaitBlocked());
  spooler_->UserDelete(gone);
  spooler_->DiscardNotifications();
  receiver_.Release();
  SpoolAndHandOver("after the refresh");

  tick_ += 1001;
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("resume", gone, 87)); }));
  tick_ += 1001;
  SpoolAndHandOver("after the next sweep");
  tick_ += 1001;
  SpoolAndHandOver("after another sweep");
  EXPECT_TRUE(StopAndHeld().empty());
  auto j = Journal();
  EXPECT_EQ(std::count(j.begin(), j.end(), Entry("resume", gone, 87)), 1);
  EXPECT_EQ(Count(Log(), "- " + std::to_string(gone) + " - job is gone, forgotten"), 1);
}

// A watch that cannot be waited on (on CUPS: a queue whose hold could not be set up) is told in
// the log at once and then once per interval, not every round; the trap keeps trying, and a job
// that came meanwhile is held and handed over once the waits work again.
TEST_F(MonitorTest, FailingWaitsAreToldAndTheTrapRecovers) {
  spooler_->FailNext(MemorySpooler::Op::Wait, 1722, 1 << 30);
  StartTrap(0);
  const std::string failed = "ERROR: CPrinterMonitor::WaitForJob - Office Laser - wait failed: 1722 (";
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), failed) == 1; }));
  DWORD id = spooler_->StartJob(kPrinter, "alice", "waits");
  auto someRounds = [&] {
    int from = spooler_->waits;
    return WaitUntil([&] { return spooler_->waits >= from + 5; });
  };
  ASSERT_TRUE(someRounds());
  EXPECT_EQ(Count(Log(), failed), 1);
  tick_ += CPrinterMonitor::kWaitFailureLogInterval;
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), failed) == 2; }));
  ASSERT_TRUE(someRounds());
  EXPECT_FALSE(InJournal(Entry("pause", id)));

  spooler_->FailNext(MemorySpooler::Op::Wait, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "CPrinterMonitor::WaitForJob - Office Laser - waiting again after ") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return InJournal(Entry("pause", id)); }));
  spooler_->EndSpooling(id);
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Has(id); }));
  EXPECT_TRUE(StopAndHeld().empty());
  std::string log = Log();
  EXPECT_EQ(Count(log, failed), 2);
  EXPECT_EQ(Count(log, failed + "1 in a row), trying again"), 1);
  auto again = log.find("waiting again after ");
  ASSERT_NE(again, std::string::npos);
  EXPECT_GE(std::stoul(log.substr(again + std::string("waiting again after ").size())), 10u);
}

// Each failed round in a row waits twice as long as the one before, up to the longest pause; a
// stop ends a long pause at once.
TEST_F(MonitorTest, FailedWaitsAreTriedAgainAfterGrowingPauses) {
  spooler_->FailNext(MemorySpooler::Op::Wait, 1722, 1 << 30);
  longestPause_ = 60000;
  StartTrap(0);
  ASSERT_TRUE(WaitUntil([&] { return spooler_->waits >= 7; }));
  auto times = spooler_->WaitTimes();
  for (std::size_t i = 1; i < 7; ++i)
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(5 << (i - 1))) << "pause " << i;
  const auto stop = std::chrono::steady_clock::now();
  trap_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(5));
}

// A printer deleted while it is watched: the trap's watch ends at once and asks the spooler
// nothing more; the manager drops the trap at its next look.
TEST_F(MonitorTest, PrinterDeletedWhileWatchedEndsTheThread) {
  StartTrap(0);
  SpoolAndHandOver("the watch runs");
  spooler_->RemovePrinter(kPrinter);
  ASSERT_TRUE(WaitUntil([&] { return trap_->HasEnded(); }));
  EXPECT_TRUE(trap_->IsGone());
  const int waits = spooler_->waits;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(spooler_->waits, waits);
  EXPECT_EQ(Count(Log(), "Office Laser - the printer is gone, no longer watched"), 1);
}

TEST_F(MonitorTest, MonitorWithoutItsPrinterEndsAtOnce) {
  trap_ = std::make_unique<ProbeTrap>("No Such Printer");
  trap_->SetChangeWaitTimeout(600000);  // a thread that waited would hold up the destructor
  EXPECT_TRUE(trap_->Start(false));
  ASSERT_TRUE(WaitUntil([&] { return spooler_->opens >= 1; }));
  trap_.reset();
}

// ------------------------------------------------------------------ checks before monitoring

TEST_F(MonitorTest, CanMonitorTestsTheQueueAndAppliesRawOnlyMode) {
  CPrinterJobTrap empty("");
  EXPECT_EQ(empty.CanMonitor(true), 1);
  CPrinterJobTrap missing("No Such Printer");
  EXPECT_EQ(missing.CanMonitor(true), 1);
  EXPECT_EQ(Count(Log(), "CPrinterMonitor::CanMonitor - OpenPrinter \"No Such Printer\" reurned 0, GetLastError 1801"), 1);
  CPrinterJobTrap trap(kPrinter);
  spooler_->FailNext(MemorySpooler::Op::FindFirst, 5);
  EXPECT_EQ(trap.CanMonitor(true), 1);
  spooler_->ClearJournal();

  auto attributes = [&] {
    PrinterHandle h = nullptr;
    OpenPrinter(kPrinter, &h);
    PrinterInfo4 info;
    GetPrinter(h, info);
    ClosePrinter(h);
    return info.attributes;
  };
  struct Step {
    int mode;
    bool dryRun;
    bool rawOnly;   // afterwards
    int writes;     // set-printer entries in the journal so far
  };
  const Step steps[] = {{1, true, false, 0}, {1, false, true, 1}, {1, false, true, 1},
                        {2, false, true, 1}, {0, true, true, 1},  {0, false, false, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "mode " << s.mode << (s.dryRun ? " dry run" : ""));
    EXPECT_EQ(trap.SetRawOnlyMode(s.mode), 0);
    EXPECT_EQ(trap.CanMonitor(s.dryRun), 0);
    EXPECT_EQ((attributes() & PRINTER_ATTRIBUTE_RAW_ONLY) != 0, s.rawOnly);
    EXPECT_EQ(static_cast<int>(spooler_->Journal().size()), s.writes);
  }
  EXPECT_FALSE(trap.IsFaxPrinter());
  EXPECT_GE(Count(Log(), "  CPrinterMonitor::CanMonitor - FindClosePrinterChangeNotification success"), 6);

  PrinterInfo2 fax;
  fax.printerName = "Fax";
  fax.attributes = PRINTER_ATTRIBUTE_FAX;
  spooler_->AddPrinter(fax);
  CPrinterJobTrap faxTrap("Fax");
  EXPECT_EQ(faxTrap.CanMonitor(true), 0);
  EXPECT_TRUE(faxTrap.IsFaxPrinter());
}

TEST_F(MonitorTest, SpoolFolderComesFromRegistrySpoolerOrDummyJob) {
  CString folder;
  ASSERT_TRUE(CPrinterMonitor::GetSpoolPath(kPrinter, folder, false));
  EXPECT_EQ(folder, SpoolFolder());
  EXPECT_EQ(Count(Log(), "  CPrinterMonitor::GetSpoolPath - found by asking the spooler"), 1);

  std::filesystem::create_directories(dir_.path() / "override");
  CRegistry reg;
  ASSERT_TRUE(reg.Connect(HKEY_LOCAL_MACHINE));
  ASSERT_TRUE(reg.Create("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"));
  ASSERT_TRUE(reg.SetValue("DefaultSpoolDirectory", CString((dir_.path() / "override").string())));
  ASSERT_TRUE(CPrinterMonitor::GetSpoolPath(kPrinter, folder, false));
  EXPECT_EQ(folder, (dir_.path() / "override").string() + "/");
  EXPECT_EQ(Count(Log(), "  CPrinterMonitor::GetSpoolPath - found in registry"), 1);

  ASSERT_TRUE(reg.SetValue("DefaultSpoolDirectory", CString((dir_.path() / "missing").string())));
  ASSERT_TRUE(CPrinterMonitor::GetSpoolPath(kPrinter, folder, false));
  EXPECT_EQ(folder, SpoolFolder());

  folder.clear();
  ASSERT_TRUE(CPrinterMonitor::GetSpoolPath(kPrinter, folder, true));
  EXPECT_EQ(folder, SpoolFolder());
  EXPECT_EQ(Count(Log(), "  CPrinterMonitor::GetSpoolPath - found by adding dummy job"), 1);
  auto journal = spooler_->Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].op, "pause");
  EXPECT_EQ(journal[1].op, "cancel");
  EXPECT_EQ(journal[1].result, 0u);
  EXPECT_FALSE(spooler_->JobExists(journal[1].jobId));

  // A printer that cannot be opened gets no dummy job, the other ways still answer; with none
  // of them left the lookup fails.
  CString none;
  ASSERT_TRUE(CPrinterMonitor::GetSpoolPath("No Such Printer", none, true));
  EXPECT_EQ(none, SpoolFolder());
  EXPECT_EQ(spooler_->Journal().size(), 2u);
  std::filesystem::remove_all(dir_.path() / "spool");
  none.clear();
  EXPECT_FALSE(CPrinterMonitor::GetSpoolPath("No Such Printer", none, true));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(Count(Log(), "  CPrinterMonitor::GetSpoolPath - failed"), 1);
}

}  // namespace
