#pragma once
// The event log of this system. A program registers an event source and reports events: a type
// (error, warning, information, audits), a category, an event id and insertion strings. The text is
// the program's message table entry for the id with %1..%n filled in from the strings.
//
// Where events go: a sink set by the program (a memory sink in tests); otherwise syslog (facility
// LOG_DAEMON) when its socket exists, else a log file. An event that syslog refuses goes to the file.
// The syslog socket is $HALD_SYSLOG_SOCKET or /dev/log; the file $HALD_EVENTLOG_FILE or
// /var/log/haldsvc/Application.log; both can also be set by the program.
//
// Reading, backing up and clearing a log have no counterpart here (syslog cannot be read back).
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/Win32Error.h"

namespace platform {

using EventSourceHandle = std::uintptr_t;  // 0: none

constexpr std::uint16_t kEventError = 1;
constexpr std::uint16_t kEventWarning = 2;
constexpr std::uint16_t kEventInformation = 4;
constexpr std::uint16_t kEventAuditSuccess = 8;
constexpr std::uint16_t kEventAuditFailure = 16;

struct MessageEntry {
  std::uint32_t id;
  const char* text;
};

struct EventRecord {
  std::string source;
  std::uint16_t type = 0;
  std::uint16_t category = 0;
  std::uint32_t eventId = 0;
  std::vector<std::string> strings;
  std::vector<std::uint8_t> data;
  std::string user;      // the account the event was reported for, empty when none
  std::string text;      // the message with its strings filled in, on one line
  std::int64_t timeMs = 0;  // milliseconds since 1970
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Returns a Win32 error number; 0 when the event was taken.
  virtual DWORD Write(const EventRecord& record) = 0;
};

// Keeps every event for a test to look at.
class MemorySink : public EventSink {
 public:
  DWORD Write(const EventRecord& record) override;
  std::vector<EventRecord> Records() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<EventRecord> records_;
};

// Sends each event as one datagram to a syslog socket: "<PRI>Mmm dd hh:mm:ss SOURCE[PID]: LINE".
class SyslogSink : public EventSink {
 public:
  explicit SyslogSink(std::string socketPath) : socketPath_(std::move(socketPath)) {}
  DWORD Write(const EventRecord& record) override;

 private:
  std::string socketPath_;
};

// Appends each event as one line: "YYYY-MM-DD hh:mm:ss SOURCE[PID] LINE".
class FileSink : public EventSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  DWORD Write(const EventRecord& record) override;

 private:
  std::string path_;
};

// The line both sinks show after their own prefix: the type, the event id (its low 16 bits, as event
// viewers show it) and the text, e.g. "Error event 1012: JTH Failed to read Job 7, ...".
std::string EventLine(const EventRecord& record);
// Syslog severity for an event type: error LOG_ERR, warning and audit failure LOG_WARNING,
// audit success LOG_NOTICE, information LOG_INFO.
int SyslogSeverity(std::uint16_t type);

// Fills %1..%99 from `strings` (a number with no string stays as it is) and "%%" as "%".
std::string FormatEventText(std::string_view format, const std::vector<std::string>& strings);

// The program's compiled-in message table. The entries must outlive their use.
void SetMessageTable(std::span<const MessageEntry> table);

// Null: choose syslog or the file for each event, as described above.
void SetEventSink(std::shared_ptr<EventSink> sink);
// Empty texts bring back the defaults.
void SetSyslogSocketPath(std::string path);
void SetEventLogFile(std::string path);
std::string SyslogSocketPath();
std::string EventLogFile();

// `server` null, empty or this computer; another computer gives 50.
DWORD RegisterEventSource(const char* server, const char* source, EventSourceHandle* result);
DWORD DeregisterEventSource(EventSourceHandle handle);
// `user` may be null.
DWORD ReportEvent(EventSourceHandle handle, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                  const char* user, std::uint16_t numStrings, const char* const* strings, std::uint32_t dataSize,
                  const void* data);

}  // namespace platform
