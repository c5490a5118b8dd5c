#pragma once
// A waitable object: a watcher may wait on its change handle and let the object bring its copy of
// the watched data up to date from what the notification reports.
#include <mutex>

#include "platform/spooler/Spooler.h"
#include "service/kit/KitTypes.h"

using ChangeHandle = platform::spooler::CHANGE_HANDLE;

class CObjectChangeLog {
 public:
  static constexpr DWORD kStatusNotOpen = 0x8000000A;
  static constexpr DWORD kStatusFailed = 0x80004005;

  CObjectChangeLog();
  virtual ~CObjectChangeLog();
  CObjectChangeLog(const CObjectChangeLog&) = delete;
  CObjectChangeLog& operator=(const CObjectChangeLog&) = delete;

  virtual DWORD OnWaitableHandleSignaled(ChangeHandle handle);
  virtual ChangeHandle CreateWaitableHandle();
  virtual void CloseWaitableHandle(ChangeHandle handle);

  DWORD GetStatus() const { return m_dwStatus; }
  DWORD GetLastError() const { return m_dwLastError; }
  ChangeHandle GetChangeHandle() const { return m_hChange; }

 protected:
  // Stores one notified value into the object's copy under the notification lock.
  void SetItemModified(DWORD& item, DWORD value);

  // No watcher thread runs in this service: each object is used by the thread that owns its job,
  // so the object keeps only the time-out such a watcher would use.
  DWORD m_dwTimeout = 5000;
  DWORD m_dwStatus = kStatusNotOpen;
  BOOL m_bIsNT;
  mutable std::recursive_mutex m_csData;
  mutable std::mutex m_csNotify;
  ChangeHandle m_hChange = platform::spooler::INVALID_CHANGE_HANDLE;
  DWORD m_dwLastError = 0;
};
