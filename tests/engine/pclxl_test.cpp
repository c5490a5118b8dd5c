// PCL XL: real-driver jobs give their pages, copies, colour, duplex and paper; hand-made streams
// cover attribute widths, paper rules and data that stops early.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "EngineFixture.h"
#include "platform/debugchannel/DebugChannel.h"

namespace {

using enginetest::CountBytes;

// Copies of 0 mean that the job states no count; unlike the PCL scanner, this one does not fall
// back to 1. A landscape page has its sides swapped, so the A4 one is 8.26 long and 11.69 wide.
const enginetest::Expected kFixtures[] = {
    // file, pages, copies, color, duplex, length, width
    {"gs-pxlmono-a4.pxl.gz", 3, 1, 0, 0, 11.69, 8.26},
    {"gs-pxlcolor-a4.pxl.gz", 3, 1, 1, 0, 11.69, 8.26},
    {"gs-pxlcolor-letter-2copies-duplex.pxl.gz", 3, 2, 1, 1, 11.0, 8.5},
    {"gs-pxlmono-a4-landscape.pxl.gz", 2, 1, 0, 0, 8.26, 11.69},
    {"gs-pxlmono-a4-plain.pxl.gz", 2, 1, 0, 0, 11.69, 8.26},  // media type "Plain" is no size
    {"gs-pxlmono-a5.pxl.gz", 2, 1, 0, 0, 8.27, 5.83},
    {"gs-pxlmono-custom-5x8.pxl.gz", 2, 1, 0, 0, 8.0, 5.0},  // real32 CustomMediaSize, inches
    {"gs-lj5mono-letter.pxl.gz", 2, 0, 0, 0, 11.0, 8.5},
    {"gs-lj5gray-a4.pxl.gz", 3, 0, 0, 0, 11.69, 8.26},
    {"pxljr-clj3500-a4.pxl.gz", 3, 1, 1, 0, 11.69, 8.26},
    // A mono document, reported colour: JetReady sends four compressed planes under the same
    // vendor headers whatever the page holds, and every vendor block counts as colour.
    {"pxljr-clj3500-letter-mono.pxl.gz", 2, 1, 1, 0, 11.0, 8.5},
};

TEST(PclXl, RealDriverFixtures) {
  enginetest::CheckFixtures("PCLXL", GetTotalPageCount_PCLXL, kFixtures, std::size(kFixtures));
}

// The hand-made seeds of the fuzz corpus count as they should too.
TEST(PclXl, CorpusSeeds) {
  const enginetest::Expected rows[] = {
      {"custom-size-vendor-blocks.pxl", 2, 3, 0, 1, 8.27, 11.69},
  };
  enginetest::CheckFixtures("../corpus/PCLXL", GetTotalPageCount_PCLXL, rows, std::size(rows));
}

// Little builders for the binary stream: a value, then its attribute id.
std::string B(std::initializer_list<int> bytes) {
  // The list takes int because values such as 0xC0 do not fit a signed char and would be refused
  // as narrowing inside braces; the cast below brings each back to one byte.
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
std::string Ubyte(int v, int id) { return B({0xC0, v, 0xF8, id}); }
// Low byte first: 300 for attribute 0x31 becomes C1 2C 01 F8 31.
std::string Uint16(int v, int id) { return B({0xC1, v & 0xFF, v >> 8, 0xF8, id}); }
std::string Uint32(std::uint32_t v, int id) {
  // 70000 is 0x00011170, so its bytes go out as 70 11 01 00.
  return B({0xC2, int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24), 0xF8, id});
}
std::string Name(const std::string& text, int id) {
  // The text is an array whose length is itself a tagged value, here a one-byte 0xC0. Names must
  // therefore stay under 256 characters.
  return B({0xC8, 0xC0, static_cast<int>(text.size())}) + text + B({0xF8, id});
}
std::string Real32Pair(float x, float y, int id) {
  std::string s = B({0xD5});
  // Copies the float as it lies in memory, so the stream is right only on a little-endian host
  // with 32-bit IEEE floats. The first number is the width, the second the length.
  s.append(reinterpret_cast<const char*>(&x), 4);
  s.append(reinterpret_cast<const char*>(&y), 4);
  return s + B({0xF8, id});
}
std::string Real32(float v, int id) {
  std::string s = B({0xC5});
  s.append(reinterpret_cast<const char*>(&v), 4);
  return s + B({0xF8, id});
}
// The line starting with ")" ends the PJL part and announces low byte first data, which is the
// order the builders above write.
const std::string kHeader = "\x1B%-12345X@PJL ENTER LANGUAGE=PCLXL\n) HP-PCL XL;2;0\n";
const std::string kBeginPage = B({0x43}), kEndPage = B({0x44});
// In PCL XL the attributes come before the operator that uses them, so paper and duplex stand in
// front of BeginPage and PageCopies in front of EndPage.
std::string Page(const std::string& beginAttrs, const std::string& endAttrs = "") {
  return beginAttrs + kBeginPage + endAttrs + kEndPage;
}

TEST(PclXl, HandMadeStreams) {
  testutil::TempDir dir;
  struct Case {
    const char* name;
    std::string data;
    std::uint32_t pages, copies;
    int color, duplex;
    double length, width;
  };
  // Custom sizes are converted to inches: 0x0129 is 297 mm, and 297 / 25.4 is 11.69; in tenths,
  // 0x0B9A is 2970 and gives the same. An unknown MediaSize number falls back to Letter, while no
  // MediaSize at all leaves 0 by 0. Each side is judged alone, so an infinite width is dropped and
  // the length of 6 kept. Skipped data is filled with 0x44, the EndPage operator, so that a wrong
  // step adds pages. A real PageCopies of 4.5 is cut to 4.
  const Case cases[] = {
      {"three pages with PageCopies 2", kHeader + Page(Ubyte(2, 0x25), Ubyte(2, 0x31)) +
                                            Page("", Ubyte(2, 0x31)) + Page("", Ubyte(2, 0x31)),
       3, 2, 0, 0, 11.69, 8.26},
      {"MediaSize by name", kHeader + Page(Name("A4", 0x25)), 1, 0, 0, 0, 11.69, 8.26},
      {"MediaSize out of the table", kHeader + Page(Ubyte(99, 0x25)), 1, 0, 0, 0, 11.0, 8.5},
      {"media type Plain keeps A4", kHeader + Page(Ubyte(2, 0x25) + Name("Plain", 0x27)), 1, 0, 0, 0,
       11.69, 8.26},
      {"landscape Letter", kHeader + Page(Ubyte(0, 0x25) + Ubyte(1, 0x28)), 1, 0, 0, 0, 8.5, 11.0},
      {"custom size in millimetres, uint16 pair",
       kHeader + Page(B({0xD1, 210, 0, 0x29, 1, 0xF8, 0x2F}) + Ubyte(1, 0x30)), 1, 0, 0, 0, 11.69, 8.27},
      {"custom size in tenths of millimetres",
       kHeader + Page(B({0xD1, 0x34, 0x08, 0x9A, 0x0B, 0xF8, 0x2F}) + Ubyte(2, 0x30)), 1, 0, 0, 0, 11.69,
       8.27},
      {"custom size, real32 inches", kHeader + Page(Real32Pair(4.0f, 6.0f, 0x2F) + Ubyte(0, 0x30)), 1, 0,
       0, 0, 6.0, 4.0},
      {"uint32 box passed whole", kHeader + B({0xE2, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44,
                                               0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0xF8, 0x42}) +
                                      Page(""),
       1, 0, 0, 0, 0, 0},
      {"PJL QTY without PageCopies", "@PJL SET QTY=4\n" + kHeader + Page(""), 1, 4, 0, 0, 0, 0},
      {"huge PJL COPIES stop at the ceiling", "@PJL SET COPIES=99999999999\n" + kHeader + Page(""), 1, 32767, 0, 0,
       0, 0},
      {"negative PJL QTY asks for nothing", "@PJL SET QTY=-3\n" + kHeader + Page(""), 1, 0, 0, 0, 0, 0},
      {"no copies anywhere", kHeader + Page(""), 1, 0, 0, 0, 0, 0},
      {"grey render mode beats RGB", "@PJL SET RENDERMODE = GRAYSCALE\n" + kHeader +
                                         Ubyte(2, 0x03) + B({0x6A}) + Page(""),
       1, 0, 0, 0, 0, 0},
      {"RGB colour space", kHeader + Ubyte(2, 0x03) + B({0x6A}) + Page(""), 1, 0, 1, 0, 0, 0},
      {"duplex page mode", kHeader + Page(Ubyte(0, 0x35)) + Page(""), 2, 0, 0, 1, 0, 0},
      {"PJL duplex", "@PJL SET DUPLEX=ON\n" + kHeader + Page(""), 1, 0, 0, 1, 0, 0},
      {"ubyte PageCopies read as one byte", kHeader + Page("", Ubyte(3, 0x31)) + B({0x07}), 1, 3, 0, 0, 0,
       0},
      {"uint32 PageCopies saturates", kHeader + Page("", Uint32(70000, 0x31)), 1, 32767, 0, 0, 0, 0},
      {"uint16 PageCopies", kHeader + Page("", Uint16(300, 0x31)), 1, 300, 0, 0, 0, 0},
      // Real numbers out of any integer's range are checked before they are converted.
      {"real32 PageCopies", kHeader + Page("", Real32(4.5f, 0x31)), 1, 4, 0, 0, 0, 0},
      {"huge real32 PageCopies", kHeader + Page("", Real32(1e19f, 0x31)), 1, 32767, 0, 0, 0, 0},
      {"infinite real32 PageCopies", kHeader + Page("", Real32(INFINITY, 0x31)), 1, 32767, 0, 0, 0, 0},
      {"NaN and negative real32 PageCopies", kHeader + Page("", Real32(NAN, 0x31) + Real32(-1e19f, 0x31)), 1, 0,
       0, 0, 0, 0},
      // Custom sizes that are no paper: each side is a size above zero or none.
      {"infinite custom size", kHeader + Page(Real32Pair(INFINITY, 6.0f, 0x2F) + Ubyte(0, 0x30)), 1, 0, 0, 0,
       6.0, 0},
      {"negative custom size", kHeader + Page(Real32Pair(-4.0f, -6.0f, 0x2F) + Ubyte(0, 0x30)), 1, 0, 0, 0, 0,
       0},
      {"huge custom size", kHeader + Page(Real32Pair(1e30f, 3e38f, 0x2F) + Ubyte(1, 0x30)), 1, 0, 0, 0, 0, 0},
      {"NaN custom size", kHeader + Page(Real32Pair(NAN, 5.0f, 0x2F) + Ubyte(0, 0x30)), 1, 0, 0, 0, 5.0, 0},
      {"NUL only", std::string(100, '\0'), 0, 0, 0, 0, 0, 0},
      {"value cut by the end", kHeader + Page("") + B({0xC2, 0x05, 0x00}), 1, 0, 0, 0, 0, 0},
      {"array longer than the file", kHeader + Page("") + B({0xC8, 0xC2, 0xFF, 0xFF, 0xFF, 0xFF, 0x44}), 1,
       0, 0, 0, 0, 0},
      {"embedded data longer than the file",
       kHeader + Page("") + B({0xFA, 0xF0, 0xFF, 0xFF, 0xFF, 0x44, 0x44}), 1, 0, 0, 0, 0, 0},
      {"embedded data skipped", kHeader + B({0xFB, 0x02, 0x44, 0x44}) + Page(""), 1, 0, 0, 0, 0, 0},
      {"vendor data past the end", kHeader + Page("") + Uint32(0xFFFFFFF0, 0x92) + B({0x46, 0x44}), 1, 0,
       1, 0, 0, 0},
      {"vendor data skipped", kHeader + Uint32(2, 0x92) + B({0x46, 0x44, 0x44}) + Page(""), 1, 0, 1, 0, 0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageCountResult r = CountBytes(GetTotalPageCount_PCLXL, dir, c.data);
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_EQ(r.copies, c.copies);
    EXPECT_EQ(r.color, c.color);
    EXPECT_EQ(r.duplex, c.duplex);
    // The tolerance of 0.01 inch leaves room for sizes that went through a float or a division by
    // 25.4.
    EXPECT_NEAR(r.paperLength, c.length, 0.01);
    EXPECT_NEAR(r.paperWidth, c.width, 0.01);
  }
}

// Vendor block of the form 0xCA 0xCA 0x10 0x00: its own length at offsets 8 and 9.
TEST(PclXl, VendorBlockSkippedByItsLength) {
  testutil::TempDir dir;
  // The length is stored high byte first, unlike the other numbers in these streams: 0x00 0x03 is
  // 3.
  std::string block = B({0xCA, 0xCA, 0x10, 0x00, 0, 0, 0, 0, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  block += B({0x44, 0x44, 0x44});  // the three bytes it covers are not EndPage operators
  PageCountResult r = CountBytes(GetTotalPageCount_PCLXL, dir, kHeader + block + Page(""));
  // The one page is the real one after the block. Had the three covered bytes been read as
  // operators, there would be more.
  EXPECT_EQ(r.pages, 1u);
}

TEST(PclXl, DebugTexts) {
  testutil::TempDir dir;
  std::vector<std::string> texts;
  // The callback writes into texts by reference, so the sink is switched off again before texts is
  // compared and destroyed.
  platform::SetDebugSink(platform::DebugSink::Callback, [&](std::string_view t) { texts.emplace_back(t); });
  // No XL header is needed to get PJL and operators read. The PJL line is 15 bytes long, so 0x44
  // lies at offset 0xF and 0xC7 at 0x10.
  CountBytes(GetTotalPageCount_PCLXL, dir, "@PJL SET QTY=3\n" + B({0x44, 0xC7}));
  platform::SetDebugSink(platform::DebugSink::Off);
  // The texts show the byte and its offset in hex: "40 0" is the "@" at the start, "44 F" the
  // EndPage byte at 15. The error text has the offset alone, 10 for the byte at 16, where the scan
  // stops.
  const std::vector<std::string> expected = {
      "Plinq.dll!GetTotalPageCount_PCLXL: PJL command! 40 0\n",
      "Plinq.dll!GetTotalPageCount: 0 found QTY command 3!\n",
      "Plinq.dll!GetTotalPageCount_PCLXL: EndPage command! 44 F\n",
      "Plinq.dll!GetTotalPageCount_PCLXL: Error!10\n",
  };
  EXPECT_EQ(texts, expected);
}

}  // namespace
