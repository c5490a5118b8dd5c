#pragma once
// Bounds-checked, read-only view of a mapped spool file. Every scanner reads through it: positions
// are 64-bit, every read checks the end first, skips saturate at the end, and numbers parsed from
// the file saturate instead of wrapping.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tallwick {

// Copy counts read from a file are capped here: no real printer language asks for more copies
// than PCL's own limit, and a hostile value must not turn into billions of copies.
constexpr std::uint32_t kCopiesCeiling = 32767;

inline std::uint32_t ClampCopies(std::uint64_t copies) {
  return copies > kCopiesCeiling ? kCopiesCeiling : static_cast<std::uint32_t>(copies);
}

// A count read as a real number (PCL XL real32 attributes): a conversion to an integer of a value
// out of range is undefined, so the range is checked first; NaN and values below 1 give 0.
inline std::uint32_t ClampCopiesReal(double copies) {
  if (copies >= kCopiesCeiling) return kCopiesCeiling;
  return copies >= 1.0 ? static_cast<std::uint32_t>(copies) : 0;
}

// Paper sides longer than this (about 250 m of roll paper) come from a broken or hostile job.
constexpr double kLongestPaperInches = 10000.0;

// A paper side in inches as the record carries it: finite and above zero, or 0.0 for unknown.
inline double PaperInches(double inches) {
  return inches > 0.0 && inches <= kLongestPaperInches ? inches : 0.0;  // NaN fails both tests
}

inline std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = a + b;
  return r < a ? UINT64_MAX : r;
}

inline std::uint64_t SatMul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(data ? size : 0) {}

  std::uint64_t size() const { return size_; }
  const std::uint8_t* data() const { return data_; }
  bool empty() const { return size_ == 0; }

  // True when [pos, pos+n) lies inside the view.
  bool has(std::uint64_t pos, std::uint64_t n) const { return pos <= size_ && n <= size_ - pos; }
  bool inside(std::uint64_t pos) const { return pos < size_; }

  // The byte at pos; the caller has checked inside(pos).
  std::uint8_t operator[](std::uint64_t pos) const { return data_[pos]; }
  // The byte at pos, or -1 past the end.
  int peek(std::uint64_t pos) const { return pos < size_ ? data_[pos] : -1; }

  // pos + n, stopping at the end of the view.
  std::uint64_t skip(std::uint64_t pos, std::uint64_t n) const {
    return std::min<std::uint64_t>(SatAdd(pos, n), size_);
  }

  bool u8(std::uint64_t pos, std::uint8_t& v) const {
    if (!has(pos, 1)) return false;
    v = data_[pos];
    return true;
  }
  bool u16be(std::uint64_t pos, std::uint16_t& v) const {
    if (!has(pos, 2)) return false;
    v = static_cast<std::uint16_t>(data_[pos] << 8 | data_[pos + 1]);
    return true;
  }
  bool u16le(std::uint64_t pos, std::uint16_t& v) const {
    if (!has(pos, 2)) return false;
    v = static_cast<std::uint16_t>(data_[pos + 1] << 8 | data_[pos]);
    return true;
  }
  bool u32be(std::uint64_t pos, std::uint32_t& v) const {
    if (!has(pos, 4)) return false;
    v = std::uint32_t(data_[pos]) << 24 | std::uint32_t(data_[pos + 1]) << 16 |
        std::uint32_t(data_[pos + 2]) << 8 | data_[pos + 3];
    return true;
  }
  bool u32le(std::uint64_t pos, std::uint32_t& v) const {
    if (!has(pos, 4)) return false;
    v = std::uint32_t(data_[pos + 3]) << 24 | std::uint32_t(data_[pos + 2]) << 16 |
        std::uint32_t(data_[pos + 1]) << 8 | data_[pos];
    return true;
  }

  // True when the bytes at pos equal `lit` (all of them inside the view).
  bool startsWith(std::uint64_t pos, std::string_view lit) const {
    return has(pos, lit.size()) && std::memcmp(data_ + pos, lit.data(), lit.size()) == 0;
  }
  // Same, ASCII letters compared without case.
  bool startsWithNoCase(std::uint64_t pos, std::string_view lit) const {
    if (!has(pos, lit.size())) return false;
    for (std::size_t i = 0; i < lit.size(); ++i) {
      unsigned char a = data_[pos + i], b = static_cast<unsigned char>(lit[i]);
      if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
      if (a != b) return false;
    }
    return true;
  }

  // Position of the first `byte` at or after pos, or size() when there is none.
  std::uint64_t find(std::uint64_t pos, std::uint8_t byte) const {
    if (pos >= size_) return size_;
    const void* p = std::memchr(data_ + pos, byte, size_ - pos);
    return p ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(p) - data_) : size_;
  }
  // Position of the first occurrence of `needle` at or after pos, or size().
  std::uint64_t find(std::uint64_t pos, std::string_view needle) const {
    if (needle.empty()) return std::min(pos, size_);
    if (pos >= size_ || needle.size() > size_ - pos) return size_;
    const void* p = memmem(data_ + pos, size_ - pos, needle.data(), needle.size());
    return p ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(p) - data_) : size_;
  }

  // Position of the first byte at or after pos that is not 0 (size() when none): the leading-NUL
  // skip of the scanners that ask for it.
  std::uint64_t skipNul(std::uint64_t pos) const {
    while (pos < size_ && data_[pos] == 0) ++pos;
    return pos;
  }

  // Reads an optionally signed decimal number at pos. Digits beyond `ceiling` saturate at it.
  // Returns false (and leaves `end` at pos) when no digit is there.
  bool decimal(std::uint64_t pos, std::int64_t& value, std::uint64_t& end,
               std::int64_t ceiling = INT32_MAX) const {
    std::uint64_t p = pos;
    bool negative = false;
    if (p < size_ && (data_[p] == '+' || data_[p] == '-')) negative = data_[p++] == '-';
    std::uint64_t digitsStart = p;
    std::int64_t v = 0;
    while (p < size_ && data_[p] >= '0' && data_[p] <= '9') {
      if (v < ceiling) v = std::min<std::int64_t>(ceiling, v * 10 + (data_[p] - '0'));
      ++p;
    }
    if (p == digitsStart) {
      end = pos;
      return false;
    }
    value = negative ? -v : v;
    end = p;
    return true;
  }

  ByteView sub(std::uint64_t pos, std::uint64_t n) const {
    if (pos >= size_) return ByteView(data_ + size_, 0);
    return ByteView(data_ + pos, std::min(n, size_ - pos));
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace tallwick
