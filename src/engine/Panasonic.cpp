// Panasonic host stream: ESC, a 16-bit LE argument size, a command letter. ESC 01 00 "p" starts a
// page unless ESC 01 00 "q" (an empty page) follows at once; job settings come as ESC 02 00 and
// ESC 03 00 commands.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::panasonic {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// One row per argument of the "k" command, with the sheet size in inches.
struct Paper {
  std::uint8_t code;
  double width, length;
};
constexpr Paper kPapers[] = {
    {2, 8.5, 11},     {3, 8.5, 14},       {4, 17, 11},     {6, 5.5, 8.5},      {7, 8.25, 13},   {8, 8.5, 13},
    {19, 11.69, 16.54}, {20, 8.27, 11.69}, {36, 9.84, 13.9}, {149, 5.83, 8.27}, {165, 6.93, 9.84},
};

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  const std::uint64_t end = v.size();
  while ((pos = v.find(pos, kEsc)) < end) {
    if (!v.has(pos, 4)) break;
    const std::uint8_t size = v[pos + 1], high = v[pos + 2], command = v[pos + 3];
    // The commands handled below have sizes of 1 to 3, so a nonzero high byte rules them all out
    // and the low byte alone can be compared.
    if (high != 0) {
      ++pos;
    } else if (size == 1 && command == 'p') {
      // The explicit length 4 keeps the NUL inside the literal from ending it early. For "p"
      // directly followed by "q" nothing is counted, and the scan resumes at the second ESC.
      if (!v.startsWith(pos + 4, std::string_view("\x1B\x01\x00q", 4))) ++pages;
      pos += 4;
    } else if (size == 2 && command == 'u') {
      r.duplex = 1;
      pos += 4;
    } else if (size == 2 && (command == 'k' || command == 'o')) {
      if (!v.has(pos, 5)) break;
      const std::uint8_t arg = v[pos + 4];
      if (command == 'o') {
        r.copies = arg;
      } else {
        // Cleared first, so a code missing from the table leaves 0 by 0 instead of the size from
        // an earlier command.
        r.paperWidth = r.paperLength = 0.0;
        for (const auto& p : kPapers)
          if (p.code == arg) {
            r.paperWidth = p.width;
            r.paperLength = p.length;
          }
      }
      // The size includes the command letter: size 2 means one argument byte, so 4 + 1 bytes are
      // passed.
      pos += 5;
    } else if (size == 3 && command == 'O') {
      std::uint16_t copies;
      // Size 3 leaves two argument bytes, read as a little-endian count: 02 01 is 258. The last
      // copies command, in either form, wins.
      if (!v.u16le(pos + 4, copies)) break;
      r.copies = ClampCopies(copies);
      pos += 6;
    } else {
      ++pos;
    }
  }
  // Reached after a cut-off command too, so the pages found before it are kept.
  r.pages = hostscan::PageField(pages);
  return 0;
}

}  // namespace
}  // namespace tallwick::panasonic

extern "C" HRESULT GetTotalPageCount_PANASONIC(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::panasonic::Scan, {.skipLeadingNul = false, .defaultCopies = 0});
}
