// Canon UFR: ESC "[sop" starts a page with its size less 118 dots as text in 1/600 inch; ESC "+" n
// blocks are stepped over by their decimal length, in 64 bits.
#include <fcntl.h>
#include <unistd.h>

#include "HostStreamTest.h"

namespace {

// A page record with the length and width fields at +14 and +27 (the sheet is 118 dots larger).
std::string Page(int lengthField, int widthField) {
  std::string p = "\x1b[sop" + std::string(36, ' ');
  std::string l = std::to_string(lengthField), w = std::to_string(widthField);
  p.replace(14, l.size(), l);
  p.replace(27, w.size(), w);
  return p;
}
// ESC "+" n covers n + 1 bytes from its ESC: the ESC, "+", the digits and the data.
std::string Block(const std::string& data) {
  for (std::size_t digits = 1;; ++digits) {
    std::string n = std::to_string(data.size() + 1 + digits);
    if (n.size() == digits) return "\x1b+" + n + data;
  }
}

TEST(CanonUfr, HandMadeJob) {
  hoststream::RunFixtures(GetTotalPageCount_CanonUFR, {{"corpus/CanonUFR/ufr_2p.prn", {2, 0, 0, 0, 11.0, 8.5}}});
}

TEST(CanonUfr, Markers) {
  const std::string a4 = Page(7016 - 118, 4961 - 118);
  hoststream::RunTable(GetTotalPageCount_CanonUFR, {
      {"size from the last page", Page(6482, 4982) + a4, {2, 0, 0, 0, 11.6933, 8.2683}},
      {"fields of 0 are the 118 dots alone", Page(0, 0), {1, 0, 0, 0, 118 / 600.0, 118 / 600.0}},
      {"fields without digits give no size", "\x1b[sop" + std::string(36, ' '), {1, 0, 0, 0, 0.0, 0.0}},
      {"block data is stepped over", Block(a4 + a4) + a4, {1, 0, 0, 0, 11.6933, 8.2683}},
      {"a block of length 0 moves on", "\x1b+0" + a4, {1, 0, 0, 0, 11.6933, 8.2683}},
      {"ESC + without digits", "\x1b+x" + a4, {1, 0, 0, 0, 11.6933, 8.2683}},
      {"block longer than the file ends the scan", a4 + "\x1b+99999999999999999999999" + a4,
       {1, 0, 0, 0, 11.6933, 8.2683}},
      {"page too close to the end has no size", "\x1b[sop", {1, 0, 0, 0, 0.0, 0.0}},
      {"NULs are scanned, not skipped", std::string(8, '\0') + a4, {1, 0, 0, 0, 11.6933, 8.2683}},
  });
}

// A block length past 4 GiB must land past 4 GiB: the file is sparse, so only its two ends are
// ever read.
TEST(CanonUfr, BlockLengthsAreSixtyFourBit) {
  testutil::TempDir dir;
  std::string path = dir.file("huge.prn");
  const std::uint64_t target = 0x100000000ull;  // ESC "+" 4294967295 lands at 2^32
  std::string head = "\x1b+4294967295" + Page(600, 600);  // the page inside the skip is data
  std::string tail = Page(7016 - 118, 4961 - 118);
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(target)), static_cast<ssize_t>(tail.size()));
  ::close(fd);
  hoststream::ExpectRecord(hoststream::RunOnFile(GetTotalPageCount_CanonUFR, path), {1, 0, 0, 0, 11.6933, 8.2683});
}

}  // namespace
