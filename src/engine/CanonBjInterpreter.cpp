/*
 * Interprets the Canon BJ raster segment of a print stream and folds the page count, colour and
 * paper size it finds into a shared result. RunBjMode builds a fresh interpreter, whose Run loop
 * takes bytes from the stream and sends them to handlers through tables indexed by command byte.
 * Commands opened by ESC ( or ESC [ go through Counted, which sets count_ before the handler runs
 * and realigns the stream after it. Handlers only update the page format and raster state;
 * RunBjMode merges these once Run has stopped at ESC @ or at the end of the data.
 */
#include "engine/CanonBjInterpreter.h"

#include <algorithm>

#include "engine/EscpInterpreter.h"
#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::canon {

// The arguments are evaluated only while tracing is on, so a stream read placed inside them must
// be one that the code can do without.
#define TRACE(...)                                \
  do {                                            \
    if (trace_) ::tallwick::Debug(__VA_ARGS__);   \
  } while (0)

namespace {

constexpr int kEsc = 0x1B;
constexpr std::uint32_t kSheetFormatCount = 46;

// Multiplies in 64 bits, where two 32-bit factors cannot overflow, then truncates and caps the
// quotient: 5 tenths of an inch at 360 dpi give 5 * 360 / 10 = 180 dots. The divisor must not be
// zero.
std::uint32_t MulDiv(std::uint32_t value, std::uint32_t num, std::uint32_t den) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{value} * num / den, UINT32_MAX));
}

}  // namespace

// A null entry means the byte has no handler; Run and Counted both test for that and fall back to
// Default.
struct BjInterpreter::Tables {
  Handler root[256] = {};
  Handler escParen[256] = {};
  Handler escBracket[256] = {};
};

namespace {

using B = BjInterpreter;

// Handlers in the two ESC tables may rely on count_, while root handlers get no count of their own
// and would see the one left by an earlier command. Letter case matters: 'c' sets the printing
// method, 'C' carries a palette image.
BjInterpreter::Tables BuildTables() {
  BjInterpreter::Tables t;
  t.root[0x0A] = &B::LineFeed;
  t.root[0x0C] = &B::FormFeed;
  t.root[0x0D] = &B::CarriageReturn;
  auto& p = t.escParen;
  p['a'] = &B::SetPageMode;
  p['b'] = &B::SetDataCompression;
  p['c'] = &B::SetPrintingMethod;
  p['d'] = &B::SetRasterResolution;
  p['e'] = &B::RasterSkip;
  p['f'] = &B::ColorPalette;
  p['g'] = &B::SetPageMargins;
  p['l'] = &B::SetMediaSupplyMethod;
  p['m'] = &B::IndentifyInkCartridge;
  p['n'] = &B::MoveByRasterLine;
  p['o'] = &B::SetUnitForMoveByRasterLine;
  p['p'] = &B::SetExtendedPageMargins;
  p['q'] = &B::SetPageID;
  p['A'] = &B::CMYKRasterImage;
  p['C'] = &B::PaletteRasterImage;
  p['F'] = &B::RasterImageWithoutColorSelection;
  t.escBracket['K'] = &B::SetInitialCondition;
  return t;
}

// The tables are built on first use and shared read-only by all interpreters, as they hold member
// pointers and no job state.
const BjInterpreter::Tables& SharedTables() {
  static const BjInterpreter::Tables tables = BuildTables();
  return tables;
}

}  // namespace

int BjInterpreter::Default(int byte) {
  TRACE("%c", byte);
  raster_.rasterData = 0;
  return 0;
}

// Reads the command's count, runs its handler and steps over whatever of the count the handler
// left, so an unknown command's parameters are never taken for commands.
int BjInterpreter::Counted(const Handler* table, int byte) {
  // The count is two bytes, low byte first, and does not include itself. With the count at
  // position 100 and bytes 04 00, the parameters end at 100 + 2 + 4 = 106.
  std::uint64_t start = s_.Tell();
  unsigned lo = U8();
  count_ = lo | U8() << 8;
  std::uint64_t end = start + 2 + count_;
  Handler h = table[byte];
  int answer = h ? (this->*h)() : Default(byte);
  std::uint64_t at = s_.Tell();
  // Only moves forward: a handler that stopped early is brought to the end of its parameters, and
  // one that has read past them stays where it is.
  if (at < end) s_.Skip(end - at);
  return answer;
}

int BjInterpreter::Run() {
  const Tables& t = SharedTables();
  while (!s_.AtEnd()) {
    int b = s_.Get();
    if (b < 0) continue;
    int answer;
    if (b == kEsc) {
      int c = s_.Get();
      if (c < 0) continue;
      if (c == '@') {
        answer = ReturnToEmulation();
      } else if (c == '(' || c == '[') {
        int d = s_.Get();
        if (d < 0) continue;
        answer = Counted(c == '(' ? t.escParen : t.escBracket, d);
      } else {
        // Any other escape has no count to go by, so just its two bytes are consumed and the next
        // byte is read as a new command.
        answer = Default(c);
      }
    } else if (Handler h = t.root[b]) {
      answer = (this->*h)();
    } else {
      answer = Default(b);
    }
    // This is the sole answer that stops the loop; the 0 from Default and kGoOn both carry on.
    if (answer == escp::kEscpMode) return answer;
  }
  return escp::kEndOfData;
}

int BjInterpreter::Invalid(const char* line) {
  TRACE("%s", line);
  return escp::kGoOn;  // the dispatcher skips the count
}

int BjInterpreter::Unsupported(const char* name) {
  TRACE("%s\n   This commmand is unsupported\n", name);
  return escp::kGoOn;
}

int BjInterpreter::LineFeed() {
  TRACE("LineFeed\n");
  raster_.vertical += 1;
  return escp::kGoOn;
}
int BjInterpreter::FormFeed() {
  TRACE("FormFeed\n");
  // Adding 1ull makes the sum 64-bit, so it cannot wrap before PageField receives it. Pages are
  // counted here alone; raster data adds none.
  format_.pages = hostscan::PageField(format_.pages + 1ull);
  raster_.horizontal = raster_.vertical = 0;
  return escp::kGoOn;
}
int BjInterpreter::CarriageReturn() {
  TRACE("CarriageReturn\n");
  raster_.horizontal = 0;
  return escp::kGoOn;
}
int BjInterpreter::SetDataCompression() {
  if (count_ != 1) return Invalid("SetDataCompression - invalid count.\n");
  // The byte is read only when tracing; otherwise Counted steps over it.
  TRACE("SetDataCompression %x\n", U8());
  return escp::kGoOn;
}
int BjInterpreter::SetRasterResolution() {
  if (count_ != 2 && count_ != 4) return Invalid("SetRasterResolution - invalid count.\n");
  unsigned v = U16be();
  // The two-byte form sets both axes; in the four-byte form the vertical value comes first.
  unsigned h = count_ == 4 ? U16be() : v;
  raster_.verticalResolution = v;
  raster_.horizontalResolution = h;
  TRACE("SetRasterResolution %x x %x\n", v, h);
  return escp::kGoOn;
}
int BjInterpreter::RasterSkip() {
  if (count_ != 2) return Invalid("RasterSkip - invalid count.\n");
  unsigned n = U16be();
  // Both 0 and 0x8000 return to the left edge without moving down.
  if (n == 0 || n == 0x8000) raster_.horizontal = 0;
  else raster_.vertical += n;
  return escp::kGoOn;
}
int BjInterpreter::ColorPalette() {
  TRACE("ColorPalette - unsupported\n");
  format_.color = 1;
  return escp::kGoOn;
}
int BjInterpreter::MoveByRasterLine() {
  if (count_ != 2) return Invalid("MoveByRasterLine - invalid count.\n");
  unsigned n = U16be();
  if (n == 0 || n == 0x8000) raster_.horizontal = 0;
  else raster_.vertical += n;
  return escp::kGoOn;
}
int BjInterpreter::SetUnitForMoveByRasterLine() {
  if (count_ != 2) return Invalid("SetUnitForMoveByRasterLine  - invalid count.\n");
  raster_.moveUnit = static_cast<std::uint16_t>(U16be());
  TRACE("SetUnitForMoveByRasterLine : res = %x\n", raster_.moveUnit);
  return escp::kGoOn;
}
int BjInterpreter::CMYKRasterImage() {
  // The first byte names the ink plane; black alone is a monochrome job.
  if (count_ >= 1) {
    // The count check above keeps an empty command from consuming the first byte of the next one.
    unsigned plane = U8();
    if (plane != 'K' && plane != 'k') format_.color = 1;
  }
  raster_.rasterData = 1;
  return escp::kGoOn;
}
int BjInterpreter::PaletteRasterImage() {
  format_.color = 1;
  raster_.rasterData = 1;
  return escp::kGoOn;
}
int BjInterpreter::RasterImageWithoutColorSelection() {
  raster_.rasterData = 1;
  return escp::kGoOn;
}
int BjInterpreter::SetPageMode() {
  if (count_ != 1) return Invalid("SetPageMode : Invalid count\n");
  unsigned m = U8();
  format_.pageMode = m == 0;
  TRACE("SetPageMode : %d\n", static_cast<int>(m));
  return escp::kGoOn;
}
int BjInterpreter::SetPageMargins() {
  if (count_ < 1 || count_ > 4) return Invalid("SetPageMargins - invalid count.\n");
  unsigned v[4] = {};
  for (unsigned i = 0; i < count_; ++i) v[i] = U8();
  // The length is in tenths of an inch, turned into dots at the resolution now in force: 110 at
  // 360 dpi gives 3960 dots. Margins absent from a shorter form keep their earlier values.
  format_.pageLength = static_cast<float>(raster_.verticalResolution * v[0] * 0.1);
  if (count_ >= 2) format_.leftMargin = MulDiv(v[1], raster_.horizontalResolution, 10);
  if (count_ >= 3) format_.rightMargin = MulDiv(v[2], raster_.horizontalResolution, 10);
  return escp::kGoOn;
}
int BjInterpreter::SetExtendedPageMargins() {
  // The 46-byte form has another layout, so it must be picked out before the count check that
  // would reject it.
  if (count_ == kSheetFormatCount) return SetSheetFormat();
  if (count_ != 2 && count_ != 4 && count_ != 6 && count_ != 8)
    return Invalid("SetExtendedPageMargins - invalid count.\n");
  unsigned v[4] = {};
  for (unsigned i = 0; i < count_ / 2; ++i) v[i] = U16be();
  // Here the unit is 1/60 inch, so 660 at 360 dpi gives 3960 dots.
  format_.pageLength = static_cast<float>(raster_.verticalResolution * static_cast<double>(v[0]) / 60.0);
  if (count_ >= 4) format_.leftMargin = MulDiv(v[1], raster_.horizontalResolution, 60);
  if (count_ >= 6) format_.rightMargin = MulDiv(v[2], raster_.horizontalResolution, 60);
  return escp::kGoOn;
}
// The 46-byte form of ESC ( p (Gutenprint's PIXMA and i-series output) names the sheet: its
// width and length at 38 and 42, in the units per inch given at 10 (600), each 32 bits, high
// byte first.
int BjInterpreter::SetSheetFormat() {
  std::uint8_t d[kSheetFormatCount];
  for (auto& b : d) b = static_cast<std::uint8_t>(U8());
  auto u32 = [&d](int at) {
    return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 |
           d[at + 3];
  };
  const std::uint32_t unit = u32(10), width = u32(38), length = u32(42);
  TRACE("SetExtendedPageMargins : sheet %u x %u, %u per inch\n", width, length, unit);
  // A zero unit would divide by zero. Width and length are stored together or not at all, which
  // lets RunBjMode test the length alone; 5100 by 6600 at 600 per inch gives 8.5 by 11.
  if (unit != 0 && width != 0 && length != 0) {
    format_.sheetWidth = static_cast<double>(width) / unit;
    format_.sheetLength = static_cast<double>(length) / unit;
  }
  return escp::kGoOn;
}
int BjInterpreter::SetInitialCondition() {
  if (count_ != 2) return Invalid("SetInitialCondition : Invalid count\n");
  TRACE("SetInitialCondition\n");
  unsigned first = U8(), second = U8();
  if (first == 0 && second == 0x1F) {
    // This reads on in the same stream and may pass the counted end, which Counted tolerates.
    escp::SkipBjlCommands(s_, trace_);
    return 0;
  }
  return escp::kGoOn;
}
int BjInterpreter::ReturnToEmulation() {
  TRACE("ReturnToEmulation\n");
  return escp::kEscpMode;
}
int BjInterpreter::SetPrintingMethod() {
  // Drivers set bit 0 of the first byte for monochrome printing; clear means colour.
  if (count_ >= 1 && (U8() & 1) == 0) format_.color = 1;
  return Unsupported("SetPrintingMethod");
}
int BjInterpreter::SetMediaSupplyMethod() { return Unsupported("SetMediaSupplyMethod"); }
int BjInterpreter::IndentifyInkCartridge() { return Unsupported("IndentifyInkCartridge"); }
int BjInterpreter::SetPageID() { return Unsupported("SetPageID"); }

int RunBjMode(SpoolStream& stream, PageCountResult& result, bool trace) {
  BjInterpreter interp(stream, trace);
  int next = interp.Run();
  const BjPageFormat& f = interp.pageFormat();
  // Pages add up over the segments of a job, whereas colour and duplex, once 1, are kept.
  result.pages = hostscan::PageField(std::uint64_t{result.pages} + f.pages);
  result.copies = 0;
  if (result.color != 1) result.color = f.color;
  if (result.duplex != 1) result.duplex = f.duplex;
  // The BJ page length is in vertical raster dots; the record carries inches.
  std::uint32_t res = interp.raster().verticalResolution;
  // Fills the length only if none is known yet; the defaults give 3960 / 360 = 11 inches. The zero
  // test is needed because SetRasterResolution stores whatever the job sends.
  if (result.paperLength == 0.0 && res != 0) result.paperLength = f.pageLength / res;
  if (result.paperWidth == 0.0 && res != 0) result.paperWidth = f.pageWidth / res;
  // A sheet the BJ data names replaces the size taken so far: the ESC/P part of these jobs
  // carries no size of its own, only the ESC/P default page.
  if (f.sheetLength > 0) {
    result.paperLength = f.sheetLength;
    result.paperWidth = f.sheetWidth;
  }
  return next;
}

}  // namespace tallwick::canon
