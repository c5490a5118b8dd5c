/*
 * Walks an ESC/P print stream to count its pages and work out colour use and paper size, without
 * drawing anything. Run reads the stream byte by byte, finds a handler in the shared tables and
 * calls it; commands introduced by ESC ( or, for Canon, ESC [ go through DispatchCounted, which
 * uses the byte count they carry. Handlers take their operands from the stream and update the page
 * format, position and style, and payload has to be stepped over because leftover bytes would be
 * parsed as commands. The two functions at the end run an interpreter and turn its page format
 * into a PageCountResult, with lengths converted from 1/360 inch to inches.
 */
#include "engine/EscpInterpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "engine/ByteView.h"
#include "engine/Frame.h"
#include "engine/HostScan.h"
#include "platform/debugchannel/DebugChannel.h"
#include "platform/win32/Win32Error.h"

namespace tallwick::escp {

// Trace lines of the Canon variant; they go to the debugger channel, which is off by default.
#define TRACE(...)                              \
  do {                                          \
    if (trace_) ::tallwick::Debug(__VA_ARGS__); \
  } while (0)

namespace {
constexpr int kEsc = 0x1B;
}

// Resets by assigning a default-constructed object and then putting back the few values that must
// survive, so a newly added field is reset unless it is saved here too. The page count has to
// survive because ESC @ ends up here and a job may send it between pages.
void EscpPageFormat::Initialize(Variant variant) {
  std::uint32_t keepPages = pages;
  std::uint8_t keepColor = color;
  float keepLength = declaredLength, keepWidth = declaredWidth;
  *this = EscpPageFormat{};
  pages = keepPages;
  declaredLength = keepLength;
  declaredWidth = keepWidth;
  // The Canon variant's reset clears colour as well; ESC/P2 keeps what the job printed.
  if (variant == Variant::Escp2) color = keepColor;
}

// ---- command tables ------------------------------------------------------------------------

struct EscpInterpreter::Tables {
  // Each table is indexed by the command byte, 0 to 255. A null entry means the byte has no
  // handler and falls back to the default treatment.
  Handler control[256] = {};
  Handler esc[256] = {};
  Handler escParen[256] = {};
  Handler escBracket[256] = {};
  bool paramsByCount[256] = {};  // ESC ( commands whose count bounds what they consume
};

namespace {

using E = EscpInterpreter;

// Control codes and ESC codes are separate tables, so one handler can serve two spellings:
// SelectCondensed is reached by 0x0F alone and by ESC 0x0F.
EscpInterpreter::Tables BuildTables() {
  EscpInterpreter::Tables t;
  auto& c = t.control;
  c[0x0D] = &E::CarriageReturn;
  c[0x0A] = &E::LineFeed;
  c[0x0C] = &E::FormFeed;
  c[0x09] = &E::HorzTab;
  c[0x0B] = &E::VertTab;
  c[0x08] = &E::BackSpace;
  c[0x18] = &E::CancelLine;
  c[0x7F] = &E::DeleteLastCharInBuffer;
  c[0x0F] = &E::SelectCondensed;
  c[0x12] = &E::CancelCondensed;
  c[0x0E] = &E::SelectDoubleWide;
  c[0x14] = &E::CancelDoubleWide;
  c[0x07] = &E::Beeper;
  c[0x11] = &E::SelectPrinter;
  c[0x13] = &E::DeselectPrinter;
  c[0x19] = &E::ControlPaperLoading;

  auto& e = t.esc;
  e['$'] = &E::SetAbsoluteHorzPos;
  e['d'] = &E::MoveRightInDots;
  e['\\'] = &E::SetRelativeHorzPos;
  e['J'] = &E::AdvanceVertical;
  e['.'] = &E::PrintRaster;
  e['i'] = &E::PrintColorRaster;
  e['*'] = &E::SelectBitImage;
  e['?'] = &E::ReassignBitImageMode;
  e['K'] = &E::Select60DPIGraph;
  e['L'] = &E::Select120DPIGraph;
  e['Y'] = &E::Select120DPIDblSpdGraph;
  e['Z'] = &E::Select240DPIGraph;
  e['r'] = &E::SelectColor;
  e[0x0F] = &E::SelectCondensed;
  e[0x0E] = &E::SelectDoubleWide;
  e['0'] = &E::Select18LineSpace;
  e['2'] = &E::Select16LineSpace;
  e['3'] = &E::Set180LineSpace;
  e['+'] = &E::Set360LineSpace;
  e['A'] = &E::Set60LineSpace;
  e['t'] = &E::SelectCharTable;
  e['R'] = &E::SelectIntlCharSet;
  e['&'] = &E::DefineUserDefChars;
  e[':'] = &E::CopyRomToRam;
  e['%'] = &E::SelectUserDefSet;
  e['x'] = &E::SelectLQorDraft;
  e['k'] = &E::SelectTypeface;
  e['X'] = &E::SelectFontBySize;
  e['c'] = &E::SetHMI;
  e['P'] = &E::Select105Pt10Cpi;
  e['M'] = &E::Select105Pt12Cpi;
  e['g'] = &E::Select105Pt15Cpi;
  e['p'] = &E::TogglePropSpacing;
  e[' '] = &E::SetIntercharSpace;
  e['E'] = &E::SelectBold;
  e['F'] = &E::CancelBold;
  e['4'] = &E::SelectItalic;
  e['5'] = &E::CancelItalic;
  e['!'] = &E::MasterSelect;
  e['G'] = &E::SelectDoubleStrike;
  e['H'] = &E::CancelDoubleStrike;
  e['-'] = &E::ToggleUnderline;
  e['S'] = &E::SelectSuperSubScript;
  e['T'] = &E::CancelSuperSubScript;
  e['q'] = &E::SelectCharStyle;
  e['W'] = &E::ToggleDoubleWide;
  e['w'] = &E::ToggleDoubleHigh;
  e['C'] = &E::SetPageLength;
  e['N'] = &E::SetBottomMargin;
  e['O'] = &E::CancelBottomMargin;
  e['Q'] = &E::SetRightMargin;
  e['I'] = &E::SetLeftMargin;
  e['l'] = &E::SetLeftMargin;  // ESC l n (9-pin drivers send it): its n is no command
  e['D'] = &E::SetHorzTabs;
  e['B'] = &E::SetVertTabs;
  e['6'] = &E::EnableUpperCodePrinting;
  e['7'] = &E::EnableUpperCodes;
  e['U'] = &E::ToggleUniDir;
  e['<'] = &E::SelectUniDir;
  e['@'] = &E::InitializePrinter;
  e['#'] = &E::CancelMSBControl;
  e['='] = &E::SetMSBToZero;
  e['>'] = &E::SetMSBToReal;

  auto& p = t.escParen;
  p['V'] = &E::SetAbsoluteVertPos;
  p['v'] = &E::SetRelativeVertPos;
  p['t'] = &E::AssignCharTable;
  p['-'] = &E::SelectStrikeThrough;
  p['C'] = &E::SetPageLengthInDefinedUnit;
  p['S'] = &E::SetPageSizeInDefinedUnit;
  p['c'] = &E::SetPagFormat;
  p['R'] = &E::RemoteCommand;
  p['U'] = &E::SetUnit;
  p['^'] = &E::PrintDataAsChars;
  p['G'] = &E::SetGraphicsMode;
  // The remote block runs until its own ESC NUL, and the character data command does its own
  // skipping, so neither is padded out to its count afterwards.
  for (int b = 0; b < 256; ++b) t.paramsByCount[b] = b != 'R' && b != '^';

  t.escBracket['K'] = &E::SetInitialCondition;
  return t;
}

// The function-local static is built once, with thread-safe initialization by the language, and
// shared by every interpreter. That works because the entries are member function pointers and
// hold no per-job state.
const EscpInterpreter::Tables& SharedTables() {
  static const EscpInterpreter::Tables tables = BuildTables();  // read-only after first use
  return tables;
}

}  // namespace

EscpInterpreter::EscpInterpreter(SpoolStream& stream, Variant variant, bool trace)
    : s_(stream), variant_(variant), trace_(trace), tables_(SharedTables()) {
  format_.Initialize(variant);
}

// ---- parse loop ----------------------------------------------------------------------------

int EscpInterpreter::Default(int byte) {
  // The variant test keeps unhandled bytes out of the trace for ESC/P2; the byte is consumed
  // either way.
  if (variant_ == Variant::Canon) TRACE("%c", byte);
  return kGoOn;
}

// The byte must be 0 to 255, since it indexes the table directly. Run filters out the negative
// results of Get before calling.
int EscpInterpreter::Dispatch(const Handler* table, int byte) {
  Handler h = table[byte];
  return h ? (this->*h)() : Default(byte);
}

// ESC ( and ESC [ commands carry their parameter count: a handler never consumes fewer bytes
// than the count says, so unknown commands and longer forms of known ones are stepped over.
int EscpInterpreter::DispatchCounted(const Handler* table, int byte) {
  // The position is taken before the count is read, which is why the end adds 2 for the count
  // itself. With the count at offset 100 and a value of 4, the command ends at 106.
  std::uint64_t start = s_.Tell();
  // The count is kept in a member so that handlers can tell short and long forms of a command
  // apart, as SetUnit does with 1 and 5.
  count_ = U16();
  std::uint64_t end = start + 2 + count_;
  Handler h = table[byte];
  int answer;
  if (h) {
    answer = (this->*h)();
    if (table == tables_.escParen && !tables_.paramsByCount[byte]) return answer;
  } else {
    answer = Default(byte);
  }
  // A handler that read less than the count is topped up here: ESC ( V with a count of 4 reads two
  // bytes and the other two are skipped. One that read past the end, as SetInitialCondition does
  // when it steps over a BJL block, is left where it stopped; the stream is never moved back.
  std::uint64_t at = s_.Tell();
  if (at < end) s_.Skip(end - at);
  return answer;
}

int EscpInterpreter::Run() {
  const bool canon = variant_ == Variant::Canon;
  while (!s_.AtEnd()) {
    int b = s_.Get();
    // A negative result carries no byte, so it goes back to the end test instead of being used as
    // a table index.
    if (b < 0) continue;
    int answer;
    if (b != kEsc) {
      Handler h = tables_.control[b];
      if (!h) {
        if (canon) Default(b);
        continue;
      }
      answer = (this->*h)();
    } else {
      int c = s_.Get();
      if (c < 0) continue;
      if (c == '(') {
        int d = s_.Get();
        if (d < 0) continue;
        answer = DispatchCounted(tables_.escParen, d);
      } else if (c == '[' && canon) {
        int d = s_.Get();
        if (d < 0) continue;
        answer = DispatchCounted(tables_.escBracket, d);
      } else {
        answer = Dispatch(tables_.esc, c);
      }
    }
    // Canon jobs can switch language partway through. Returning here leaves the stream just past
    // the switching command, so the caller can carry on from that point in the mode named by the
    // answer.
    if (canon && (answer == kBjRasterMode || answer == kEscpMode)) return answer;
  }
  return kEndOfData;
}

int EscpInterpreter::Unsupported(const char* name) {
  TRACE("%s\n   This commmand is unsupported\n", name);
  return kGoOn;
}

// ---- print position ------------------------------------------------------------------------

int EscpInterpreter::CarriageReturn() {
  TRACE("CarriageReturn\n");
  position_.horizontal = 0;
  return kGoOn;
}
int EscpInterpreter::LineFeed() {
  TRACE("LineFeed\n");
  // Positions and line spacing are in 1/360 inch, so a spacing of 60 moves down a sixth of an
  // inch.
  position_.horizontal = 0;
  position_.vertical += position_.lineSpacing;
  return kGoOn;
}
int EscpInterpreter::FormFeed() {
  TRACE("FormFeed\n");
  // The sum is formed in 64 bits so that it cannot wrap before PageField turns it into a field
  // value.
  format_.pages = hostscan::PageField(format_.pages + 1ull);
  position_.horizontal = position_.vertical = 0;
  return kGoOn;
}
int EscpInterpreter::HorzTab() { return Unsupported("HorzTab"); }
int EscpInterpreter::VertTab() { return Unsupported("VertTab"); }
int EscpInterpreter::BackSpace() {
  TRACE("BackSpace\n");
  return kGoOn;
}
int EscpInterpreter::CancelLine() { return Unsupported("CancelLine"); }
int EscpInterpreter::DeleteLastCharInBuffer() { return Unsupported("DeleteLastCharInBuffer"); }
int EscpInterpreter::SetAbsoluteHorzPos() {
  // Operands are read before TRACE and not inside it, because the macro evaluates its arguments
  // only when tracing is on. A read placed there would make the parse position depend on the trace
  // setting.
  unsigned pos = U16();
  TRACE("SetAbsoluteHorzPos : pos = %x\n", pos);
  position_.horizontal = pos;
  return kGoOn;
}
int EscpInterpreter::SetRelativeHorzPos() {
  unsigned pos = U16();
  TRACE("SetRelativeHorzPos : pos = %x\n", pos);
  position_.horizontal += pos;
  return kGoOn;
}
// Canon BJ printers in ESC/P mode move right with ESC d nL nH; its offset can be any byte.
int EscpInterpreter::MoveRightInDots() {
  unsigned n = U16();
  TRACE("MoveRightInDots : n = %x\n", n);
  position_.horizontal += n;
  return kGoOn;
}
int EscpInterpreter::AdvanceVertical() {
  unsigned n = U8();
  TRACE("AdvanceVertical : n = %x\n", n);
  position_.vertical += n;
  return kGoOn;
}

// Raster payload: stored (compression 0) or run-length coded. Lengths are 64-bit, so blocks
// above 64 KiB are stepped over whole and an overshooting run ends the block.
void EscpInterpreter::SkipRaster(unsigned compression, std::uint64_t length) {
  if (compression == 0) {
    s_.Skip(length);
    return;
  }
  // The counter is signed so that a run longer than what is left takes it below zero and ends the
  // loop. Capping at INT64_MAX first keeps the cast from producing a negative start value.
  std::int64_t remaining = static_cast<std::int64_t>(std::min<std::uint64_t>(length, INT64_MAX));
  while (remaining > 0) {
    int k = s_.Get();
    if (k < 0) return;
    if (k > 127) {
      s_.Skip(1);
      remaining -= 257 - k;
    } else {
      s_.Skip(static_cast<unsigned>(k) + 1);
      remaining -= k + 1;
    }
  }
}

int EscpInterpreter::PrintRaster() {
  // Each declarator is a full expression, so these reads happen strictly left to right in the
  // order of the bytes in the stream. Moving them into the arguments of one call would lose that
  // guarantee.
  unsigned c = U8(), v = U8(), h = U8(), m = U8(), n = U16();
  // A row of n dots is rounded up to whole bytes and multiplied by m rows: 1001 dots make 126
  // bytes, and 24 rows make 3024.
  std::uint64_t length = (std::uint64_t{n} + 7) / 8 * m;
  TRACE("PrintRaster : c=%x v=%x h=%x m=%x n=%x NumBytes=%llx\n", c, v, h, m, n,
        static_cast<unsigned long long>(length));
  SkipRaster(c, length);
  return kGoOn;
}

int EscpInterpreter::PrintColorRaster() {
  unsigned r = U8(), c = U8(), b = U8(), n = U16(), m = U16();
  // The depth is a divisor below, so zero has to be refused first. The exception leaves Run;
  // GetTotalPageCount_ESCP2 turns it into a failure code, while CountCanonEscpMode lets it through
  // to its caller.
  if (b == 0) throw MalformedData("raster bit depth 0");
  // Here n is the row width in bytes. It is turned into whole dots of b bits and back into bytes:
  // n = 10 with b = 3 gives 26 dots, 78 bits, and again 10 bytes per row.
  std::uint64_t dots = std::uint64_t{n} * 8 / b;
  std::uint64_t length = (dots * b + 7) / 8 * m;
  TRACE("PrintColorRaster : c=%x v=%x h=%x m=%x n=%x NumBytes=%llx\n", r, c, b, m, n,
        static_cast<unsigned long long>(length));
  // Plane 0 is black: a monochrome job sends only that one.
  if (r != 0) format_.color = 1;
  SkipRaster(c, length);
  return kGoOn;
}

int EscpInterpreter::SelectBitImage() {
  unsigned m = U8(), n = U16();
  TRACE("SelectBitImage : density = %x  cols = %x\n", m, n);
  // The density code fixes the column height, 8, 24 or 48 dots, and so 1, 3 or 6 bytes per column.
  // Code 33 with 100 columns is followed by 300 bytes of image.
  unsigned bytesPerColumn = 0;
  switch (m) {
    case 0: case 1: case 2: case 3: case 4: case 6: bytesPerColumn = 1; break;
    case 32: case 33: case 38: case 39: case 40: bytesPerColumn = 3; break;
    case 64: case 65: case 70: case 71: case 72: case 73: bytesPerColumn = 6; break;
    default: return kGoOn;  // unknown density: nothing more is consumed
  }
  s_.Skip(std::uint64_t{n} * bytesPerColumn);
  return kGoOn;
}

int EscpInterpreter::ReassignBitImageMode() {
  unsigned m = U8(), n = U8();
  TRACE("ReassignBitImageMode : m = %x  n = %x\n", m, n);
  TRACE("   This commmand is unsupported\n");
  return kGoOn;
}

// The four fixed-density graphics commands carry one byte per column, so the column count is also
// the number of bytes to step over.
int EscpInterpreter::Select60DPIGraph() {
  unsigned n = U16();
  TRACE("Select60DPIGraph : n = %x\n", n);
  s_.Skip(n);
  return kGoOn;
}
int EscpInterpreter::Select120DPIGraph() {
  unsigned n = U16();
  TRACE("Select120DPIGraph : n = %x\n", n);
  s_.Skip(n);
  return kGoOn;
}
int EscpInterpreter::Select120DPIDblSpdGraph() {
  unsigned n = U16();
  TRACE("Select120DPIDblSpdGraph : n = %x\n", n);
  s_.Skip(n);
  return kGoOn;
}
int EscpInterpreter::Select240DPIGraph() {
  unsigned n = U16();
  TRACE("Select240DPIGraph : n = %x\n", n);
  s_.Skip(n);
  return kGoOn;
}

int EscpInterpreter::SelectColor() {
  unsigned n = U8();
  TRACE("SelectColor : n = %x\n", n);
  // Selecting a colour other than 0 marks an ESC/P2 job as colour. For Canon the selection alone
  // does not count, and the flag comes from the raster planes or the remote block.
  if (variant_ == Variant::Escp2 && n != 0) format_.color = 1;
  return kGoOn;
}

int EscpInterpreter::SetAbsoluteVertPos() {
  unsigned n = count_, pos = U16();
  TRACE("SetAbsoluteVertPos : n = %x  pos = %x\n", n, pos);
  position_.vertical = pos;
  return kGoOn;
}
int EscpInterpreter::SetRelativeVertPos() {
  unsigned n = count_, pos = U16();
  TRACE("SetRelativeVertPos : n = %x  pos = %x\n", n, pos);
  position_.vertical += pos;
  return kGoOn;
}

// ---- character style -----------------------------------------------------------------------

int EscpInterpreter::SelectCondensed() {
  TRACE("SelectCondensed\n");
  // Bit 0 of the style flags is condensed and bit 1 is double wide. They are set and cleared
  // separately, so the two can be combined.
  style_.flags |= 1;
  return kGoOn;
}
int EscpInterpreter::CancelCondensed() {
  TRACE("CancelCondensed\n");
  style_.flags &= ~1u;
  return kGoOn;
}
int EscpInterpreter::SelectDoubleWide() {
  TRACE("SelectDoubleWide\n");
  style_.flags |= 2;
  return kGoOn;
}
int EscpInterpreter::CancelDoubleWide() {
  TRACE("CancelDoubleWide\n");
  style_.flags &= ~2u;
  return kGoOn;
}
int EscpInterpreter::Select18LineSpace() {
  TRACE("Select18LineSpace\n");
  // 45/360 is 1/8 inch; the handler below uses 60/360 for 1/6 inch.
  position_.lineSpacing = 45;
  return kGoOn;
}
int EscpInterpreter::Select16LineSpace() {
  TRACE("Select16LineSpace\n");
  position_.lineSpacing = 60;
  return kGoOn;
}
// ESC 3 n, ESC + n and ESC A n: spacing of n/180, n/360 and n/60 inch. The n is any byte, so
// it must be consumed (drivers send ESC + 6; an n of 0x0C is no form feed).
int EscpInterpreter::Set180LineSpace() {
  unsigned n = U8();
  TRACE("Set180LineSpace : n = %x\n", n);
  // Converts 1/180 inch to the 1/360 inch base: n = 24 becomes 48. ESC A below multiplies by 6 for
  // the same reason.
  position_.lineSpacing = 2 * n;
  return kGoOn;
}
int EscpInterpreter::Set360LineSpace() {
  unsigned n = U8();
  TRACE("Set360LineSpace : n = %x\n", n);
  position_.lineSpacing = n;
  return kGoOn;
}
int EscpInterpreter::Set60LineSpace() {
  unsigned n = U8();
  TRACE("Set60LineSpace : n = %x\n", n);
  position_.lineSpacing = 6 * n;
  return kGoOn;
}
int EscpInterpreter::SelectCharTable() {
  // The table number changes nothing here but still has to be consumed, or it would be run as a
  // command. The same holds for the other handlers that read an operand just to trace it.
  unsigned t = U8();
  TRACE("SelectCharTable : table = %x\n", t);
  TRACE("   This commmand is unsupported\n");
  return kGoOn;
}
int EscpInterpreter::SelectIntlCharSet() {
  unsigned set = U8();
  TRACE("SelectIntlCharSet : set = %x\n", set);
  TRACE("   This commmand is unsupported\n");
  return kGoOn;
}
int EscpInterpreter::DefineUserDefChars() {
  s_.Skip(1);
  unsigned first = U8(), last = U8();
  TRACE("DefineUserDefChars : first=%x last=%x\n", first, last);
  if (first < 128 && last < 128 && first < last) {
    // Both bounds are below 128 here, so the counter cannot wrap, and the end test stops the loop
    // on a truncated stream.
    for (unsigned code = first; code <= last && !s_.AtEnd(); ++code) {
      U8();
      unsigned a1 = U8();
      U8();
      s_.Skip(2ull * a1);
    }
  }
  return kGoOn;
}
int EscpInterpreter::CopyRomToRam() {
  s_.Skip(1);
  unsigned n = U8(), m = U8();
  TRACE("CopyRomToRam : n = %x  m = %x\n", n, m);
  TRACE("   This commmand is unsupported\n");
  return kGoOn;
}
int EscpInterpreter::SelectUserDefSet() {
  unsigned set = U8();
  TRACE("SelectUserDefSet : set = %x\n", set);
  TRACE("   This commmand is unsupported\n");
  return kGoOn;
}
int EscpInterpreter::SelectLQorDraft() {
  unsigned n = U8();
  TRACE("SelectLQorDraft : n = %x\n", n);
  return kGoOn;
}
int EscpInterpreter::SelectTypeface() {
  unsigned face = U8();
  TRACE("SelectTypeface : face = %x\n", face);
  return kGoOn;
}
int EscpInterpreter::SelectFontBySize() {
  unsigned m = U8(), n = U16();
  TRACE("SelectFontBySize : m = %x  n = %x\n", m, n);
  return kGoOn;
}
int EscpInterpreter::SetHMI() {
  unsigned hmi = U16();
  TRACE("SetHMI : hmi = %x\n", hmi);
  style_.characterWidth = hmi;
  return kGoOn;
}
int EscpInterpreter::Select105Pt10Cpi() {
  TRACE("Select105Pt10Cpi\n");
  // Character width is in 1/360 inch: 360 / 10 characters per inch gives 36, and the next two
  // handlers use 360 / 12 = 30 and 360 / 15 = 24.
  style_.characterWidth = 36;
  return kGoOn;
}
int EscpInterpreter::Select105Pt12Cpi() {
  TRACE("Select105Pt12Cpi\n");
  style_.characterWidth = 30;
  return kGoOn;
}
int EscpInterpreter::Select105Pt15Cpi() {
  TRACE("Select105Pt15Cpi\n");
  style_.characterWidth = 24;
  return kGoOn;
}
int EscpInterpreter::TogglePropSpacing() {
  unsigned prop = U8();
  TRACE("TogglePropSpacing : prop = %x\n", prop);
  return kGoOn;
}
int EscpInterpreter::SetIntercharSpace() {
  unsigned space = U8();
  TRACE("SetIntercharSpace : space = %x\n", space);
  style_.intercharSpace = space;
  return kGoOn;
}
int EscpInterpreter::SelectBold() {
  TRACE("SelectBold\n");
  return kGoOn;
}
int EscpInterpreter::CancelBold() {
  TRACE("CancelBold\n");
  return kGoOn;
}
int EscpInterpreter::SelectItalic() {
  TRACE("SelectItalic\n");
  return kGoOn;
}
int EscpInterpreter::CancelItalic() {
  TRACE("CancelItalic\n");
  return kGoOn;
}
int EscpInterpreter::MasterSelect() {
  unsigned v = U8();
  TRACE("MasterSelect : value = %x\n", v);
  return kGoOn;
}
int EscpInterpreter::SelectDoubleStrike() {
  TRACE("SelectDoubleStrike\n");
  return kGoOn;
}
int EscpInterpreter::CancelDoubleStrike() {
  TRACE("CancelDoubleStrike\n");
  return kGoOn;
}
int EscpInterpreter::ToggleUnderline() {
  unsigned u = U8();
  TRACE("ToggleUnderline : undl = %x\n", u);
  return kGoOn;
}
int EscpInterpreter::SelectSuperSubScript() {
  U8();
  TRACE("SelectSuperSubScript : Superscript\n");
  return kGoOn;
}
int EscpInterpreter::CancelSuperSubScript() {
  TRACE("CancelSuperSubScript\n");
  return kGoOn;
}
int EscpInterpreter::SelectCharStyle() {
  unsigned st = U8();
  TRACE("SelectCharStyle : style = %x\n", st);
  return kGoOn;
}
int EscpInterpreter::ToggleDoubleWide() {
  unsigned v = U8();
  TRACE("ToggleDoubleWide : value = %x\n", v);
  return kGoOn;
}
int EscpInterpreter::ToggleDoubleHigh() {
  unsigned v = U8();
  TRACE("ToggleDoubleHigh : value = %x\n", v);
  return kGoOn;
}
int EscpInterpreter::AssignCharTable() {
  unsigned d1 = U8(), d2 = U8(), d3 = U8();
  TRACE("AssignCharTable : n=%x d1=%x d2=%x d3=%x\n", count_, d1, d2, d3);
  TRACE("   This commmand is unsupported\n");
  return kGoOn;
}
int EscpInterpreter::SelectStrikeThrough() {
  unsigned m = U8(), d1 = U8(), d2 = U8();
  TRACE("SelectStrikeThrough : n=%d m=%d d1=%d d2=%d\n", count_, m, d1, d2);
  TRACE("   This commmand is unsupported\n");
  return kGoOn;
}

// ---- page format ---------------------------------------------------------------------------

int EscpInterpreter::SetPageLength() {
  unsigned n = U8();
  // ESC C NUL n gives the length in inches; its n must not be taken for a command.
  if (n == 0) n = U8();
  TRACE("SetPageLength : %x inches\n", n);
  // An out-of-range length is dropped and the earlier one stays in force. A valid n is stored in
  // 1/360 inch, so ESC C NUL 11 declares 3960.
  if (n == 0 || n > 127) {
    TRACE("   Value '%x' is out of range\n", n);
    return kGoOn;
  }
  format_.DeclareLength(static_cast<float>(360 * n));
  return kGoOn;
}
int EscpInterpreter::SetBottomMargin() {
  unsigned n = U8();
  TRACE("SetBottomMargin : %x inches\n", n);
  // TRACE expands to a do-while statement, which is what lets it stand before an else with its own
  // inner if.
  if (n == 0 || n > 127) TRACE("   Value '%x' is out of range\n", n);
  else format_.bottomMargin = 360 * n;
  return kGoOn;
}
int EscpInterpreter::CancelBottomMargin() {
  TRACE("CancelBottomMargin\n");
  format_.bottomMargin = 0;
  return kGoOn;
}
int EscpInterpreter::SetRightMargin() {
  unsigned n = U8();
  TRACE("SetRightMargin : %x inches\n", n);
  if (n == 0) TRACE("   Value '%x' is out of range\n", n);
  else format_.rightMargin = n;
  return kGoOn;
}
int EscpInterpreter::SetLeftMargin() {
  unsigned n = U8();
  TRACE("SetLeftMargin : %x inches\n", n);
  if (n == 0) TRACE("   Value '%x' is out of range\n", n);
  else format_.leftMargin = n;
  return kGoOn;
}
int EscpInterpreter::SetHorzTabs() {
  TRACE("SetHorzTabs\n   This commmand is unsupported\n");
  // The tab list has no count and ends with NUL. Testing for b > 0 stops at that NUL and also at
  // the negative result that marks the end of the data.
  for (int b = s_.Get(); b > 0; b = s_.Get()) {
  }
  return kGoOn;
}
int EscpInterpreter::SetVertTabs() {
  TRACE("SetVertTabs\n   This commmand is unsupported\n");
  for (int b = s_.Get(); b > 0; b = s_.Get()) {
  }
  return kGoOn;
}

int EscpInterpreter::SetPageLengthInDefinedUnit() {
  // Newer printers send the length as 32 bits (count 4).
  std::uint32_t length = count_ == 4 ? U32() : U16();
  TRACE("SetPageLengthInDefinedUnit : n = %x  length = %x\n", count_, length);
  // Zero never replaces a known length, and ESC/P2 accepts just the two defined counts. The value
  // is scaled by the unit in force now, so ESC ( U has to come first: with a unit of 0.5, a length
  // of 7920 becomes 3960, or 11 inches. A later unit change does not rescale it.
  if (length != 0 && (variant_ == Variant::Canon || count_ == 2 || count_ == 4))
    format_.DeclareLength(static_cast<float>(format_.unit * length));
  return kGoOn;
}

int EscpInterpreter::SetPageSizeInDefinedUnit() {
  std::uint32_t width = U32(), length = U32();
  TRACE("SetPageSizeInDefinedUnit : Plot Area Length = %x  width = %x\n", length, width);
  // These two fields keep the raw numbers in the job's own unit, while the declared width below is
  // converted to 1/360 inch.
  format_.paperWidth = width;
  format_.paperLength = length;
  // The paper width is only ever sent here.
  if (count_ == 8 && width != 0) format_.DeclareWidth(static_cast<float>(format_.unit * width));
  return kGoOn;
}

int EscpInterpreter::SetPagFormat() {
  unsigned top = U16(), bottom = U16();
  TRACE("SetPagFormat : n = %x  top = %x  Bot = %x\n", count_, top, bottom);
  format_.topMargin = top;
  format_.bottomMargin = bottom;
  return kGoOn;
}

// Scans the remote block until ESC NUL or the end of the data, ignoring the command count. It
// picks out the page and size records that start with ESC p NUL and drops what it does not
// recognise. Page records raise the same counter as FormFeed.
int EscpInterpreter::RemoteCommand() {
  TRACE("RemoteCommand\n");
  auto scanTo = [this](int wanted) {
    for (int b = s_.Get(); b >= 0 && b != wanted; b = s_.Get()) {
    }
  };
  // Reads five bytes and builds the value from the last two, high byte first. The fourth byte is
  // also handed back so the caller can tell when it equals the next marker letter; that marker
  // then counts as already consumed, and scanning for it again would run on into later data.
  auto value5 = [this](unsigned& high) {
    std::uint8_t v[5] = {};
    for (auto& x : v) x = static_cast<std::uint8_t>(U8());
    high = v[3];
    return static_cast<std::uint32_t>(v[3] << 8 | v[4]);
  };
  for (;;) {
    int b = s_.Get();
    if (b < 0) break;
    if (b == '+') {
      s_.Skip(3);
      // The high byte is read in its own statement because the operands of | have no fixed
      // evaluation order. The bytes 01 2C give 300 bytes to skip.
      unsigned hi = U8();
      s_.Skip(hi << 8 | U8());
      continue;
    }
    if (b != kEsc) continue;
    int c = s_.Get();
    // Testing c <= 0 covers both the closing NUL and the end of the data.
    if (c <= 0) break;  // ESC NUL ends the remote block
    if (c != 'p') continue;
    int d = s_.Get();
    if (d < 0) break;
    // A byte other than NUL after ESC p means this is not a record handled here, so scanning goes
    // on from the next byte.
    if (d != 0) continue;
    int e = s_.Get();
    if (e < 0) break;
    if (e == 3) {
      format_.color = 1;
      s_.Skip(7);
      format_.pages = hostscan::PageField(format_.pages + 1ull);
    } else if (e == '+') {
      unsigned high;
      scanTo('M');
      std::uint32_t width = value5(high);
      if (high != 'N') scanTo('N');
      std::uint32_t length = value5(high);
      if (high != 'W') scanTo('W');
      std::uint32_t v3 = value5(high);
      if (high != 'H') scanTo('H');
      std::uint32_t v4 = value5(high);
      format_.DeclareWidth(static_cast<float>(width));
      format_.DeclareLength(static_cast<float>(length));
      format_.paperLength = v3;
      format_.paperWidth = v4;
    }
  }
  return kGoOn;
}

int EscpInterpreter::SetUnit() {
  if (count_ == 5) {
    // Extended form: page unit P over a base of mL mH units per inch.
    unsigned page = U8();
    U8();
    U8();
    unsigned base = U16();
    TRACE("SetUnit : n = %x  units = %x\n", count_, page);
    // The unit is kept as a number of 1/360 inch steps: page 2 over base 1440 gives 0.5. Starting
    // from 360.0 keeps the division in floating point, where integers would give 0. If either
    // value is zero the previous unit stays.
    if (page != 0 && base != 0) format_.unit = 360.0 * page / base;
    return kGoOn;
  }
  unsigned m = U8();
  TRACE("SetUnit : n = %x  units = %x\n", count_, m);
  // m / 3600 inch, kept exact: 720 dpi drivers send m = 5, half of the 1/360 inch base unit.
  if (count_ == 1) format_.unit = m * 360.0 / 3600.0;
  return kGoOn;
}

int EscpInterpreter::PrintDataAsChars() {
  TRACE("PrintDataAsChars : n = %x\n  ", count_);
  // Text up to this limit is stepped over in one go, or byte by byte when tracing so that it can
  // be logged; both ways consume the same count unless the data ends early. A larger count
  // consumes nothing, and parsing resumes right after the count.
  if (count_ < 32768) {
    if (!trace_) {
      s_.Skip(count_);
    } else {
      for (unsigned i = 0; i < count_ && !s_.AtEnd(); ++i) Default(static_cast<int>(U8()));
      TRACE("\n");
    }
  }
  return kGoOn;
}

int EscpInterpreter::SetGraphicsMode() {
  unsigned m = U8();
  TRACE("SetGraphicsMode : n = %x  mode = %s\n", count_, m == 1 ? "on" : "off");
  format_.graphicsMode = m == 1;
  return kGoOn;
}

// ---- printer control -----------------------------------------------------------------------

int EscpInterpreter::Beeper() { return Unsupported("Beeper"); }
int EscpInterpreter::SelectPrinter() { return Unsupported("SelectPrinter"); }
int EscpInterpreter::DeselectPrinter() { return Unsupported("DeselectPrinter"); }
int EscpInterpreter::EnableUpperCodePrinting() { return Unsupported("EnableUpperCodePrinting"); }
int EscpInterpreter::EnableUpperCodes() { return Unsupported("EnableUpperCodes"); }
int EscpInterpreter::ControlPaperLoading() {
  unsigned v = U8();
  TRACE("ControlPaperLoading : value = %x\n", v);
  return kGoOn;
}
int EscpInterpreter::ToggleUniDir() {
  unsigned v = U8();
  TRACE("ToggleUniDir : value = %x\n", v);
  return kGoOn;
}
int EscpInterpreter::SelectUniDir() { return Unsupported("SelectUniDir"); }
int EscpInterpreter::InitializePrinter() {
  TRACE("InitializePrinter\n");
  // Page count and declared paper size come through this reset, so a job that sends ESC @ before
  // each page still adds up correctly. Position and style return to their starting state.
  format_.Initialize(variant_);
  position_.Initialize();
  style_.Initialize();
  return kGoOn;
}
int EscpInterpreter::CancelMSBControl() { return Unsupported("CancelMSBControl"); }
int EscpInterpreter::SetMSBToZero() { return Unsupported("SetMSBToZero"); }
int EscpInterpreter::SetMSBToReal() { return Unsupported("SetMSBToReal"); }

int EscpInterpreter::SetInitialCondition() {
  if (count_ != 2) {
    TRACE("SetInitialCondition : Invalid count\n");
    return kGoOn;  // the dispatcher skips the count
  }
  TRACE("SetInitialCondition\n");
  // The two bytes choose what follows: 00 1F opens a block of BJL text lines, which is stepped
  // over on the spot, and 00 0F hands over to raster mode by ending Run. Other pairs change
  // nothing.
  unsigned first = U8(), second = U8();
  if (first == 0 && second == 0x1F) {
    SkipBjlCommands(s_, trace_);
    return 0;
  }
  if (first == 0 && second == 0x0F) return kBjRasterMode;
  return kGoOn;
}

// ---- BJL blocks ----------------------------------------------------------------------------

void SkipBjlCommands(SpoolStream& s, bool trace) {
  if (trace) Debug("Bubble Jet Language is not supported. Ignoring all commands.\n");
  static constexpr char kEnd[] = "BJLEND";
  constexpr std::size_t kEndLen = sizeof kEnd - 1;
  while (!s.AtEnd()) {
    // Only the head of a line matters; the rest of an overlong line is read past.
    char head[kEndLen] = {};
    std::size_t n = 0;
    int b;
    while ((b = s.Get()) >= 0 && b != '\n') {
      if (n < kEndLen) head[n++] = static_cast<char>(b);
    }
    // The length test rejects lines shorter than the marker. The head has no terminating NUL, so
    // the comparison must be limited to kEndLen; because of that limit, a trailing carriage return
    // does not prevent a match.
    if (n == kEndLen && strncasecmp(head, kEnd, kEndLen) == 0) return;
  }
}

// ---- entry points --------------------------------------------------------------------------

int CountCanonEscpMode(SpoolStream& stream, PageCountResult& result, bool trace) {
  EscpInterpreter interp(stream, Variant::Canon, trace);
  int next = interp.Run();
  const EscpPageFormat& f = interp.pageFormat();
  result.pages = hostscan::PageField(std::uint64_t{result.pages} + f.pages);
  if (result.color != 1) result.color = f.color;
  if (result.duplex != 1) result.duplex = f.duplex;
  if (result.paperLength == 0.0) result.paperLength = f.resultLength() / 360.0;
  if (result.paperWidth == 0.0) result.paperWidth = f.resultWidth() / 360.0;
  return next;
}

}  // namespace tallwick::escp

// Counts a whole ESC/P2 file from its path. The result is built locally and copied out last, so a
// failure leaves the caller's structure untouched, and a null out is accepted.
extern "C" TALLWICK_API HRESULT GetTotalPageCount_ESCP2(const char* path, PageCountResult* out) {
  using namespace tallwick::escp;
  try {
    tallwick::SpoolStream stream;
    if (!stream.Open(path) || !stream.IsOpen()) {
      tallwick::Debug("Error opening EscP2 file '%s'\n", path ? path : "");
      return platform::kE_FAIL;
    }
    EscpInterpreter interp(stream, Variant::Escp2, false);
    // The answer can be ignored because the ESC/P2 variant has no mode switch and returns only at
    // the end of the data.
    interp.Run();
    const EscpPageFormat& f = interp.pageFormat();
    PageCountResult r{};
    // A job that never sends a form feed, or any other counted page end, is still reported as one
    // page.
    r.pages = f.pages ? f.pages : 1;
    r.copies = 0;
    r.color = f.color;
    r.duplex = f.duplex;
    r.paperLength = f.resultLength() / 360.0;
    r.paperWidth = f.resultWidth() / 360.0;
    if (out) *out = r;
    return 0;
  } catch (...) {
    return platform::kE_FAIL;
  }
}
