#pragma once
// Small helpers shared by the host-based stream scanners: they all hunt for one or two marker
// bytes in mostly binary raster data, so the search must run at memory speed, and they all read
// the odd number written as plain digits.
#include <cstdint>

#include "engine/ByteView.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallwick::hostscan {

// Position of the first byte at or after pos that is `a` or `b`, or size() when there is none.
inline std::uint64_t FindEither(const ByteView& v, std::uint64_t pos, std::uint8_t a, std::uint8_t b) {
  const std::uint8_t* d = v.data();
  const std::uint64_t n = v.size();
  if (pos >= n) return n;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  while (n - pos >= 64) {
    const auto* p = reinterpret_cast<const __m128i*>(d + pos);
    __m128i x0 = _mm_loadu_si128(p), x1 = _mm_loadu_si128(p + 1);
    __m128i x2 = _mm_loadu_si128(p + 2), x3 = _mm_loadu_si128(p + 3);
    __m128i m0 = _mm_or_si128(_mm_cmpeq_epi8(x0, va), _mm_cmpeq_epi8(x0, vb));
    __m128i m1 = _mm_or_si128(_mm_cmpeq_epi8(x1, va), _mm_cmpeq_epi8(x1, vb));
    __m128i m2 = _mm_or_si128(_mm_cmpeq_epi8(x2, va), _mm_cmpeq_epi8(x2, vb));
    __m128i m3 = _mm_or_si128(_mm_cmpeq_epi8(x3, va), _mm_cmpeq_epi8(x3, vb));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3)))) {
      std::uint64_t mask = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m0))) |
                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m1))) << 16 |
                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m2))) << 32 |
                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m3))) << 48;
      return pos + static_cast<std::uint64_t>(__builtin_ctzll(mask));
    }
    pos += 64;
  }
#endif
  for (; pos < n; ++pos)
    if (d[pos] == a || d[pos] == b) return pos;
  return n;
}

// Reads the unsigned decimal digits at pos (no sign), saturating at `ceiling`. Returns false when
// no digit is there; otherwise `end` is the first byte after the digits.
inline bool Digits(const ByteView& v, std::uint64_t pos, std::uint64_t& value, std::uint64_t& end,
                   std::uint64_t ceiling = UINT32_MAX) {
  std::uint64_t p = pos, n = 0;
  while (p < v.size() && v[p] >= '0' && v[p] <= '9') {
    const std::uint64_t digit = v[p] - '0';
    n = n > (ceiling - digit) / 10 ? ceiling : n * 10 + digit;
    ++p;
  }
  if (p == pos) return false;
  value = n;
  end = p;
  return true;
}

// The record's page field: a 64-bit tally cut below the PDF reader's failure mark.
inline std::uint32_t PageField(std::uint64_t pages) {
  return pages >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(pages);
}

}  // namespace tallwick::hostscan
