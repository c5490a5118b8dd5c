#pragma once
// PJL "SET" values as the host-based scanners read them: the bytes after the keyword up to the
// line end, at most 31 of them; a longer or unterminated value is not taken.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/ByteView.h"

namespace tallwick::hostpjl {

enum class PjlEnd { Lf, LfOrCr };

struct PjlValue {
  bool ok = false;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // position of the terminator

  std::uint64_t length() const { return end - begin; }

  bool equals(const ByteView& v, std::string_view text) const {
    return length() == text.size() && v.startsWith(begin, text);
  }
  bool startsWith(const ByteView& v, std::string_view text) const {
    return length() >= text.size() && v.startsWith(begin, text);
  }
  // The value read as atoi does (leading blanks, sign, digits); a negative value counts as 0.
  std::uint64_t number(const ByteView& v) const {
    std::uint64_t p = begin;
    while (p < end && (v[p] == ' ' || v[p] == '\t')) ++p;
    std::int64_t value = 0;
    std::uint64_t stop = 0;
    ByteView field = v.sub(0, end);  // digits never run past the value
    if (!field.decimal(p, value, stop) || value < 0) return 0;
    return static_cast<std::uint64_t>(value);
  }
};

constexpr std::uint64_t kMaxPjlValue = 31;

inline PjlValue ReadPjlValue(const ByteView& v, std::uint64_t pos, PjlEnd ends,
                             std::uint64_t maxLength = kMaxPjlValue) {
  PjlValue val;
  val.begin = pos;
  for (std::uint64_t p = pos; p < v.size() && p - pos <= maxLength; ++p) {
    std::uint8_t b = v[p];
    if (b == '\n' || (ends == PjlEnd::LfOrCr && b == '\r')) {
      val.ok = true;
      val.end = p;
      return val;
    }
  }
  return val;
}

// Steps over the blanks and "=" between a keyword and its value.
inline std::uint64_t SkipBlanksAndEquals(const ByteView& v, std::uint64_t pos) {
  while (v.inside(pos) && (v[pos] == ' ' || v[pos] == '\t' || v[pos] == '=')) ++pos;
  return pos;
}

}  // namespace tallwick::hostpjl
