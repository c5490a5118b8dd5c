// The decision routines' shared parts: the client request hand-over.
#include "service/decide/CJobDecisions.h"

#include "service/kit/DebugLog.h"

// Passes a client request on unchanged to the service given through SetClientRequestService; when
// none has been set it only writes a debug line and returns, so nothing is asked and the job
// itself is not touched here.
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
