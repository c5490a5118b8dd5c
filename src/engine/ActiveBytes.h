#pragma once
// A 256-entry set of the bytes a scanner acts on, so its main loop can step over all other bytes
// in a tight loop: sixteen at a time when the set is small.
#include <array>
#include <cstdint>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallwick {

class ActiveBytes {
 public:
  constexpr ActiveBytes(std::initializer_list<std::uint8_t> bytes) : set_{}, list_{} {
    for (std::uint8_t b : bytes) {
      if (set_[b]) continue;
      set_[b] = true;
      if (count_ < kVectorBytes) list_[count_] = b;
      ++count_;
    }
  }
  constexpr bool operator[](std::uint8_t b) const { return set_[b]; }

  // The first position at or after `pos` holding an active byte, or `size`.
  std::uint64_t next(const std::uint8_t* data, std::uint64_t pos, std::uint64_t size) const {
#if defined(__SSE2__)
    if (count_ <= kVectorBytes && pos < size && size - pos >= 16) {
      // Scanners stop on an active byte every few dozen bytes at most in text, but only every
      // hundred or so in raster data: compare sixteen bytes against every active one at once.
      __m128i needles[kVectorBytes];
      for (std::size_t i = 0; i < count_; ++i) needles[i] = _mm_set1_epi8(static_cast<char>(list_[i]));
      while (size - pos >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        __m128i hit = _mm_cmpeq_epi8(x, needles[0]);
        for (std::size_t i = 1; i < count_; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, needles[i]));
        if (const int mask = _mm_movemask_epi8(hit)) return pos + static_cast<unsigned>(__builtin_ctz(mask));
        pos += 16;
      }
    }
#endif
    while (pos < size && !set_[data[pos]]) ++pos;
    return pos;
  }

 private:
  static constexpr std::size_t kVectorBytes = 8;
  std::array<bool, 256> set_;
  std::array<std::uint8_t, kVectorBytes> list_;
  std::size_t count_ = 0;
};

}  // namespace tallwick
