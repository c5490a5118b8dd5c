/*
 * Turns reported events into one-line messages and delivers them. ReportEvent resolves the source
 * handle and the message format under one process-wide mutex, builds an EventRecord and passes it
 * on after releasing the lock. An installed sink gets the event alone; otherwise the syslog socket
 * is tried first and the log file takes what it did not accept. Sources, message table, sink and
 * path overrides are shared by the whole process, and a source has to be registered before it can
 * report.
 */
#include "platform/eventlog/EventLog.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/win32/PrivateFiles.h"

namespace platform {
namespace {

constexpr std::size_t kMaxDatagram = 8192;

// Guards all the globals below. It is not recursive, so a function that holds it must not call
// SyslogSocketPath or EventLogFile, which lock it themselves.
std::mutex g_mutex;
std::span<const MessageEntry> g_table;
std::shared_ptr<EventSink> g_sink;
std::string g_socketPath;
std::string g_logFile;
std::map<EventSourceHandle, std::string> g_sources;
// Grows by 4 with each registration: the first handles are 16, 20 and 24, which leaves 0 free to
// mean none.
EventSourceHandle g_nextHandle = 0x10;

const char* TypeWord(std::uint16_t type) {
  switch (type) {
    case kEventError: return "Error";
    case kEventWarning: return "Warning";
    case kEventInformation: return "Information";
    case kEventAuditSuccess: return "Audit Success";
    case kEventAuditFailure: return "Audit Failure";
    default: return "Event";
  }
}

// One line: line breaks and tabs become blanks, trailing ones go.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Runs after the trimming, one blank per character: "a\r\nb\r\n" becomes "a", two blanks, "b".
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The division drops the milliseconds. Sinks run outside the global lock, so localtime_r with its
// own buffer is needed where localtime would share one between threads.
std::string LocalStamp(std::int64_t ms, const char* format) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string LocalHost() {
  // The zeroed buffer and the length one short keep the name terminated even when gethostname has
  // to cut it.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// Views need not be null-terminated, so the sizes are compared first and then bound the
// comparison.
bool SameTextNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

DWORD MemorySink::Write(const EventRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  return kErrorSuccess;
}

// Hands out a copy, so a test can go through it while other threads still report.
std::vector<EventRecord> MemorySink::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void MemorySink::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

int SyslogSeverity(std::uint16_t type) {
  switch (type) {
    case kEventError: return LOG_ERR;
    case kEventWarning:
    case kEventAuditFailure: return LOG_WARNING;
    case kEventAuditSuccess: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

// The mask affects only the display: id 0xC00003F4 is shown as 1012, while the message table is
// searched with the full id.
std::string EventLine(const EventRecord& record) {
  return std::string(TypeWord(record.type)) + " event " + std::to_string(record.eventId & 0xFFFFu) + ": " + record.text;
}

DWORD SyslogSink::Write(const EventRecord& record) {
  // The priority is facility plus severity: an error gives 24 + 3, so the message starts with
  // "<27>", and an information event gives "<30>".
  std::string message = "<" + std::to_string(LOG_DAEMON | SyslogSeverity(record.type)) + ">" +
                        LocalStamp(record.timeMs, "%b %e %H:%M:%S") + " " + record.source + "[" +
                        std::to_string(getpid()) + "]: " + EventLine(record);
  if (message.size() > kMaxDatagram) message.resize(kMaxDatagram);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating null as well, hence >= here and size() + 1 in the
  // copy.
  if (socketPath_.size() >= sizeof addr.sun_path) return kErrorFilenameExcedRange;
  std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Win32FromErrno(errno);
  ssize_t sent;
  do {
    sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                  sizeof addr);
  } while (sent < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  int err = sent < 0 ? errno : 0;
  close(fd);
  return err ? Win32FromErrno(err) : kErrorSuccess;
}

DWORD FileSink::Write(const EventRecord& record) {
  std::string line = LocalStamp(record.timeMs, "%Y-%m-%d %H:%M:%S") + " " + record.source + "[" +
                     std::to_string(getpid()) + "] " + EventLine(record) + "\n";
  // Events name users and jobs: the file is for root and the administrators' group, who read it.
  auto openLog = [this] {
    // O_EXCL tells whether this call created the file, and only then are its permissions set; an
    // existing file keeps its own. If the folder is missing, the second open is not tried and
    // ENOENT reaches the check below.
    int made = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0640);
    if (made >= 0) MakePrivate(made, path_, 0640);
    else if (errno == EEXIST) made = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return made;
  };
  int fd = openLog();
  if (fd < 0 && errno == ENOENT) {
    // The folder may not be there yet on a fresh system.
    const std::size_t slash = path_.find_last_of('/');
    // A bare file name or a file directly under "/" has no folder to create. If creating the
    // folder fails, the second openLog reports the error.
    if (slash != std::string::npos && slash > 0) MakePrivateFolder(path_.substr(0, slash));
    fd = openLog();
  }
  if (fd < 0) return Win32FromErrno(errno, path_.c_str());
  // One write per event, so lines from several writers never mix.
  ssize_t n = write(fd, line.data(), line.size());
  int err = n < 0 ? errno : 0;
  close(fd);
  if (err) return Win32FromErrno(err);
  // A partial write sets no errno, so it gets a fixed error number.
  return static_cast<std::size_t>(n) == line.size() ? kErrorSuccess : kErrorNotEnoughMemory;
}

// Copies the format from left to right, replacing placeholders: "%1 of %2, 100%%" with "3" and "7"
// gives "3 of 7, 100%". A lone "%" at the end is kept.
std::string FormatEventText(std::string_view format, const std::vector<std::string>& strings) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i++];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // At most two digits are read, so "%123" means string 12 followed by a literal "3".
    std::size_t j = i + 1;
    std::size_t number = 0;
    while (j < format.size() && j < i + 3 && format[j] >= '0' && format[j] <= '9') number = number * 10 + (format[j++] - '0');
    // With no digit after it, as in "%s", just the "%" is copied here and the next turn copies the
    // "s". "%0" also stays as written.
    if (j == i + 1 || number == 0 || number > strings.size()) {
      out.append(format.substr(i, j - i));  // no string for it: shown as written
    } else {
      out += strings[number - 1];  // inserted strings are not expanded again
    }
    i = j;
  }
  return out;
}

void SetMessageTable(std::span<const MessageEntry> table) {
  std::lock_guard lock(g_mutex);
  g_table = table;
}

void SetEventSink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void SetSyslogSocketPath(std::string path) {
  std::lock_guard lock(g_mutex);
  g_socketPath = std::move(path);
}

void SetEventLogFile(std::string path) {
  std::lock_guard lock(g_mutex);
  g_logFile = std::move(path);
}

std::string SyslogSocketPath() {
  std::lock_guard lock(g_mutex);
  // The program's own setting wins over the environment variable, and an empty variable counts as
  // unset.
  if (!g_socketPath.empty()) return g_socketPath;
  const char* env = std::getenv("HALD_SYSLOG_SOCKET");
  return env && *env ? env : "/dev/log";
}

std::string EventLogFile() {
  std::lock_guard lock(g_mutex);
  if (!g_logFile.empty()) return g_logFile;
  const char* env = std::getenv("HALD_EVENTLOG_FILE");
  return env && *env ? env : "/var/log/haldsvc/Application.log";
}

DWORD RegisterEventSource(const char* server, const char* source, EventSourceHandle* result) {
  if (!result || !source || !*source) return kErrorInvalidParameter;
  if (server && *server) {
    std::string_view name(server);
    while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
    std::string host = LocalHost();
    // On host "pc1.lan" the names "\\PC1", "pc1.lan" and "." are accepted.
    if (!SameTextNoCase(name, host) && !SameTextNoCase(name, host.substr(0, host.find('.'))) && name != ".")
      return kErrorNotSupported;
  }
  std::lock_guard lock(g_mutex);
  EventSourceHandle h = g_nextHandle;
  g_nextHandle += 4;
  // Registering the same source twice gives two independent handles, each to be deregistered on
  // its own.
  g_sources.emplace(h, source);
  *result = h;
  return kErrorSuccess;
}

DWORD DeregisterEventSource(EventSourceHandle handle) {
  std::lock_guard lock(g_mutex);
  return g_sources.erase(handle) ? kErrorSuccess : kErrorInvalidHandle;
}

DWORD ReportEvent(EventSourceHandle handle, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                  const char* user, std::uint16_t numStrings, const char* const* strings, std::uint32_t dataSize,
                  const void* data) {
  if ((numStrings && !strings) || (dataSize && !data)) return kErrorInvalidParameter;
  EventRecord record;
  const char* format = nullptr;
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_sources.find(handle);
    if (it == g_sources.end()) return kErrorInvalidHandle;
    record.source = it->second;
    // There is no break, so the last entry wins if an id occurs twice. The text pointer is used
    // after the lock is released, which is why the table has to stay alive.
    for (const auto& entry : g_table)
      if (entry.id == eventId) format = entry.text;
    // The copied pointer keeps the sink alive for this event even if SetEventSink replaces it
    // meanwhile.
    sink = g_sink;
  }
  for (std::uint16_t i = 0; i < numStrings; ++i) {
    // One null string rejects the whole event before anything has been written.
    if (!strings[i]) return kErrorInvalidParameter;
    record.strings.emplace_back(strings[i]);
  }
  record.type = type;
  record.category = category;
  record.eventId = eventId;
  if (dataSize) record.data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + dataSize);
  record.user = user ? user : "";
  if (format) {
    record.text = OneLine(FormatEventText(format, record.strings));
  } else {
    // No message for this id: the strings themselves are the text.
    std::string joined;
    for (const auto& s : record.strings) joined += (joined.empty() ? "" : " ") + s;
    record.text = OneLine(joined);
  }
  record.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The sink's answer is final: if it fails, neither syslog nor the file is tried.
  if (sink) return sink->Write(record);
  std::string socketPath = SyslogSocketPath();
  struct stat st {};
  if (stat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    // A syslog error is not returned; the caller then gets the result of the file.
    if (SyslogSink(socketPath).Write(record) == kErrorSuccess) return kErrorSuccess;
  }
  return FileSink(EventLogFile()).Write(record);
}

}  // namespace platform
