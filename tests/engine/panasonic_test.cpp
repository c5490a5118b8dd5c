// Panasonic host stream: ESC <LE16 argument size> <letter>; ESC 01 00 "p" starts a page unless an
// empty-page ESC 01 00 "q" follows at once.
#include "HostStreamTest.h"

namespace {

using hoststream::Bytes;

// The size byte counts the letter too: 1 for a bare 'p', 2 for a letter with one argument byte.
const std::string kPage = Bytes({0x1B, 1, 0, 'p'});
const std::string kEmpty = Bytes({0x1B, 1, 0, 'q'});
// Code 2 gives 11.0 by 8.5 inches. A code the scanner does not know clears the size found before
// it, so 2 followed by 99 ends at 0 by 0.
std::string Paper(int code) { return Bytes({0x1B, 2, 0, 'k', code}); }

TEST(Panasonic, HandMadeJob) {
  hoststream::RunFixtures(GetTotalPageCount_PANASONIC,
                          {{"corpus/PANASONIC/panasonic_a4_duplex_3p.prn", {3, 2, 0, 1, 11.69, 8.27}}});
}

// Copies stay 0 until a command sets them. The 16-bit count comes low byte first, so 0x2C 0x01 is
// 1 * 256 + 44 = 300, and 0xFFFF is capped at 32767.
TEST(Panasonic, Commands) {
  hoststream::RunTable(GetTotalPageCount_PANASONIC, {
      {"empty page is not counted", kPage + kEmpty, {0, 0, 0, 0, 0.0, 0.0}},
      {"page, then an empty one", kPage + "data" + kPage + kEmpty, {1, 0, 0, 0, 0.0, 0.0}},
      {"one-byte copies", Bytes({0x1B, 2, 0, 'o', 5}) + kPage, {1, 5, 0, 0, 0.0, 0.0}},
      {"16-bit copies", Bytes({0x1B, 3, 0, 'O', 0x2C, 0x01}) + kPage, {1, 300, 0, 0, 0.0, 0.0}},
      {"16-bit copies saturate", Bytes({0x1B, 3, 0, 'O', 0xFF, 0xFF}) + kPage, {1, 32767, 0, 0, 0.0, 0.0}},
      {"duplex", Bytes({0x1B, 2, 0, 'u'}) + kPage, {1, 0, 0, 1, 0.0, 0.0}},
      {"letter", Paper(2) + kPage, {1, 0, 0, 0, 11.0, 8.5}},
      {"ledger is landscape", Paper(4) + kPage, {1, 0, 0, 0, 11.0, 17.0}},
      {"last paper wins", Paper(2) + Paper(165) + kPage, {1, 0, 0, 0, 9.84, 6.93}},
      {"unknown paper code", Paper(2) + Paper(99) + kPage, {1, 0, 0, 0, 0.0, 0.0}},
      {"cut-off copies", kPage + Bytes({0x1B, 3, 0, 'O', 7}), {1, 0, 0, 0, 0.0, 0.0}},
  });
}

}  // namespace
