// Printronix line-printer graphics: every page header starts with D4 EF F2. The first header
// that asks for copies carries them as digits masked with 0xAA, between 0x91 and 0xA7.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::printronixgl {
namespace {

constexpr std::uint8_t kFieldStart = 0x91, kFieldEnd = 0xA7, kMask = 0xAA;

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  std::uint32_t copies = 0;
  const std::uint64_t end = v.size();
  while ((pos = v.find(pos, 0xD4)) < end) {
    if (!v.has(pos, 3)) break;
    if (v[pos + 1] != 0xEF || v[pos + 2] != 0xF2) {
      ++pos;
      continue;
    }
    ++pages;
    if (copies > 1) {  // the copy count is settled; later headers are only counted
      pos += 3;
      continue;
    }
    if (!v.inside(pos + 16)) break;
    std::uint64_t field = pos + 17;
    if (v[pos + 16] != kFieldStart) {
      const std::uint64_t at = hostscan::FindEither(v, field, kFieldStart, kFieldEnd);
      if (at >= end) break;
      if (v[at] == kFieldEnd) {  // no copies field in this header
        pos = at + 1;
        continue;
      }
      field = at + 1;
    }
    const std::uint64_t fieldEnd = v.find(field, kFieldEnd);
    if (fieldEnd >= end) break;
    std::uint64_t value = 0;
    for (std::uint64_t i = field; i < fieldEnd; ++i) {
      const std::uint8_t c = v[i] ^ kMask;
      if (c < '0' || c > '9') break;
      value = std::min<std::uint64_t>(value * 10 + (c - '0'), kCopiesCeiling);
    }
    copies = ClampCopies(value);
    pos = fieldEnd + 1;
  }
  r.pages = hostscan::PageField(pages);
  r.copies = pages ? copies : 1;
  return 0;
}

}  // namespace
}  // namespace tallwick::printronixgl

extern "C" HRESULT GetTotalPageCount_PrintronixGL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::printronixgl::Scan, {.skipLeadingNul = true, .defaultCopies = 1});
}
