// Canon CAPT: hand-built packet streams (no driver here writes them): copies, the last page's
// paper code, and the packet walk's ends.
#include "HostRecordTest.h"

namespace {

using namespace hoststream;

// Assembles small packets and checks the record GetTotalPageCount_CanonCAPT gives for them joined
// together. Packet writes a type byte, a zero and a little-endian length, pads with zeros to that
// length but to no less than the four header bytes, then sets single bytes by offset. Job and Page
// build on it, and the table's rows go through ExpectCount.
Bytes Packet(std::uint8_t type, std::uint16_t length, std::vector<std::pair<std::size_t, std::uint8_t>> at = {}) {
  Bytes b{type, 0};
  PutLE16(b, length);
  b.resize(std::max<std::size_t>(length, 4), 0);
  for (auto [off, v] : at) {
    if (b.size() <= off) b.resize(off + 1, 0);
    b[off] = v;
  }
  return b;
}

Bytes Job(std::uint16_t copies) { return Packet(1, 12, {{8, std::uint8_t(copies)}, {9, std::uint8_t(copies >> 8)}}); }
Bytes Page(std::uint8_t code) { return Packet(2, 8, {{4, code}}); }

TEST(CanonCapt, HandBuiltPackets) {
  struct Case {
    const char* name;
    Bytes bytes;
    Expect expect;
  };
  // In the length 3 row the walk steps 3 bytes, reads length 8 from offsets 5 and 6, and so
  // reaches Page(7) at 3 + 8 = 11.
  const Case cases[] = {
      {"job and pages, last code wins", Job(2) + Page(1) + Packet(5, 20) + Page(9) + Page(9),
       {3, 2, 0, 0, 11.69, 8.27}},
      {"no job packet: copies 0", Page(1), {1, 0, 0, 0, 11, 8.5}},
      {"unknown code 3", Page(9) + Page(3), {2, 0, 0, 0, 0, 0}},
      {"code 48 has no size", Page(48), {1, 0, 0, 0, 0, 0}},
      {"envelope Monarch", Page(37), {1, 0, 0, 0, 7.5, 3.875}},
      {"copies saturate", Job(0xFFFF) + Page(5), {1, 32767, 0, 0, 14, 8.5}},
      {"length 0 ends the scan", Page(1) + Packet(5, 0) + Page(9), {1, 0, 0, 0, 11, 8.5}},
      {"length inside the header still moves on", Bytes{7, 0, 3, 0, 0, 8, 0, 0, 0, 0, 0} + Page(7),
       {1, 0, 0, 0, 10.5, 7.25}},
      {"page packet cut before its code", Page(1) + Bytes{2, 0, 8, 0}, {2, 0, 0, 0, 11, 8.5}},
      {"job packet cut before its copies", Bytes{1, 0, 12, 0, 0, 0, 0, 0, 5}, {0, 0, 0, 0, 0, 0}},
      {"packet header cut short", Page(1) + Bytes{2, 0, 8}, {1, 0, 0, 0, 11, 8.5}},
  };
  for (const auto& c : cases) ExpectCount(GetTotalPageCount_CanonCAPT, c.bytes, c.expect, c.name);
}

}  // namespace
