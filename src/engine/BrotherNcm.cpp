// Brother host stream: each page opens with ESC 7C 01 00 06 "R" and a header that carries the
// paper code; "G" blocks carry a 16-bit length and are stepped over.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::brotherncm {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::string_view kPageRecord{"\x1B\x7C\x01\x00\x06R", 6};
// The page header runs through its paper code at +27.
constexpr std::uint64_t kPageHeader = 28;

struct Paper {
  std::uint8_t code;
  double width, length;
};
constexpr Paper kPapers[] = {
    {0, 8.5, 11},      {1, 8.27, 11.69},  {2, 8.5, 14},     {3, 7.25, 10.5}, {6, 6.38, 9.02},
    {10, 4.33, 8.66},  {12, 4.125, 9.5},  {13, 3.875, 7.5}, {19, 3, 5},
};

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  const std::uint64_t end = v.size();
  while ((pos = hostscan::FindEither(v, pos, kEsc, 'G')) < end) {
    if (v[pos] == 'G') {
      std::uint16_t length;
      if (!v.u16le(pos + 1, length)) break;
      pos = SatAdd(pos, 4 + std::uint64_t(length));
    } else if (v.startsWith(pos, kPageRecord)) {
      if (!v.has(pos, kPageHeader)) break;
      ++pages;
      const std::uint8_t code = v[pos + 27];
      r.paperWidth = r.paperLength = 0.0;
      for (const auto& p : kPapers)
        if (p.code == code) {
          r.paperWidth = p.width;
          r.paperLength = p.length;
        }
      pos += kPageHeader;
    } else {
      // Another escape: its command byte is not a block start, but a second ESC may be a page.
      pos += v.peek(pos + 1) == kEsc ? 1 : 2;
    }
  }
  r.pages = hostscan::PageField(pages);
  // The job header's colour flag means something only once a page was found.
  r.color = pages > 0 && v.peek(9) == 16;
  return 0;
}

}  // namespace
}  // namespace tallwick::brotherncm

extern "C" HRESULT GetTotalPageCount_BrotherNCM(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::brotherncm::Scan, {.skipLeadingNul = true, .defaultCopies = 1});
}
