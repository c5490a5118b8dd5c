/*
 * Takes from the job what is needed to reach its workstation; RequestClientAction fills in the
 * uid, action and message afterwards.
 */
#include "service/clientreq/CClientRequest.h"

#include "service/printer/TickClock.h"

CClientRequest::CClientRequest(CZelPipeServer& server, CJobTrapHandler& handler, const CJob& job)
    : m_server(server), m_handler(handler), m_job(job) {
  m_ullCreated = GetTickCount64();
  m_dwTickCount = static_cast<DWORD>(m_ullCreated);
  m_dwJobId = job.m_dwJobId;
  const CString& machine = job.GetJobInfo().machineName;
  // "\\PC1" gives "PC1"; the size check is there because substr(2) throws on a shorter name.
  m_sClientHost = machine.size() >= 2 ? machine.substr(2) : CString();
  m_sClientPipe = "\\\\" + m_sClientHost + "\\pipe\\ZelClientComPeer";
  m_sPrinter = job.GetJobInfo().printerName;
}
