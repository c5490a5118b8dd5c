// Samsung QPDL (SPL): a PJL header followed by binary page headers and band records. Every page
// header carries the job's copy count and a paper index; headers with a different copy count
// than the first counted one are not pages of this job.
#include <algorithm>

#include "engine/ActiveBytes.h"
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::qpdl {

namespace {

struct PaperSize {
  double width;
  double length;
};

// Indexed by the header's paper code, as SpliX and foo2qpdl both write it: Letter, Legal, A4,
// Executive, Ledger, A3, envelopes #10, Monarch, C5 and DL, JIS B4, JIS B5, ISO B5, three codes
// no driver here writes, A5 and A6.
constexpr PaperSize kPaperByIndex[] = {
    {8.5, 11.0},   {8.5, 14.0},  {8.27, 11.69}, {7.25, 10.5}, {17.0, 11.0},  {11.69, 16.54},
    {4.125, 9.5},  {3.875, 7.5}, {6.38, 9.02},  {4.33, 8.66}, {10.12, 14.33}, {7.17, 10.12},
    {6.93, 9.84},  {6.38, 9.02}, {5.83, 8.27},  {5.83, 8.27}, {5.83, 8.27},  {4.13, 5.83},
};

constexpr std::uint64_t kHeaderLength = 17;
constexpr ActiveBytes kActive{0x00, 0x0C, ')', 0x1B, '@'};

// Page header: 00, the vertical resolution in hundreds of dpi (3, 6 or 12), copies (16-bit big
// endian), paper index, ..., and right after its 17 bytes the first band's 0x0C or, from the
// newer colour models (foo2qpdl -z2, -z3), a 0x13 record whose 32-bit big-endian length stays
// inside the file.
bool IsPageHeader(const ByteView& v, std::uint64_t p) {
  if (!v.has(p, kHeaderLength + 1)) return false;
  const std::uint8_t resolution = v[p + 1];
  if (resolution != 0x06 && resolution != 0x03 && resolution != 0x0C) return false;
  const std::uint8_t next = v[p + kHeaderLength];
  if (next == 0x0C) return true;
  std::uint32_t length = 0;
  return next == 0x13 && v.u32be(p + kHeaderLength + 1, length) && length > 0 &&
         v.has(p + kHeaderLength + 5, length);
}

// A PJL line's bytes, stopping early at a NUL: PJL text never holds one, and binary page data
// that happens to hold a ")" or "@PJL" must not swallow the page header that follows.
std::uint64_t EndOfTextLine(const ByteView& v, std::uint64_t p) {
  while (p < v.size() && v[p] != '\n' && v[p] != 0x00) ++p;
  return p;
}

// "@PJL SET COLORMODE=COLOR", with or without blanks around the "=".
bool IsColorModeColor(const ByteView& v, std::uint64_t p, std::uint64_t& end) {
  constexpr std::string_view kKey = "@PJL SET COLORMODE";
  if (!v.startsWith(p, kKey)) return false;
  std::uint64_t q = p + kKey.size();
  while (v.inside(q) && v[q] == ' ') ++q;
  if (v.peek(q) != '=') return false;
  ++q;
  while (v.inside(q) && v[q] == ' ') ++q;
  if (!v.startsWith(q, "COLO")) return false;
  end = q + 4;
  return true;
}

HRESULT Scan(const ByteView& v, std::uint64_t start, PageCountResult& r) {
  const std::uint64_t size = v.size();
  std::uint64_t pages = 0;
  std::uint16_t copies = 0;
  std::uint8_t paperIndex = 0;
  bool color = false;
  bool duplex = false;

  for (std::uint64_t p = start;; ++p) {
    p = kActive.next(v.data(), p, size);
    if (p >= size) break;
    const std::uint8_t b = v[p];
    switch (b) {
      case 0x00:
        if (IsPageHeader(v, p)) {
          const std::uint16_t headerCopies = static_cast<std::uint16_t>(v[p + 2] << 8 | v[p + 3]);
          if (copies == 0 || headerCopies == copies) {
            copies = headerCopies;
            pages = SatAdd(pages, 1);
            paperIndex = v[p + 4];
          }
          p += kHeaderLength - 1;  // the loop steps onto the band's 0x0C
        }
        break;
      case 0x0C: {
        // Band record of a known layout: skip its data so none of it is read as commands.
        std::uint16_t length = 0;
        bool band = false;
        if (v.has(p, 12) && v[p + 2] == 0x13 && v[p + 3] == 0x60) {
          band = v[p + 7] != 0 ? v.u16be(p + 10, length) : v.u16be(p + 9, length);
        } else if (v.has(p, 12) && v[p + 2] == 0xEF && v[p + 3] == 0xCD) {
          band = v.u16be(p + 10, length);
        }
        if (band) p = std::min<std::uint64_t>(size, p + length + 10);
        break;
      }
      case ')':
        Debug("Samsung!GetTotalPageCount_QPDL: PJL comment! %X %llX\n", b,
              static_cast<unsigned long long>(p));
        p = EndOfTextLine(v, p);
        if (p < size && v[p] == 0x00) --p;  // let the NUL be looked at as a header start
        break;
      case 0x1B:
        Debug("Samsung!GetTotalPageCount_QPDL: ESC command! %X %llX\n", b,
              static_cast<unsigned long long>(p));
        break;
      case '@': {
        Debug("Samsung!GetTotalPageCount_QPDL: PJL command! %X %llX\n", b,
              static_cast<unsigned long long>(p));
        std::uint64_t end = 0;
        if (IsColorModeColor(v, p, end)) {
          color = true;
          p = end - 1;
        } else if (v.startsWith(p, "@PJL SET DUPLEX=ON")) {
          duplex = true;
          p = EndOfTextLine(v, p);
          if (p < size && v[p] == 0x00) --p;
        } else if (v.startsWith(p, "@PJL")) {
          p = EndOfTextLine(v, p);
          if (p < size && v[p] == 0x00) --p;
        }
        break;
      }
      default:
        break;
    }
  }

  r.pages = hostscan::PageField(pages);
  r.copies = pages ? ClampCopies(copies) : 0;
  r.color = color;
  r.duplex = duplex;
  if (paperIndex < std::size(kPaperByIndex)) {
    r.paperWidth = kPaperByIndex[paperIndex].width;
    r.paperLength = kPaperByIndex[paperIndex].length;
  }
  return 0;
}

}  // namespace

}  // namespace tallwick::qpdl

extern "C" HRESULT GetTotalPageCount_QPDL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::qpdl::Scan,
                             {.skipLeadingNul = true, .defaultCopies = 0});
}
