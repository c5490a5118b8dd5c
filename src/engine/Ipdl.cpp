// IPDL: 0F "AU" marks a page; a size record (01 "A" 00 ? 00 00 02 "@" 00 03) carries the paper
// size. Copies and colour sit at fixed places in the job header.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::ipdl {
namespace {

// Both offsets count from the start of the file, not from the position where the scan begins.
constexpr std::uint64_t kCopiesAt = 19, kColorAt = 59;
constexpr std::uint8_t kColorJob = 15;
constexpr std::uint64_t kSizeRecord = 14;  // through the length at +12

// Compares ten bytes but skips the one at p + 3, which may hold anything. The length check comes
// first, so the indexing below stays inside the view.
bool IsSizeRecord(const ByteView& v, std::uint64_t p) {
  static constexpr std::uint8_t kHead[] = {0x01, 'A', 0x00};
  static constexpr std::uint8_t kTail[] = {0x00, 0x00, 0x02, '@', 0x00, 0x03};
  if (!v.has(p, 10)) return false;
  for (std::size_t i = 0; i < sizeof kHead; ++i)
    if (v[p + i] != kHead[i]) return false;
  for (std::size_t i = 0; i < sizeof kTail; ++i)
    if (v[p + 4 + i] != kTail[i]) return false;
  return true;
}

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  const std::uint64_t end = v.size();
  r.copies = v.inside(kCopiesAt) ? v[kCopiesAt] : 0;
  r.color = v.peek(kColorAt) == kColorJob;
  while ((pos = hostscan::FindEither(v, pos, 0x0F, 0x01)) < end) {
    if (v[pos] == 0x0F) {
      if (v.startsWith(pos, "\x0F" "AU")) {
        ++pages;
        // Steps over the three marker bytes and the one after them.
        pos += 4;
      } else {
        ++pos;
      }
    } else if (IsSizeRecord(v, pos)) {
      // The match covered only ten bytes, while the sizes reach to +13. A record cut off here ends
      // the scan, and the pages counted so far are still reported.
      if (!v.has(pos, kSizeRecord)) break;
      std::uint16_t width = 0, length = 0;
      v.u16be(pos + 10, width);
      v.u16be(pos + 12, length);
      // A raw width of 4797 gives 5219 / 614 = 8.5. A later size record overwrites an earlier one.
      r.paperWidth = (width + 422) / 614.0;
      r.paperLength = (length + 422) / 614.0;
      pos += kSizeRecord;
    } else {
      // Moves one byte only, since a real marker may start right after a stray 01.
      ++pos;
    }
  }
  r.pages = hostscan::PageField(pages);
  return 0;
}

}  // namespace
}  // namespace tallwick::ipdl

extern "C" HRESULT GetTotalPageCount_IPDL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::ipdl::Scan, {.skipLeadingNul = false, .defaultCopies = 0});
}
