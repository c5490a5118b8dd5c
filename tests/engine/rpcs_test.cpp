// RPCS: pages from the two page-start record forms; copies, duplex, colour and paper from PJL.
// No Debian driver writes RPCS, so the fixtures are hand-made (fixtures/RPCS/make.sh).
#include <gtest/gtest.h>

#include <string>

#include "ScanCase.h"

namespace {

using enginetest::Expected;

PageCountResult Scan(std::string_view bytes) {
  return enginetest::RunOnBytes(GetTotalPageCount_RPCS, bytes);
}

// The length 6 is given because the text holds NULs: built from the literal alone, the string
// would stop after "%".
const std::string kLongForm("%\x00\x00\x00\x11#", 6);  // "%" 00 00 00 x "#"
// At four bytes this form needs two more behind it before it counts, which is why the rows that
// expect it to count put bytes such as "xy" after it.
const std::string kShortForm("%\x00\x03#", 4);          // "%" 00 03 "#"

TEST(Rpcs, HandMadeFixtures) {
  struct Row {
    const char* file;
    Expected e;
  };
  // The last row has no page and still expects 5 copies, colour and a 5.5 by 8.5 sheet: the PJL
  // values are reported whether or not a page record follows.
  const Row rows[] = {
      {"color-a4-duplex-3pages.prn.gz", {3, 2, 1, 1, 11.69, 8.27}},
      {"mono-letter-2pages.prn.gz", {2, 1, 0, 0, 11.0, 8.5}},
      {"no-pages.prn.gz", {0, 5, 1, 0, 5.5, 8.5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    enginetest::ExpectRecord(enginetest::RunOnFixture(GetTotalPageCount_RPCS, "RPCS", row.file),
                             row.e);
  }
}

TEST(Rpcs, Table) {
  struct Row {
    const char* name;
    std::string bytes;
    Expected e;
  };
  // A setting that never appears is expected as 0, copies included, and a repeated one takes its
  // last value, so 4 then 7 gives 7. In the last row the record on the PJL line has enough bytes
  // after it to count, so the single page expected shows that the line was stepped over.
  const Row rows[] = {
      {"two long-form records and one short-form", kLongForm + "xx" + kLongForm + kShortForm + "xy",
       {3, 0, 0, 0, 0, 0}},
      {"records of other kinds", std::string("%\x00\x00\x01\x00#%\x00\x02#%\x01\x00\x00\x00#", 16),
       {0, 0, 0, 0, 0, 0}},
      // The record test needs more than five bytes from the "%".
      {"short form at the very end", std::string("%\x00\x03#x", 5), {0, 0, 0, 0, 0, 0}},
      {"short form with one byte after it", std::string("%\x00\x03#xy", 6), {1, 0, 0, 0, 0, 0}},
      {"A4 with CR LF", "@PJL SET PAPER = A4\r\n", {0, 0, 0, 0, 11.69, 8.27}},
      // Sound where the old rule dropped the last letter of an LF-only line.
      {"A4 with LF alone", "@PJL SET PAPER = A4\n", {0, 0, 0, 0, 11.69, 8.27}},
      {"last paper line wins", "@PJL SET PAPER = A4\r\n@PJL SET PAPER = JPOST\r\n", {0, 0, 0, 0, 5.83, 3.94}},
      {"unknown paper", "@PJL SET PAPER = A0\r\n", {0, 0, 0, 0, 0, 0}},
      {"PAPER= without the blank is another keyword", "@PJL SET PAPER=A4\r\n", {0, 0, 0, 0, 0, 0}},
      {"copies with and without blanks", "@PJL SET COPIES=4\n@PJL SET COPIES = 7\r\n", {0, 7, 0, 0, 0, 0}},
      {"duplex ON", "@PJL SET DUPLEX = ON\r\n", {0, 0, 0, 1, 0, 0}},
      {"duplex OFF", "@PJL SET DUPLEX = OFF\r\n", {0, 0, 0, 0, 0, 0}},
      {"colour data mode", "@PJL SET DATAMODE = COLOR\r\n", {0, 0, 1, 0, 0, 0}},
      {"mono data mode", "@PJL SET DATAMODE = MONOCHROME\r\n", {0, 0, 0, 0, 0, 0}},
      {"value longer than 31 bytes is not taken", "@PJL SET COPIES = " + std::string(40, '9') + "\n",
       {0, 0, 0, 0, 0, 0}},
      {"other PJL lines hide their records", "@PJL COMMENT " + kShortForm + "xx\n" + kShortForm + "xy",
       {1, 0, 0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enginetest::ExpectRecord(Scan(row.bytes), row.e);
  }
}

// 4000000000 fits an unsigned 32-bit number but not a signed one, so the cap has to hold before
// the value is narrowed.
TEST(Rpcs, HugeCopiesAreCapped) {
  EXPECT_EQ(Scan("@PJL SET COPIES = 4000000000\n").copies, tallwick::kCopiesCeiling);
}

}  // namespace
