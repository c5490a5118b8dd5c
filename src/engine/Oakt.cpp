// OAKT host stream: little-endian records "OAKT", length, type, value, then the type's data.
// Records may stand anywhere: bytes between them are stepped over until the next "OAKT".
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace {

using tallwick::ByteView;

constexpr std::uint64_t kRecordHeader = 16;

enum : std::uint32_t {
  kDuplex = 15,       // document duplex setting; value 0 = one-sided
  kPageStart = 20,    // one per page
  kColor = 30,
  kCopies = 42,
  kPaperSize = 43,    // width and length in 1/1200 inch at +16 and +20
  kColorImage = 50,   // the page image has colour planes
  kImageData = 60,    // followed by the count of data bytes at +32
};

HRESULT ScanOakt(const ByteView& view, std::uint64_t, PageCountResult& r) {
  const std::uint64_t n = view.size();
  std::uint64_t pos = 0;
  while (pos <= n && n - pos >= kRecordHeader) {
    if (!view.startsWith(pos, "OAKT")) {
      // Same as stepping byte by byte, only faster.
      pos = view.find(pos + 1, std::string_view("OAKT"));
      continue;
    }
    std::uint32_t length = 0, type = 0, value = 0, data = 0;
    view.u32le(pos + 4, length);
    view.u32le(pos + 8, type);
    view.u32le(pos + 12, value);
    switch (type) {
      case kPageStart:
        r.pages = tallwick::hostscan::PageField(r.pages + 1ull);
        tallwick::Debug("Moskel.dll!GetTotalPageCount_OAKT: Found End of Page %llX\n",
                        static_cast<unsigned long long>(pos + kRecordHeader));
        break;
      case kColor:
      case kColorImage:
        r.color = 1;
        break;
      case kDuplex:
        if (value != 0) r.duplex = 1;
        break;
      case kCopies:
        r.copies = tallwick::ClampCopies(value);
        break;
      case kPaperSize: {
        std::uint32_t width = 0, len = 0;
        if (view.u32le(pos + 16, width) && view.u32le(pos + 20, len)) {
          r.paperWidth = width / 1200.0;
          r.paperLength = len / 1200.0;
        }
        break;
      }
      case kImageData:
        if (!view.u32le(pos + 32, data)) return 0;
        break;
      default:
        break;
    }
    // A record shorter than its header is broken; a header-only record (page start) is not.
    if (length < kRecordHeader) break;
    pos += std::uint64_t(length) + data;
  }
  return 0;
}

}  // namespace

extern "C" HRESULT GetTotalPageCount_OAKT(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanOakt, {.skipLeadingNul = false, .defaultCopies = 0});
}
