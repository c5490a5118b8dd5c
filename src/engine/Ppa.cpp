// HP PPA: the stream is a chain of "$" packets (flag 0 or 1, 16-bit length). A page is marked by
// the packet pair that opens and closes it; the closing one (byte 2 then 1) is counted.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::ppa {
namespace {

// Print-sweep packets name the pens they fire: 0x01 is the black cartridge, 0x0E the colour one.
constexpr int kColourPens = 0x0E;

bool ClosesPage(const ByteView& v, std::uint64_t p) {
  auto at = [&](std::uint64_t off) { return v.peek(p + off); };
  return (at(4) == 1 && at(5) == 0x81 && at(20) == 2 && at(21) == 1) ||
         (at(4) == 0 && at(5) == 0x13 && at(12) == 2 && at(13) == 1);
}

// The pen byte of a print-sweep packet (long and short head), or -1 for any other packet and
// for a sweep too short to hold it.
int SweepPens(const ByteView& v, std::uint64_t p, std::uint16_t length) {
  auto at = [&](std::uint64_t off) { return off < 4 + std::uint64_t(length) ? v.peek(p + off) : -1; };
  if (at(4) == 1 && at(5) == 0x80) return at(23);
  if (at(4) == 0 && at(5) == 0x12) return at(15);
  return -1;
}

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  bool sweeps = false, colourSweeps = false;
  const std::uint64_t end = v.size();
  while ((pos = v.find(pos, '$')) < end) {
    if (!v.has(pos, 2)) break;
    if (v[pos + 1] > 1) {  // not a packet start
      ++pos;
      continue;
    }
    std::uint16_t length;
    if (!v.u16be(pos + 2, length)) break;
    if (ClosesPage(v, pos)) ++pages;
    if (const int pens = SweepPens(v, pos, length); pens >= 0) {
      sweeps = true;
      colourSweeps = colourSweeps || (pens & kColourPens) != 0;
    }
    pos = SatAdd(pos, 4 + std::uint64_t(length));
  }
  r.pages = hostscan::PageField(pages);
  // pnm2ppa prints black-only pages (and every --bw job) with the black cartridge alone; a job
  // without a readable sweep stays colour.
  r.color = !sweeps || colourSweeps;
  return 0;
}

}  // namespace
}  // namespace tallwick::ppa

extern "C" HRESULT GetTotalPageCount_PPA(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::ppa::Scan, {.skipLeadingNul = true, .defaultCopies = 1});
}
