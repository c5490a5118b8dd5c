/*
 * Forwards spooler calls to one process-wide back end and turns the error number it returns into a
 * bool plus a last error kept per thread. Most calls run a lambda through one template, which
 * fetches the back end, invokes it and records the outcome; the wait and the folder query go to
 * the back end directly. Printer names are translated in both directions, so that a reserved name
 * is listed with a suffix and loses it again on its way to the back end. Without an installed back
 * end, calls report an invalid handle and the folder is empty.
 */
#include "platform/spooler/Spooler.h"

#include <strings.h>

#include <cstring>
#include <mutex>

namespace platform::spooler {
namespace {

// Compared without regard to case. Both directions of the name translation read this list, so a
// name added here is covered in each.
const char* const kReservedNames[] = {"DefaultPrinter"};

bool Reserved(const std::string& name) {
  for (const char* r : kReservedNames)
    if (strcasecmp(name.c_str(), r) == 0) return true;
  return false;
}

// The name the service lists a printer under, and the back end's name for a listed one.
std::string ListedName(const std::string& name) { return Reserved(name) ? name + kReservedNameSuffix : name; }
// "DefaultPrinter (queue)" becomes "DefaultPrinter", but "Office (queue)" stays as it is, because
// "Office" is not reserved.
std::string SpoolerName(const std::string& name) {
  const std::size_t n = std::strlen(kReservedNameSuffix);
  // The size test comes first because the unsigned subtraction would wrap for a name shorter than
  // the suffix.
  if (name.size() > n && name.compare(name.size() - n, n, kReservedNameSuffix) == 0 &&
      Reserved(name.substr(0, name.size() - n)))
    return name.substr(0, name.size() - n);
  return name;
}

std::mutex g_mutex;
std::shared_ptr<Backend> g_backend;
thread_local DWORD t_lastError = 0;

// Runs one back-end call: a missing back end reads as "the spooler is not running".
template <typename F>
bool Call(F&& f) {
  // This copy of the pointer keeps the back end alive if SetBackend replaces it during the call.
  // The mutex is already released when f runs, so a slow call does not hold up other threads.
  auto b = GetBackend();
  DWORD err = b ? f(*b) : kErrorInvalidHandle;
  // Written on success too, so a good call resets the thread's error to 0.
  t_lastError = err;
  return err == 0;
}

}  // namespace

void SetBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard l(g_mutex);
  // If nobody else holds the previous back end, it is destroyed here with the mutex held, so its
  // destructor must not call GetBackend.
  g_backend = std::move(backend);
}

std::shared_ptr<Backend> GetBackend() {
  std::lock_guard l(g_mutex);
  return g_backend;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

bool OpenPrinter(const std::string& name, HANDLE* handle, DWORD access) {
  if (!handle) {
    t_lastError = kErrorInvalidParameter;
    return false;
  }
  *handle = nullptr;
  return Call([&](Backend& b) { return b.OpenPrinter(SpoolerName(name), access, handle); });
}

bool ClosePrinter(HANDLE handle) {
  return Call([&](Backend& b) { return handle ? b.ClosePrinter(handle) : kErrorInvalidHandle; });
}

bool GiveBackQueue(const std::string& name) {
  return Call([&](Backend& b) { return b.GiveBackQueue(SpoolerName(name)); });
}

bool EnumPrinters(std::vector<PrinterInfo2>& printers) {
  printers.clear();
  if (!Call([&](Backend& b) { return b.EnumPrinters(printers); })) return false;
  for (PrinterInfo2& p : printers) {
    // The share name is what callers see when there is one, so only that field gets the suffix;
    // otherwise the printer name does.
    std::string& listed = p.shareName.empty() ? p.printerName : p.shareName;
    listed = ListedName(listed);
  }
  return true;
}

bool GetPrinter(HANDLE handle, PrinterInfo2& info) {
  return Call([&](Backend& b) { return handle ? b.GetPrinter2(handle, info) : kErrorInvalidHandle; });
}

bool GetPrinter(HANDLE handle, PrinterInfo4& info) {
  return Call([&](Backend& b) { return handle ? b.GetPrinter4(handle, info) : kErrorInvalidHandle; });
}

bool SetPrinter(HANDLE handle, const PrinterInfo4& info) {
  // Only the attributes travel on; the names in info are ignored.
  return Call([&](Backend& b) { return handle ? b.SetPrinterAttributes(handle, info.attributes) : kErrorInvalidHandle; });
}

bool EnumJobs(HANDLE handle, std::vector<JobInfo2>& jobs) {
  jobs.clear();
  return Call([&](Backend& b) { return handle ? b.EnumJobs(handle, jobs) : kErrorInvalidHandle; });
}

bool GetJob(HANDLE handle, DWORD jobId, JobInfo2& job) {
  return Call([&](Backend& b) { return handle ? b.GetJob(handle, jobId, job) : kErrorInvalidHandle; });
}

bool PeekJob(HANDLE handle, DWORD jobId, JobInfo2& job) {
  return Call([&](Backend& b) { return handle ? b.PeekJob(handle, jobId, job) : kErrorInvalidHandle; });
}

bool SetJob(HANDLE handle, DWORD jobId, DWORD command) {
  return Call([&](Backend& b) { return handle ? b.SetJob(handle, jobId, command) : kErrorInvalidHandle; });
}

bool AddJob(HANDLE handle, AddJobInfo1& info) {
  return Call([&](Backend& b) { return handle ? b.AddJob(handle, info) : kErrorInvalidHandle; });
}

bool ScheduleJob(HANDLE handle, DWORD jobId) {
  return Call([&](Backend& b) { return handle ? b.ScheduleJob(handle, jobId) : kErrorInvalidHandle; });
}

bool GetSpoolFiles(HANDLE handle, DWORD jobId, std::vector<std::string>& paths) {
  paths.clear();
  return Call([&](Backend& b) { return handle ? b.GetSpoolFiles(handle, jobId, paths) : kErrorInvalidHandle; });
}

bool GetJobDocuments(HANDLE handle, DWORD jobId, JobDocuments& documents) {
  documents = JobDocuments{};
  return Call([&](Backend& b) { return handle ? b.GetJobDocuments(handle, jobId, documents) : kErrorInvalidHandle; });
}

bool GetJobEnd(HANDLE handle, DWORD jobId, JobEndInfo& info) {
  info = JobEndInfo{};
  return Call([&](Backend& b) { return handle ? b.GetJobEnd(handle, jobId, info) : kErrorInvalidHandle; });
}

std::string SpoolFolder() {
  auto b = GetBackend();
  return b ? b->SpoolFolder() : std::string();
}

CHANGE_HANDLE FindFirstPrinterChangeNotification(HANDLE handle, DWORD filter) {
  // Stays invalid when the call fails, which is how the caller learns of it, so the bool from Call
  // is not needed.
  CHANGE_HANDLE c = INVALID_CHANGE_HANDLE;
  Call([&](Backend& b) { return handle ? b.FindFirstChange(handle, filter, &c) : kErrorInvalidHandle; });
  return c;
}

DWORD WaitForChange(CHANGE_HANDLE change, DWORD timeoutMs) {
  auto b = GetBackend();
  if (!b || !change) {
    t_lastError = kErrorInvalidHandle;
    return WAIT_FAILED;
  }
  // A wait result is not an error number: Call would take WAIT_TIMEOUT (258) for a failure.
  return b->WaitForChange(change, timeoutMs);
}

bool FindNextPrinterChangeNotification(CHANGE_HANDLE change, DWORD* changeWord, bool refresh, NotifyInfo& info) {
  info = NotifyInfo{};
  // A local word lets the caller pass a null changeWord.
  DWORD word = 0;
  bool ok = Call([&](Backend& b) { return change ? b.FindNextChange(change, &word, refresh, info) : kErrorInvalidHandle; });
  if (changeWord) *changeWord = word;
  return ok;
}

bool FindClosePrinterChangeNotification(CHANGE_HANDLE change) {
  return Call([&](Backend& b) { return change ? b.FindCloseChange(change) : kErrorInvalidHandle; });
}

bool SetChangeSignal(CHANGE_HANDLE change, std::function<void()> signal) {
  return Call([&](Backend& b) { return change ? b.SetChangeSignal(change, std::move(signal)) : kErrorInvalidHandle; });
}

bool HoldQueue(const std::string& name) {
  return Call([&](Backend& b) { return b.HoldQueue(SpoolerName(name)); });
}

}  // namespace platform::spooler
