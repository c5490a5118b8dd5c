// Canon CAPT: little-endian packets of type, one byte, and the length of the whole packet.
// Job packets carry the copies, page packets a paper code; the last page's code gives the size.
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace {

using tallwick::ByteView;

struct CaptPaper {
  std::uint8_t code;
  double width, length;
};

constexpr CaptPaper kPaper[] = {
    {1, 8.5, 11},       {5, 8.5, 14},      {7, 7.25, 10.5}, {9, 8.27, 11.69}, {13, 7.17, 10.12},
    {20, 4.125, 9.5},   {27, 6.38, 9.02},  {28, 4.33, 8.66}, {37, 3.875, 7.5},
};

HRESULT ScanCapt(const ByteView& view, std::uint64_t, PageCountResult& r) {
  std::uint64_t pos = 0;
  int paperCode = -1;
  while (view.inside(pos)) {
    std::uint8_t type = view[pos];
    std::uint16_t length = 0;
    if (!view.u16le(pos + 2, length)) break;
    if (type == 1) {
      std::uint16_t copies = 0;
      if (view.u16le(pos + 8, copies)) r.copies = tallwick::ClampCopies(copies);
    } else if (type == 2) {
      r.pages = tallwick::hostscan::PageField(r.pages + 1ull);
      std::uint8_t code = 0;
      if (view.u8(pos + 4, code)) paperCode = code;
    }
    if (length == 0) break;
    pos += length;
  }
  for (const auto& p : kPaper) {
    if (p.code == paperCode) {
      r.paperWidth = p.width;
      r.paperLength = p.length;
    }
  }
  return 0;
}

}  // namespace

extern "C" HRESULT GetTotalPageCount_CanonCAPT(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanCapt, {.skipLeadingNul = false, .defaultCopies = 0});
}
