// Epson ESC/Page: an "@EJL" header with copies, quantity and duplex, then GS-prefixed commands
// whose decimal parameters come before the command letters. Form feeds count pages; a few
// commands and the "{I" image page headers add paper size, colour, duplex and copies.
#include <algorithm>
#include <string_view>

#include "engine/ActiveBytes.h"
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::escpage {

namespace {

constexpr std::uint8_t kGs = 0x1D;
constexpr std::uint8_t kFormFeed = 0x0C;
constexpr std::uint8_t kMarkF0 = 0xF0;
constexpr ActiveBytes kActive{kFormFeed, '@', 'E', 'O', '{'};

struct PaperCode {
  std::uint32_t code;
  double width;
  double length;
};

constexpr PaperCode kPaperCodes[] = {
    {33, 7.25, 10.5},  {30, 8.5, 11.0},   {32, 8.5, 14.0},  {36, 17.0, 11.0}, {15, 5.83, 8.27},
    {14, 8.27, 11.69}, {13, 11.69, 16.54}, {25, 7.17, 10.12}, {24, 9.84, 13.94}, {100, 6.93, 9.84},
    {80, 3.875, 7.5},  {81, 4.125, 9.5},  {90, 4.33, 8.66}, {91, 6.38, 9.02}, {16, 4.13, 5.83},
    {31, 8.5, 5.5},    {38, 3.94, 5.83},  {0, 8.5, 11.0},
};

// Paper names of the EJL "PS=" setting, as Ghostscript's Epson laser devices write them, and
// the psE code of the same sheet.
struct PaperName {
  std::string_view name;
  std::uint32_t code;
};

constexpr PaperName kEjlPaperNames[] = {
    {"A4", 14}, {"LT", 30}, {"LGL", 32}, {"A3", 13},
    {"A5", 15}, {"B4", 24}, {"IB5", 100}, {"B", 36},
};

bool IsDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }
bool IsLetter(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// True when the command whose last letter is at p is exactly `letters` plus that last letter:
// "dpsE" ends in "psE" but is another command.
bool CommandIs(const ByteView& v, std::uint64_t p, std::string_view letters) {
  const std::uint64_t n = letters.size();
  if (p < n || !v.startsWith(p - n, letters)) return false;
  return p == n || !IsLetter(v[p - n - 1]);
}

// atoi-style value at pos (blanks, sign, digits); negative values count as not given.
std::uint64_t AtoiAt(const ByteView& v, std::uint64_t pos) {
  while (v.inside(pos) && (v[pos] == ' ' || v[pos] == '\t')) ++pos;
  std::int64_t value = 0;
  std::uint64_t end = 0;
  if (!v.decimal(pos, value, end) || value < 0) return 0;
  return static_cast<std::uint64_t>(value);
}

struct State {
  std::uint64_t formFeedPages = 0;
  std::uint64_t perPageCopies = 0;
  std::uint64_t quantity = 0;
  std::uint64_t copies = 0;
  std::uint64_t skippedBlockPages = 0;
  std::uint64_t ifHeaders = 0;
  std::uint32_t ifCopies = 0;
  // Duplex jobs end their sides with "0dpsE" in place of a form feed; the driver ends an odd
  // job with one more, the blank back of the last sheet, with nothing drawn since the last one.
  std::uint64_t sideEnds = 0;
  bool drawnSinceSideEnd = false;
  bool trailingBlankSide = false;
  bool color = false;
  bool duplex = false;
  double paperLength = 0.0;
  double paperWidth = 0.0;
};

void ApplyPaperCode(std::uint32_t code, State& s) {
  for (const auto& row : kPaperCodes) {
    if (row.code == code) {
      s.paperWidth = row.width;
      s.paperLength = row.length;
      return;
    }
  }
}

// The paper name of "PS=" at `p`, up to the next blank or line end; an unknown name changes
// nothing.
void EjlPaperName(const ByteView& v, std::uint64_t p, State& s) {
  std::uint64_t end = p;
  while (v.inside(end) && v[end] != ' ' && v[end] != '\r' && v[end] != '\n') ++end;
  const std::string_view name(reinterpret_cast<const char*>(v.data() + p), end - p);
  for (const auto& row : kEjlPaperNames) {
    if (row.name == name) {
      ApplyPaperCode(row.code, s);
      return;
    }
  }
}

// "@EJL SET ..." line: copies (CO=), quantity (QT=), duplex (DX=ON) and paper (PS=). Returns the
// LF position (or the end of the view).
std::uint64_t EjlSetLine(const ByteView& v, std::uint64_t p, State& s) {
  while (v.inside(p) && v[p] != '\n') {
    std::uint8_t b = v[p];
    int next = v.peek(p + 1);
    if (b == 'C' && next == 'O') {
      s.copies = AtoiAt(v, p + 3);
      p += 3;
    } else if (b == 'D' && next == 'X' && v.peek(p + 4) == 'N') {
      s.duplex = true;
      p += 5;
    } else if (b == 'Q' && next == 'T') {
      s.quantity = AtoiAt(v, p + 3);
      p += 4;
    } else if (b == 'P' && next == 'S' && v.peek(p + 2) == '=') {
      EjlPaperName(v, p + 3, s);
      p += 3;
    } else {
      ++p;
    }
  }
  return p;
}

void Finish(const State& s, PageCountResult& r) {
  std::uint64_t pages = SatAdd(s.formFeedPages ? s.formFeedPages : 1, s.skippedBlockPages);
  if (s.ifHeaders > pages) pages = s.ifHeaders;
  const std::uint64_t sides = s.sideEnds - (s.trailingBlankSide && !s.drawnSinceSideEnd ? 1 : 0);
  if (sides > pages) pages = sides;
  r.pages = hostscan::PageField(pages);
  std::uint64_t copies = SatMul(s.copies ? s.copies : 1, s.quantity ? s.quantity : 1);
  if (s.ifCopies > copies) copies = s.ifCopies;
  r.copies = ClampCopies(copies);
  r.color = s.color;
  r.duplex = s.duplex;
  r.paperLength = s.paperLength;
  r.paperWidth = s.paperWidth;
}

}  // namespace

// The first decimal parameter of the command whose letters follow `pos`: reads back to the GS
// that starts the command (at most 64 bytes), so only the digit run right after the GS counts.
std::uint32_t ParseEscPageNumber(const ByteView& v, std::uint64_t pos) {
  if (!v.inside(pos) || v[pos] == kGs) return 0;  // a command without parameters
  std::uint64_t value = 0;
  std::uint64_t power = 1;
  constexpr std::uint64_t kCap = UINT32_MAX;
  std::uint64_t stop = pos >= 63 ? pos - 63 : 0;
  for (std::uint64_t i = pos;; --i) {
    std::uint8_t b = v[i];
    if (IsDigit(b)) {
      std::uint64_t d = b - '0';
      // Past ten digits any non-zero digit saturates; the power stays bounded.
      if (power > 1'000'000'000ULL) {
        if (d) value = kCap;
      } else {
        value = std::min<std::uint64_t>(kCap, value + d * power);
        power *= 10;
      }
    } else {
      value = 0;
      power = 1;
    }
    if (i == 0 || i == stop || v[i - 1] == kGs) break;
  }
  return static_cast<std::uint32_t>(value);
}

HRESULT Scan(const ByteView& v, std::uint64_t start, PageCountResult& r) {
  State s;
  const std::uint64_t size = v.size();
  for (std::uint64_t p = start;; ++p) {
    p = kActive.next(v.data(), p, size);
    if (p >= size) break;
    const std::uint8_t b = v[p];
    switch (b) {
      case kFormFeed:
        s.formFeedPages = SatAdd(s.formFeedPages, s.perPageCopies ? s.perPageCopies : 1);
        s.drawnSinceSideEnd = false;
        break;
      case '@':
        if (v.startsWith(p, "@EJL")) {
          if (v.startsWith(p + 4, " SET ") && v.has(p, 10)) {
            p = EjlSetLine(v, p + 9, s);
          } else {
            // The colour devices enter the colour language ("@EJL EN LA=ESC/PAGE-COLOR").
            const std::uint64_t lf = v.find(p, '\n');
            if (v.startsWith(p + 4, " EN") && v.sub(p, lf - p).find(0, "ESC/PAGE-COLOR") < lf - p) {
              s.color = true;
            }
            p = lf;
          }
        }
        break;
      case 'E': {
        if (p < 2) break;
        if (CommandIs(v, p, "dps")) {
          // The side ends; the page count follows the sides, each printed once per copy.
          s.trailingBlankSide = !s.drawnSinceSideEnd && s.sideEnds > 0;
          s.sideEnds = SatAdd(s.sideEnds, s.perPageCopies ? s.perPageCopies : 1);
          s.drawnSinceSideEnd = false;
        } else if (CommandIs(v, p, "sd")) {
          if (p >= 3 && ParseEscPageNumber(v, p - 3) != 0) s.duplex = true;
        } else if (CommandIs(v, p, "sc")) {
          s.color = true;
        } else if (CommandIs(v, p, "ps")) {
          if (p >= 3) ApplyPaperCode(ParseEscPageNumber(v, p - 3), s);
        } else if (CommandIs(v, p, "ec")) {
          // The block ends at a GS after an 0xF0 mark; an 0x0C between them ends a page too.
          std::uint64_t q = p + 1;
          for (;;) {
            q = v.find(q, kMarkF0);
            if (q >= size) {
              p = size;  // no end mark: the block runs to the end of the file
              break;
            }
            if (v.peek(q + 1) == kGs) {
              p = q + 1;
              break;
            }
            if (v.peek(q + 1) == kFormFeed && v.peek(q + 2) == kGs) {
              s.skippedBlockPages = SatAdd(s.skippedBlockPages, 1);
              p = q + 2;
              break;
            }
            ++q;
          }
        }
        break;
      }
      case 'O':
        // The copy count stays in force for the following pages until the next coO/cuO: drivers
        // send it once per job (Ghostscript's escpage) or before each page.
        if (p >= 3 && v[p - 2] == 'c' && (v[p - 1] == 'o' || v[p - 1] == 'u')) {
          if (std::uint32_t n = ParseEscPageNumber(v, p - 3)) s.perPageCopies = ClampCopies(n);
        }
        break;
      case '{': {
        // Data command: its first parameter is the length of the data that follows the letter
        // after the "{"; the data is skipped whole so none of it is read as commands.
        std::uint32_t n = p >= 1 ? ParseEscPageNumber(v, p - 1) : 0;
        s.drawnSinceSideEnd = true;
        if (v.peek(p + 1) == 'I' && v.peek(p + 2) == 'F' && v.has(p, 28)) {
          s.ifHeaders = SatAdd(s.ifHeaders, 1);
          s.paperLength = (v[p + 16] * 256 + v[p + 17] + 100) / 300.0;
          s.paperWidth = (v[p + 18] * 256 + v[p + 19] + 100) / 300.0;
          if (v[p + 21] == 250 || v[p + 21] == 14) s.color = true;
          s.ifCopies = v[p + 27];
        }
        p = SatAdd(n, 1) >= size - p ? size : p + 1 + n;
        break;
      }
      default:
        break;
    }
  }
  Finish(s, r);
  return 0;
}

}  // namespace tallwick::escpage

extern "C" HRESULT GetTotalPageCount_ESC_PAGE(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::escpage::Scan, {.skipLeadingNul = true});
}
