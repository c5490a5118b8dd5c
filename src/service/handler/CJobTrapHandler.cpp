#include "service/handler/CJobTrapHandler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "db/CConfigSet.h"
#include "platform/odbc/ScopedTransaction.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DataSources.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"
#include "service/kit/CEventLog.h"
#include "service/kit/CExceptionInfo.h"
#include "service/kit/DebugLog.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/LocalClock.h"
#include "service/printer/TickClock.h"

namespace sp = platform::spooler;

namespace {
constexpr const char* kDataSource = "Varnholt";
constexpr const char* kConnect = "DSN=Varnholt";
constexpr const char* kRecordsetConnect = "ODBC;DSN=Varnholt";

// Raised inside a decision; the decision's handler logs the text and resumes the job.
struct TextError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A write of the decision was refused: the job is kept to be charged later.
struct WriteRefused : TextError {
  using TextError::TextError;
};

// A transaction on the handler's connection that is rolled back unless it was committed.
using Transaction = odbc::ScopedTransaction;

// How often an idle handler tries again to charge the jobs kept while the database was away.
constexpr auto kKeptRetry = std::chrono::seconds(5);

// Stands in while no decision routines are wired: every decision fails, so the job prints.
class NoDecisions : public IJobDecisions {
  [[noreturn]] static void Fail() { throw TextError("No decision routines"); }

 public:
  bool CountJobPages(CJobTrapHandler&, CJob&) override { Fail(); }
  double PriceCountedJob(CJobTrapHandler&, CJob&) override { Fail(); }
  bool FindPrinterRecord(CJobTrapHandler&, const CString&) override { return false; }
  void ReadDefaultPrinterRow(CJobTrapHandler&) override {}
  bool HasAccounts(CJobTrapHandler&) override { return false; }
  int CheckPrinterRestrictions(CJobTrapHandler&, CJob&) override { Fail(); }
  int JobFilter_User(CJobTrapHandler&, CJob&, BOOL&, CString&, long&, char*, char*, BOOL) override { Fail(); }
  bool ReimburseUser(CJobTrapHandler&, CJob&) override { Fail(); }
  int LogJob(CJobTrapHandler&, CJob&, int, BOOL, const CString&, long) override { Fail(); }
  void RequestClientAction(CJobTrapHandler&, int, long, CJob&, CProjectSet&, const char*, const char*, int,
                           int) override {
    Fail();
  }
  void QueryMFP(CJobTrapHandler&) override {}
};
}  // namespace

void CJobTrapHandler::ReportDatabaseBack() {
  CEventLog log("Haldsvc");
  const char* strings[] = {"the database answers again; jobs that printed while it was away are charged now"};
  log.Report(EVENTLOG_INFORMATION_TYPE, 0, kEvtServiceStatus, 1, strings);
  log.Close();
}

CJobTrapHandler::CJobTrapHandler(CPrinterJobTrap* trap, DecisionLock* decisionLock,
                                 std::shared_ptr<IJobDecisions> decisions)
    : m_pTrap(trap), m_pDecisionLock(decisionLock), m_pDecisions(std::move(decisions)) {
  if (!m_pDecisions) m_pDecisions = std::make_shared<NoDecisions>();
  m_pUsersSet = std::make_unique<CUsersSet>(&m_database, 24);
  m_pAccountsSet = std::make_unique<CProjectSet>(&m_database, 5);
  m_pPrinterSet = std::make_unique<CPrintersSet>(&m_database, 29);
  m_pDefaultPrinterSet = std::make_unique<CPrintersSet>(&m_database, 29);
  m_pUsersSet->SetDefaultConnect(kRecordsetConnect);
  m_pAccountsSet->SetDefaultConnect(kRecordsetConnect);
  // The account list's age goes by the service's tick clock, which tests set.
  m_pAccountsSet->SetClock([] { return static_cast<std::int64_t>(GetTickCount64()); });
  m_pPrinterSet->SetDefaultConnect(kRecordsetConnect);
  m_pDefaultPrinterSet->SetDefaultConnect(kRecordsetConnect);
  m_config.SetDataSource(kRecordsetConnect);
  // The settings are read on the handler's connection, opened for each decision anyway.
  m_config.UseConnection(&m_database);
  m_countLink->handler = this;
  // Installed before the trap's watch runs: a job handed over before Start waits in the queue.
  m_pTrap->SetJobNotify(&CJobTrapHandler::NewJob_Notify, this);
}

CJobTrapHandler::~CJobTrapHandler() {
  Stop();
  m_bClosing = true;
  // The trap outlives its handler (its thread has stopped by now) and must not call into it later.
  if (m_pTrap->m_pJobNotifyContext.load() == this) m_pTrap->m_pfnJobNotify = nullptr;
  ClosePrinterSets();
  m_pUsersSet.reset();
  m_pPrinterSet.reset();
  m_pDefaultPrinterSet.reset();
  m_pAccountsSet.reset();
  CloseDatabase();
}

void CJobTrapHandler::Start() {
  m_pagrim.SetSpoolPath(m_pTrap->GetSpoolFolder());
  {
    std::lock_guard lock(m_mx);
    if (m_bStop || m_runner) return;
    m_threads = ServiceThreads();
    m_countPool = CCountPool::Shared();
    m_runner = std::make_unique<CSerialRunner>(m_threads->decisions, [this] { ProcessQueue(); });
    // The first turn takes the jobs handed over so far, and the jobs kept in the last run.
    m_runner->Wake();
  }
  DebugLog("  CJobTrapHandler::CJobTrapHandler - GetSpoolPath() return: %s", m_pTrap->GetSpoolFolder().c_str());
}

void CJobTrapHandler::Stop() {
  {
    // Counts still running reach nobody.
    std::lock_guard link(m_countLink->mx);
    m_countLink->handler = nullptr;
  }
  std::unique_lock lock(m_mx);
  m_bStop = true;
  m_done.notify_all();
  CSerialRunner* runner = m_runner.get();
  lock.unlock();
  if (runner) runner->Stop();
  // Posters woken above leave the box; none may still be inside when the handler goes.
  lock.lock();
  m_done.wait(lock, [this] { return m_nPosters == 0; });
}

void CJobTrapHandler::NewJob_Notify(PrinterHandle, DWORD jobId, void* context) {
  auto* self = static_cast<CJobTrapHandler*>(context);
  if (!self) return;
  size_t size;
  {
    std::lock_guard lock(self->m_mx);
    self->m_jobQueue.push_back(jobId);
    size = self->m_jobQueue.size();
    if (self->m_runner) self->m_runner->Wake();
  }
  DebugLog("  CJobTrapHandler::NewJob_Notify - %d - Pushing to job que for thread %x, que size %d", jobId,
           self->m_dwQueueThreadId.load(), static_cast<int>(size));
}

void CJobTrapHandler::Intake(DWORD jobId) {
  auto ready = [&] {
    std::lock_guard lock(m_mx);
    m_ready.push_back({jobId, std::nullopt});
  };
  if (!Decisions().CountsAhead() || !m_countPool) return ready();
  // Whose job it is decides its turn on the count pool; a job that cannot be read now is read
  // again by its decision, which says what became of it. A quick look: reading the whole job may
  // mean counting it (the spooler's own count), which is the count pool's to do.
  sp::JobInfo2 info;
  sp::HANDLE printer = nullptr;
  bool read = sp::OpenPrinter(GetPrinterName(), &printer, sp::PRINTER_ALL_ACCESS);
  read = read && sp::PeekJob(printer, jobId, info);
  if (printer) sp::ClosePrinter(printer);
  if (!read || (m_nAdvancedCounting == 0 && info.totalPages != 0)) return ready();
  std::shared_ptr<CPagrim> counter = m_pagrim.MakeCounter();
  m_countPool->Submit(info.userName, [link = m_countLink, jobId, name = GetPrinterName(), counter,
                                      pages = info.totalPages] {
    {
      std::lock_guard gone(link->mx);
      if (!link->handler) return;  // stopped while the count waited its turn
    }
    std::optional<CPageCounter::Ahead> ahead;
    sp::HANDLE h = nullptr;
    // A printer that cannot be opened now is left to the decision, which says so.
    if (sp::OpenPrinter(name, &h, sp::PRINTER_ALL_ACCESS)) {
      // The spooler's own count comes first (the decision reads the job with it), then ours;
      // where both are the same count it is made once.
      sp::JobInfo2 job;
      std::uint32_t spoolerPages = sp::GetJob(h, jobId, job) ? job.totalPages : pages;
      const long result = counter->CountJobPages(h, jobId, &spoolerPages);
      sp::ClosePrinter(h);
      ahead = CPageCounter::Ahead{jobId, counter, result};
    }
    std::lock_guard deliver(link->mx);
    if (link->handler) link->handler->Counted(jobId, std::move(ahead));
  });
}

void CJobTrapHandler::Counted(DWORD jobId, std::optional<CPageCounter::Ahead> ahead) {
  std::lock_guard lock(m_mx);
  m_ready.push_back({jobId, std::move(ahead)});
  if (m_runner) m_runner->Wake();
}

int CJobTrapHandler::ProcessQueue() {
  m_dwQueueThreadId = CurrentThreadId();
  std::unique_lock lock(m_mx);
  for (;;) {
    if (m_bStop) {
      lock.unlock();
      DebugLog("  CJobTrapHandler::ProcessQueue - leaving");
      return 1;
    }
    // Jobs whose last try failed come back into the queue when their wait is over.
    const std::uint64_t now = GetTickCount64();
    for (auto& [id, retry] : m_retries)
      if (retry.due <= now) {
        retry.due = kQueued;
        m_jobQueue.push_back(id);
      }
    if (!m_jobQueue.empty()) {
      const DWORD id = m_jobQueue.front();
      m_jobQueue.pop_front();
      lock.unlock();
      Intake(id);
      lock.lock();
      continue;
    }
    // The jobs counted so far are decided before a command posted meanwhile.
    if (!m_ready.empty()) {
      Ready next = std::move(m_ready.front());
      m_ready.pop_front();
      const int left = static_cast<int>(m_ready.size());
      lock.unlock();
      DebugLog("  CJobTrapHandler::ProcessQueue - %d - pops from job que, %d jobs left", next.jobId, left);
      if (next.ahead) m_pagrim.Offer(std::move(*next.ahead));
      try {
        HandleNewJob(next.jobId);
      } catch (...) {
        DebugLog("  CJobTrapHandler::ProcessQueue - %d - unhandled exception caught", next.jobId);
      }
      m_pagrim.Withdraw();
      lock.lock();
      continue;
    }
    if (m_bCommandPending) {
      int code = m_nCommandCode;
      CJob* job = m_pCommandJob;
      m_bCommandPending = false;
      m_bCommandRunning = true;
      lock.unlock();
      RunCommand(code, job);
      lock.lock();
      m_bCommandRunning = false;
      m_bCommandDone = true;
      m_done.notify_all();
      continue;
    }
    break;
  }
  lock.unlock();
  ArmTimers(RetryKeptJobs());
  return 1;
}

void CJobTrapHandler::ArmTimers(bool keptJobs) {
  std::uint64_t next = 0;
  {
    std::lock_guard lock(m_mx);
    if (m_bStop) return;
    for (const auto& [id, retry] : m_retries)
      if (retry.due != kQueued && (next == 0 || retry.due < next)) next = retry.due;
  }
  if (next != 0 && next != m_ullRetryArmed) {
    m_ullRetryArmed = next;
    m_threads->timers->AtTick(next, m_runner->Waker());
  }
  if (keptJobs) {
    const auto due = m_lastKeptTry + kKeptRetry;
    if (due != m_keptArmed) {
      m_keptArmed = due;
      m_threads->timers->At(due, m_runner->Waker());
    }
  }
}

IJobDecisions& CJobTrapHandler::Decisions() { return *m_pDecisions; }

void CJobTrapHandler::RunCommand(int code, CJob* job) {
  if (code < JobFilter_User || code > Work) return;
  if (code == QueryMFP) {
    // The download takes the decision lock in a scope of its own; whatever it throws, the poster
    // is told it is done.
    try {
      Decisions().QueryMFP(*this);
    } catch (...) {
      DebugLog("  CJobTrapHandler::ProcessQueue - unhandled exception caught");
    }
    CloseDatabase();
    return;
  }
  m_bWriteRefused = false;
  try {
    // Charges, reimbursements and printer totals change rows that every printer's decisions change
    // too: they run under the same lock as the decisions.
    auto decisionLock = LockDecisions();
    if (code == Work) m_nCommandResult = kWorkNoDatabase;
    if (!OpenDatabase()) throw TextError("Can't open database");
    switch (code) {
      case JobFilter_User:
        m_nCommandResult = CheckConfirmedUserHere(*job);
        break;
      case JobFilter_ReCreditPrinter:
        CreditPrinterHere(*job);
        break;
      case ReimburseUser:
        ReimburseUserHere(*job);
        break;
      case Work:
        m_nCommandResult = kWorkRan;
        m_work();
        break;
    }
  } catch (...) {
    DebugLog("  CJobTrapHandler::ProcessQueue - unhandled exception caught");
  }
  ClosePrinterSets();
  // A connection that could not write (opened read-only, say) is not kept for the next one.
  if (m_bWriteRefused && m_database.IsOpen()) m_database.Close();
  CloseDatabase();
}

int CJobTrapHandler::CheckConfirmedUserHere(CJob& job) {
  BOOL found = FALSE;
  CString userName;
  long userId = 0;
  const int r = Decisions().JobFilter_User(*this, job, found, userName, userId, nullptr, nullptr, FALSE);
  job.m_nUserFound = found;
  job.SetLoggedUserName(userName.c_str());
  job.m_lLoggedUserId = userId;
  return r;
}

void CJobTrapHandler::CreditPrinterHere(CJob& job) {
  ReadPrinterRecord(true);
  JobFilter_ReCreditPrinterRow(job);
  if (m_pPrinterSet->IsOpen()) m_pPrinterSet->Close();
}

bool CJobTrapHandler::ReimburseUserHere(CJob& job) { return Decisions().ReimburseUser(*this, job); }

int CJobTrapHandler::RunOnQueue(std::function<void()> work) { return PostCommand(Work, nullptr, std::move(work)); }

int CJobTrapHandler::PostCommand(int code, CJob* job, std::function<void()> work) {
  std::unique_lock box(m_commandLock, std::defer_lock);
  std::unique_lock lock(m_mx);
  ++m_nPosters;
  // Wait for the box without holding m_mx, but give up when the handler stops.
  lock.unlock();
  box.lock();
  lock.lock();
  int result = 0;
  if (!m_bStop) {
    m_nCommandCode = code;
    m_pCommandJob = job;
    m_work = std::move(work);
    m_nCommandResult = 0;
    m_bCommandDone = false;
    m_bCommandPending = true;
    if (m_runner) m_runner->Wake();
    // On stop, a command that already runs is waited for: it works on the poster's job.
    m_done.wait(lock, [this] { return m_bCommandDone || (m_bStop && !m_bCommandRunning); });
    if (m_bCommandDone) result = m_nCommandResult;
    m_bCommandPending = false;
    m_bCommandDone = false;
  }
  m_pCommandJob = nullptr;
  m_work = nullptr;
  --m_nPosters;
  m_done.notify_all();
  lock.unlock();
  return result;
}

bool CJobTrapHandler::ApplyConfirmedUser(CJob& job, const char* userName, const char* password) {
  if (userName && !*userName) return false;
  if (userName)
    job.SetConfirmedUser(userName, "*Zel", password);
  else if (password)
    job.SetPassword(password);
  return true;
}

int CJobTrapHandler::CheckConfirmedUser(CJob* job, const char* userName, const char* password) {
  // The job belongs to the poster, so it is filled in before the box is entered.
  if (!ApplyConfirmedUser(*job, userName, password)) return 6;
  return PostCommand(JobFilter_User, job);
}

void CJobTrapHandler::CreditPrinter(CJob* job) { PostCommand(JobFilter_ReCreditPrinter, job); }
void CJobTrapHandler::ReimburseUserCommand(CJob* job) { PostCommand(ReimburseUser, job); }
void CJobTrapHandler::PostQueryMFP() { PostCommand(QueryMFP, nullptr); }

// A connection costs a database server a process, and opening one takes a while: handlers keep
// theirs between decisions. They keep them here, for whichever handler decides next, rather than
// one per printer: a server with hundreds of printers would hold hundreds of connections (past a
// database server's limit of clients) while only as many decide at once as there are decision
// threads.
class CJobTrapHandler::KeptConnections {
 public:
  static constexpr std::size_t kKept = ServiceThreadSet::kDecisionThreads;

  // Lends a kept connection to `db`, which is closed; false when none is kept.
  bool Lend(odbc::Database& db, std::optional<FileIdentity>& file) {
    std::unique_ptr<Kept> kept;
    {
      std::lock_guard lock(m_mx);
      ForgetInherited();
      if (m_kept.empty()) return false;
      kept = std::move(m_kept.back());
      m_kept.pop_back();
    }
    db.Swap(kept->db);
    file = std::move(kept->file);
    return true;
  }
  // Takes `db`'s connection; the one kept longest goes when more are kept than decide at once.
  void Keep(odbc::Database& db, std::optional<FileIdentity>& file) {
    auto kept = std::make_unique<Kept>();
    kept->db.Swap(db);
    kept->file = std::move(file);
    file.reset();
    std::unique_ptr<Kept> closed;
    {
      std::lock_guard lock(m_mx);
      ForgetInherited();
      m_kept.push_back(std::move(kept));
      if (m_kept.size() > kKept) {
        closed = std::move(m_kept.front());
        m_kept.erase(m_kept.begin());
      }
    }
  }
  static KeptConnections& Shared() {
    static KeptConnections kept;
    return kept;
  }

 private:
  struct Kept {
    odbc::Database db;
    std::optional<FileIdentity> file;
  };
  // A process made by fork finds its parent's connections here: they are the parent's sessions
  // (a transaction this process began on one would live on in the parent), so they are left to it,
  // neither used nor closed here.
  void ForgetInherited() {
    if (m_pid == getpid()) return;
    for (auto& kept : m_kept) (void)kept.release();
    m_kept.clear();
    m_pid = getpid();
  }
  std::mutex m_mx;
  pid_t m_pid = getpid();
  std::vector<std::unique_ptr<Kept>> m_kept;
};

bool CJobTrapHandler::OpenDatabase(bool* unproven) {
  if (unproven) *unproven = false;
  if (!m_database.IsOpen()) KeptConnections::Shared().Lend(m_database, m_sqliteFile);
  try {
    if (m_database.IsOpen()) {
      // A database server keeps the handler's connection between decisions (each new one costs
      // it a process), once the connection shows that it still answers (or the caller's first
      // statement will). An SQLite connection is kept while the data source still names the
      // file it has open: a file put in its place meanwhile (a restored copy) or another data
      // source is opened afresh.
      if (KeepsConnection()) {
        if (m_database.GetDialect() == odbc::Dialect::SQLite) {
          if (SqliteFileUnchanged()) return true;
        } else if (unproven) {
          *unproven = true;
          return true;
        } else if (ConnectionAnswers()) {
          return true;
        }
      }
      m_database.Close();
    }
    // The file is identified before and after the open: one replaced in between is not taken
    // for the one the connection has.
    m_sqliteFile = SqliteFileNow();
    m_database.OpenEx(kConnect, odbc::Database::noOdbcDialog);
    if (m_database.IsOpen() && m_database.GetDialect() == odbc::Dialect::SQLite && !SqliteFileUnchanged())
      m_sqliteFile.reset();
    if (m_database.IsOpen() && m_database.GetDialect() == odbc::Dialect::SQLite) {
      // Each decision is a transaction of its own: the rollback journal is emptied at the commit
      // rather than deleted, which spares the file system a new file and its folder's sync per
      // decision. A journal left empty is never taken for one to roll back.
      try {
        m_database.ExecuteNative("PRAGMA journal_mode=TRUNCATE");
      } catch (const odbc::DbException&) {
        // Another connection holds the file busy: the default journal serves as well.
      }
    }
    return m_database.IsOpen();
  } catch (const odbc::DbException& e) {
    FormatDbException("JTH::OpenDatabase", e);
    return false;
  }
}

bool CJobTrapHandler::CloseDatabase() {
  ClosePrinterSets();
  m_userReadEarly.reset();
  if (m_pUsersSet && m_pUsersSet->IsOpen()) m_pUsersSet->Close();
  if (m_pAccountsSet && m_pAccountsSet->IsOpen()) m_pAccountsSet->Close();
  // An SQLite connection stays only while its file is known (see OpenDatabase).
  if (m_database.IsOpen()) {
    if (KeepsConnection())
      KeptConnections::Shared().Keep(m_database, m_sqliteFile);
    else
      m_database.Close();
  }
  return true;
}

bool CJobTrapHandler::KeepsConnection() const {
  if (m_bClosing || m_database.GetDialect() == odbc::Dialect::Unknown) return false;
  return m_database.GetDialect() != odbc::Dialect::SQLite || m_sqliteFile.has_value();
}

std::optional<CJobTrapHandler::FileIdentity> CJobTrapHandler::SqliteFileNow() {
  std::string file;
  struct stat st {};
  if (!odbc::IsSqliteDataSource(kDataSource, &file) || file.empty() || ::stat(file.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileIdentity{file, st.st_dev, st.st_ino};
}

bool CJobTrapHandler::SqliteFileUnchanged() const {
  if (!m_sqliteFile) return false;
  std::optional<FileIdentity> now = SqliteFileNow();
  return now && now->path == m_sqliteFile->path && now->device == m_sqliteFile->device &&
         now->inode == m_sqliteFile->inode;
}

bool CJobTrapHandler::ConnectionAnswers() {
  try {
    CConfigSet probe(&m_database);
    probe.m_strFilter = "1 = 0";
    probe.Open();
    probe.Close();
    return true;
  } catch (const odbc::DbException&) {
    return false;
  }
}

void CJobTrapHandler::ClosePrinterSets() {
  if (m_pPrinterSet && m_pPrinterSet->IsOpen()) m_pPrinterSet->Close();
  if (m_pDefaultPrinterSet && m_pDefaultPrinterSet->IsOpen()) m_pDefaultPrinterSet->Close();
}

BOOL CJobTrapHandler::ReadPrinterRecord(bool withDefaults) {
  ClosePrinterSets();
  m_bPrinterRowFound = Decisions().FindPrinterRecord(*this, GetPrinterName());
  m_nAdvancedCounting = !m_bPrinterRowFound ? -1 : m_pPrinterSet->m_AdvancedCounting ? 1 : 0;
  if (withDefaults) Decisions().ReadDefaultPrinterRow(*this);
  return TRUE;
}

CJobTrapHandler::PrinterTotals CJobTrapHandler::PrinterTotalsAfter(const CJob& job, int sign) const {
  const CPrintersSet& set = *m_pPrinterSet;
  PrinterTotals t;
  // Formed in 64 bits (or as a double) and held between zero and the column's largest value:
  // no job makes a total wrap or go below zero.
  if (set.m_PrinterType == 0 || set.m_PrinterType == 2) {
    std::int64_t total = static_cast<std::int64_t>(set.m_TotalPagesPrinted) +
                         sign * static_cast<std::int64_t>(job.m_dwPages) * job.m_dwCopies;
    t.pages = static_cast<std::int32_t>(std::clamp<std::int64_t>(total, 0, INT32_MAX));
  } else {
    double total =
        sign * static_cast<double>(job.m_dwPages) * job.m_dPaperLength * job.m_dwCopies + set.m_TotalPagesPrinted;
    if (std::isnan(total)) total = set.m_TotalPagesPrinted;
    t.pages = static_cast<std::int32_t>(std::clamp<double>(std::trunc(total), 0, INT32_MAX));
  }
  const double sum = set.m_TotalExpense + sign * job.m_dCost;
  t.expense = std::isfinite(sum) ? std::max(sum, 0.0) : set.m_TotalExpense;
  // Only what changed, by the row's key, with the values in the text: a statement without
  // parameters goes to a database server with the driver's own bookkeeping in one exchange.
  std::string sets;
  if (t.pages != set.m_TotalPagesPrinted) sets = "[TotalPagesPrinted] = " + odbc::FormatInt(t.pages);
  if (!(t.expense == set.m_TotalExpense)) {
    if (!sets.empty()) sets += ", ";
    sets += "[TotalExpense] = " + odbc::FormatGeneral(t.expense, 17);
  }
  if (!sets.empty())
    t.sql = odbc::RenderSql(m_database.GetDialect(), "UPDATE [Printers] SET " + sets + " WHERE [PrinterID] = " +
                                                         odbc::FormatInt(set.m_PrinterID));
  return t;
}

namespace {
const odbc::DbException kPrinterRowGone("01001", 0, "No rows were affected by the update or delete operation.");
}  // namespace

bool CJobTrapHandler::JobFilter_ReCreditPrinterRow(CJob& job, int sign) {
  if (!m_bPrinterRowFound) return true;
  try {
    CPrintersSet& set = *m_pPrinterSet;
    const odbc::Dialect dialect = m_database.GetDialect();
    if (dialect != odbc::Dialect::SQLite && dialect != odbc::Dialect::PostgreSQL) {
      // Others go through the recordset.
      set.Edit();
      PrinterTotals t = PrinterTotalsAfter(job, sign);
      set.m_TotalPagesPrinted = t.pages;
      set.m_TotalExpense = t.expense;
      set.Update();
      return true;
    }
    if (!set.IsOpen() || set.IsEOF()) throw odbc::DbException("24000", 0, "Edit: no current record");
    PrinterTotals t = PrinterTotalsAfter(job, sign);
    if (t.sql.empty()) return true;
    odbc::Statement st(m_database);
    odbc::Check(SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(t.sql.data()), static_cast<SQLINTEGER>(t.sql.size())),
                SQL_HANDLE_STMT, st.get(), "SQLExecDirect");
    SQLLEN count = 0;
    SQLRowCount(st.get(), &count);
    if (count != 1) throw kPrinterRowGone;
    set.m_TotalPagesPrinted = t.pages;
    set.m_TotalExpense = t.expense;
  } catch (const odbc::DbException& e) {
    // A row deleted meanwhile has no totals to keep; any other failure is a refused write.
    if (e.SqlState() == kPrinterRowGone.SqlState())
      FormatDbException("JTH::JobFilter_ReCreditPrinter - 1", e);
    else
      NoteWriteFailure("JTH::JobFilter_ReCreditPrinter", e);
  }
  return true;
}

void CJobTrapHandler::ReCreditPrinterAndMark(CJob& job, bool recredit, DWORD jobId, std::int64_t submitted, int action,
                                             int jobLogId) {
  CPrintersSet& set = *m_pPrinterSet;
  // On a database server an allowed job's printer totals and the decision's mark go in one
  // exchange. When that fails, each is written on its own as before (both write whole values,
  // so writing again is harmless): a total that cannot be written must not cost the mark.
  if (recredit && m_bPrinterRowFound && m_database.GetDialect() == odbc::Dialect::PostgreSQL && set.IsOpen() &&
      !set.IsEOF()) {
    PrinterTotals t = PrinterTotalsAfter(job);
    if (t.sql.empty()) {
      Journal().MarkDecided(m_database, GetPrinterName(), jobId, submitted, action, jobLogId);
      return;
    }
    std::string sql =
        t.sql + ";" + Journal().MarkDecidedSql(m_database.GetDialect(), GetPrinterName(), jobId, submitted, action,
                                               jobLogId);
    odbc::Statement st(m_database);
    SQLRETURN rc = SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
    SQLLEN printerRows = 0;
    if (SQL_SUCCEEDED(rc)) SQLRowCount(st.get(), &printerRows);
    bool ok = SQL_SUCCEEDED(rc);
    if (ok) {
      rc = SQLMoreResults(st.get());
      ok = SQL_SUCCEEDED(rc);
    }
    if (ok) {
      if (printerRows == 1) {
        set.m_TotalPagesPrinted = t.pages;
        set.m_TotalExpense = t.expense;
      } else {
        FormatDbException("JTH::JobFilter_ReCreditPrinter - 1", kPrinterRowGone);
      }
      return;
    }
  }
  if (recredit) JobFilter_ReCreditPrinterRow(job);
  Journal().MarkDecided(m_database, GetPrinterName(), jobId, submitted, action, jobLogId);
}

BOOL CJobTrapHandler::ResumeJobByName(const CString& printer, DWORD jobId, DWORD command) {
  sp::HANDLE handle = nullptr;
  if (!sp::OpenPrinter(printer, &handle, sp::PRINTER_ACCESS_ADMINISTER)) return FALSE;
  bool ok = sp::SetJob(handle, jobId, command);
  DWORD error = sp::GetLastError();
  sp::ClosePrinter(handle);
  sp::SetLastError(ok ? 0 : error);
  return ok ? TRUE : FALSE;
}

double CJobTrapHandler::RoundMoney(double amount) {
  // Cut to five places towards zero; an amount past what 64 bits of hundred-thousandths hold stays
  // at the largest one rather than wrapping, and one that is no number is nothing.
  const double scaled = amount * 100000.0;
  if (std::isnan(scaled)) return 0;
  constexpr double kLimit = 9.2e18;  // just under 2^63
  if (scaled >= kLimit) return kLimit * 0.00001;
  if (scaled <= -kLimit) return -kLimit * 0.00001;
  return static_cast<double>(static_cast<std::int64_t>(scaled)) * 0.00001;
}

void CJobTrapHandler::NoteWriteFailure(const char* where, const odbc::DbException& e) {
  DebugLog("ERROR: %s - %d - the database refused a write: %s (%s)", where, m_dwCurrentJobId, e.Text().c_str(),
           e.SqlState().c_str());
  if (!m_bWriteRefused) m_sWriteError = e.Text();
  m_bWriteRefused = true;
}

void CJobTrapHandler::NoteDatabaseFailure(const char* where, const odbc::DbException& e) {
  DebugLog("ERROR: %s - %d - the database failed: %s (%s)", where, m_dwCurrentJobId, e.Text().c_str(),
           e.SqlState().c_str());
  if (!m_bWriteRefused) m_sWriteError = e.Text();
  m_bWriteRefused = true;
}

void CJobTrapHandler::CheckWritesTaken(const char* what) const {
  if (m_bWriteRefused) throw WriteRefused(std::string(what) + ": " + m_sWriteError);
}

bool CJobTrapHandler::PrinterLogsJobs() const {
  return m_pPrinterSet->IsOpen() && !m_pPrinterSet->IsEOF() && m_pPrinterSet->m_LogJobs;
}

CString CJobTrapHandler::QuoteForSql(const CString& text) {
  if (text.find('\'') == CString::npos) return text;
  CString out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

void CJobTrapHandler::ReportHandlerEvent(DWORD eventId, const CString& s1, const CString& s2) {
  CEventLog log("Haldsvc");
  const char* strings[] = {s1.c_str(), s2.c_str(), "Unknown", "None"};
  log.Report(EVENTLOG_ERROR_TYPE, 0, eventId, 4, strings);
  log.Close();
}

void CJobTrapHandler::HandleNewJob(DWORD jobId) {
  CJob job(GetPrinterName(), jobId);
  Retry retry;
  {
    std::lock_guard lock(m_mx);
    auto it = m_retries.find(jobId);
    if (it != m_retries.end()) {
      retry = it->second;
      m_retries.erase(it);
    }
  }
  if (job.GetStatus() != 0) {
    DebugLog("  JTH::HandleNewJob - %d - job object is not valid, aborting", jobId);
    // A job that is gone is left alone; one that could not be read for another reason would stay
    // paused for ever, so it prints as any failed decision does. When it cannot even be let go
    // (the spooler does not answer), it is tried again later rather than forgotten.
    if (job.GetStatus() != platform::kErrorInvalidParameter &&
        !ResumeJobByName(GetPrinterName(), jobId, sp::JOB_CONTROL_RESUME)) {
      const DWORD error = sp::GetLastError();
      if (error == platform::kErrorInvalidParameter) return;  // gone meanwhile
      retry.wait = retry.wait ? std::min<DWORD>(retry.wait * 2, kRetryLongestWait) : kRetryFirstWait;
      retry.due = GetTickCount64() + retry.wait;
      DebugLog("ERROR:  JTH::HandleNewJob - %d - Failed to resume: %d, trying again in %u ms", jobId, error,
               retry.wait);
      std::lock_guard lock(m_mx);
      m_retries[jobId] = retry;
    }
    return;
  }
  DebugLog("  ___________________________________________________________________");
  m_dwCurrentJobId = jobId;
  const JOB_INFO_2& info = job.GetJobInfo();
  DebugLog("  JTH::HandleNewJob - %d - START PROCESSING - Printer: %s, NTPages: %d, Owner: %s", jobId,
           QuoteForSql(GetPrinterName()).c_str(), info.totalPages, info.userName.c_str());

  int action = kAllow;  // an exception before the action is chosen counts as allow
  // `committed`: the decision is written, so a failure after it keeps nothing to charge again.
  bool databaseAway = false, counted = false, asking = false, committed = false;
  m_bWriteRefused = false;
  m_sWriteError.clear();
  try {
    bool unproven = false;
    if (!OpenDatabase(&unproven)) {
      DebugLog("  JTH::HandleNewJob - %d - OpenDatabase Failed", jobId);
      databaseAway = true;
      throw TextError("Can't open database");
    }
    DebugLog("  JTH::HandleNewJob - %d - OpenDatabase", jobId);
    // On an embedded database every connection shares one file lock: a reader waits for another
    // printer's commit and holds it up in turn, and SQLite's busy handler sleeps whole
    // milliseconds between tries. The decision's reads there take the decision lock too (not the
    // counting, which may take long).
    std::unique_lock<DecisionLock> readLock;
    if (m_database.GetDialect() == odbc::Dialect::SQLite) readLock = LockDecisions();
    m_config.Clear();
    bool loaded = false;
    try {
      loaded = m_config.Load();
    } catch (const odbc::DbException& e) {
      // The server may have ended a kept connection since the last job (a restart): the
      // configuration is read once more on a new one before the job counts as failed.
      if (!unproven) throw;
      DebugLog("  JTH::HandleNewJob - %d - the kept connection failed (%s), opening a new one", jobId,
               e.SqlState().c_str());
      m_database.Close();
      if (!OpenDatabase()) {
        databaseAway = true;
        throw TextError("Can't open database");
      }
      m_config.Clear();
      loaded = m_config.Load();
    }
    if (!loaded) throw TextError("Can't read configuration");

    DebugLog("  JTH::HandleNewJob - %d - Read Printer Record...", jobId);
    ReadPrinterRecord(true);

    bool askClient = false, runUserFilter = true;
    DebugLog("  JTH::HandleNewJob - Checking Authentication options");
    bool accounts = Decisions().HasAccounts(*this);
    long clientAction = m_pPrinterSet->m_ClientAction;
    switch (clientAction & 15) {
      case 1: askClient = true; break;
      case 2: case 3: askClient = true; runUserFilter = false; break;
      case 4: case 5: askClient = accounts; break;
      case 6: case 7: askClient = accounts; runUserFilter = !accounts; break;
      default: break;
    }

    if (readLock) readLock.unlock();

    if (!job.GetJob() || job.GetStatus() != 0) {
      DebugLog("  JTH::HandleNewJob - %d - Failed to read job...", jobId);
      ReportHandlerEvent(kEvtJobReadFailed, "JTH::HandleNewJob", std::to_string(jobId));
      throw TextError("Couldn't read job");
    }

    DebugLog("  JTH::HandleNewJob - %d - Count Pages...", jobId);
    const bool pagesKnown = Decisions().CountJobPages(*this, job);
    counted = true;

    // The owner's row is read before the lock; the charge under it checks that the balance is
    // still the one read.
    if (runUserFilter) Decisions().ReadUserEarly(*this, job);

    DebugLog("  JTH::HandleNewJob - %d - Getting Lock...", jobId);
    auto decisionLock = LockDecisions();
    DebugLog("  JTH::HandleNewJob - %d - Got Lock...", jobId);
    Journal().Attach(m_database);
    // Kept jobs are charged first; a refusal there is met again by this decision's own writes,
    // and a step of this decision that failed before stays noted.
    {
      const bool failed = m_bWriteRefused;
      const std::string text = m_sWriteError;
      ChargeKeptJobs();
      m_bWriteRefused = failed;
      m_sWriteError = text;
    }

    int jobLogId = -1;
    BOOL found = FALSE;
    char balance[256] = {0}, newBalance[256] = {0};
    if (std::optional<DecisionJournal::Decided> recorded =
            Journal().TakeUnfinished(GetPrinterName(), jobId, info.submitted)) {
      // Charged and logged before the service stopped; only its release was left to do.
      action = recorded->action;
      jobLogId = recorded->jobLogId;
      committed = true;
      // A cancellation or a job that does not print gives back exactly what was charged then.
      if (action == kAskClient || action == kAllow) RestoreCharge(job, jobLogId);
      DebugLog("  JTH::HandleNewJob - %d - Decided before the service stopped, carrying out action %d", jobId, action);
    } else {
      DebugLog("JTH::HandleNewJob - %d - Read Printer...", jobId);
      int r = Decisions().CheckPrinterRestrictions(*this, job);
      // A job nothing could count does not print free: held or deleted as the service's setting says.
      if (r == 1 && !pagesKnown) r = Decisions().UncountableJob(*this, job);
      DebugLog("JTH::HandleNewJob - %d - Done Read Printer...", jobId);

      // The charge, the job-log row, the printer's totals and the mark naming this decision are
      // written together or not at all; the job is let go only after they are.
      Transaction transaction(m_database);
      CString userName;
      long userId = 0;
      if (r == 1 && runUserFilter) {
        DebugLog("JTH::HandleNewJob - %d - Read User...", jobId);
        r = Decisions().JobFilter_User(*this, job, found, userName, userId, balance, newBalance, FALSE);
        DebugLog("JTH::HandleNewJob - %d - Done Read User...", jobId);
        // 0: the charge could not be written; the job must not go uncharged.
        if (r == 0) throw WriteRefused("the charge was not written: " + m_sWriteError);
      }
      int chosen = r == 2 ? kDelete : r == 3 ? kPause : kAllow;
      if (askClient && chosen == kAllow) chosen = kAskClient;

      jobLogId = Decisions().LogJob(*this, job, chosen, found, userName, userId);
      if (jobLogId < 0 && PrinterLogsJobs()) throw WriteRefused("the job-log row was not written: " + m_sWriteError);
      ReCreditPrinterAndMark(job, chosen == kAllow, jobId, info.submitted, chosen, jobLogId);
      CheckWritesTaken("the decision was not written");
      transaction.Commit();
      committed = true;
      if (Journal().SetDatabaseAway(false)) ReportDatabaseBack();
      // Named in the marks of other printers' decisions until the job is let go.
      Journal().Committed(GetPrinterName(), jobId, info.submitted, chosen, jobLogId);
      action = chosen;
    }
    if (askClient && action == kAskClient) {
      // The decision stays in the journal until the reply is carried out: a restart asks again
      // under it rather than deciding (and charging) the job anew.
      asking = true;
      Decisions().RequestClientAction(*this, jobLogId, clientAction, job, *m_pAccountsSet, balance, newBalance,
                                      m_config.GetInt("nClientModuleTimeout"), m_pPrinterSet->m_PrinterType);
    }
    ClosePrinterSets();
    // The decision is written; letting the job go is the spooler's work and needs no lock, so the
    // other printers' decisions do not wait for it.
    decisionLock.unlock();
    switch (action) {
      case kAllow:
        DebugLog("  JTH::HandleNewJob - %d - Resuming", jobId);
        if (!job.Resume()) DebugLog("ERROR:  JTH::HandleNewJob - %d - Failed to resume: %d", jobId, sp::GetLastError());
        WatchLetGo(job, jobLogId);
        break;
      case kDelete:
        DebugLog("  JTH::HandleNewJob - %d - Deleting", jobId);
        job.Cancel();
        break;
      case kPause:
        DebugLog("  JTH::HandleNewJob - %d - Leaving Paused", jobId);
        m_pTrap->ForgetHeld(jobId);  // decided: a restart does not decide it again
        break;
      default:
        break;
    }
  } catch (const odbc::DbException& e) {
    // The database failed part-way: nothing of the decision was written, the job is charged later.
    DebugLog("ERROR: JTH::HandleNewJob - %d - database error: %s (%s)", jobId, e.Text().c_str(), e.SqlState().c_str());
    asking = false;
    action = ReleaseFailedJob(job, jobId,
                     committed           ? Unrecorded::No
                     : DatabaseAnswers() ? Unrecorded::WriteRefused
                                         : Unrecorded::DatabaseAway,
                     counted, e.Text());
  } catch (const std::exception& e) {
    // Any step the database failed (a read taken for "no row" included) makes the decision one
    // that could not be recorded, whatever was raised at its end.
    DebugLog("ERROR: JTH::HandleNewJob - %d - *EH*: %s", jobId, e.what());
    asking = false;
    const Unrecorded why = committed      ? Unrecorded::No
                           : databaseAway ? Unrecorded::DatabaseAway
                           : !m_bWriteRefused ? Unrecorded::No
                           : DatabaseAnswers() ? Unrecorded::WriteRefused
                                               : Unrecorded::DatabaseAway;
    action = ReleaseFailedJob(job, jobId, why, counted, m_sWriteError);
  } catch (...) {
    DebugLog("ERROR: JTH::HandleNewJob - %d - *EH*: UNKNOWN", jobId);
    asking = false;
    const Unrecorded why = committed || !m_bWriteRefused ? Unrecorded::No
                           : DatabaseAnswers()           ? Unrecorded::WriteRefused
                                                         : Unrecorded::DatabaseAway;
    action = ReleaseFailedJob(job, jobId, why, counted, m_sWriteError);
  }

  if (action == kAllow) ResumeCheck(job, jobId);
  if (!asking) Journal().CarriedOut(GetPrinterName(), jobId, info.submitted);
  if (m_bHoldForRetry) {
    // Held for want of a record: decided again after a wait, as a job that could not be let go.
    m_bHoldForRetry = false;
    retry.wait = retry.wait ? std::min<DWORD>(retry.wait * 2, kRetryLongestWait) : kRetryFirstWait;
    retry.due = GetTickCount64() + retry.wait;
    DebugLog("  JTH::HandleNewJob - %d - held until it can be recorded, trying again in %u ms", jobId, retry.wait);
    std::lock_guard lock(m_mx);
    m_retries[jobId] = retry;
  }

  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d", now.wDay, now.wMonth, now.wYear % 100,
                now.wHour, now.wMinute, now.wSecond);
  DebugLog("  JTH::HandleNewJob - %d - DONE PROCESSING - %s", jobId, stamp);
  CloseDatabase();
}

void CJobTrapHandler::ResumeCheck(CJob& job, DWORD jobId) {
  if (!job.GetJob() || !(job.GetJobInfo().status & sp::JOB_STATUS_PAUSED)) return;
  DebugLog("Warning: JTH::HandleNewJob - %d - Did not resume: GetLastError()==%d", jobId, sp::GetLastError());
  for (int round = 0; round < 3; ++round) {
    DebugLog("Warning: JTH::HandleNewJob - %d - Unpausing again! ", jobId);
    ResumeJobByName(GetPrinterName(), jobId, sp::JOB_CONTROL_RESUME);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (job.GetJob() && !(job.GetJobInfo().status & sp::JOB_STATUS_PAUSED)) return;
  }
}

DecisionJournal& CJobTrapHandler::Journal() {
  std::lock_guard lock(m_journalLock);
  if (!m_pJournal) m_pJournal = DecisionJournal::ForService();
  return *m_pJournal;
}

bool CJobTrapHandler::DatabaseAnswers() {
  try {
    if (m_database.IsOpen()) m_database.Close();
    m_sqliteFile = SqliteFileNow();
    m_database.OpenEx(kConnect, odbc::Database::noOdbcDialog);
    if (m_database.IsOpen() && m_database.GetDialect() == odbc::Dialect::SQLite && !SqliteFileUnchanged())
      m_sqliteFile.reset();
    return m_database.IsOpen() && ConnectionAnswers();
  } catch (const odbc::DbException&) {
    return false;
  }
}

int CJobTrapHandler::ReleaseFailedJob(CJob& job, DWORD jobId, Unrecorded why, bool counted, const std::string& text) {
  if (why != Unrecorded::No) {
    // Counted from the spool file (no printer row can be read); priced when it is charged.
    ClosePrinterSets();
    if (!counted) {
      job.GetJob();
      try {
        Decisions().CountJobPages(*this, job);
      } catch (...) {
        DebugLog("ERROR: JTH::HandleNewJob - %d - could not count the job", jobId);
      }
      // Without a count of its own the job is charged what the spooler counted, never nothing.
      if (job.m_dwPages == 0) {
        job.m_dwPages = job.GetJobInfo().totalPages;
        job.m_dwCopies = std::max<DWORD>(job.GetJobInfo().requestedCopies, 1);
      }
    }
    // A job nothing can count does not print free while the database is away either; one that is
    // held is decided again when the service next starts.
    if (job.m_dwPages == 0) {
      const int r = Decisions().UncountableJob(*this, job);
      if (r == kDelete) job.Cancel();
      if (r == kDelete || r == kPause) return r;
    }
    const JOB_INFO_2& info = job.GetJobInfo();
    DecisionJournal::KeptJob kept;
    kept.printer = GetPrinterName();
    kept.user = info.userName;
    kept.machine = info.machineName;
    kept.document = info.document;
    kept.jobId = jobId;
    kept.submitted = info.submitted;
    kept.status = info.status;
    kept.priority = info.priority;
    kept.pages = job.m_dwPages;
    kept.copies = job.m_dwCopies;
    kept.color = job.m_bColor;
    kept.duplex = job.m_bDuplex;
    kept.paperWidth = job.m_dPaperWidth;
    kept.paperLength = job.m_dPaperLength;
    const bool away = why == Unrecorded::DatabaseAway;
    const bool keptNow = Journal().Keep(kept);
    std::string where;
    int unrecorded = kAllow;
    if (keptNow) {
      DebugLog("  JTH::HandleNewJob - %d - Database %s: %d pages kept to be charged later", jobId,
               away ? "away" : "refused the decision", static_cast<int>(kept.pages));
      where = "jobs that print meanwhile are kept in " + Journal().Path() + " and charged later";
    } else {
      // Recorded nowhere, the job would print free: it does not print now. Held, it is decided
      // again once the database or the journal takes it; or cancelled, as the setting for jobs
      // nothing can count says.
      unrecorded = Decisions().UnrecordedJobAction() == kDelete ? kDelete : kPause;
      where = "job " + std::to_string(jobId) + " of " + info.userName + " on " + GetPrinterName() +
              " could not be kept in " + Journal().Path() + " either (" + Journal().LastError() + ") and " +
              (unrecorded == kDelete ? "is cancelled" : "stays held until it can be recorded");
      DebugLog("ERROR: JTH::HandleNewJob - %d - Database %s: %s", jobId, away ? "away" : "refused the decision",
               where.c_str());
    }
    // One event when the outage begins, and one when jobs begin to be held for want of a record.
    const bool outageBegins = Journal().SetDatabaseAway(true);
    const bool keepingChanged = Journal().SetKeepFailing(!keptNow);
    if (outageBegins || (keepingChanged && !keptNow)) {
      if (away)
        ReportHandlerEvent(kEvtDatabaseOpenFailed, "the database does not answer", where);
      else
        ReportHandlerEvent(kEvtDatabaseWriteFailed, text, where);
    }
    // A connection that could not write (one opened read-only, say) is not kept for the next job.
    if (m_database.IsOpen()) m_database.Close();
    if (unrecorded == kDelete) {
      job.Cancel();
      return kDelete;
    }
    if (unrecorded == kPause) {
      m_bHoldForRetry = true;
      return kPause;
    }
  }
  if (!ResumeJobByName(GetPrinterName(), jobId, sp::JOB_CONTROL_RESUME))
    DebugLog("ERROR:  JTH::HandleNewJob - %d - Failed to resume: %d", jobId, sp::GetLastError());
  return kAllow;
}

void CJobTrapHandler::RecordedJob(const DecisionJournal::KeptJob& k, CJob& job) {
  JOB_INFO_2 info;
  info.jobId = k.jobId;
  info.printerName = k.printer;
  info.userName = k.user;
  info.machineName = k.machine;
  info.document = k.document;
  info.submitted = k.submitted;
  info.status = k.status;
  info.priority = k.priority;
  job.SetRecordedInfo(info);
  job.m_dwPages = k.pages;
  job.m_dwCopies = k.copies;
  job.m_bColor = static_cast<BYTE>(k.color);
  job.m_bDuplex = static_cast<BYTE>(k.duplex);
  job.m_dPaperWidth = k.paperWidth;
  job.m_dPaperLength = k.paperLength;
}

bool CJobTrapHandler::ChargeKeptJobs() {
  std::vector<DecisionJournal::KeptJob> kept = Journal().KeptFor(GetPrinterName());
  for (const DecisionJournal::KeptJob& k : kept) {
    if (k.refund) {
      if (!GiveBackKept(k)) return false;
      continue;
    }
    CJob job;
    RecordedJob(k, job);
    try {
      m_bWriteRefused = false;
      Transaction transaction(m_database);
      job.m_dCost = Decisions().PriceCountedJob(*this, job);
      BOOL found = FALSE;
      CString userName;
      long userId = 0;
      // It printed already: charged as the device-log copies are, below zero when need be.
      if (Decisions().JobFilter_User(*this, job, found, userName, userId, nullptr, nullptr, TRUE) == 0)
        throw TextError("the charge was not written");
      if (Decisions().LogJob(*this, job, kAllow, found, userName, userId) < 0 && PrinterLogsJobs())
        throw TextError("the job-log row was not written");
      JobFilter_ReCreditPrinterRow(job);
      Journal().MarkCharged(m_database, k.seq);
      CheckWritesTaken("the charge was not written");
      transaction.Commit();
      Journal().Charged(k.seq);
      if (Journal().SetDatabaseAway(false)) ReportDatabaseBack();
      DebugLog("  JTH::ChargeKeptJobs - %d - charged %s %.5f for %d pages kept while the database was away", k.jobId,
               k.user.c_str(), job.m_dCost, static_cast<int>(k.pages));
    } catch (const odbc::DbException& e) {
      DebugLog("ERROR: JTH::ChargeKeptJobs - %d - %s (%s)", k.jobId, e.Text().c_str(), e.SqlState().c_str());
      return false;
    } catch (const std::exception& e) {
      DebugLog("ERROR: JTH::ChargeKeptJobs - %d - %s", k.jobId, e.what());
      return false;
    }
  }
  return true;
}

bool CJobTrapHandler::RetryKeptJobs() {
  auto now = std::chrono::steady_clock::now();
  if (now - m_lastKeptTry < kKeptRetry) return KeptOrWatched();
  m_lastKeptTry = now;
  CheckLetGoJobs();
  if (!Journal().HasKeptFor(GetPrinterName())) return KeptOrWatched();
  try {
    if (OpenDatabase()) {
      m_config.Clear();
      if (m_config.Load()) {
        ReadPrinterRecord(true);
        auto decisionLock = LockDecisions();
        Journal().Attach(m_database);
        // Tried afresh next time when it failed: this connection may be unable to write.
        if (!ChargeKeptJobs() && m_database.IsOpen()) m_database.Close();
      }
    }
  } catch (const odbc::DbException& e) {
    DebugLog("ERROR: JTH::ChargeKeptJobs - %s (%s)", e.Text().c_str(), e.SqlState().c_str());
    if (m_database.IsOpen()) m_database.Close();
  } catch (...) {
    DebugLog("  JTH::ChargeKeptJobs - unhandled exception caught");
  }
  CloseDatabase();
  return KeptOrWatched();
}

bool CJobTrapHandler::KeptOrWatched() {
  {
    std::lock_guard lock(m_letGoLock);
    if (!m_letGo.empty()) return true;
  }
  return Journal().HasKeptFor(GetPrinterName());
}
