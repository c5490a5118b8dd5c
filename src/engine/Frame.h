#pragma once
// The common frame of the mapped scanners: open the spool file read-only, map it whole, hand the
// view to the scanner, copy its record to the caller once, release everything. On any failure the
// caller's record is left as it was.
#include <cstdint>
#include <string_view>

#include "engine/ByteView.h"
#include "engine/Tallwick.h"

namespace tallwick {

// A read-only view of a whole file. Open() returns 0 or the Win32 error of the failing step and
// which step failed (for the frame's debug texts). Small files are read into a buffer of the
// thread instead of being mapped: unmapping costs far more than reading a few pages.
class MappedFile {
 public:
  enum class Step { None, Open, Mapping, View, Size };

  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::uint32_t Open(const char* path);
  Step failedStep() const { return step_; }
  ByteView view() const { return ByteView(data_, size_); }

 private:
  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  Step step_ = Step::None;
  bool mapped_ = false;
  bool ownsBuffer_ = false;  // holds the thread's read buffer
};

// A record with the defaults every language starts from, unless its own rules say otherwise.
inline PageCountResult DefaultResult(std::uint32_t copies = 1) {
  PageCountResult r{};
  r.copies = copies;
  return r;
}

// The scanner of one language: reads `view` from `start` and fills `result` (which holds the
// language's defaults). Returns the result code (S_OK unless the language names another).
using ScanFn = HRESULT (*)(const ByteView& view, std::uint64_t start, PageCountResult& result);

struct FrameOptions {
  bool skipLeadingNul = false;
  std::uint32_t defaultCopies = 1;
};

// Runs the common frame around `scan`. Scanners never throw; a stray exception still becomes
// E_FAIL with the record untouched.
HRESULT RunMapped(const char* path, PageCountResult* out, ScanFn scan, FrameOptions options = {});

// Sends a printf-style debug text to the debugger channel (off unless enabled).
void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tallwick
