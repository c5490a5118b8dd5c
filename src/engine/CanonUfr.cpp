// Canon UFR: ESC "[sop" starts a page and carries its length and width, less 118 dots, as decimal
// text in 1/600 inch at fixed places after it; ESC "+" n blocks are stepped over by their decimal
// length.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::canonufr {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint64_t kLengthAt = 14, kWidthAt = 27;
constexpr std::uint64_t kMargin = 118;  // 5 mm in 1/600 inch, left out of both fields

// A size field in 1/600 inch; a field that is not there (or holds no digit) is not known.
double Inches(const ByteView& v, std::uint64_t pos) {
  std::uint64_t value, end;
  return hostscan::Digits(v, pos, value, end) ? static_cast<double>(value + kMargin) / 600.0 : 0.0;
}

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  const std::uint64_t end = v.size();
  while ((pos = v.find(pos, kEsc)) < end) {
    if (v.startsWith(pos, "\x1B[sop")) {
      ++pages;
      r.paperLength = Inches(v, SatAdd(pos, kLengthAt));
      r.paperWidth = Inches(v, SatAdd(pos, kWidthAt));
      pos += 5;
      continue;
    }
    std::uint64_t length, digitsEnd;
    if (v.peek(pos + 1) == '+' && hostscan::Digits(v, pos + 2, length, digitsEnd, UINT64_MAX / 16)) {
      pos = SatAdd(pos, SatAdd(length, 1));  // at least one byte on, even for a length of 0
    } else {
      ++pos;
    }
  }
  r.pages = hostscan::PageField(pages);
  return 0;
}

}  // namespace
}  // namespace tallwick::canonufr

extern "C" HRESULT GetTotalPageCount_CanonUFR(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::canonufr::Scan, {.skipLeadingNul = false, .defaultCopies = 0});
}
