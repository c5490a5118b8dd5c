// IPDL: pages 0F "AU", a size record with the paper size, copies and colour at fixed places in the
// job header.
#include "HostStreamTest.h"

namespace {

using hoststream::Bytes;

// Builds 14 bytes, with the width at offset 10 and the length at 12, both high byte first: 4656 is
// stored as 12 30. Cutting the record to 12 bytes therefore keeps the width and drops the length.
std::string SizeRecord(int width, int length) {
  return Bytes({0x01, 'A', 0, 0x55, 0, 0, 2, '@', 0, 3, width >> 8, width & 0xFF, length >> 8, length & 0xFF});
}
// 60 bytes is the shortest header that still reaches the mode at offset 59; the copies byte sits
// at 19.
std::string JobHeader(int copies, int mode) {
  std::string h(60, ' ');
  h[19] = static_cast<char>(copies);
  h[59] = static_cast<char>(mode);
  return h;
}
// The literal is split because "\x0fA" would be read as one longer hex escape. The size 4 keeps
// the trailing NUL, the byte that is consumed together with the marker.
const std::string kPage("\x0f" "AU\x00", 4);

TEST(Ipdl, HandMadeJob) {
  hoststream::RunFixtures(GetTotalPageCount_IPDL,
                          {{"corpus/IPDL/ipdl_color_2p.prn", {2, 2, 1, 0, 11.6906, 8.2704}}});
}

TEST(Ipdl, Records) {
  hoststream::RunTable(GetTotalPageCount_IPDL, {
      {"header copies and colour", JobHeader(3, 15) + kPage, {1, 3, 1, 0, 0.0, 0.0}},
      {"monochrome mode", JobHeader(1, 14) + kPage + kPage, {2, 1, 0, 0, 0.0, 0.0}},
      {"last size record wins", JobHeader(1, 0) + SizeRecord(192, 192) + SizeRecord(4656, 6756) + kPage,
       {1, 1, 0, 0, 11.6906, 8.2704}},
      {"the byte after a page marker is taken", "\x0f" "AU\x0f" "AU", {1, 0, 0, 0, 0.0, 0.0}},
      {"cut-off size record ends the scan", kPage + SizeRecord(1, 1).substr(0, 12), {1, 0, 0, 0, 0.0, 0.0}},
      {"short file: copies without colour", std::string(19, ' ') + "\x04", {0, 4, 0, 0, 0.0, 0.0}},
      {"short file: neither", std::string(10, ' '), {0, 0, 0, 0, 0.0, 0.0}},
      {"NULs are scanned, not skipped", std::string(30, '\0') + kPage, {1, 0, 0, 0, 0.0, 0.0}},
  });
}

}  // namespace
