#include "platform/spooler/CupsSpooler.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <cups/cups.h>

#include "platform/spooler/CupsJobDocuments.h"

namespace platform::spooler {

// A spooler that does not answer reads, as on the first platform, as "RPC server unavailable".
constexpr DWORD kErrorSpoolerUnavailable = 1722;

// `http` is a connection borrowed for the call under way (UseConnection), null between calls.
struct PrinterConnection {
  std::string queue;
  DWORD access = 0;
  std::mutex m;
  http_t* http = nullptr;
};

// A change watch of this back end. Its own name, and handles converted: the handle type names
// one struct for every back end, and two definitions of it in one program would clash.
struct CupsWatch {
  std::string queue;
  DWORD filter = 0;
  // Guards the watch's picture and its calls; `http` as in PrinterConnection.
  std::mutex m;
  http_t* http = nullptr;
  bool holding = false;  // the queue has been made to hold its jobs
  DWORD changeWord = 0;
  std::map<DWORD, DWORD> known;  // job id -> last status reported
  std::vector<NotifyItem> pending;
  std::string companion;  // written under both locks
  // What the events thread leaves for the watch, under its own lock so that it never waits for
  // a watch's call: jobs that events named, the queue deleted, the scheduler away, news ready.
  std::mutex inboxMutex;
  std::condition_variable inboxChanged;
  std::set<DWORD> named;
  std::function<void()> signal;  // told of every change of the inbox
  bool gone = false;
  bool rehold = false;  // the companion was deleted: made again at the next wait
  DWORD unreachable = 0;
  bool ready = false;
};

namespace {
CupsWatch* WatchOf(CHANGE_HANDLE c) { return reinterpret_cast<CupsWatch*>(c); }

// Lends a pooled connection to a handle or a watch for one call: the bodies use `x->http`.
template <typename T>
struct UseConnection {
  T& target;
  CupsConnections::Lease lease;
  UseConnection(CupsConnections& pool, T& t) : target(t), lease(pool.Take()) { target.http = lease.get(); }
  ~UseConnection() { target.http = nullptr; }
};
}  // namespace

namespace {

const char* const kJobAttributes[] = {
    "job-id", "job-state", "job-state-reasons", "job-name", "job-originating-user-name",
    "job-originating-host-name", "job-printer-uri", "job-priority", "job-k-octets", "time-at-creation",
    "time-at-processing", "job-impressions-completed", "document-format",
    "number-of-documents", "copies", "sides", "print-color-mode", "job-hold-until"};

http_t* Connect(const std::string& server) {
  if (server.empty())
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (server[0] == '/')
    return httpConnect2(server.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  std::string host = server;
  int port = ippPort();
  auto colon = server.rfind(':');
  if (colon != std::string::npos && server.find(']') == std::string::npos) {
    host = server.substr(0, colon);
    port = std::atoi(server.c_str() + colon + 1);
  }
  return httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
}

std::string PrinterUri(const std::string& queue) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
  return uri;
}

std::string JobUri(DWORD jobId) { return "ipp://localhost/jobs/" + std::to_string(jobId); }

ipp_t* NewRequest(ipp_op_t op) {
  ipp_t* r = ippNewRequest(op);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return r;
}

ipp_t* PrinterRequest(ipp_op_t op, const std::string& queue) {
  ipp_t* r = ippNewRequest(op);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return r;
}

ipp_t* JobRequest(ipp_op_t op, DWORD jobId) {
  ipp_t* r = ippNewRequest(op);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, JobUri(jobId).c_str());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return r;
}

// Sends a request (taking ownership) and returns the response (may be null) and its status.
struct Response {
  ipp_t* ipp = nullptr;
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  Response() = default;
  Response(const Response&) = delete;
  ~Response() {
    if (ipp) ippDelete(ipp);
  }
};

void Send(http_t* http, ipp_t* request, const char* resource, Response& out) {
  if (!http) {
    ippDelete(request);
    out.status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    return;
  }
  out.ipp = cupsDoRequest(http, request, resource);
  out.status = cupsLastError();
}

bool Ok(ipp_status_t s) { return s <= IPP_STATUS_OK_EVENTS_COMPLETE; }

DWORD ErrorOf(ipp_status_t s, DWORD notFound) {
  if (Ok(s)) return 0;
  switch (s) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
      return notFound;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return kErrorAccessDenied;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_INTERNAL:
      return kErrorSpoolerUnavailable;
    default:
      return kErrorInvalidParameter;
  }
}

const char* Text(ipp_t* ipp, const char* name) {
  ipp_attribute_t* a = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
  return a ? ippGetString(a, 0, nullptr) : nullptr;
}

std::string QueueFromUri(const char* uri) {
  if (!uri) return {};
  const char* p = std::strstr(uri, "/printers/");
  if (!p) p = std::strstr(uri, "/classes/");
  if (!p) return {};
  p = std::strchr(p + 1, '/') + 1;
  // Queue names in URIs are percent-encoded.
  std::string raw(p);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

struct CupsJob {
  JobInfo2 info;
  std::string queue;  // the CUPS queue it stands in now
  int state = 0;      // IPP job-state
  bool incoming = false;
  int documents = 0;
};

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Reads one job's attributes from `first` up to the next separator.
ipp_attribute_t* ReadJob(ipp_t* ipp, ipp_attribute_t* a, CupsJob& job) {
  bool named = false;
  for (; a && ippGetName(a); a = ippNextAttribute(ipp)) {
    std::string n = ippGetName(a);
    if (n == "job-id") job.info.jobId = static_cast<DWORD>(ippGetInteger(a, 0));
    else if (n == "job-state") job.state = ippGetInteger(a, 0);
    else if (n == "job-state-reasons") {
      for (int i = 0; i < ippGetCount(a); ++i)
        if (!std::strcmp(ippGetString(a, i, nullptr), "job-incoming")) job.incoming = true;
      job.info.statusText = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    } else if (n == "job-name") {
      // The title the user sent comes first: for one with control characters or of more than
      // 255 bytes the scheduler adds a second, "Untitled", which must not stand for it.
      if (!named && ippGetString(a, 0, nullptr)) job.info.document = ippGetString(a, 0, nullptr);
      named = true;
    }
    else if (n == "job-originating-user-name") job.info.userName = job.info.notifyName = ippGetString(a, 0, nullptr);
    else if (n == "job-originating-host-name") job.info.machineName = std::string("\\\\") + ippGetString(a, 0, nullptr);
    else if (n == "job-printer-uri") job.queue = QueueFromUri(ippGetString(a, 0, nullptr));
    else if (n == "job-priority") job.info.priority = static_cast<DWORD>(ippGetInteger(a, 0));
    else if (n == "job-k-octets") job.info.size = static_cast<std::uint64_t>(ippGetInteger(a, 0)) * 1024;
    else if (n == "time-at-creation") job.info.submitted = ippGetInteger(a, 0);
    else if (n == "job-impressions-completed") job.info.pagesPrinted = static_cast<DWORD>(std::max(0, ippGetInteger(a, 0)));
    else if (n == "document-format") {
      const char* f = ippGetString(a, 0, nullptr);
      job.info.datatype = f && !std::strcmp(f, "application/vnd.cups-raw") ? "RAW" : (f ? f : "");
    } else if (n == "number-of-documents") job.documents = ippGetInteger(a, 0);
    else if (n == "copies") job.info.requestedCopies = static_cast<DWORD>(std::max(0, ippGetInteger(a, 0)));
    else if (n == "sides") {
      const char* s = ippGetString(a, 0, nullptr);
      job.info.requestedDuplex = s && !std::strncmp(s, "two-sided", 9) ? 1 : 2;
    } else if (n == "print-color-mode") {
      const char* s = ippGetString(a, 0, nullptr);
      job.info.requestedColor = s && (!std::strcmp(s, "monochrome") || !std::strcmp(s, "bi-level")) ? 2 : 1;
    }
  }
  return a;
}

// The status the service sees. A job waiting on the stopped queue and not yet held reads as
// spooling, so that it is trapped like a new job.
DWORD StatusOf(const CupsJob& j, const std::string& watchedQueue) {
  bool onWatched = SameName(j.queue, watchedQueue);
  switch (j.state) {
    case IPP_JSTATE_PENDING:
      return onWatched ? JOB_STATUS_SPOOLING : 0;
    case IPP_JSTATE_HELD:
      return JOB_STATUS_PAUSED | (j.incoming ? JOB_STATUS_SPOOLING : 0);
    case IPP_JSTATE_PROCESSING:
      return onWatched ? JOB_STATUS_SPOOLING : JOB_STATUS_PRINTING;
    case IPP_JSTATE_STOPPED:
      return JOB_STATUS_ERROR;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
      return JOB_STATUS_DELETED;
    case IPP_JSTATE_COMPLETED:
      return JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
    default:
      return 0;
  }
}

// The jobs of a queue (of the whole server when `queue` is empty) that are not finished yet.
DWORD ListJobs(http_t* http, const std::string& queue, std::vector<CupsJob>& out) {
  ipp_t* r = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               queue.empty() ? "ipp://localhost/" : PrinterUri(queue).c_str());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
  Response resp;
  Send(http, r, "/", resp);
  if (!Ok(resp.status)) return ErrorOf(resp.status, ERROR_INVALID_PRINTER_NAME);
  for (ipp_attribute_t* a = ippFirstAttribute(resp.ipp); a;) {
    if (ippGetGroupTag(a) != IPP_TAG_JOB) {
      a = ippNextAttribute(resp.ipp);
      continue;
    }
    CupsJob job;
    a = ReadJob(resp.ipp, a, job);
    if (job.info.jobId) out.push_back(std::move(job));
    if (a) a = ippNextAttribute(resp.ipp);
  }
  return 0;
}

DWORD ReadOneJob(http_t* http, DWORD jobId, CupsJob& job) {
  ipp_t* r = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
  Response resp;
  Send(http, r, "/", resp);
  if (!Ok(resp.status)) return ErrorOf(resp.status, kErrorInvalidParameter);
  ipp_attribute_t* a = ippFirstAttribute(resp.ipp);
  while (a && ippGetGroupTag(a) != IPP_TAG_JOB) a = ippNextAttribute(resp.ipp);
  ReadJob(resp.ipp, a, job);
  return job.info.jobId ? 0 : kErrorInvalidParameter;
}

bool BelongsTo(const CupsJob& j, const std::string& queue, const std::string& companion) {
  return SameName(j.queue, queue) || SameName(j.queue, companion);
}

}  // namespace

CupsSpooler::CupsSpooler(Options options)
    : options_(std::move(options)),
      connections_([server = options_.server] { return Connect(server); }, options_.keptConnections) {
  if (!options_.requestRoot.empty() && options_.requestRoot.back() != '/') options_.requestRoot += '/';
}

CupsSpooler::~CupsSpooler() {
  // The events thread calls back into this object: it ends first.
  std::unique_ptr<CupsEvents> events;
  {
    std::lock_guard l(watchesMutex_);
    events = std::move(events_);
  }
  events.reset();
}

std::vector<std::string> CupsSpooler::CompanionNames(const std::string& queue) const {
  const std::string& suffix = options_.companionSuffix;
  // The queue's name cut short, with an FNV-1a hash of the whole name (and of `salt`) before the
  // suffix: stable from run to run, so the companion is found again.
  auto hashed = [&](unsigned char salt) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : queue) h = (h ^ c) * 1099511628211ull;
    if (salt) h = (h ^ salt) * 1099511628211ull;
    char tag[18];
    std::snprintf(tag, sizeof tag, "-%016llx", static_cast<unsigned long long>(h));
    std::size_t keep = std::min(queue.size(), kMaxQueueName - suffix.size() - std::strlen(tag));
    // Not inside a UTF-8 sequence: CUPS refuses names that are not valid UTF-8.
    while (keep > 0 && keep < queue.size() && (static_cast<unsigned char>(queue[keep]) & 0xC0) == 0x80) --keep;
    return queue.substr(0, keep) + tag + suffix;
  };
  if (queue.size() + suffix.size() <= kMaxQueueName) return {queue + suffix, hashed(0)};
  return {hashed(0), hashed(1)};
}

std::string CupsSpooler::CompanionOf(const std::string& queue) const {
  {
    std::lock_guard l(companionMutex_);
    auto it = companions_.find(queue);
    if (it != companions_.end()) return it->second;
  }
  return CompanionNames(queue).front();
}

int CupsSpooler::SubscriptionId() const {
  std::lock_guard l(watchesMutex_);
  return events_ ? events_->SubscriptionId() : 0;
}

// ---------------------------------------------------------------- queue preparation

namespace {

// Operations that let a job print, or move it where it would, are the system group's alone, and
// proven: without "AuthType Default" CUPS would take the requesting-user-name a client claims
// ("lp -U root") as the user.
const char kSystemOnly[] =
    "    AuthType Default\n"
    "    Require user @SYSTEM\n"
    "    Order deny,allow\n"
    "  </Limit>\n";

const char kPolicyHead[] =
    "  JobPrivateAccess default\n"
    "  JobPrivateValues default\n"
    "  SubscriptionPrivateAccess default\n"
    "  SubscriptionPrivateValues default\n";

// CUPS-Authenticate-Job releases a held job too.
const char kLetPrintOps[] =
    "Release-Job Set-Job-Attributes CUPS-Move-Job Restart-Job Resume-Job Promote-Job Reprocess-Job "
    "Hold-New-Jobs Release-Held-New-Jobs Schedule-Job-After CUPS-Authenticate-Job";

const char kOwnerOps[] =
    "  <Limit Hold-Job Cancel-Job Cancel-My-Jobs Close-Job CUPS-Get-Document "
    "Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications "
    "Purge-Jobs Cancel-Current-Job Suspend-Current-Job>\n"
    "    Require user @OWNER @SYSTEM\n"
    "    Order deny,allow\n"
    "  </Limit>\n"
    "  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class "
    "CUPS-Set-Default CUPS-Get-Devices Pause-Printer Resume-Printer Enable-Printer Disable-Printer "
    "Pause-Printer-After-Current-Job Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer "
    "Startup-Printer Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>\n"
    "    AuthType Default\n"
    "    Require user @SYSTEM\n"
    "    Order deny,allow\n"
    "  </Limit>\n"
    "  <Limit All>\n"
    "    Order deny,allow\n"
    "  </Limit>\n"
    "</Policy>\n";

// The watched queue: any authenticated user may submit (the queue is stopped), owners may hold
// and cancel. Submitting needs authentication so that the job's owner is the user CUPS proved
// (on the local socket by the peer's uid, without a password), not a name the client claims.
std::string HoldPolicyBody() {
  return std::string(kPolicyHead) + "  <Limit " + kLetPrintOps + ">\n" + kSystemOnly +
         "  <Limit Create-Job Print-Job Print-URI Validate-Job>\n"
         "    AuthType Default\n"
         "    Require valid-user\n"
         "    Order deny,allow\n"
         "  </Limit>\n"
         "  <Limit Send-Document Send-URI>\n"
         "    AuthType Default\n"
         "    Require user @OWNER @SYSTEM\n"
         "    Order deny,allow\n"
         "  </Limit>\n" +
         kOwnerOps;
}

// The companion prints whatever reaches it, so only the service may put jobs there.
std::string ReleasePolicyBody() {
  return std::string(kPolicyHead) + "  <Limit Create-Job Print-Job Print-URI Validate-Job Send-Document Send-URI " +
         kLetPrintOps + ">\n" + kSystemOnly + kOwnerOps;
}

// Puts "<Policy NAME>" with BODY into the configuration text, replacing an older text of the
// same policy. Returns whether the text changed.
bool EnsurePolicy(std::string& conf, const std::string& name, const std::string& body) {
  const std::string header = "<Policy " + name + ">\n";
  std::size_t at = conf.find(header);
  if (at != std::string::npos) {
    std::size_t from = at + header.size();
    std::size_t close = conf.find("</Policy>\n", from);
    if (close == std::string::npos) return false;  // not ours to mend
    std::size_t to = close + std::strlen("</Policy>\n");
    if (conf.compare(from, to - from, body) == 0) return false;
    conf.replace(from, to - from, body);
    return true;
  }
  if (!conf.empty() && conf.back() != '\n') conf += '\n';
  conf += "# Jobs on watched queues are released by the print accounting service only.\n";
  conf += header + body;
  return true;
}

std::string ReadAll(int fd) {
  std::string s;
  char buf[8192];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// The scheduler's configuration in `conf`, and in `fd`, an unnamed file for PutSchedulerConf (to
// be closed by the caller when it sends nothing).
DWORD GetSchedulerConf(http_t* http, int& fd, std::string& conf) {
  char tmpl[] = "/tmp/hald-cupsd.XXXXXX";
  fd = mkstemp(tmpl);
  if (fd < 0) return kErrorAccessDenied;
  unlink(tmpl);
  const http_status_t got = cupsGetFd(http, "/admin/conf/cupsd.conf", fd);
  if (got != HTTP_STATUS_OK) {
    close(fd);
    fd = -1;
    return got == HTTP_STATUS_FORBIDDEN || got == HTTP_STATUS_UNAUTHORIZED ? kErrorAccessDenied : kErrorSpoolerUnavailable;
  }
  conf = ReadAll(fd);
  return 0;
}

// Sends `conf` as the scheduler's configuration, through `fd` (the file it was read into, closed
// here); the scheduler restarts once it has it.
DWORD PutSchedulerConf(http_t* http, int fd, const std::string& conf) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0 ||
      write(fd, conf.data(), conf.size()) != static_cast<ssize_t>(conf.size())) {
    close(fd);
    return kErrorAccessDenied;
  }
  lseek(fd, 0, SEEK_SET);
  const http_status_t put = cupsPutFd(http, "/admin/conf/cupsd.conf", fd);
  close(fd);
  return put == HTTP_STATUS_CREATED || put == HTTP_STATUS_OK ? 0 : kErrorAccessDenied;
}

// Waits until the scheduler answers again (it restarts after its configuration changes).
bool WaitForScheduler(const std::string& server) {
  for (int i = 0; i < 300; ++i) {
    http_t* h = Connect(server);
    if (h) {
      Response resp;
      Send(h, NewRequest(IPP_OP_CUPS_GET_DEFAULT), "/", resp);
      httpClose(h);
      if (Ok(resp.status) || resp.status == IPP_STATUS_ERROR_NOT_FOUND) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The companion of a queue: same device and driver, root only, not shared, enabled.
DWORD MakeCompanion(http_t* http, const std::string& queue, const std::string& companion,
                    const std::string& releasePolicy, const char* device, const std::string& location) {
  char ppdPath[] = "/tmp/hald-ppd.XXXXXX";
  int ppdFd = mkstemp(ppdPath);
  if (ppdFd < 0) return kErrorAccessDenied;
  std::string ppdResource = "/printers/" + queue + ".ppd";
  bool hasPpd = cupsGetFd(http, ppdResource.c_str(), ppdFd) == HTTP_STATUS_OK;  // raw queues have none
  close(ppdFd);
  if (!hasPpd) unlink(ppdPath);
  ipp_t* r = PrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, companion);
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, device);
  ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-shared", 0);
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "requesting-user-name-allowed", nullptr, "root");
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-op-policy", nullptr, releasePolicy.c_str());
  std::string info = "Release queue of " + queue + " (print accounting)";
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, info.c_str());
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, location.c_str());
  ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  Response made;
  if (hasPpd) {
    made.ipp = cupsDoFileRequest(http, r, "/admin/", ppdPath);
    made.status = cupsLastError();
    unlink(ppdPath);
  } else {
    Send(http, r, "/admin/", made);
  }
  if (!Ok(made.status)) return ErrorOf(made.status, ERROR_INVALID_PRINTER_NAME);
  for (ipp_op_t op : {IPP_OP_RESUME_PRINTER, IPP_OP_CUPS_ACCEPT_JOBS}) {
    Response resp;
    Send(http, PrinterRequest(op, companion), "/admin/", resp);
    if (!Ok(resp.status)) return ErrorOf(resp.status, ERROR_INVALID_PRINTER_NAME);
  }
  return 0;
}

}  // namespace

DWORD CupsSpooler::ResolveCompanion(http_t* http, const std::string& queue, std::string& companion) {
  static const char* const kPolicy[] = {"printer-op-policy"};
  std::string unused;
  for (const std::string& name : CompanionNames(queue)) {
    ipp_t* r = PrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
    ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kPolicy);
    Response resp;
    Send(http, r, "/", resp);
    if (resp.status == IPP_STATUS_ERROR_NOT_FOUND) {
      if (unused.empty()) unused = name;
      continue;
    }
    if (!Ok(resp.status)) return ErrorOf(resp.status, ERROR_INVALID_PRINTER_NAME);
    const char* policy = Text(resp.ipp, "printer-op-policy");
    if (policy && ReleasePolicyOf() == policy) {
      unused = name;  // made by the service before
      break;
    }
  }
  // Every name is borne by a printer of the site: they stay theirs.
  if (unused.empty()) return kErrorAlreadyExists;
  companion = unused;
  std::lock_guard l(companionMutex_);
  companions_[queue] = companion;
  return 0;
}

DWORD CupsSpooler::EnsurePolicies(http_t*& http) {
  // Once per scheduler (or when their text changed); looked at again after a while, not for
  // every queue. The setup lock is held.
  const auto now = std::chrono::steady_clock::now();
  if (policiesChecked_ != std::chrono::steady_clock::time_point{} && now - policiesChecked_ < kPoliciesChecked)
    return 0;
  int fd = -1;
  std::string conf;
  if (const DWORD error = GetSchedulerConf(http, fd, conf)) return error;
  bool changed = EnsurePolicy(conf, options_.policyName, HoldPolicyBody());
  changed |= EnsurePolicy(conf, ReleasePolicyOf(), ReleasePolicyBody());
  if (changed) {
    if (const DWORD error = PutSchedulerConf(http, fd, conf)) return error;
    httpClose(http);
    http = nullptr;
    if (!WaitForScheduler(options_.server)) return kErrorSpoolerUnavailable;
    http = Connect(options_.server);
    if (!http) return kErrorSpoolerUnavailable;
  } else {
    close(fd);
  }
  policiesChecked_ = now;
  return 0;
}

// What the service sets on a watched queue and its companion, as the scheduler has them now.
struct QueueState {
  std::string device, location, policy;
  int type = 0;
  int state = 0;
  bool accepting = false;
};

namespace {

DWORD ReadQueueState(http_t* http, const std::string& queue, QueueState& out) {
  static const char* const kAttrs[] = {"device-uri",    "printer-location",         "printer-type",
                                       "printer-state", "printer-is-accepting-jobs", "printer-op-policy"};
  ipp_t* r = PrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(std::size(kAttrs)),
                nullptr, kAttrs);
  Response resp;
  Send(http, r, "/", resp);
  if (!Ok(resp.status)) return ErrorOf(resp.status, ERROR_INVALID_PRINTER_NAME);
  out.device = Text(resp.ipp, "device-uri") ? Text(resp.ipp, "device-uri") : "";
  out.location = Text(resp.ipp, "printer-location") ? Text(resp.ipp, "printer-location") : "";
  out.policy = Text(resp.ipp, "printer-op-policy") ? Text(resp.ipp, "printer-op-policy") : "";
  ipp_attribute_t* a = ippFindAttribute(resp.ipp, "printer-type", IPP_TAG_ENUM);
  out.type = a ? ippGetInteger(a, 0) : 0;
  a = ippFindAttribute(resp.ipp, "printer-state", IPP_TAG_ENUM);
  out.state = a ? ippGetInteger(a, 0) : 0;
  a = ippFindAttribute(resp.ipp, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  out.accepting = a && ippGetBoolean(a, 0);
  return 0;
}

// A queue's driver description as the scheduler serves it; empty for a queue without one.
std::string DriverText(http_t* http, const std::string& queue) {
  char path[] = "/tmp/hald-ppd.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  unlink(path);
  std::string text;
  if (cupsGetFd(http, ("/printers/" + queue + ".ppd").c_str(), fd) == HTTP_STATUS_OK) text = ReadAll(fd);
  close(fd);
  return text;
}

// A connection of a setup step's own, closed when the step ends (EnsurePolicies may replace it).
struct OwnConnection {
  http_t* http;
  ~OwnConnection() {
    if (http) httpClose(http);
  }
};

// Stops the queue under the hold policy, still taking jobs: only what is not so yet is asked for.
DWORD StopUnderPolicy(http_t* http, const std::string& queue, const QueueState& now, const std::string& policy) {
  if (now.policy != policy) {
    ipp_t* r = PrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-op-policy", nullptr, policy.c_str());
    Response modified;
    Send(http, r, "/admin/", modified);
    if (!Ok(modified.status)) return ErrorOf(modified.status, ERROR_INVALID_PRINTER_NAME);
  }
  std::vector<ipp_op_t> ops;
  if (now.state != IPP_PSTATE_STOPPED) ops.push_back(IPP_OP_PAUSE_PRINTER);
  if (!now.accepting) ops.push_back(IPP_OP_CUPS_ACCEPT_JOBS);
  for (ipp_op_t op : ops) {
    Response resp;
    Send(http, PrinterRequest(op, queue), "/admin/", resp);
    if (!Ok(resp.status)) return ErrorOf(resp.status, ERROR_INVALID_PRINTER_NAME);
  }
  return 0;
}

}  // namespace

bool CupsSpooler::CompanionUpToDate(http_t* http, const std::string& queue, const std::string& companion,
                                    const QueueState& queueState) {
  QueueState c;
  if (ReadQueueState(http, companion, c) != 0) return false;
  return c.policy == ReleasePolicyOf() && c.device == queueState.device && c.location == queueState.location &&
         c.state != IPP_PSTATE_STOPPED && c.accepting && DriverText(http, companion) == DriverText(http, queue);
}

DWORD CupsSpooler::PrepareQueue(const std::string& queue, bool holdNow) {
  // A check that passed a moment ago (the service checks a queue several times as it starts
  // watching it) is not made again.
  const auto now = std::chrono::steady_clock::now();
  constexpr auto kStillChecked = std::chrono::seconds(60);
  if (!holdNow) {
    std::lock_guard lock(checkedMutex_);
    auto it = checked_.find(queue);
    if (it != checked_.end() && now - it->second < kStillChecked) return 0;
  }
  OwnConnection own{Connect(options_.server)};
  http_t*& http = own.http;
  if (!http) return kErrorSpoolerUnavailable;

  // 1. The policies.
  {
    std::lock_guard lock(setupMutex_);
    if (DWORD err = EnsurePolicies(http)) return err;
  }
  // The rest concerns this queue and its companion only.
  std::shared_lock lock(setupMutex_);

  // 2. What the companion must copy, and its name.
  QueueState state;
  if (DWORD err = ReadQueueState(http, queue, state)) return err;
  if (state.device.empty() || (state.type & (CUPS_PRINTER_CLASS | CUPS_PRINTER_REMOTE))) return kErrorNotSupported;
  std::string companion;
  const DWORD unnamed = ResolveCompanion(http, queue, companion);
  // The companion is made by the check too: a queue whose companion the scheduler refuses (a
  // name too long for the suffix, a device it no longer accepts) cannot be held, and must be
  // reported so before the service counts it as watched, not after it has been stopped. One that
  // already follows the queue is left as it is.
  auto makeCompanion = [&]() -> DWORD {
    if (unnamed) return unnamed;
    if (CompanionUpToDate(http, queue, companion, state)) return 0;
    return MakeCompanion(http, queue, companion, ReleasePolicyOf(), state.device.c_str(), state.location);
  };
  if (!holdNow) {
    DWORD err = makeCompanion();
    if (!err) {
      std::lock_guard checkedLock(checkedMutex_);
      checked_[queue] = now;
    }
    return err;
  }

  // 3. The watched queue: held under the policy, stopped, still accepting jobs.
  if (DWORD err = StopUnderPolicy(http, queue, state, options_.policyName)) return err;

  // 4. The companion again, so that it follows the queue's device and driver. Without one the
  // queue stays stopped: its jobs wait until a later try makes it.
  return makeCompanion();
}

DWORD CupsSpooler::HoldQueue(const std::string& queue) {
  if (queue.empty()) return ERROR_INVALID_PRINTER_NAME;
  OwnConnection own{Connect(options_.server)};
  http_t*& http = own.http;
  if (!http) return kErrorSpoolerUnavailable;
  {
    std::lock_guard lock(setupMutex_);
    if (DWORD err = EnsurePolicies(http)) return err;
  }
  QueueState state;
  if (DWORD err = ReadQueueState(http, queue, state)) return err;
  if (state.type & (CUPS_PRINTER_CLASS | CUPS_PRINTER_REMOTE)) return kErrorNotSupported;
  return StopUnderPolicy(http, queue, state, options_.policyName);
}

DWORD CupsSpooler::GiveBackQueue(const std::string& queue) {
  if (queue.empty()) return ERROR_INVALID_PRINTER_NAME;
  std::lock_guard lock(setupMutex_);
  OwnConnection own{Connect(options_.server)};
  http_t* http = own.http;
  if (!http) return kErrorSpoolerUnavailable;
  static const char* const kPolicy[] = {"printer-op-policy"};
  ipp_t* r = PrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kPolicy);
  Response attrs;
  Send(http, r, "/", attrs);
  if (!Ok(attrs.status)) return ErrorOf(attrs.status, ERROR_INVALID_PRINTER_NAME);
  const char* policy = Text(attrs.ipp, "printer-op-policy");
  if (!policy || options_.policyName != policy) return 0;
  r = PrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-op-policy", nullptr, "default");
  Response modified;
  Send(http, r, "/admin/", modified);
  if (!Ok(modified.status)) return ErrorOf(modified.status, ERROR_INVALID_PRINTER_NAME);
  for (ipp_op_t op : {IPP_OP_RESUME_PRINTER, IPP_OP_CUPS_ACCEPT_JOBS}) {
    Response resp;
    Send(http, PrinterRequest(op, queue), "/admin/", resp);
    if (!Ok(resp.status)) return ErrorOf(resp.status, ERROR_INVALID_PRINTER_NAME);
  }
  return 0;
}

namespace {

// Takes "<Policy NAME>" and its body (with the comment EnsurePolicy put before it) out of the
// configuration text. Returns whether the text changed.
bool DropPolicy(std::string& conf, const std::string& name) {
  const std::string header = "<Policy " + name + ">\n";
  std::size_t at = conf.find(header);
  if (at == std::string::npos || (at > 0 && conf[at - 1] != '\n')) return false;
  std::size_t close = conf.find("</Policy>\n", at);
  if (close == std::string::npos) return false;
  std::size_t to = close + std::strlen("</Policy>\n");
  const std::string comment = "# Jobs on watched queues are released by the print accounting service only.\n";
  if (at >= comment.size() && conf.compare(at - comment.size(), comment.size(), comment) == 0) at -= comment.size();
  conf.erase(at, to - at);
  return true;
}

}  // namespace

DWORD CupsSpooler::RemoveHoldSetup(std::vector<std::string>* kept) {
  std::lock_guard lock(setupMutex_);
  OwnConnection own{Connect(options_.server)};
  http_t*& http = own.http;
  if (!http) return kErrorSpoolerUnavailable;

  // Every printer with its policy; a companion is known by the policy the service gave it.
  static const char* const kAttrs[] = {"printer-name", "printer-op-policy"};
  ipp_t* r = NewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAttrs);
  Response printers;
  Send(http, r, "/", printers);
  if (!Ok(printers.status) && printers.status != IPP_STATUS_ERROR_NOT_FOUND)
    return ErrorOf(printers.status, kErrorSpoolerUnavailable);
  std::vector<std::string> companions;
  bool policiesInUse = false;
  std::string name, policy;
  auto take = [&] {
    if (name.empty()) return;
    if (policy == ReleasePolicyOf()) companions.push_back(name);
    else if (policy == options_.policyName) policiesInUse = true;
    name.clear();
    policy.clear();
  };
  for (ipp_attribute_t* a = printers.ipp ? ippFirstAttribute(printers.ipp) : nullptr; a; a = ippNextAttribute(printers.ipp)) {
    const char* attr = ippGetName(a);
    if (!attr) {
      take();
      continue;
    }
    if (std::strcmp(attr, "printer-name") == 0) name = ippGetString(a, 0, nullptr);
    else if (std::strcmp(attr, "printer-op-policy") == 0) policy = ippGetString(a, 0, nullptr);
  }
  take();

  for (const std::string& companion : companions) {
    // Jobs let go and not yet printed are never thrown away: their companion stays.
    static const char* const kJobId[] = {"job-id"};
    ipp_t* jobs = PrinterRequest(IPP_OP_GET_JOBS, companion);
    ippAddString(jobs, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddStrings(jobs, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kJobId);
    Response waiting;
    Send(http, jobs, "/", waiting);
    if (!Ok(waiting.status) && waiting.status != IPP_STATUS_ERROR_NOT_FOUND) return ErrorOf(waiting.status, 0);
    if (waiting.ipp && ippFindAttribute(waiting.ipp, "job-id", IPP_TAG_INTEGER)) {
      policiesInUse = true;
      if (kept) kept->push_back(companion);
      continue;
    }
    Response deleted;
    Send(http, PrinterRequest(IPP_OP_CUPS_DELETE_PRINTER, companion), "/admin/", deleted);
    if (!Ok(deleted.status) && deleted.status != IPP_STATUS_ERROR_NOT_FOUND)
      return ErrorOf(deleted.status, ERROR_INVALID_PRINTER_NAME);
  }
  if (policiesInUse) return 0;

  int fd = -1;
  std::string conf;
  if (const DWORD error = GetSchedulerConf(http, fd, conf)) return error;
  bool changed = DropPolicy(conf, options_.policyName);
  changed |= DropPolicy(conf, ReleasePolicyOf());
  if (!changed) {
    close(fd);
    return 0;
  }
  if (const DWORD error = PutSchedulerConf(http, fd, conf)) return error;
  httpClose(http);
  http = nullptr;
  policiesChecked_ = {};
  return WaitForScheduler(options_.server) ? 0 : kErrorSpoolerUnavailable;
}

// ---------------------------------------------------------------- printers

DWORD CupsSpooler::OpenPrinter(const std::string& name, DWORD access, HANDLE* out) {
  // An empty name would address the scheduler's default queue.
  if (name.empty()) return ERROR_INVALID_PRINTER_NAME;
  auto conn = std::make_unique<PrinterConnection>();
  UseConnection use(connections_, *conn);
  if (!conn->http) return kErrorSpoolerUnavailable;
  static const char* const kName[] = {"printer-name", "printer-type"};
  ipp_t* r = PrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kName);
  Response resp;
  Send(conn->http, r, "/", resp);
  if (!Ok(resp.status)) return ErrorOf(resp.status, ERROR_INVALID_PRINTER_NAME);
  const char* real = Text(resp.ipp, "printer-name");
  conn->queue = real ? real : name;
  conn->access = access;
  *out = conn.release();
  return 0;
}

DWORD CupsSpooler::ClosePrinter(HANDLE h) {
  delete h;
  return 0;
}

namespace {

const char* const kPrinterInfoAttrs[] = {"printer-name", "printer-type", "printer-info", "printer-location",
                                         "device-uri", "printer-make-and-model", "printer-is-shared",
                                         "queued-job-count", "printer-op-policy"};

// Reads one printer's group of attributes from `a` on; returns the first attribute after it (null
// at the end). `local` says whether it is a printer of this server: not a class, a remote or
// discovered queue, nor one of our own companions (known by the policy the service gave them,
// whatever their names).
ipp_attribute_t* ReadPrinterInfo(ipp_t* ipp, ipp_attribute_t* a, const std::string& releasePolicy,
                                 PrinterInfo2& p, bool& local) {
  int type = 0;
  bool shared = false, companion = false;
  for (; a && ippGetName(a); a = ippNextAttribute(ipp)) {
    std::string n = ippGetName(a);
    const char* s = ippGetValueTag(a) == IPP_TAG_INTEGER || ippGetValueTag(a) == IPP_TAG_ENUM ||
                            ippGetValueTag(a) == IPP_TAG_BOOLEAN
                        ? nullptr
                        : ippGetString(a, 0, nullptr);
    if (n == "printer-name" && s) p.printerName = p.shareName = s;
    else if (n == "printer-type") type = ippGetInteger(a, 0);
    else if (n == "printer-info" && s) p.comment = s;
    else if (n == "printer-location" && s) p.location = s;
    else if (n == "device-uri" && s) p.portName = s;
    else if (n == "printer-make-and-model" && s) p.driverName = s;
    else if (n == "printer-is-shared") shared = ippGetBoolean(a, 0);
    else if (n == "queued-job-count") p.cJobs = static_cast<DWORD>(ippGetInteger(a, 0));
    else if (n == "printer-op-policy" && s) companion = releasePolicy == s;
  }
  local = !p.printerName.empty() && !companion &&
          !(type & (CUPS_PRINTER_CLASS | CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED));
  if (local) {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    p.serverName = std::string("\\\\") + host;
    p.attributes = PRINTER_ATTRIBUTE_LOCAL | (shared ? PRINTER_ATTRIBUTE_SHARED : 0);
  }
  return a;
}

}  // namespace

DWORD CupsSpooler::EnumPrinters(std::vector<PrinterInfo2>& out) {
  auto lease = connections_.Take();
  http_t* http = lease.get();
  if (!http) return kErrorSpoolerUnavailable;
  ipp_t* r = NewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterInfoAttrs)), nullptr, kPrinterInfoAttrs);
  Response resp;
  Send(http, r, "/", resp);
  lease.Release();
  if (resp.status == IPP_STATUS_ERROR_NOT_FOUND) return 0;  // no printers at all
  if (!Ok(resp.status)) return ErrorOf(resp.status, kErrorSpoolerUnavailable);
  const std::string releasePolicy = ReleasePolicyOf();
  for (ipp_attribute_t* a = ippFirstAttribute(resp.ipp); a; a = ippNextAttribute(resp.ipp)) {
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER) continue;
    PrinterInfo2 p;
    bool local = false;
    a = ReadPrinterInfo(resp.ipp, a, releasePolicy, p, local);
    if (local) out.push_back(std::move(p));
    if (!a) break;
  }
  return 0;
}

DWORD CupsSpooler::GetPrinter2(HANDLE h, PrinterInfo2& out) {
  // The one queue asked about, not the whole list: the service asks this for every queue it
  // starts watching.
  auto lease = connections_.Take();
  http_t* http = lease.get();
  if (!http) return kErrorSpoolerUnavailable;
  ipp_t* r = PrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, h->queue);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterInfoAttrs)), nullptr, kPrinterInfoAttrs);
  Response resp;
  Send(http, r, "/", resp);
  lease.Release();
  if (!Ok(resp.status)) return ErrorOf(resp.status, ERROR_INVALID_PRINTER_NAME);
  ipp_attribute_t* a = ippFirstAttribute(resp.ipp);
  while (a && ippGetGroupTag(a) != IPP_TAG_PRINTER) a = ippNextAttribute(resp.ipp);
  PrinterInfo2 p;
  bool local = false;
  if (a) ReadPrinterInfo(resp.ipp, a, ReleasePolicyOf(), p, local);
  if (!local || !SameName(p.printerName, h->queue)) return ERROR_INVALID_PRINTER_NAME;
  out = std::move(p);
  std::lock_guard l(attrMutex_);
  auto it = attributeOverrides_.find(h->queue);
  if (it != attributeOverrides_.end()) out.attributes = it->second;
  return 0;
}

DWORD CupsSpooler::GetPrinter4(HANDLE h, PrinterInfo4& out) {
  PrinterInfo2 p2;
  DWORD err = GetPrinter2(h, p2);
  if (err) return err;
  out.printerName = p2.printerName;
  out.serverName = p2.serverName;
  out.attributes = p2.attributes;
  return 0;
}

DWORD CupsSpooler::SetPrinterAttributes(HANDLE h, DWORD attributes) {
  // CUPS has no such attributes (a raw-only switch means nothing to it); they are remembered so
  // that a caller reads back what it wrote.
  if (!(h->access & PRINTER_ACCESS_ADMINISTER)) return kErrorAccessDenied;
  std::lock_guard l(attrMutex_);
  attributeOverrides_[h->queue] = attributes;
  return 0;
}

// ---------------------------------------------------------------- jobs

DWORD CupsSpooler::EnumJobs(HANDLE h, std::vector<JobInfo2>& out) {
  std::lock_guard l(h->m);
  UseConnection use(connections_, *h);
  std::vector<CupsJob> jobs;
  DWORD err = ListJobs(h->http, h->queue, jobs);
  if (!err) ListJobs(h->http, CompanionOf(h->queue), jobs);
  if (err) return err;
  DWORD position = 1;
  for (auto& j : jobs) {
    j.info.printerName = h->queue;
    j.info.status = StatusOf(j, h->queue);
    j.info.position = position++;
    out.push_back(j.info);
  }
  return 0;
}

DWORD CupsSpooler::GetJob(HANDLE h, DWORD jobId, JobInfo2& out) { return ReadJobInfo(h, jobId, out, true); }

DWORD CupsSpooler::PeekJob(HANDLE h, DWORD jobId, JobInfo2& out) { return ReadJobInfo(h, jobId, out, false); }

DWORD CupsSpooler::ReadJobInfo(HANDLE h, DWORD jobId, JobInfo2& out, bool count) {
  CupsJob job;
  {
    std::lock_guard l(h->m);
    UseConnection use(connections_, *h);
    DWORD err = ReadOneJob(h->http, jobId, job);
    if (err) return err;
  }
  if (!BelongsTo(job, h->queue, CompanionOf(h->queue))) return kErrorInvalidParameter;
  // A job that has finished is gone for the service, as on the first platform.
  if (job.state >= IPP_JSTATE_CANCELED) return kErrorInvalidParameter;
  job.info.printerName = h->queue;
  job.info.status = StatusOf(job, h->queue);
  std::uint64_t size = 0;
  for (int doc = 1; doc <= std::max(1, job.documents); ++doc) {
    char name[64];
    std::snprintf(name, sizeof name, "d%05u-%03d", jobId, doc);
    struct stat st {};
    if (stat((options_.requestRoot + name).c_str(), &st) == 0) size += static_cast<std::uint64_t>(st.st_size);
  }
  if (size) job.info.size = size;
  // Documents still arriving are not counted yet.
  if (!job.incoming) job.info.totalPages = PagesOf(h, jobId, job.info.submitted, count);
  out = job.info;
  return 0;
}

DWORD CupsSpooler::SetJob(HANDLE h, DWORD jobId, DWORD command) {
  std::lock_guard l(h->m);
  UseConnection use(connections_, *h);
  CupsJob job;
  DWORD err = ReadOneJob(h->http, jobId, job);
  if (err) return err;
  std::string companion = CompanionOf(h->queue);
  if (!BelongsTo(job, h->queue, companion) || job.state >= IPP_JSTATE_CANCELED) return kErrorInvalidParameter;
  auto simple = [&](ipp_op_t op) {
    Response resp;
    Send(h->http, JobRequest(op, jobId), "/jobs/", resp);
    return ErrorOf(resp.status, kErrorInvalidParameter);
  };
  switch (command) {
    case JOB_CONTROL_PAUSE:
      if (job.state == IPP_JSTATE_HELD) return 0;
      return simple(IPP_OP_HOLD_JOB);
    case JOB_CONTROL_RESUME: {
      // Moved first and released there, so the job never stands released on the stopped queue.
      if (SameName(job.queue, h->queue)) {
        ipp_t* r = JobRequest(IPP_OP_CUPS_MOVE_JOB, jobId);
        ippAddString(r, IPP_TAG_JOB, IPP_TAG_URI, "job-printer-uri", nullptr, PrinterUri(companion).c_str());
        Response moved;
        Send(h->http, r, "/jobs/", moved);
        if (!Ok(moved.status)) return ErrorOf(moved.status, kErrorInvalidParameter);
      }
      if (job.state == IPP_JSTATE_HELD) return simple(IPP_OP_RELEASE_JOB);
      return 0;
    }
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      return simple(IPP_OP_CANCEL_JOB);
    case JOB_CONTROL_RESTART:
      return simple(IPP_OP_RESTART_JOB);
    default:
      return kErrorInvalidParameter;
  }
}

DWORD CupsSpooler::AddJob(HANDLE, AddJobInfo1&) { return kErrorNotSupported; }
DWORD CupsSpooler::ScheduleJob(HANDLE, DWORD) { return kErrorNotSupported; }

DWORD CupsSpooler::GetSpoolFiles(HANDLE h, DWORD jobId, std::vector<std::string>& out) {
  CupsJob job;
  {
    std::lock_guard l(h->m);
    UseConnection use(connections_, *h);
    DWORD err = ReadOneJob(h->http, jobId, job);
    if (err) return err;
  }
  if (!BelongsTo(job, h->queue, CompanionOf(h->queue))) return kErrorInvalidParameter;
  for (int doc = 1; doc <= std::max(1, job.documents); ++doc) {
    char name[64];
    std::snprintf(name, sizeof name, "d%05u-%03d", jobId, doc);
    std::string path = options_.requestRoot + name;
    if (access(path.c_str(), F_OK) == 0) out.push_back(path);
  }
  return out.empty() ? ERROR_SPOOL_FILE_NOT_FOUND : 0;
}

std::string CupsSpooler::SpoolFolder() { return options_.requestRoot; }

DWORD CupsSpooler::GetJobDocuments(HANDLE h, DWORD jobId, JobDocuments& out) {
  std::lock_guard l(h->m);
  UseConnection use(connections_, *h);
  if (!h->http) return kErrorSpoolerUnavailable;
  // The queue's driver description: only "not found" makes it a raw queue.
  char tmpl[] = "/tmp/hald-ppd.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return kErrorAccessDenied;
  unlink(tmpl);
  const std::string resource = "/printers/" + h->queue + ".ppd";
  const http_status_t got = cupsGetFd(h->http, resource.c_str(), fd);
  std::string ppd = got == HTTP_STATUS_OK ? ReadAll(fd) : std::string();
  close(fd);
  if (got != HTTP_STATUS_OK && got != HTTP_STATUS_NOT_FOUND) return kErrorSpoolerUnavailable;
  const std::vector<std::string> names = JobDocumentAttributes(ppd);
  std::vector<const char*> requested;
  for (const auto& n : names) requested.push_back(n.c_str());
  ipp_t* r = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(requested.size()),
                nullptr, requested.data());
  Response resp;
  Send(h->http, r, "/", resp);
  if (!Ok(resp.status)) return ErrorOf(resp.status, kErrorInvalidParameter);
  CupsJob job;
  ipp_attribute_t* a = ippFirstAttribute(resp.ipp);
  while (a && ippGetGroupTag(a) != IPP_TAG_JOB) a = ippNextAttribute(resp.ipp);
  ReadJob(resp.ipp, a, job);
  if (!BelongsTo(job, h->queue, CompanionOf(h->queue)) || job.state >= IPP_JSTATE_CANCELED)
    return kErrorInvalidParameter;
  JobDocuments docs;
  docs.driver = std::move(ppd);
  ReadJobDocuments(resp.ipp, options_.requestRoot, jobId, docs);
  if (docs.documents.empty()) return ERROR_SPOOL_FILE_NOT_FOUND;
  out = std::move(docs);
  return 0;
}

DWORD CupsSpooler::GetJobEnd(HANDLE h, DWORD jobId, JobEndInfo& out) {
  static const char* const kEndAttributes[] = {"job-state", "job-state-reasons", "job-printer-uri",
                                               "time-at-processing", "job-impressions-completed",
                                               "job-printer-state-message"};
  std::lock_guard l(h->m);
  UseConnection use(connections_, *h);
  ipp_t* r = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kEndAttributes)), nullptr, kEndAttributes);
  Response resp;
  Send(h->http, r, "/", resp);
  if (!Ok(resp.status)) return ErrorOf(resp.status, kErrorInvalidParameter);
  const std::string queue = QueueFromUri(Text(resp.ipp, "job-printer-uri"));
  if (!SameName(queue, h->queue) && !SameName(queue, CompanionOf(h->queue))) return kErrorInvalidParameter;
  ipp_attribute_t* a = ippFindAttribute(resp.ipp, "job-state", IPP_TAG_ENUM);
  const int state = a ? ippGetInteger(a, 0) : 0;
  // Processing began when the scheduler noted its time (no-value until then).
  a = ippFindAttribute(resp.ipp, "time-at-processing", IPP_TAG_INTEGER);
  const bool began = a && ippGetInteger(a, 0) > 0;
  a = ippFindAttribute(resp.ipp, "job-impressions-completed", IPP_TAG_INTEGER);
  const bool pages = a && ippGetInteger(a, 0) > 0;
  const char* message = Text(resp.ipp, "job-printer-state-message");
  a = ippFindAttribute(resp.ipp, "job-state-reasons", IPP_TAG_KEYWORD);
  std::string reasons;
  for (int i = 0; a && i < ippGetCount(a); ++i) reasons += (i ? "," : "") + std::string(ippGetString(a, i, nullptr));
  out = JobEndInfo{};
  out.reason = message && *message ? std::string(message) + " (" + reasons + ")" : reasons;
  switch (state) {
    case IPP_JSTATE_COMPLETED:
      out.end = JobEnd::Printed;
      break;
    case IPP_JSTATE_CANCELED:
      // Once it began, some of it may be on paper: that stays charged.
      out.end = began ? JobEnd::Printed : JobEnd::Cancelled;
      break;
    case IPP_JSTATE_ABORTED:
      out.end = pages ? JobEnd::Printed : JobEnd::Failed;
      break;
    case IPP_JSTATE_STOPPED:
      // Stopped by its filters' errors (a document they cannot read): nothing printed, and it
      // stands until someone restarts or cancels it.
      if (!pages && reasons.find("job-completed-with-errors") != std::string::npos) {
        out.end = JobEnd::Failed;
        out.stopped = true;
      }
      break;
    default:
      break;
  }
  return 0;
}

DWORD CupsSpooler::PagesOf(HANDLE h, DWORD jobId, std::int64_t created, bool count) {
  if (!options_.countPages) return 0;
  const auto key = std::make_pair(jobId, created);
  {
    std::lock_guard l(pagesMutex_);
    auto it = pages_.find(key);
    if (it != pages_.end()) return it->second;
  }
  if (!count) return 0;
  JobDocuments docs;
  if (GetJobDocuments(h, jobId, docs)) return 0;  // asked again at the next read
  const DWORD pages = options_.countPages(docs);
  std::lock_guard l(pagesMutex_);
  pages_[key] = pages;
  if (pages_.size() > 256) pages_.erase(pages_.begin());
  return pages;
}

// ---------------------------------------------------------------- change watch

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Report(CupsWatch& w, DWORD id, DWORD status) {
  auto it = std::find_if(w.pending.begin(), w.pending.end(), [&](const NotifyItem& i) { return i.jobId == id; });
  if (it != w.pending.end()) it->status = status;
  else w.pending.push_back({id, status});
}

void Tell(CupsWatch& w, const std::function<void(CupsWatch&)>& change) {
  std::lock_guard l(w.inboxMutex);
  change(w);
  w.inboxChanged.notify_all();
  if (w.signal) w.signal();
}

// Compares the jobs the scheduler lists for the watch's queue and companion with what the watch
// reported last and queues the differences; with refresh, the full state instead. A job that has
// left the list is read once more to say how it ended (the watch's connection set).
void Compare(CupsWatch& w, const std::vector<CupsJob>& jobs, bool refresh) {
  std::map<DWORD, DWORD> now;
  for (auto& j : jobs) now[j.info.jobId] = StatusOf(j, w.queue);
  if (refresh) {
    w.pending.clear();
    for (auto& [id, status] : now) w.pending.push_back({id, status});
    w.known = std::move(now);
    return;
  }
  for (auto& [id, status] : now) {
    auto it = w.known.find(id);
    if (it == w.known.end()) {
      w.changeWord |= PRINTER_CHANGE_ADD_JOB;
      Report(w, id, status);
    } else if (it->second != status) {
      w.changeWord |= PRINTER_CHANGE_SET_JOB;
      Report(w, id, status);
    }
  }
  for (auto it = w.known.begin(); it != w.known.end();) {
    if (now.count(it->first)) {
      ++it;
      continue;
    }
    // Finished or gone: say how it ended.
    CupsJob job;
    DWORD final = JOB_STATUS_DELETED;
    if (ReadOneJob(w.http, it->first, job) == 0) {
      DWORD s = StatusOf(job, w.queue);
      if (s & (JOB_STATUS_PRINTED | JOB_STATUS_DELETED)) final = s;
    }
    w.changeWord |= PRINTER_CHANGE_DELETE_JOB;
    Report(w, it->first, final);
    it = w.known.erase(it);
  }
  for (auto& [id, status] : now) w.known[id] = status;
}

// Reads the queue's and the companion's jobs and compares them (the watch's connection set).
// Returns 0, or the error that kept it from the list: 1801 when the queue is gone.
DWORD Poll(CupsWatch& w, bool refresh) {
  if (!w.http) return kErrorSpoolerUnavailable;
  std::vector<CupsJob> jobs;
  if (DWORD err = ListJobs(w.http, w.queue, jobs)) {
    if (err == ERROR_INVALID_PRINTER_NAME) Tell(w, [](CupsWatch& x) { x.gone = true; });
    return err;
  }
  // The companion is made when the queue is first held; one removed since is made again at the
  // next wait. Until then it has no jobs.
  DWORD err = ListJobs(w.http, w.companion, jobs);
  if (err == ERROR_INVALID_PRINTER_NAME) w.holding = false;
  else if (err) return err;
  Compare(w, jobs, refresh);
  return 0;
}

// Reads the jobs that events named and compares them with what the watch reported. The scheduler
// reports a job it has just made as held whatever it is, so each job is read again rather than
// taken from its event. Returns 0, or the error that left the jobs in `unread` unread.
DWORD ReadNamed(CupsWatch& w, const std::set<DWORD>& ids, std::set<DWORD>& unread) {
  for (auto at = ids.begin(); at != ids.end(); ++at) {
    const DWORD id = *at;
    CupsJob j;
    DWORD err = w.http ? ReadOneJob(w.http, id, j) : kErrorSpoolerUnavailable;
    if (err == kErrorSpoolerUnavailable) {
      unread.insert(at, ids.end());
      return err;
    }
    auto known = w.known.find(id);
    bool ours = !err && (SameName(j.queue, w.queue) || SameName(j.queue, w.companion));
    DWORD status = err ? JOB_STATUS_DELETED : StatusOf(j, w.queue);
    bool finished = err || !ours || j.state >= IPP_JSTATE_CANCELED;
    if (finished) {
      if (known == w.known.end()) continue;
      DWORD final = (status & (JOB_STATUS_PRINTED | JOB_STATUS_DELETED)) ? status : JOB_STATUS_DELETED;
      w.changeWord |= PRINTER_CHANGE_DELETE_JOB;
      Report(w, id, final);
      w.known.erase(known);
    } else if (known == w.known.end()) {
      w.changeWord |= PRINTER_CHANGE_ADD_JOB;
      Report(w, id, status);
      w.known[id] = status;
    } else if (known->second != status) {
      w.changeWord |= PRINTER_CHANGE_SET_JOB;
      Report(w, id, status);
      known->second = status;
    }
  }
  return 0;
}

// The names of the server's printers and classes, lower case.
DWORD ListPrinterNames(http_t* http, std::set<std::string>& out) {
  static const char* const kName[] = {"printer-name"};
  ipp_t* r = NewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kName);
  Response resp;
  Send(http, r, "/", resp);
  if (resp.status == IPP_STATUS_ERROR_NOT_FOUND) return 0;  // none at all
  if (!Ok(resp.status)) return ErrorOf(resp.status, kErrorSpoolerUnavailable);
  for (ipp_attribute_t* a = ippFirstAttribute(resp.ipp); a; a = ippNextAttribute(resp.ipp))
    if (ippGetName(a) && !std::strcmp(ippGetName(a), "printer-name") && ippGetString(a, 0, nullptr))
      out.insert(Lower(ippGetString(a, 0, nullptr)));
  return 0;
}

}  // namespace

void CupsSpooler::Register(CupsWatch* w) {
  std::lock_guard l(watchesMutex_);
  watches_.push_back(w);
  if (events_) return;
  CupsEvents::Options o;
  o.connect = [server = options_.server] { return Connect(server); };
  o.tag = EventsTag();
  o.pollMs = options_.pollMs;
  o.leaseSeconds = options_.leaseSeconds;
  o.refreshMs = options_.refreshMs;
  o.refusedPollMs = options_.refusedPollMs;
  events_ = std::make_unique<CupsEvents>(o, static_cast<CupsEvents::Sink&>(*this));
  events_->Start();
}

void CupsSpooler::Unregister(CupsWatch* w) {
  std::lock_guard l(watchesMutex_);
  watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
}

void CupsSpooler::Events(const std::vector<CupsEvent>& events) {
  std::lock_guard l(watchesMutex_);
  for (const CupsEvent& e : events) {
    for (CupsWatch* w : watches_) {
      if (e.printer.empty()) {
        // An event that names no queue (a job that never reached one): the watch that knows
        // the job reads it.
        bool knows;
        {
          std::lock_guard wl(w->m);
          knows = w->known.count(e.jobId) != 0;
        }
        if (knows) Tell(*w, [&](CupsWatch& x) { x.named.insert(e.jobId); });
        continue;
      }
      std::lock_guard il(w->inboxMutex);
      const bool queue = SameName(e.printer, w->queue), companion = SameName(e.printer, w->companion);
      if (!queue && !companion) continue;
      if (e.printerDeleted && queue) w->gone = true;
      else if (e.printerDeleted) w->rehold = true;
      else w->named.insert(e.jobId);
      w->inboxChanged.notify_all();
      if (w->signal) w->signal();
    }
  }
}

bool CupsSpooler::FullLook() {
  auto lease = connections_.Take();
  if (!lease.get()) return false;
  std::vector<CupsJob> all;
  if (ListJobs(lease.get(), "", all)) return false;
  std::set<std::string> printers;
  const bool listed = ListPrinterNames(lease.get(), printers) == 0;
  std::map<std::string, std::vector<CupsJob>> byQueue;
  for (auto& j : all) byQueue[Lower(j.queue)].push_back(std::move(j));
  std::lock_guard l(watchesMutex_);
  for (CupsWatch* w : watches_) {
    if (listed && !printers.count(Lower(w->queue))) {
      Tell(*w, [](CupsWatch& x) { x.gone = true; });
      continue;
    }
    std::lock_guard wl(w->m);
    std::vector<CupsJob> jobs = byQueue[Lower(w->queue)];
    const auto& onCompanion = byQueue[Lower(w->companion)];
    jobs.insert(jobs.end(), onCompanion.begin(), onCompanion.end());
    w->http = lease.get();
    Compare(*w, jobs, false);
    w->http = nullptr;
    if (!w->pending.empty()) Tell(*w, [](CupsWatch& x) { x.ready = true; });
  }
  return true;
}

void CupsSpooler::Reachable(DWORD error) {
  std::lock_guard l(watchesMutex_);
  for (CupsWatch* w : watches_) Tell(*w, [error](CupsWatch& x) { x.unreachable = error; });
}

DWORD CupsSpooler::FindFirstChange(HANDLE h, DWORD filter, CHANGE_HANDLE* out) {
  // Only checks that the queue can be held: a watch that is made and closed at once (a test
  // whether the printer can be monitored, also for printers that then are not watched) leaves the
  // queue printing. The queue is held from the watch's first look on (HoldQueue).
  DWORD err = PrepareQueue(h->queue, false);
  if (err) return err;
  auto w = std::make_unique<CupsWatch>();
  w->queue = h->queue;
  w->filter = filter;
  w->companion = CompanionOf(w->queue);
  // Events reach the watch from now on, so none falls between its first picture and them.
  Register(w.get());
  {
    std::lock_guard l(w->m);
    UseConnection use(connections_, *w);
    // The watch starts from an empty picture, so the jobs that already wait (those that came
    // while nobody watched) are reported as new by the first look.
    err = Poll(*w, false);
  }
  if (err) {
    Unregister(w.get());
    return err;
  }
  *out = reinterpret_cast<CHANGE_HANDLE>(w.release());
  return 0;
}

DWORD CupsSpooler::HoldWatchQueue(CupsWatch& c) {
  if (c.holding) return 0;
  DWORD err = PrepareQueue(c.queue, true);
  if (err) return err;
  const std::string companion = CompanionOf(c.queue);
  {
    std::lock_guard l(c.inboxMutex);
    c.companion = companion;
  }
  c.holding = true;
  return 0;
}

DWORD CupsSpooler::WaitForChange(CHANGE_HANDLE handle, DWORD timeoutMs) {
  CupsWatch* c = WatchOf(handle);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::set<DWORD> named;
    DWORD unreachable = 0;
    bool rehold = false;
    {
      std::lock_guard l(c->inboxMutex);
      // A queue that is gone stays gone for this watch: it fails at once, asking nobody.
      if (c->gone) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return WAIT_FAILED;
      }
      named.swap(c->named);
      unreachable = c->unreachable;
      rehold = c->rehold;
      c->rehold = c->ready = false;
    }
    {
      std::lock_guard l(c->m);
      if (rehold) c->holding = false;
      DWORD err = HoldWatchQueue(*c);
      if (!err && !named.empty()) {
        UseConnection use(connections_, *c);
        std::set<DWORD> unread;
        err = ReadNamed(*c, named, unread);
        if (err) Tell(*c, [&](CupsWatch& x) { x.named.insert(unread.begin(), unread.end()); });
      } else if (err) {
        Tell(*c, [&](CupsWatch& x) {
          x.named.insert(named.begin(), named.end());
          if (err == ERROR_INVALID_PRINTER_NAME) x.gone = true;
        });
      }
      if (err) {
        SetLastError(err);
        return WAIT_FAILED;
      }
      if (!c->pending.empty()) return WAIT_OBJECT_0;
    }
    if (unreachable) {
      SetLastError(unreachable);
      return WAIT_FAILED;
    }
    std::unique_lock l(c->inboxMutex);
    if (!c->inboxChanged.wait_until(l, deadline, [&] {
          return c->gone || c->ready || c->rehold || c->unreachable || !c->named.empty();
        }))
      return WAIT_TIMEOUT;
  }
}

DWORD CupsSpooler::FindNextChange(CHANGE_HANDLE handle, DWORD* changeWord, bool refresh, NotifyInfo& info) {
  CupsWatch* c = WatchOf(handle);
  std::lock_guard l(c->m);
  if (DWORD err = HoldWatchQueue(*c)) return err;
  if (refresh) {
    UseConnection use(connections_, *c);
    if (DWORD err = Poll(*c, true)) return err;
    info.items.swap(c->pending);
    *changeWord = PRINTER_CHANGE_JOB;
    c->changeWord = 0;
    return 0;
  }
  *changeWord = c->changeWord;
  c->changeWord = 0;
  info.items.swap(c->pending);
  return 0;
}

DWORD CupsSpooler::FindCloseChange(CHANGE_HANDLE handle) {
  CupsWatch* c = WatchOf(handle);
  Unregister(c);
  delete c;
  return 0;
}

DWORD CupsSpooler::SetChangeSignal(CHANGE_HANDLE handle, std::function<void()> signal) {
  CupsWatch* c = WatchOf(handle);
  std::lock_guard l(c->inboxMutex);
  c->signal = std::move(signal);
  // The watch may hold news already, and its first wait holds the queue: asked for at once.
  if (c->signal) c->signal();
  return 0;
}

}  // namespace platform::spooler
