// OKI host stream: pages end at ESC "$" "B"; raster blocks are stepped over by their length.
#include "HostStreamTest.h"

namespace {

using hoststream::Bytes;
using hoststream::Expected;

const std::string kPage = "\x1b$B";
std::string Settings(int copies) {  // ESC "&" "A" with the copy count at +7, 12 bytes in all
  return Bytes({0x1B, '&', 'A', 7, 0, 1, 0x1A, copies, 0, 5, 5, 0});
}
std::string Raster(const std::string& data) {
  return Bytes({0x1B, '*', 'A', 2, static_cast<int>(data.size() & 0xFF), static_cast<int>(data.size() >> 8)}) + data;
}

// oki4w drives a black-only printer. The stream has one plane and no colour mark, so every job
// is reported colour, these mono ones too.
TEST(Oki, GhostscriptOki4wOutput) {
  hoststream::RunFixtures(GetTotalPageCount_OKI, {
      {"fixtures/OKI/oki4w_a4_2p.prn.gz", {2, 1, 1, 0, 0.0, 0.0}},
      {"fixtures/OKI/oki4w_letter600_3p.prn.gz", {3, 1, 1, 0, 0.0, 0.0}},
  });
}

TEST(Oki, Markers) {
  hoststream::RunTable(GetTotalPageCount_OKI, {
      {"two pages", kPage + "xx" + kPage, {2, 1, 1, 0, 0.0, 0.0}},
      {"copies from the job settings", Settings(3) + kPage, {1, 3, 1, 0, 0.0, 0.0}},
      {"page marker inside a raster block is data", Raster(kPage + kPage) + kPage, {1, 1, 1, 0, 0.0, 0.0}},
      {"ESC * B takes its argument byte", Bytes({0x1B, '*', 'B'}) + kPage + kPage, {1, 1, 1, 0, 0.0, 0.0}},
      {"raster block longer than the file ends the scan",
       kPage + Bytes({0x1B, '*', 'A', 2, 0xFF, 0xFF}) + kPage, {1, 1, 1, 0, 0.0, 0.0}},
      {"cut-off job settings keep the default", kPage + Settings(9).substr(0, 6), {1, 1, 1, 0, 0.0, 0.0}},
      {"leading NULs", std::string(10, '\0') + kPage, {1, 1, 1, 0, 0.0, 0.0}},
      {"NULs only", std::string(64, '\0'), {0, 1, 1, 0, 0.0, 0.0}},
      {"lone ESC at the end", kPage + "\x1b", {1, 1, 1, 0, 0.0, 0.0}},
  });
}

}  // namespace
