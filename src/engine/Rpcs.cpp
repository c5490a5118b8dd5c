// Ricoh RPCS: a PJL header (copies, duplex, paper, data mode) followed by binary records; a "%"
// record of the page-start kind counts a page.
#include <algorithm>
#include <string>

#include "engine/ActiveBytes.h"
#include "engine/Frame.h"
#include "engine/HostScan.h"
#include "engine/PjlValue.h"

namespace tallwick::rpcs {

using namespace hostpjl;

namespace {

struct PaperName {
  const char* name;
  double width;
  double length;
};

// A name must match the PAPER value whole and in the same case, so the order of the rows does not
// matter. Sizes are in inches, width first, whereas PageCountResult stores the length first.
constexpr PaperName kPaperNames[] = {
    {"EXECUTIVE", 7.25, 10.5}, {"LETTER", 8.5, 11.0},    {"LEGAL", 8.5, 14.0},
    {"LEDGER", 17.0, 11.0},    {"A5", 5.83, 8.27},       {"A4", 8.27, 11.69},
    {"A3", 11.69, 16.54},      {"JISB5", 7.17, 10.12},   {"JISB4", 9.84, 13.94},
    {"MONARCH", 3.875, 7.5},   {"COM10", 4.125, 9.5},    {"DL", 4.33, 8.66},
    {"C5", 6.38, 9.02},        {"A6", 4.13, 5.83},       {"HALFLETTER", 8.5, 5.5},
    {"JPOST", 3.94, 5.83},
};

// The loop in Scan stops only at these two bytes; a branch for another byte has to add it here
// too.
constexpr ActiveBytes kActive{'%', '@'};

// Page-start record: "%" 00 00 00 ? "#", or "%" 00 03 "#".
bool IsPageRecord(const ByteView& v, std::uint64_t p) {
  // Both forms need six bytes, since the longer one reads p + 5. So 25 00 00 00 41 23 counts
  // whatever its fifth byte is, and 25 00 03 23 needs two more bytes behind it.
  if (!v.has(p, 6)) return false;
  if (v[p + 1] != 0x00) return false;
  if (v[p + 2] == 0x00 && v[p + 3] == 0x00 && v[p + 5] == '#') return true;
  return v[p + 2] == 0x03 && v[p + 3] == '#';
}

HRESULT Scan(const ByteView& v, std::uint64_t start, PageCountResult& r) {
  const std::uint64_t size = v.size();
  std::uint64_t pages = 0, copies = 0;
  bool color = false, duplex = false;
  std::string paper;
  bool havePaper = false;

  for (std::uint64_t p = start;; ++p) {
    p = kActive.next(v.data(), p, size);
    if (p >= size) break;
    const std::uint8_t b = v[p];
    if (b == '%') {
      if (IsPageRecord(v, p)) pages = SatAdd(pages, 1);
    } else if (b == '@') {
      const std::uint64_t rem = size - p;
      // Each keyword's value follows blanks and "=" and runs to the LF.
      auto value = [&](std::uint64_t keywordLength) {
        return ReadPjlValue(v, SkipBlanksAndEquals(v, p + keywordLength), PjlEnd::Lf);
      };
      if (rem >= 16 && v.startsWith(p, "@PJL SET COPIES")) {
        PjlValue val = value(15);
        // The continue still runs ++p, so without a usable value the search resumes one byte past
        // the "@" and not past the line. With one, p moves to its end, and a later COPIES line
        // overwrites an earlier one.
        if (!val.ok) continue;
        copies = val.number(v);
        Debug("Plinq.dll!GetTotalPageCount_RPCS: %llX found COPIES command %lld!\n",
              static_cast<unsigned long long>(p), static_cast<long long>(copies));
        p = val.end;
      } else if (rem >= 16 && v.startsWith(p, "@PJL SET DUPLEX")) {
        PjlValue val = value(15);
        if (!val.ok) continue;
        // A prefix test that can only set the flag; no later line clears it.
        if (val.startsWith(v, "ON")) {
          duplex = true;
          Debug("Plinq.dll!GetTotalPageCount_RPCS: %llX Duplex print!\n",
                static_cast<unsigned long long>(p));
        }
        p = val.end;
      } else if (rem > 14 && v.startsWith(p, "@PJL SET PAPER ")) {
        PjlValue val = value(15);
        if (!val.ok) continue;
        // The line ends in CR LF; the CR is not part of the name.
        std::uint64_t end = val.end;
        if (end > val.begin && v[end - 1] == '\r') --end;
        // val only marks offsets into the file's bytes, which carry no terminator; the copy gives
        // Debug a C string and lasts until the table lookup after the loop.
        paper.assign(reinterpret_cast<const char*>(v.data() + val.begin), end - val.begin);
        havePaper = true;
        Debug("Plinq.dll!GetTotalPageCount_RPCS: %llX PaperType %s!\n",
              static_cast<unsigned long long>(p), paper.c_str());
        p = val.end;
      } else if (rem > 17 && v.startsWith(p, "@PJL SET DATAMODE")) {
        PjlValue val = value(17);
        if (!val.ok) continue;
        if (val.startsWith(v, "COLO")) {
          color = true;
          Debug("Plinq.dll!GetTotalPageCount_RPCS: %llX Color print!\n",
                static_cast<unsigned long long>(p));
        }
        p = val.end;
      } else if (rem > 4 && v.startsWith(p, "@PJL")) {
        // Passes over the rest of the line, so a "%" in a job name, say, is not tested as a page
        // record. This branch has to stay last, because every keyword above also begins with
        // "@PJL".
        p = v.find(p, '\n');
      }
    }
  }

  r.pages = hostscan::PageField(pages);
  r.copies = ClampCopies(copies);
  r.color = color;
  r.duplex = duplex;
  // A name that is not in the table leaves both size fields as they came in.
  if (havePaper) {
    for (const auto& row : kPaperNames) {
      if (paper == row.name) {
        r.paperWidth = row.width;
        r.paperLength = row.length;
        break;
      }
    }
  }
  return 0;
}

}  // namespace

}  // namespace tallwick::rpcs

// This strong definition takes the place of the weak one in Stubs.cpp.
extern "C" HRESULT GetTotalPageCount_RPCS(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::rpcs::Scan, {.defaultCopies = 0});
}
