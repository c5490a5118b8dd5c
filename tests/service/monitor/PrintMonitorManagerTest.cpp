#include "service/monitor/CPrintMonitorManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "service/handler/HandlerFixture.h"
#include "service/kit/ServiceUtil.h"
#include "service/monitor/CPrintersRegistrar.h"

namespace {

using namespace handlertest;
using namespace platform::spooler;

// The manager on the in-memory spooler and the shared SQLite database, with decision doubles.
class PrintMonitorManagerTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    if (IsSkipped()) return;
    server_ = GetComputerNameString(1);
    manager_ = std::make_unique<CPrintMonitorManager>();
    manager_->SetTrapWaitTimeout(5);
    manager_->SetDecisionsFactory([this](CPrinterJobTrap&) { return fake_; });
    fake_->SetForDocument("deny", {2});
    fake_->SetForDocument("hold", {3});
    fake_->SetForDocument("fail", {1, 1, 0, false, "printer"});
  }
  void TearDown() override {
    manager_.reset();
    HandlerFixture::TearDown();
  }
  void AddPrinter(const std::string& name) {
    PrinterInfo2 p;
    p.printerName = name;
    spooler_->AddPrinter(p);
  }
  // A job on `printer` that the trap holds and hands over.
  DWORD SubmitTo(const std::string& printer, const std::string& document) {
    DWORD id = spooler_->StartJob(printer, "alice", document);
    spooler_->AppendData(id, "data");
    EXPECT_TRUE(WaitUntil([&] { return JobStatus(id) & JOB_STATUS_PAUSED; })) << printer << " " << document;
    spooler_->EndSpooling(id);
    return id;
  }
  std::vector<std::string> TrapNames() const {
    std::vector<std::string> out;
    for (auto& t : manager_->m_printTraps) out.push_back(t->GetPrinterName());
    return out;
  }
  std::string RowsOfServer() const {
    return db_->Scalar("SELECT group_concat(\"Printer\", ',') FROM (SELECT \"Printer\" FROM \"Printers\" WHERE "
                       "\"PrintServer\" = '" + server_ + "' ORDER BY \"Printer\")");
  }

  // The printers given back to the spooler, in order.
  std::vector<std::string> GivenBack() const {
    std::vector<std::string> out;
    for (auto& e : spooler_->Journal())
      if (e.op == "give-back") out.push_back(e.printer);
    return out;
  }

  std::string server_;
  std::unique_ptr<CPrintMonitorManager> manager_;
};

// Two watched printers and one excluded: each watched printer gets a trap and a handler, its
// jobs are decided in order, and the excluded printer's jobs are not touched.
TEST_F(PrintMonitorManagerTest, WatchesPrintersAndDecidesTheirJobs) {
  AddPrinter("Second");
  AddPrinter("Excluded");
  testutil::WriteFile(CPrintersRegistrar::ExcludeFilePath(), "EXCLUDED\n");
  AddPrinterRow(*db_->Open(), "Gone", server_);
  AddPrinterRow(*db_->Open(), "Excluded", server_);

  ASSERT_TRUE(manager_->Start(&lock_));
  EXPECT_EQ(TrapNames(), (std::vector<std::string>{"laser1", "Second"}));
  ASSERT_EQ(manager_->m_printTrapHandlers.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(manager_->m_printTrapHandlers[i]->GetTrap(), manager_->m_printTraps[i].get());
  // The excluded printer keeps its row and is given back to the spooler, as nobody decides its jobs.
  EXPECT_EQ(RowsOfServer(), "Excluded,laser1,Second");
  EXPECT_EQ(Count(Log(), "Not monitoring (excluded by vxexclude.txt): Excluded"), 1);
  EXPECT_EQ(GivenBack(), std::vector<std::string>{"Excluded"});

  const char* docs[] = {"ok", "deny", "hold", "fail", "ok"};
  std::map<std::string, std::vector<DWORD>> submitted;
  for (const char* doc : docs)
    for (const char* printer : {kPrinter, "Second"}) submitted[printer].push_back(SubmitTo(printer, doc));
  DWORD excluded = spooler_->StartJob("Excluded", "alice", "ok");
  ASSERT_TRUE(WaitDone(10));

  const std::map<std::string, std::vector<std::string>> expected = {
      {"ok", {"resume"}}, {"deny", {"cancel"}}, {"hold", {}}, {"fail", {"resume"}}};
  for (auto& [printer, ids] : submitted)
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Outcomes(ids[i]), expected.at(docs[i])) << printer << i;
  // Per printer, the decisions follow the order of arrival.
  std::map<DWORD, int> order;
  int n = 0;
  for (auto& l : fake_->Logs()) order[l.jobId] = n++;
  for (auto& [printer, ids] : submitted)
    for (size_t i = 1; i < ids.size(); ++i)
      if (order.count(ids[i]) && order.count(ids[i - 1])) {
        EXPECT_LT(order[ids[i - 1]], order[ids[i]]);
      }
  EXPECT_EQ(fake_->MaxInsideLock(), 1);
  for (auto& e : spooler_->Journal()) EXPECT_NE(e.jobId, excluded) << e.op;

  manager_->Stop();
  EXPECT_TRUE(manager_->m_printTraps.empty());
  manager_.reset();  // stops again: the teardown is told once
  std::string log = Log();
  EXPECT_LT(log.find("Delete m_printTrapHandlers"), log.find("Delete m_printTraps"));
  EXPECT_EQ(Count(log, "  CPrintMonitorManager::Start() - Delete m_printTrapHandlers"), 1);
  EXPECT_EQ(Count(log, "  CPrintMonitorManager::Start() - Delete m_printTraps"), 1);
}

// With the spooler not answering, nothing is watched and no row is taken for a vanished printer.
TEST_F(PrintMonitorManagerTest, FailedListingPurgesNothing) {
  AddPrinterRow(*db_->Open(), "Gone", server_);
  AddPrinterRow(*db_->Open(), "laser1", server_);
  spooler_->FailNext(MemorySpooler::Op::EnumPrinters, 1722);
  ASSERT_TRUE(manager_->Start(&lock_));
  EXPECT_TRUE(manager_->m_printTraps.empty());
  EXPECT_EQ(RowsOfServer(), "Gone,laser1");
  EXPECT_EQ(Count(Log(), "printer list failed (1722), no printer rows purged"), 1);

  // The next start with a working spooler purges the row of the printer that is really gone.
  // The first manager's teardown is told although it watched nothing.
  manager_ = std::make_unique<CPrintMonitorManager>();
  EXPECT_EQ(Count(Log(), "  CPrintMonitorManager::Start() - Delete m_printTrapHandlers"), 1);
  EXPECT_EQ(Count(Log(), "  CPrintMonitorManager::Start() - Delete m_printTraps"), 1);
  ASSERT_TRUE(manager_->Start(&lock_));
  EXPECT_EQ(RowsOfServer(), "laser1");
}

TEST_F(PrintMonitorManagerTest, UnwatchedRowKeepsItsPrinterUnmonitored) {
  AddPrinter("Second");
  AddPrinterRow(*db_->Open(), "Second", server_, [](CPrintersSet& s) { s.m_Watch = 0; });
  ASSERT_TRUE(manager_->Start(&lock_));
  EXPECT_EQ(TrapNames(), std::vector<std::string>{"laser1"});
  EXPECT_EQ(RowsOfServer(), "laser1,Second");
  EXPECT_EQ(Count(Log(), "Not monitoring (excluded): Second"), 1);
  EXPECT_EQ(GivenBack(), std::vector<std::string>{"Second"});
  // Later looks leave it alone until its row says to watch it.
  ASSERT_TRUE(manager_->Rescan());
  EXPECT_EQ(GivenBack(), std::vector<std::string>{"Second"});
  db_->Exec("UPDATE \"Printers\" SET \"Watch\" = 1 WHERE \"Printer\" = 'Second'");
  ASSERT_TRUE(manager_->Rescan());
  EXPECT_EQ(TrapNames(), (std::vector<std::string>{"laser1", "Second"}));
}

// Printers that come while the service runs, or whose hold check failed for a passing reason, are
// watched from a later look on; a failed check never costs a printer its row, prices or totals.
TEST_F(PrintMonitorManagerTest, LaterLooksWatchNewPrintersAndRetryFailedChecks) {
  AddPrinter("Flaky");
  AddPrinterRow(*db_->Open(), "Flaky", server_, [](CPrintersSet& s) {
    s.m_CostPerPage = 0.25;
    s.m_TotalPagesPrinted = 1234;
  });
  // "Flaky" is listed first; its check fails once, as when the spooler refuses a request.
  spooler_->FailNext(MemorySpooler::Op::FindFirst, 1722);
  ASSERT_TRUE(manager_->Start(&lock_));
  EXPECT_EQ(TrapNames(), std::vector<std::string>{"laser1"});
  EXPECT_EQ(Count(Log(), "CAN NOT MONITOR Flaky (error 1722), its row is kept"), 1);
  EXPECT_EQ(db_->Scalar("SELECT \"TotalPagesPrinted\" FROM \"Printers\" WHERE \"Printer\" = 'Flaky'"), "1234");

  AddPrinter("Later");
  ASSERT_TRUE(manager_->Rescan());
  EXPECT_EQ(TrapNames(), (std::vector<std::string>{"laser1", "Flaky", "Later"}));
  EXPECT_EQ(RowsOfServer(), "Flaky,laser1,Later");
  EXPECT_EQ(db_->Scalar("SELECT \"CostPerPage\" FROM \"Printers\" WHERE \"Printer\" = 'Flaky'"), "0.25");
  // Jobs of both are decided.
  DWORD flaky = SubmitTo("Flaky", "ok");
  DWORD later = SubmitTo("Later", "ok");
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(Outcomes(flaky), std::vector<std::string>{"resume"});
  EXPECT_EQ(Outcomes(later), std::vector<std::string>{"resume"});
  // Nothing new: nothing changes.
  ASSERT_TRUE(manager_->Rescan());
  EXPECT_EQ(manager_->m_printTraps.size(), 3u);
}

// A service that the spooler does not let hold queues (not root) does not start watching, and
// touches no row: a matter of rights is not a matter of the printers.
TEST_F(PrintMonitorManagerTest, NoRightToHoldQueuesEndsTheStartAndKeepsEveryRow) {
  AddPrinter("Second");
  AddPrinterRow(*db_->Open(), "Second", server_);
  AddPrinterRow(*db_->Open(), "Gone", server_);
  spooler_->FailNext(MemorySpooler::Op::FindFirst, platform::kErrorAccessDenied);
  EXPECT_FALSE(manager_->Start(&lock_));
  EXPECT_EQ(manager_->StartError(), platform::kErrorAccessDenied);
  EXPECT_TRUE(manager_->m_printTraps.empty());
  EXPECT_EQ(RowsOfServer(), "Gone,Second");
  EXPECT_EQ(Count(Log(), "CAN NOT MONITOR"), 0);
  EXPECT_EQ(Count(Log(), "does not let this service hold"), 1);
  EXPECT_FALSE(manager_->Rescan());
}

// Four printers, 200 jobs submitted at once from four threads: every job is decided once and ends
// resumed, cancelled or paused exactly once.
TEST_F(PrintMonitorManagerTest, StressEveryJobEndsOnce) {
  const std::vector<std::string> printers = {kPrinter, "P2", "P3", "P4"};
  for (size_t i = 1; i < printers.size(); ++i) AddPrinter(printers[i]);
  ASSERT_TRUE(manager_->Start(&lock_));
  ASSERT_EQ(manager_->m_printTraps.size(), 4u);
  const char* docs[] = {"ok", "deny", "hold", "fail"};
  std::vector<std::vector<std::pair<DWORD, int>>> jobs(printers.size());
  std::vector<std::thread> submitters;
  for (size_t p = 0; p < printers.size(); ++p)
    submitters.emplace_back([&, p] {
      for (int i = 0; i < 50; ++i) jobs[p].push_back({SubmitTo(printers[p], docs[(i + p) % 4]), int((i + p) % 4)});
    });
  for (auto& t : submitters) t.join();
  ASSERT_TRUE(WaitDone(200));
  manager_->Stop();

  const std::vector<std::string> expected[] = {{"resume"}, {"cancel"}, {}, {"resume"}};
  std::map<DWORD, std::vector<std::string>> seen;
  std::map<DWORD, int> pauses;
  for (auto& e : spooler_->Journal()) {
    if (e.op == "resume" || e.op == "cancel") seen[e.jobId].push_back(e.op);
    if (e.op == "pause") ++pauses[e.jobId];
  }
  int total = 0;
  for (auto& list : jobs)
    for (auto [id, kind] : list) {
      ++total;
      EXPECT_EQ(seen[id], expected[kind]) << id;
      EXPECT_EQ(pauses[id], 1) << id;
      EXPECT_EQ(static_cast<bool>(JobStatus(id) & JOB_STATUS_PAUSED), kind == 2) << id;
    }
  EXPECT_EQ(total, 200);
  EXPECT_EQ(Count(Log(), "DONE PROCESSING"), 200);
  EXPECT_EQ(fake_->Logs().size(), 150u);  // the failing ones write no row
  EXPECT_EQ(fake_->MaxInsideLock(), 1);
}

// Watching printers costs no threads of their own: with forty more printers watched the process
// has as many threads as with one, and the last printer's jobs are decided as the first's.
TEST_F(PrintMonitorManagerTest, ThreadsDoNotGrowWithThePrintersWatched) {
  auto threads = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
  };
  ASSERT_TRUE(manager_->Start(&lock_));
  DWORD first = SubmitTo(kPrinter, "ok");
  ASSERT_TRUE(WaitDone(1));
  const int few = threads();
  for (int i = 0; i < 40; ++i) AddPrinter("Extra " + std::to_string(i));
  ASSERT_TRUE(manager_->Rescan());
  ASSERT_EQ(manager_->m_printTraps.size(), 41u);
  DWORD last = SubmitTo("Extra 39", "ok");
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(Outcomes(first), std::vector<std::string>{"resume"});
  EXPECT_EQ(Outcomes(last), std::vector<std::string>{"resume"});
  EXPECT_LE(threads(), few) << "threads with 1 printer watched: " << few;
}

// A stop that comes while the service starts ends the start where it is: no printer is watched
// after it (the queues stay held, their jobs wait for the next start), so that a stop during a
// long start with hundreds of queues need not wait for the whole start first.
TEST_F(PrintMonitorManagerTest, AStopDuringTheStartEndsItWhereItIs) {
  for (int i = 0; i < 20; ++i) AddPrinter("Extra " + std::to_string(i));
  manager_->RequestStop();
  EXPECT_FALSE(manager_->Start(&lock_));
  EXPECT_TRUE(manager_->m_printTraps.empty()) << manager_->m_printTraps.size() << " printers watched";
  EXPECT_EQ(manager_->StartError(), 0u);
}

// A printer named like the defaults row gets a row of its own, made once however often the
// printers are looked at, and the defaults row stays the defaults (never a printer's row).
TEST_F(PrintMonitorManagerTest, PrinterNamedLikeTheDefaultsRowGetsARowOfItsOwn) {
  AddPrinter("DefaultPrinter");
  ASSERT_TRUE(manager_->Start(&lock_));
  ASSERT_TRUE(manager_->Rescan());
  ASSERT_TRUE(manager_->Rescan());
  EXPECT_EQ(RowsOfServer(), "DefaultPrinter (queue),laser1");
  EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM \"Printers\" WHERE \"Printer\" = 'DefaultPrinter'"), "1");
  EXPECT_EQ(TrapNames(), (std::vector<std::string>{"DefaultPrinter (queue)", "laser1"}));
  DWORD id = SubmitTo("DefaultPrinter", "ok");
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});
}

// A printer deleted while the service runs is no longer watched: its trap ends, and its trap,
// handler and row go at the next look; it is watched again when it comes back.
TEST_F(PrintMonitorManagerTest, DeletedPrinterGoesAtTheNextLookAndIsWatchedWhenItComesBack) {
  AddPrinter("Second");
  std::vector<CJobTrapHandler*> going;
  manager_->SetHandlerGoing([&](CJobTrapHandler& h) { going.push_back(&h); });
  ASSERT_TRUE(manager_->Start(&lock_));
  ASSERT_EQ(TrapNames(), (std::vector<std::string>{"laser1", "Second"}));
  CJobTrapHandler* second = manager_->m_printTrapHandlers[1].get();
  spooler_->RemovePrinter("Second");
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Second - the printer is gone, no longer watched") == 1; }));
  ASSERT_TRUE(manager_->Rescan());
  EXPECT_EQ(TrapNames(), std::vector<std::string>{"laser1"});
  EXPECT_EQ(manager_->m_printTrapHandlers.size(), 1u);
  EXPECT_EQ(going, std::vector<CJobTrapHandler*>{second});
  EXPECT_EQ(RowsOfServer(), "laser1");

  AddPrinter("Second");
  ASSERT_TRUE(manager_->Rescan());
  EXPECT_EQ(TrapNames(), (std::vector<std::string>{"laser1", "Second"}));
  DWORD id = SubmitTo("Second", "ok");
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});
}

}  // namespace
