// The PCL escape reader, the PCL and text-with-PCL scanners: hand-made cases for the rules and
// edge cases, and the committed real-driver spool files with their expected results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/PclEscape.h"

namespace {

using tallwick::ByteView;
using tallwick::pcl::EscapeParameter;
using tallwick::pcl::EscapeReader;

ByteView View(const std::string& s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Reads the sequence at 0 and renders its pairs as "value:command" separated by blanks.
std::string Pairs(const std::string& s, EscapeReader::Kind* kind = nullptr, std::uint8_t* group = nullptr,
                  std::uint64_t* end = nullptr) {
  ByteView v = View(s);
  EscapeReader r(v, 0);
  std::string out;
  EscapeParameter p;
  while (r.Next(p)) out += (out.empty() ? "" : " ") + std::to_string(p.value) + ":" + char(p.command);
  if (kind) *kind = r.kind();
  if (group) *group = r.group();
  if (end) *end = r.position();
  return out;
}

TEST(PclEscapeReader, ReadsSequences) {
  struct Case {
    std::string in;
    EscapeReader::Kind kind;
    std::uint8_t group;
    std::string pairs;
    std::uint64_t end;
  };
  using K = EscapeReader::Kind;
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
    EXPECT_LT(end, c.in.size());
  }
}

TEST(PclEscapeReader, SkipsDataBetweenPairs) {
  std::string s = "\x1b*b3w\x1b\x0c" "A5W";  // data that begins with ESC
  ByteView v = View(s);
  EscapeReader r(v, 0);
  EscapeParameter p;
  ASSERT_TRUE(r.Next(p));
  EXPECT_EQ(p.command, 'w');
  ASSERT_TRUE(r.SkipData(p.value));
  EXPECT_EQ(r.position(), 7u);
  ASSERT_TRUE(r.Next(p));
  EXPECT_EQ(p.value, 5u);
  EXPECT_EQ(p.command, 'W');

  // Data that runs past the end cuts the sequence off; the position never leaves the file.
  std::string t = "\x1b*b9W12";
  ByteView w = View(t);
  EscapeReader cut(w, 0);
  ASSERT_TRUE(cut.Next(p));
  EXPECT_FALSE(cut.SkipData(p.value));
  EXPECT_TRUE(cut.cutOff());
  EXPECT_EQ(cut.position(), t.size() - 1);
  EXPECT_FALSE(cut.Next(p));
}

}  // namespace
