/*
 * Drives a real job handler over the in-memory spooler and the test database, while FakeDecisions
 * answers for each job. Jobs reach the handler's queue either from the trap's running thread or,
 * with StartHandler(false), by a direct call of NewJob_Notify, which lets a test plan spooler
 * failures exactly. Decisions run on the handler's own thread, so a test waits for a log line,
 * mostly "DONE PROCESSING", before it compares spooler calls, job-log rows and printer totals.
 * Commands go through the same queue and block their caller until they are handled or the handler
 * stops.
 */
#include "service/handler/CJobTrapHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "service/printer/TickClock.h"

#include <future>
#include <thread>

#include "service/handler/HandlerFixture.h"
#include "service/kit/HaldsvcMessages.h"

namespace {

using namespace handlertest;
using namespace platform::spooler;

class JobTrapHandlerTest : public HandlerFixture {};

// ------------------------------------------------------------------ deciding a job

// Each row is one job on the same printer: what the doubles answer, and what must become of it.
TEST_F(JobTrapHandlerTest, DecisionsResumeCancelOrKeepTheJob) {
  // States as the rows use them: 1 let print, 2 deleted, 3 left paused, 4 left paused while the
  // client is asked.
  struct Row {
    const char* name;
    Outcome outcome;
    std::vector<std::string> spooler;  // resume / cancel calls for the job
    int state;                         // job-log state, -1: no row
    // Whether the user filter had run by the time the job-log row was written. It is compared only
    // when a row is expected, so it has no effect where state is -1.
    bool userFilter;
    bool clientAsked;
  };
  // The braces fill Outcome in order: printer result, user result, client action, accounts,
  // failing step, kind of failure. So {1, 1, 5, true} passes both checks, has client action 5 and
  // finds accounts, which must end in state 4 with the client asked. A step that throws must end
  // in a resume, even when a delete was already chosen.
  const Row rows[] = {
      {"allowed", {}, {"resume"}, 1, true, false},
      {"printer deletes", {2, 1}, {"cancel"}, 2, false, false},
      {"printer pauses, filter would allow", {3, 1}, {}, 3, false, false},
      {"user filter deletes", {1, 2}, {"cancel"}, 2, true, false},
      {"user filter pauses", {1, 3}, {}, 3, true, false},
      {"unknown custom user counts as allow", {1, 6}, {"resume"}, 1, true, false},
      {"wrong password counts as allow", {1, 7}, {"resume"}, 1, true, false},
      {"client action 1 asks after the filter", {1, 1, 1}, {}, 4, true, true},
      {"client action 2 asks without the filter", {1, 1, 2}, {}, 4, false, true},
      {"client action 2, printer pauses", {3, 1, 2}, {}, 3, false, false},
      {"client action 4 without accounts", {1, 1, 4, false}, {"resume"}, 1, true, false},
      {"client action 5 with accounts", {1, 1, 5, true}, {}, 4, true, true},
      {"client action 6 without accounts", {1, 1, 6, false}, {"resume"}, 1, true, false},
      {"client action 6 with accounts", {1, 1, 6, true}, {}, 4, false, true},
      {"client action 24 uses the low bits only (8)", {1, 1, 24}, {"resume"}, 1, true, false},
      {"printer check fails", {1, 1, 0, false, "printer"}, {"resume"}, -1, false, false},
      {"user filter fails with a database error", {1, 1, 0, false, "user", "db"}, {"resume"}, -1, true, false},
      {"counting throws something unknown", {1, 1, 0, false, "count", "unknown"}, {"resume"}, -1, false, false},
      {"job-log row fails after a delete was chosen", {2, 1, 0, false, "log"}, {"resume"}, -1, false, false},
      {"nothing can count it, the setting holds it", Uncountable(3), {}, 3, false, false},
      {"nothing can count it, the setting deletes it", Uncountable(2), {"cancel"}, 2, false, false},
  };
  // The total starts at 100 so that the check at the end can tell adding to it from overwriting
  // it.
  AddPrinterRow(*db_->Open(), kPrinter, "\\\\HOST", [](CPrintersSet& s) { s.m_TotalPagesPrinted = 100; });
  StartHandler();
  std::vector<DWORD> ids;
  for (const Row& row : rows) ids.push_back(Submit(row.name, row.outcome));
  // One line is awaited for each row, so a decision that threw must write "DONE PROCESSING" too,
  // or the wait runs out.
  ASSERT_TRUE(WaitDone(static_cast<int>(std::size(rows))));

  auto logs = fake_->Logs();
  auto requests = fake_->ClientRequests();
  int allowed = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Outcomes(ids[i]), row.spooler);
    auto logged = std::find_if(logs.begin(), logs.end(), [&](auto& l) { return l.jobId == ids[i]; });
    if (row.state < 0) {
      EXPECT_TRUE(logged == logs.end() || row.outcome.failAt == "log");
    } else {
      // Has to be an ASSERT: the next lines dereference the iterator.
      ASSERT_NE(logged, logs.end());
      EXPECT_EQ(logged->state, row.state);
      EXPECT_EQ(logged->userFilterRan, row.userFilter);
    }
    EXPECT_EQ(std::count(requests.begin(), requests.end(), ids[i]), row.clientAsked ? 1 : 0);
    bool paused = JobStatus(ids[i]) & JOB_STATUS_PAUSED;
    // With no call made, the pause set by the trap must still stand; after a resume or a cancel it
    // must be gone.
    EXPECT_EQ(paused, row.spooler.empty());
    // Jobs let print after a failure have state -1 and are not credited. Six rows have state 1, so
    // the printer must end at 100 + 6 x 6 = 136 pages and 6 x 0.25 = 1.50 expense.
    if (row.state == 1) ++allowed;
  }
  std::string log = Log();
  EXPECT_EQ(Count(log, "*EH*: fails at printer"), 1);
  EXPECT_EQ(Count(log, "*EH*: UNKNOWN"), 1);
  // Eight jobs stay paused, four in state 3 and four in state 4, yet the line is expected four
  // times: not each held job writes it.
  EXPECT_EQ(Count(log, "Leaving Paused"), 4);
  // Allowed jobs are added to the printer's totals: 3 pages x 2 copies, 0.25 each.
  EXPECT_EQ(db_->Scalar("SELECT \"TotalPagesPrinted\" FROM \"Printers\" WHERE \"Printer\" = 'Office Laser'"), std::to_string(100 + 6 * allowed));
  EXPECT_DOUBLE_EQ(std::stod(db_->Scalar("SELECT \"TotalExpense\" FROM \"Printers\" WHERE \"Printer\" = 'Office Laser'")), 0.25 * allowed);
  // The fake notes the most jobs it counted inside at a printer check; 2 would mean that two
  // decisions overlapped.
  EXPECT_EQ(fake_->MaxInsideLock(), 1);
}

// An allowed job that still stands paused after its resume is resumed again, up to three times.
TEST_F(JobTrapHandlerTest, ResumeThatDoesNotTakeIsTriedAgain) {
  struct Row {
    const char* name;
    int refused;      // resumes the spooler refuses, first to last
    int againLines;   // "Unpausing again!" lines
    bool staysPaused;
  };
  // With one refusal the first resume fails and the first repeat takes: two calls, one "again"
  // line. With four refusals the first call and all three repeats fail, and the handler gives up
  // with the job still paused.
  const Row rows[] = {
      {"first resume takes", 0, 0, false},
      {"first resume refused", 1, 1, false},
      {"every resume refused", 4, 3, true},
  };
  AddPrinterRow(*db_->Open(), kPrinter, "\\HOST");
  StartHandler(false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DWORD id = spooler_->StartJob(kPrinter, "alice", row.name);
    spooler_->EndSpooling(id);
    platform::spooler::HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kPrinter, &printer));
    ASSERT_TRUE(SetJob(printer, id, JOB_CONTROL_PAUSE));
    ClosePrinter(printer);
    // Planned only after the test's own pause, which is a SetJob call too and would otherwise use
    // up the first refusal. The trap's thread is off for the same reason.
    if (row.refused) spooler_->FailNext(MemorySpooler::Op::SetJob, platform::kErrorAccessDenied, row.refused);
    // The log runs on from row to row, so the wait is for one line more than there was before.
    int before = Count(Log(), "DONE PROCESSING");
    CJobTrapHandler::NewJob_Notify(nullptr, id, handler_.get());
    ASSERT_TRUE(WaitDone(before + 1));
    const std::string job = "JTH::HandleNewJob - " + std::to_string(id) + " - ";
    std::string log = Log();
    EXPECT_EQ(Count(log, "Warning: " + job + "Did not resume"), row.refused ? 1 : 0);
    EXPECT_EQ(Count(log, "Warning: " + job + "Unpausing again! "), row.againLines);
    // The spooler's journal lists refused calls as well, so the number of entries is the number of
    // attempts.
    EXPECT_EQ(Outcomes(id), std::vector<std::string>(row.refused ? row.againLines + 1 : 1, "resume"));
    EXPECT_EQ((JobStatus(id) & JOB_STATUS_PAUSED) != 0, row.staysPaused);
  }
}

TEST_F(JobTrapHandlerTest, JobsAreDecidedInTheOrderHandedOver) {
  StartHandler(false);
  std::vector<DWORD> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(spooler_->StartJob(kPrinter, "alice", "doc"));
  // The trap's thread is off, so nothing else would put these jobs on hold. No printer row is
  // added either; the jobs must be decided and logged without one.
  for (DWORD id : ids) spooler_->UpdateJob(id, [](JobInfo2& j) { j.status = JOB_STATUS_PAUSED; });
  for (DWORD id : ids) CJobTrapHandler::NewJob_Notify(nullptr, id, handler_.get());
  ASSERT_TRUE(WaitDone(5));
  std::vector<DWORD> decided;
  for (auto& l : fake_->Logs()) decided.push_back(l.jobId);
  EXPECT_EQ(decided, ids);
}

// A job that cannot be read when it arrives: left alone when it is gone, otherwise let print.
TEST_F(JobTrapHandlerTest, FirstReadFailureResumesUnlessTheJobIsGone) {
  StartHandler(false);
  DWORD gone = spooler_->StartJob(kPrinter, "alice", "deleted");
  spooler_->UserDelete(gone);
  DWORD refused = spooler_->StartJob(kPrinter, "alice", "refused");
  spooler_->FailNext(MemorySpooler::Op::GetJob, platform::kErrorAccessDenied);
  CJobTrapHandler::NewJob_Notify(nullptr, refused, handler_.get());
  // The planned failure has to hit the refused job. Handing over the deleted one only after this
  // line appears keeps the two reads apart.
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "job object is not valid, aborting") == 1; }));
  CJobTrapHandler::NewJob_Notify(nullptr, gone, handler_.get());
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "job object is not valid, aborting") == 2; }));
  handler_->Stop();
  EXPECT_EQ(Outcomes(refused), std::vector<std::string>{"resume"});
  EXPECT_TRUE(Outcomes(gone).empty());
  // An aborted job writes no "DONE PROCESSING" line, which is why this test waits for the abort
  // line instead.
  EXPECT_EQ(Count(Log(), "DONE PROCESSING"), 0);
  EXPECT_TRUE(events_->Records().empty());
  EXPECT_TRUE(fake_->Logs().empty());
}

// A job that can neither be read nor let go (the spooler does not answer) is not forgotten: it is
// tried again after a wait on the tick clock, and then decided.
TEST_F(JobTrapHandlerTest, JobThatCanNeitherBeReadNorLetGoIsTriedAgain) {
  // Atomic because the handler's thread reads it through the clock while the test moves it on.
  std::atomic<std::uint64_t> tick{1'000'000};
  SetTickClock([&] { return tick.load(); });
  StartHandler(false);
  DWORD id = spooler_->StartJob(kPrinter, "alice", "unlucky");
  spooler_->EndSpooling(id);
  // Both failures are needed. If only the read failed, the job would be resumed at once and never
  // tried again.
  spooler_->FailNext(MemorySpooler::Op::GetJob, 1722);
  spooler_->FailNext(MemorySpooler::Op::SetJob, 1722);
  CJobTrapHandler::NewJob_Notify(nullptr, id, handler_.get());
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "trying again in 5000 ms") == 1; }));
  // Real time passes here but the tick clock stands still, so the retry must not come due.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(Count(Log(), "DONE PROCESSING"), 0);  // not before its wait is over
  tick += CJobTrapHandler::kRetryFirstWait;
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "DONE PROCESSING") == 1; }));
  handler_->Stop();
  // The clock refers to the local tick, so it is taken back before tick goes out of scope, and
  // only after the handler has stopped.
  SetTickClock({});
  ASSERT_EQ(fake_->Logs().size(), 1u);
  EXPECT_EQ(fake_->Logs()[0].jobId, id);
}

// The service stopped (or crashed) after its trap held a job and before anyone decided it: the
// next start decides it. A job its owner held is not the service's to decide, and the record of a
// job that went away meanwhile is dropped.
TEST_F(JobTrapHandlerTest, JobsHeldAndNotDecidedBeforeAStopAreDecidedAtTheNextStart) {
  // A trap without a handler: it holds the jobs and hands them to nobody.
  auto alone = std::make_unique<CPrinterJobTrap>(kPrinter);
  alone->SetChangeWaitTimeout(5);
  alone->SetStaleJobInterval(0);
  ASSERT_EQ(alone->CanMonitor(true), 0);
  ASSERT_TRUE(alone->Start(false));
  DWORD held = Submit("held before the stop");
  DWORD gone = Submit("deleted while stopped");
  // The trap writes this line for a held job when no handler is registered, so two lines mean that
  // both jobs were held and handed to nobody.
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "m_pfnJobNotify==NULL") == 2; }));
  const std::string records = alone->HeldRecordFolder();
  alone.reset();
  // Each held job has a file named after its id. It outlives the trap and is what the next start
  // goes by.
  EXPECT_TRUE(std::filesystem::exists(records + "/" + std::to_string(held)));
  spooler_->UserDelete(gone);
  // Its owner holds this one while nobody watches.
  DWORD owners = spooler_->StartJob(kPrinter, "bob", "held by its owner");
  spooler_->AppendData(owners, "data");
  PrinterHandle h = nullptr;
  ASSERT_TRUE(OpenPrinter(kPrinter, &h));
  // To the spooler this pause looks like the trap's own; what sets the job apart is that no record
  // was written for it.
  ASSERT_TRUE(SetJob(h, owners, JOB_CONTROL_PAUSE));
  ClosePrinter(h);
  spooler_->EndSpooling(owners);

  StartHandler();
  ASSERT_TRUE(WaitDone(1));
  // Gives a wrong second decision time to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(fake_->Logs().size(), 1u);
  EXPECT_EQ(fake_->Logs()[0].jobId, held);
  EXPECT_EQ(Outcomes(held), std::vector<std::string>{"resume"});
  EXPECT_TRUE(Outcomes(owners).empty());
  EXPECT_TRUE(spooler_->JobStatus(owners) & JOB_STATUS_PAUSED);
  EXPECT_FALSE(std::filesystem::exists(records + "/" + std::to_string(gone)));
  // Let go, the job needs no record any more.
  spooler_->PrintReady();
  // The trap removes the record on its own thread once it notices that the job has gone, hence the
  // wait.
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(records + "/" + std::to_string(held)); }));
}

TEST_F(JobTrapHandlerTest, JobThatVanishesAfterTheFirstReadIsReported) {
  StartHandler();
  // The hook runs in the middle of the decision, after the job's first read, so the delete falls
  // between that read and the next.
  fake_->onHasAccounts = [this](CJobTrapHandler& h) { spooler_->UserDelete(h.CurrentJobId()); };
  DWORD id = Submit("vanishes");
  ASSERT_TRUE(WaitDone(1));
  std::string log = Log();
  EXPECT_EQ(Count(log, "JTH::HandleNewJob - " + std::to_string(id) + " - Failed to read job..."), 1);
  EXPECT_EQ(Count(log, "*EH*: Couldn't read job"), 1);
  // The failed decision still tries to let the job print, and the spooler refuses because the id
  // no longer exists.
  EXPECT_EQ(Count(log, "ERROR:  JTH::HandleNewJob - " + std::to_string(id) + " - Failed to resume: 87"), 1);
  auto records = events_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].eventId, kEvtJobReadFailed);
  EXPECT_EQ(records[0].type, platform::kEventError);
  EXPECT_EQ(records[0].strings,
            (std::vector<std::string>{"JTH::HandleNewJob", std::to_string(id), "Unknown", "None"}));
  EXPECT_TRUE(fake_->Logs().empty());
}

// A job the trap hands over between the handler's construction and its start is decided.
TEST_F(JobTrapHandlerTest, JobHandedOverBeforeStartIsKept) {
  trap_ = std::make_unique<CPrinterJobTrap>(kPrinter);
  trap_->SetChangeWaitTimeout(5);
  // Built by hand instead of with StartHandler, because the trap has to run before the handler
  // does. Constructing the handler must already register it with the trap, or the job would be
  // dropped with the "m_pfnJobNotify==NULL" line.
  handler_ = std::make_unique<CJobTrapHandler>(trap_.get(), &lock_, fake_);
  ASSERT_TRUE(trap_->Start(false));
  DWORD id = Submit("early");
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Pushing to job que") == 1; }));
  EXPECT_EQ(Count(Log(), "m_pfnJobNotify==NULL"), 0);
  handler_->Start();
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});
}

// ------------------------------------------------------------------ the command box

TEST_F(JobTrapHandlerTest, ConfirmedUserCommand) {
  StartHandler(false);
  // The same job serves all three calls, since the last one relies on what the second left in it.
  CJob job;
  // An empty name is answered with 6 before the user filter is asked, so no event is recorded.
  EXPECT_EQ(handler_->CheckConfirmedUser(&job, "", "secret"), 6);
  EXPECT_TRUE(fake_->Events().empty());

  fake_->commandUserResult = 7;
  EXPECT_EQ(handler_->CheckConfirmedUser(&job, "bob", "secret"), 7);
  EXPECT_EQ(job.m_sConfirmedUser, "bob");
  EXPECT_EQ(job.m_sConfirmedDomain, "*Zel");
  EXPECT_EQ(job.m_sPassword, "secret");
  // The filter's name and id come back through its reference arguments, and the command has to
  // store them in the job.
  EXPECT_EQ(job.m_sLoggedUserName, "stored-bob");
  EXPECT_EQ(job.m_lLoggedUserId, 42);

  fake_->commandUserResult = 1;
  // Unlike an empty name, a null name keeps the user already confirmed in the job; only the
  // password is replaced.
  EXPECT_EQ(handler_->CheckConfirmedUser(&job, nullptr, "other"), 1);
  EXPECT_EQ(job.m_sConfirmedUser, "bob");
  EXPECT_EQ(job.m_sPassword, "other");
  EXPECT_EQ(fake_->Events(), (std::vector<std::string>{"user-command:bob", "user-command:bob"}));
}

// Printers count pages x copies, plotters length x copies (cut); a total that would pass the
// column's largest value stays there instead of wrapping to a negative count.
TEST_F(JobTrapHandlerTest, CreditPrinterAddsToTheTotals) {
  struct Row {
    const char* name;
    int printerType;
    std::int32_t before;
    DWORD pages, copies;
    double length;
    std::string after;
  };
  // Type 1 is the plotter, and pages count there too: 1.25 x 2 pages x 3 copies = 7.5, so 17.5 is
  // cut to 17. Near the top, 4000000 x 4000 is 16 billion, too much even for an unsigned 32-bit
  // product, so the limit has to be applied to a wider value.
  const Row rows[] = {
      {"printer", 0, 10, 2, 3, 0, "16"},
      {"plotter counts length", 1, 10, 2, 3, 1.25, "17"},  // 10 + 7.5 cut
      {"printer near the top", 2, INT32_MAX - 5, 4000000, 4000, 0, "2147483647"},
      {"plotter near the top", 1, INT32_MAX - 5, 4000000, 4000, 2.5, "2147483647"},
  };
  StartHandler(false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows use the same printer name, so the row from the round before has to go first.
    db_->Exec("DELETE FROM \"Printers\" WHERE \"Printer\" <> 'DefaultPrinter'");
    AddPrinterRow(*db_->Open(), kPrinter, "\\\\HOST", [&](CPrintersSet& s) {
      s.m_PrinterType = static_cast<std::uint8_t>(row.printerType);
      s.m_TotalPagesPrinted = row.before;
      s.m_TotalExpense = 2.0;
    });
    CJob job;
    job.m_dwPages = row.pages;
    job.m_dwCopies = row.copies;
    job.m_dPaperLength = row.length;
    job.m_dCost = 1.5;
    handler_->CreditPrinter(&job);
    EXPECT_EQ(db_->Scalar("SELECT \"TotalPagesPrinted\" FROM \"Printers\" WHERE \"Printer\" = 'Office Laser'"), row.after);
    // The job's cost is added once, not per page or copy: 2.0 + 1.5.
    EXPECT_DOUBLE_EQ(std::stod(db_->Scalar("SELECT \"TotalExpense\" FROM \"Printers\" WHERE \"Printer\" = 'Office Laser'")), 3.5);
  }
}

TEST_F(JobTrapHandlerTest, CommandPostedDuringADrainWaitsItsTurn) {
  StartHandler();
  DWORD first = Submit("held");
  fake_->HoldAt(first);
  ASSERT_TRUE(fake_->WaitHolding());
  DWORD second = Submit("queued behind");
  // The second job has to be in the queue before the command is posted, or the order checked below
  // would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Pushing to job que") == 2; }));
  std::atomic<bool> returned{false};
  // The call blocks until the command has been handled, so it needs a thread of its own while the
  // test holds the first decision.
  std::thread poster([&] {
    CJob job;
    handler_->CheckConfirmedUser(&job, "carol", nullptr);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  fake_->Release();
  poster.join();
  auto events = fake_->Events();
  auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(at("log:" + std::to_string(first)), at("user-command:carol"));
  EXPECT_LT(at("log:" + std::to_string(second)), at("user-command:carol"));
}

TEST_F(JobTrapHandlerTest, StopWakesAWaitingPoster) {
  StartHandler();
  DWORD id = Submit("held");
  fake_->HoldAt(id);
  ASSERT_TRUE(fake_->WaitHolding());
  std::promise<int> result;
  std::thread poster([&] {
    CJob job;
    result.set_value(handler_->CheckConfirmedUser(&job, "dave", nullptr));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Stop waits for the decision that is being held, and that is released only after the poster has
  // its answer. On the test's own thread it would block for good.
  std::thread stopper([&] { handler_->Stop(); });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // 0 is the answer of a command that was never run.
  EXPECT_EQ(future.get(), 0);
  fake_->Release();
  stopper.join();
  poster.join();
  auto events = fake_->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "user-command:dave"), 0);
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});  // the running decision finished
  // A poster after the stop returns at once.
  CJob job;
  EXPECT_EQ(handler_->CheckConfirmedUser(&job, "erin", nullptr), 0);
}

TEST_F(JobTrapHandlerTest, DownloadThatThrowsUnderTheLockStillCompletes) {
  StartHandler(false);
  fake_->onQueryMFP = [](CJobTrapHandler& h) {
    // The guard is still held when the exception leaves the hook, so unwinding must free the lock.
    // If it stayed locked, no handler sharing it could decide again.
    auto guard = h.LockDecisions();
    throw std::runtime_error("device went away");
  };
  auto done = std::async(std::launch::async, [&] { handler_->PostQueryMFP(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Tried from the test's thread, which can take the lock only if the queue thread has let it go.
  EXPECT_TRUE(lock_.try_lock());
  lock_.unlock();
  EXPECT_EQ(Count(Log(), "CJobTrapHandler::ProcessQueue - unhandled exception caught"), 1);
}

// Reimbursements posted to two printers at once change one shared balance; both queue threads
// take the decision lock, so no change is lost.
TEST_F(JobTrapHandlerTest, ReimbursementsOnTwoPrintersAreNotLost) {
  PrinterInfo2 second;
  second.printerName = "Second";
  spooler_->AddPrinter(second);
  CPrinterJobTrap trapA(kPrinter), trapB("Second");
  CJobTrapHandler a(&trapA, &lock_, fake_), b(&trapB, &lock_, fake_);
  a.Start();
  b.Start();
  int balance = 0;
  // Reads, sleeps, then writes, so two hooks running at once would both start from the same value
  // and lose a change. The plain int has no protection but the decision lock.
  fake_->onReimburse = [&](CJobTrapHandler&, CJob&) {
    int seen = balance;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    balance = seen + 1;
  };
  std::vector<std::thread> posters;
  // Odd threads post to one handler and even ones to the other: 4 x 10 = 40 changes, 20 through
  // each queue. The command returns only after it has run, so the balance is final once the
  // threads are joined.
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        CJob job;
        (t % 2 ? a : b).ReimburseUserCommand(&job);
      }
    });
  for (auto& p : posters) p.join();
  EXPECT_EQ(balance, 40);
}

// ------------------------------------------------------------------ helpers

TEST(JobTrapHandlerHelpers, RoundMoneyCutsTowardZeroAtFiveDecimals) {
  // The values tell cutting from rounding: 1.234567 would round to 1.23457, and -0.000019 would go
  // to -0.00002 if rounded or taken down to the next lower step.
  const std::pair<double, double> cases[] = {
      {1.234567, 1.23456}, {-0.000019, -0.00001}, {2.999999, 2.99999}, {-1.5, -1.5}, {0.0, 0.0}, {12.5, 12.5},
  };
  for (auto [in, out] : cases) EXPECT_NEAR(CJobTrapHandler::RoundMoney(in), out, 1e-12) << in;
}

TEST(JobTrapHandlerHelpers, QuoteForSqlDoublesQuotes) {
  EXPECT_EQ(CJobTrapHandler::QuoteForSql("Office Laser"), "Office Laser");
  // Only the quotes inside are doubled; the caller adds the ones around the text.
  EXPECT_EQ(CJobTrapHandler::QuoteForSql("O'Brien's"), "O''Brien''s");
  EXPECT_EQ(CJobTrapHandler::QuoteForSql("'"), "''");
  EXPECT_EQ(CJobTrapHandler::QuoteForSql(""), "");
}

TEST_F(JobTrapHandlerTest, ResumeJobByName) {
  DWORD id = spooler_->StartJob(kPrinter, "alice", "doc");
  EXPECT_TRUE(CJobTrapHandler::ResumeJobByName(kPrinter, id, JOB_CONTROL_RESUME));
  EXPECT_FALSE(CJobTrapHandler::ResumeJobByName(kPrinter, 9999, JOB_CONTROL_RESUME));
  // Read right after the failed call, before the next spooler call can change the last error.
  EXPECT_EQ(GetLastError(), platform::kErrorInvalidParameter);
  EXPECT_FALSE(CJobTrapHandler::ResumeJobByName("No Such Printer", id, JOB_CONTROL_RESUME));
}

}  // namespace
