#pragma once
// A thin object over the service control manager: one manager handle, and one member per control
// call that answers TRUE or FALSE and keeps the Win32 error of the last failure. Installing and
// removing also register and remove the service's event source and report the outcome there.
#include <functional>

#include "platform/svcctl/ServiceControl.h"
#include "service/kit/CObject.h"
#include "service/kit/KitTypes.h"

class CSvcMgr : public CObject {
 public:
  CSvcMgr();
  ~CSvcMgr() override;
  CSvcMgr(const CSvcMgr&) = delete;
  CSvcMgr& operator=(const CSvcMgr&) = delete;
  HALD_DECLARE_RUNTIME_CLASS(CSvcMgr)

  virtual BOOL Close();
  virtual BOOL ContinueService(const char* name);
  virtual BOOL QueryConfig(const char* name, platform::svcctl::ServiceConfig& receiver);
  virtual DWORD GetError() const;
  virtual BOOL Install(const char* name, const char* displayName, const char* path);
  virtual BOOL Open(DWORD access = platform::svcctl::SC_MANAGER_ALL_ACCESS, const char* database = nullptr,
                    const char* machine = nullptr);
  virtual BOOL PauseService(const char* name);
  virtual BOOL Remove(const char* name);
  virtual BOOL StartService(const char* name, DWORD argc = 0, const char** argv = nullptr);
  // Sends the stop and waits until the service reports it has stopped; gives up after 100 status
  // queries in a row without progress of the check point.
  virtual BOOL StopService(const char* name);

  // How the stop wait pauses between status queries; tests count the pauses instead of sleeping.
  using Sleeper = std::function<void(DWORD milliseconds)>;
  static void SetSleeper(Sleeper sleeper);  // empty: sleep for real

 private:
  BOOL Fail(DWORD error);
  BOOL Control(const char* name, DWORD control);

  platform::svcctl::SC_HANDLE m_hManager = nullptr;
  DWORD m_dwLastError = 0;
  CString m_machine;
};

// The system's text for a Win32 error number, as the event lines show it.
CString Win32ErrorText(DWORD error);
