#pragma once
// Canon BJ raster mode: the raster command language that Canon BJ jobs switch into from ESC/P
// mode. Every ESC ( and ESC [ command carries its own byte count, so unknown commands are stepped
// over whole. State lives in one interpreter object per BJ segment.
#include <cstdint>

#include "engine/SpoolStream.h"
#include "engine/Tallwick.h"

namespace tallwick::canon {

struct BjPageFormat {
  std::uint32_t pages = 0;
  std::uint8_t pageMode = 0;
  float pageLength = 3960;  // vertical raster dots
  float pageWidth = 0;
  std::uint32_t leftMargin = 36, rightMargin = 2880;
  std::uint8_t color = 0;
  std::uint8_t duplex = 0;
  // The sheet named by the 46-byte ESC ( p, in inches (0 = not named).
  double sheetLength = 0, sheetWidth = 0;
};

struct BjRasterData {
  std::uint32_t horizontalResolution = 360, verticalResolution = 360;
  std::uint32_t horizontal = 0, vertical = 0;
  std::uint16_t moveUnit = 360;
  std::uint8_t rasterData = 0;
};

class BjInterpreter {
 public:
  BjInterpreter(SpoolStream& stream, bool trace) : s_(stream), trace_(trace) {}

  // Runs until ESC @ asks for ESC/P mode (returns 3) or the data ends (returns 4).
  int Run();

  const BjPageFormat& pageFormat() const { return format_; }
  const BjRasterData& raster() const { return raster_; }

  using Handler = int (BjInterpreter::*)();
  struct Tables;

  int LineFeed();
  int FormFeed();
  int CarriageReturn();
  int SetDataCompression();
  int SetRasterResolution();
  int RasterSkip();
  int ColorPalette();
  int MoveByRasterLine();
  int SetUnitForMoveByRasterLine();
  int CMYKRasterImage();
  int PaletteRasterImage();
  int RasterImageWithoutColorSelection();
  int SetPageMode();
  int SetPageMargins();
  int SetExtendedPageMargins();
  int SetInitialCondition();
  int ReturnToEmulation();
  int SetPrintingMethod();
  int SetMediaSupplyMethod();
  int IndentifyInkCartridge();
  int SetPageID();

 private:
  unsigned U8() {
    int c = s_.Get();
    return c < 0 ? 0u : static_cast<unsigned>(c);
  }
  unsigned U16be() {
    unsigned hi = U8();
    return hi << 8 | U8();
  }
  int SetSheetFormat();
  int Counted(const Handler* table, int byte);
  int Default(int byte);
  int Invalid(const char* line);
  int Unsupported(const char* name);

  SpoolStream& s_;
  const bool trace_;
  std::uint32_t count_ = 0;
  BjPageFormat format_;
  BjRasterData raster_;
};

// One BJ segment: interprets from the current position and merges into `result`. Returns the
// mode to go on with.
int RunBjMode(SpoolStream& stream, PageCountResult& result, bool trace);

}  // namespace tallwick::canon
