#pragma once
// The print spooler as the service sees it: printers, jobs, job control and change notifications,
// in the shapes and with the Win32 error numbers of the platform the service was first written
// for. The calls go to one process-wide back end: CUPS on a print server, an in-memory spooler in
// tests. Each call sets the calling thread's last error.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/Win32Error.h"

namespace platform::spooler {

using platform::DWORD;

// Job status bits.
constexpr DWORD JOB_STATUS_PAUSED = 0x00000001;
constexpr DWORD JOB_STATUS_ERROR = 0x00000002;
constexpr DWORD JOB_STATUS_DELETING = 0x00000004;
constexpr DWORD JOB_STATUS_SPOOLING = 0x00000008;
constexpr DWORD JOB_STATUS_PRINTING = 0x00000010;
constexpr DWORD JOB_STATUS_OFFLINE = 0x00000020;
constexpr DWORD JOB_STATUS_PAPEROUT = 0x00000040;
constexpr DWORD JOB_STATUS_PRINTED = 0x00000080;
constexpr DWORD JOB_STATUS_DELETED = 0x00000100;
constexpr DWORD JOB_STATUS_BLOCKED_DEVQ = 0x00000200;
constexpr DWORD JOB_STATUS_USER_INTERVENTION = 0x00000400;
constexpr DWORD JOB_STATUS_RESTART = 0x00000800;
constexpr DWORD JOB_STATUS_COMPLETE = 0x00001000;

// Job control commands.
constexpr DWORD JOB_CONTROL_PAUSE = 1;
constexpr DWORD JOB_CONTROL_RESUME = 2;
constexpr DWORD JOB_CONTROL_CANCEL = 3;
constexpr DWORD JOB_CONTROL_RESTART = 4;
constexpr DWORD JOB_CONTROL_DELETE = 5;

// Printer attributes.
constexpr DWORD PRINTER_ATTRIBUTE_SHARED = 0x00000008;
constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;
constexpr DWORD PRINTER_ATTRIBUTE_RAW_ONLY = 0x00001000;
constexpr DWORD PRINTER_ATTRIBUTE_FAX = 0x00004000;

// Access rights asked for when opening a printer.
constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x00000004;
constexpr DWORD PRINTER_ACCESS_USE = 0x00000008;
constexpr DWORD PRINTER_ALL_ACCESS = 0x000F000C;

// Change notifications.
constexpr DWORD PRINTER_CHANGE_PRINTER = 0x000000FF;
constexpr DWORD PRINTER_CHANGE_JOB = 0x0000FF00;
constexpr DWORD PRINTER_CHANGE_ADD_JOB = 0x00000100;
constexpr DWORD PRINTER_CHANGE_SET_JOB = 0x00000200;
constexpr DWORD PRINTER_CHANGE_DELETE_JOB = 0x00000400;
constexpr DWORD PRINTER_CHANGE_TIMEOUT = 0x80000000;
constexpr DWORD PRINTER_NOTIFY_INFO_DISCARDED = 0x00000001;
constexpr DWORD PRINTER_NOTIFY_OPTIONS_REFRESH = 0x00000001;

// Wait results.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Error numbers the spooler reports besides the common ones in Win32Error.h.
constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;
constexpr DWORD ERROR_INVALID_PRINTER_COMMAND = 1803;
constexpr DWORD ERROR_SPOOL_FILE_NOT_FOUND = 3002;

struct PrinterInfo2 {
  std::string serverName, printerName, shareName, portName, driverName, comment, location, sepFile,
      printProcessor, datatype, parameters;
  DWORD attributes = 0, priority = 1, defaultPriority = 1, startTime = 0, untilTime = 0, status = 0,
        cJobs = 0, averagePPM = 0;
};

struct PrinterInfo4 {
  std::string printerName, serverName;
  DWORD attributes = 0;
};

// What the spooler knows of one job. Times are seconds since 1970 (UTC).
struct JobInfo2 {
  DWORD jobId = 0;
  std::string printerName, machineName, userName, document, notifyName, datatype, printProcessor,
      parameters, driverName, statusText;
  DWORD status = 0, priority = 1, position = 0, startTime = 0, untilTime = 0, totalPages = 0;
  std::uint64_t size = 0;
  std::int64_t submitted = 0;
  DWORD time = 0, pagesPrinted = 0;
  // Settings that may travel beside the data (IPP job attributes); 0 = not given.
  DWORD requestedCopies = 0;
  std::uint8_t requestedDuplex = 0;  // 1 two-sided, 2 one-sided
  std::uint8_t requestedColor = 0;   // 1 colour, 2 monochrome
};

// A job's documents as the spooler will print them: each spool file with its data format, the
// job's settings (name and value as text, copies among them), and the driver description the
// spooler renders them with; without one the documents go to the device as they are.
struct JobDocuments {
  struct Document {
    std::string path;
    std::string format;  // MIME type ("application/pdf"); empty when not known
  };
  std::vector<Document> documents;
  std::vector<std::pair<std::string, std::string>> options;
  std::string driver;  // the driver description's text (a PPD); empty: sent as they are
};

// How a job the service let go has ended so far: not yet, printed (wholly or in part: it began),
// cancelled before it began to print, or failed without printing a page (the spooler aborted it,
// or stopped it for its filters' errors; a stopped job stands until someone cancels or restarts
// it).
enum class JobEnd { NotYet, Printed, Cancelled, Failed };
struct JobEndInfo {
  JobEnd end = JobEnd::NotYet;
  bool stopped = false;  // Failed and still standing stopped
  std::string reason;    // the spooler's words, when it gives some
};

struct AddJobInfo1 {
  std::string path;  // spool file of the new job
  DWORD jobId = 0;
};

// One changed job as a notification reports it.
struct NotifyItem {
  DWORD jobId = 0;
  DWORD status = 0;
};

struct NotifyInfo {
  DWORD flags = 0;  // PRINTER_NOTIFY_INFO_DISCARDED when items were lost
  std::vector<NotifyItem> items;
};

struct PrinterConnection;  // back-end state of one open printer
struct ChangeWatch;        // back-end state of one change notification
using HANDLE = PrinterConnection*;
using CHANGE_HANDLE = ChangeWatch*;
inline CHANGE_HANDLE const INVALID_CHANGE_HANDLE = nullptr;

// The back end every call goes to. Implementations are thread-safe.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual DWORD OpenPrinter(const std::string& name, DWORD access, HANDLE* out) = 0;
  virtual DWORD ClosePrinter(HANDLE h) = 0;
  virtual DWORD EnumPrinters(std::vector<PrinterInfo2>& out) = 0;
  virtual DWORD GetPrinter2(HANDLE h, PrinterInfo2& out) = 0;
  virtual DWORD GetPrinter4(HANDLE h, PrinterInfo4& out) = 0;
  virtual DWORD SetPrinterAttributes(HANDLE h, DWORD attributes) = 0;
  virtual DWORD EnumJobs(HANDLE h, std::vector<JobInfo2>& out) = 0;
  virtual DWORD GetJob(HANDLE h, DWORD jobId, JobInfo2& out) = 0;
  // What GetJob gives, without what takes the spooler long to find out (on CUPS the job's page
  // count, which means counting it): totalPages is 0 unless the spooler knows it already. For a
  // quick look at a job's owner and status.
  virtual DWORD PeekJob(HANDLE h, DWORD jobId, JobInfo2& out) { return GetJob(h, jobId, out); }
  virtual DWORD SetJob(HANDLE h, DWORD jobId, DWORD command) = 0;
  virtual DWORD AddJob(HANDLE h, AddJobInfo1& out) = 0;
  virtual DWORD ScheduleJob(HANDLE h, DWORD jobId) = 0;
  // Paths of a job's spool files, first document first.
  virtual DWORD GetSpoolFiles(HANDLE h, DWORD jobId, std::vector<std::string>& out) = 0;
  // The folder that holds the spool files.
  virtual std::string SpoolFolder() = 0;
  // How the spooler will print the job (a back end that renders nothing itself does not say).
  virtual DWORD GetJobDocuments(HANDLE h, DWORD jobId, JobDocuments& out) {
    (void)h, (void)jobId, (void)out;
    return kErrorNotSupported;
  }
  // How a job that was let go has ended (87 when the spooler no longer knows it).
  virtual DWORD GetJobEnd(HANDLE h, DWORD jobId, JobEndInfo& out) {
    (void)h, (void)jobId, (void)out;
    return kErrorNotSupported;
  }
  virtual DWORD FindFirstChange(HANDLE h, DWORD filter, CHANGE_HANDLE* out) = 0;
  // Waits up to timeoutMs for the watch to have something to report.
  virtual DWORD WaitForChange(CHANGE_HANDLE c, DWORD timeoutMs) = 0;
  // Takes what the watch has collected; with refresh, the full state of every job instead.
  virtual DWORD FindNextChange(CHANGE_HANDLE c, DWORD* changeWord, bool refresh, NotifyInfo& info) = 0;
  virtual DWORD FindCloseChange(CHANGE_HANDLE c) = 0;
  // Calls `signal` once at once, and whenever the watch may have something to report from then on
  // (news of its jobs, its printer gone, the spooler away or back), so that the caller need not sit
  // in WaitForChange to learn it; it then asks WaitForChange with no time-out. The signal comes on the back end's own threads,
  // under its locks: it may only note the news, never call the spooler. An empty function ends it.
  // kErrorNotSupported where the back end cannot signal.
  virtual DWORD SetChangeSignal(CHANGE_HANDLE c, std::function<void()> signal) {
    (void)c, (void)signal;
    return kErrorNotSupported;
  }
  // Holds the queue's new jobs from now on and nothing more (a watch sets up the rest at its first
  // look), so that a service holds every queue first when it starts. A back end whose watches
  // hold jobs by other means has nothing to do.
  virtual DWORD HoldQueue(const std::string& name) {
    (void)name;
    return 0;
  }
  // Gives a queue that the service held back to the spooler's own rules, so that its jobs print
  // without the service (a back end that holds no queues has nothing to give back).
  virtual DWORD GiveBackQueue(const std::string& name) {
    (void)name;
    return 0;
  }
};

// A printer named like a row the service keeps for itself ("DefaultPrinter", the defaults of new
// printer rows) is listed and opened under its name with this suffix, so that it gets a row of
// its own and the defaults row is never a printer's. No CUPS queue name holds a blank.
inline constexpr char kReservedNameSuffix[] = " (queue)";

// Installs the process-wide back end (tests install an in-memory spooler; the service CUPS).
void SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> GetBackend();

// The calls, Win32 style: a false result (or null handle) sets the thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);

bool OpenPrinter(const std::string& name, HANDLE* handle, DWORD access = PRINTER_ALL_ACCESS);
bool ClosePrinter(HANDLE handle);
bool EnumPrinters(std::vector<PrinterInfo2>& printers);
bool GetPrinter(HANDLE handle, PrinterInfo2& info);
bool GetPrinter(HANDLE handle, PrinterInfo4& info);
bool SetPrinter(HANDLE handle, const PrinterInfo4& info);
bool EnumJobs(HANDLE handle, std::vector<JobInfo2>& jobs);
bool GetJob(HANDLE handle, DWORD jobId, JobInfo2& job);
bool PeekJob(HANDLE handle, DWORD jobId, JobInfo2& job);
bool SetJob(HANDLE handle, DWORD jobId, DWORD command);
bool AddJob(HANDLE handle, AddJobInfo1& info);
bool ScheduleJob(HANDLE handle, DWORD jobId);
bool GetSpoolFiles(HANDLE handle, DWORD jobId, std::vector<std::string>& paths);
bool GetJobDocuments(HANDLE handle, DWORD jobId, JobDocuments& documents);
bool GetJobEnd(HANDLE handle, DWORD jobId, JobEndInfo& info);
std::string SpoolFolder();
CHANGE_HANDLE FindFirstPrinterChangeNotification(HANDLE handle, DWORD filter);
DWORD WaitForChange(CHANGE_HANDLE change, DWORD timeoutMs);
bool FindNextPrinterChangeNotification(CHANGE_HANDLE change, DWORD* changeWord, bool refresh, NotifyInfo& info);
bool FindClosePrinterChangeNotification(CHANGE_HANDLE change);
bool SetChangeSignal(CHANGE_HANDLE change, std::function<void()> signal);
bool HoldQueue(const std::string& name);
bool GiveBackQueue(const std::string& name);

}  // namespace platform::spooler
