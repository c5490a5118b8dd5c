#pragma once
// Sequential byte source of the command interpreters (ESC/P and Canon BJ). It reads a spool file
// through a block buffer, or bytes handed in by a callback (SpoolBuffer), and skips graphics
// payloads without reading them. Positions and counts are 64-bit: raster blocks can exceed 64 KiB.
#include <cstdint>
#include <memory>
#include <string>

namespace tallwick {

// Callback source: delivers up to `max` further bytes into `dest` and returns how many (0 = no
// more data).
using SpoolFeed = std::uint32_t (*)(void* cookie, std::uint8_t* dest, std::uint32_t max);

// Bytes fed by a callback, held in memory up to kMemoryCeiling and moved to a temporary file
// beyond that, so a long job does not grow the heap without bound.
class SpoolBuffer {
 public:
  static constexpr std::uint64_t kGrowStep = 4096;
  static constexpr std::uint64_t kMemoryCeiling = 512000;
  static constexpr std::uint32_t kFeedChunk = 32767;

  SpoolBuffer(SpoolFeed feed, void* cookie) : feed_(feed), cookie_(cookie) {}
  ~SpoolBuffer() { Release(); }
  SpoolBuffer(const SpoolBuffer&) = delete;
  SpoolBuffer& operator=(const SpoolBuffer&) = delete;

  std::uint64_t Read(std::uint8_t* dest, std::uint64_t count);
  bool Seek(std::int64_t offset, int origin);
  std::uint64_t Tell() const { return pos_; }
  std::uint64_t Size() const { return filled_; }
  void Release();

  bool spilled() const { return spillFd_ >= 0; }
  const std::string& spillName() const { return spillName_; }

 private:
  void Ensure(std::uint64_t count);
  bool Grow();
  bool Spill();

  SpoolFeed feed_;
  void* cookie_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint64_t capacity_ = 0;
  std::uint64_t filled_ = 0;
  std::uint64_t pos_ = 0;
  int spillFd_ = -1;
  std::string spillName_;
  bool exhausted_ = false;  // the feed said no more, or the spill file failed
};

class SpoolStream {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;

  SpoolStream() = default;
  ~SpoolStream() { Close(); }
  SpoolStream(const SpoolStream&) = delete;
  SpoolStream& operator=(const SpoolStream&) = delete;

  // Opens a spool file. A null or empty path succeeds without a source (nothing to read).
  bool Open(const char* path);
  // Reads from a callback instead of a file.
  bool Attach(SpoolFeed feed, void* cookie);
  bool Close();
  bool IsOpen() const { return fd_ >= 0 || buffer_ != nullptr; }

  // The next byte, or -1 at the end. The interpreters' hot path: inline while the block lasts.
  int Get() {
    if (pos_ < len_) return block_[pos_++];
    return GetSlow();
  }
  std::uint64_t Read(void* dest, std::uint64_t count);
  // Moves `count` bytes forward; past the end leaves the stream at its end.
  void Skip(std::uint64_t count) {
    if (count <= len_ - pos_) {
      pos_ += static_cast<std::size_t>(count);
      return;
    }
    SkipSlow(count);
  }
  bool Seek(std::int64_t offset, int origin);
  std::uint64_t Tell() const;
  // Size of the source, measured once per opening.
  std::uint64_t Size();
  bool AtEnd() {
    if (pos_ < len_) return false;
    return Tell() >= Size();
  }

  SpoolBuffer* buffer() { return buffer_.get(); }

 private:
  int GetSlow();
  void SkipSlow(std::uint64_t count);
  bool Fill();

  int fd_ = -1;
  std::unique_ptr<SpoolBuffer> buffer_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint64_t blockStart_ = 0;  // file offset of block_[0]
  std::size_t pos_ = 0;           // read position inside the block
  std::size_t len_ = 0;           // valid bytes in the block
  bool sizeKnown_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace tallwick
