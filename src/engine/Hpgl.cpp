// HP-GL/2 plot jobs, alone or inside PCL 5 with a PJL header: pages from PG and RP, copies from
// BP, plot size from PS or the PJL paper lines, colour from PJL RENDERMODE and PCL colour
// settings. Label text (LB, BL) is skipped: it is printed, not obeyed.
#include <algorithm>
#include <map>
#include <vector>

#include "engine/ActiveBytes.h"
#include "engine/Frame.h"
#include "engine/HostScan.h"
#include "engine/PclEscape.h"
#include "engine/PjlValue.h"

namespace tallwick::hpgl {

namespace {

using pcl::EscapeParameter;
using pcl::EscapeReader;
using pcl::kEsc;

constexpr std::uint8_t kEtx = 0x03;  // the default label terminator
constexpr ActiveBytes kActive{kEsc, ')', 'B', 'L', 'D', 'P', 'R', 'S', '@'};

// Plot data is dense with mnemonics (PA, PD, PU, ...), so the main loop steps over every byte
// pair that cannot start one of the constructs acted on: a table indexed by two bytes.
class ActivePairs {
 public:
  ActivePairs() : set_(65536, 0) {
    for (int second = 0; second < 256; ++second) {
      for (std::uint8_t first : {kEsc, std::uint8_t(')'), std::uint8_t('@')}) set_[first << 8 | second] = 1;
    }
    for (const char* pair : {"BP", "BL", "LB", "DT", "PG", "PE", "PS", "RP", "SP", "PC"})
      set_[std::uint8_t(pair[0]) << 8 | std::uint8_t(pair[1])] = 1;
  }
  // The first position at or after `pos` that may start a construct, or `size`.
  std::uint64_t next(const std::uint8_t* d, std::uint64_t pos, std::uint64_t size) const {
    if (size == 0) return size;
    const std::uint8_t* table = set_.data();
    while (pos + 1 < size && !table[d[pos] << 8 | d[pos + 1]]) ++pos;
    if (pos + 1 == size && !kActive[d[pos]]) ++pos;
    return pos;
  }

 private:
  std::vector<std::uint8_t> set_;
};

const ActivePairs& Pairs() {
  static const ActivePairs pairs;
  return pairs;
}

std::uint8_t Upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c; }

std::uint64_t FindEither(const ByteView& v, std::uint64_t from, std::uint8_t a, std::uint8_t b) {
  for (std::uint64_t p = from; p < v.size(); ++p)
    if (v[p] == a || v[p] == b) return p;
  return v.size();
}

// A decimal number (optional sign) at pos; `end` is the byte after it, or pos when none is there.
std::int64_t Number(const ByteView& v, std::uint64_t pos, std::uint64_t& end, bool& present) {
  std::int64_t value = 0;
  present = v.decimal(pos, value, end, UINT32_MAX);
  if (!present) end = pos;
  return value;
}

class HpglScan {
 public:
  HpglScan(const ByteView& v, std::uint64_t start) : v_(v), size_(v.size()), pos_(start) {}
  void Run();
  void Fill(PageCountResult& r) const;

 private:
  void Escape();
  void BeginPlot();
  void PlotSize();
  void Pjl();
  void SelectPen();
  void PenColour();
  bool PenInColour(std::int64_t pen) const;
  // Moves to `target`, the last byte consumed; at or past the end the scan is over.
  void ConsumeTo(std::uint64_t target) {
    if (target >= size_) {
      pos_ = size_;
      ended_ = true;
    } else {
      pos_ = target;
    }
  }

  const ByteView& v_;
  const std::uint64_t size_;
  std::uint64_t pos_;
  bool ended_ = false;

  std::uint64_t pages_ = 0;
  std::uint64_t copies_ = 0;
  bool colour_ = false;
  double plotLength_ = 0.0, plotWidth_ = 0.0;
  double pjlLength_ = 0.0, pjlWidth_ = 0.0;
  std::uint8_t labelTerminator_ = kEtx;
  std::int64_t pen_ = 0;
  std::map<std::int64_t, bool> assignedColour_;  // pens given a colour by PC: true when not grey
};

void HpglScan::Run() {
  const ActivePairs& pairs = Pairs();
  while (!ended_) {
    pos_ = pairs.next(v_.data(), pos_, size_);
    if (pos_ >= size_) break;
    const std::uint8_t b = v_[pos_];
    const int next = v_.peek(pos_ + 1);
    switch (b) {
      case kEsc:
        Escape();
        break;
      case ')':
        // To the LF, or in front of an ESC so that the escape is still read.
        ConsumeTo(FindEither(v_, pos_ + 1, '\n', kEsc) - 1);
        break;
      case 'B':
        if (next == 'P') {
          BeginPlot();
        } else if (next == 'L') {
          // BL: label text into the buffer, up to the terminator.
          ConsumeTo(FindEither(v_, pos_ + 2, labelTerminator_, kEsc) - 1);
        }
        break;
      case 'L':
        if (next == 'B') ConsumeTo(FindEither(v_, pos_ + 2, labelTerminator_, kEsc) - 1);
        break;
      case 'D':
        // DT t: the label terminator for the following labels; "DT;" restores ETX.
        if (next == 'T' && v_.inside(pos_ + 2)) {
          std::uint8_t t = v_[pos_ + 2];
          if (t == ';') {
            labelTerminator_ = kEtx;
          } else if (t != 0 && t != '\n' && t != kEsc) {
            labelTerminator_ = t;
            pos_ += 2;
          }
        }
        break;
      case 'P':
        if (next == 'G') {
          pages_ = SatAdd(pages_, 1);
        } else if (next == 'E') {
          // Encoded polyline: its data runs to the next ";".
          ConsumeTo(v_.find(pos_ + 2, ';'));
        } else if (next == 'S') {
          PlotSize();
        } else if (next == 'C') {
          PenColour();
        }
        break;
      case 'R':
        if (next == 'P') {
          // RP n replots the page n times: a copy count, with the copies ceiling.
          std::uint64_t end;
          bool present;
          std::int64_t n = Number(v_, pos_ + 2, end, present);
          pages_ = SatAdd(pages_, present && n > 0 ? ClampCopies(static_cast<std::uint64_t>(n)) : 1);
          pos_ = std::max(pos_ + 1, end - 1);
        }
        break;
      case 'S':
        if (next == 'P') SelectPen();
        break;
      case '@':
        Pjl();
        break;
      default:
        break;
    }
    if (!ended_) ++pos_;
  }
}

void HpglScan::Escape() {
  // Colour components of ESC * v # A/B/C are compared within one sequence.
  std::uint32_t components[3] = {0, 0, 0};
  EscapeReader reader(v_, pos_);
  EscapeParameter p;
  while (reader.Next(p)) {
    const std::uint8_t c1 = reader.parameterChar(), g = reader.group(), u = Upper(p.command);
    if (c1 == '&' && (g == 'b' || g == 'n') && u == 'W') {
      reader.SkipData(p.value);
    } else if (c1 == '*' && g == 'b' && (u == 'V' || u == 'W')) {
      reader.SkipData(p.value);
    } else if (c1 == '*' && (g == 'c' || g == 'g' || g == 'i' || g == 'l' || g == 'm' || g == 'o') && u == 'W') {
      reader.SkipData(p.value);  // also colour lookup tables, dither matrices, viewing illuminants
    } else if ((c1 == '(' || c1 == ')') && g == 's' && u == 'W') {
      reader.SkipData(p.value);  // font headers and character data
    } else if (c1 == '*' && g == 'v' && u >= 'A' && u <= 'C') {
      components[u - 'A'] = p.value;
    } else if (c1 == '*' && g == 'v' && u == 'W') {
      // Configure image data: a pixel encoding above 1 (direct by pixel/plane) is colour.
      if (v_.peek(p.at + 2) > 1) colour_ = true;
      reader.SkipData(p.value);
    }
    if (reader.cutOff()) break;
  }
  if (components[0] != components[1] || components[1] != components[2]) colour_ = true;
  if (reader.cutOff()) {
    pos_ = size_;
    ended_ = true;
  } else {
    pos_ = reader.position();
  }
}

// In the default palette pen 0 is white (no ink) and pen 1 black; the others are colours
// unless PC gave them a grey.
bool HpglScan::PenInColour(std::int64_t pen) const {
  const auto it = assignedColour_.find(pen);
  if (it != assignedColour_.end()) return it->second;
  return pen >= 2;
}

void HpglScan::SelectPen() {
  bool present;
  std::uint64_t end;
  const std::int64_t n = Number(v_, pos_ + 2, end, present);
  pen_ = present ? n : 0;  // "SP;" puts the pen away
  if (PenInColour(pen_)) colour_ = true;
  pos_ = std::max(pos_ + 1, end - 1);
}

// PC pen,red,green,blue gives a pen its colour; "PC pen" and "PC;" restore the default.
void HpglScan::PenColour() {
  bool present;
  std::uint64_t end;
  std::int64_t values[4] = {0, 0, 0, 0};
  int count = 0;
  std::uint64_t q = pos_ + 2;
  while (count < 4) {
    values[count] = Number(v_, q, end, present);
    if (!present) break;
    ++count;
    if (v_.peek(end) == '.') {
      // A fraction: whole numbers tell grey from colour closely enough.
      for (++end; end < size_ && v_[end] >= '0' && v_[end] <= '9';) ++end;
    }
    if (end >= size_ || v_[end] != ',') break;
    q = end + 1;
  }
  if (count == 0) {
    assignedColour_.clear();
  } else if (count < 4) {
    assignedColour_.erase(values[0]);
  } else if (assignedColour_.size() < 4096 || assignedColour_.count(values[0])) {
    assignedColour_[values[0]] = values[1] != values[2] || values[2] != values[3];
  }
  if (pen_ != 0 && PenInColour(pen_)) colour_ = true;
  pos_ = std::max(pos_ + 1, (count ? end : pos_ + 2) - 1);
}

void HpglScan::BeginPlot() {
  // BP kind,value pairs: 1 a quoted name, 2 the copies, 3-5 numbers passed over.
  std::uint64_t q = pos_ + 2;
  while (q < size_ && v_[q] >= '1' && v_[q] <= '5') {
    const std::uint8_t kind = v_[q];
    std::uint64_t valueAt = q + 2;
    std::uint64_t end = valueAt;
    if (kind == '1') {
      if (v_.peek(valueAt) == '"') ++valueAt;
      end = v_.find(valueAt, '"');
      if (end >= size_) return ConsumeTo(size_);
      ++end;
    } else {
      bool present;
      std::int64_t n = Number(v_, valueAt, end, present);
      if (kind == '2' && present && n > 0) copies_ = SatAdd(copies_, static_cast<std::uint64_t>(n));
    }
    q = end + 1;  // the separator after the pair
  }
  ConsumeTo(q - 1);
}

void HpglScan::PlotSize() {
  bool present;
  std::uint64_t end;
  std::int64_t first = Number(v_, pos_ + 2, end, present);
  std::int64_t second = 0;
  if (present && end < size_) {
    std::uint64_t secondEnd;
    second = Number(v_, end + 1, secondEnd, present);
    if (present) end = secondEnd;
  }
  // PS is given in plotter units of 0.025 mm (1016 to the inch); a size of zero or less is none.
  plotLength_ = first > 0 ? static_cast<double>(first) / 1016.0 : 0.0;
  plotWidth_ = first > 0 && second > 0 ? static_cast<double>(second) / 1016.0 : 0.0;
  pos_ = std::max(pos_ + 1, end - 1);
}

void HpglScan::Pjl() {
  const std::uint64_t p = pos_, r = size_ - p;
  // (value - 2) / 720 inch; a value below 2 gives no size.
  auto inches = [&](std::uint64_t at) {
    std::uint64_t q = at;
    while (q < size_ && (v_[q] == ' ' || v_[q] == '\t')) ++q;
    bool present;
    std::uint64_t end;
    std::int64_t n = Number(v_, q, end, present);
    return present && n > 2 ? static_cast<double>(n - 2) / 720.0 : 0.0;
  };
  if (r > 19 && v_.startsWith(p, "@PJL SET RENDERMODE")) {
    const std::uint64_t q = hostpjl::SkipBlanksAndEquals(v_, p + 19);
    hostpjl::PjlValue value = hostpjl::ReadPjlValue(v_, q, hostpjl::PjlEnd::Lf, 32);
    if (value.ok) {
      if (value.startsWith(v_, "COLO")) {
        colour_ = true;
        Debug("Plinq.dll!GetTotalPageCount_PCL: %llX Color print!\n", static_cast<unsigned long long>(p));
      }
      pos_ = value.end;
    }
  } else if (r > 22 && v_.startsWith(p, "@PJL SET PAPERWIDTH")) {
    pjlWidth_ = inches(p + 22);
    pos_ = p + 18;
  } else if (r > 22 && v_.startsWith(p, "@PJL SET PAPERLENGTH")) {
    pjlLength_ = inches(p + 23);
    pos_ = p + 19;
  } else if (r >= 5 && v_.startsWith(p, "@PJL")) {
    ConsumeTo(v_.find(p, '\n'));
  }
}

void HpglScan::Fill(PageCountResult& r) const {
  r.pages = hostscan::PageField(pages_);
  r.copies = ClampCopies(copies_);
  r.color = colour_;
  r.duplex = 0;
  if (pjlLength_ > 0.0) {
    r.paperLength = pjlLength_;
    r.paperWidth = pjlWidth_;
  } else {
    r.paperLength = plotLength_;
    r.paperWidth = plotWidth_;
  }
}

HRESULT Scan(const ByteView& v, std::uint64_t start, PageCountResult& r) {
  HpglScan scan(v, start);
  scan.Run();
  scan.Fill(r);
  return 0;
}

}  // namespace

}  // namespace tallwick::hpgl

extern "C" HRESULT GetTotalPageCount_HPGL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::hpgl::Scan, {.skipLeadingNul = true, .defaultCopies = 0});
}
