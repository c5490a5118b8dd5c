#pragma once
// The service's record of one spooler job: what the spooler reports about it, what page counting
// and pricing make of it, and what the user checks learn about its owner. It opens the job's
// printer when it first reads the job and carries the job operations a decision needs.
#include "platform/spooler/Spooler.h"
#include "service/kit/KitTypes.h"
#include "service/printer/CPrinter.h"

using JOB_INFO_2 = platform::spooler::JobInfo2;

class CJob {
 public:
  static constexpr DWORD kNoJob = 0xFFFFFFFF;
  static constexpr DWORD kStatusNotRead = 1;
  static constexpr DWORD kStatusFailed = 0x80004005;

  CJob();
  CJob(CString sPrinter, DWORD dwJobId);
  // A copy opens its own printer handle and does not read the job again.
  CJob(const CJob& other);
  CJob& operator=(const CJob& other);
  virtual ~CJob();

  // Reads the job; TRUE when its data are valid (status 0).
  BOOL GetJob();
  const JOB_INFO_2& GetJobInfo() const { return m_JobInfo; }
  // Takes what the spooler once reported of a job that is gone since (a job charged after it
  // printed); the job is not read.
  void SetRecordedInfo(const JOB_INFO_2& info);
  BOOL Resume();
  BOOL Cancel();
  BOOL ControlJob(DWORD dwCommand);

  // A null text clears the stored one.
  void SetConfirmedUser(const char* user, const char* domain, const char* password);
  void SetConfirmedUserName(const char* user);
  void SetPassword(const char* password);
  void SetUserGroup(const char* group);
  void SetLoggedUserName(const char* name);

  DWORD GetStatus() const { return m_dwStatus; }
  CPrinter& GetPrinter() { return m_Printer; }

  DWORD m_dwJobId = kNoJob;
  int m_nRecord = 1;
  DWORD m_dwPages = 0;
  DWORD m_dwCopies = 0;
  BYTE m_bColor = 0;
  BYTE m_bDuplex = 0;
  double m_dPaperLength = 0;
  double m_dPaperWidth = 0;
  double m_dCost = 0;
  CString m_sConfirmedUser;
  CString m_sConfirmedDomain;
  CString m_sPassword;
  CString m_sUserGroup;
  long m_lUserId = 0;
  BYTE m_bFlag = 0;
  int m_nUserFound = 0;
  CString m_sLoggedUserName;
  long m_lLoggedUserId = 0;

 private:
  void Init(DWORD dwJobId);
  void CopyJobInfo(const JOB_INFO_2& info);

  CPrinter m_Printer;
  JOB_INFO_2 m_JobInfo;
  DWORD m_dwStatus = kStatusNotRead;
};
