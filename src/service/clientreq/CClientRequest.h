#pragma once
// One job whose owner was asked what to do with it: what was sent, where, and what the service
// does when the workstation cannot be reached.
#include <cstdint>

#include "Include/Job.h"
#include "service/client/CClientMessage.h"
#include "service/kit/KitTypes.h"

class CJobTrapHandler;
class CZelPipeServer;

class CClientRequest {
 public:
  CClientRequest(CZelPipeServer& server, CJobTrapHandler& handler, const CJob& job);

  DWORD m_dwUid = 0;
  long m_lClientAction = 0;
  DWORD m_dwTickCount = 0;
  int m_nJobLogID = 0;
  int m_nPrinterType = 0;  // the printer row's PrinterType: how the job's figures are counted
  DWORD m_dwJobId = 0;
  CString m_sClientHost;  // the job's machine name without its leading backslashes
  CString m_sClientPipe;  // "\\<host>\pipe\ZelClientComPeer"
  CString m_sPrinter;
  CZelPipeServer& m_server;
  CJobTrapHandler& m_handler;
  CJob m_job;
  CClientMessage m_message;  // the request; m_sReplyAction holds the fallback answer
  bool m_bUnreachable = false;

  // When it was made, for the paused-job clean-up (64-bit tick).
  std::uint64_t m_ullCreated = 0;
  // A reply or the clean-up is working on it: other replies for the uid are ignored meanwhile.
  bool m_bClaimed = false;
};
