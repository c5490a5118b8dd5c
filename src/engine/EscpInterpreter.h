#pragma once
// Epson ESC/P and ESC/P2 command interpreter. Every command of the stream runs through a handler
// that consumes exactly its parameters, so raster payloads and parameter bytes are never taken
// for commands. Two variants share the handlers: the ESC/P2 entry point, and the ESC/P mode of
// the Canon BJ mode machine (which traces every command and can switch into BJ raster mode).
// All state lives in one interpreter object per call.
#include <cstdint>
#include <stdexcept>

#include "engine/SpoolStream.h"
#include "engine/Tallwick.h"

namespace tallwick::escp {

enum class Variant { Escp2, Canon };

// Mode codes of the Canon mode machine; also the answers of the Canon handlers.
enum CanonParseMode : int {
  kGoOn = 1,
  kBjRasterMode = 2,
  kEscpMode = 3,
  kEndOfData = 4,
};

// Malformed data that cannot be counted (a raster block with bit depth 0): the entry point
// reports E_FAIL.
struct MalformedData : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Page format: the only state that reaches the result. Lengths are in 1/360 inch.
struct EscpPageFormat {
  std::uint32_t pages = 0;
  double unit = 1;  // the defined unit, in 1/360 inch
  float pageLength = 3960;
  float pageWidth = 3060;
  std::uint32_t paperLength = 3960, paperWidth = 3060;
  std::uint32_t leftMargin = 0, topMargin = 0, rightMargin = 0, bottomMargin = 0;
  std::uint8_t color = 0;
  std::uint8_t duplex = 0;
  std::uint8_t graphicsMode = 0;
  // The size last set by a command (0 = none). Drivers reset the printer with ESC @ between
  // pages and at the end of the job, so the result cannot read the working format.
  float declaredLength = 0, declaredWidth = 0;

  void Initialize(Variant variant);
  void DeclareLength(float length) { pageLength = declaredLength = length; }
  void DeclareWidth(float width) { pageWidth = declaredWidth = width; }
  float resultLength() const { return declaredLength > 0 ? declaredLength : pageLength; }
  float resultWidth() const { return declaredWidth > 0 ? declaredWidth : pageWidth; }
};

struct EscpPrintPosition {
  std::uint32_t horizontal = 0, vertical = 0, lineSpacing = 60;
  void Initialize() { *this = EscpPrintPosition{}; }
};

struct EscpCharacterStyle {
  std::uint32_t characterWidth = 36, intercharSpace = 0, flags = 0;
  void Initialize() { *this = EscpCharacterStyle{}; }
};

class EscpInterpreter {
 public:
  EscpInterpreter(SpoolStream& stream, Variant variant, bool trace);

  // Runs to the end of the stream (returns kEndOfData) or, in the Canon variant, until a
  // handler asks for another mode (returns that mode).
  int Run();

  const EscpPageFormat& pageFormat() const { return format_; }

  using Handler = int (EscpInterpreter::*)();
  struct Tables;

 private:
  unsigned U8() {
    int c = s_.Get();
    return c < 0 ? 0u : static_cast<unsigned>(c);
  }
  unsigned U16() {
    unsigned lo = U8();
    return lo | U8() << 8;
  }
  std::uint32_t U32() {
    std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
  }
  int Dispatch(const Handler* table, int byte);
  int DispatchCounted(const Handler* table, int byte);
  int Default(int byte);
  void SkipRaster(unsigned compression, std::uint64_t length);
  int Unsupported(const char* name);

 public:
  // Handlers (public so the static tables can name them).
  int CarriageReturn();
  int LineFeed();
  int FormFeed();
  int HorzTab();
  int VertTab();
  int BackSpace();
  int CancelLine();
  int DeleteLastCharInBuffer();
  int SetAbsoluteHorzPos();
  int SetRelativeHorzPos();
  int MoveRightInDots();
  int AdvanceVertical();
  int PrintRaster();
  int PrintColorRaster();
  int SelectBitImage();
  int ReassignBitImageMode();
  int Select60DPIGraph();
  int Select120DPIGraph();
  int Select120DPIDblSpdGraph();
  int Select240DPIGraph();
  int SelectColor();
  int SetAbsoluteVertPos();
  int SetRelativeVertPos();
  int SelectCondensed();
  int CancelCondensed();
  int SelectDoubleWide();
  int CancelDoubleWide();
  int Select18LineSpace();
  int Select16LineSpace();
  int Set180LineSpace();
  int Set360LineSpace();
  int Set60LineSpace();
  int SelectCharTable();
  int SelectIntlCharSet();
  int DefineUserDefChars();
  int CopyRomToRam();
  int SelectUserDefSet();
  int SelectLQorDraft();
  int SelectTypeface();
  int SelectFontBySize();
  int SetHMI();
  int Select105Pt10Cpi();
  int Select105Pt12Cpi();
  int Select105Pt15Cpi();
  int TogglePropSpacing();
  int SetIntercharSpace();
  int SelectBold();
  int CancelBold();
  int SelectItalic();
  int CancelItalic();
  int MasterSelect();
  int SelectDoubleStrike();
  int CancelDoubleStrike();
  int ToggleUnderline();
  int SelectSuperSubScript();
  int CancelSuperSubScript();
  int SelectCharStyle();
  int ToggleDoubleWide();
  int ToggleDoubleHigh();
  int AssignCharTable();
  int SelectStrikeThrough();
  int SetPageLength();
  int SetBottomMargin();
  int CancelBottomMargin();
  int SetRightMargin();
  int SetLeftMargin();
  int SetHorzTabs();
  int SetVertTabs();
  int SetPageLengthInDefinedUnit();
  int SetPageSizeInDefinedUnit();
  int SetPagFormat();
  int RemoteCommand();
  int SetUnit();
  int PrintDataAsChars();
  int SetGraphicsMode();
  int Beeper();
  int SelectPrinter();
  int DeselectPrinter();
  int EnableUpperCodePrinting();
  int EnableUpperCodes();
  int ControlPaperLoading();
  int ToggleUniDir();
  int SelectUniDir();
  int InitializePrinter();
  int CancelMSBControl();
  int SetMSBToZero();
  int SetMSBToReal();
  int SetInitialCondition();

 private:
  SpoolStream& s_;
  const Variant variant_;
  const bool trace_;
  const Tables& tables_;
  std::uint32_t count_ = 0;  // parameter count of the current ESC ( / ESC [ command
  EscpPageFormat format_;
  EscpPrintPosition position_;
  EscpCharacterStyle style_;
};

// Skips an embedded BJL text block up to its "BJLEND" line (or the end of the data).
void SkipBjlCommands(SpoolStream& stream, bool trace);

// The Canon ESC/P mode: interprets from the current position and merges its page format into
// `result`. Returns the mode to go on with.
int CountCanonEscpMode(SpoolStream& stream, PageCountResult& result, bool trace);

}  // namespace tallwick::escp
