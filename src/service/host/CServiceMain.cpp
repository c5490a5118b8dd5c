#include "service/host/CServiceMain.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "db/CUsersSet.h"
#include "db/DbHelpers.h"
#include "db/Upgrade.h"
#include "platform/odbc/DataSources.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/SqlText.h"
#include "service/host/CPrintServerRegistrar.h"
#include "service/kit/CEventLog.h"
#include "service/kit/CModulePath.h"
#include "service/kit/CRegistry.h"
#include "service/kit/CSvcMgr.h"
#include "service/kit/DebugLog.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/LocalClock.h"
#include "service/printer/TickClock.h"

namespace sc = platform::svcctl;

namespace {
constexpr const char* kConnect = "DSN=Varnholt";
constexpr const char* kServiceName = "Haldsvc";
constexpr std::uint64_t kDefaultSleepPeriod = 300000;
constexpr std::uint64_t kRegistrationPeriod = 60000;

std::int64_t DayNumber(std::int64_t seconds) {
  return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

SYSTEMTIME LocalAt(std::int64_t seconds) {
  return ToLocalTime(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds)));
}

// Whether a user row with a schedule is due now. A row is credited at most once per period: a
// frequency of 0 counts as 1, and a monthly row already completed this month is not due again.
bool IsBalanceUpdateDue(const CUsersSet& row, bool neverCompleted, std::int64_t nowSeconds, const SYSTEMTIME& now) {
  const int frequency = std::max<int>(1, row.m_UpdateFrequency);
  const std::int64_t today = DayNumber(nowSeconds);
  const std::int64_t lastDay = neverCompleted ? 0 : DayNumber(row.m_UpdateLastCompleted);
  bool due = false;
  switch (row.m_UpdateSchedule) {
    case 1:
      due = neverCompleted || today >= lastDay + frequency;
      break;
    case 2:
      due = (neverCompleted || today >= lastDay + 7LL * frequency) && now.wDayOfWeek + 1 == row.m_UpdateFrequencySpecific;
      break;
    case 3:
      if (neverCompleted) {
        due = now.wDay == row.m_UpdateFrequencySpecific;
      } else {
        SYSTEMTIME last = LocalAt(row.m_UpdateLastCompleted);
        int target = last.wMonth + frequency;
        if (target > 12) target -= 12;
        bool doneThisMonth = last.wYear == now.wYear && last.wMonth == now.wMonth;
        due = now.wMonth == target && now.wDay == row.m_UpdateFrequencySpecific && !doneThisMonth;
      }
      break;
    default:
      due = false;
  }
  return due && row.m_UpdateTimeOfDay < now.wHour;
}

// While it lives, tells the service manager every `intervalMs` that the stop goes on, so that a
// stop that takes long (a decision finishing, a slow spooler or database) is not ended by the
// manager's stop time-out. Nothing is told outside a service manager.
class StopProgress {
 public:
  StopProgress(CServiceBase& service, std::uint32_t intervalMs) : service_(service), intervalMs_(intervalMs) {
    if (!service_.IsRunningAsService()) return;
    thread_ = std::thread([this] {
      std::unique_lock l(m_);
      // Checkpoint 1 was the stop's first report.
      for (DWORD checkpoint = 2; !cv_.wait_for(l, std::chrono::milliseconds(intervalMs_), [this] { return done_; });
           ++checkpoint)
        service_.ReportStatus(sc::SERVICE_STOP_PENDING, 0, checkpoint, 3 * intervalMs_, 0);
    });
  }
  ~StopProgress() {
    {
      std::lock_guard l(m_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  CServiceBase& service_;
  std::uint32_t intervalMs_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

long long CountRows(odbc::Database& db, const std::string& table) {
  std::string sql = "SELECT COUNT(*) FROM " + odbc::RenderIdentifier(db.GetDialect(), table);
  odbc::Statement st(db);
  odbc::Check(SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_HANDLE_STMT, st.get(), "count");
  odbc::Check(SQLFetch(st.get()), SQL_HANDLE_STMT, st.get(), "count");
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  odbc::Check(SQLGetData(st.get(), 1, SQL_C_SBIGINT, &value, 0, &indicator), SQL_HANDLE_STMT, st.get(), "count");
  return indicator == SQL_NULL_DATA ? 0 : static_cast<long long>(value);
}
}  // namespace

// Names what the main thread waits for while it lives.
struct CServiceActivity {
  CServiceMain& service;
  CServiceActivity(CServiceMain& s, const char* text) : service(s) {
    std::lock_guard l(service.m_activityLock);
    service.m_activity = text;
  }
  ~CServiceActivity() {
    std::lock_guard l(service.m_activityLock);
    service.m_activity.clear();
  }
};

std::string CServiceMain::Activity() const {
  std::lock_guard l(m_activityLock);
  return m_activity;
}

CServiceMain::CServiceMain(std::unique_ptr<IServiceParts> parts)
    : CServiceBase(&CServiceMain::WorkerEntry,
                   sc::SERVICE_ACCEPT_STOP | sc::SERVICE_ACCEPT_PAUSE_CONTINUE | sc::SERVICE_ACCEPT_SHUTDOWN, 5000),
      m_parts(parts ? std::move(parts) : MakeServiceParts()) {
  m_config.SetDataSource("ODBC;DSN=Varnholt");
  // Sockets need no start-up on this system.
}

CServiceMain::~CServiceMain() {
  RequestStop();
  JoinWorker();
  m_parts->StopUpdateReceiver();
}

unsigned CServiceMain::WorkerEntry(CServiceBase* service) { return static_cast<CServiceMain*>(service)->MainThread(); }

void CServiceMain::RequestStop() {
  {
    std::lock_guard l(m_stopLock);
    m_stopSignalled = true;
    m_stopRequested = true;
  }
  m_stopCv.notify_all();
  m_parts->RequestStop();
  WakeWorker();
}

void CServiceMain::OnStop() {
  RequestStop();
  JoinWorker();
}

void CServiceMain::OnShutdown() { OnStop(); }

bool CServiceMain::WaitStop(std::uint32_t ms) {
  std::unique_lock l(m_stopLock);
  // The request stays set: a stop seen by one wait (the start-up retry) still ends the loop.
  return WaitOnTickClock(m_stopCv, l, ms, [this] { return m_stopSignalled; });
}

void CServiceMain::ReportDatabaseError(const odbc::DbException& e) {
  if (!m_pEventLog) return;
  const char* strings[] = {e.Text().c_str(), e.SqlState().c_str()};
  m_pEventLog->Report(EVENTLOG_ERROR_TYPE, 0, kEvtDatabaseOpenFailed, 2, strings);
}

unsigned CServiceMain::MainThread() {
  try {
    if (StartUp()) {
      for (;;) {
        WaitWhilePaused([this] { return StopRequested(); });
        if (WaitStop(1000)) break;
        RunPass();
      }
    }
  } catch (const odbc::DbException& e) {
    if (m_monitorStarted) {
      m_parts->DestroyMonitorManager();
      m_monitorStarted = false;
    }
    ReportDatabaseError(e);
    ReportStatusText("stopped: database error: " + e.Text());
    // Ended by the database: a service manager that restarts failed services tries again.
    m_exitCode = 1;
  }
  if (m_exitCode) SetLastErrorCode(sc::ERROR_SERVICE_SPECIFIC_ERROR);
  TearDown();
  return m_exitCode;
}

void CServiceMain::TellStartProblem(const std::string& text, bool fatal) {
  DebugLog("%sServiceMain::MainThread() - %s", fatal ? "ERROR: " : "WARNING: ", text.c_str());
  ReportError(fatal ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, text.c_str());
  if (m_consoleMode) {
    std::fprintf(stderr, "%s%s\n", fatal ? "" : "warning: ", text.c_str());
    std::fflush(stderr);
  }
}

void CServiceMain::Refuse(const std::string& text) {
  TellStartProblem(text, true);
  ReportStatusText("stopped: " + text);
  m_exitCode = 1;
}

bool CServiceMain::StartUp() {
  m_eventLog = std::make_unique<CEventLog>(kServiceName);
  m_pEventLog = m_eventLog.get();
  CModulePath self;
  m_pEventLog->RegisterSource(kServiceName, self.GetPath().c_str(), 7);
  ReportStatusText("starting");

  {
    CRegistry reg;
    if (reg.Connect(HKEY_LOCAL_MACHINE) && reg.Create("System\\CurrentControlSet\\Control\\Print"))
      reg.SetValue("DisableServerFilePooling", DWORD{1});
  }

  std::string fatal;
  for (const auto& problem : m_parts->CheckSettings()) {
    TellStartProblem(problem.text, problem.fatal);
    if (problem.fatal && fatal.empty()) fatal = problem.text;
  }
  if (!fatal.empty()) {
    ReportStatusText("stopped: " + fatal);
    m_exitCode = 1;
    return false;
  }

  DebugLog("ServiceMain::MainThread() - Database_TestConnectivity");
  {
    CServiceActivity doing(*this, "the database, to open it and bring its schema up to date (a database that "
                                  "another program holds locked keeps each step waiting for the driver's time-out)");
    if (!Database_TestConnectivity()) return false;
  }
  // A stop that came while the database was being waited for ends the start-up here.
  if (StopRequested()) return false;
  DebugLog("ServiceMain::MainThread() - Database_RegisterServer");
  {
    CServiceActivity doing(*this, "the database, to register this print server");
    Database_RegisterServer();
  }

  m_parts->StartUpdateReceiver();
  m_parts->StartMonitorManager(m_csDecision);
  m_monitorStarted = true;
  if (std::string failure = m_parts->MonitorStartFailure(); !failure.empty()) {
    Refuse(failure);
    return false;
  }

  if (m_bMaster) UpdateScheduledBalances();
  DebugLog("CServiceMain::MainThread - Waiting till it's time to update...");

  m_sleepPeriod = kDefaultSleepPeriod;
  try {
    // A missing or unusable value keeps the default; 0 would run the master's work every second.
    int configured = odbc::ParseIntC(m_config.GetString("nMainServiceSleepTimer"));
    if (configured > 0) m_sleepPeriod = static_cast<std::uint64_t>(configured);
  } catch (const odbc::DbException& e) {
    DebugLog("ServiceMain::MainThread() -- WARNING: Database connection lost --");
    ReportDatabaseError(e);
  }

  const std::uint64_t now = GetTickCount64();
  m_nextScheduledWork = now + m_sleepPeriod;
  m_nextRegistration = now + kRegistrationPeriod;
  const int interval = std::max(0, m_config.GetInt("nMFPDownloadRepeatMinutesInterval"));
  m_nextDownload = now + static_cast<std::uint64_t>(interval) * 60000;
  m_lastDownloadStart = 0;
  m_pass = 0;
  m_databaseAway = false;
  // Said only now: a start that ends in its start-up was no start.
  m_pEventLog->Report(EVENTLOG_INFORMATION_TYPE, 0, kEvtServiceStarted, 0, nullptr);
  m_started = true;
  ReportStatusText(kRunningText);
  return true;
}

void CServiceMain::RunPass() {
  const std::uint64_t now = GetTickCount64();
  if (now > m_nextScheduledWork) {
    if (m_bMaster) {
      CServiceActivity doing(*this, "the database, for the scheduled balance updates and the job-log trim");
      UpdateScheduledBalances();
      PurgeJobLog();
    }
    m_nextScheduledWork = now + m_sleepPeriod;
  }
  if (now > m_nextRegistration) {
    CServiceActivity doing(*this, "the database, to register this print server");
    Database_RegisterServer();
    m_nextRegistration = now + kRegistrationPeriod;
  }
  // Every 15 seconds the spooler's printers are looked at again, so a queue added meanwhile is
  // watched without a restart.
  if (m_pass % 15 == 7) m_parts->RescanPrinters();
  const bool reload = m_databaseAway ? m_pass >= m_nextDatabaseTry : m_pass % 30 == 0;
  if (reload) {
    try {
      CServiceActivity doing(*this, "the database, to read the settings");
      m_config.Load();
    } catch (const odbc::DbException& e) {
      // The database is away: the service goes on (jobs are decided as far as the database lets
      // them be) and tries again after 30, 60, 120 ... up to 600 passes.
      if (!m_databaseAway) {
        DebugLog("ServiceMain::MainThread() -- WARNING: Database connection lost --");
        ReportDatabaseError(e);
        m_databaseRetryPasses = 30;
      } else {
        DebugLog("ServiceMain::MainThread() -- WARNING: Database still not reachable, next try in %llu s",
                 static_cast<unsigned long long>(std::min<std::uint64_t>(m_databaseRetryPasses * 2, 600)));
        m_databaseRetryPasses = std::min<std::uint64_t>(m_databaseRetryPasses * 2, 600);
      }
      m_databaseAway = true;
      m_nextDatabaseTry = m_pass + m_databaseRetryPasses;
      ++m_pass;
      return;
    }
    if (m_databaseAway) {
      DebugLog("ServiceMain::MainThread() -- the database can be reached again");
      ReportError(EVENTLOG_INFORMATION_TYPE, "The database can be reached again.");
      m_databaseAway = false;
    }
    SYSTEMTIME local;
    GetLocalTime(&local);
    std::string start = m_config.GetString("sMFPDownloadStartTime");
    if (start.empty()) start = "3:0:0";
    int hour = -1, minute = -1, second = -1;
    std::sscanf(start.c_str(), "%d:%d:%d", &hour, &minute, &second);
    const bool farEnough = (GetTickCount64() - m_lastDownloadStart) / 1000 > 60;
    const bool due = (local.wHour == hour && local.wMinute == minute) || now > m_nextDownload;
    if (due && farEnough) {
      DebugLog("ServiceMain::MainThread() -- MFP Schedule starting");
      const int interval = std::max(0, m_config.GetInt("nMFPDownloadRepeatMinutesInterval"));
      m_nextDownload = GetTickCount64() + static_cast<std::uint64_t>(interval) * 60000;
      m_lastDownloadStart = GetTickCount64();
      m_parts->QueryMfpAllHandlers();
    }
  }
  ++m_pass;
}

void CServiceMain::TearDown() {
  DebugLog("ServiceMain::MainThread() -- m_StopEvent");
  if (m_monitorStarted) {
    CServiceActivity doing(*this, "the printer queues, which finish the jobs they are deciding");
    StopProgress progress(*this, m_stopReportMs);
    m_parts->DestroyMonitorManager();
    m_monitorStarted = false;
  }
  if (m_started && m_pEventLog) m_pEventLog->Report(EVENTLOG_INFORMATION_TYPE, 0, kEvtServiceStopped, 0, nullptr);
  m_started = false;
  m_pEventLog = nullptr;
  m_eventLog.reset();
  // Console mode stops this process only, never the installed service.
  if (!m_consoleMode) StopSelf();
  DebugLog("ServiceMain::MainThread() - leaving");
}

void CServiceMain::StopSelf() {
  if (IsRunningAsService()) {
    // Under the service manager the stop goes to our own control path; asking the manager from
    // this thread would wait on the dispatcher, which may itself be waiting for this thread.
    if (!StopRequested()) {
      ReportStatus(sc::SERVICE_STOP_PENDING, 0, 1, 5000, 0);
      SignalStopped();
    }
    return;
  }
  CSvcMgr mgr;
  if (mgr.Open(sc::SC_MANAGER_ALL_ACCESS)) mgr.StopService(kServiceName);
}

BOOL CServiceMain::Database_TestConnectivity() {
  // A data source or a database file that is not there does not come by waiting: said at once.
  std::string file;
  if (!odbc::DataSourceExists(kDataSourceName)) {
    Refuse(std::string("The data source \"") + kDataSourceName +
           "\" is not defined (unixODBC reads /etc/odbc.ini and ~/.odbc.ini, or the files ODBCSYSINI and "
           "ODBCINI name); scripts/run or haldsetup makes it.");
    return FALSE;
  }
  if (odbc::IsSqliteDataSource(kDataSourceName, &file)) {
    struct stat st {};
    if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Refuse(std::string("The database file \"") + file + "\" of the data source \"" + kDataSourceName +
             "\" does not exist.");
      return FALSE;
    }
  }
  // A server that is away is waited for, with growing pauses, for as long as it takes.
  std::uint32_t wait = 5000;
  while (!StopRequested()) {
    try {
      odbc::Database db;
      if (db.OpenEx(kConnect)) {
        if (!UpgradeDatabase(&db)) {
          // The service runs on the schema as it is; the next start tries the upgrade again.
          DebugLog("ERROR: ServiceMain::Database_TestConnectivity - the database schema upgrade did not complete");
          if (m_pEventLog) {
            const char* strings[] = {"UpgradeDatabase", "the database schema upgrade did not complete"};
            m_pEventLog->Report(EVENTLOG_ERROR_TYPE, 0, kEvtError, 2, strings);
          }
        }
        db.Close();
      }
      break;
    } catch (const odbc::DbException& e) {
      ReportDatabaseError(e);
      const std::string& state = e.SqlState();
      // No such data source, or a driver that cannot be loaded.
      if (state == "IM002" || state == "IM003" || e.Text().find("Can't open lib") != std::string::npos) {
        Refuse(std::string("The data source \"") + kDataSourceName + "\" cannot be used: " + e.Text());
        return FALSE;
      }
      DebugLog("ServiceMain::MainThread() - the database cannot be reached (%s), trying again in %u s",
               e.Text().c_str(), wait / 1000);
      ReportStatusText("starting: the database cannot be reached (" + e.Text() + "); trying again in " +
                       std::to_string(wait / 1000) + " s");
      if (WaitStop(wait)) break;
      wait = std::min<std::uint32_t>(wait * 2, 300000);
    }
  }
  return TRUE;
}

BOOL CServiceMain::Database_RegisterServer() {
  CPrintServerRegistrar registrar;
  // A failed registration leaves the flag as it was: the database is the only one who knows.
  if (registrar.Register() != platform::kE_FAIL) m_bMaster = registrar.IsMaster();
  return TRUE;
}

BOOL CServiceMain::UpdateScheduledBalances() {
  DebugLog("CServiceMain::MainThread - Performing Scheduled Database Updates...");
  try {
    odbc::Database db;
    db.OpenEx(kConnect, odbc::Database::noOdbcDialog);
    CUsersSet set(&db, 24);
    set.Open();
    if (set.IsEOF()) {
      set.Close();
      return FALSE;
    }
    while (!set.IsEOF()) {
      if (set.m_BalanceEnabled && set.m_UpdateSchedule != 0) {
        const auto wall = WallClockNow();
        const std::int64_t nowSeconds = std::chrono::system_clock::to_time_t(wall);
        const SYSTEMTIME local = ToLocalTime(wall);
        const bool never = set.IsFieldNull(&set.m_UpdateLastCompleted);
        if (!IsBalanceUpdateDue(set, never, nowSeconds, local)) {
          DebugLog("CServiceMain::MainThread - Record: %s, Not time to update", set.m_UserName.c_str());
        } else {
          try {
            ApplyScheduledBalance(db, set.m_UserID, set.m_UpdateBalanceAction, set.m_UpdateBalance, nowSeconds);
          } catch (const odbc::DbException& e) {
            // One row that cannot be written does not keep the others from their update.
            DebugLog("%s", FormatDbException("MainThread - Error Updating Record " + set.m_UserName, e).c_str());
          }
        }
      }
      set.MoveNext();
    }
    set.Close();
    db.Close();
    return TRUE;
  } catch (const odbc::DbException& e) {
    DebugLog("%s", FormatDbException("MainThread - Error Updating Records", e).c_str());
    return FALSE;
  } catch (const std::exception&) {
    return TRUE;
  }
}

void CServiceMain::ApplyScheduledBalance(odbc::Database& db, std::int32_t userId, std::uint8_t action, double amount,
                                         std::int64_t nowSeconds) {
  CSingleLock lock(&m_csDecision);
  lock.Lock();
  // The balance is changed in the database, against its stored value: a charge made while this
  // waited for the decisions (or by another server) is kept. The completion time goes in the same
  // transaction, so the update is neither lost nor made twice.
  const std::string where = " WHERE [UserID] = " + odbc::FormatInt(userId);
  db.BeginTrans();
  try {
    if (action == 0)
      db.ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = COALESCE([Balance], 0) + " + odbc::FormatFixed(amount, 5) + where);
    else if (action == 1)
      db.ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = " + odbc::FormatFixed(amount, 5) + where);
    CUsersSet row(&db, 24);
    row.m_strFilter = "[UserID] = " + odbc::FormatInt(userId);
    row.Open();
    if (!row.IsEOF()) {
      row.Edit();
      row.m_UpdateLastCompleted = nowSeconds;
      row.Update();
      DebugLog("CServiceMain::MainThread - Record: %s, Set Balance to %s", row.m_UserName.c_str(),
               FormatCurrency(row.m_Balance).c_str());
    }
    row.Close();
    db.CommitTrans();
  } catch (...) {
    db.Rollback();
    throw;
  }
}

BOOL CServiceMain::PurgeJobLog() {
  DebugLog("CServiceMain::MainThread - Purging Job Log...");
  try {
    odbc::Database db;
    db.OpenEx(kConnect, odbc::Database::noOdbcDialog);
    const long long rows = CountRows(db, "JobLog");
    if (rows > 0) {
      const long long maximum = m_config.GetInt("nMaximumLogRecords");
      if (maximum <= 0) {
        // No maximum set (or an unusable one) means the log is kept whole, never emptied.
        DebugLog("CServiceMain::MainThread - Log has %lld records, no maximum is set - no work to do", rows);
      } else if (rows > maximum) {
        const long long excess = rows - maximum;
        DebugLog("CServiceMain::MainThread - Deleting %lld records from JobLog...", excess);
        const odbc::Dialect d = db.GetDialect();
        const std::string table = odbc::RenderIdentifier(d, "JobLog");
        const std::string id = odbc::RenderIdentifier(d, "JobLogID");
        const std::string n = odbc::FormatInt(excess);
        // The oldest rows go first, in one statement.
        std::string oldest = (d == odbc::Dialect::SqlServer || d == odbc::Dialect::Access)
                                 ? "SELECT TOP " + n + " " + id + " FROM " + table + " ORDER BY " + id
                                 : "SELECT " + id + " FROM " + table + " ORDER BY " + id + " LIMIT " + n;
        db.ExecuteNative("DELETE FROM " + table + " WHERE " + id + " IN (" + oldest + ")");
      } else {
        DebugLog("CServiceMain::MainThread - Log has %lld records, %lld is the maximum - no work to do", rows, maximum);
      }
    }
    db.Close();
    DebugLog("CServiceMain::MainThread - Done purging JobLog");
    return TRUE;
  } catch (const odbc::DbException& e) {
    DebugLog("%s", FormatDbException("MainThread - Error Purging JobLog", e).c_str());
    return FALSE;
  }
}
