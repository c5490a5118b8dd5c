#include "service/monitor/CPrintMonitorManager.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "db/DbHelpers.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"
#include "platform/spooler/Spooler.h"
#include "service/printer/TickClock.h"
#include "service/kit/DebugLog.h"
#include "service/kit/ServiceUtil.h"
#include "service/monitor/CPrintersRegistrar.h"

namespace {
// Runs work(i) for every i below count on up to `threads` threads; `more` is asked before each
// item, and once it says no, no further item is begun.
template <typename Work, typename More>
void SideBySide(std::size_t count, std::size_t threads, Work work, More more) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i; more() && (i = next++) < count;) work(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < std::min(threads, count); ++i) helpers.emplace_back(run);
  run();
  for (auto& t : helpers) t.join();
}
}  // namespace

CPrintMonitorManager::CPrintMonitorManager() { m_config.SetDataSource("ODBC;DSN=Varnholt"); }

CPrintMonitorManager::~CPrintMonitorManager() { Stop(); }

void CPrintMonitorManager::RequestStop() {
  std::lock_guard lock(m_stopMx);
  m_bStopRequested = true;
  m_stopCv.notify_all();
}

bool CPrintMonitorManager::StopRequested() {
  std::lock_guard lock(m_stopMx);
  return m_bStopRequested;
}

bool CPrintMonitorManager::WaitForStop(DWORD ms) {
  std::unique_lock lock(m_stopMx);
  return m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStopRequested; });
}

BOOL CPrintMonitorManager::Start(DecisionLock* decisionLock) {
  m_pDecisionLock = decisionLock;
  odbc::Database db;
  for (;;) {
    try {
      if (db.OpenEx("DSN=Varnholt", odbc::Database::noOdbcDialog)) break;
    } catch (const odbc::DbException& e) {
      FormatDbException("CPrintMonitorManager::Start()", e);
    }
    if (WaitForStop(m_dwDatabaseRetryMs)) return FALSE;
  }
  return Sync(db, true);
}

BOOL CPrintMonitorManager::Rescan() {
  if (m_dwStartError) return FALSE;
  if (StopRequested()) return FALSE;
  odbc::Database db;
  try {
    if (!db.OpenEx("DSN=Varnholt", odbc::Database::noOdbcDialog)) return FALSE;
  } catch (const odbc::DbException& e) {
    FormatDbException("CPrintMonitorManager::Rescan()", e);
    return FALSE;
  }
  return Sync(db, false);
}

void CPrintMonitorManager::DropEndedTraps() {
  for (std::size_t i = 0; i < m_printTraps.size();) {
    CPrinterJobTrap& trap = *m_printTraps[i];
    if (!trap.HasEnded()) {
      ++i;
      continue;
    }
    DebugLog("  CPrintMonitorManager::Rescan - %s is no longer watched%s", trap.GetPrinterName().c_str(),
             trap.IsGone() ? " (the printer is gone)" : "");
    trap.Stop();
    if (m_handlerGoing) m_handlerGoing(*m_printTrapHandlers[i]);
    // The handler goes before its trap, as at the end.
    m_printTrapHandlers.erase(m_printTrapHandlers.begin() + static_cast<std::ptrdiff_t>(i));
    m_printTraps.erase(m_printTraps.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool CPrintMonitorManager::IsMonitored(const CString& name) const {
  for (const auto& trap : m_printTraps)
    if (trap->GetPrinterName() == name) return true;
  return false;
}

void CPrintMonitorManager::HoldFirst(const std::vector<CString>& names, CPrintersRegistrar& registrar, bool first) {
  const std::vector<CString> unwatchedRows = registrar.UnwatchedRows();
  auto rowSaysNo = [&](const CString& name) {
    return std::any_of(unwatchedRows.begin(), unwatchedRows.end(),
                       [&](const CString& row) { return strcasecmp(row.c_str(), name.c_str()) == 0; });
  };
  std::vector<CString> hold;
  for (const CString& name : names)
    if (!name.empty() && !IsMonitored(name) && !m_held.count(name) && !m_unwatched.count(name) &&
        !registrar.IsExcluded(name) && !rowSaysNo(name))
      hold.push_back(name);
  if (hold.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> denied{false};
  std::vector<char> held(hold.size(), 0);
  auto holdOne = [&](std::size_t i) {
    if (platform::spooler::HoldQueue(hold[i])) {
      held[i] = 1;
      return;
    }
    const DWORD error = platform::spooler::GetLastError();
    // Said by the printer's check that follows; a refusal of this service's rights ends the pass.
    if (error == platform::kErrorAccessDenied) denied = true;
    DebugLog("  CPrintMonitorManager::Start - %s could not be held yet: %u", hold[i].c_str(), error);
  };
  // The first hold alone: it may set up the scheduler's policies, which restarts the scheduler
  // and drops every connection made meanwhile.
  holdOne(0);
  SideBySide(
      hold.size() - 1, kHoldThreads, [&](std::size_t i) { holdOne(i + 1); }, [&] { return !denied; });
  // Once more for those that failed for a passing reason.
  for (std::size_t i = 0; i < hold.size() && !denied; ++i)
    if (!held[i] && platform::spooler::HoldQueue(hold[i])) held[i] = 1;
  std::size_t count = 0;
  for (std::size_t i = 0; i < hold.size(); ++i)
    if (held[i]) {
      m_held.insert(hold[i]);
      ++count;
    }
  DebugLog("  CPrintMonitorManager::%s - %zu of %zu queues held in %.2f s, before anything else is done for them",
           first ? "Start" : "Rescan", count, hold.size(),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void CPrintMonitorManager::GiveBack(const CString& name) {
  m_held.erase(name);
  if (!m_givenBack.insert(name).second) return;
  // Nobody decides this queue's jobs: held, they would wait for ever.
  if (!platform::spooler::GiveBackQueue(name))
    DebugLog("ERROR: CPrintMonitorManager - %s could not be given back to the spooler: %u", name.c_str(),
             platform::spooler::GetLastError());
}

BOOL CPrintMonitorManager::Sync(odbc::Database& db, bool first) {
  CString serverKey = GetComputerNameString(0);
  if (serverKey.rfind("\\\\", 0) != 0) serverKey = "\\\\" + serverKey;
  CLocalPrinterList printers;
  printers.Enumerate(serverKey);
  // Later looks need a list: without one they know of nothing new.
  if (!first && printers.ListingFailed()) return TRUE;
  if (!first) DropEndedTraps();
  const std::uint64_t now = GetTickCount64();

  try {
    CPrintersRegistrar registrar(nullptr, &db);
    HoldFirst(printers.Names(), registrar, first);
    if (first) DebugLog("  CPrintMonitorManager::Start - Start Monitor Threads for printers...");
    std::vector<std::unique_ptr<CPrinterJobTrap>> kept;
    std::vector<CString> unwatched;
    auto makeTrap = [&](const CString& name) {
      auto trap = std::make_unique<CPrinterJobTrap>(name);
      trap->m_pManager = this;
      trap->SetStaleJobInterval(static_cast<DWORD>(m_config.GetInt("nPausedJobCleanupInterval")));
      if (m_dwTrapWaitTimeout) trap->SetChangeWaitTimeout(m_dwTrapWaitTimeout);
      return trap;
    };
    // Each queue's check asks the spooler several things and waits for each answer: the checks
    // run side by side, and the loop below goes through their answers in order.
    struct Checked {
      std::unique_ptr<CPrinterJobTrap> trap;
      int answer = 1;
      bool done = false;
    };
    std::map<CString, Checked> checked;
    for (const CString& name : printers.Names())
      if (!name.empty() && !IsMonitored(name) && !m_unwatched.count(name) && !registrar.IsExcluded(name) &&
          !checked.count(name))
        checked[name].trap = makeTrap(name);
    {
      std::vector<Checked*> toCheck;
      for (auto& [name, c] : checked) toCheck.push_back(&c);
      std::atomic<bool> denied{false};
      SideBySide(
          toCheck.size(), kHoldThreads,
          [&](std::size_t i) {
            Checked& c = *toCheck[i];
            c.answer = c.trap->CanMonitor(true);
            c.done = true;
            // A refusal of this service's rights ends the start at that queue: the others wait.
            if (c.answer != 0 && c.trap->CheckError() == platform::kErrorAccessDenied) denied = true;
          },
          [&] { return !denied && !StopRequested(); });
    }
    for (const CString& name : printers.Names()) {
      // A stop ends the start here: the queues stay held, and the next start goes on from them.
      if (StopRequested()) return FALSE;
      if (name.empty()) continue;
      if (IsMonitored(name)) {
        registrar.AddFoundPrinter(name, 1);
        continue;
      }
      // Checked before and not to be watched: checked again only once its row says to watch it.
      if (m_unwatched.count(name) && !registrar.IsExcluded(name)) {
        registrar.AddFoundPrinter(name, 1);
        unwatched.push_back(name);
        continue;
      }
      if (first) DebugLog("  CPrintMonitorManager::Start(): %s - %s", serverKey.c_str(), name.c_str());
      if (registrar.IsExcluded(name)) {
        if (first) DebugLog("  CPrintMonitorManager::Start - Not monitoring (excluded by vxexclude.txt): %s", name.c_str());
        registrar.KeepRow(name);
        GiveBack(name);
        continue;
      }
      auto found = checked.find(name);
      if (found == checked.end() || !found->second.trap) continue;  // named twice in the list: checked once
      auto trap = std::move(found->second.trap);
      // Checked here if a refusal ended the checks side by side before this queue.
      if (!found->second.done) found->second.answer = trap->CanMonitor(true);
      if (found->second.answer != 0) {
        const DWORD error = trap->CheckError();
        if (error == platform::kErrorAccessDenied) {
          // A matter of this service's rights, not of the printer: nothing is registered or
          // deleted, and the service does not start watching with half its printers.
          DebugLog("ERROR: CPrintMonitorManager - the spooler does not let this service hold %s (access denied)",
                   name.c_str());
          if (first) {
            m_dwStartError = error;
            return FALSE;
          }
          registrar.KeepRow(name);
          continue;
        }
        auto since = m_holdFailedSince.emplace(name, now).first;
        if (now - since->second >= kHoldFailureGraceMs) {
          DebugLog("  CPrintMonitorManager::Start - CAN NOT MONITOR %s (error %u) for a day: its row goes", name.c_str(),
                   error);
          // Nobody will decide its jobs: held, they would wait for ever.
          GiveBack(name);
          continue;  // not kept: an orphan
        }
        if (since->second == now)
          DebugLog("  CPrintMonitorManager::Start - CAN NOT MONITOR %s (error %u), its row is kept and the check "
                   "tried again",
                   name.c_str(), error);
        registrar.KeepRow(name);
        continue;
      }
      m_holdFailedSince.erase(name);
      registrar.AddFoundPrinter(name, 1);
      kept.push_back(std::move(trap));
    }

    registrar.RegisterPrinters();
    // An empty list from a spooler that is not up yet says nothing about which printers are gone.
    if (printers.ListingFailed())
      DebugLog("ERROR: CPrintMonitorManager::Start - printer list failed (%u), no printer rows purged",
               printers.ListingError());
    else
      registrar.PurgeOrphanPrinters();

    int advanced = 0;
    for (const CString& name : unwatched) {
      if (!registrar.IsWatched(name, advanced)) continue;
      auto trap = makeTrap(name);
      if (trap->CanMonitor(true) == 0) kept.push_back(std::move(trap));
    }
    // The spooler's side of each watch is set up side by side; the watches start in order below.
    SideBySide(
        kept.size(), kHoldThreads,
        [&](std::size_t i) {
          int advancedCounting = 0;
          if (!registrar.IsWatched(kept[i]->GetPrinterName(), advancedCounting)) return;
          kept[i]->SetRawOnlyMode(advancedCounting ? 1 : 2);
          kept[i]->CanMonitor(false);
        },
        [&] { return !StopRequested(); });
    for (auto& trap : kept) {
      if (StopRequested()) return FALSE;
      if (!registrar.IsWatched(trap->GetPrinterName(), advanced)) {
        if (m_unwatched.insert(trap->GetPrinterName()).second)
          DebugLog("  CPrintMonitorManager::Start - Not monitoring (excluded): %s", trap->GetPrinterName().c_str());
        GiveBack(trap->GetPrinterName());
        trap.reset();
        continue;
      }
      // The handler installs its callback before the trap's thread runs, so no job handed over in
      // between is lost.
      std::shared_ptr<IJobDecisions> decisions = m_decisionsFactory ? m_decisionsFactory(*trap) : nullptr;
      auto handler = std::make_unique<CJobTrapHandler>(trap.get(), m_pDecisionLock, std::move(decisions));
      trap->Start(false);
      handler->Start();
      CString name = trap->GetPrinterName();
      m_givenBack.erase(name);
      m_unwatched.erase(name);
      m_printTraps.push_back(std::move(trap));
      m_printTrapHandlers.push_back(std::move(handler));
      DebugLog("  CPrintMonitorManager::Start - Monitoring: %s", name.c_str());
    }
  } catch (const odbc::DbException& e) {
    FormatDbException(first ? "CPrintMonitorManager::Start()" : "CPrintMonitorManager::Rescan()", e);
    return FALSE;
  }
  return TRUE;
}

void CPrintMonitorManager::Stop() {
  RequestStop();
  for (auto& trap : m_printTraps) trap->Stop();
  // Told once per manager, also when it watched nothing; a second Stop (the destructor's) is quiet.
  const bool tell = !m_bTornDown;
  m_bTornDown = true;
  if (tell) DebugLog("  CPrintMonitorManager::Start() - Delete m_printTrapHandlers");
  for (auto& handler : m_printTrapHandlers) handler.reset();
  if (tell) DebugLog("  CPrintMonitorManager::Start() - Delete m_printTraps");
  for (auto& trap : m_printTraps) trap.reset();
  m_printTrapHandlers.clear();
  m_printTraps.clear();
}
