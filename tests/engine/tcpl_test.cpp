// TCPL command stream: ESC and one letter; ESC "U" ends a page, ESC "E" sets copies, ESC "T" the
// duplex mode, ESC "P" raster blocks (colour flag, three numbers, a length) are stepped over.
#include "HostStreamTest.h"

namespace {

std::string Raster(char colorFlag, const std::string& data) {
  return std::string("\x1bPRG") + colorFlag + ";4800;6600;8;" + std::to_string(data.size()) + ";" + data;
}

TEST(Tcpl, HandMadeJobs) {
  hoststream::RunFixtures(GetTotalPageCount_TCPL, {
      {"corpus/TCPL/tcpl_color_duplex_2p.prn", {2, 3, 1, 1, 0.0, 0.0}},
      {"corpus/TCPL/tcpl_mono_1p.prn", {1, 1, 0, 0, 0.0, 0.0}},
  });
}

TEST(Tcpl, Commands) {
  hoststream::RunTable(GetTotalPageCount_TCPL, {
      {"later copy count wins", "\x1b" "E2\r\x1bU\x1b" "E3\r", {1, 3, 0, 0, 0.0, 0.0}},
      {"copies saturate", "\x1b" "E99999999999\r\x1bU", {1, 32767, 0, 0, 0.0, 0.0}},
      {"ESC E without digits takes one byte", "\x1b" "E\x1bU\x1bU", {1, 0, 0, 0, 0.0, 0.0}},
      {"duplex on, then off", "\x1bT1\x1bU\x1bT0", {1, 0, 0, 0, 0.0, 0.0}},
      {"duplex on", "\x1bT2\x1bU", {1, 0, 0, 1, 0.0, 0.0}},
      {"raster data is stepped over", Raster('0', "\x1bU\x1bU") + "\x1bU", {1, 0, 1, 0, 0.0, 0.0}},
      {"mono raster", Raster('1', "ab") + "\x1bU", {1, 0, 0, 0, 0.0, 0.0}},
      {"raster without a length moves one byte on", "\x1bPRG0;1;2;3;x\x1bU", {1, 0, 1, 0, 0.0, 0.0}},
      {"raster longer than the file ends the scan", "\x1bU\x1bPRG1;1;2;3;99999999999999999999;\x1bU",
       {1, 0, 0, 0, 0.0, 0.0}},
      {"ESC B takes its argument", "\x1b" "B\x1bU\x1bU", {1, 0, 0, 0, 0.0, 0.0}},
      {"other letters are passed over", "\x1b" "CU\x1bZU\x1bU", {1, 0, 0, 0, 0.0, 0.0}},
      {"doubled ESC", "\x1b\x1bU", {1, 0, 0, 0, 0.0, 0.0}},
      {"cut-off commands", "\x1bU\x1bT", {1, 0, 0, 0, 0.0, 0.0}},
  });
}

}  // namespace
