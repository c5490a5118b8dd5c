#pragma once
// Owns everything that watches this server's printers: one job trap and one job handler per
// monitored printer. The service's main thread builds it, calls Start once and destroys it at stop.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "db/CConfigData.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/printer/CPrinterMonitor.h"

class CPrintMonitorManager {
 public:
  // Makes the decision routines for one printer's handler; null leaves the handler without them.
  using DecisionsFactory = std::function<std::shared_ptr<IJobDecisions>(CPrinterJobTrap& trap)>;
  static constexpr DWORD kDatabaseRetryMs = 5000;

  CPrintMonitorManager();
  ~CPrintMonitorManager();
  CPrintMonitorManager(const CPrintMonitorManager&) = delete;
  CPrintMonitorManager& operator=(const CPrintMonitorManager&) = delete;

  // TRUE when it ran through; FALSE when a database error ended it or the service stopped while
  // the database could not be opened.
  BOOL Start(DecisionLock* decisionLock);
  // May be called from any thread: a Start that waits for the database gives up.
  void RequestStop();
  // Ordered teardown: the traps stop (no job is handed over any more), then the handlers finish
  // and go, then the traps. The destructor calls it.
  void Stop();

  void SetDecisionsFactory(DecisionsFactory factory) { m_decisionsFactory = std::move(factory); }
  // How long a trap's thread waits for a change per round (tests make stops quick).
  void SetTrapWaitTimeout(DWORD ms) { m_dwTrapWaitTimeout = ms; }
  void SetDatabaseRetryMs(DWORD ms) { m_dwDatabaseRetryMs = ms; }
  CConfigData& Config() { return m_config; }

  // Entry i of both belongs to the same printer; the main loop posts to the handlers in order.
  std::vector<std::unique_ptr<CJobTrapHandler>> m_printTrapHandlers;
  std::vector<std::unique_ptr<CPrinterJobTrap>> m_printTraps;

 private:
  bool WaitForStop(DWORD ms);

  CConfigData m_config;
  DecisionsFactory m_decisionsFactory;
  DWORD m_dwTrapWaitTimeout = 0;
  DWORD m_dwDatabaseRetryMs = kDatabaseRetryMs;
  std::mutex m_stopMx;
  std::condition_variable m_stopCv;
  bool m_bStopRequested = false;
  bool m_bTornDown = false;  // Stop has run once
};
