// PCL 5 jobs as drivers write them: a PJL header, PCL escape sequences, raster data and form
// feeds. Pages, copies, colour, duplex and paper size come from whichever of these the job carries.
#include "engine/Pcl.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "engine/Frame.h"
#include "engine/HostScan.h"
#include "engine/PclEscape.h"

namespace tallwick::pcl {

namespace {

constexpr std::uint8_t kFormFeed = 0x0C;

struct PaperName {
  std::string_view name;
  double width, length;
};

// LEDGER and HALFLETTER are landscape, as drivers name them.
constexpr PaperName kPaperNames[] = {
    {"EXECUTIVE", 7.25, 10.5}, {"LETTER", 8.5, 11.0},   {"LEGAL", 8.5, 14.0},
    {"LEDGER", 17.0, 11.0},    {"A5", 5.83, 8.27},      {"A4", 8.27, 11.69},
    {"A3", 11.69, 16.54},      {"ISO_A5", 5.83, 8.27},  {"ISO_A4", 8.27, 11.69},
    {"ISO_A3", 11.69, 16.54},  {"JISB5", 7.17, 10.12},  {"JISB4", 9.84, 13.94},
    {"MONARCH", 3.875, 7.5},   {"COM10", 4.125, 9.5},   {"DL", 4.33, 8.66},
    {"C5", 6.38, 9.02},        {"A6", 4.13, 5.83},      {"HALFLETTER", 8.5, 5.5},
    {"JPOST", 3.94, 5.83},
};

struct PaperCode {
  std::uint32_t code;
  double width, length;
};

constexpr PaperCode kPaperCodes[] = {
    {1, 7.25, 10.5},  {2, 8.5, 11.0},    {3, 8.5, 14.0},    {6, 17.0, 11.0},  {25, 5.83, 8.27},
    {26, 8.27, 11.69}, {27, 11.69, 16.54}, {45, 7.17, 10.12}, {46, 9.84, 13.94}, {100, 6.93, 9.84},
    {80, 3.875, 7.5}, {81, 4.125, 9.5},  {90, 4.33, 8.66},  {91, 6.38, 9.02},
};

// Bytes the main loop acts on; everything else is stepped over in bulk.
constexpr std::array<bool, 256> MakeActive() {
  std::array<bool, 256> t{};
  t[kFormFeed] = t[kEsc] = t['!'] = t[')'] = t['@'] = t[0xCD] = true;
  return t;
}
constexpr std::array<bool, 256> kActive = MakeActive();

std::uint8_t Upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c; }

// First position at or after `from` holding `a` or `b`, or size().
std::uint64_t FindEither(const ByteView& v, std::uint64_t from, std::uint8_t a, std::uint8_t b) {
  const std::uint8_t* d = v.data();
  for (std::uint64_t p = from; p < v.size(); ++p)
    if (d[p] == a || d[p] == b) return p;
  return v.size();
}

// First position at or after `from` holding `a`, `b` or `c`, or size().
std::uint64_t FindAny(const ByteView& v, std::uint64_t from, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const std::uint8_t* d = v.data();
  for (std::uint64_t p = from; p < v.size(); ++p)
    if (d[p] == a || d[p] == b || d[p] == c) return p;
  return v.size();
}

// A number as atoi reads it (blanks, sign, digits), bounded by the view and saturating.
bool AtoiAt(const ByteView& v, std::uint64_t pos, std::int64_t& value) {
  while (v.inside(pos) && (v[pos] == ' ' || v[pos] == '\t')) ++pos;
  std::uint64_t end;
  return v.decimal(pos, value, end);
}

// A PJL copy count: negative asks for nothing, huge values stop at the ceiling.
std::uint32_t PjlCount(std::int64_t value) { return value < 0 ? 0 : ClampCopies(static_cast<std::uint64_t>(value)); }

class PclScan {
 public:
  PclScan(const ByteView& view, std::uint64_t start) : v_(view), d_(view.data()), size_(view.size()), pos_(start), prescribe_(view) {}

  void Run();
  void Fill(PageCountResult& r) const;

 private:
  void Escape();
  void Act(EscapeReader& reader, const EscapeParameter& p);
  void Pjl();
  bool PjlValue(std::uint64_t valueAt, std::uint64_t& end, std::uint64_t maxLength, bool stopAtCr) const;

  const ByteView v_;
  const std::uint8_t* d_;
  const std::uint64_t size_;
  std::uint64_t pos_;
  bool ended_ = false;  // a construct ran past the end of the file
  PrescribeSkipper prescribe_;

  std::uint32_t formFeeds_ = 0;
  std::uint32_t ejects_ = 0;  // ESC & l 0 H that ended a page with raster graphics
  bool rasterOnPage_ = false;  // raster graphics started since the last page eject
  std::uint32_t copyCommands_ = 0;
  // The last counted copies command has had no page after it yet (no raster, form feed or
  // eject): a reset and a copy count appended to a job start no page.
  bool copiesWithoutPage_ = false;
  std::uint32_t copiesBeforeCommand_ = 1;  // the copy count before the last counted command
  bool pageEnded_ = true;  // a page ended since the last counted copies command
  bool inRaster_ = false;
  std::uint32_t lastCopies_ = 1;
  std::uint32_t pjlQuantity_ = 0;
  std::uint32_t pjlCopies_ = 0;
  std::uint32_t pageMarks_ = 0;
  std::uint32_t rasterPages_ = 0;
  std::uint32_t transparencyResets_ = 0;
  bool colour_ = false, grey_ = false, colourMode_ = false, duplex_ = false;
  double paperLength_ = 0.0, paperWidth_ = 0.0;
};

void PclScan::Run() {
  prescribe_.SkipPrescribeBlocks(pos_);
  while (pos_ < size_ && !ended_) {
    if (!kActive[d_[pos_]]) {
      ++pos_;
      while (pos_ < size_ && !kActive[d_[pos_]]) ++pos_;
      continue;
    }
    switch (d_[pos_]) {
      case kFormFeed:
        if (formFeeds_ < UINT32_MAX) ++formFeeds_;
        pageEnded_ = true;
        rasterOnPage_ = false;
        copiesWithoutPage_ = false;
        break;
      case kEsc:
        Escape();
        break;
      case '!':
        prescribe_.SkipPrescribeBlocks(pos_);
        break;
      case ')': {
        // The walk stops in front of the LF, ESC or form feed, so that an escape or a page end
        // there is still read: a ")" in printed text is common.
        std::uint64_t stop = FindAny(v_, pos_ + 1, '\n', kEsc, kFormFeed);
        pos_ = stop - 1;
        break;
      }
      case '@':
        Pjl();
        break;
      case 0xCD:
        // A binary block with its length at offset 9.
        if (size_ - pos_ > 20 && d_[pos_ + 1] == 0xCA && d_[pos_ + 2] == 0x10) {
          std::uint64_t q = pos_ + 19 + d_[pos_ + 9];
          if (q < size_) pos_ = q;
        }
        break;
    }
    ++pos_;
  }
}

void PclScan::Escape() {
  EscapeReader reader(v_, pos_);
  if (reader.kind() == EscapeReader::Kind::Lonely && d_[pos_ + 1] == 'E') {
    // A reset: a copies command with no page since is undone by it and set up no page.
    pageEnded_ = true;
    if (copiesWithoutPage_) {
      --copyCommands_;
      lastCopies_ = copiesBeforeCommand_;
      copiesWithoutPage_ = false;
    }
  }
  EscapeParameter p;
  while (reader.Next(p)) {
    Act(reader, p);
    if (reader.cutOff()) break;
  }
  if (reader.cutOff()) ended_ = true;
  pos_ = reader.position();
}

void PclScan::Act(EscapeReader& r, const EscapeParameter& p) {
  const std::uint8_t c1 = r.parameterChar(), g = r.group(), c = p.command, u = Upper(p.command);
  const std::uint32_t value = p.value;
  switch (c1) {
    case '%':
      if (c == 'B') {
        // HP-GL/2 inside the job: skip to the return to PCL (ESC % 0 A or ESC % 1 A).
        std::uint64_t q = p.at + 1;
        for (;;) {
          q = v_.find(q, kEsc);
          if (q >= size_) {
            r.MoveTo(size_);
            return;
          }
          if (v_.has(q, 4) && d_[q + 1] == '%' && (d_[q + 2] == '0' || d_[q + 2] == '1') && d_[q + 3] == 'A') {
            r.MoveTo(q + 3);
            r.Finish();
            return;
          }
          ++q;
        }
      }
      return;
    case '&':
      switch (g) {
        case 'a':
          if (u == 'N') {
            // Not when it directly follows ESC * v 0 N.
            std::uint64_t at = p.at;
            bool afterReset = at >= 8 && d_[at - 8] == '*' && d_[at - 7] == 'v' && d_[at - 6] == '0' && d_[at - 5] == 'N';
            if (!afterReset && pageMarks_ < UINT32_MAX) ++pageMarks_;
          } else if (u == 'V') {
            r.MoveTo(FindEither(v_, p.at + 1, kEsc, kFormFeed) - 1);
            r.Finish();
          }
          return;
        case 'b':
          if (u == 'M' && value == 1) grey_ = true;
          else if (u == 'W') r.SkipData(value);
          return;
        case 'l':
          if (u == 'A') {
            for (const auto& row : kPaperCodes)
              if (row.code == value) {
                paperWidth_ = row.width;
                paperLength_ = row.length;
                break;
              }
          } else if (u == 'H') {
            // ESC & l 1 H picks the upper tray (hpcups and gutenprint send it for mono
            // printers), so it says nothing about colour.
            if (value == 0) {
              // Eject page: some drivers end their pages so instead of with a form feed. An
              // eject with nothing drawn since the last one prints no page.
              if (rasterOnPage_ && ejects_ < UINT32_MAX) ++ejects_;
              rasterOnPage_ = false;
              pageEnded_ = true;
              copiesWithoutPage_ = false;
            }
          } else if (u == 'S') {
            if (value > 0) duplex_ = true;
          } else if (u == 'X') {
            // Counted once per page: drivers repeat the command within one page set-up.
            if (pageEnded_) copiesBeforeCommand_ = lastCopies_;
            // A copy count of 0 would make the job free; the printer prints such a job once.
            lastCopies_ = value == 0 ? 1 : ClampCopies(value);
            if (pageEnded_ && copyCommands_ < UINT32_MAX) {
              ++copyCommands_;
              copiesWithoutPage_ = true;
            }
            pageEnded_ = false;
          }
          return;
        case 'n':
          if (u == 'M') grey_ = true;
          else if (u == 'W') r.SkipData(value);
          return;
        case 'p':
          if (c == 'X') {
            r.MoveTo(FindEither(v_, p.at + 1, kEsc, ' ') - 1);
            r.Finish();
          }
          return;
      }
      return;
    case '*':
      switch (g) {
        case 'b':
          if (u == 'M') {
            if (value == 0 && v_.inside(p.at + 1) && d_[p.at + 1] != kEsc) r.MoveTo(p.at + 1);
          } else if (u == 'V' || u == 'W') {
            r.SkipData(value);
          }
          return;
        case 'c':
        case 'i':  // viewing illuminant
        case 'l':  // colour lookup table
        case 'm':  // dither matrix
        case 'o':
          if (u == 'W') r.SkipData(value);
          return;
        case 'g':
          if (u == 'W') {
            // Configure raster data: its second byte counts the colour components (1 = black
            // only, 3 or 4 = CMY or KCMY), the way inkjet drivers say that a page is in colour.
            if (v_.inside(p.at + 2) && d_[p.at + 2] >= 3) colour_ = true;
            r.SkipData(value);
          }
          return;
        case 'p':
          if (c == 'X' || c == 'Y') {
            std::uint64_t q = p.at;
            while (q + 1 < size_) {
              std::uint8_t n = d_[q + 1];
              if (n == kEsc || n == ' ' || n == kFormFeed) break;
              ++q;
              if (n == 0x80 && q + 1 < size_ && d_[q + 1] != kEsc) ++q;
            }
            if (q + 1 >= size_) q = size_;
            r.MoveTo(q);
            r.Finish();
          }
          return;
        case 'r':
          // The raster data is walked, not searched over: drivers that start raster graphics
          // once per job end their pages with form feeds inside it.
          if (u == 'A') {
            inRaster_ = rasterOnPage_ = true;
            copiesWithoutPage_ = false;
          } else if (u == 'U') {
            // Planes per row (-3 CMY, -4 KCMY, 3 RGB; the reader drops the sign), set by colour
            // inkjet drivers; 1 is black only.
            if (value >= 3) colour_ = true;
          } else if (u == 'B' || u == 'C') {
            if (inRaster_ && v_.startsWith(p.at + 1, "\x1b%-12345") && rasterPages_ < UINT32_MAX) ++rasterPages_;
            inRaster_ = false;
          }
          return;
        case 'v':
          if (u == 'A' || u == 'B' || u == 'C') {
            if (value > 0 && value < 255) colour_ = true;
          } else if (u == 'N') {
            if (value == 0 && transparencyResets_ < UINT32_MAX) ++transparencyResets_;
          } else if (u == 'W') {
            if (v_.inside(p.at + 2) && d_[p.at + 2] > 1) colour_ = true;
            r.SkipData(value);
          }
          return;
      }
      return;
    case '(':
      if ((g == 'f' || g == 's') && u == 'W') r.SkipData(value);
      return;
    case ')':
      if (g == 's' && u == 'W') r.SkipData(value);
      return;
  }
}

// True when an LF (or, with stopAtCr, a CR) ends the value at `valueAt` within maxLength bytes;
// `end` is then the terminator's position.
bool PclScan::PjlValue(std::uint64_t valueAt, std::uint64_t& end, std::uint64_t maxLength, bool stopAtCr) const {
  std::uint64_t limit = std::min(size_, SatAdd(valueAt, maxLength + 1));
  for (std::uint64_t q = valueAt; q < limit; ++q) {
    if (d_[q] == '\n' || (stopAtCr && d_[q] == '\r')) {
      end = q;
      return true;
    }
  }
  return false;
}

void PclScan::Pjl() {
  const std::uint64_t p = pos_, r = size_ - p;
  auto is = [&](std::string_view lit) { return v_.startsWith(p, lit); };
  std::uint64_t end;
  std::int64_t number;
  if (r > 13 && is("@PJL SET QTY=")) {
    if (PjlValue(p + 13, end, 31, false)) {
      pjlQuantity_ = AtoiAt(v_, p + 13, number) ? PjlCount(number) : 0;
      Debug("Plinq.dll!GetTotalPageCount: %llX found QTY command %u!\n", static_cast<unsigned long long>(p), pjlQuantity_);
      pos_ = end;
    }
  } else if (r > 34 && is("@PJL SET COLORMODE=COLOR")) {
    colourMode_ = true;
    pos_ = p + 24;
  } else if (r > 16 && is("@PJL SET COPIES=")) {
    if (PjlValue(p + 16, end, 31, false)) {
      pjlCopies_ = AtoiAt(v_, p + 16, number) ? PjlCount(number) : 0;
      Debug("Plinq.dll!GetTotalPageCount: %llX found COPIES command %u!\n", static_cast<unsigned long long>(p), pjlCopies_);
      pos_ = end;
    }
  } else if (r > 15 && is("@PJL SET PAPER") && (d_[p + 14] == '=' || d_[p + 14] == ' ')) {
    // Blanks around the equals sign as brlaser writes them ("@PJL SET PAPER = A4").
    std::uint64_t q = p + 14;
    while (q < size_ && (d_[q] == ' ' || d_[q] == '=')) ++q;
    if (PjlValue(q, end, 31, true)) {
      std::string_view name(reinterpret_cast<const char*>(d_ + q), end - q);
      for (const auto& row : kPaperNames)
        if (row.name == name) {
          paperWidth_ = row.width;
          paperLength_ = row.length;
          break;
        }
      pos_ = end;
    }
  } else if (r > 19 && is("@PJL SET RENDERMODE")) {
    std::uint64_t q = p + 19;
    while (q < size_ && (d_[q] == ' ' || d_[q] == '=')) ++q;
    if (PjlValue(q, end, 32, false)) {
      if (v_.startsWith(q, "COLO") && q + 4 <= end) {
        colour_ = true;
        Debug("Plinq.dll!GetTotalPageCount_PCL: %llX Color print!\n", static_cast<unsigned long long>(p));
      } else if (v_.startsWith(q, "GRAY") && q + 4 <= end) {
        grey_ = true;
        Debug("Plinq.dll!GetTotalPageCount_PCL: %llX Greyscale print!\n", static_cast<unsigned long long>(p));
      }
      pos_ = end;
    }
  } else if (r > 18 && is("@PJL SET DUPLEX=ON")) {
    duplex_ = true;
    pos_ = p + 18;
  } else if (r > 22 && is("@PJL SET PLANESINUSE=1")) {
    grey_ = true;
    pos_ = p + 22;
  } else if (r >= 27 && is("@PJL SET DATAMODE=GRAYSCALE")) {
    grey_ = true;
    pos_ = p + 27;
  } else if (r > 22 && is("@PJL SET PAPERWIDTH")) {
    // A width of zero or less is no paper size.
    if (AtoiAt(v_, p + 22, number)) paperWidth_ = number > 2 ? static_cast<double>(number - 2) / 720.0 : 0.0;
    pos_ = p + 19;
  } else if (r > 22 && is("@PJL SET PAPERLENGTH")) {
    if (AtoiAt(v_, p + 23, number)) paperLength_ = number > 1 ? static_cast<double>(number - 1) / 720.0 : 0.0;
    pos_ = p + 20;
  } else if (r > 4 && is("@PJL")) {
    pos_ = v_.find(p, '\n');
  }
}

void PclScan::Fill(PageCountResult& r) const {
  std::uint64_t pages = 0;
  const std::uint64_t ejected = std::uint64_t(formFeeds_) + ejects_;
  // Drivers that set the copies on every page count by those commands, but a job never prints
  // fewer pages than it ejects (two jobs sent as one, or a reset and a copy count appended).
  const std::uint32_t pageSetups = copyCommands_ - (copiesWithoutPage_ ? 1 : 0);
  if (copyCommands_ >= 2) pages = std::max<std::uint64_t>(pageSetups, ejected);
  else if (ejected != 0) pages = ejected;
  else if (pageMarks_ != 0) pages = pageMarks_;
  else if (rasterPages_ != 0) pages = rasterPages_;
  else if (transparencyResets_ != 0) pages = transparencyResets_ - 1;
  r.pages = hostscan::PageField(pages);
  r.copies = std::max({lastCopies_, pjlQuantity_, pjlCopies_});
  r.color = grey_ && !colourMode_ ? 0 : colour_;
  r.duplex = duplex_;
  r.paperLength = paperLength_;
  r.paperWidth = paperWidth_;
}

}  // namespace

std::uint64_t PrescribeSkipper::FindExit(std::uint64_t from) {
  // Every later search starts at or after an earlier one; while it starts no later than the
  // answer found then, the answer is the same.
  if (searchedFrom_ != UINT64_MAX && from >= searchedFrom_ && from + 4 <= exitAt_) return exitAt_;
  const std::uint64_t size = view_.size();
  const std::uint8_t* d = view_.data();
  std::uint64_t q = from + 4;
  std::uint64_t found = size;
  while (q < size) {
    const void* hit = std::memchr(d + q, ';', size - q);
    if (!hit) break;
    q = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - d);
    if (view_.startsWithNoCase(q - 4, "EXIT")) {
      found = q;
      break;
    }
    ++q;
  }
  searchedFrom_ = from;
  exitAt_ = found;
  return found;
}

void PrescribeSkipper::SkipPrescribeBlocks(std::uint64_t& position) {
  const std::uint64_t p = position;
  if (!view_.has(p, 3) || view_[p] != '!' || (view_[p + 1] != 'R' && view_[p + 1] != 'r') || view_[p + 2] != '!') return;
  std::uint64_t semicolon = FindExit(p);
  if (semicolon < view_.size() && semicolon + 1 < view_.size()) position = semicolon;
}

HRESULT ScanPcl(const ByteView& view, std::uint64_t start, PageCountResult& result) {
  PclScan scan(view, start);
  scan.Run();
  scan.Fill(result);
  return 0;
}

HRESULT ScanUnixTextPcl(const ByteView& view, std::uint64_t start, PageCountResult& result) {
  PrescribeSkipper prescribe(view);
  std::uint64_t q = start;
  prescribe.SkipPrescribeBlocks(q);
  std::uint32_t pages = 0;
  while (q < view.size()) {
    q = view.find(q, kEsc);
    if (q >= view.size()) break;
    if (view.startsWith(q, "\x1b&l0h1") && pages < UINT32_MAX) ++pages;
    ++q;
  }
  result = DefaultResult(1);
  result.pages = hostscan::PageField(pages);
  return 0;
}

}  // namespace tallwick::pcl

extern "C" {

HRESULT GetTotalPageCount_PCL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::pcl::ScanPcl, {.skipLeadingNul = true});
}

HRESULT GetTotalPageCount_UnixTextPCL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::pcl::ScanUnixTextPcl, {.skipLeadingNul = true});
}

}  // extern "C"
