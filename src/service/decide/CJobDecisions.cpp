// The decision routines' shared parts: the client request hand-over and the device-log download.
#include "service/decide/CJobDecisions.h"

#include "service/kit/DebugLog.h"

void CJobDecisions::RequestClientAction(CJobTrapHandler& handler, int jobLogId, long clientAction, CJob& job,
                                        CProjectSet& accounts, const char* balance, const char* newBalance,
                                        int timeout, int printerType) {
  if (!m_pClientService) {
    DebugLog("  JTH::RequestClientAction - %d - no client service, job stays paused", job.m_dwJobId);
    return;
  }
  m_pClientService->RequestClientAction(handler, jobLogId, clientAction, job, accounts, balance, newBalance, timeout,
                                        printerType);
}

void CJobDecisions::QueryMFP(CJobTrapHandler& handler) {
  DebugLog("  JTH::QueryMFP - %s - device-log download not available", handler.GetPrinterName().c_str());
}
