// ZjStream: "JZJZ" followed by chunks; each chunk is size, type, item count and a signature word,
// then items of size, tag and value. Pages are counted by their end-of-page chunks.
#include "engine/ZjStream.h"

#include <cmath>

#include "engine/HostScan.h"
#include "platform/win32/Win32Error.h"

namespace tallwick::zjs {
namespace {

constexpr std::uint32_t kStartDoc = 0;
constexpr std::uint32_t kStartPage = 2;
constexpr std::uint32_t kEndPage = 3;
constexpr std::uint32_t kDuplexTag = 0x00020100;
constexpr std::uint64_t kChunkHeader = 16;
constexpr std::uint64_t kItemHeader = 12;

// Nominal paper sizes, portrait, in inches (width, length).
struct Nominal {
  double width, length;
};
constexpr Nominal kNominal[] = {
    {8.5, 11.0},  {8.5, 14.0},  {8.27, 11.69}, {5.83, 8.27}, {4.13, 5.83},   {11.69, 16.54}, {7.17, 10.12},
    {6.93, 9.84}, {7.25, 10.5}, {8.5, 13.0},   {4.125, 9.5}, {4.33, 8.66},   {6.38, 9.02},   {3.875, 7.5},
};

// The raster plus its margins is the sheet, give or take the driver's rounding: the nearest
// nominal size within a tenth of an inch on both sides, or the computed size when none is.
void SheetFromRaster(double width, double length, PageCountResult& r) {
  constexpr double kSlack = 0.1;
  const Nominal* best = nullptr;
  double bestDistance = 0.0;
  for (const auto& n : kNominal) {
    const double dw = std::abs(n.width - width), dl = std::abs(n.length - length);
    if (dw > kSlack || dl > kSlack) continue;
    if (!best || dw + dl < bestDistance) best = &n, bestDistance = dw + dl;
  }
  r.paperWidth = best ? best->width : width;
  r.paperLength = best ? best->length : length;
}

// Raster items of a Tally stream's start-of-page chunk.
struct RasterItems {
  std::uint32_t width = 0, length = 0;  // pixels
  std::uint32_t xDpi = 0, yDpi = 0;
  std::uint32_t xMargin = 0, yMargin = 0;  // pixels on each side
  bool haveWidth = false, haveLength = false;
};

void ApplyRaster(const RasterItems& items, PageCountResult& r) {
  if (!items.haveWidth && !items.haveLength) return;
  double width, length;
  if (items.xDpi && items.yDpi) {
    width = (items.width + 2.0 * items.xMargin) / items.xDpi;
    length = (items.length + 2.0 * items.yMargin) / items.yDpi;
  } else {
    // No resolution items: 600 dpi and the usual margins.
    width = (items.width + 238.0) / 600.0;
    length = (items.length + 238.0) / 600.0;
  }
  if (items.haveWidth && items.haveLength) {
    SheetFromRaster(width, length, r);
  } else if (items.haveWidth) {
    r.paperWidth = width;
  } else {
    r.paperLength = length;
  }
}

// Applies the items of one start-of-document or start-of-page chunk, [from, end).
// Returns false on an item of size 0, which ends the whole scan.
bool WalkItems(const ByteView& view, std::uint64_t from, std::uint64_t end, std::uint32_t type,
               const Dialect& d, PageCountResult& r) {
  std::uint64_t q = from;
  RasterItems raster;
  while (q <= end && end - q >= kItemHeader) {
    std::uint32_t size = 0, tag = 0, value = 0;
    view.u32be(q, size);
    view.u32be(q + 4, tag);
    view.u32be(q + 8, value);
    if (size == 0) return false;
    if (type == kStartDoc) {
      if (tag == kDuplexTag && (d.duplexWhenAboveOne ? value > 1 : value != 0)) r.duplex = 1;
    } else if (tag == d.copiesTag) {
      r.copies = ClampCopies(value);
    } else if (tag == d.colorTag) {
      // A job with any colour page is a colour job; later black-only pages do not undo it.
      if (value >= 2) r.color = 1;
    } else if (d.paperItems) {
      switch (tag) {
        case 0x010E0100: raster.length = value, raster.haveLength = true; break;
        case 0x010D0100: raster.width = value, raster.haveWidth = true; break;
        case 0x01050100: raster.xDpi = value; break;
        case 0x01060100: raster.yDpi = value; break;
        case 0x01070100: raster.xMargin = value; break;
        case 0x01080100: raster.yMargin = value; break;
        default: break;
      }
    }
    q += size;  // 64-bit: a hostile size cannot wrap
  }
  if (type == kStartPage) ApplyRaster(raster, r);
  return true;
}

}  // namespace

void WalkChunks(const ByteView& view, std::uint64_t start, const Dialect& d, PageCountResult& r) {
  std::uint64_t pos = start;
  const std::uint64_t n = view.size();
  while (pos <= n && n - pos >= kChunkHeader) {
    std::uint32_t size = 0, type = 0, signature = 0;
    view.u32be(pos, size);
    view.u32be(pos + 4, type);
    view.u32be(pos + 12, signature);
    if ((signature & d.signatureMask) != d.signature) {
      pos += kChunkHeader;
      continue;
    }
    if (size < kChunkHeader) break;
    std::uint64_t end = std::min<std::uint64_t>(pos + size, n);
    if (type == kStartDoc || type == kStartPage) {
      if (!WalkItems(view, pos + kChunkHeader, end, type, d, r)) break;
    } else if (type == kEndPage) {
      r.pages = hostscan::PageField(r.pages + 1ull);
      Debug("Moskel.dll!GetTotalPageCount_ZJSTREAM: Found End of Page %llX\n",
            static_cast<unsigned long long>(pos + kChunkHeader));
    }
    pos += size;
  }
}

}  // namespace tallwick::zjs

namespace {

using tallwick::ByteView;

// HP's host-based models get a PJL job around the stream; the chunks start after the magic.
std::uint64_t FindZjMagic(const ByteView& view) {
  if (view.startsWith(0, "JZJZ")) return 0;
  if (view.startsWith(0, "\x1B%-12345X") || view.startsWith(0, "@PJL")) {
    std::uint64_t at = view.find(0, std::string_view("JZJZ"));
    if (at < view.size()) return at;
  }
  return UINT64_MAX;
}

HRESULT ScanZjStream(const ByteView& view, std::uint64_t, PageCountResult& r) {
  std::uint64_t magic = FindZjMagic(view);
  if (view.size() < 5 || magic == UINT64_MAX) return platform::kE_FAIL;
  // The upper half of the signature word is a reserved count that the HP models fill in; only
  // "ZZ" identifies the chunk.
  static constexpr tallwick::zjs::Dialect kZj{0x00005A5A, 0x0000FFFF, 0x00040100, 0x00070100, true, false};
  tallwick::zjs::WalkChunks(view, magic + 4, kZj, r);
  return 0;
}

}  // namespace

extern "C" HRESULT GetTotalPageCount_ZJSTREAM(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanZjStream);
}
