// HP LIDIL: a chain of "$" packets; command 1 loads a page and carries its size, print data and
// sync packets are followed by data that is stepped over.
#include "HostStreamTest.h"

namespace {

using hoststream::Bytes;

std::string Head(int length, int type, int command, int dataLength = 0) {
  return Bytes({'$', length >> 8, length & 0xFF, 0, type, command, 0, 0, dataLength >> 8, dataLength & 0xFF});
}
// A load-page packet (32 bytes) for a page of the given size in 1/2400 inch.
std::string LoadPage(int width, int length) {
  std::string p = Head(32, 0, 1) + std::string(22, '\0');
  p[17] = static_cast<char>(width >> 8), p[18] = static_cast<char>(width & 0xFF);
  p[21] = static_cast<char>(length >> 8), p[22] = static_cast<char>(length & 0xFF);
  p[31] = '$';
  return p;
}
// A print-sweep packet (40 bytes) whose pen byte at +32 is 0x01 (black) or 0x0E (colour).
std::string Sweep(int pens) {
  std::string p = Head(40, 0, 3) + std::string(30, '\0');
  p[32] = static_cast<char>(pens);
  return p;
}
std::string PrintData(const std::string& data) {
  return Head(16, 0, 4, static_cast<int>(data.size())) + std::string(5, '\0') + "$" + data;
}

TEST(Lidil, HpcupsDeskjet3320Output) {
  hoststream::RunFixtures(GetTotalPageCount_LIDIL, {
      {"fixtures/LIDIL/dj3320_card3x5_color_2p.prn.gz", {2, 0, 1, 0, 5.0, 3.0}},
      // DraftGray: every sweep fires the black pen alone, so mono.
      {"fixtures/LIDIL/dj3320_photo4x6_gray_2p.prn.gz", {2, 0, 0, 0, 6.0, 4.0}},
      {"fixtures/LIDIL/dj3320_letter_gray_2p.prn.gz", {2, 0, 0, 0, 11.0, 8.5}},
  });
}

TEST(Lidil, Packets) {
  const std::string letter = LoadPage(8 * 2400 + 1200, 11 * 2400);
  hoststream::RunTable(GetTotalPageCount_LIDIL, {
      {"size from the last page", LoadPage(7200, 12000) + letter, {2, 0, 1, 0, 11.0, 8.5}},
      {"print data is stepped over", letter + PrintData(letter + letter), {1, 0, 1, 0, 11.0, 8.5}},
      {"sync packet data is stepped over", Head(16, 7, 0, 32) + std::string(6, '\0') + letter, {0, 0, 1, 0, 0.0, 0.0}},
      {"packet of length 0 moves on", Head(0, 0, 0) + letter, {1, 0, 1, 0, 11.0, 8.5}},
      {"page packet of length 0 counts once", Head(0, 0, 1) + std::string(13, '\0'), {1, 0, 1, 0, 0.0, 0.0}},
      {"data longer than the file ends the scan", letter + Head(16, 0, 4, 0xFFFF) + letter, {1, 0, 1, 0, 11.0, 8.5}},
      {"cut-off page packet ends the scan", letter + letter.substr(0, 20), {1, 0, 1, 0, 11.0, 8.5}},
      {"leading NULs", std::string(9, '\0') + letter, {1, 0, 1, 0, 11.0, 8.5}},
      {"NULs only", std::string(64, '\0'), {0, 0, 1, 0, 0.0, 0.0}},
  });
}

TEST(Lidil, SweepPensTellColour) {
  const std::string letter = LoadPage(8 * 2400 + 1200, 11 * 2400);
  std::string shortSweep = Sweep(0x0E).substr(0, 32) + Sweep(1);  // ends before its pen byte
  shortSweep[2] = 32;
  hoststream::RunTable(GetTotalPageCount_LIDIL, {
      {"black sweeps only", letter + Sweep(1) + Sweep(1), {1, 0, 0, 0, 11.0, 8.5}},
      {"one colour sweep among black ones", letter + Sweep(1) + Sweep(0x0E) + Sweep(1), {1, 0, 1, 0, 11.0, 8.5}},
      {"no sweep stays colour", letter, {1, 0, 1, 0, 11.0, 8.5}},
      {"sweep in print data is data", letter + Sweep(1) + PrintData(Sweep(0x0E)), {1, 0, 0, 0, 11.0, 8.5}},
      {"sweep too short for its pen byte is not read", letter + shortSweep, {1, 0, 0, 0, 11.0, 8.5}},
      {"sweep cut by the end of the file", letter + Sweep(0x0E).substr(0, 32), {1, 0, 1, 0, 11.0, 8.5}},
  });
}

}  // namespace
