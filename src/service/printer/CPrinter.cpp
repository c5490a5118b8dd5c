/*
 * Keeps a printer handle, a cached copy of the printer's data and a change handle in step with the
 * spooler. CreateWaitableHandle opens the printer if need be, fills the cache and starts the
 * watch; each signal then refreshes status and job count only. Failures are kept in m_dwLastError.
 * Cache writes hold m_csData, while the handles themselves are changed without a common lock.
 */
#include "service/printer/CPrinter.h"

#include "service/kit/CQuorlog.h"
#include "service/kit/DebugLog.h"

namespace sp = platform::spooler;

CPrinter::CPrinter() = default;

CPrinter::CPrinter(CString name, bool openNow) : m_sName(std::move(name)) {
  if (openNow) Open();
}

CPrinter::CPrinter(const CPrinter& other) : CObjectChangeLog() { *this = other; }

// A copy may outlive the object it was taken from, whose destructor closes its handle: so the copy
// never shares that handle but opens the same printer for itself.
CPrinter& CPrinter::operator=(const CPrinter& other) {
  // Without this test, self-assignment would close an owned handle and then find none to reopen.
  if (this == &other) return *this;
  Close();
  if (m_bExternalHandle) {
    m_hPrinter = nullptr;
    m_bExternalHandle = false;
  }
  m_sName = other.m_sName;
  {
    // Both locks are taken together, so two objects assigned to each other at once cannot
    // deadlock.
    std::scoped_lock lock(m_csData, other.m_csData);
    m_Info = other.m_Info;
  }
  m_dwStatus = other.m_dwStatus;
  m_dwLastError = other.m_dwLastError;
  // Open replaces the copied status with its own result; a source without a handle passes its
  // status on unchanged.
  if (other.m_hPrinter) Open();
  return *this;
}

CPrinter::~CPrinter() {
  std::lock_guard lock(m_csData);
  Close();
  if (m_hChange != sp::INVALID_CHANGE_HANDLE) {
    sp::FindClosePrinterChangeNotification(m_hChange);
    m_hChange = sp::INVALID_CHANGE_HANDLE;
  }
  m_dwStatus = kStatusFailed;
  m_dwLastError = 0;
}

BOOL CPrinter::Open(const PrinterDefaults* defaults) {
  // An attached handle is kept whatever access is asked for; after Attach(nullptr) the object
  // opens a handle of its own instead.
  if (m_bExternalHandle && m_hPrinter) return TRUE;
  m_hPrinter = nullptr;
  m_bExternalHandle = false;
  DWORD access = defaults ? defaults->DesiredAccess : sp::PRINTER_ALL_ACCESS;
  if (sp::OpenPrinter(m_sName, &m_hPrinter, access)) {
    m_dwStatus = 0;
    return TRUE;
  }
  m_hPrinter = nullptr;
  m_dwStatus = kStatusFailed;
  m_dwLastError = sp::GetLastError();
  return FALSE;
}

void CPrinter::Close() {
  if (m_bExternalHandle) return;
  if (m_hPrinter) {
    sp::ClosePrinter(m_hPrinter);
    m_hPrinter = nullptr;
  }
}

void CPrinter::Attach(PrinterHandle handle) {
  Close();
  m_hPrinter = handle;
  m_bExternalHandle = true;
  m_dwStatus = handle ? 0 : kStatusNotOpen;
}

BOOL CPrinter::GetPrinter() {
  std::lock_guard lock(m_csData);
  // Filled locally first, so a failed read leaves the cached data as it was.
  sp::PrinterInfo2 info;
  if (!sp::GetPrinter(m_hPrinter, info)) {
    m_dwLastError = sp::GetLastError();
    CQuorlog::PrintSysError(m_dwLastError, "CPrinter::GetPrinter - Failed first call to GetPrinter");
    return FALSE;
  }
  m_Info = std::move(info);
  return TRUE;
}

sp::PrinterInfo2 CPrinter::GetPrinterInfo() {
  // A signal updates fields under both locks, GetPrinter replaces the whole under m_csData alone;
  // holding both keeps the copy consistent.
  std::scoped_lock lock(m_csData, m_csNotify);
  return m_Info;
}

ChangeHandle CPrinter::CreateWaitableHandle() {
  if (!m_hPrinter && !Open()) {
    DebugLog("ERROR: CPrinter::CreateWaitableHandle called, but printer could not be opened");
    return m_hChange;
  }
  GetPrinter();
  // An existing watch is reused, so a second call returns the same handle.
  if (m_hChange == sp::INVALID_CHANGE_HANDLE) {
    m_hChange = sp::FindFirstPrinterChangeNotification(m_hPrinter, sp::PRINTER_CHANGE_PRINTER);
    if (m_hChange == sp::INVALID_CHANGE_HANDLE) {
      m_dwLastError = sp::GetLastError();
      CQuorlog::PrintSysError(m_dwLastError,
                              "CPrinter::CreateWaitableHandle() returned from FindFirstPrinterChangeNotification()");
    }
  }
  return m_hChange;
}

void CPrinter::CloseWaitableHandle(ChangeHandle handle) {
  sp::FindClosePrinterChangeNotification(handle);
  // Forgotten here so that the destructor does not close it a second time.
  if (handle == m_hChange) m_hChange = sp::INVALID_CHANGE_HANDLE;
}

// The spooler's notifications name what changed but do not carry the printer's fields, so the
// printer data is read again and its status and job count are taken from that.
DWORD CPrinter::OnWaitableHandleSignaled(ChangeHandle handle) {
  DWORD change = 0;
  sp::NotifyInfo info;
  if (!sp::FindNextPrinterChangeNotification(handle, &change, false, info)) {
    m_dwLastError = sp::GetLastError();
    return m_dwLastError;
  }
  if (info.flags & sp::PRINTER_NOTIFY_INFO_DISCARDED) {
    DebugLog("CPrinter::OnWaitableHandleSignaled - Error! Notifications dropped for %s", m_sName.c_str());
    // Passing true asks for a full refresh after lost notifications; the printer is then read
    // again below.
    sp::FindNextPrinterChangeNotification(handle, &change, true, info);
  } else if (info.items.empty()) {
    DebugLog("CPrinter::OnWaitableHandleSignaled - dwChange: %08X, pNotifyInfo == NULL;\r\n", change);
    return 0;
  }
  sp::PrinterInfo2 now;
  // If this read fails, the old values stay and the result is still 0.
  if (m_hPrinter && sp::GetPrinter(m_hPrinter, now)) {
    std::lock_guard lock(m_csData);
    SetItemModified(m_Info.status, now.status);
    SetItemModified(m_Info.cJobs, now.cJobs);
  }
  return 0;
}
