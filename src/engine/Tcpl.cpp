// TCPL command stream: ESC and one letter; ESC "U" ends a page, ESC "E" n sets the copies,
// ESC "T" x the duplex mode, and ESC "P" opens a raster block whose decimal length is stepped over.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::tcpl {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

HRESULT Scan(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  std::uint64_t pages = 0;
  const std::uint64_t end = v.size();
  while ((pos = v.find(pos, kEsc)) < end) {
    if (!v.has(pos, 2)) break;
    const std::uint8_t letter = v[pos + 1];
    switch (letter) {
      case 'U':
        ++pages;
        pos += 2;
        break;
      case 'E': {
        std::uint64_t copies, digitsEnd;
        if (hostscan::Digits(v, pos + 2, copies, digitsEnd)) {
          r.copies = ClampCopies(copies);
          pos = digitsEnd + 1;  // the byte that ends the number belongs to the command
        } else {
          pos += 3;
        }
        break;
      }
      case 'P': {
        if (!v.has(pos, 5)) {
          pos = end;  // cut off: nothing more to read
          break;
        }
        if (v[pos + 4] == '0') r.color = 1;
        // Three numbers, each ended by one byte, then the data length.
        std::uint64_t q = pos + 6;
        for (int i = 0; i < 3; ++i) {
          while (q < end && IsDigit(v[q])) ++q;
          q = SatAdd(q, 1);
        }
        std::uint64_t length, digitsEnd;
        if (hostscan::Digits(v, q, length, digitsEnd, UINT64_MAX / 16))
          pos = SatAdd(digitsEnd + 1, length);
        else
          pos = SatAdd(q, 1);
        break;
      }
      case 'T':
        if (!v.has(pos, 3)) {
          pos = end;  // cut off: nothing more to read
          break;
        }
        r.duplex = v[pos + 2] != '0';
        pos += 3;
        break;
      case 'B':
        pos += 3;
        break;
      case kEsc:  // a lone ESC: the next one may start a command
        pos += 1;
        break;
      default:
        pos += 2;
        break;
    }
  }
  r.pages = hostscan::PageField(pages);
  return 0;
}

}  // namespace
}  // namespace tallwick::tcpl

extern "C" HRESULT GetTotalPageCount_TCPL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::tcpl::Scan, {.skipLeadingNul = false, .defaultCopies = 0});
}
