#pragma once
// The per-printer engine of the service. The printer's trap hands over every new job it has paused;
// the handler queues the job id and decides the job: it reads, counts and prices the job, applies
// the printer and user rules under the service-wide decision lock, logs it and resumes, cancels or
// keeps it paused. A one-slot command box lets other threads have database work done in the
// handler's turn, on the handler's own connection.
//
// The handler's work runs in turns on the service's shared decision threads (ServiceThreads.h),
// one turn at a time per handler, as its own queue thread did; a handler without work costs
// nothing. A job's page count is made ahead on the count pool (CCountPool), beside other jobs'
// counts, and the job is decided as soon as its own count is done: a job whose count takes long
// holds up no other job of its printer.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Include/Job.h"
#include "db/CConfigData.h"
#include "db/CScopedDbLock.h"
#include "db/CPrintersSet.h"
#include "db/CProjectSet.h"
#include "db/CUsersSet.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"
#include "service/handler/CCountPool.h"
#include "service/handler/CPageCounter.h"
#include "service/handler/DecisionJournal.h"
#include "service/handler/JobDecisions.h"
#include "service/kit/KitTypes.h"
#include "service/printer/CPrinterMonitor.h"
#include "service/printer/ServiceThreads.h"

// The service-wide decision lock, owned by the service's main object.
using DecisionLock = CCriticalSection;  // owned by the service main object

class CJobTrapHandler {
 public:
  enum Command { JobFilter_User = 0, JobFilter_ReCreditPrinter = 1, ReimburseUser = 2, QueryMFP = 3, Work = 4 };
  // What RunOnQueue gives: the handler stopped first, the work ran, or no connection could be opened.
  enum WorkResult { kWorkNotRun = 0, kWorkRan = 1, kWorkNoDatabase = 2 };
  // Actions of a decision; the job-log row takes them as its job state.
  enum Action { kAllow = 1, kDelete = 2, kPause = 3, kAskClient = 4 };
  // A job that could neither be read nor let go is tried again after this wait, doubled each time
  // up to the longest one (tick clock ms).
  static constexpr DWORD kRetryFirstWait = 5000;
  static constexpr DWORD kRetryLongestWait = 60000;

  // Installs the job callback on the trap at once, so that jobs the trap hands over from now on
  // are queued; they are decided once Start has run. `decisions` may be null: every decision then
  // fails, and a failed decision lets the job print.
  CJobTrapHandler(CPrinterJobTrap* trap, DecisionLock* decisionLock, std::shared_ptr<IJobDecisions> decisions);
  virtual ~CJobTrapHandler();
  CJobTrapHandler(const CJobTrapHandler&) = delete;
  CJobTrapHandler& operator=(const CJobTrapHandler&) = delete;

  // Gives the page counter the trap's spool folder (found by the trap's Start) and starts taking
  // turns: jobs handed over so far are dealt with.
  void Start();
  // Takes no turn any more (a decision that runs finishes first; counts made ahead are no longer
  // taken) and wakes every poster; returns when no poster is inside the command box any more. The
  // destructor calls it.
  void Stop();

  static void NewJob_Notify(PrinterHandle printer, DWORD jobId, void* context);
  // One turn: the jobs handed over go to be counted, the counted ones are decided, then a posted
  // command runs; returns 1 when nothing is left (or the handler stopped).
  int ProcessQueue();
  void HandleNewJob(DWORD jobId);

  // The command box. The poster blocks until the queue thread has run the command, or the handler
  // stops (then command 0 gives 0). A poster must not be this handler's queue thread.
  int CheckConfirmedUser(CJob* job, const char* userName, const char* password);
  void CreditPrinter(CJob* job);
  void ReimburseUserCommand(CJob* job);
  void PostQueryMFP();
  // Runs `work` on the queue thread as a command of the box, under the decision lock, with the
  // handler's connection open; several writes (a reply's) so share one transaction with the
  // routines below.
  int RunOnQueue(std::function<void()> work);
  // The work of commands 0 to 2, for work already on the queue thread: the user filter for a
  // confirmed user (its result), the printer's totals, the reimbursement.
  int CheckConfirmedUserHere(CJob& job);
  void CreditPrinterHere(CJob& job);
  bool ReimburseUserHere(CJob& job);
  // A job that will not print after all gives back what it was charged, in the transaction of the
  // caller: the user's balance and pages (when `job` carries a user id), the printer's totals
  // (`printerCredited`: it was added to them), the account its row names (for a job that was let
  // go), and its row's state becomes `state`. Refused writes are noted (WritesRefused).
  void GiveBack(CJob& job, int jobLogId, int state, bool printerCredited);
  // What the decision taken before the service stopped charged a job that is carried out now:
  // its user and cost, from its row (or, with no row, the owner's user row).
  void RestoreCharge(CJob& job, int jobLogId);
  // Watches a job that was let go (any thread): should the spooler end it without printing it,
  // what it was charged is given back and its row says so.
  void WatchLetGo(const CJob& job, int jobLogId);
  // The charge of `job` to give back, for the journal: its row `jobLogId` takes `state`, the user
  // of `userId` (none: 0) gets the cost and pages back.
  DecisionJournal::KeptJob RefundOf(const CJob& job, int jobLogId, int state, long userId) const;
  // Gives back the charge of the watched jobs the spooler ended without printing (queue thread).
  void CheckLetGoJobs();
  // Event: the database answers again.
  static void ReportDatabaseBack();
  // Command 0's rules for the user and password a client gave; false for an empty user name.
  static bool ApplyConfirmedUser(CJob& job, const char* userName, const char* password);
  // Whether a write was refused, or another step failed, since the decision, charge or command
  // in progress began.
  bool WritesRefused() const { return m_bWriteRefused; }
  // The database's text of the first write refused since the last decision or command.
  const std::string& WriteError() const { return m_sWriteError; }

  // Opens the handler's connection or keeps the one it has. With `unproven`, a kept server
  // connection is given back without the statement that proves it still answers, and
  // *unproven says so: the caller then opens afresh and tries again when its first statement
  // fails.
  bool OpenDatabase(bool* unproven = nullptr);
  bool CloseDatabase();
  BOOL ReadPrinterRecord(bool withDefaults);
  // `sign` -1 takes the job off the totals again.
  bool JobFilter_ReCreditPrinterRow(CJob& job, int sign = 1);
  // Adds an allowed job to the printer's totals when `recredit`, and names the decision in the
  // journal's mark row; inside the decision's transaction.
  void ReCreditPrinterAndMark(CJob& job, bool recredit, DWORD jobId, std::int64_t submitted, int action, int jobLogId);
  static BOOL ResumeJobByName(const CString& printer, DWORD jobId, DWORD command);
  static double RoundMoney(double amount);
  // A write the database refused (a full disk, a lock held past every wait, a read-only server):
  // written to the debug log with the database's own text. The decision or charge that made it is
  // not committed: its job is kept to be charged later, and the connection is opened afresh.
  void NoteWriteFailure(const char* where, const odbc::DbException& e);
  // Any other step the database failed (a read the routine cannot stand for "no row"): the
  // decision or charge in progress is not committed either, as for a refused write.
  void NoteDatabaseFailure(const char* where, const odbc::DbException& e);
  static CString QuoteForSql(const CString& text);
  static void ReportHandlerEvent(DWORD eventId, const CString& s1, const CString& s2);

  // Where decisions are kept durable; the service's own journal unless a test sets another.
  void SetJournal(std::shared_ptr<DecisionJournal> journal) {
    std::lock_guard lock(m_journalLock);
    m_pJournal = std::move(journal);
  }
  // Any thread (a reply notes there that the job it decided was carried out).
  DecisionJournal& Journal();
  // Charges and logs this printer's jobs that printed while the database was away; under the
  // decision lock, on the open connection with the printer rows read. False when one failed.
  bool ChargeKeptJobs();

  // Holds the decision lock for the life of the returned guard.
  std::unique_lock<DecisionLock> LockDecisions() { return std::unique_lock<DecisionLock>(*m_pDecisionLock); }

  // What the decision routines work on.
  CPrinterJobTrap* GetTrap() const { return m_pTrap; }
  const CString& GetPrinterName() const { return m_pTrap->GetPrinterName(); }
  odbc::Database& Database() { return m_database; }
  CConfigData& Config() { return m_config; }
  CPageCounter& Pagrim() { return m_pagrim; }
  CUsersSet& UsersSet() { return *m_pUsersSet; }
  CProjectSet& AccountsSet() { return *m_pAccountsSet; }
  CPrintersSet& PrinterSet() { return *m_pPrinterSet; }
  CPrintersSet& DefaultPrinterSet() { return *m_pDefaultPrinterSet; }
  bool PrinterRowFound() const { return m_bPrinterRowFound; }
  // The users set holds `name`'s row read before the decision lock (see ReadUserEarly). Taken
  // once: true when it was `name`'s; any other lookup reads afresh.
  void SetUserReadEarly(const CString& name) { m_userReadEarly = name; }
  bool TakeUserReadEarly(const CString& name) {
    std::optional<CString> early = std::move(m_userReadEarly);
    m_userReadEarly.reset();
    return early && *early == name;
  }
  DWORD CurrentJobId() const { return m_dwCurrentJobId; }
  DecisionLock* GetDecisionLock() const { return m_pDecisionLock; }
  DWORD QueueThreadId() const { return m_dwQueueThreadId.load(); }

 private:
  // Runs one command on the queue thread and always reports it done.
  void RunCommand(int code, CJob* job);
  int PostCommand(int code, CJob* job, std::function<void()> work = {});
  IJobDecisions& Decisions();
  void ClosePrinterSets();
  // The printer row's totals after the job, and the statement that writes what changed (empty
  // when nothing does); from the printer set's current row.
  struct PrinterTotals {
    std::int32_t pages = 0;
    double expense = 0;
    std::string sql;
  };
  PrinterTotals PrinterTotalsAfter(const CJob& job, int sign = 1) const;
  // Gives back a kept charge (a job that did not print); false when it failed.
  bool GiveBackKept(const DecisionJournal::KeptJob& kept);
  // The job as the journal kept it, for charging it or giving its charge back.
  static void RecordedJob(const DecisionJournal::KeptJob& kept, CJob& job);
  void ResumeCheck(CJob& job, DWORD jobId);
  // Why a job that is let go could not be charged now.
  enum class Unrecorded { No, DatabaseAway, WriteRefused };
  // A decision that failed lets the job print; while the database is away or refuses writes the
  // job is counted and kept in the journal first, to be charged when the database takes writes
  // (one nothing can count is held or deleted instead, as the setting says). Returns the action taken.
  int ReleaseFailedJob(CJob& job, DWORD jobId, Unrecorded why, bool counted, const std::string& text = {});
  // Throws when a write of the decision or charge in progress was refused.
  void CheckWritesTaken(const char* what) const;
  // True when the printer row asks for job-log rows.
  bool PrinterLogsJobs() const;
  bool DatabaseAnswers();
  bool KeepsConnection() const;
  bool ConnectionAnswers();
  // The SQLite file the data source names, as the file system identifies it; none when the data
  // source is not SQLite or the file cannot be looked at.
  struct FileIdentity {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  static std::optional<FileIdentity> SqliteFileNow();
  // The connections handlers keep between decisions, shared by all of them (CJobTrapHandler.cpp).
  class KeptConnections;
  bool SqliteFileUnchanged() const;
  // At the end of a turn: tries the kept jobs again every few seconds; true while jobs are kept.
  bool RetryKeptJobs();
  // Whether the retry timer must come again: charges kept, or jobs let go whose end is not known yet.
  bool KeptOrWatched();
  // A job handed over: counted ahead on the count pool, or (when its count is not the handler's
  // to make, or the job cannot be read now) straight to be decided.
  void Intake(DWORD jobId);
  // From the count pool: the job's count is done.
  void Counted(DWORD jobId, std::optional<CPageCounter::Ahead> ahead);
  // The timers the next turns need: jobs tried again after a wait, kept jobs tried again.
  void ArmTimers(bool keptJobs);

  std::atomic<DWORD> m_dwQueueThreadId{0};  // the thread of the last turn, shown by the push line
  CPrinterJobTrap* m_pTrap;
  std::shared_ptr<ServiceThreadSet> m_threads;
  std::shared_ptr<CCountPool> m_countPool;
  std::unique_ptr<CSerialRunner> m_runner;  // made by Start, under m_mx
  // How counts made ahead reach the handler; cut at the stop, so none reaches it later.
  struct CountLink {
    std::mutex mx;
    CJobTrapHandler* handler = nullptr;
  };
  std::shared_ptr<CountLink> m_countLink = std::make_shared<CountLink>();
  // The printer row's AdvancedCounting as last read: -1 not known, 0 off, 1 on. A job is counted
  // ahead unless it is known to be off and the spooler counted the job.
  std::atomic<int> m_nAdvancedCounting{-1};

  // Queue, command box and stop share one mutex; the done condition wakes the posters.
  std::mutex m_mx;
  std::condition_variable m_done;
  bool m_bStop = false;
  bool m_bCommandPending = false;
  bool m_bCommandDone = false;
  bool m_bCommandRunning = false;
  int m_nPosters = 0;
  std::mutex m_commandLock;  // one poster in the box at a time
  CJob* m_pCommandJob = nullptr;
  std::function<void()> m_work;  // command 4
  int m_nCommandResult = 0;
  int m_nCommandCode = 0;
  std::deque<DWORD> m_jobQueue;  // handed over, not yet sent to be counted
  struct Ready {
    DWORD jobId = 0;
    std::optional<CPageCounter::Ahead> ahead;
  };
  std::deque<Ready> m_ready;  // counted (or not to be counted ahead), to be decided
  struct Retry {
    std::uint64_t due = 0;  // tick ms; kQueued once it is back in the queue
    DWORD wait = 0;         // the wait before this try
  };
  static constexpr std::uint64_t kQueued = UINT64_MAX;
  std::map<DWORD, Retry> m_retries;  // job id -> next try; guarded by m_mx
  std::uint64_t m_ullRetryArmed = 0;  // the tick a timer is set for (turns only)
  std::chrono::steady_clock::time_point m_keptArmed{};

  DWORD m_dwCurrentJobId = 0;
  CPageCounter m_pagrim;
  DecisionLock* m_pDecisionLock;
  bool m_bPrinterRowFound = false;
  std::shared_ptr<IJobDecisions> m_pDecisions;
  std::mutex m_journalLock;
  std::shared_ptr<DecisionJournal> m_pJournal;
  std::chrono::steady_clock::time_point m_lastKeptTry{};
  // A write was refused since the decision or charge in progress began; the database's text.
  bool m_bWriteRefused = false;
  std::string m_sWriteError;
  // The job of the decision in progress could be recorded nowhere and is held: tried again later.
  bool m_bHoldForRetry = false;
  // Jobs let go whose end the spooler has not told yet, with what they were charged.
  std::mutex m_letGoLock;
  std::vector<DecisionJournal::KeptJob> m_letGo;  // the refund each would take

  bool m_bClosing = false;
  odbc::Database m_database;
  std::optional<FileIdentity> m_sqliteFile;  // the file m_database has open (SQLite)
  std::optional<CString> m_userReadEarly;
  std::unique_ptr<CUsersSet> m_pUsersSet;
  std::unique_ptr<CProjectSet> m_pAccountsSet;
  std::unique_ptr<CPrintersSet> m_pPrinterSet;
  std::unique_ptr<CPrintersSet> m_pDefaultPrinterSet;
  CConfigData m_config;
};
