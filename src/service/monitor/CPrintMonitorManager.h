#pragma once
// Owns everything that watches this server's printers: one job trap and one job handler per
// monitored printer. The service's main thread builds it, calls Start once and destroys it at stop.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "db/CConfigData.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/printer/CPrinterMonitor.h"

namespace odbc {
class Database;
}

class CPrintMonitorManager {
 public:
  // Makes the decision routines for one printer's handler; null leaves the handler without them.
  using DecisionsFactory = std::function<std::shared_ptr<IJobDecisions>(CPrinterJobTrap& trap)>;
  // Told before a handler goes while the service runs (its printer is gone), so that nothing
  // keeps pointing at it.
  using HandlerGoing = std::function<void(CJobTrapHandler& handler)>;
  static constexpr DWORD kDatabaseRetryMs = 5000;
  // A printer whose hold check keeps failing loses its row after this long (tick clock ms).
  static constexpr std::uint64_t kHoldFailureGraceMs = 24ull * 3600 * 1000;
  // Queues held at once by the first pass (each on a connection of its own to the spooler).
  static constexpr std::size_t kHoldThreads = 8;

  CPrintMonitorManager();
  ~CPrintMonitorManager();
  CPrintMonitorManager(const CPrintMonitorManager&) = delete;
  CPrintMonitorManager& operator=(const CPrintMonitorManager&) = delete;

  // TRUE when it ran through; FALSE when a database error ended it, the service stopped while
  // the database could not be opened, or the spooler does not let this service hold queues
  // (StartError() then says so, and no printer row was touched).
  BOOL Start(DecisionLock* decisionLock);
  // Looks at the spooler's printers again after Start: a printer added since, or one whose hold
  // check failed before and passes now, is registered and watched; rows of printers that are gone
  // are deleted. A printer whose trap stopped watching by itself (the printer was deleted) loses
  // its trap and handler first, and is watched anew if it is there again. Runs on the thread that
  // called Start. FALSE when the database could not be used.
  BOOL Rescan();
  // The spooler's error that kept Start from watching printers (access denied), 0 if none.
  DWORD StartError() const { return m_dwStartError; }
  // May be called from any thread: a Start that waits for the database gives up.
  void RequestStop();
  // Ordered teardown: the traps stop (no job is handed over any more), then the handlers finish
  // and go, then the traps. The destructor calls it.
  void Stop();

  void SetDecisionsFactory(DecisionsFactory factory) { m_decisionsFactory = std::move(factory); }
  void SetHandlerGoing(HandlerGoing going) { m_handlerGoing = std::move(going); }
  // How long a trap's thread waits for a change per round (tests make stops quick).
  void SetTrapWaitTimeout(DWORD ms) { m_dwTrapWaitTimeout = ms; }
  void SetDatabaseRetryMs(DWORD ms) { m_dwDatabaseRetryMs = ms; }
  CConfigData& Config() { return m_config; }

  // Entry i of both belongs to the same printer; the main loop posts to the handlers in order.
  std::vector<std::unique_ptr<CJobTrapHandler>> m_printTrapHandlers;
  std::vector<std::unique_ptr<CPrinterJobTrap>> m_printTraps;

 private:
  bool WaitForStop(DWORD ms);
  bool StopRequested();
  // Brings the printers and their rows in line with the spooler's list and starts watching the
  // printers that are not watched yet. `first`: the start (its log lines, and a refusal of the
  // spooler to let queues be held ends it).
  BOOL Sync(odbc::Database& db, bool first);
  bool IsMonitored(const CString& name) const;
  // Drops the traps (and their handlers) whose threads have ended.
  void DropEndedTraps();
  // Gives an unwatched queue back to the spooler once per run.
  void GiveBack(const CString& name);
  // Holds every listed printer that is not watched yet and may be (not excluded, its row does not
  // say not to watch it), several at a time, before anything else is done for any of them: a job
  // sent meanwhile waits instead of printing unseen while the others are checked and registered.
  void HoldFirst(const std::vector<CString>& names, class CPrintersRegistrar& registrar, bool first);

  CConfigData m_config;
  DecisionsFactory m_decisionsFactory;
  HandlerGoing m_handlerGoing;
  DWORD m_dwTrapWaitTimeout = 0;
  DWORD m_dwDatabaseRetryMs = kDatabaseRetryMs;
  std::mutex m_stopMx;
  std::condition_variable m_stopCv;
  bool m_bStopRequested = false;
  bool m_bTornDown = false;  // Stop has run once
  DecisionLock* m_pDecisionLock = nullptr;
  DWORD m_dwStartError = 0;
  std::map<CString, std::uint64_t> m_holdFailedSince;  // printer -> first failed check (tick ms)
  std::set<CString> m_givenBack;
  std::set<CString> m_held;  // held by HoldFirst and not given back since
  std::set<CString> m_unwatched;  // checked, but their rows say not to watch them
};
