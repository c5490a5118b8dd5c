#pragma once
// The link between a service object and the service control manager: the dispatcher, the
// service's entry routine, the control handler, the status reports, pause and continue.
//
// Pause is cooperative: the worker thread is never suspended (it could hold a lock that job
// handlers wait for); it waits in WaitWhilePaused at the top of its next pass instead. A stop
// joins the worker thread rather than leaving it behind.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/svcctl/ServiceControl.h"
#include "service/kit/CObject.h"
#include "service/kit/KitTypes.h"

class CServiceBase : public CObject {
 public:
  using ThreadProc = unsigned (*)(CServiceBase* service);

  CServiceBase(ThreadProc proc, DWORD controlsAccepted, DWORD waitHint);
  ~CServiceBase() override;
  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;
  HALD_DECLARE_RUNTIME_CLASS(CServiceBase)

  // Runs the service under the service control manager; returns when it has stopped. FALSE (with
  // the error kept and reported) when this program was not started as a service.
  virtual BOOL StartDispatcher(const char* serviceName);
  virtual void ParseArguments(int argc, char** argv);
  virtual void OnUserControl(DWORD code);
  virtual void OnShutdown();
  virtual void OnStop();
  virtual BOOL OnInit();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void SignalStopped();
  virtual BOOL ReportStatus(DWORD state, DWORD exitCode, DWORD checkPoint, DWORD waitHint, DWORD specificCode);

  static void ServiceMain(DWORD argc, char** argv);
  static void ControlHandler(DWORD code);

  // Writes one event of `type` with `text` under the service's own event source.
  void ReportError(WORD type, const char* text);
  // The service's own line on its state, shown by the service manager beside the state (what it
  // waits for, why it stopped). Nothing outside the service manager.
  void ReportStatusText(const std::string& text);

  DWORD GetCurrentState();
  DWORD GetLastErrorCode();
  BOOL IsDebug();
  BOOL IsPaused();
  BOOL IsRunningAsService();
  const CString& GetServiceName() const { return m_serviceName; }
  const CStringArray& GetArguments() const { return m_arguments; }

  // Blocks while the service is paused, until it is continued or `stopping` holds. The worker
  // calls it at the top of each pass.
  template <class Pred>
  void WaitWhilePaused(Pred stopping) {
    std::unique_lock l(m_lock);
    m_pauseCv.wait(l, [&] { return !m_bPaused || stopping(); });
  }
  // Wakes a worker waiting in WaitWhilePaused, so it looks at its stop condition again.
  void WakeWorker();

 protected:
  // Waits for the worker thread to end (from any thread but the worker itself).
  void JoinWorker();
  // The error the service reports when it stops (the process's exit code follows it).
  void SetLastErrorCode(DWORD error);

 private:
  static CServiceBase* s_service;

  CStringArray m_arguments;
  // The entry routine waits on this one until the service has stopped.
  bool m_stopEvent = false;
  bool m_stopEventMade = false;
  std::condition_variable_any m_stopCv;
  std::thread m_worker;
  std::mutex m_joinLock;
  DWORD m_controlsAccepted;
  DWORD m_currentState = platform::svcctl::SERVICE_START_PENDING;
  DWORD m_lastError = 0;
  DWORD m_waitHint;
  ThreadProc m_proc;
  platform::svcctl::SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
  BOOL m_bDebug = FALSE;
  BOOL m_bRunning = FALSE;
  BOOL m_bPaused = FALSE;
  BOOL m_bStopped = FALSE;
  BOOL m_bAsService = FALSE;
  CString m_serviceName;
  std::recursive_mutex m_lock;  // every state, flag and handle field
  std::condition_variable_any m_pauseCv;
};
