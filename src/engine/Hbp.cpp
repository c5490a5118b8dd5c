// HBP host stream: "@F" ends a page; "@G" blocks carry a 24-bit length and are stepped over.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::hbp {
namespace {

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  const std::uint64_t end = v.size();
  while ((pos = v.find(pos, '@')) < end) {
    if (!v.has(pos, 2)) break;
    const std::uint8_t code = v[pos + 1];
    if (code == 'F') {
      ++pages;
      pos += 2;
    } else if (code == 'G') {
      if (!v.has(pos, 5)) break;
      const std::uint64_t length = std::uint64_t(v[pos + 2]) << 16 | std::uint64_t(v[pos + 3]) << 8 | v[pos + 4];
      pos = SatAdd(pos, 5 + length);
    } else {
      ++pos;
    }
  }
  r.pages = hostscan::PageField(pages);
  r.color = 1;
  return 0;
}

}  // namespace
}  // namespace tallwick::hbp

extern "C" HRESULT GetTotalPageCount_HBP(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::hbp::Scan, {.skipLeadingNul = true, .defaultCopies = 1});
}
