/*
 * Holds a snapshot of one spooler job and passes control commands for it to the spooler. Init
 * clears the record and GetJob fills it, opening the printer first when there is no handle;
 * SetRecordedInfo fills it from data the caller already has. m_dwStatus tells the outcome: 1
 * before any read, 0 once job data are stored, otherwise an error code. A read the spooler refuses
 * does not throw, so callers of the constructor have to look at the status.
 */
#include "Include/Job.h"

#include <cstdio>

#include "service/kit/CExceptionInfo.h"
#include "service/kit/CQuorlog.h"
#include "service/kit/DebugLog.h"

namespace sp = platform::spooler;

namespace {
constexpr const char* kSource = "src\\Include\\Job";

// Maps null to an empty string, so the setters below can take null without building a CString from
// it.
CString Owned(const char* text) { return text ? CString(text) : CString(); }
}  // namespace

CJob::CJob() {
  try {
    Init(kNoJob);
  } catch (...) {
    throw CExceptionInfo(28, kSource, 0, "CJob::CJob()");
  }
}

CJob::CJob(CString sPrinter, DWORD dwJobId) {
  try {
    m_Printer = CPrinter(std::move(sPrinter), false);
    Init(dwJobId);
  } catch (...) {
    // The text carries the job number, for example "CJob::CJob(sPrinter,12)". The largest DWORD
    // gives 31 characters, well within the 64 bytes.
    char message[64];
    std::snprintf(message, sizeof message, "CJob::CJob(sPrinter,%u)", dwJobId);
    throw CExceptionInfo(35, kSource, 0, message);
  }
}

CJob::CJob(const CJob& other) { *this = other; }

CJob::~CJob() { m_dwStatus = kStatusFailed; }

void CJob::Init(DWORD dwJobId) {
  m_dwJobId = dwJobId;
  m_nRecord = 1;
  m_dwStatus = kStatusNotRead;
  m_JobInfo = JOB_INFO_2{};
  // Must follow the clearing of m_JobInfo and the status, since GetJob sets both. With kNoJob the
  // spooler is not asked and the status stays 1.
  if (dwJobId != kNoJob) GetJob();
  m_dwPages = 0;
  m_dwCopies = 0;
  m_bColor = 0;
  m_bDuplex = 0;
  m_dPaperLength = 0;
  m_dPaperWidth = 0;
  m_sConfirmedUser.clear();
  m_sConfirmedDomain.clear();
  m_sPassword.clear();
  m_sUserGroup.clear();
  m_sLoggedUserName.clear();
  m_bFlag = 0;
  m_lUserId = 0;
  m_dCost = 0;
}

BOOL CJob::GetJob() {
  // Set before the printer is touched, so an exception on the way cannot leave an earlier read's 0
  // standing.
  m_dwStatus = kStatusFailed;
  if (!m_Printer.GetHandle()) {
    m_Printer.Open();
    if (!m_Printer.GetHandle())
      DebugLog("ERROR: CJobChangeLog::CreateWaitableHandle called, but printer could not be opened");
    else
      m_Printer.GetPrinter();
  }
  JOB_INFO_2 info;
  if (!sp::GetJob(m_Printer.GetHandle(), m_dwJobId, info)) {
    // A job that is gone or that the spooler refuses: its error is the status, and what an earlier
    // read stored stays.
    m_dwStatus = sp::GetLastError();
    CQuorlog::PrintSysError(m_dwStatus, "CJob::GetJob() - ERROR: m_dwJobId=%d, dwBytesNeeded=%d\r\n", m_dwJobId, 0);
    return FALSE;
  }
  CopyJobInfo(info);
  return m_dwStatus == 0;
}

void CJob::SetRecordedInfo(const JOB_INFO_2& info) {
  m_dwJobId = info.jobId;
  CopyJobInfo(info);
}

void CJob::CopyJobInfo(const JOB_INFO_2& info) {
  m_JobInfo = info;
  m_dwStatus = 0;
}

// Does not open the printer; it uses the handle m_Printer has at that moment, such as the one
// GetJob opened.
BOOL CJob::ControlJob(DWORD dwCommand) {
  return sp::SetJob(m_Printer.GetHandle(), m_dwJobId, dwCommand) ? TRUE : FALSE;
}

BOOL CJob::Resume() { return ControlJob(sp::JOB_CONTROL_RESUME); }

BOOL CJob::Cancel() { return ControlJob(sp::JOB_CONTROL_CANCEL); }

CJob& CJob::operator=(const CJob& other) {
  if (this == &other) return *this;
  m_Printer = other.m_Printer;
  m_dwJobId = other.m_dwJobId;
  m_dwStatus = other.m_dwStatus;
  CopyJobInfo(other.m_JobInfo);
  m_dwPages = other.m_dwPages;
  m_dwCopies = other.m_dwCopies;
  m_bColor = other.m_bColor;
  m_bDuplex = other.m_bDuplex;
  m_dPaperLength = other.m_dPaperLength;
  m_dPaperWidth = other.m_dPaperWidth;
  m_dCost = other.m_dCost;
  m_bFlag = other.m_bFlag;
  m_lUserId = other.m_lUserId;
  return *this;
}

void CJob::SetConfirmedUser(const char* user, const char* domain, const char* password) {
  m_sConfirmedUser = Owned(user);
  m_sConfirmedDomain = Owned(domain);
  m_sPassword = Owned(password);
}

// Leaves domain and password as they were, unlike SetConfirmedUser, which replaces all three.
void CJob::SetConfirmedUserName(const char* user) { m_sConfirmedUser = Owned(user); }
void CJob::SetPassword(const char* password) { m_sPassword = Owned(password); }
void CJob::SetUserGroup(const char* group) { m_sUserGroup = Owned(group); }
void CJob::SetLoggedUserName(const char* name) { m_sLoggedUserName = Owned(name); }
