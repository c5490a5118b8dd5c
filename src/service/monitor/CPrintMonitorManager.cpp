#include "service/monitor/CPrintMonitorManager.h"

#include <chrono>

#include "db/DbHelpers.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"
#include "service/kit/DebugLog.h"
#include "service/kit/ServiceUtil.h"
#include "service/monitor/CPrintersRegistrar.h"

CPrintMonitorManager::CPrintMonitorManager() { m_config.SetDataSource("ODBC;DSN=Varnholt"); }

CPrintMonitorManager::~CPrintMonitorManager() { Stop(); }

void CPrintMonitorManager::RequestStop() {
  std::lock_guard lock(m_stopMx);
  m_bStopRequested = true;
  m_stopCv.notify_all();
}

bool CPrintMonitorManager::WaitForStop(DWORD ms) {
  std::unique_lock lock(m_stopMx);
  return m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStopRequested; });
}

BOOL CPrintMonitorManager::Start(DecisionLock* decisionLock) {
  CString serverKey = GetComputerNameString(0);
  if (serverKey.rfind("\\\\", 0) != 0) serverKey = "\\\\" + serverKey;

  CLocalPrinterList printers;
  printers.Enumerate(serverKey);

  odbc::Database db;
  for (;;) {
    try {
      if (db.OpenEx("DSN=Varnholt", odbc::Database::noOdbcDialog)) break;
    } catch (const odbc::DbException& e) {
      FormatDbException("CPrintMonitorManager::Start()", e);
    }
    if (WaitForStop(m_dwDatabaseRetryMs)) return FALSE;
  }

  try {
    CPrintersRegistrar registrar(nullptr, &db);
    DebugLog("  CPrintMonitorManager::Start - Start Monitor Threads for printers...");
    std::vector<std::unique_ptr<CPrinterJobTrap>> kept;
    for (const CString& name : printers.Names()) {
      if (name.empty()) continue;
      DebugLog("  CPrintMonitorManager::Start(): %s - %s", serverKey.c_str(), name.c_str());
      if (registrar.IsExcluded(name)) {
        DebugLog("  CPrintMonitorManager::Start - Not monitoring (excluded by vxexclude.txt): %s", name.c_str());
        continue;
      }
      auto trap = std::make_unique<CPrinterJobTrap>(name);
      trap->m_pManager = this;
      trap->SetStaleJobInterval(static_cast<DWORD>(m_config.GetInt("nPausedJobCleanupInterval")));
      if (m_dwTrapWaitTimeout) trap->SetChangeWaitTimeout(m_dwTrapWaitTimeout);
      if (trap->CanMonitor(true) != 0) {
        DebugLog("  CPrintMonitorManager::Start - CAN NOT MONITOR %s", name.c_str());
        continue;
      }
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

    for (auto& trap : kept) {
      int advanced = 0;
      if (!registrar.IsWatched(trap->GetPrinterName(), advanced)) {
        DebugLog("  CPrintMonitorManager::Start - Not monitoring (excluded): %s", trap->GetPrinterName().c_str());
        trap.reset();
        continue;
      }
      trap->SetRawOnlyMode(advanced ? 1 : 2);
      trap->CanMonitor(false);
      // The handler installs its callback before the trap's thread runs, so no job handed over in
      // between is lost.
      std::shared_ptr<IJobDecisions> decisions = m_decisionsFactory ? m_decisionsFactory(*trap) : nullptr;
      auto handler = std::make_unique<CJobTrapHandler>(trap.get(), decisionLock, std::move(decisions));
      trap->Start(false);
      handler->Start();
      CString name = trap->GetPrinterName();
      m_printTraps.push_back(std::move(trap));
      m_printTrapHandlers.push_back(std::move(handler));
      DebugLog("  CPrintMonitorManager::Start - Monitoring: %s", name.c_str());
    }
  } catch (const odbc::DbException& e) {
    FormatDbException("CPrintMonitorManager::Start()", e);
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
