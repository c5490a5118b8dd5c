// The PCL escape reader, the PCL and text-with-PCL scanners: hand-made cases for the rules and
// edge cases, and the committed real-driver spool files with their expected results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/Pcl.h"
#include "engine/PclEscape.h"
#include "platform/debugchannel/DebugChannel.h"
#include "support/TestUtil.h"

namespace {

using tallwick::ByteView;
using tallwick::pcl::EscapeParameter;
using tallwick::pcl::EscapeReader;

// The size is passed along because test data holds NUL bytes, at which a C string would end. Each
// caller keeps its string alive for as long as it uses the view.
ByteView View(const std::string& s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Reads the sequence at 0 and renders its pairs as "value:command" separated by blanks.
std::string Pairs(const std::string& s, EscapeReader::Kind* kind = nullptr, std::uint8_t* group = nullptr,
                  std::uint64_t* end = nullptr) {
  ByteView v = View(s);
  EscapeReader r(v, 0);
  std::string out;
  // Next refills this one object for every pair, so each pair is rendered before the following
  // call overwrites it.
  EscapeParameter p;
  while (r.Next(p)) out += (out.empty() ? "" : " ") + std::to_string(p.value) + ":" + char(p.command);
  // Kind, group and position are read only after Next has returned false, so they describe where
  // and why the whole sequence stopped, not the state after one of its pairs.
  if (kind) *kind = r.kind();
  if (group) *group = r.group();
  if (end) *end = r.position();
  return out;
}

// The reader is tested on its own here, because the scanner tests below rest on its idea of where
// a sequence ends.
TEST(PclEscapeReader, ReadsSequences) {
  struct Case {
    std::string in;
    EscapeReader::Kind kind;
    // The letter after the character that follows ESC. It is 0 where there is none, as in ESC % -
    // 1 2 3 4 5 X, and also for double, lonely and cut-off escapes.
    std::uint8_t group;
    std::string pairs;
    // Offset of the last byte the reader took, not one past it. In ESC & l 2 6 A the final A
    // stands at offset 5, so end is 5.
    std::uint64_t end;
  };
  using K = EscapeReader::Kind;
  // The end offset tells a caller where to go on. A double ESC ends at 0, on the first ESC, so the
  // second can still open a sequence of its own. A lonely ESC ends at 1, which uses up the
  // character after it. A sequence cut off in its digits yields no pair: ESC & l 1 2 drops the 12
  // and ends at 4, the last byte there is.
  const Case cases[] = {
      {"\x1b&l26A", K::Sequence, 'l', "26:A", 5},
      {"\x1b*b2m120W....", K::Sequence, 'b', "2:m 120:W", 8},
      {"\x1b*r-1.5/2a", K::Sequence, 'r', "152:a", 9},  // '-', '.', '/' ignored; ends at the file end
      {"\x1b&l1s\x1b&l2X", K::Sequence, 'l', "1:s", 4},  // an ESC after a lower-case command ends it
      {"\x1b%-12345X@PJL", K::Sequence, 0, "12345:X", 8},
      {"\x1b%0B", K::Sequence, 0, "0:B", 3},
      {"\x1b\x1b&l1X", K::DoubleEscape, 0, "", 0},
      {"\x1b" "E\x1b&l1X", K::Lonely, 0, "", 1},
      {"\x1b&l99999999999999X", K::Sequence, 'l', "4294967295:X", 17},  // saturates
      {"\x1b&l12", K::Sequence, 'l', "", 4},  // cut off before its command
      {"\x1b&", K::CutOff, 0, "", 1},
      {"\x1b", K::CutOff, 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EscapeReader::Kind kind;
    std::uint8_t group;
    std::uint64_t end;
    EXPECT_EQ(Pairs(c.in, &kind, &group, &end), c.pairs);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(end, c.end);
    // Holds for the cut-off rows too: the position still names a byte inside the input, so
    // stepping on by one reaches the end at most.
    EXPECT_LT(end, c.in.size());
  }
}

TEST(PclEscapeReader, SkipsDataBetweenPairs) {
  // The literal is split because a hex escape takes all the hex digits that follow it: "\x0cA5"
  // would be read as one oversized character.
  std::string s = "\x1b*b3w\x1b\x0c" "A5W";  // data that begins with ESC
  ByteView v = View(s);
  EscapeReader r(v, 0);
  EscapeParameter p;
  ASSERT_TRUE(r.Next(p));
  EXPECT_EQ(p.command, 'w');
  // The data must be skipped before the next call to Next, which would otherwise meet the ESC at
  // offset 5 and end the sequence there. The three data bytes are at offsets 5 to 7, the last of
  // them the letter A, and the reader is left on that last byte.
  ASSERT_TRUE(r.SkipData(p.value));
  EXPECT_EQ(r.position(), 7u);
  ASSERT_TRUE(r.Next(p));
  EXPECT_EQ(p.value, 5u);
  EXPECT_EQ(p.command, 'W');

  // Data that runs past the end cuts the sequence off; the position never leaves the file.
  std::string t = "\x1b*b9W12";
  // Nine data bytes are announced but only "12" is left. The input is 7 bytes long, so the
  // position stops at 6.
  ByteView w = View(t);
  EscapeReader cut(w, 0);
  ASSERT_TRUE(cut.Next(p));
  EXPECT_FALSE(cut.SkipData(p.value));
  EXPECT_TRUE(cut.cutOff());
  EXPECT_EQ(cut.position(), t.size() - 1);
  EXPECT_FALSE(cut.Next(p));
}


// ---- The PCL scanner --------------------------------------------------------------------------

struct Expected {
  std::uint32_t pages, copies;
  std::uint8_t color, duplex;
  // Inches, with the length before the width: A4 is 11.69, 8.27 and landscape ledger is 11.0,
  // 17.0. Zero in both means that no usable paper size was found.
  double length, width;
};

// The paper sizes are compared as good as exactly, so a size worked out from a job must come out
// at the same two decimals as the literal in the row. A width of 6122 in 1/720 inch is 8.5028 and
// is still expected as 8.5.
void ExpectRecord(const PageCountResult& r, const Expected& e) {
  EXPECT_EQ(r.pages, e.pages);
  EXPECT_EQ(r.copies, e.copies);
  EXPECT_EQ(r.color, e.color);
  EXPECT_EQ(r.duplex, e.duplex);
  EXPECT_DOUBLE_EQ(r.paperLength, e.length);
  EXPECT_DOUBLE_EQ(r.paperWidth, e.width);
}

PageCountResult ScanPcl(const std::string& data) {
  // Copies start at 1 because the scanner leaves the field alone when a job sets no count. Rows
  // without a copies command therefore expect 1, and so does a count of 0.
  PageCountResult r{};
  r.copies = 1;
  ByteView v = View(data);
  EXPECT_EQ(tallwick::pcl::ScanPcl(v, v.skipNul(0), r), 0);
  return r;
}

// ESC is a constant of its own so that text can be added to it safely. Written in one literal,
// "\x1bE" would be a single hex escape, as E is a hex digit. The reset command is therefore
// spelled E + "E".
const std::string E = "\x1b";
const std::string UEL = "\x1b%-12345X";

// Each row is a whole job in a few bytes. Several things can mark a page: form feeds, copies
// commands, the end of raster graphics, ejects, page marks and transparency resets. Many rows mix
// them to show that one sheet marked in two ways is counted once.
TEST(PclScanner, HandMadeJobs) {
  struct Case {
    const char* what;
    // Data to be skipped is made of bytes that would change the result if they were read: form
    // feeds would add pages, and ESC & l 1 S would switch duplex on.
    std::string data;
    // A row states the complete record, so a side effect on a field the row is not about fails it
    // as well.
    Expected want;
  };
  // In the raster configuration rows the second data byte decides: 4 components mean colour, 1
  // means black only. In the binary block row the byte at offset 9 is 4 and the block is 24 bytes
  // long: 3 + 6 + 1 bytes and 14 form feeds. Only the form feed after it is a page. One byte less
  // skipped would give 2 pages, one more would give none.
  const Case cases[] = {
      {"one copies command, form feeds", E + "&l1X" + "a\fb\fc\f", {3, 1, 0, 0, 0, 0}},
      {"copies command per page wins", E + "&l2Xa\f" + E + "&l2Xb\f" + E + "&l2Xc\f", {3, 2, 0, 0, 0, 0}},
      {"copies command repeated in one page set-up counts once",
       E + "&l1X" + E + "*rB" + E + "&l1Xa\f" + E + "&l1X" + E + "&l1Xb\f" + E + "&l1X" + E + "&l1Xc\f" + E + "E",
       {3, 1, 0, 0, 0, 0}},
      {"PJL QTY and COPIES: the larger", UEL + "@PJL SET QTY=3\r\n@PJL SET COPIES=2\r\n\f", {1, 3, 0, 0, 0, 0}},
      {"PJL COPIES alone", "@PJL SET COPIES=5\n\f", {1, 5, 0, 0, 0, 0}},
      {"PJL paper A4", "@PJL SET PAPER=A4\n\f", {1, 1, 0, 0, 11.69, 8.27}},
      {"PJL paper JPOST", "@PJL SET PAPER=JPOST\r\n\f", {1, 1, 0, 0, 5.83, 3.94}},
      {"PJL paper with blanks (brlaser)", "@PJL SET PAPER = LETTER\n\f", {1, 1, 0, 0, 11.0, 8.5}},
      {"PJL paper landscape row", "@PJL SET PAPER=LEDGER\n", {0, 1, 0, 0, 11.0, 17.0}},
      {"PJL paper unknown", "@PJL SET PAPER=B0\n", {0, 1, 0, 0, 0, 0}},
      {"PJL paper value too long", "@PJL SET PAPER=A4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", {0, 1, 0, 0, 0, 0}},
      {"PCL page size code", E + "&l26A\f", {1, 1, 0, 0, 11.69, 8.27}},
      {"unknown code keeps the size", E + "&l2A" + E + "&l99A\f", {1, 1, 0, 0, 11.0, 8.5}},
      {"PJL width and length in 1/720 inch", "@PJL SET PAPERWIDTH = 6122\n@PJL SET PAPERLENGTH = 7921\n\f",
       {1, 1, 0, 0, 11.0, 8.5}},
      {"PJL width and length of zero or less are no size",
       "@PJL SET PAPERWIDTH = 0\n@PJL SET PAPERLENGTH = -7921\n\f", {1, 1, 0, 0, 0, 0}},
      {"PJL width and length at the edge", "@PJL SET PAPERWIDTH = 2\n@PJL SET PAPERLENGTH = 1\n\f",
       {1, 1, 0, 0, 0, 0}},
      {"a copies command with no page after it starts none",
       E + "&l1X" + E + "*r1A" + E + "*rB" + E + "E" + E + "&l1X" + E + "*r1A" + E + "*rB" + E + "E" + E + "&l1X",
       {2, 1, 0, 0, 0, 0}},
      {"copies commands never count fewer pages than are ejected",
       E + "&l1X" + "a\fb\fc\f" + E + "E" + E + "&l1X", {3, 1, 0, 0, 0, 0}},
      // A reset undoes the copy count set before it: that command set up no page and asks for
      // no copies.
      {"copies command before a reset, a copies command per page",
       E + "&l99999X" + E + "E" + E + "&l1Xa\f" + E + "&l1Xb\f" + E + "&l1Xc\f", {3, 1, 0, 0, 0, 0}},
      {"copies command before a reset, form feeds", E + "&l5X" + E + "E" + "a\fb\f", {2, 1, 0, 0, 0, 0}},
      {"copies command after the pages, then a reset",
       E + "&l2Xa\f" + E + "&l2Xb\f" + E + "&l7X" + E + "E", {2, 2, 0, 0, 0, 0}},
      {"colour by ESC * v # A", E + "*v1A\f", {1, 1, 1, 0, 0, 0}},
      {"planes in use 1 makes it grey", "@PJL SET PLANESINUSE=1\r\n" + E + "*v1A\f", {1, 1, 0, 0, 0, 0}},
      {"colour mode overrides grey",
       "@PJL SET PLANESINUSE=1\r\n@PJL SET COLORMODE=COLOR\r\n@PJL ENTER LANGUAGE=PCL\r\n" + E + "*v1A\f", {1, 1, 1, 0, 0, 0}},
      {"render mode colour", "@PJL SET RENDERMODE = COLOR\n\f", {1, 1, 1, 0, 0, 0}},
      {"render mode grey wins over colour", "@PJL SET RENDERMODE=GRAYSCALE\n" + E + "*v1A\f", {1, 1, 0, 0, 0, 0}},
      {"upper tray is no colour", E + "&l1H\f", {1, 1, 0, 0, 0, 0}},
      {"raster configuration with four components", E + "*g8W" + std::string("\x02\x04\x01\x2c\x01\x2c\x00\x02", 8) + "\f",
       {1, 1, 1, 0, 0, 0}},
      {"raster configuration black only", E + "*g8W" + std::string("\x02\x01\x01\x2c\x01\x2c\x00\x02", 8) + "\f",
       {1, 1, 0, 0, 0, 0}},
      {"KCMY planes", E + "*r-4U" + E + "*r1A" + E + "*rC\f", {1, 1, 1, 0, 0, 0}},
      {"duplex by PCL", E + "&l1S\f", {1, 1, 0, 1, 0, 0}},
      {"simplex by PCL", E + "&l0S\f", {1, 1, 0, 0, 0, 0}},
      {"duplex by PJL", "@PJL SET DUPLEX=ON\r\n\f", {1, 1, 0, 1, 0, 0}},
      {"two transparency resets: one page", E + "*v0N" + E + "*v0N", {1, 1, 0, 0, 0, 0}},
      {"no page marks at all", E + "E" + "hello", {0, 1, 0, 0, 0, 0}},
      {"page marks", E + "&a1N" + E + "&a1N", {2, 1, 0, 0, 0, 0}},
      {"page mark right after a transparency reset", E + "*v0N" + E + "&a1N" + E + "&a1N", {1, 1, 0, 0, 0, 0}},
      {"raster page ended by a universal exit",
       E + "*r1A" + E + "*b2W\f\f" + E + "*rB" + UEL + E + "*r1A" + E + "*rC" + UEL, {2, 1, 0, 0, 0, 0}},
      {"form feeds inside raster data are data", E + "*r1A" + E + "*b3W\f\f\f" + E + "*b1W\f\f" + E + "*rC", {1, 1, 0, 0, 0, 0}},
      {"combined data commands", E + "*b2m3w\f\f\f" + "2w" + E + "\f" + "0M" + E + "E\f", {1, 1, 0, 0, 0, 0}},
      {"ESC * b 0 M steps over the byte after it", E + "*b0M\f\f", {1, 1, 0, 0, 0, 0}},
      {"page ejected by ESC & l 0 H",
       E + "*r1A" + E + "*b1W\f" + E + "*rC" + E + "&l0H" + E + "E" + E + "*r1A" + E + "*rC" + E + "&l0H", {2, 1, 0, 0, 0, 0}},
      {"eject of an empty page prints nothing", E + "&l0H" + E + "*r1A" + E + "*rC\f" + E + "&l0H", {1, 1, 0, 0, 0, 0}},
      {"duplex front ends by form feed, back by eject",
       E + "*r1A" + E + "*rC\f" + E + "&a2G" + E + "*r1A" + E + "*rC" + E + "&l0H", {2, 1, 0, 0, 0, 0}},
      {"HP-GL/2 between ESC % B and ESC % 0 A is skipped", E + "%0BPG;\f\f;" + E + "%0A\f", {1, 1, 0, 0, 0, 0}},
      {"HP-GL/2 never left", "\f" + E + "%1BPG;\f\f", {1, 1, 0, 0, 0, 0}},
      {"a ')' skips to the end of the line", "a) @PJL SET DUPLEX=ON\n\f", {1, 1, 0, 0, 0, 0}},
      {"a ')' stops in front of a form feed", "a)b\fc\nd\f", {2, 1, 0, 0, 0, 0}},
      {"a ')' stops in front of an ESC", "a)b" + E + "&l1S\f", {1, 1, 0, 1, 0, 0}},
      {"text after ESC & a # V up to a form feed", E + "&a5Vxy\f", {1, 1, 0, 0, 0, 0}},
      {"transparent data up to a blank", E + "&p3X\f\f\f \f", {1, 1, 0, 0, 0, 0}},
      {"text after a cursor move, 0x80 takes the next byte", E + "*p10Xab\x80\fcd\f", {1, 1, 0, 0, 0, 0}},
      {"font header data skipped", E + "(s3W\f\f\f\f" + E + ")s1W\f", {1, 1, 0, 0, 0, 0}},
      {"colour lookup table data skipped", E + "*l3W\f\f\f\f", {1, 1, 0, 0, 0, 0}},
      {"dither matrix data skipped", E + "*m2W\f\f\f", {1, 1, 0, 0, 0, 0}},
      {"viewing illuminant data skipped", E + "*i5W" + E + "&l1S\f", {1, 1, 0, 0, 0, 0}},
      {"binary block with its length", std::string("\xcd\xca\x10", 3) + std::string(6, 'x') + "\x04" + std::string(14, '\f') + "\f",
       {1, 1, 0, 0, 0, 0}},
      {"PRESCRIBE block at the start", "!R! RES; UNIT C; \f\f EXIT;\f", {1, 1, 0, 0, 0, 0}},
      {"prescribe start in lower case", "!r!\f\fexit;\f", {1, 1, 0, 0, 0, 0}},
      {"PRESCRIBE block without EXIT", "!R! \f\f", {2, 1, 0, 0, 0, 0}},
      {"PRESCRIBE block later in the job", "\f!R! \f\f\fEXIT;\f", {2, 1, 0, 0, 0, 0}},
      {"leading NUL bytes", std::string(5, '\0') + "!R!\fEXIT;\f", {1, 1, 0, 0, 0, 0}},
      {"lonely ESC steps over its character", E + "\f\f", {1, 1, 0, 0, 0, 0}},
      {"double ESC", E + E + "&l1S", {0, 1, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    // Names the row by its description, since the data itself is full of control characters.
    SCOPED_TRACE(c.what);
    ExpectRecord(ScanPcl(c.data), c.want);
  }
}

// The numbers are picked so that wrapping would look harmless: 4294967296 would wrap to 0 and
// 4294967297 to 1 in 32 bits. The expected result is the ceiling instead. Twenty nines are too
// large for 64 bits as well.
TEST(PclScanner, HostileNumbersSaturate) {
  struct Case {
    const char* what;
    std::string data;
    std::uint32_t copies;
  };
  // A PJL value counts only once its line has ended, so "QTY=7" at the very end of the data leaves
  // copies at 1.
  const Case cases[] = {
      {"negative QTY asks for nothing", "@PJL SET QTY=-5\n", 1},
      {"huge QTY", "@PJL SET QTY=99999999999999999999\n", tallwick::kCopiesCeiling},
      {"huge COPIES", "@PJL SET COPIES=4294967297\n", tallwick::kCopiesCeiling},
      {"QTY without an end of line", "@PJL SET QTY=7", 1},
      {"copies command past 32 bits", E + "&l4294967296X", tallwick::kCopiesCeiling},
      {"copies command at the ceiling", E + "&l32767X", 32767},
      {"copies command of 0", E + "&l0X", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanPcl(c.data).copies, c.copies);
  }
}

TEST(PclScanner, ConstructsCutOffAtTheEnd) {
  // Each ends inside a construct; the form feeds before it still count and nothing past the end is
  // read (the sanitizers watch the reads).
  const std::string prefix = "\f\f";
  // The tails stop after the ESC, after the group letter, among the digits, inside counted data,
  // in text, in HP-GL/2 and inside a PJL line. The binary block has its length byte, the letter x
  // or 120, but none of the bytes it promises. "!R!EXIT;" is complete and ends exactly with the
  // file.
  const std::string tails[] = {
      E,          E + "&",        E + "&l",           E + "&l12",       E + "*b100W12\f",
      E + "*b2m", E + "*p10X",    E + "&a5V",         E + "%0B\f\f",    E + "*v6W\x01",
      "@PJL SET PAPERLENGTH = ",  "@PJL SET QTY=3",   "@PJL SET PAPER=A4", "@PJL SET RENDERMODE=COLOR",
      "@PJL",     std::string("\xcd\xca\x10", 3) + std::string(17, 'x'), "!R!", "!R!EXIT;",
  };
  for (const auto& tail : tails) {
    // Printed with its control bytes escaped, since most tails hold an ESC that would upset a
    // terminal or a log.
    SCOPED_TRACE(testing::PrintToString(tail));
    // Copied to the heap at its exact size so the sanitizers catch a read past the end.
    std::vector<std::uint8_t> bytes(prefix.begin(), prefix.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // Built only after both inserts, because a growing vector may move its bytes and leave an
    // earlier pointer dangling.
    ByteView v(bytes.data(), bytes.size());
    PageCountResult r{};
    r.copies = 1;
    tallwick::pcl::ScanPcl(v, 0, r);
    // Two pages come from the prefix. The upper bound allows one more for what the tail began, but
    // not two: reading the "\f\f" after ESC % 0 B as pages would give 4.
    EXPECT_GE(r.pages, 2u);
    EXPECT_LE(r.pages, 3u);
  }
}

// No time limit is checked; a scanner that searches again at each block simply takes far too long.
// With 1.2 million bytes and 400000 starts, that would be some 240 billion byte steps.
TEST(PclScanner, PrescribeFloodStaysLinear) {
  // Every "!" starts a search for EXIT; a file full of "!R!" must not search again each time.
  std::string flood;
  for (int i = 0; i < 400000; ++i) flood += "!R!";
  flood += "\f";
  // There is no EXIT, so nothing is skipped and the form feed at the end counts.
  EXPECT_EQ(ScanPcl(flood).pages, 1u);
  // With EXIT present, the form feed from the flood lies inside the block and only the new last
  // one counts. The result is again 1, but for a different reason.
  EXPECT_EQ(ScanPcl(flood + "EXIT;\f").pages, 1u);  // the first block ends at the last byte but one
}

TEST(PclScanner, DebugTextsForPjlCopies) {
  std::vector<std::string> texts;
  // The callback holds a reference to texts, so the sink has to be switched off before texts goes
  // out of scope. It is also switched off before the comparison, so that a failure there cannot
  // leave it set.
  platform::SetDebugSink(platform::DebugSink::Callback, [&](std::string_view t) { texts.emplace_back(t); });
  // ESC Q is no known sequence, which brings out the lonely ESC text. The two copy counts are
  // reported as they are met, although only the larger one ends up in the record.
  ScanPcl("@PJL SET QTY=3\n@PJL SET COPIES=2\n@PJL SET RENDERMODE=COLOR\n" + E + "Q");
  platform::SetDebugSink(platform::DebugSink::Off);
  // Whole strings in their order, line ends and odd prefixes included, so a change of wording in
  // the engine fails here.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Plinq.dll!GetTotalPageCount: 0 found QTY command 3!\n",
                       "Plinq.dll!GetTotalPageCount: F found COPIES command 2!\n",
                       "Plinq.dll!GetTotalPageCount_PCL: 21 Color print!\n",
                       "Plinq.dll!GetTotalPageCount_PCL: Lonely ESC!\n",
                   }));
}

// Spool files made by real drivers (tests/engine/fixtures/PCL/make.sh).
TEST(PclScanner, RealDriverFixtures) {
  struct Fixture {
    const char* file;
    Expected want;
  };
  constexpr double A4L = 11.69, A4W = 8.27, LtL = 11.0, LtW = 8.5;
  // Expected values follow what the driver sent, not what the document was meant to be: a job
  // without a page size command has size 0 by 0, and a device that always asks for duplex gives 1
  // even for a single page.
  const Fixture fixtures[] = {
      {"ljet4pjl-a4-1p", {1, 1, 0, 0, A4L, A4W}},
      {"ljet4pjl-a4-3p", {3, 1, 0, 0, A4L, A4W}},
      {"ljet4pjl-letter-5p", {5, 1, 0, 0, LtL, LtW}},
      {"ljet4pjl-copies2-3p", {3, 2, 0, 0, A4L, A4W}},
      {"ljet4d-duplex-3p", {3, 1, 0, 1, A4L, A4W}},
      {"ljet4d-letter-1p", {1, 1, 0, 1, LtL, LtW}},  // the device always asks for duplex
      {"cljet5c-a4-2p", {2, 1, 1, 0, A4L, A4W}},
      {"laserjet-letter-3p", {3, 1, 0, 0, 0, 0}},  // sends no page size
      {"deskjet-a4-3p", {3, 1, 0, 0, A4L, A4W}},
      {"cdj550-letter-2p", {2, 1, 1, 0, LtL, LtW}},
      {"brlaser-a4-3p", {3, 1, 0, 0, A4L, A4W}},
      {"brlaser-letter-duplex-copies2-2p", {2, 2, 0, 1, LtL, LtW}},
      {"hpcups-ljmono-a4-3p", {3, 1, 0, 0, A4L, A4W}},
      {"hpcups-ljmono-tray1-a4-1p", {1, 1, 0, 0, A4L, A4W}},  // ESC & l 1 h: upper tray
      {"hpcups-ljcolor-a4-1p", {1, 1, 1, 0, A4L, A4W}},
      {"hpcups-pcl3gui-gray-a4-1p", {1, 1, 0, 0, A4L, A4W}},
      {"hpcups-pcl3gui-color-letter-1p", {1, 1, 1, 0, LtL, LtW}},
      {"hpcups-pcl3-color-a4-1p", {1, 1, 1, 0, A4L, A4W}},
      {"gutenprint-pcl4-a4-3p", {3, 1, 0, 0, A4L, A4W}},
      {"gutenprint-pcl4-letter-duplex-2p", {2, 1, 0, 1, LtL, LtW}},
      {"gutenprint-pcl4-tray1-1p", {1, 1, 0, 0, A4L, A4W}},  // ESC & l 1 H: upper tray
      {"gutenprint-dj550c-color-a4-1p", {1, 1, 1, 0, A4L, A4W}},
      // Two jobs in one file, and a reset with a copy count after the job: the copy commands
      // are fewer than the pages ejected.
      {"brlaser-a4-3p-twice", {6, 1, 0, 0, A4L, A4W}},
      {"ljet4pjl-a4-3p-reset-copies", {3, 1, 0, 0, A4L, A4W}},
      {"text-parentheses-3p", {3, 1, 0, 0, 0, 0}},
      {"prescribe-ljet4-a4-2p", {2, 1, 0, 0, A4L, A4W}},
  };
  testutil::TempDir dir;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    std::string path = testutil::ExtractFixture(
        testutil::SourcePath(std::string("engine/fixtures/PCL/") + f.file + ".pcl.gz"), dir);
    PageCountResult r;
    // Filled with a pattern so that a field the entry point forgets to set shows up as 0xAB bytes
    // instead of passing as a zero.
    std::memset(&r, 0xAB, sizeof r);
    // Stops the test on failure, as the record would then hold only the fill pattern and six more
    // errors would hide the real one.
    ASSERT_EQ(GetTotalPageCount_PCL(path.c_str(), &r), 0);
    ExpectRecord(r, f.want);
  }

  // The same three pages led by a huge copy count that the job's reset undoes.
  std::string path = testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"), dir);
  auto data = testutil::ReadFile(path);
  // Overwrites the unpacked copy in the temporary folder, not the committed fixture. The expected
  // copy count is 1: without the reset rule, 99999 would show up as the ceiling.
  testutil::WriteFile(path, "\x1b&l99999X" + std::string(data.begin(), data.end()));
  PageCountResult r{};
  ASSERT_EQ(GetTotalPageCount_PCL(path.c_str(), &r), 0);
  ExpectRecord(r, {3, 1, 0, 0, A4L, A4W});
}

// Covers what the entry point adds around the scan: it gives the record its starting values, with
// copies at 1, and it turns a file that cannot be opened into an error code.
TEST(PclScanner, EntryPointFrame) {
  testutil::TempDir dir;
  PageCountResult r;
  std::memset(&r, 0xAB, sizeof r);
  testutil::WriteFile(dir.file("nul"), std::string(64, '\0'));
  ASSERT_EQ(GetTotalPageCount_PCL(dir.file("nul").c_str(), &r), 0);
  ExpectRecord(r, {0, 1, 0, 0, 0, 0});

  PageCountResult untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  r = untouched;
  // 0x80070002 is the HRESULT for "file not found". The cast is needed because the literal is
  // unsigned while HRESULT is signed.
  EXPECT_EQ(GetTotalPageCount_PCL(dir.file("absent").c_str(), &r), static_cast<HRESULT>(0x80070002));
  // On failure the caller's record must stay as it was. Comparing raw bytes catches a write to a
  // field that ExpectRecord does not look at.
  EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
}

// ---- Text with PCL escapes --------------------------------------------------------------------

PageCountResult ScanText(const std::string& data) {
  // Copies are left at 0 here, unlike in ScanPcl above, while the rows expect 1: this scanner sets
  // the count itself.
  PageCountResult r{};
  ByteView v = View(data);
  EXPECT_EQ(tallwick::pcl::ScanUnixTextPcl(v, v.skipNul(0), r), 0);
  return r;
}

TEST(UnixTextPcl, CountsPageEjects) {
  // The digit after the h belongs to the mark: without it, as in the cut-off row, the eject is not
  // counted. Letter case matters too, so neither &L0H1 nor &l0H1 is a page.
  const std::string eject = E + "&l0h1";
  struct Case {
    const char* what;
    std::string data;
    std::uint32_t pages;
  };
  // The PRESCRIBE row has one eject inside the block and one after EXIT; only the second counts.
  const Case cases[] = {
      {"four ejects", "one" + eject + "two" + eject + "three" + eject + "four" + eject, 4},
      {"form feeds do not count", "a\fb\f", 0},
      {"cut off at the end", "a" + eject + "b" + E + "&l0h", 1},
      {"other case does not count", E + "&L0H1" + E + "&l0H1", 0},
      {"PRESCRIBE block skipped", "!R! " + eject + " EXIT;" + eject, 1},
      {"leading NULs", std::string(3, '\0') + eject, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the page count varies. The other fields are checked to show that this scanner reports
    // no colour, duplex or paper.
    ExpectRecord(ScanText(c.data), {c.pages, 1, 0, 0, 0, 0});
  }
}

TEST(UnixTextPcl, HandMadeFixtures) {
  struct Fixture {
    const char* file;
    std::uint32_t pages;
  };
  const Fixture fixtures[] = {{"text-3p.txt.gz", 3}, {"text-prescribe-2p.txt.gz", 2}};
  testutil::TempDir dir;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    std::string path = testutil::ExtractFixture(testutil::SourcePath(std::string("engine/fixtures/UnixTextPCL/") + f.file), dir);
    PageCountResult r{};
    ASSERT_EQ(GetTotalPageCount_UnixTextPCL(path.c_str(), &r), 0);
    ExpectRecord(r, {f.pages, 1, 0, 0, 0, 0});
  }
}

}  // namespace
