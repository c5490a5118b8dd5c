/*
 * Carries out service control requests through one manager handle, which Open stores and Close
 * releases. A request on a single service checks its name and that handle, opens a service handle
 * for just that call, and turns a failed call or an exception into FALSE through Fail, which keeps
 * the error number. EnumServices fills a list that NextService then walks. Lock, Unlock and
 * ChangeConfig share the database lock, which has to go before the manager does. SetInteractive
 * works on the registry instead and uses only the machine name that Open stored.
 */
#include "service/kit/CSvcMgr.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include "service/kit/CEventLog.h"
#include "service/kit/CExceptionInfo.h"
#include "service/kit/CRegistry.h"
#include "service/kit/DebugLog.h"

namespace sc = platform::svcctl;

namespace {
// Stored when a member catches a C++ exception, so the caller sees FALSE and this number instead
// of the exception.
constexpr DWORD kErrorExceptionInService = 1064;
// How often the stop wait looks again within one wait hint, so a quick stop is seen at once.
constexpr DWORD kStopPollMs = 50;

// Guards g_sleeper, which is shared by all CSvcMgr objects in the process.
std::mutex g_sleepLock;
CSvcMgr::Sleeper g_sleeper;

void Pause(DWORD ms) {
  CSvcMgr::Sleeper s;
  {
    // The sleeper is copied under the lock and called after it is released. A long pause therefore
    // blocks nobody, and a sleeper may itself call SetSleeper without deadlocking on this
    // non-recursive mutex.
    std::lock_guard l(g_sleepLock);
    s = g_sleeper;
  }
  if (s) s(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Names the effective user, for the event lines. A lookup error, a missing account entry or an
// entry too large for the buffer gives "unknown". The name points into the local buffer, so it has
// to be copied into the returned CString.
CString CallingUser() {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_name) return "unknown";
  return found->pw_name;
}

// Closes a service handle when it goes out of scope.
struct ServiceHandle {
  sc::SC_HANDLE h;
  // Runs after a return expression has been evaluated, so in "return Fail(sc::GetLastError())" the
  // error is read before the close can change it. The null check lets a failed OpenService be
  // wrapped first and tested afterwards.
  ~ServiceHandle() {
    if (h) sc::CloseServiceHandle(h);
  }
};
}  // namespace

CString Win32ErrorText(DWORD error) {
  CString text = SystemErrorText(error);
  return text.empty() ? "Error " + std::to_string(error) + "." : text;
}

// A pause already running keeps the copy it took; the new sleeper applies from the next pause.
void CSvcMgr::SetSleeper(Sleeper sleeper) {
  std::lock_guard l(g_sleepLock);
  g_sleeper = std::move(sleeper);
}

CSvcMgr::CSvcMgr() = default;

// Inside a destructor the virtual call resolves to this class's Close, even when a derived class
// overrides it.
CSvcMgr::~CSvcMgr() { Close(); }

// Returns FALSE so that callers can record and return in one statement. Success does not reset the
// number, so GetError is meaningful only after a call that failed through here.
BOOL CSvcMgr::Fail(DWORD error) {
  m_dwLastError = error;
  return FALSE;
}

DWORD CSvcMgr::GetError() const { return m_dwLastError; }

// The lock was obtained through this manager handle, so it is released before the handle is
// closed. Calling Close again does no harm, as both members are null by then.
BOOL CSvcMgr::Close() {
  Unlock();
  if (m_hManager) {
    sc::CloseServiceHandle(m_hManager);
    m_hManager = nullptr;
  }
  return TRUE;
}

BOOL CSvcMgr::Open(DWORD access, const char* database, const char* machine) {
  try {
    // The earlier manager is closed first, so a failed reopen leaves the object with no manager.
    // The machine name is stored before the attempt and stays set for SetInteractive even if the
    // attempt fails.
    Close();
    m_machine = machine ? machine : "";
    m_hManager = sc::OpenSCManager(machine, database, access);
    if (!m_hManager) return Fail(sc::GetLastError());
    return TRUE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

BOOL CSvcMgr::Install(const char* name, const char* displayName, const char* path) {
  if (!name || !*name || !displayName || !*displayName || !path || !*path)
    return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    CEventLog log;
    // The event source is registered before the service is created, because both outcomes below
    // are reported through it. If this step fails, no service is created.
    if (!log.RegisterSource(name, path, 31) || !log.Register(name)) return Fail(log.GetErrorCode());
    sc::SC_HANDLE svc = sc::CreateService(m_hManager, name, displayName, sc::SERVICE_ALL_ACCESS,
                                          sc::SERVICE_WIN32_OWN_PROCESS, sc::SERVICE_AUTO_START,
                                          sc::SERVICE_ERROR_NORMAL, path, {"EventLog"});
    if (svc) {
      sc::CloseServiceHandle(svc);
      log.ReportInformation(("Service successfully installed by " + CallingUser()).c_str());
      return TRUE;
    }
    // Saved at once, before the logging calls can change the last error; the message text is then
    // built from the saved number.
    m_dwLastError = sc::GetLastError();
    log.ReportError(FormatTemp("Can't create service because %s at line %d of CSvcMgr",
                               Win32ErrorText(m_dwLastError).c_str(), 617));
    return FALSE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

BOOL CSvcMgr::Remove(const char* name) {
  if (!name || !*name) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    ServiceHandle svc{sc::OpenService(m_hManager, name, sc::SERVICE_ALL_ACCESS)};
    if (!svc.h) return Fail(sc::GetLastError());
    CEventLog log(name);
    // Written before the delete, so a delete that fails leaves this line followed by the error
    // line.
    log.ReportInformation(("Service being removed by " + CallingUser()).c_str());
    if (sc::DeleteService(svc.h)) {
      // The source goes only after the delete has succeeded, since the failure report below still
      // needs it.
      CEventLog().DeregisterSource(name);
      return TRUE;
    }
    m_dwLastError = sc::GetLastError();
    log.ReportError(("Can't delete service because " + Win32ErrorText(m_dwLastError)).c_str());
    return FALSE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

// TRUE means the start request was accepted. Unlike StopService, this does not poll until the
// service reaches its new state.
BOOL CSvcMgr::StartService(const char* name, DWORD argc, const char** argv) {
  if (!name || !*name) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    ServiceHandle svc{sc::OpenService(m_hManager, name, 0x10 /* SERVICE_START */)};
    if (!svc.h) return Fail(sc::GetLastError());
    if (!sc::StartService(svc.h, argc, argv)) return Fail(sc::GetLastError());
    return TRUE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

// Shared by PauseService and ContinueService, which is why the handle asks for the one right that
// covers both. The returned status is dropped, so TRUE does not prove that the new state has been
// reached.
BOOL CSvcMgr::Control(const char* name, DWORD control) {
  if (!name || !*name) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    ServiceHandle svc{sc::OpenService(m_hManager, name, 0x40 /* SERVICE_PAUSE_CONTINUE */)};
    if (!svc.h) return Fail(sc::GetLastError());
    sc::ServiceStatus status;
    if (!sc::ControlService(svc.h, control, &status)) return Fail(sc::GetLastError());
    return TRUE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

BOOL CSvcMgr::PauseService(const char* name) { return Control(name, sc::SERVICE_CONTROL_PAUSE); }

BOOL CSvcMgr::ContinueService(const char* name) { return Control(name, sc::SERVICE_CONTROL_CONTINUE); }

BOOL CSvcMgr::QueryConfig(const char* name, sc::ServiceConfig& receiver) {
  if (!name || !*name) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    ServiceHandle svc{sc::OpenService(m_hManager, name, 1 /* SERVICE_QUERY_CONFIG */)};
    if (!svc.h) return Fail(sc::GetLastError());
    if (!sc::QueryServiceConfig(svc.h, &receiver)) return Fail(sc::GetLastError());
    return TRUE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

BOOL CSvcMgr::StopService(const char* name) {
  if (!name || !*name) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    ServiceHandle svc{sc::OpenService(m_hManager, name, 0x20 /* SERVICE_STOP */)};
    if (!svc.h) return Fail(sc::GetLastError());
    sc::ServiceStatus status;
    if (!sc::ControlService(svc.h, sc::SERVICE_CONTROL_STOP, &status)) return Fail(sc::GetLastError());
    int stalled = 0;
    // The check point from the reply to the stop request is the base against which the first round
    // measures progress.
    DWORD lastCheckPoint = status.checkPoint;
    for (;;) {
      if (status.currentState == sc::SERVICE_STOPPED) return TRUE;
      // Wait out the hint in short steps, leaving as soon as the service has stopped.
      DWORD waited = 0;
      // With a hint of 120 the steps are 50, 50 and 20 ms, with a status query after each. A hint
      // of 0 gives one query and no pause. Each query can change the hint, so the loop condition
      // also protects the unsigned subtraction: after 50 ms waited and a new hint of 30, the loop
      // ends before 30 - 50 could wrap.
      do {
        DWORD step = std::min<DWORD>(kStopPollMs, status.waitHint - waited);
        if (step) Pause(step);
        waited += step;
        if (!sc::QueryServiceStatus(svc.h, &status)) return Fail(sc::GetLastError());
      } while (status.currentState != sc::SERVICE_STOPPED && waited < status.waitHint);
      if (status.currentState == sc::SERVICE_STOPPED) return TRUE;
      // Only a higher check point counts as progress; an equal or lower one adds a stalled round.
      // The limit counts whole rounds, each of which may hold several queries: with a steady hint
      // of 120 ms, 100 rounds take about 12 seconds.
      if (status.checkPoint > lastCheckPoint) {
        stalled = 0;
      } else if (++stalled >= 100) {
        return Fail(sc::ERROR_SERVICE_REQUEST_TIMEOUT);
      }
      lastCheckPoint = status.checkPoint;
    }
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

BOOL CSvcMgr::SetInteractive(BOOL allow) {
  try {
    // Each step needs the one before it, and the || chain stops at the first failure, so
    // GetErrorCode still holds the number of the step that failed.
    CRegistry reg;
    // The key always exists where this setting comes from; a fresh registry store makes it on first use.
    if (!reg.Connect(HKEY_LOCAL_MACHINE, m_machine.empty() ? nullptr : m_machine.c_str()) ||
        !reg.Create("System\\CurrentControlSet\\Control\\Windows", nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS) ||
        !reg.SetDoubleWordValue("NoInteractiveServices", allow ? 0 : 1))
      return Fail(reg.GetErrorCode());
    return TRUE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

// Takes a snapshot, so later changes to services do not show until the next call. A failure
// empties the list, and NextService then returns FALSE at once.
BOOL CSvcMgr::EnumServices(DWORD state, DWORD type) {
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    m_nextService = 0;
    if (!sc::EnumServicesStatus(m_hManager, type, state, &m_services)) {
      m_services.clear();
      return Fail(sc::GetLastError());
    }
    return TRUE;
  } catch (...) {
    m_services.clear();
    return Fail(kErrorExceptionInService);
  }
}

// The end of the list is not an error: it returns FALSE without calling Fail, so GetError keeps
// its older number and the receiver is left untouched.
BOOL CSvcMgr::NextService(sc::EnumServiceStatus& receiver) {
  if (m_nextService >= m_services.size()) return FALSE;
  receiver = m_services[m_nextService++];
  return TRUE;
}

BOOL CSvcMgr::GetDependents(const char* name, CStringArray& names) {
  // Cleared before the checks, so a rejected call does not leave names from an earlier one.
  names.clear();
  if (!name || !*name) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    ServiceHandle svc{sc::OpenService(m_hManager, name, 8 /* SERVICE_ENUMERATE_DEPENDENTS */)};
    if (!svc.h) return Fail(sc::GetLastError());
    std::vector<sc::EnumServiceStatus> dependents;
    if (!sc::EnumDependentServices(svc.h, sc::SERVICE_STATE_ALL, &dependents)) return Fail(sc::GetLastError());
    for (auto& d : dependents) names.push_back(d.serviceName);
    return TRUE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

// Asks the manager directly, so no service handle is opened. GetKeyName does the same lookup in
// the other direction.
BOOL CSvcMgr::GetDisplayName(const char* keyName, CString& displayName) {
  if (!keyName || !*keyName) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    return sc::GetServiceDisplayName(m_hManager, keyName, &displayName) ? TRUE : Fail(sc::GetLastError());
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

BOOL CSvcMgr::GetKeyName(const char* displayName, CString& keyName) {
  if (!displayName || !*displayName) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    return sc::GetServiceKeyName(m_hManager, displayName, &keyName) ? TRUE : Fail(sc::GetLastError());
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

BOOL CSvcMgr::QueryLockStatus(CString& owner, DWORD& duration) {
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    sc::LockStatus status;
    if (!sc::QueryServiceLockStatus(m_hManager, &status)) return Fail(sc::GetLastError());
    // Error 0 separates "not locked" from a failed query. Both outputs are written only when a
    // lock exists.
    if (!status.isLocked) return Fail(0);
    owner = status.owner;
    duration = status.duration;
    return TRUE;
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

BOOL CSvcMgr::Lock() {
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  try {
    // The database has a single lock, so a lock this object still held would make its own new
    // request fail.
    Unlock();
    m_hLock = sc::LockServiceDatabase(m_hManager);
    return m_hLock ? TRUE : Fail(sc::GetLastError());
  } catch (...) {
    return Fail(kErrorExceptionInService);
  }
}

// With no lock held this succeeds, so Close and Lock can call it without checking. The member is
// cleared before the release, so a handle whose release failed is not tried again.
BOOL CSvcMgr::Unlock() {
  if (!m_hLock) return TRUE;
  sc::SC_LOCK lock = m_hLock;
  m_hLock = nullptr;
  return sc::UnlockServiceDatabase(lock) ? TRUE : Fail(sc::GetLastError());
}

BOOL CSvcMgr::ChangeConfig(const char* name, DWORD type, DWORD startType, DWORD errorControl, const char* path,
                           const char* loadOrderGroup, DWORD* tagId, const CStringArray* dependencies,
                           const char* startName, const char* password, const char* displayName) {
  if (!name || !*name) return Fail(platform::kErrorInvalidParameter);
  if (!m_hManager) return Fail(platform::kErrorInvalidHandle);
  // Set only when the lock is taken here. A lock the caller got through Lock() is used but left in
  // place. Declared outside the try block so that the handler can release it too.
  sc::SC_LOCK lock = nullptr;
  try {
    ServiceHandle svc{sc::OpenService(m_hManager, name, sc::SERVICE_ALL_ACCESS)};
    if (!svc.h) return Fail(sc::GetLastError());
    if (!m_hLock && !(lock = sc::LockServiceDatabase(m_hManager))) return Fail(sc::GetLastError());
    bool changed = sc::ChangeServiceConfig(svc.h, type, startType, errorControl, path, loadOrderGroup, tagId,
                                           dependencies, startName, password, displayName);
    // Read before the unlock, which could replace the error number of the change. It is used only
    // if the change failed.
    DWORD error = sc::GetLastError();
    if (lock) sc::UnlockServiceDatabase(lock);
    return changed ? TRUE : Fail(error);
  } catch (...) {
    if (lock) sc::UnlockServiceDatabase(lock);
    return Fail(kErrorExceptionInService);
  }
}
