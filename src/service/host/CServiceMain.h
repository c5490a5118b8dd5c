#pragma once
// The service object of haldsvc: its main thread brings the service up, runs a loop that wakes
// once a second until it is told to stop, and tears everything down.
//
// The loop's work is split so tests can drive it: StartUp, then RunPass once per second of the
// stepped tick clock, then TearDown. MainThread does exactly that, its waits on the tick clock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "db/CConfigData.h"
#include "db/CScopedDbLock.h"
#include "service/host/CServiceBase.h"
#include "service/host/ServiceParts.h"

class CEventLog;
namespace odbc {
class Database;
class DbException;
}

class CServiceMain : public CServiceBase {
 public:
  explicit CServiceMain(std::unique_ptr<IServiceParts> parts = nullptr);
  ~CServiceMain() override;
  HALD_DECLARE_RUNTIME_CLASS(CServiceMain)

  // The worker routine: start-up, the loop, teardown. Returns 0, or 1 when the service could not
  // start (a missing data source or database file, unusable settings, no right to hold queues, a
  // second instance), so that a service manager sees the failure.
  unsigned MainThread();
  // Console mode: start-up problems are said on the console too, and the end of the loop does not
  // stop the installed service.
  void SetConsoleMode(bool console) { m_consoleMode = console; }
  // The service's word on its state once its start-up has come through; whoever started it
  // waits for this (or for the end) before saying it runs.
  static constexpr const char* kRunningText = "running";

  void OnStop() override;
  void OnShutdown() override;

  // Asks the main thread to leave its loop (console mode: Ctrl-C and SIGTERM).
  void RequestStop();
  bool StopRequested() const { return m_stopRequested.load(); }
  // What the main thread is waiting for now, in words ("the database, to ..."), which a stop waits
  // for too; empty between its steps. Console mode says it when a stop takes a while.
  std::string Activity() const;

  // --- the steps of MainThread ---
  // Start-up steps 1 to 12. A database exception passes to the caller. False when the service
  // refused to start (said on the console in console mode and in the event log).
  bool StartUp();
  // One pass of the loop after its wait (steps 2 to 6). A database exception passes to the caller.
  void RunPass();
  // Teardown after the loop.
  void TearDown();

  BOOL Database_TestConnectivity();
  BOOL Database_RegisterServer();
  BOOL UpdateScheduledBalances();
  // One user's due update: adds `amount` to the balance (action 0) or sets it (action 1) and
  // records `nowSeconds` as completed, under the decision lock.
  void ApplyScheduledBalance(odbc::Database& db, std::int32_t userId, std::uint8_t action, double amount,
                             std::int64_t nowSeconds);
  BOOL PurgeJobLog();

  // While the service stops under a service manager, it says every this many milliseconds that
  // the stop goes on (systemd: EXTEND_TIMEOUT_USEC), so that a long stop is not cut short.
  static constexpr std::uint32_t kStopReportMs = 5000;
  void SetStopReportInterval(std::uint32_t ms) { m_stopReportMs = ms; }

  BOOL IsMaster() const { return m_bMaster; }
  CCriticalSection& DecisionLock() { return m_csDecision; }
  std::uint64_t GetSleepPeriod() const { return m_sleepPeriod; }
  std::uint64_t GetPassCount() const { return m_pass; }

 private:
  static unsigned WorkerEntry(CServiceBase* service);
  // Waits for the stop event at most `ms` milliseconds of the tick clock; true when it was
  // signalled (it stays signalled).
  bool WaitStop(std::uint32_t ms);
  void ReportDatabaseError(const odbc::DbException& e);
  // Says a problem of the start-up: debug log, event log, and the console in console mode.
  void TellStartProblem(const std::string& text, bool fatal);
  // Says why the service does not start and marks the run as failed.
  void Refuse(const std::string& text);
  // The loop ended: the service stops itself through the service control manager.
  void StopSelf();

  friend struct CServiceActivity;
  mutable std::mutex m_activityLock;
  std::string m_activity;

  // Auto-reset stop event; the request flag stays set once a stop was asked for.
  std::mutex m_stopLock;
  std::condition_variable m_stopCv;
  bool m_stopSignalled = false;
  std::atomic<bool> m_stopRequested{false};

  CCriticalSection m_csDecision;
  CConfigData m_config;
  std::unique_ptr<IServiceParts> m_parts;
  CEventLog* m_pEventLog = nullptr;
  std::unique_ptr<CEventLog> m_eventLog;
  std::atomic<BOOL> m_bMaster{TRUE};
  bool m_monitorStarted = false;
  bool m_started = false;  // start-up came through: "Service started" was said
  bool m_consoleMode = false;
  unsigned m_exitCode = 0;
  // While the database cannot be reached from the loop: its settings are tried again at growing
  // intervals of passes.
  bool m_databaseAway = false;
  std::uint64_t m_nextDatabaseTry = 0;
  std::uint64_t m_databaseRetryPasses = 0;

  std::uint32_t m_stopReportMs = kStopReportMs;

  // Loop variables, on the tick clock.
  std::uint64_t m_sleepPeriod = 300000;
  std::uint64_t m_nextScheduledWork = 0;
  std::uint64_t m_nextRegistration = 0;
  std::uint64_t m_nextDownload = 0;
  std::uint64_t m_lastDownloadStart = 0;
  std::uint64_t m_pass = 0;
};
