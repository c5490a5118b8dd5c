// OAKT: real foo2oak jobs and hand-built records for the byte-wise search, header-only records,
// trailing image data and hostile numbers.
#include "HostRecordTest.h"
#include "platform/debugchannel/DebugChannel.h"

namespace {

using namespace hoststream;

// A record of `length` bytes: "OAKT", length, type, value, then `rest` and zero fill.
Bytes Record(std::uint32_t type, std::uint32_t value = 0, std::uint32_t length = 16, Bytes rest = {}) {
  // The header is 16 bytes, all numbers low byte first: the tag at 0, the length at 4, the type at
  // 8 and the value at 12. Whatever is in rest starts at 16.
  Bytes b;
  Put(b, "OAKT");
  PutLE32(b, length);
  PutLE32(b, type);
  PutLE32(b, value);
  b.insert(b.end(), rest.begin(), rest.end());
  // Only adds bytes: a stated length of 8 still leaves the 16-byte header in place. Lengths of
  // 4096 and more are written to the field but not filled, so 0xFFFFFFFF costs no memory.
  if (b.size() < length && length < 4096) b.resize(length, 0);
  return b;
}

// Width at +16 and length at +20, in 1/1200 inch: 10200 by 13200 is 8.5 by 11 inches.
Bytes PaperSize(std::uint32_t width, std::uint32_t length) {
  Bytes rest;
  PutLE32(rest, width);
  PutLE32(rest, length);
  return Record(43, 9, 32, rest);
}

// Image data record: the count of data bytes that follow it sits at +32.
Bytes ImageData(std::uint32_t count) {
  // Sixteen zeros behind the 16-byte header bring the count to +32. The count covers only data
  // after the 64-byte record, which the caller appends.
  Bytes rest(16, 0);
  PutLE32(rest, count);
  return Record(60, 0, 64, rest);
}

const Bytes kPage = Record(20);

TEST(Oakt, RealFoo2oakJobs) {
  const double a4w = 9920 / 1200.0, a4l = 14028 / 1200.0;
  CheckFixtures("OAKT", GetTotalPageCount_OAKT,
                {
                    {"oak_a4_mono.oak.gz", {3, 1, 0, 0, a4l, a4w}},
                    {"oak_letter_copies2_duplex.oak.gz", {3, 2, 0, 1, 11.0, 8.5}},
                    {"oak_a4_color.oak.gz", {3, 1, 1, 0, a4l, a4w}},
                    {"oak_a4_duplex_short.oak.gz", {3, 1, 0, 1, a4l, a4w}},
                });
}

// Most rows place a page record behind the odd one, so the page count tells whether the scan went
// on. ImageData(16) swallows the first 16-byte page record and leaves 1 of 2, while a count past
// the end leaves none.
TEST(Oakt, HandBuiltRecords) {
  struct Case {
    const char* name;
    Bytes bytes;
    Expect expect;
  };
  const Case cases[] = {
      {"no copies record: copies 0", kPage + kPage, {2, 0, 0, 0, 0, 0}},
      {"garbage between records", Bytes(7, 'O') + kPage + Bytes{'O', 'A', 'K', 0} + kPage, {2, 0, 0, 0, 0, 0}},
      {"settings", Record(15, 1, 32) + Record(42, 3, 32) + PaperSize(10200, 13200) + kPage + Record(30),
       {1, 3, 1, 1, 11.0, 8.5}},
      {"duplex record with value 0", Record(15, 0, 32) + kPage, {1, 0, 0, 0, 0, 0}},
      {"colour image record", Record(50, 0, 192) + kPage, {1, 0, 1, 0, 0, 0}},
      {"hostile copies saturate", Record(42, 0xFFFFFFFF, 32) + kPage, {1, 32767, 0, 0, 0, 0}},
      {"image data skipped, even when it looks like a record", ImageData(16) + kPage + kPage,
       {1, 0, 0, 0, 0, 0}},
      {"image data past the end", ImageData(0xFFFFFFFF) + kPage, {0, 0, 0, 0, 0, 0}},
      {"image record cut before its count", kPage + Record(60, 0, 16), {1, 0, 0, 0, 0, 0}},
      {"record shorter than its header ends the scan", Record(20, 0, 8) + Bytes(8, 0) + kPage,
       {1, 0, 0, 0, 0, 0}},
      {"record length past the end", Record(20, 0, 0xFFFFFFFF) + kPage, {1, 0, 0, 0, 0, 0}},
      {"paper record cut short", kPage + [] {
         // 18 bytes keep the header and half of the width, so no size may be reported.
         Bytes b = PaperSize(1, 2);
         b.resize(18);
         return b;
       }(),
       {1, 0, 0, 0, 0, 0}},
      {"fewer than 16 bytes left", kPage + Bytes(kPage.begin(), kPage.begin() + 15), {1, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) ExpectCount(GetTotalPageCount_OAKT, c.bytes, c.expect, c.name);
}

TEST(Oakt, PageTextsNameTheOffsetAfterTheHeader) {
  std::vector<std::string> texts;
  // The callback holds a reference to texts, so the sink has to be switched off before texts goes
  // out of scope.
  platform::SetDebugSink(platform::DebugSink::Callback, [&](std::string_view t) { texts.emplace_back(t); });
  PageCountResult r;
  EXPECT_EQ(CountBytes(GetTotalPageCount_OAKT, Bytes(3, 'x') + kPage, r), 0);
  platform::SetDebugSink(platform::DebugSink::Off);
  // The offset is printed in hex: 3 bytes of filler plus the 16-byte header is 19, or 13 in hex.
  EXPECT_EQ(texts, (std::vector<std::string>{"Moskel.dll!GetTotalPageCount_OAKT: Found End of Page 13\n"}));
}

}  // namespace
