#include "service/kit/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "service/kit/CLogFile.h"
#include "service/kit/CQuorlog.h"
#include "service/kit/LocalClock.h"
#include "service/kit/ServiceFolder.h"

namespace {
constexpr std::size_t kMessageSize = 512;
constexpr std::size_t kLineSize = 1024;
constexpr std::size_t kTempSize = 1024;
constexpr DWORD kLogSizeLimit = 0x100000;

// Lines from several threads are written one after another, so that each arrives whole and none is
// lost to another thread holding the file.
std::mutex g_logFileMutex;

char g_tempBuffer[kTempSize];

// The log file stays open between lines (a decision writes some twenty, and opening the file for
// each was a good part of the decision's time). It is opened again when the folder or the day's
// name changes, or when the file under that name is no longer the one open (removed or replaced
// meanwhile). Guarded by g_logFileMutex; never destroyed, as threads may still log while the
// process ends.
struct OpenLog {
  CLogFile file;
  bool open = false;
  std::string folder;
  dev_t device = 0;
  ino_t inode = 0;
};

OpenLog& TheLog() {
  static OpenLog* log = new OpenLog;
  return *log;
}

bool StillTheFile(OpenLog& log, const std::string& folder) {
  if (!log.open || folder != log.folder) return false;
  CString name;
  SYSTEMTIME stamp;
  log.file.BuildFileName(name, stamp);
  struct stat st {};
  return name == log.file.GetFileName() && ::stat(name.c_str(), &st) == 0 && st.st_dev == log.device &&
         st.st_ino == log.inode;
}
}  // namespace

DWORD CurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

CString FormatDebugLine(DWORD threadId, const SYSTEMTIME& time, const char* message) {
  char line[kLineSize];
  snprintf(line, sizeof line, "%08X - %02d:%02d:%02d_%03d: %s", threadId, time.wHour, time.wMinute, time.wSecond,
           time.wMilliseconds, message ? message : "");
  return line;
}

void DebugLog(const char* format, ...) {
  char message[kMessageSize] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  CString line = FormatDebugLine(CurrentThreadId(), now, message);
  CQuorlog::Print("%s", line.c_str());

  std::lock_guard lock(g_logFileMutex);
  std::string folder = GetServiceFolder(ServiceFileKind::Log);
  OpenLog& open = TheLog();
  if (!StillTheFile(open, folder)) {
    open.file.Close();
    open.open = false;
    if (!open.file.Open(folder.c_str(), "haldsvc", "Log", CLogFile::kWeekday, FALSE, FALSE, kLogSizeLimit, 0, 1, 1)) {
      CQuorlog::Print("Failed to open log file");
      return;
    }
    struct stat st {};
    if (::stat(open.file.GetFileName().c_str(), &st) == 0) {
      open.open = true;
      open.folder = folder;
      open.device = st.st_dev;
      open.inode = st.st_ino;
    }
  }
  CLogFile& log = open.file;
  try {
    log.Write("%s", line.c_str());
  } catch (const char* text) {
    CQuorlog::Print("%s", text);
  } catch (...) {
  }
}

const char* FormatTemp(const char* format, ...) {
  g_tempBuffer[0] = 0;
  if (!format) return g_tempBuffer;
  va_list args;
  va_start(args, format);
  vsnprintf(g_tempBuffer, sizeof g_tempBuffer, format, args);
  va_end(args);
  return g_tempBuffer;
}
