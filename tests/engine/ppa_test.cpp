// HP PPA: pages are counted at the packet that closes them; every packet is stepped over whole.
#include "HostStreamTest.h"

namespace {

using hoststream::Bytes;

// A "$" packet: flag, BE16 length of what follows the 4-byte head, then the body.
std::string Packet(const std::string& body, int flag = 1) {
  return Bytes({'$', flag, static_cast<int>(body.size() >> 8), static_cast<int>(body.size() & 0xFF)}) + body;
}
// The two shapes of a page-closing packet.
std::string CloseLong() {
  std::string b(20, '\0');
  b[0] = 1, b[1] = static_cast<char>(0x81), b[16] = 2, b[17] = 1;
  return Packet(b);
}
std::string CloseShort() {
  std::string b(12, '\0');
  b[0] = 0, b[1] = 0x13, b[8] = 2, b[9] = 1;
  return Packet(b);
}

// Print sweeps (long and short head) with their pen byte: 0x01 black, 0x0E colour.
std::string LongSweep(int pens) {
  std::string b(24, '\0');
  b[0] = 1, b[1] = static_cast<char>(0x80), b[19] = static_cast<char>(pens);
  return Packet(b);
}
std::string ShortSweep(int pens) {
  std::string b(16, '\0');
  b[0] = 0, b[1] = 0x12, b[11] = static_cast<char>(pens);
  return Packet(b);
}

TEST(Ppa, Pnm2ppaOutput) {
  hoststream::RunFixtures(GetTotalPageCount_PPA, {
      {"fixtures/PPA/hp820_color_2p.prn.gz", {2, 1, 1, 0, 0.0, 0.0}},
      // --bw, and colour mode on a black-only document: black sweeps only, so mono.
      {"fixtures/PPA/hp720_bw_3p.prn.gz", {3, 1, 0, 0, 0.0, 0.0}},
      {"fixtures/PPA/hp820_black_3p.prn.gz", {3, 1, 0, 0, 0.0, 0.0}},
      {"fixtures/PPA/hp1000_color_2p.prn.gz", {2, 1, 1, 0, 0.0, 0.0}},
  });
}

TEST(Ppa, Packets) {
  std::string opens = CloseLong();
  opens[4 + 16] = 1;  // byte 1 instead of 2: the packet that opens a page
  hoststream::RunTable(GetTotalPageCount_PPA, {
      {"both closing shapes", CloseLong() + CloseShort(), {2, 1, 1, 0, 0.0, 0.0}},
      {"opening packet is not a page", opens + CloseLong(), {1, 1, 1, 0, 0.0, 0.0}},
      {"packet body is data", Packet(CloseLong() + CloseShort()) + CloseShort(), {1, 1, 1, 0, 0.0, 0.0}},
      {"$ with another flag moves on by one", "$\x02" + CloseShort(), {1, 1, 1, 0, 0.0, 0.0}},
      {"packet longer than the file ends the scan", CloseShort() + Bytes({'$', 0, 0xFF, 0xFF}) + CloseShort(),
       {1, 1, 1, 0, 0.0, 0.0}},
      {"cut-off packet head", CloseShort() + "$\x01\x00", {1, 1, 1, 0, 0.0, 0.0}},
      {"empty packets still move on", Packet("") + Packet("") + CloseShort(), {1, 1, 1, 0, 0.0, 0.0}},
      {"NULs only", std::string(64, '\0'), {0, 1, 1, 0, 0.0, 0.0}},
  });
}

TEST(Ppa, SweepPensTellColour) {
  std::string cutShort = LongSweep(1).substr(0, 23);  // ends before its pen byte
  cutShort[3] = 19;
  hoststream::RunTable(GetTotalPageCount_PPA, {
      {"black sweeps only (long head)", LongSweep(1) + LongSweep(1) + CloseLong(), {1, 1, 0, 0, 0.0, 0.0}},
      {"black sweeps only (short head)", ShortSweep(1) + CloseShort(), {1, 1, 0, 0, 0.0, 0.0}},
      {"one colour sweep among black ones", LongSweep(1) + LongSweep(0x0E) + CloseLong(), {1, 1, 1, 0, 0.0, 0.0}},
      {"colour sweep (short head)", ShortSweep(1) + ShortSweep(0x0E) + CloseShort(), {1, 1, 1, 0, 0.0, 0.0}},
      {"no sweep stays colour", CloseLong(), {1, 1, 1, 0, 0.0, 0.0}},
      {"sweep inside a packet body is data", Packet(LongSweep(1)) + CloseLong(), {1, 1, 1, 0, 0.0, 0.0}},
      {"sweep too short for its pen byte is not read", cutShort + LongSweep(1) + CloseLong(),
       {1, 1, 0, 0, 0.0, 0.0}},
  });
}

}  // namespace
