// Brother host stream: page records ESC 7C 01 00 06 "R" with the paper code at +27; "G" blocks
// are stepped over; byte 9 of the file marks a colour job.
#include "HostStreamTest.h"

namespace {

using hoststream::Bytes;

// Sixteen bytes, NUL but for the two set here. The tests pass 16 for a colour job and 0 for a
// monochrome one.
std::string Header(int byte9) {
  std::string h(16, '\0');
  h[4] = 'B';
  h[9] = static_cast<char>(byte9);
  return h;
}
std::string PageRecord(int paperCode) {
  // 6 + 22 = 28 bytes, so the paper code at 27 is the last one, and substr(0, 27) cuts off exactly
  // that byte.
  std::string r = Bytes({0x1B, 0x7C, 1, 0, 6, 'R'}) + std::string(22, ' ');
  r[27] = static_cast<char>(paperCode);
  return r;
}
std::string Block(const std::string& data) {
  // The length goes low byte first and counts the data only: a 28-byte page record gives G, 28, 0,
  // 0.
  return Bytes({'G', static_cast<int>(data.size() & 0xFF), static_cast<int>(data.size() >> 8), 0}) + data;
}

TEST(BrotherNcm, HandMadeJob) {
  hoststream::RunFixtures(GetTotalPageCount_BrotherNCM,
                          {{"corpus/BrotherNCM/brother_color_2p.prn", {2, 1, 1, 0, 11.0, 8.5}}});
}

// The last page's code sets the size even when it is unknown: A4 followed by code 4 gives 0 by 0.
// Copies are 1 even without a page.
TEST(BrotherNcm, Records) {
  hoststream::RunTable(GetTotalPageCount_BrotherNCM, {
      {"last paper code wins", Header(16) + PageRecord(1) + PageRecord(0), {2, 1, 1, 0, 11.0, 8.5}},
      {"A4", Header(0) + PageRecord(1), {1, 1, 0, 0, 11.69, 8.27}},
      {"postcard row", Header(0) + PageRecord(19), {1, 1, 0, 0, 5.0, 3.0}},
      {"unknown paper code", Header(0) + PageRecord(1) + PageRecord(4), {2, 1, 0, 0, 0.0, 0.0}},
      {"colour flag needs a page", Header(16) + Block("xx"), {0, 1, 0, 0, 0.0, 0.0}},
      {"block data holds no page", Header(0) + Block(PageRecord(2)) + PageRecord(3), {1, 1, 0, 0, 10.5, 7.25}},
      {"G in the page header is not a block", Header(0) + [] {
         // Puts G FF FF inside the page record. Taken for a block, it would run past the end of
         // the file and lose the second page, so the count would not be 2.
         std::string r = PageRecord(0);
         r[10] = 'G', r[11] = static_cast<char>(0xFF), r[12] = static_cast<char>(0xFF);
         return r;
       }() + PageRecord(2), {2, 1, 0, 0, 14.0, 8.5}},
      {"G as an escape's command is not a block", Header(0) + "\x1bG\xff\xff" + PageRecord(2), {1, 1, 0, 0, 14.0, 8.5}},
      {"ESC before a page record", Header(0) + "\x1b" + PageRecord(2), {1, 1, 0, 0, 14.0, 8.5}},
      {"block longer than the file ends the scan", Header(0) + PageRecord(0) + Bytes({'G', 0xFF, 0xFF}) + PageRecord(2),
       {1, 1, 0, 0, 11.0, 8.5}},
      {"cut-off page record ends the scan", Header(0) + PageRecord(0).substr(0, 27), {0, 1, 0, 0, 0.0, 0.0}},
      {"NULs only", std::string(64, '\0'), {0, 1, 0, 0, 0.0, 0.0}},
  });
}

}  // namespace
