/*
 * Serves bytes in order, with seeking, from a regular file read in 64 KiB blocks or from a
 * callback whose bytes are kept as they arrive. Open or Attach picks the source after closing the
 * previous one; reads, skips and seeks then go to the buffer if there is one and otherwise to the
 * block. The inline Get and Skip in the header know only the block, so pos_ and len_ stay 0 with a
 * callback, which sends them to the slow paths. A file that stops delivering is treated as ended,
 * like a feed that returns 0.
 */
#include "engine/SpoolStream.h"

#include "engine/ByteView.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallwick {

// ---- SpoolBuffer ---------------------------------------------------------------------------

bool SpoolBuffer::Grow() {
  // Capacity rises 4096 bytes at a time: 125 steps reach the ceiling of 512000 exactly, and the
  // next call wants 516096 and spills. A failed allocation leaves data_ as it was, so what has
  // arrived can still be read.
  std::uint64_t wanted = capacity_ + kGrowStep;
  if (wanted > kMemoryCeiling) return Spill();
  auto bigger = std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[wanted]);
  if (!bigger) return false;
  if (filled_) std::memcpy(bigger.get(), data_.get(), filled_);
  data_ = std::move(bigger);
  capacity_ = wanted;
  return true;
}

static bool WriteAll(int fd, const std::uint8_t* p, std::uint64_t n, std::uint64_t offset) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    // A short write loops for the rest; a result of 0 counts as failure, as retrying it might
    // never end.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::uint64_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return true;
}

bool SpoolBuffer::Spill() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/tallwick-spool-XXXXXX";
  // mkstemp writes the chosen name over the six X's, so it needs the string's own storage; the
  // result is kept for unlink.
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  if (!WriteAll(fd, data_.get(), filled_, 0)) {
    close(fd);
    unlink(name.c_str());
    return false;
  }
  // Set only once the earlier bytes are in the file, because spillFd_ >= 0 is what makes Read and
  // Ensure use the file instead of data_.
  spillFd_ = fd;
  spillName_ = std::move(name);
  // From now on data_ only stages the next chunk from the feed.
  if (capacity_ < kFeedChunk) {
    data_.reset(new (std::nothrow) std::uint8_t[kFeedChunk]);
    if (!data_) return false;
  }
  capacity_ = filled_;
  return true;
}

void SpoolBuffer::Ensure(std::uint64_t count) {
  // The sum saturates, so a huge count asks for all the feed has instead of wrapping to a small
  // target.
  std::uint64_t target = SatAdd(pos_, count);
  while (!exhausted_ && target > filled_) {
    // Keeps at least 4096 bytes of room for each request in memory. Grow may spill here, which is
    // why spillFd_ is tested again below.
    if (spillFd_ < 0 && capacity_ - filled_ < kGrowStep) {
      if (!Grow()) {
        exhausted_ = true;
        break;
      }
    }
    if (spillFd_ >= 0) {
      std::uint32_t got = feed_(cookie_, data_.get(), kFeedChunk);
      if (got == 0) {
        exhausted_ = true;
        break;
      }
      got = std::min(got, kFeedChunk);
      // A spill file that cannot take the bytes ends the source here instead of looping.
      if (!WriteAll(spillFd_, data_.get(), got, filled_)) {
        exhausted_ = true;
        break;
      }
      // Advanced only after the write succeeded, so Read does not count bytes the file lacks.
      filled_ += got;
      capacity_ += got;
    } else {
      std::uint64_t room = capacity_ - filled_;
      std::uint32_t ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, UINT32_MAX));
      std::uint32_t got = feed_(cookie_, data_.get() + filled_, ask);
      if (got == 0) {
        exhausted_ = true;
        break;
      }
      filled_ += std::min<std::uint64_t>(got, room);
    }
  }
}

std::uint64_t SpoolBuffer::Read(std::uint8_t* dest, std::uint64_t count) {
  Ensure(count);
  if (pos_ >= filled_) return 0;
  std::uint64_t n = std::min(count, filled_ - pos_);
  if (spillFd_ >= 0) {
    ssize_t r;
    do r = pread(spillFd_, dest, n, static_cast<off_t>(pos_));
    while (r < 0 && errno == EINTR);
    if (r <= 0) return 0;
    n = static_cast<std::uint64_t>(r);
  } else {
    std::memcpy(dest, data_.get() + pos_, n);
  }
  pos_ += n;
  return n;
}

bool SpoolBuffer::Seek(std::int64_t offset, int origin) {
  std::int64_t base = origin == 1 ? static_cast<std::int64_t>(pos_)
                      : origin == 2 ? static_cast<std::int64_t>(filled_)
                                    : 0;
  // From the end the offset counts backwards over what has been received.
  std::int64_t target = origin == 2 ? base - offset : base + offset;
  if (target < 0) return false;
  auto t = static_cast<std::uint64_t>(target);
  if (t > filled_) {
    // Ensure counts from pos_, so pos_ is parked at filled_ for the call: with 4096 bytes held and
    // a target of 10000, Ensure(5904) aims at 10000. The old position is put back in case the feed
    // ends first.
    std::uint64_t keep = pos_;
    pos_ = filled_;
    Ensure(t - filled_);
    pos_ = keep;
  }
  if (t > filled_) return false;
  pos_ = t;
  return true;
}

void SpoolBuffer::Release() {
  data_.reset();
  if (spillFd_ >= 0) {
    close(spillFd_);
    unlink(spillName_.c_str());
  }
  spillFd_ = -1;
  spillName_.clear();
  capacity_ = filled_ = pos_ = 0;
  exhausted_ = false;
}

// ---- SpoolStream ---------------------------------------------------------------------------

bool SpoolStream::Open(const char* path) {
  Close();
  if (!path || !*path) return true;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file test
  // then turns it away.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  block_.reset(new (std::nothrow) std::uint8_t[kBlock]);
  if (!block_) {
    ::close(fd);
    return false;
  }
  // Stored last, so a failed Open leaves the stream closed.
  fd_ = fd;
  return true;
}

bool SpoolStream::Attach(SpoolFeed feed, void* cookie) {
  Close();
  if (!feed) return false;
  buffer_ = std::make_unique<SpoolBuffer>(feed, cookie);
  return true;
}

bool SpoolStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.reset();
  block_.reset();
  blockStart_ = 0;
  // Must be zeroed along with the block, or the inline Get would index a null block_.
  pos_ = len_ = 0;
  sizeKnown_ = false;
  size_ = 0;
  return true;
}

std::uint64_t SpoolStream::Tell() const {
  if (buffer_) return buffer_->Tell();
  return blockStart_ + pos_;
}

std::uint64_t SpoolStream::Size() {
  if (buffer_) return buffer_->Size();
  if (fd_ < 0) return 0;
  if (!sizeKnown_) {
    struct stat st {};
    size_ = fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    sizeKnown_ = true;
  }
  return size_;
}

bool SpoolStream::Fill() {
  if (fd_ < 0) return false;
  // The new block begins at the current position, so Tell stays the same even if nothing can be
  // read. A file of 100000 bytes gives blocks of 65536 and 34464.
  std::uint64_t start = blockStart_ + pos_;
  blockStart_ = start;
  pos_ = len_ = 0;
  std::uint64_t size = Size();
  if (start >= size) return false;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - start));
  ssize_t r;
  do r = pread(fd_, block_.get(), want, static_cast<off_t>(start));
  while (r < 0 && errno == EINTR);
  if (r <= 0) {
    // The file shrank or cannot be read: its end is here, so the parse loops stop.
    size_ = start;
    return false;
  }
  len_ = static_cast<std::size_t>(r);
  return true;
}

int SpoolStream::GetSlow() {
  if (buffer_) {
    std::uint8_t b;
    return buffer_->Read(&b, 1) == 1 ? b : -1;
  }
  if (!Fill()) return -1;
  return block_[pos_++];
}

std::uint64_t SpoolStream::Read(void* dest, std::uint64_t count) {
  auto* out = static_cast<std::uint8_t*>(dest);
  if (buffer_) return buffer_->Read(out, count);
  std::uint64_t done = 0;
  while (done < count) {
    if (pos_ >= len_ && !Fill()) break;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, len_ - pos_));
    std::memcpy(out + done, block_.get() + pos_, n);
    pos_ += n;
    done += n;
  }
  return done;
}

void SpoolStream::SkipSlow(std::uint64_t count) {
  if (buffer_) {
    std::uint64_t room = UINT64_MAX - buffer_->Tell();
    std::uint64_t n = std::min<std::uint64_t>(count, std::min<std::uint64_t>(room, INT64_MAX));
    // If the feed ends before the target, Seek fails and leaves the position alone; Seek(0, 2)
    // then moves to the end of what arrived.
    if (!buffer_->Seek(static_cast<std::int64_t>(n), 1)) buffer_->Seek(0, 2);
    return;
  }
  // Past the block: the next read starts at the target (at most the end of the file).
  std::uint64_t target = std::min(SatAdd(Tell(), count), Size());
  blockStart_ = target;
  pos_ = len_ = 0;
}

bool SpoolStream::Seek(std::int64_t offset, int origin) {
  if (buffer_) return buffer_->Seek(offset, origin);
  if (fd_ < 0) return false;
  std::int64_t base = origin == 1 ? static_cast<std::int64_t>(Tell())
                      : origin == 2 ? static_cast<std::int64_t>(Size())
                                    : 0;
  std::int64_t target = base + offset;
  if (target < 0) return false;
  auto t = static_cast<std::uint64_t>(target);
  // A target inside the block, its end included, keeps the loaded bytes; any other empties the
  // block and leaves the reading to the next Fill. A target beyond the file is accepted, and
  // reading there finds no data.
  if (t >= blockStart_ && t <= blockStart_ + len_) {
    pos_ = static_cast<std::size_t>(t - blockStart_);
  } else {
    blockStart_ = t;
    pos_ = len_ = 0;
  }
  return true;
}

}  // namespace tallwick
