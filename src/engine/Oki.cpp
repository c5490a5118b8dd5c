// OKI host-based stream: ESC "$" "B" ends a page; the raster blocks carry their own length and
// are stepped over, so their data is never taken for a marker.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::oki {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  const std::uint64_t end = v.size();
  while ((pos = v.find(pos, kEsc)) < end) {
    if (!v.has(pos, 3)) break;
    const std::uint8_t a = v[pos + 1], b = v[pos + 2];
    if (a == '$' && b == 'B') {
      ++pages;
      pos += 3;
    } else if (a == '&' && b == 'A') {  // job settings; the copy count is one byte
      if (!v.has(pos, 8)) break;
      r.copies = v[pos + 7];
      pos += 12;
    } else if (a == '*' && b == 'A') {  // raster block: 16-bit length, then the data
      std::uint16_t length;
      if (!v.u16le(pos + 4, length)) break;
      pos = SatAdd(pos, 6 + std::uint64_t(length));
    } else if (a == '*' && b == 'B') {
      pos += 4;
    } else {
      ++pos;
    }
  }
  r.pages = hostscan::PageField(pages);
  r.color = 1;
  return 0;
}

}  // namespace
}  // namespace tallwick::oki

extern "C" HRESULT GetTotalPageCount_OKI(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::oki::Scan, {.skipLeadingNul = true, .defaultCopies = 1});
}
