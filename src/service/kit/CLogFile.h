#pragma once
// A log file that is appended to line by line, named after a folder, a base name, an optional date
// or weekday and an optional file number, and started again when it passes a size limit or when its
// date part changes.
#include <mutex>

#include "service/kit/KitTypes.h"

class CLogFile {
 public:
  enum NamingMode { kNoDate = 0, kDate = 1, kWeekday = 2, kDayOfMonth = 3 };

  CLogFile();
  virtual ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  BOOL Open(const char* folder, const char* baseName, const char* extension, int namingMode, BOOL createNew,
            BOOL flush, DWORD sizeLimitLow, DWORD sizeLimitHigh, DWORD highestNumber, DWORD currentNumber);
  BOOL Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Close();
  std::uint64_t GetFileSize();
  // Builds the file name for the current local time, which it stores in `stamp`.
  CString& BuildFileName(CString& out, SYSTEMTIME& stamp);
  BOOL CheckRollover();
  // Copies `text` into `out` with every control character that would break the line (TAB, BEL, BS,
  // FF, VT, CR, LF) turned into a blank, then CR LF when asked, then a NUL. Too small a `size` gives
  // FALSE and the size needed.
  virtual BOOL CleanLine(const char* text, char* out, DWORD* size, BOOL appendLineEnd);

  DWORD GetLastError() const { return m_lastError; }
  const CString& GetFileName() const { return m_fileName; }

 private:
  BOOL CreateAndSeek(BOOL truncate);

  int m_file = -1;
  SYSTEMTIME m_stamp;
  CString m_folder;
  CString m_baseName;
  CString m_fileName;
  CString m_extension;
  int m_namingMode = kNoDate;
  DWORD m_sizeLimitLow = 0;
  DWORD m_sizeLimitHigh = 0;
  DWORD m_highestNumber = 5;
  DWORD m_currentNumber = 1;
  BOOL m_flush = TRUE;
  DWORD m_lastError = 0;
  std::recursive_mutex m_lock;
};
