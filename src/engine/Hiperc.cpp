// OKI HIPERC: a PJL header (copies, quantity, paper, duplex, mono speed) followed by binary
// plane records; the record of the black plane (the last plane of every page) counts the page.
#include <algorithm>

#include "engine/ActiveBytes.h"
#include "engine/Frame.h"
#include "engine/HostScan.h"
#include "engine/PjlValue.h"

namespace tallwick::hiperc {

using namespace hostpjl;

namespace {

struct PaperName {
  const char* name;
  float width;
  float length;
};

// Held in single precision, as the sizes this format has always reported.
constexpr PaperName kPaperNames[] = {
    {"EXECUTIVE", 7.25f, 10.5f}, {"LETTER", 8.5f, 11.0f},     {"LEGAL", 8.5f, 14.0f},
    {"LEDGER", 17.0f, 11.0f},    {"A5", 5.83f, 8.27f},        {"A4", 8.27f, 11.69f},
    {"A3", 11.69f, 16.54f},      {"ISO_A5", 5.83f, 8.27f},    {"ISO_A4", 8.27f, 11.69f},
    {"ISO_A3", 11.69f, 16.54f},  {"JISB5", 7.17f, 10.12f},    {"JISB4", 9.84f, 13.94f},
    {"MONARCH", 3.875f, 7.5f},   {"COM10", 4.125f, 9.5f},     {"DL", 4.33f, 8.66f},
    {"C5", 6.38f, 9.02f},        {"A6", 4.13f, 5.83f},        {"HALFLETTER", 8.5f, 5.5f},
    {"JPOST", 3.94f, 5.83f},
};

constexpr std::uint8_t kBlackPlane = 0x03;
// The walk stops on the last byte of a plane record's 00 00 00 34 mark rather than on every NUL:
// raster data is full of NULs but holds few 0x34 bytes.
constexpr std::uint8_t kPlaneMark = 0x34;
constexpr ActiveBytes kActive{kPlaneMark, '@'};

HRESULT Scan(const ByteView& v, std::uint64_t start, PageCountResult& r) {
  const std::uint64_t size = v.size();
  std::uint64_t pages = 0;
  std::uint64_t quantity = 0, copies = 0;
  bool mono = false, duplex = false;
  bool colourPlanes = false;
  float width = 0.0f, length = 0.0f;

  for (std::uint64_t p = start;; ++p) {
    const std::uint64_t from = p;  // nothing before this is read again
    p = kActive.next(v.data(), p, size);
    if (p >= size) break;
    const std::uint8_t b = v[p];
    if (b == kPlaneMark) {
      // Plane record: 00 00 00 34 with the plane number at 13 (cyan, magenta, yellow, black).
      const std::uint64_t q = p - 3;
      if (p >= from + 3 && v[q] == 0 && v[q + 1] == 0 && v[q + 2] == 0 && v.has(q, 14)) {
        if (v[q + 13] == kBlackPlane) {
          pages = SatAdd(pages, 1);
          p = q + 4;
        } else if (v[q + 13] < kBlackPlane) {
          colourPlanes = true;
        }
      }
    } else if (b == '@') {
      const std::uint64_t r = size - p;
      if (r > 13 && v.startsWith(p, "@PJL SET QTY=")) {
        PjlValue val = ReadPjlValue(v, p + 13, PjlEnd::Lf);
        if (val.ok) {
          quantity = val.number(v);
          Debug("Plinq.dll!GetTotalPageCount: %llX found QTY command %lld!\n",
                static_cast<unsigned long long>(p), static_cast<long long>(quantity));
          p = val.end;
        }
      } else if (r > 16 && v.startsWith(p, "@PJL SET COPIES=")) {
        PjlValue val = ReadPjlValue(v, p + 16, PjlEnd::Lf);
        if (val.ok) {
          copies = val.number(v);
          Debug("Plinq.dll!GetTotalPageCount: %llX found COPIES command %lld!\n",
                static_cast<unsigned long long>(p), static_cast<long long>(copies));
          p = val.end;
        }
      } else if (r > 15 && v.startsWith(p, "@PJL SET PAPER=")) {
        PjlValue val = ReadPjlValue(v, p + 15, PjlEnd::LfOrCr);
        if (val.ok) {
          for (const auto& row : kPaperNames) {
            if (val.equals(v, row.name)) {
              width = row.width;
              length = row.length;
              break;
            }
          }
          p = val.end;
        }
      } else if (r >= 26 && v.startsWith(p, "@PJL SET OKIMONOPRINTSPEED")) {
        std::uint64_t q = SkipBlanksAndEquals(v, p + 26);
        if (v.startsWith(q, "FAST")) mono = true;
        p = q;
      } else if (r > 18 && v.startsWith(p, "@PJL SET DUPLEX=ON")) {
        duplex = true;
        p += 17;
      } else if (r > 4 && v.startsWith(p, "@PJL")) {
        p = v.find(p, '\n');
      }
    }
  }

  r.pages = hostscan::PageField(pages);
  r.copies = ClampCopies(std::max(quantity, copies));
  // A job whose pages carry only the black plane is monochrome, even without the PJL mono-speed
  // line: foo2hiperc writes its mono jobs that way.
  const bool monoPlanes = pages > 0 && !colourPlanes;
  r.color = !(mono || monoPlanes);
  r.duplex = duplex;
  r.paperWidth = width;
  r.paperLength = length;
  return 0;
}

}  // namespace

}  // namespace tallwick::hiperc

extern "C" HRESULT GetTotalPageCount_HIPERC(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::hiperc::Scan);
}
