// ZjStream: real foo2zjs jobs (with and without a PJL wrapper) and hand-built chunk streams for
// the walker's edges: short files, bad signatures, hostile sizes and copy counts.
#include "HostRecordTest.h"
#include "platform/debugchannel/DebugChannel.h"

namespace {

using namespace hoststream;

constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);

// `size` comes last so that a case can leave it out; in the stream it is written first.
struct Item {
  std::uint32_t tag, value, size = 12;
};

Bytes Chunk(std::uint32_t type, std::vector<Item> items = {}, std::uint32_t signature = 0x00005A5A) {
  Bytes b;
  // The chunk size counts 12 bytes per item whatever Item::size says, so a false item size leaves
  // the chunk itself well formed: one item gives 16 + 12 = 28.
  PutBE32(b, static_cast<std::uint32_t>(16 + 12 * items.size()));
  PutBE32(b, type);
  PutBE32(b, static_cast<std::uint32_t>(items.size()));
  PutBE32(b, signature);
  for (const auto& i : items) {
    PutBE32(b, i.size);
    PutBE32(b, i.tag);
    PutBE32(b, i.value);
  }
  return b;
}

Bytes Magic() { return Bytes{'J', 'Z', 'J', 'Z'}; }
const Bytes kEndPage = Chunk(3);

// The last two numbers of an Expect, the paper size, are 0 in every case of this file, the letter
// job included.
TEST(ZjStream, RealFoo2zjsJobs) {
  CheckFixtures("ZJSTREAM", GetTotalPageCount_ZJSTREAM,
                {
                    {"zjs_mono.zjs.gz", {3, 1, 0, 0, 0, 0}},
                    {"zjs_color.zjs.gz", {3, 1, 1, 0, 0, 0}},
                    {"zjs_letter_copies2_duplex.zjs.gz", {3, 2, 0, 1, 0, 0}},
                    // PJL job around the stream, and a reserved count in the signature word.
                    {"zjs_hp1020_pjl_copies3.zjs.gz", {3, 3, 0, 0, 0, 0}},
                    {"zjs_cp1025_pjl_color.zjs.gz", {3, 1, 1, 0, 0, 0}},
                });
}

TEST(ZjStream, HandBuiltStreams) {
  struct Case {
    const char* name;
    Bytes bytes;
    Expect expect;
  };
  // Colour, once found, stays: the second page's item has value 1, yet colour is expected because
  // the first page had 4. An item of size 0 ends the scan before its copy count is taken (1, not
  // 2), while an item size past the chunk still yields its value (2) and the next chunk is read.
  const Case cases[] = {
      {"one end-of-page chunk filling the file", Magic() + kEndPage, {1, 1, 0, 0, 0, 0}},
      {"bad signature stepped over 16 bytes at a time",
       Magic() + Chunk(3, {}, 0x12345678) + Bytes(16, 0xEE) + kEndPage, {1, 1, 0, 0, 0, 0}},
      {"document and page items",
       Magic() + Chunk(0, {{0x00020100, 3}}) + Chunk(2, {{0x00040100, 4}, {0x00070100, 4}}) + kEndPage +
           Chunk(2, {{0x00070100, 1}}) + kEndPage + Chunk(1),
       {2, 4, 1, 1, 0, 0}},
      {"duplex value 1 is one-sided", Magic() + Chunk(0, {{0x00020100, 1}}) + kEndPage, {1, 1, 0, 0, 0, 0}},
      {"hostile copies saturate", Magic() + Chunk(2, {{0x00040100, 0xFFFFFFFF}}) + kEndPage,
       {1, 32767, 0, 0, 0, 0}},
      {"item of size 0 ends the scan", Magic() + Chunk(2, {{0x00040100, 2, 0}}) + kEndPage, {0, 1, 0, 0, 0, 0}},
      {"chunk size below 16 ends the scan",
       [] {
         Bytes b = Magic() + kEndPage;
         // Byte 7 is the low byte of the first chunk's big-endian size, so 16 becomes 8. That
         // chunk is not counted either, hence 0 pages.
         b[7] = 8;
         return b + kEndPage;
       }(),
       {0, 1, 0, 0, 0, 0}},
      {"chunk size past the end", [] {
         Bytes b = Magic() + kEndPage + kEndPage;
         // The first chunk still counts, but a step of 0xFFFFFFFF bytes leaves the file, so the
         // second is not reached.
         b[4] = b[5] = b[6] = b[7] = 0xFF;
         return b;
       }(),
       {1, 1, 0, 0, 0, 0}},
      {"item size past the chunk", Magic() + Chunk(2, {{0x00040100, 2, 0xFFFFFFF0}}) + kEndPage,
       {1, 2, 0, 0, 0, 0}},
      {"PJL before the magic",
       [] {
         Bytes b;
         Put(b, "\x1B%-12345X@PJL JOB\n@PJL ENTER LANGUAGE=ZJS\n");
         return b + Magic() + kEndPage + kEndPage;
       }(),
       {2, 1, 0, 0, 0, 0}},
      {"trailing half chunk ignored", Magic() + kEndPage + Bytes(kEndPage.begin(), kEndPage.begin() + 15),
       {1, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) ExpectCount(GetTotalPageCount_ZJSTREAM, c.bytes, c.expect, c.name);
}

TEST(ZjStream, WithoutMagicFailsAndLeavesRecord) {
  // The magic is intact here, but no chunk follows it.
  ExpectFailUntouched(GetTotalPageCount_ZJSTREAM, Bytes{'J', 'Z', 'J', 'Z'}, kEFail, "magic only");
  ExpectFailUntouched(GetTotalPageCount_ZJSTREAM, Bytes{'J', 'Z', 'J'}, kEFail, "short");
  ExpectFailUntouched(GetTotalPageCount_ZJSTREAM, Bytes{'Z', 'J', 'Z', 'J'} + kEndPage, kEFail, "wrong magic");
  Bytes pjlOnly;
  Put(pjlOnly, "\x1B%-12345X@PJL JOB\n@PJL EOJ\n");
  ExpectFailUntouched(GetTotalPageCount_ZJSTREAM, pjlOnly, kEFail, "PJL without a stream");
}

TEST(ZjStream, EndOfPageTextsNameTheOffsetAfterTheHeader) {
  std::vector<std::string> texts;
  // The callback holds a reference to the local `texts`, so the sink must be off before the test
  // returns. The checks in between are EXPECT, not ASSERT, so a failure cannot skip that.
  platform::SetDebugSink(platform::DebugSink::Callback, [&](std::string_view t) { texts.emplace_back(t); });
  PageCountResult r;
  EXPECT_EQ(CountBytes(GetTotalPageCount_ZJSTREAM, Magic() + Chunk(2, {{0x00040100, 1}}) + kEndPage, r), 0);
  EXPECT_EQ(CountBytes(GetTotalPageCount_TALLYSTREAM,
                       Bytes{0xA5, 'S', 'L', 'X'} + Chunk(3, {}, 0x0000A5A5), r), 0);
  platform::SetDebugSink(platform::DebugSink::Off);
  // The offsets are hexadecimal and point just behind the 16-byte chunk header: 4 + 28 + 16 = 48 =
  // 0x30, and 4 + 16 = 20 = 0x14. Both texts carry the ZJSTREAM name, also the one from the
  // TALLYSTREAM call.
  EXPECT_EQ(texts, (std::vector<std::string>{"Moskel.dll!GetTotalPageCount_ZJSTREAM: Found End of Page 30\n",
                                             "Moskel.dll!GetTotalPageCount_ZJSTREAM: Found End of Page 14\n"}));
}

}  // namespace
