#pragma once
// Watches one printer's queue through the spooler's change notifications. The monitor also finds
// the spool folder for the page counter and, as a safety valve, resumes jobs that have waited in
// the trap longer than the configured interval.
//
// The watch runs in rounds on the service's shared watch threads (ServiceThreads.h), not on a
// thread of its own: a round runs when the spooler signals news for the watch, when a timer it
// set is due (the next sweep, the next try after a failure) and once at the start; an idle
// printer costs nothing. A spooler that cannot signal is looked at every change wait time-out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/spooler/Spooler.h"
#include "service/kit/KitTypes.h"
#include "service/printer/ServiceThreads.h"

using PrinterHandle = platform::spooler::HANDLE;
using ChangeHandle = platform::spooler::CHANGE_HANDLE;
// Called on the monitor thread for every job handed over: (printer handle, job id, context).
using PFN_JOB_NOTIFY = void (*)(PrinterHandle, DWORD, void*);

class CPrinterMonitor {
 public:
  static constexpr DWORD kDefaultStaleJobInterval = 180000;
  // While the watch cannot be waited on, the failure is logged once per this many ms.
  static constexpr DWORD kWaitFailureLogInterval = 60000;
  // Failed rounds are tried again after pauses that double from the change wait time-out up to this.
  static constexpr DWORD kLongestRetryPause = 30000;

  explicit CPrinterMonitor(CString printerName);
  virtual ~CPrinterMonitor();
  CPrinterMonitor(const CPrinterMonitor&) = delete;
  CPrinterMonitor& operator=(const CPrinterMonitor&) = delete;

  virtual void HandleNewJob(PrinterHandle printer, const platform::spooler::NotifyInfo& info);
  virtual ChangeHandle CreateChangeHandle(PrinterHandle printer);
  virtual void _HandleNewJob(PrinterHandle printer, DWORD jobId) = 0;
  // Called on the monitor thread once the watch is set up, before its first look.
  virtual void OnWatchReady(PrinterHandle printer) { (void)printer; }

  const CString& GetPrinterName() const { return m_sPrinterName; }
  const CString& GetSpoolFolder() const { return m_sSpoolFolder; }
  int SetRawOnlyMode(int mode);
  int CanMonitor(bool dryRun);
  // The spooler's error of the last CanMonitor that failed (0 after one that passed).
  DWORD CheckError() const { return m_dwCheckError; }
  bool IsFaxPrinter() const { return m_bFaxPrinter; }
  // Finds the spool folder and starts the watch: its first round opens the printer and the
  // change watch and takes the queue's full state.
  BOOL Start(bool preferDummyJob);
  // Ends the watch: no round starts after it, a round under way ends first; then the watch and
  // the printer are closed. The destructors call it.
  void Stop();
  // The watch has ended by itself: the printer is gone (IsGone), or it could not be opened or
  // watched at all. Nothing is watched any more; the manager replaces or drops it.
  bool HasEnded() const { return m_bEnded; }
  bool IsGone() const { return m_bGone; }
  // One round of the watch (what a monitor thread did once per wait); 1 when the watch has ended.
  int WaitForJob();
  static BOOL GetSpoolPath(const CString& printerName, CString& folder, bool preferDummyJob);
  BOOL PauseJob(PrinterHandle printer, DWORD jobId);

  void SetStaleJobInterval(DWORD ms) { m_dwStaleJobInterval = ms; }
  DWORD GetStaleJobInterval() const { return m_dwStaleJobInterval; }
  void SetChangeWaitTimeout(DWORD ms) { m_dwChangeWaitTimeout = ms; }
  void SetLongestRetryPause(DWORD ms) { m_dwLongestRetryPause = ms; }
  // Installs the callback; the context is stored first so the monitor thread never sees the
  // callback without it.
  void SetJobNotify(PFN_JOB_NOTIFY callback, void* context);

  std::atomic<PFN_JOB_NOTIFY> m_pfnJobNotify{nullptr};
  std::atomic<void*> m_pJobNotifyContext{nullptr};

 protected:
  // Resumes jobs that have waited longer than the interval; forgets those that are gone.
  void SweepStaleJobs();
  // A round failed: the next waits, longer each time in a row.
  void PauseAfterFailure();
  // Opens the printer and its change watch; false (the watch ended) when either fails.
  bool OpenWatch();
  void CloseWatch();
  // Sets the timers the next rounds need: the next sweep, or the next look where the spooler
  // cannot signal.
  void ArmTimers();

  CString m_sPrinterName;
  CString m_sSpoolFolder;
  std::shared_ptr<ServiceThreadSet> m_threads;
  std::unique_ptr<CSerialRunner> m_runner;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bEnded{false};
  std::atomic<bool> m_bGone{false};
  // Round state (the rounds run one at a time): the watch, whether the spooler signals it, the
  // full state to be asked for next, the next try after failures and the armed sweep.
  ChangeHandle m_change = platform::spooler::INVALID_CHANGE_HANDLE;
  bool m_bSignalled = false;
  bool m_bRefresh = false;
  std::chrono::steady_clock::time_point m_retryAt{};
  std::uint64_t m_ullSweepArmed = 0;
  // A watch that cannot signal: when its next look is due.
  std::chrono::steady_clock::time_point m_pollArmed;
  DWORD m_dwChangeWaitTimeout = 500;
  int m_nRawOnlyMode = 0;
  std::atomic<std::uint64_t> m_ullLastCleanup{0};  // read by tests while the thread runs
  DWORD m_dwStaleJobInterval = kDefaultStaleJobInterval;
  PrinterHandle m_hPrinter = nullptr;
  bool m_bNewerSystem = true;
  // Failed waits in a row, and when the last of them was logged (monitor thread only).
  DWORD m_dwFailedWaits = 0;
  DWORD m_dwFailedRounds = 0;  // failed rounds in a row, for the pause after the next
  std::atomic<DWORD> m_dwLongestRetryPause{kLongestRetryPause};
  std::uint64_t m_ullWaitFailureLogged = 0;
  bool m_bFaxPrinter = false;
  DWORD m_dwCheckError = 0;
  // Jobs paused by the trap and not yet handed over, with their arrival tick. Touched only by the
  // watch's rounds while it runs.
  std::map<DWORD, std::uint64_t> m_mapNewJobs;
};

class CPrintMonitorManager;

// The trap keeps, in the service's data folder ("held/<printer>/<job id>"), a record of each job it
// has held until the job leaves the hold (let go, printed, deleted). Jobs it held and nobody
// decided - the service stopped or crashed in between - are handed over again when the trap's
// thread starts; jobs the owner held themselves are not its business and stay held.
class CPrinterJobTrap : public CPrinterMonitor {
 public:
  explicit CPrinterJobTrap(CString printerName);
  ~CPrinterJobTrap() override;

  void HandleNewJob(PrinterHandle printer, const platform::spooler::NotifyInfo& info) override;
  void _HandleNewJob(PrinterHandle printer, DWORD jobId) override;
  // Hands over the recorded jobs that are still held, and forgets the records of the others.
  void ResumeRecordedJobs(PrinterHandle printer);
  void OnWatchReady(PrinterHandle printer) override;
  std::string HeldRecordFolder() const;
  // The job no longer waits for a decision (also: it was decided to stay held). Any thread.
  void ForgetHeld(DWORD jobId);

  CPrintMonitorManager* m_pManager = nullptr;

 private:
  void RecordHeld(DWORD jobId);
  std::mutex m_recordLock;
  std::set<DWORD> m_recorded;
};
