// HP LIDIL: a chain of "$" packets, each with a 16-bit BE length; sync packets (type 7) and
// print-data commands (4) are followed by the data length at +8. Command 1 loads a page and
// carries its size in 1/2400 inch; command 3 prints a sweep and names its pens at +32.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::lidil {
namespace {

constexpr std::uint8_t kSyncPacket = 7;
constexpr std::uint8_t kLoadPage = 1, kPrintSweep = 3, kPrintData = 4;
constexpr std::uint64_t kPageHeader = 23;  // through the paper length at +21
constexpr std::uint64_t kSweepPens = 32;   // 0x01 the black pen, 0x0E the colour one
constexpr std::uint8_t kColourPens = 0x0E;

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  bool sweeps = false, colourSweeps = false;
  const std::uint64_t end = v.size();
  while ((pos = v.find(pos, '$')) < end) {
    if (!v.has(pos, 6)) break;
    std::uint16_t length = 0, data = 0;
    v.u16be(pos + 1, length);
    const std::uint8_t type = v[pos + 4], command = v[pos + 5];
    if ((type == kSyncPacket || command == kPrintData) && !v.u16be(pos + 8, data)) break;
    if (command == kLoadPage) {
      if (!v.has(pos, kPageHeader)) break;
      ++pages;
      std::uint16_t width = 0, height = 0;
      v.u16be(pos + 17, width);
      v.u16be(pos + 21, height);
      r.paperWidth = width / 2400.0;
      r.paperLength = height / 2400.0;  // the whole sheet, margins included (hpcups)
    } else if (command == kPrintSweep && length > kSweepPens && v.inside(pos + kSweepPens)) {
      sweeps = true;
      colourSweeps = colourSweeps || (v[pos + kSweepPens] & kColourPens) != 0;
    }
    // A packet that claims no length at all still moves the walk on.
    const std::uint64_t step = std::uint64_t(length) + data;
    pos = SatAdd(pos, step ? step : 1);
  }
  r.pages = hostscan::PageField(pages);
  // hpcups prints grey modes with the black pen alone; a job without a readable sweep stays colour.
  r.color = !sweeps || colourSweeps;
  return 0;
}

}  // namespace
}  // namespace tallwick::lidil

extern "C" HRESULT GetTotalPageCount_LIDIL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::lidil::Scan, {.skipLeadingNul = true, .defaultCopies = 0});
}
