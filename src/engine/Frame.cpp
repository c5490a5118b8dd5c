#include "engine/Frame.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/debugchannel/DebugChannel.h"
#include "platform/win32/Win32Error.h"

namespace tallwick {

namespace {

// Files up to this size are read, not mapped.
constexpr std::uint64_t kReadLimit = 256 * 1024;

struct ReadBuffer {
  std::vector<std::uint8_t> bytes;
  bool inUse = false;
};

ReadBuffer& ThreadBuffer() {
  thread_local ReadBuffer buffer;
  return buffer;
}

// Reads the whole file at fd into `into`; false when it could not, or when it no longer has the
// size it had.
bool ReadWhole(int fd, std::uint64_t size, std::vector<std::uint8_t>& into) {
  if (into.size() < size) into.resize(kReadLimit);
  std::uint64_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, into.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

MappedFile::~MappedFile() {
  if (mapped_) munmap(const_cast<std::uint8_t*>(data_), size_);
  if (ownsBuffer_) ThreadBuffer().inUse = false;
  if (fd_ >= 0) close(fd_);
}

std::uint32_t MappedFile::Open(const char* path) {
  if (!path) {
    step_ = Step::Open;
    return platform::kErrorInvalidParameter;
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are mapped.
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    step_ = Step::Open;
    return platform::Win32FromErrno(errno, path);
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    step_ = Step::Open;
    return platform::Win32FromErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    step_ = Step::Open;
    return platform::kErrorAccessDenied;
  }
  if (st.st_size == 0) {
    // A zero-length file cannot be mapped.
    step_ = Step::Mapping;
    return platform::kErrorFileInvalid;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (ReadBuffer& buffer = ThreadBuffer(); size_ <= kReadLimit && !buffer.inUse) {
    if (ReadWhole(fd_, size_, buffer.bytes)) {
      buffer.inUse = ownsBuffer_ = true;
      data_ = buffer.bytes.data();
      return 0;
    }
    // A file that shrank or could not be read is mapped as before.
  }
  void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (p == MAP_FAILED) {
    step_ = Step::View;
    size_ = 0;
    return platform::Win32FromErrno(errno);
  }
  data_ = static_cast<const std::uint8_t*>(p);
  mapped_ = true;
  madvise(p, size_, MADV_SEQUENTIAL);
  return 0;
}

void Debug(const char* format, ...) {
  if (!platform::DebugChannelEnabled()) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  platform::OutputDebugString(std::string_view(buffer, std::min<std::size_t>(n, sizeof buffer - 1)));
}

HRESULT RunMapped(const char* path, PageCountResult* out, ScanFn scan, FrameOptions options) {
  MappedFile file;
  std::uint32_t err = file.Open(path);
  if (err != 0) {
    HRESULT hr = platform::HresultFromWin32(err);
    const char* what = "CreateFile";
    switch (file.failedStep()) {
      case MappedFile::Step::Mapping: what = "CreateFileMapping"; break;
      case MappedFile::Step::View: what = "MapViewOfFile"; break;
      case MappedFile::Step::Size: what = "GetFileSize"; break;
      default: break;
    }
    Debug("Plinq.dll!GetTotalPageCount: %s() failed %X\n", what, static_cast<unsigned>(hr));
    return hr;
  }
  ByteView view = file.view();
  std::uint64_t start = options.skipLeadingNul ? view.skipNul(0) : 0;
  PageCountResult result = DefaultResult(options.defaultCopies);
  HRESULT hr;
  try {
    hr = scan(view, start, result);
  } catch (...) {
    return platform::kE_FAIL;
  }
  // Every language reports a usable paper size or none, whatever numbers the job holds.
  result.paperLength = PaperInches(result.paperLength);
  result.paperWidth = PaperInches(result.paperWidth);
  // Only a successful scan writes the caller's record, and then all 32 bytes at once.
  if (hr >= 0 && out) *out = result;
  return hr;
}

}  // namespace tallwick
