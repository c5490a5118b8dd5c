#pragma once
// The service's event-log wrapper: registers the service as an event source of the Application log
// (its keys in the machine registry), and reports events with the service's message table.
// Reading, backing up and clearing a log are not available on this system: those operations fail
// with 50 (not supported).
#include <vector>

#include "platform/eventlog/EventLog.h"
#include "service/kit/CObject.h"
#include "service/kit/KitTypes.h"

// The account an event is reported for.
struct SID {
  std::uint32_t uid = 0;
  CString name;
};
using PSID = const SID*;

inline constexpr WORD EVENTLOG_ERROR_TYPE = platform::kEventError;
inline constexpr WORD EVENTLOG_WARNING_TYPE = platform::kEventWarning;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = platform::kEventInformation;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = platform::kEventAuditSuccess;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = platform::kEventAuditFailure;

class CEventLog : public CObject {
 public:
  static constexpr const char* kApplicationKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

  CEventLog();
  explicit CEventLog(const char* source);
  ~CEventLog() override;
  CEventLog(const CEventLog&) = delete;
  CEventLog& operator=(const CEventLog&) = delete;
  HALD_DECLARE_RUNTIME_CLASS(CEventLog)

  virtual BOOL Backup(const char* file);
  virtual BOOL Clear(const char* backupFile);
  virtual BOOL Close();
  virtual BOOL RegisterSource(const char* source, const char* messageFile, DWORD typesSupported);
  virtual BOOL DeregisterSource(const char* source);
  virtual BOOL Deregister();
  virtual DWORD GetErrorCode() const;
  virtual BOOL GetNumberOfRecords(DWORD& count);
  virtual BOOL GetOldestRecord(DWORD& record);
  virtual BOOL NotifyChange(HANDLE event);
  virtual BOOL OpenBackup(const char* file, const char* server = nullptr);
  virtual BOOL Open(const char* log, const char* server = nullptr);
  virtual BOOL Read(DWORD flags, DWORD offset, void* buffer, DWORD size);
  virtual BOOL ReadRecord(DWORD flags, DWORD offset, std::vector<BYTE>& record);
  virtual BOOL Register(const char* source, const char* server = nullptr);
  virtual BOOL ReportOnce(const char* source, DWORD eventId, WORD numStrings, const char** strings);
  virtual BOOL Report(WORD type, WORD category, DWORD eventId, WORD numStrings, const char** strings,
                      DWORD dataSize = 0, const void* data = nullptr, PSID userSid = nullptr);
  virtual BOOL ReportError(const char* text);
  virtual BOOL ReportInformation(const char* text);

  DWORD GetBytesRead() const { return m_bytesRead; }
  DWORD GetBytesNeeded() const { return m_bytesNeeded; }

 private:
  BOOL Fail(DWORD error);

  HANDLE m_hLog = INVALID_HANDLE_VALUE;
  platform::EventSourceHandle m_hSource = 0;
  DWORD m_errorCode = 0;
  DWORD m_bytesRead = 0;
  DWORD m_bytesNeeded = 0;
  CString m_serverName;
  CString m_logName;
};
