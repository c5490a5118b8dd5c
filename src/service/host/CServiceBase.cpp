/*
 * Carries one service object from the control manager's start call to its final stopped report.
 * StartDispatcher hands over ServiceMain, which registers ControlHandler, reports the start steps,
 * launches the worker thread and then sleeps until SignalStopped. Controls reach the object
 * through the static s_service, since the callbacks carry no object pointer. State shared by these
 * threads is guarded by m_lock, while the overridable hooks and the join run without it.
 */
#include "service/host/CServiceBase.h"

#include <unistd.h>

#include "service/kit/CEventLog.h"
#include "service/kit/DebugLog.h"

namespace sc = platform::svcctl;

CServiceBase* CServiceBase::s_service = nullptr;

CServiceBase::CServiceBase(ThreadProc proc, DWORD controlsAccepted, DWORD waitHint)
    : m_controlsAccepted(controlsAccepted), m_waitHint(waitHint), m_proc(proc) {
  // The object constructed last receives the callbacks, so a program should keep one service
  // object at a time.
  s_service = this;
}

CServiceBase::~CServiceBase() {
  // By now the derived part is already destroyed, so a derived class whose worker uses its members
  // has to stop and join the worker in its own destructor.
  JoinWorker();
  if (s_service == this) s_service = nullptr;
}

BOOL CServiceBase::StartDispatcher(const char* serviceName) {
  {
    std::lock_guard l(m_lock);
    m_serviceName = CString(serviceName ? serviceName : "").substr(0, 256);
  }
  // The table points into m_serviceName's own buffer, so the name must stay unchanged while the
  // dispatcher runs. The null entry ends the table.
  sc::ServiceTableEntry table[] = {{m_serviceName.c_str(), &CServiceBase::ServiceMain}, {nullptr, nullptr}};
  if (!sc::StartServiceCtrlDispatcher(table)) {
    {
      std::lock_guard l(m_lock);
      m_lastError = sc::GetLastError();
    }
    ReportError(EVENTLOG_ERROR_TYPE, FormatTemp("StartServiceCtrlDispatcher failed, error %u", m_lastError));
    return FALSE;
  }
  return TRUE;
}

void CServiceBase::ParseArguments(int argc, char** argv) {
  std::lock_guard l(m_lock);
  m_arguments.clear();
  for (int i = 0; i < argc; ++i) m_arguments.emplace_back(argv[i] ? argv[i] : "");
  // Starts at 1 because the first argument is a name, not a switch. Just the character after the
  // dash or slash counts: "/D" and "-debug" both set the debug flag, and a lone "-" is skipped.
  for (std::size_t i = 1; i < m_arguments.size(); ++i) {
    const CString& a = m_arguments[i];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    char c = a[1];
    if (c == 'd' || c == 'D') m_bDebug = TRUE;
    // No desktop to show a box on: the process identifier goes to the debug log.
    if (c == 'i' || c == 'I') DebugLog("%s: pid %#lx %ld", m_serviceName.c_str(), long(getpid()), long(getpid()));
  }
}

void CServiceBase::OnUserControl(DWORD) {}
void CServiceBase::OnShutdown() {}
void CServiceBase::OnStop() {}
BOOL CServiceBase::OnInit() { return TRUE; }
void CServiceBase::OnPause() { ReportError(EVENTLOG_INFORMATION_TYPE, "Service Paused"); }
void CServiceBase::OnContinue() { ReportError(EVENTLOG_INFORMATION_TYPE, "Service Resumed"); }

// Wakes both the entry routine and a paused worker, but tells the manager nothing: ServiceMain
// sends the stopped status after the join. The pause flag stays set, so a paused worker leaves its
// wait only if its own stop condition holds.
void CServiceBase::SignalStopped() {
  std::lock_guard l(m_lock);
  m_bRunning = FALSE;
  m_currentState = sc::SERVICE_STOPPED;
  m_bStopped = TRUE;
  if (m_stopEventMade) m_stopEvent = true;
  m_stopCv.notify_all();
  m_pauseCv.notify_all();
}

// Sends a status without touching m_currentState, which callers keep themselves. A failed send
// ends the service through SignalStopped, so callers that get FALSE must not go on.
BOOL CServiceBase::ReportStatus(DWORD state, DWORD exitCode, DWORD checkPoint, DWORD waitHint, DWORD specificCode) {
  sc::ServiceStatus s;
  sc::SERVICE_STATUS_HANDLE handle;
  {
    std::lock_guard l(m_lock);
    handle = m_statusHandle;
    // No controls are accepted until the start is over.
    s.controlsAccepted = state == sc::SERVICE_START_PENDING ? 0 : m_controlsAccepted;
  }
  s.serviceType = sc::SERVICE_WIN32_OWN_PROCESS;
  s.currentState = state;
  // A nonzero specific code displaces exitCode: with exitCode 0 and specificCode 3, the manager
  // gets ERROR_SERVICE_SPECIFIC_ERROR here and 3 in the next field.
  s.win32ExitCode = specificCode ? sc::ERROR_SERVICE_SPECIFIC_ERROR : exitCode;
  s.serviceSpecificExitCode = specificCode;
  s.checkPoint = checkPoint;
  s.waitHint = waitHint;
  if (!sc::SetServiceStatus(handle, &s)) {
    {
      std::lock_guard l(m_lock);
      m_lastError = sc::GetLastError();
    }
    ReportError(EVENTLOG_ERROR_TYPE, FormatTemp("SetServiceStatus failed, error %u", m_lastError));
    SignalStopped();
    return FALSE;
  }
  return TRUE;
}

void CServiceBase::ReportStatusText(const std::string& text) {
  sc::SERVICE_STATUS_HANDLE handle;
  {
    std::lock_guard l(m_lock);
    handle = m_statusHandle;
  }
  if (handle) sc::SetServiceStatusText(handle, text);
}

void CServiceBase::ServiceMain(DWORD argc, char** argv) {
  CServiceBase* self = s_service;
  if (!self) return;
  {
    std::lock_guard l(self->m_lock);
    self->m_bAsService = TRUE;
    self->m_statusHandle = sc::RegisterServiceCtrlHandler(self->m_serviceName.c_str(), &CServiceBase::ControlHandler);
    if (!self->m_statusHandle) self->m_lastError = sc::GetLastError();
  }
  if (!self->m_statusHandle) {
    self->ReportError(EVENTLOG_ERROR_TYPE, FormatTemp("RegisterServiceCtrlHandler failed, error %u", self->m_lastError));
    self->SignalStopped();
    return;
  }
  const DWORD hint = self->m_waitHint;
  // The check point rises 1, 2, 3 over the start reports, which is how the manager sees that a
  // pending start is moving.
  bool ok = self->ReportStatus(sc::SERVICE_START_PENDING, 0, 1, hint, 0);
  if (ok) {
    {
      std::lock_guard l(self->m_lock);
      self->m_stopEvent = false;
      self->m_stopEventMade = true;
    }
    ok = self->ReportStatus(sc::SERVICE_START_PENDING, 0, 2, hint, 0);
    if (ok) self->ParseArguments(static_cast<int>(argc), argv);
    // OnInit must return exactly TRUE; another nonzero value also ends the start.
    ok = ok && self->ReportStatus(sc::SERVICE_START_PENDING, 0, 3, hint, 0) && self->OnInit() == TRUE;
  }
  if (ok) {
    try {
      std::lock_guard l(self->m_lock);
      // No worker is started once a stop has been signalled. Assigning under the lock keeps
      // JoinWorker from seeing a half-made thread.
      if (!self->m_bStopped) self->m_worker = std::thread([self] { self->m_proc(self); });
    } catch (const std::system_error& e) {
      {
        std::lock_guard l(self->m_lock);
        self->m_lastError = static_cast<DWORD>(e.code().value());
      }
      self->ReportError(EVENTLOG_ERROR_TYPE, "CreateThread failed");
      self->SignalStopped();
      ok = false;
    }
  }
  if (ok) {
    {
      std::lock_guard l(self->m_lock);
      self->m_bRunning = TRUE;
    }
    // A stop that came in while starting must not be overwritten with "running".
    bool stopped;
    {
      std::lock_guard l(self->m_lock);
      stopped = self->m_bStopped;
    }
    if (!stopped) {
      if (!self->ReportStatus(sc::SERVICE_RUNNING, 0, 0, 0, 0)) {
        self->JoinWorker();
        return;
      }
      std::lock_guard l(self->m_lock);
      if (!self->m_bStopped) self->m_currentState = sc::SERVICE_RUNNING;
    }
    std::unique_lock l(self->m_lock);
    // Testing the flags first means a stop signalled before this wait is not missed.
    self->m_stopCv.wait(l, [self] { return self->m_stopEvent || self->m_bStopped; });
  }
  // Joining first means the stopped status goes out after the worker's last work, and an error the
  // worker set on its way out is included in the exit code read below.
  self->JoinWorker();
  DWORD lastError;
  {
    std::lock_guard l(self->m_lock);
    lastError = self->m_lastError;
  }
  if (self->m_statusHandle) {
    sc::ServiceStatus s;
    s.currentState = sc::SERVICE_STOPPED;
    s.win32ExitCode = lastError;
    sc::SetServiceStatus(self->m_statusHandle, &s);
  }
}

void CServiceBase::ControlHandler(DWORD code) {
  CServiceBase* self = s_service;
  if (!self) return;
  const DWORD hint = self->m_waitHint;
  switch (code) {
    case sc::SERVICE_CONTROL_STOP:
    case sc::SERVICE_CONTROL_SHUTDOWN:
      self->ReportStatus(sc::SERVICE_STOP_PENDING, 0, 1, hint, 0);
      {
        std::lock_guard l(self->m_lock);
        self->m_bRunning = FALSE;
        self->m_currentState = sc::SERVICE_STOPPED;
      }
      // The hook runs before SignalStopped, so an override can stop and join the worker while
      // ServiceMain still waits.
      if (code == sc::SERVICE_CONTROL_STOP) self->OnStop();
      else self->OnShutdown();
      self->SignalStopped();
      return;
    case sc::SERVICE_CONTROL_PAUSE: {
      bool act;
      {
        std::lock_guard l(self->m_lock);
        // A pause that is repeated or comes before the service runs changes nothing and just gets
        // the current state reported again.
        act = self->m_bRunning && !self->m_bPaused;
      }
      if (act) {
        if (!self->ReportStatus(sc::SERVICE_PAUSE_PENDING, 0, 1, hint, 0)) return;
        {
          std::lock_guard l(self->m_lock);
          // From here the worker blocks at its next WaitWhilePaused; a pass already under way
          // finishes, possibly after the paused report.
          self->m_bPaused = TRUE;
        }
        self->OnPause();
        std::lock_guard l(self->m_lock);
        self->m_currentState = sc::SERVICE_PAUSED;
      }
      break;
    }
    case sc::SERVICE_CONTROL_CONTINUE: {
      bool act;
      {
        std::lock_guard l(self->m_lock);
        act = self->m_bRunning && self->m_bPaused;
      }
      if (act) {
        if (!self->ReportStatus(sc::SERVICE_CONTINUE_PENDING, 0, 1, hint, 0)) return;
        {
          std::lock_guard l(self->m_lock);
          self->m_bPaused = FALSE;
          self->m_pauseCv.notify_all();
        }
        self->OnContinue();
        std::lock_guard l(self->m_lock);
        self->m_currentState = sc::SERVICE_RUNNING;
      }
      break;
    }
    case sc::SERVICE_CONTROL_INTERROGATE:
      break;
    default:
      self->OnUserControl(code);
  }
  DWORD state;
  {
    std::lock_guard l(self->m_lock);
    state = self->m_currentState;
  }
  // Answers every control except a stop or shutdown, or one whose pending report failed; for an
  // interrogate it is the whole reply.
  self->ReportStatus(state, 0, 0, 0, 0);
}

void CServiceBase::ReportError(WORD type, const char* text) {
  CString source;
  {
    std::lock_guard l(m_lock);
    source = m_serviceName.empty() ? CString("Haldsvc") : m_serviceName;
  }
  CEventLog log(source.c_str());
  const char* strings[] = {text ? text : ""};
  log.Report(type, 0, 0, 1, strings);
}

void CServiceBase::SetLastErrorCode(DWORD error) {
  std::lock_guard l(m_lock);
  m_lastError = error;
}

DWORD CServiceBase::GetCurrentState() {
  std::lock_guard l(m_lock);
  return m_currentState;
}

DWORD CServiceBase::GetLastErrorCode() {
  std::lock_guard l(m_lock);
  return m_lastError;
}

BOOL CServiceBase::IsDebug() {
  std::lock_guard l(m_lock);
  return m_bDebug;
}

BOOL CServiceBase::IsPaused() {
  std::lock_guard l(m_lock);
  return m_bPaused;
}

BOOL CServiceBase::IsRunningAsService() {
  std::lock_guard l(m_lock);
  return m_bAsService;
}

void CServiceBase::WakeWorker() {
  // The worker tests its condition under this same lock, so a stop condition set before this call
  // cannot slip in between its test and its sleep.
  std::lock_guard l(m_lock);
  m_pauseCv.notify_all();
}

void CServiceBase::JoinWorker() {
  // Makes a second caller wait until the first has finished joining; it then finds no joinable
  // thread and returns.
  std::lock_guard j(m_joinLock);
  std::thread worker;
  {
    std::lock_guard l(m_lock);
    if (!m_worker.joinable() || m_worker.get_id() == std::this_thread::get_id()) return;
    // Moved out so that m_lock is free during the join, as the worker may need it to finish.
    worker = std::move(m_worker);
  }
  worker.join();
}
