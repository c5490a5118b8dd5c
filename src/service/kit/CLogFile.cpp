/*
 * Writes formatted lines to a log file and moves on to another file name when the size or the date
 * calls for it. Open stores the naming settings, and BuildFileName turns them into a path then and
 * at each later check. Write formats and cleans the line, lets CheckRollover replace the file if
 * needed, and only then appends. Write, CheckRollover, GetFileSize and Close call one another
 * while holding m_lock, so the mutex must stay recursive. m_lastError holds the last stored
 * failure and is not reset by a success.
 */
#include "service/kit/CLogFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/PrivateFiles.h"
#include "platform/win32/Win32Error.h"
#include "service/kit/LocalClock.h"

namespace {
constexpr std::size_t kMaxFolder = 259;
constexpr std::size_t kMaxName = 255;
constexpr DWORD kErrorDiskFull = 112;

const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

CString Cut(const char* text, std::size_t max) {
  CString s = text ? text : "";
  if (s.size() > max) s.resize(max);
  return s;
}

// Must be called straight after the failing call, before another one can change errno.
DWORD LastErrorFromErrno(const char* path = nullptr) { return platform::Win32FromErrno(errno, path); }
}  // namespace

CLogFile::CLogFile() { GetLocalTime(&m_stamp); }

CLogFile::~CLogFile() {
  std::lock_guard guard(m_lock);
  Close();
}

// Joins folder, base name, date part, number and extension. With kDayOfMonth on the 7th, a size
// limit, highest number 12 and current number 3, folder "/logs", base "app" and extension "log"
// give "/logs/app_07_03.log".
CString& CLogFile::BuildFileName(CString& out, SYSTEMTIME& stamp) {
  GetLocalTime(&stamp);
  char suffix[64] = "";
  switch (m_namingMode) {
    case kDate: snprintf(suffix, sizeof suffix, "_%04d%02d%02d", stamp.wYear, stamp.wMonth, stamp.wDay); break;
    case kWeekday: snprintf(suffix, sizeof suffix, "_%s", kWeekdays[stamp.wDayOfWeek % 7]); break;
    case kDayOfMonth: snprintf(suffix, sizeof suffix, "_%02d", stamp.wDay); break;
    default: break;
  }
  // The number is part of the name only when a size limit is set. Its width follows the highest
  // number, so 12 gives the pattern "_%02lu" and all numbers up to it have equal length.
  if (m_sizeLimitLow != 0 || m_sizeLimitHigh != 0) {
    int digits = 1;
    for (DWORD n = m_highestNumber; n >= 10; n /= 10) ++digits;
    char pattern[16];
    snprintf(pattern, sizeof pattern, "_%%0%dlu", digits);
    std::size_t used = strlen(suffix);
    snprintf(suffix + used, sizeof suffix - used, pattern, static_cast<unsigned long>(m_currentNumber));
  }
  out = m_folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += m_baseName;
  out += suffix;
  out += '.';
  out += m_extension;
  return out;
}

BOOL CLogFile::CreateAndSeek(BOOL truncate) {
  // The file is only ever appended to, so every write lands at the end even if another writer
  // has made the file longer since it was opened.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  // A new log is for root and the administrators' group only: it names users, jobs and balances.
  m_file = open(m_fileName.c_str(), flags | O_CREAT | O_EXCL, 0640);
  // O_EXCL tells a new file from an existing one: permissions are set only on a file created here,
  // and an existing one is opened with those it has.
  if (m_file >= 0) platform::MakePrivate(m_file, m_fileName, 0640);
  else if (errno == EEXIST) m_file = open(m_fileName.c_str(), flags, 0640);
  if (m_file < 0) {
    m_lastError = LastErrorFromErrno(m_fileName.c_str());
    return FALSE;
  }
  // O_APPEND already places each write at the end; the seek also turns away a target that has no
  // position, such as a pipe.
  if (lseek(m_file, 0, SEEK_END) < 0) {
    m_lastError = LastErrorFromErrno();
    close(m_file);
    m_file = -1;
    return FALSE;
  }
  return TRUE;
}

BOOL CLogFile::Open(const char* folder, const char* baseName, const char* extension, int namingMode, BOOL createNew,
                    BOOL flush, DWORD sizeLimitLow, DWORD sizeLimitHigh, DWORD highestNumber, DWORD currentNumber) {
  std::lock_guard guard(m_lock);
  // An open file is left as it is, with its settings, and m_lastError does not change.
  if (m_file >= 0) return FALSE;
  m_folder = Cut(folder, kMaxFolder);
  m_baseName = Cut(baseName, kMaxName);
  m_extension = Cut(extension, kMaxName);
  m_namingMode = namingMode;
  m_flush = flush;
  m_sizeLimitLow = sizeLimitLow;
  m_sizeLimitHigh = sizeLimitHigh;
  m_highestNumber = highestNumber;
  m_currentNumber = currentNumber;
  BuildFileName(m_fileName, m_stamp);
  return CreateAndSeek(createNew);
}

void CLogFile::Close() {
  std::lock_guard guard(m_lock);
  if (m_file >= 0) {
    close(m_file);
    m_file = -1;
  }
}

std::uint64_t CLogFile::GetFileSize() {
  std::lock_guard guard(m_lock);
  if (m_file < 0) return 0;
  struct stat st {};
  if (fstat(m_file, &st) != 0) {
    if (DWORD err = LastErrorFromErrno()) m_lastError = err;
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

BOOL CLogFile::CheckRollover() {
  std::lock_guard guard(m_lock);
  // The halves form one 64-bit limit: high 1 and low 0 mean 4294967296 bytes. Zero in both means
  // no limit.
  std::uint64_t limit = (static_cast<std::uint64_t>(m_sizeLimitHigh) << 32) | m_sizeLimitLow;
  bool overLimit = false;
  // The size is compared before the new line is added, so a file of exactly the limit still takes
  // one more line and may end up longer.
  if (limit != 0 && GetFileSize() > limit) {
    overLimit = true;
    // With a highest number of 5 the files run 4, 5, 1, and file 1 is then emptied and used again.
    if (++m_currentNumber > m_highestNumber) m_currentNumber = 1;
    BuildFileName(m_fileName, m_stamp);
  }
  if (!overLimit) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Within the second of m_stamp the date part cannot have changed, so building the name is
    // skipped.
    if (now.wYear == m_stamp.wYear && now.wMonth == m_stamp.wMonth && now.wDay == m_stamp.wDay &&
        now.wHour == m_stamp.wHour && now.wMinute == m_stamp.wMinute && now.wSecond == m_stamp.wSecond)
      return TRUE;
    CString name;
    BuildFileName(name, now);
    // Comparing names lets the naming mode decide: with kNoDate a new day changes nothing.
    if (name == m_fileName) return TRUE;
    m_fileName = name;
    m_stamp = now;
  }
  Close();
  // Truncating makes a weekday file start afresh a week later. If the open fails, no file is open
  // and Write returns FALSE until Open succeeds.
  return CreateAndSeek(TRUE);
}

BOOL CLogFile::CleanLine(const char* text, char* out, DWORD* size, BOOL appendLineEnd) {
  if (!text || !size) return FALSE;
  std::size_t len = strlen(text);
  // Three extra bytes cover CR, LF and NUL, and are required even when no line end is asked for:
  // "abc" needs 6.
  if (!out || *size < len + 3) {
    *size = static_cast<DWORD>(len + 3);
    return FALSE;
  }
  for (std::size_t i = 0; i < len; ++i) {
    char c = text[i];
    out[i] = (c == 9 || c == 7 || c == 8 || c == 12 || c == 11 || c == 13 || c == 10) ? ' ' : c;
  }
  if (appendLineEnd) {
    out[len++] = '\r';
    out[len++] = '\n';
  }
  out[len] = 0;
  return TRUE;
}

BOOL CLogFile::Write(const char* format, ...) {
  std::lock_guard guard(m_lock);
  if (m_file < 0 || !format) return FALSE;
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and the original is kept
  // for the real formatting.
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(args);
    m_lastError = platform::kErrorInvalidParameter;
    return FALSE;
  }
  CString text(static_cast<std::size_t>(n), '\0');
  vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  // A NUL inside the formatted text ends the line there, as the line is handled as C text.
  CString line(strlen(text.c_str()) + 3, '\0');
  DWORD size = static_cast<DWORD>(line.size());
  if (!CleanLine(text.c_str(), line.data(), &size, TRUE)) return FALSE;
  line.resize(strlen(line.c_str()));
  // Done once the line is complete, so that a line goes whole into one file. It may replace
  // m_file.
  if (!CheckRollover()) return FALSE;
  ssize_t written = write(m_file, line.data(), line.size());
  if (written < 0 || static_cast<std::size_t>(written) != line.size()) {
    // A short write sets no errno, so it is reported as a full disk; the part already written
    // stays in the file.
    m_lastError = written < 0 ? LastErrorFromErrno() : kErrorDiskFull;
    return FALSE;
  }
  if (m_flush && fsync(m_file) != 0) {
    m_lastError = LastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}
