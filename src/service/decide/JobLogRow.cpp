// The job-log row of a decided job, and whether any account exists.
#include "service/decide/CJobDecisions.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "db/DbHelpers.h"
#include "db/JobLogWriter.h"
#include "platform/odbc/DbException.h"
#include "service/kit/DebugLog.h"

int CJobDecisions::LogJob(CJobTrapHandler& handler, CJob& job, int jobState, BOOL accountChargedType,
                          const CString& accountName, long accountId) {
  return LogJob(handler, job, jobState, accountChargedType, accountName, accountId, std::nullopt);
}

int CJobDecisions::LogJob(CJobTrapHandler& handler, CJob& job, int jobState, BOOL accountChargedType,
                          const CString& accountName, long accountId, std::optional<std::int64_t> when) {
  CPrintersSet& printer = handler.PrinterSet();
  if (!printer.IsOpen() || printer.IsEOF() || !printer.m_LogJobs) return -1;
  DebugLog("  JTH::LogJob - %d - Logging Job", job.m_dwJobId);
  const JOB_INFO_2& info = job.GetJobInfo();
  const bool spooled = job.m_dwJobId != CJob::kNoJob;
  CString user, machine, document;
  if (spooled) {
    user = info.userName;
    StripEnclosingBrackets(user);
    StripAddressSuffix(user);
    machine = info.machineName;
    document = info.document;
  } else {
    user = job.m_sConfirmedUser;
    machine = job.m_sConfirmedDomain;
    document = "COPY";
  }
  // Times are instants (seconds since 1970); the reader shows them in local time.
  const std::int64_t submitted = when ? *when : info.submitted;
  const bool byLength = printer.m_PrinterType != 0 && printer.m_PrinterType != 2;
  const std::int32_t totalPages =
      byLength ? 0
               : static_cast<std::int32_t>(std::min<DWORD>(TotalPages(job.m_dwPages, job.m_dwCopies),
                                                           std::numeric_limits<std::int32_t>::max()));
  const double length = byLength ? static_cast<double>(job.m_dwPages) * job.m_dPaperLength * job.m_dwCopies : 0.0;
  JobLogValues v;
  v.printerName = printer.m_Printer;
  v.userName = user;
  v.machineName = machine;
  v.documentName = document;
  v.timeSubmitted = v.timeCompleted = submitted;
  v.status = static_cast<std::int32_t>(spooled ? info.status : 0x80);
  v.priority = static_cast<std::int32_t>(spooled ? info.priority : 1);
  v.totalPages = totalPages;
  v.jobState = jobState;
  v.accountChargedType = accountChargedType ? 1 : 0;
  v.accountChargedName = accountName;
  v.accountChargedId = static_cast<std::int32_t>(accountId);
  v.jobCost = job.m_dCost;
  v.jobLength = length;
  v.color = job.m_bColor;
  v.duplex = job.m_bDuplex;
  v.width = job.m_dPaperWidth;
  v.height = job.m_dPaperLength;
  v.printServer = printer.m_PrintServer;
  v.userGroup = job.m_sUserGroup;
  // Written on the handler's connection, so that the row belongs to the decision's transaction
  // with the charge; a connection per row would also wait for that transaction on SQLite.
  int id = -1;
  try {
    id = WriteJobLogRow(handler.Database(), handler.Config().GetInt("bUseDynamicRecordset"), v);
  } catch (const odbc::DbException& e) {
    handler.NoteWriteFailure("JTH::LogJob", e);
  }
  DebugLog("  JTH::LogJob -- New job log entry %d", id);
  return id;
}

bool CJobDecisions::HasAccounts(CJobTrapHandler& handler) {
  CProjectSet& accounts = handler.AccountsSet();
  if (accounts.IsOpen()) accounts.Close();
  // One row at most, whatever the table holds: the lowest key, which the key's index finds.
  accounts.m_strFilter = "[ProjectID] = (SELECT MIN([ProjectID]) FROM [Project])";
  accounts.m_strSort.clear();
  accounts.Open();
  return !accounts.IsEOF();
}
