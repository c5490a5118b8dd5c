/*
 * Default behaviour for an object without change notifications: no handle to wait on, and a signal
 * answered with 0.
 */
#include "service/printer/CObjectChangeLog.h"

#include "service/kit/ServiceUtil.h"

CObjectChangeLog::CObjectChangeLog() : m_bIsNT(IsWindowsNT()) {}

CObjectChangeLog::~CObjectChangeLog() = default;

DWORD CObjectChangeLog::OnWaitableHandleSignaled(ChangeHandle) { return 0; }

ChangeHandle CObjectChangeLog::CreateWaitableHandle() { return platform::spooler::INVALID_CHANGE_HANDLE; }

void CObjectChangeLog::CloseWaitableHandle(ChangeHandle) {}

void CObjectChangeLog::SetItemModified(DWORD& item, DWORD value) {
  // m_csNotify is not recursive: the caller must not hold it.
  std::lock_guard lock(m_csNotify);
  item = value;
}
