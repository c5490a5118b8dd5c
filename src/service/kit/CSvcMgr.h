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

  // Releases a held database lock, then closes the manager.
  virtual BOOL Close();
  virtual BOOL ContinueService(const char* name);
  // Sets "NoInteractiveServices" under the machine's Control\Windows key: 1 when services may not
  // interact with the desktop, 0 when they may. Needs no open manager; another machine gives 50.
  virtual BOOL SetInteractive(BOOL allow);
  // Lists the recorded services of a state (SERVICE_ACTIVE, SERVICE_INACTIVE, SERVICE_STATE_ALL)
  // and type mask for NextService, from the first one on.
  virtual BOOL EnumServices(DWORD state = platform::svcctl::SERVICE_STATE_ALL,
                            DWORD type = platform::svcctl::SERVICE_WIN32);
  virtual BOOL QueryConfig(const char* name, platform::svcctl::ServiceConfig& receiver);
  // The names of the services that depend on `name`, directly or through others, in stop order.
  virtual BOOL GetDependents(const char* name, CStringArray& names);
  virtual BOOL GetDisplayName(const char* keyName, CString& displayName);
  virtual DWORD GetError() const;
  virtual BOOL GetKeyName(const char* displayName, CString& keyName);
  // Hands the next enumerated service to the receiver; FALSE after the last one.
  virtual BOOL NextService(platform::svcctl::EnumServiceStatus& receiver);
  virtual BOOL Install(const char* name, const char* displayName, const char* path);
  // TRUE with the holder's account and the seconds held while the service database is locked;
  // FALSE with error 0 when it is not locked.
  virtual BOOL QueryLockStatus(CString& owner, DWORD& duration);
  // Locks the service database, first releasing a lock this object holds; 1055 while someone else
  // holds it.
  virtual BOOL Lock();
  virtual BOOL Open(DWORD access = platform::svcctl::SC_MANAGER_ALL_ACCESS, const char* database = nullptr,
                    const char* machine = nullptr);
  virtual BOOL PauseService(const char* name);
  virtual BOOL Remove(const char* name);
  // Changes the service's configuration under the database lock (this object's own lock when it holds
  // one). SERVICE_NO_CHANGE or a null pointer leaves a field as it is.
  virtual BOOL ChangeConfig(const char* name, DWORD type, DWORD startType, DWORD errorControl,
                            const char* path = nullptr, const char* loadOrderGroup = nullptr, DWORD* tagId = nullptr,
                            const CStringArray* dependencies = nullptr, const char* startName = nullptr,
                            const char* password = nullptr, const char* displayName = nullptr);
  virtual BOOL StartService(const char* name, DWORD argc = 0, const char** argv = nullptr);
  // Sends the stop and waits until the service reports it has stopped; gives up after 100 status
  // queries in a row without progress of the check point.
  virtual BOOL StopService(const char* name);
  virtual BOOL Unlock();

  // How the stop wait pauses between status queries; tests count the pauses instead of sleeping.
  using Sleeper = std::function<void(DWORD milliseconds)>;
  static void SetSleeper(Sleeper sleeper);  // empty: sleep for real

 private:
  BOOL Fail(DWORD error);
  BOOL Control(const char* name, DWORD control);

  platform::svcctl::SC_HANDLE m_hManager = nullptr;
  platform::svcctl::SC_LOCK m_hLock = nullptr;
  std::vector<platform::svcctl::EnumServiceStatus> m_services;
  std::size_t m_nextService = 0;
  DWORD m_dwLastError = 0;
  CString m_machine;
};

// The text of a Win32 error number as the event lines show it: the system text, or "Error N." for a
// number without one.
CString Win32ErrorText(DWORD error);
