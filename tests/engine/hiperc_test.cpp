// HIPERC: pages from the black-plane records, copies/paper/duplex from PJL, and monochrome either
// from the PJL mono speed or from a job whose pages carry only the black plane.
#include <gtest/gtest.h>

#include <string>

#include "ScanCase.h"

namespace {

using enginetest::Expected;

// Runs the HIPERC counter over a job built in memory. Jobs put together as std::string keep their
// length in the view, so the NUL bytes in the plane records do not end them early.
PageCountResult Scan(std::string_view bytes) {
  return enginetest::RunOnBytes(GetTotalPageCount_HIPERC, bytes);
}

// A plane record: 00 00 00 34, eight bytes, 00 00 00 10, the plane count, the plane number.
std::string Plane(std::uint8_t count, std::uint8_t plane) {
  // The explicit 12 is needed because the literal starts with a NUL and would otherwise give an
  // empty string. The plane count then lands at offset 12 and the plane number at 13, which is why
  // substr(0, 13) further down keeps the count and loses the plane.
  std::string r("\x00\x00\x00\x34\x00\x00\x00\x00\x00\x00\x00\x10", 12);
  r += static_cast<char>(count);
  r += static_cast<char>(plane);
  r += std::string("\x80\x11\x00\x00\x13\x00", 6);
  return r;
}

// Four records, one for each plane, yet the tests expect one page: only plane 3, the black one, is
// counted. Three of these make 3 pages, not 12.
std::string ColourPage() { return Plane(1, 0) + Plane(1, 1) + Plane(1, 2) + Plane(1, 3); }

// Single precision on purpose: 8.27f widened to double is 8.270000457763672, the exact value the
// last test asks for.
const float kA4Width = 8.27f, kA4Length = 11.69f;

TEST(Hiperc, RealDriverOutput) {
  struct Row {
    const char* file;
    Expected e;
  };
  // foo2hiperc-wrapper, three pages (make.sh). Its mono jobs say nothing about colour in PJL;
  // they carry only black-plane records.
  const Row rows[] = {
      {"mono-a4.prn.gz", {3, 1, 0, 0, kA4Length, kA4Width}},
      {"mono-a4-3copies-duplex.prn.gz", {3, 3, 0, 1, kA4Length, kA4Width}},
      {"color-letter-2copies.prn.gz", {3, 2, 1, 0, 11.0, 8.5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    enginetest::ExpectRecord(
        enginetest::RunOnFixture(GetTotalPageCount_HIPERC, "HIPERC", row.file), row.e);
  }
}

TEST(Hiperc, HandMadeJobs) {
  struct Row {
    const char* name;
    std::string bytes;
    Expected e;
  };
  const std::string pjl = "\x1b%-12345X@PJL\r\n";
  const std::string three = ColourPage() + ColourPage() + ColourPage();
  // Expected values run pages, copies, colour, duplex, length, width. Copies stay 0 when no usable
  // COPIES or QTY line was read, as with a negative number or a value the file ends on.
  const Row rows[] = {
      {"QTY 2 and COPIES 3: the larger",
       pjl + "@PJL SET QTY=2\r\n@PJL SET COPIES=3\r\n" + three,
       {3, 3, 1, 0, 0, 0}},
      {"FASTMONO speed means mono",
       pjl + "@PJL SET OKIMONOPRINTSPEED = FASTMONO\r\n" + three,
       {3, 0, 0, 0, 0, 0}},
      {"other mono speed keeps colour", pjl + "@PJL SET OKIMONOPRINTSPEED=NORMAL\r\n" + three,
       {3, 0, 1, 0, 0, 0}},
      {"black plane only means mono", pjl + Plane(1, 3) + Plane(1, 3), {2, 0, 0, 0, 0, 0}},
      {"no page records: colour as the format's default", pjl + "@PJL SET COPIES=2\n", {0, 2, 1, 0, 0, 0}},
      {"HALFLETTER", pjl + "@PJL SET PAPER=HALFLETTER\r\n" + ColourPage(), {1, 0, 1, 0, 5.5, 8.5}},
      {"ISO_A4 in single precision", pjl + "@PJL SET PAPER=ISO_A4\n" + ColourPage(),
       {1, 0, 1, 0, kA4Length, kA4Width}},
      {"unknown paper", pjl + "@PJL SET PAPER=A4X\n" + ColourPage(), {1, 0, 1, 0, 0, 0}},
      {"duplex", pjl + "@PJL SET DUPLEX=ON\r\n" + ColourPage(), {1, 0, 1, 1, 0, 0}},
      {"unterminated copies value is not taken", pjl + "@PJL SET COPIES=7", {0, 0, 1, 0, 0, 0}},
      {"record cut off before the plane number", pjl + Plane(1, 3).substr(0, 13), {0, 0, 1, 0, 0, 0}},
      {"negative copies", pjl + "@PJL SET COPIES=-4\n" + ColourPage(), {1, 0, 1, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enginetest::ExpectRecord(Scan(row.bytes), row.e);
  }
}

TEST(Hiperc, PaperKeepsSinglePrecision) {
  PageCountResult r = Scan("@PJL SET PAPER=A4\n");
  // EXPECT_EQ allows no tolerance here, so a width held as the double 8.27 would fail.
  EXPECT_EQ(r.paperWidth, 8.270000457763672);
}

}  // namespace
