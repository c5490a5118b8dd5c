#include "service/printer/CPrinterMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "service/kit/CRegistry.h"
#include "service/kit/DebugLog.h"
#include "service/kit/ServiceFolder.h"
#include "service/printer/TickClock.h"

namespace sp = platform::spooler;

namespace {
constexpr const char* kPrintKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
constexpr std::size_t kRegistryFolderRoom = 260;

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The registry value names a folder that exists.
bool SpoolFolderFromRegistry(CString& folder) {
  CRegistry reg;
  CString value;
  if (!reg.Connect(HKEY_LOCAL_MACHINE) || !reg.Open(kPrintKey, KEY_READ) ||
      !reg.GetStringValue("DefaultSpoolDirectory", value))
    return false;
  if (value.empty() || value.size() >= kRegistryFolderRoom) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(value, ec)) return false;
  folder = WithSeparator(value);
  return true;
}

// The folder the spooler reports for its spool files.
bool SpoolFolderFromSpooler(CString& folder) {
  std::string value = sp::SpoolFolder();
  std::error_code ec;
  if (value.empty() || !std::filesystem::is_directory(value, ec)) return false;
  folder = WithSeparator(value);
  return true;
}

// Adds a job only to learn where its spool file goes, then cancels it.
bool SpoolFolderFromDummyJob(const CString& printerName, CString& folder) {
  PrinterHandle printer = nullptr;
  if (!sp::OpenPrinter(printerName, &printer, sp::PRINTER_ALL_ACCESS)) return false;
  sp::AddJobInfo1 job;
  bool found = false;
  if (sp::AddJob(printer, job)) {
    auto slash = job.path.rfind('/');
    if (slash != std::string::npos) {
      folder = job.path.substr(0, slash + 1);
      found = true;
    }
    sp::SetJob(printer, job.jobId, sp::JOB_CONTROL_PAUSE);
    sp::ScheduleJob(printer, job.jobId);
    sp::SetJob(printer, job.jobId, sp::JOB_CONTROL_CANCEL);
  }
  sp::ClosePrinter(printer);
  return found;
}
}  // namespace

// ---------------------------------------------------------------- CPrinterMonitor

CPrinterMonitor::CPrinterMonitor(CString printerName) : m_sPrinterName(std::move(printerName)) {}

CPrinterMonitor::~CPrinterMonitor() {
  Stop();
  m_mapNewJobs.clear();
}

void CPrinterMonitor::Stop() {
  m_bStop = true;
  if (!m_runner) return;
  m_runner->Stop();
  // No round runs any more: the watch is closed here.
  CloseWatch();
  m_bEnded = true;
}

void CPrinterMonitor::PauseAfterFailure() {
  const DWORD longest = m_dwLongestRetryPause;
  DWORD pause = m_dwChangeWaitTimeout ? m_dwChangeWaitTimeout : 1;
  for (DWORD i = 0; i < m_dwFailedRounds && pause < longest; ++i) pause *= 2;
  ++m_dwFailedRounds;
  const auto wait = std::chrono::milliseconds(std::min(pause, longest));
  m_retryAt = std::chrono::steady_clock::now() + wait;
  m_threads->timers->After(wait, m_runner->Waker());
}

void CPrinterMonitor::SetJobNotify(PFN_JOB_NOTIFY callback, void* context) {
  m_pJobNotifyContext = context;
  m_pfnJobNotify = callback;
}

int CPrinterMonitor::SetRawOnlyMode(int mode) {
  m_nRawOnlyMode = mode;
  return 0;
}

BOOL CPrinterMonitor::PauseJob(PrinterHandle printer, DWORD jobId) {
  return sp::SetJob(printer, jobId, sp::JOB_CONTROL_PAUSE) ? TRUE : FALSE;
}

int CPrinterMonitor::CanMonitor(bool dryRun) {
  if (m_sPrinterName.empty()) return 1;
  PrinterHandle printer = nullptr;
  sp::OpenPrinter(m_sPrinterName, &printer, sp::PRINTER_ALL_ACCESS);
  DWORD error = sp::GetLastError();
  DebugLog("  CPrinterMonitor::CanMonitor - OpenPrinter \"%s\" reurned %x, GetLastError %d", m_sPrinterName.c_str(),
           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(printer)), error);
  m_dwCheckError = printer ? 0 : (error ? error : platform::kErrorInvalidHandle);
  if (!printer) return 1;
  int answer = 1;
  ChangeHandle change = CreateChangeHandle(printer);
  if (change == sp::INVALID_CHANGE_HANDLE) m_dwCheckError = sp::GetLastError() ? sp::GetLastError() : platform::kErrorInvalidHandle;
  if (change != sp::INVALID_CHANGE_HANDLE && sp::FindClosePrinterChangeNotification(change)) {
    DebugLog("  CPrinterMonitor::CanMonitor - FindClosePrinterChangeNotification success");
    answer = 0;
    sp::PrinterInfo4 info;
    if (sp::GetPrinter(printer, info)) {
      DWORD attributes = info.attributes;
      if (m_nRawOnlyMode == 0)
        attributes &= ~sp::PRINTER_ATTRIBUTE_RAW_ONLY;
      else if (m_nRawOnlyMode == 1)
        attributes |= sp::PRINTER_ATTRIBUTE_RAW_ONLY;
      if (!dryRun && attributes != info.attributes) {
        info.attributes = attributes;
        sp::SetPrinter(printer, info);
      }
      if (attributes & sp::PRINTER_ATTRIBUTE_FAX) m_bFaxPrinter = true;
    }
  }
  sp::ClosePrinter(printer);
  return answer;
}

BOOL CPrinterMonitor::GetSpoolPath(const CString& printerName, CString& folder, bool preferDummyJob) {
  enum Way { Registry, Spooler, DummyJob };
  const Way normal[] = {Registry, Spooler, DummyJob};
  const Way dummyFirst[] = {DummyJob, Registry, Spooler};
  for (Way way : preferDummyJob ? dummyFirst : normal) {
    if (way == Registry && SpoolFolderFromRegistry(folder)) {
      DebugLog("  CPrinterMonitor::GetSpoolPath - found in registry");
      return TRUE;
    }
    if (way == Spooler && SpoolFolderFromSpooler(folder)) {
      DebugLog("  CPrinterMonitor::GetSpoolPath - found by asking the spooler");
      return TRUE;
    }
    if (way == DummyJob && SpoolFolderFromDummyJob(printerName, folder)) {
      DebugLog("  CPrinterMonitor::GetSpoolPath - found by adding dummy job");
      return TRUE;
    }
  }
  DebugLog("  CPrinterMonitor::GetSpoolPath - failed");
  return FALSE;
}

BOOL CPrinterMonitor::Start(bool preferDummyJob) {
  if (m_runner) return FALSE;
  GetSpoolPath(m_sPrinterName, m_sSpoolFolder, preferDummyJob);
  m_bStop = false;
  m_bEnded = m_bGone = false;
  m_threads = ServiceThreads();
  m_runner = std::make_unique<CSerialRunner>(m_threads->watches, [this] { WaitForJob(); });
  m_runner->Wake();
  return TRUE;
}

ChangeHandle CPrinterMonitor::CreateChangeHandle(PrinterHandle printer) {
  // Each item of a job notification carries the job's id and status.
  return sp::FindFirstPrinterChangeNotification(printer, sp::PRINTER_CHANGE_JOB);
}

void CPrinterMonitor::HandleNewJob(PrinterHandle printer, const sp::NotifyInfo& info) {
  PFN_JOB_NOTIFY callback = m_pfnJobNotify;
  if (callback && !info.items.empty()) callback(printer, info.items.front().jobId, m_pJobNotifyContext);
}

bool CPrinterMonitor::OpenWatch() {
  auto gone = [this](DWORD error) {
    if (error != sp::ERROR_INVALID_PRINTER_NAME) return;
    DebugLog("  CPrinterMonitor::WaitForJob - %s - the printer is gone, no longer watched", m_sPrinterName.c_str());
    m_bGone = true;
  };
  if (!sp::OpenPrinter(m_sPrinterName, &m_hPrinter, sp::PRINTER_ACCESS_ADMINISTER) || !m_hPrinter) {
    gone(sp::GetLastError());
    m_hPrinter = nullptr;
    return false;
  }
  m_change = CreateChangeHandle(m_hPrinter);
  if (m_change == sp::INVALID_CHANGE_HANDLE) {
    gone(sp::GetLastError());
    sp::ClosePrinter(m_hPrinter);
    m_hPrinter = nullptr;
    return false;
  }
  OnWatchReady(m_hPrinter);
  // The watch asks for the full state first, so that jobs that came before it are trapped too.
  m_bRefresh = true;
  m_bSignalled = sp::SetChangeSignal(m_change, m_runner->Waker());
  return true;
}

void CPrinterMonitor::CloseWatch() {
  if (m_change != sp::INVALID_CHANGE_HANDLE) {
    if (m_bSignalled) sp::SetChangeSignal(m_change, {});
    sp::FindClosePrinterChangeNotification(m_change);
    m_change = sp::INVALID_CHANGE_HANDLE;
  }
  if (m_hPrinter) sp::ClosePrinter(m_hPrinter);
  m_hPrinter = nullptr;
}

void CPrinterMonitor::ArmTimers() {
  if (m_bEnded || m_bStop) return;
  // One look armed at a time: other wakes meanwhile do not add timers.
  if (!m_bSignalled && std::chrono::steady_clock::now() >= m_pollArmed) {
    m_pollArmed = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_dwChangeWaitTimeout);
    m_threads->timers->At(m_pollArmed, m_runner->Waker());
  }
  const DWORD interval = m_dwStaleJobInterval;
  if (interval != 0 && !m_mapNewJobs.empty()) {
    const std::uint64_t due = m_ullLastCleanup + interval + 1;
    if (due != m_ullSweepArmed) {
      m_ullSweepArmed = due;
      m_threads->timers->AtTick(due, m_runner->Waker());
    }
  }
}

int CPrinterMonitor::WaitForJob() {
  if (m_bStop || m_bEnded) return 1;
  auto gone = [this](DWORD error) {
    if (error != sp::ERROR_INVALID_PRINTER_NAME) return false;
    DebugLog("  CPrinterMonitor::WaitForJob - %s - the printer is gone, no longer watched", m_sPrinterName.c_str());
    m_bGone = true;
    return true;
  };
  auto end = [this] {
    CloseWatch();
    m_bEnded = true;
    return 1;
  };
  if (!m_hPrinter && !OpenWatch()) {
    m_bEnded = true;
    return 1;
  }
  // News that comes while failed rounds are paused waits for the next try.
  if (std::chrono::steady_clock::now() < m_retryAt) return 0;
  // After lost notifications the full state is asked for at once: waiting for the next change
  // would leave a job whose last notifications were lost paused until something else happened.
  DWORD wait = m_bRefresh ? sp::WAIT_OBJECT_0 : sp::WaitForChange(m_change, 0);
  if (wait != sp::WAIT_FAILED && m_dwFailedWaits != 0) {
    DebugLog("  CPrinterMonitor::WaitForJob - %s - waiting again after %u failed rounds", m_sPrinterName.c_str(),
             m_dwFailedWaits);
    m_dwFailedWaits = 0;
  }
  if (wait == sp::WAIT_OBJECT_0) {
    bool askRefresh = m_bRefresh;
    m_bRefresh = false;
    DWORD changeWord = 0;
    sp::NotifyInfo info;
    if (!sp::FindNextPrinterChangeNotification(m_change, &changeWord, askRefresh, info)) {
      const DWORD error = sp::GetLastError();
      DebugLog("CPrinterMonitor::WaitForJob ERROR: %d", error);
      if (gone(error)) return end();
      // The full state is asked for again at the next try.
      m_bRefresh = askRefresh;
      PauseAfterFailure();
    } else if (info.flags & sp::PRINTER_NOTIFY_INFO_DISCARDED) {
      DebugLog("ERROR: CPrinterMonitor::WaitForJob - **WARNING** Notifications Lost, trying refresh");
      m_bRefresh = true;
    } else if (info.items.empty() || (changeWord & sp::PRINTER_CHANGE_TIMEOUT)) {
      m_dwFailedRounds = 0;
    } else {
      m_dwFailedRounds = 0;
      HandleNewJob(m_hPrinter, info);
    }
  } else if (wait == sp::WAIT_FAILED) {
    // The watch cannot be waited on (on CUPS: the queue's hold could not be set up, or the
    // scheduler does not answer; the spooler tries again at every wait), so its jobs are not
    // decided. Told at once and then once per interval, not every round; tried again after
    // growing pauses, sweeping meanwhile. A printer that is gone is not waited for: the watch
    // ends.
    DWORD error = sp::GetLastError();
    if (gone(error)) return end();
    std::uint64_t now = GetTickCount64();
    if (m_dwFailedWaits++ == 0 || now - m_ullWaitFailureLogged >= kWaitFailureLogInterval) {
      DebugLog("ERROR: CPrinterMonitor::WaitForJob - %s - wait failed: %d (%u in a row), trying again",
               m_sPrinterName.c_str(), error, m_dwFailedWaits);
      m_ullWaitFailureLogged = now;
    }
    PauseAfterFailure();
  } else {
    m_dwFailedRounds = 0;
  }
  SweepStaleJobs();
  ArmTimers();
  if (m_bRefresh && std::chrono::steady_clock::now() >= m_retryAt) m_runner->Wake();  // at once
  return 0;
}

void CPrinterMonitor::SweepStaleJobs() {
  DWORD interval = m_dwStaleJobInterval;
  if (interval == 0) return;
  std::uint64_t now = GetTickCount64();
  if (now <= m_ullLastCleanup + interval) return;
  m_ullLastCleanup = now;
  for (auto it = m_mapNewJobs.begin(); it != m_mapNewJobs.end();) {
    DWORD jobId = it->first;
    std::uint64_t arrived = it->second;
    if (arrived + interval < now) {
      DebugLog("ERROR: Job: %d, sitting in queue for too long - forcing processing, Arrived: %llu, TimeNow: %llu, "
               "Interval: %d",
               jobId, static_cast<unsigned long long>(arrived), static_cast<unsigned long long>(now), interval);
      // A job that has left the queue is forgotten, so that its id, when the spooler gives it to a
      // new job, does not carry the old arrival time into that job.
      if (!sp::SetJob(m_hPrinter, jobId, sp::JOB_CONTROL_RESUME) &&
          sp::GetLastError() == platform::kErrorInvalidParameter) {
        DebugLog("  CPrinterMonitor::WaitForJob - %d - job is gone, forgotten", jobId);
        it = m_mapNewJobs.erase(it);
        continue;
      }
    }
    ++it;
  }
}

// ---------------------------------------------------------------- CPrinterJobTrap

CPrinterJobTrap::CPrinterJobTrap(CString printerName) : CPrinterMonitor(std::move(printerName)) {}

// The monitor thread calls this class's operations, so it must end before this part of the object goes.
CPrinterJobTrap::~CPrinterJobTrap() { Stop(); }

std::string CPrinterJobTrap::HeldRecordFolder() const {
  return GetServiceFolder(ServiceFileKind::Data) + "/held/" + m_sPrinterName;
}

void CPrinterJobTrap::RecordHeld(DWORD jobId) {
  std::lock_guard lock(m_recordLock);
  if (!m_recorded.insert(jobId).second) return;
  std::error_code ec;
  std::filesystem::create_directories(HeldRecordFolder(), ec);
  const std::string path = HeldRecordFolder() + "/" + std::to_string(jobId);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    DebugLog("ERROR: CPrinterJobTrap - %d - the record of the held job could not be made: %s", jobId, path.c_str());
    return;
  }
  close(fd);
}

void CPrinterJobTrap::ForgetHeld(DWORD jobId) {
  std::lock_guard lock(m_recordLock);
  if (!m_recorded.erase(jobId)) return;
  unlink((HeldRecordFolder() + "/" + std::to_string(jobId)).c_str());
}

void CPrinterJobTrap::ResumeRecordedJobs(PrinterHandle printer) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(HeldRecordFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const unsigned long id = std::strtoul(name.c_str(), &end, 10);
    if (name.empty() || *end || id == 0 || id > 0xFFFFFFFFul) continue;
    const DWORD jobId = static_cast<DWORD>(id);
    {
      std::lock_guard lock(m_recordLock);
      m_recorded.insert(jobId);
    }
    sp::JobInfo2 job;
    // Its status is all that matters here: a quick look, not the whole job (which may mean
    // counting it) on the shared watch threads.
    if (!sp::PeekJob(printer, jobId, job)) {
      // Gone while nobody watched; a spooler that did not answer keeps the record for next time.
      if (sp::GetLastError() == platform::kErrorInvalidParameter) ForgetHeld(jobId);
      continue;
    }
    if ((job.status & sp::JOB_STATUS_PAUSED) && !(job.status & sp::JOB_STATUS_SPOOLING)) {
      DebugLog("CPrinterJobTrap::ResumeRecordedJobs - %d - held and not decided before, handed over again", jobId);
      _HandleNewJob(printer, jobId);
    } else if (!(job.status & sp::JOB_STATUS_SPOOLING)) {
      ForgetHeld(jobId);  // it left the hold meanwhile
    }
  }
}

void CPrinterJobTrap::OnWatchReady(PrinterHandle printer) { ResumeRecordedJobs(printer); }

void CPrinterJobTrap::_HandleNewJob(PrinterHandle printer, DWORD jobId) {
  PFN_JOB_NOTIFY callback = m_pfnJobNotify;
  if (callback)
    callback(printer, jobId, m_pJobNotifyContext);
  else
    DebugLog("CPrinterJobTrap::_HandleNewJob - %d - m_pfnJobNotify==NULL", jobId);
}

void CPrinterJobTrap::HandleNewJob(PrinterHandle printer, const sp::NotifyInfo& info) {
  for (const sp::NotifyItem& item : info.items) {
    DWORD jobId = item.jobId;
    DWORD status = item.status;
    // A job that is no longer held needs no record: it is gone, printing or waiting to print.
    if ((status & (sp::JOB_STATUS_DELETING | sp::JOB_STATUS_DELETED | sp::JOB_STATUS_PRINTED)) ||
        !(status & (sp::JOB_STATUS_PAUSED | sp::JOB_STATUS_SPOOLING)))
      ForgetHeld(jobId);
    if (status & (sp::JOB_STATUS_DELETING | sp::JOB_STATUS_DELETED)) {
      auto it = m_mapNewJobs.find(jobId);
      if (it != m_mapNewJobs.end()) {
        m_mapNewJobs.erase(it);
        DebugLog("** Job: %d - Status=deletes or deleting -- Found in my list - removing (status: %08X)", jobId, status);
      }
    } else if ((status & sp::JOB_STATUS_SPOOLING) && !(status & sp::JOB_STATUS_PAUSED)) {
      if (m_mapNewJobs.find(jobId) == m_mapNewJobs.end()) {
        m_mapNewJobs[jobId] = GetTickCount64();
        RecordHeld(jobId);
        BOOL paused = PauseJob(printer, jobId);
        DWORD error = sp::GetLastError();
        DebugLog("*** New Job: %d - Paused (status: %08X), PauseJob=%d Err=%d", jobId, status, paused, error);
      } else {
        PauseJob(printer, jobId);
      }
    } else if (status == sp::JOB_STATUS_PAUSED && m_mapNewJobs.count(jobId)) {
      _HandleNewJob(printer, jobId);
      m_mapNewJobs.erase(jobId);
      DebugLog("CPrinterJobTrap::HandleNewJob - %d - New Job Added to Queue, %d jobs left in m_mapNewJobs", jobId,
               static_cast<int>(m_mapNewJobs.size()));
    }
  }
}
