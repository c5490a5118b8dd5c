/*
 * Reports events to the event log under a source name, and keeps the registry entries that
 * describe such a source. RegisterSource and DeregisterSource edit the registry through a local
 * CRegistry and do not touch the source handle. Register obtains that handle, Report needs it, and
 * Deregister gives it back; ReportOnce runs all three in a row. Errors are kept in m_errorCode,
 * mostly by way of Fail, and are read with GetErrorCode after a call has returned FALSE.
 */
#include "service/kit/CEventLog.h"

#include <pwd.h>
#include <unistd.h>

#include "service/kit/CRegistry.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/ServiceUtil.h"

namespace {
// Stored by Report when it catches an exception, so that its caller sees a failed call and not the
// exception.
constexpr DWORD kErrorExceptionInService = 0x428;

// The account this process runs as, as the event's user.
bool LookupCurrentUser(SID* sid) {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null result when the user has no entry, so both must be tested.
  // The strings in pw lie in buf, which is why the name is copied before returning.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found) return false;
  sid->uid = found->pw_uid;
  sid->name = found->pw_name ? found->pw_name : "";
  return true;
}
}  // namespace

CEventLog::CEventLog() = default;

// The result of Register cannot be returned from here: on failure m_hSource stays 0, GetErrorCode
// gives the reason, and Report fails with an invalid handle.
CEventLog::CEventLog(const char* source) { Register(source, nullptr); }

CEventLog::~CEventLog() {
  if (m_hLog != INVALID_HANDLE_VALUE) Close();
  if (m_hSource) Deregister();
}

// Returns FALSE so that a caller can store the error and leave in one statement. Register,
// Deregister, Report and Close do not reset the code when they succeed, so an older error can
// still be there after a TRUE.
BOOL CEventLog::Fail(DWORD error) {
  m_errorCode = error;
  return FALSE;
}

DWORD CEventLog::GetErrorCode() const { return m_errorCode; }

BOOL CEventLog::RegisterSource(const char* source, const char* messageFile, DWORD typesSupported) {
  if (!source || !*source || !messageFile || !*messageFile) return Fail(platform::kErrorInvalidParameter);
  CRegistry reg;
  if (!reg.Connect(HKEY_LOCAL_MACHINE)) return Fail(reg.GetErrorCode());
  CString key = CString(kApplicationKey) + "\\" + source;
  // Create makes the source's key the current one of reg, so the two values below are written into
  // it.
  if (!reg.Create(key.c_str(), nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS)) return Fail(reg.GetErrorCode());
  CString path = messageFile;
  // The size counts the closing NUL as part of the stored text: a path of 10 characters is written
  // as 11 bytes.
  if (!reg.SetValue("EventMessageFile", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                    static_cast<DWORD>(path.size() + 1)))
    return Fail(reg.GetErrorCode());
  if (!reg.SetValue("TypesSupported", typesSupported)) return Fail(reg.GetErrorCode());
  // The list of sources is a value of the parent key, so reg moves up from the source's own key
  // before reading it.
  if (!reg.Open(kApplicationKey, KEY_ALL_ACCESS)) return Fail(reg.GetErrorCode());
  CStringArray sources;
  // A fresh registry has no list of sources yet: that is an empty list.
  if (!reg.GetStringArrayValue("Sources", sources) && reg.GetErrorCode() != platform::kErrorFileNotFound)
    return Fail(reg.GetErrorCode());
  bool listed = false;
  for (const auto& s : sources) listed = listed || s == source;
  // Registering the same source again rewrites its two values but adds no second entry to the
  // list.
  if (!listed) {
    sources.emplace_back(source);
    if (!reg.SetStringArrayValue("Sources", sources)) return Fail(reg.GetErrorCode());
  }
  m_errorCode = 0;
  return TRUE;
}

BOOL CEventLog::DeregisterSource(const char* source) {
  if (!source || !*source) return Fail(platform::kErrorInvalidParameter);
  CRegistry reg;
  if (!reg.Connect(HKEY_LOCAL_MACHINE)) return Fail(reg.GetErrorCode());
  if (!reg.Open(kApplicationKey, KEY_ALL_ACCESS)) return Fail(reg.GetErrorCode());
  // The key goes before the list entry: if it cannot be deleted, the name stays listed.
  if (!reg.DeleteKey(source)) return Fail(reg.GetErrorCode());
  CStringArray sources;
  // Without a list there is no entry to take out, so the deletion of the key alone counts as
  // success.
  if (!reg.GetStringArrayValue("Sources", sources)) {
    if (reg.GetErrorCode() != platform::kErrorFileNotFound) return Fail(reg.GetErrorCode());
    m_errorCode = 0;
    return TRUE;
  }
  // Copying the other names drops this one however often it is listed, and keeps the order of the
  // rest.
  CStringArray kept;
  for (const auto& s : sources)
    if (s != source) kept.push_back(s);
  if (!reg.SetStringArrayValue("Sources", kept)) return Fail(reg.GetErrorCode());
  m_errorCode = 0;
  return TRUE;
}

// Replaces the source held so far. As Deregister has already set the handle to 0, a failure here
// leaves the object with no source.
BOOL CEventLog::Register(const char* source, const char* server) {
  if (m_hSource) Deregister();
  // The texts of the events come from the program's own message table.
  platform::SetMessageTable(HaldsvcMessageTable());
  platform::EventSourceHandle handle = 0;
  if (DWORD err = platform::RegisterEventSource(server, source, &handle)) return Fail(err);
  m_hSource = handle;
  return TRUE;
}

BOOL CEventLog::Deregister() {
  if (!m_hSource) return Fail(platform::kErrorInvalidHandle);
  DWORD err = platform::DeregisterEventSource(m_hSource);
  // The handle is forgotten even when the platform reports an error, so neither a second call nor
  // the destructor uses it again.
  m_hSource = 0;
  return err ? Fail(err) : TRUE;
}

BOOL CEventLog::Report(WORD type, WORD category, DWORD eventId, WORD numStrings, const char** strings,
                       DWORD dataSize, const void* data, PSID userSid) {
  if (!m_hSource) return Fail(platform::kErrorInvalidHandle);
  try {
    // Declared outside the condition because userSid may point to it until ReportEvent has
    // returned.
    SID current;
    // When the account cannot be found, the event is still reported, with a null user name.
    if (!userSid && LookupCurrentUser(&current)) userSid = &current;
    DWORD err = platform::ReportEvent(m_hSource, type, category, eventId, userSid ? userSid->name.c_str() : nullptr,
                                      numStrings, strings, dataSize, data);
    if (err) return Fail(err);
    return TRUE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

// Uses the object's own handle: a source registered earlier is dropped, and none is registered
// afterwards.
BOOL CEventLog::ReportOnce(const char* source, DWORD eventId, WORD numStrings, const char** strings) {
  if (!source) return Fail(platform::kErrorInvalidParameter);
  if (!strings) return Fail(platform::kErrorInvalidHandle);
  if (!Register(source, nullptr)) return FALSE;
  BOOL ok = Report(EVENTLOG_ERROR_TYPE, 0, eventId, numStrings, strings, 0, nullptr, nullptr);
  // Deregister may store an error of its own, so the outcome of Report is saved first and put back
  // after it.
  DWORD err = m_errorCode;
  Deregister();
  m_errorCode = err;
  return ok;
}

BOOL CEventLog::ReportError(const char* text) {
  const char* strings[] = {text ? text : "CEventLog::ReportError( NULL )"};
  return Report(EVENTLOG_ERROR_TYPE, 0, 0, 1, strings);
}

BOOL CEventLog::ReportInformation(const char* text) {
  const char* strings[] = {text ? text : "CEventLog::ReportInformation( NULL )"};
  return Report(EVENTLOG_INFORMATION_TYPE, 0, 0, 1, strings);
}

BOOL CEventLog::Open(const char* log, const char* server) {
  if (!log) return Fail(platform::kErrorInvalidParameter);
  m_logName = log;
  m_serverName = server ? CString(server) : GetComputerNameString(0);
  return Fail(platform::kErrorNotSupported);
}

BOOL CEventLog::OpenBackup(const char* file, const char* server) {
  if (!file) return Fail(platform::kErrorInvalidParameter);
  m_logName = file;
  m_serverName = server ? CString(server) : GetComputerNameString(0);
  return Fail(platform::kErrorNotSupported);
}

BOOL CEventLog::Read(DWORD, DWORD, void* buffer, DWORD) {
  // Cleared before any check, so that a failed read does not leave the counts of an earlier one.
  m_bytesRead = m_bytesNeeded = 0;
  if (m_hLog == INVALID_HANDLE_VALUE || !buffer) return Fail(platform::kErrorInvalidParameter);
  return Fail(platform::kErrorNotSupported);
}

// Asks for the size with a zero-length read, then reads into a buffer of m_bytesNeeded bytes. An
// error other than an insufficient buffer ends the call with the record unchanged.
BOOL CEventLog::ReadRecord(DWORD flags, DWORD offset, std::vector<BYTE>& record) {
  BYTE probe[1];
  if (Read(flags, offset, probe, 0)) return TRUE;
  if (m_errorCode != platform::kErrorInsufficientBuffer) return FALSE;
  record.assign(m_bytesNeeded, 0);
  return Read(flags, offset, record.data(), static_cast<DWORD>(record.size()));
}

BOOL CEventLog::Backup(const char*) {
  return Fail(m_hLog == INVALID_HANDLE_VALUE ? platform::kErrorInvalidHandle : platform::kErrorNotSupported);
}
BOOL CEventLog::Clear(const char*) {
  return Fail(m_hLog == INVALID_HANDLE_VALUE ? platform::kErrorInvalidHandle : platform::kErrorNotSupported);
}
BOOL CEventLog::Close() {
  if (m_hLog == INVALID_HANDLE_VALUE) return Fail(platform::kErrorInvalidHandle);
  m_hLog = INVALID_HANDLE_VALUE;
  return TRUE;
}
BOOL CEventLog::GetNumberOfRecords(DWORD& count) {
  count = 0;
  return Fail(m_hLog == INVALID_HANDLE_VALUE ? platform::kErrorInvalidHandle : platform::kErrorNotSupported);
}
BOOL CEventLog::GetOldestRecord(DWORD& record) {
  record = 0;
  return Fail(m_hLog == INVALID_HANDLE_VALUE ? platform::kErrorInvalidHandle : platform::kErrorNotSupported);
}
BOOL CEventLog::NotifyChange(HANDLE) {
  return Fail(m_hLog == INVALID_HANDLE_VALUE ? platform::kErrorInvalidHandle : platform::kErrorNotSupported);
}
