// Tally (SLX) stream: real foo2slx jobs and hand-built chunks for the differences from ZjStream
// (magic, signature, tags, duplex test, raster size).
#include "HostRecordTest.h"

namespace {

using namespace hoststream;

constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);

Bytes Chunk(std::uint32_t type, std::vector<std::pair<std::uint32_t, std::uint32_t>> items = {},
            std::uint32_t signature = 0x0000A5A5) {
  Bytes b;
  PutBE32(b, static_cast<std::uint32_t>(16 + 12 * items.size()));
  PutBE32(b, type);
  PutBE32(b, static_cast<std::uint32_t>(items.size()));
  PutBE32(b, signature);
  for (auto [tag, value] : items) {
    PutBE32(b, 12);
    PutBE32(b, tag);
    PutBE32(b, value);
  }
  return b;
}

Bytes Magic(char last = 'X') { return Bytes{0xA5, 'S', 'L', static_cast<std::uint8_t>(last)}; }

TEST(TallyStream, RealFoo2slxJobs) {
  CheckFixtures("TALLYSTREAM", GetTotalPageCount_TALLYSTREAM,
                {
                    // Paper size: the raster plus the driver's margins, at the job's resolution,
                    // is the nominal sheet.
                    {"slx_a4_mono.slx.gz", {3, 1, 0, 0, 11.69, 8.27}},
                    // The black-only third page does not make the job monochrome.
                    {"slx_letter_color_copies2.slx.gz", {3, 2, 1, 0, 11.0, 8.5}},
                    // A long-edge duplex job reads as simplex: foo2slx writes duplex item 0 and
                    // only turns the back pages' raster.
                    {"slx_a4_duplex.slx.gz", {3, 1, 0, 0, 11.69, 8.27}},
                    {"slx_letter_1200.slx.gz", {3, 1, 0, 0, 11.0, 8.5}},
                    {"slx_legal.slx.gz", {3, 1, 0, 0, 14.0, 8.5}},
                    {"slx_a4_1200.slx.gz", {3, 1, 0, 0, 11.69, 8.27}},
                    {"slx_b5.slx.gz", {3, 1, 0, 0, 10.12, 7.17}},
                });
}

TEST(TallyStream, HandBuiltStreams) {
  struct Case {
    const char* name;
    Bytes bytes;
    Expect expect;
  };
  const Case cases[] = {
      {"SL2 magic, all items",
       Magic('2') + Chunk(0, {{0x00020100, 1}}) +
           Chunk(2, {{0x01010100, 5}, {0x01040100, 2}, {0x010E0100, 6362}, {0x010D0100, 4862}}) + Chunk(3),
       {1, 5, 1, 1, 11.0, 8.5}},
      {"ZjStream signature is not a chunk", Magic() + Chunk(3, {}, 0x00005A5A) + Chunk(3), {1, 1, 0, 0, 0, 0}},
      {"ZjStream tags are not Tally items", Magic() + Chunk(2, {{0x00040100, 3}, {0x00070100, 4}}) + Chunk(3),
       {1, 1, 0, 0, 0, 0}},
      {"hostile raster size is no paper size", Magic() + Chunk(2, {{0x010E0100, 0xFFFFFFFF}}) + Chunk(3),
       {1, 1, 0, 0, 0, 0}},
      {"raster and margins at the job's resolution, off the nominal sizes",
       Magic() +
           Chunk(2, {{0x01050100, 1200}, {0x01060100, 600}, {0x01070100, 200}, {0x01080100, 100},
                     {0x010D0100, 5600}, {0x010E0100, 3400}}) +
           Chunk(3),
       {1, 1, 0, 0, 6.0, 5.0}},
      {"zero resolution falls back to 600 dpi", Magic() +
           Chunk(2, {{0x01050100, 0}, {0x010D0100, 4862}, {0x010E0100, 6362}}) + Chunk(3),
       {1, 1, 0, 0, 11.0, 8.5}},
  };
  for (const auto& c : cases) ExpectCount(GetTotalPageCount_TALLYSTREAM, c.bytes, c.expect, c.name);
  ExpectFailUntouched(GetTotalPageCount_TALLYSTREAM, Magic('Y') + Chunk(3), kEFail, "unknown magic");
  ExpectFailUntouched(GetTotalPageCount_TALLYSTREAM, Magic(), kEFail, "magic only");
}

}  // namespace
