// QPDL: pages from the page headers (same copy count as the first), paper from the header's
// index, colour from PJL COLORMODE; band data and PJL text must not hide a page header.
#include <gtest/gtest.h>

#include <string>

#include "ScanCase.h"

namespace {

using enginetest::Expected;

PageCountResult Scan(std::string_view bytes) {
  return enginetest::RunOnBytes(GetTotalPageCount_QPDL, bytes);
}

// Page header (17 bytes) followed by the first band's 0x0C.
std::string Header(std::uint16_t copies, std::uint8_t paper, std::uint8_t resolution = 6) {
  std::string h("\x00\x06\x00\x01\x00\x13\xf0\x19\x4b\x01\x00\x01\x00\x00\x02\x01\x06", 17);
  h[1] = static_cast<char>(resolution);
  h[2] = static_cast<char>(copies >> 8);
  h[3] = static_cast<char>(copies & 0xFF);
  h[4] = static_cast<char>(paper);
  return h + "\x0c";
}

const std::string kPjl =
    "\x1b%-12345X@PJL SET COLORMODE=MONO\r\n@PJL ENTER LANGUAGE = QPDL\r\n";

TEST(Qpdl, RealDriverOutput) {
  struct Row {
    const char* file;
    Expected e;
  };
  // SpliX rastertoqpdl and foo2qpdl, three pages each (make.sh). SpliX's default paper is Letter.
  const Row rows[] = {
      {"splix-ml2010-mono.prn.gz", {3, 1, 0, 0, 11.0, 8.5}},
      {"splix-clp300-300dpi.prn.gz", {3, 1, 1, 0, 11.0, 8.5}},
      {"splix-clp300-2copies.prn.gz", {3, 2, 1, 0, 11.0, 8.5}},
      {"splix-clp300-1200dpi-a4.prn.gz", {3, 1, 1, 0, 11.69, 8.27}},
      {"splix-clp600.prn.gz", {3, 1, 1, 0, 11.0, 8.5}},
      {"foo2qpdl-mono-a4.prn.gz", {3, 1, 0, 0, 11.69, 8.27}},
      {"foo2qpdl-mono-a4-1200x600.prn.gz", {3, 1, 0, 0, 11.69, 8.27}},
      {"foo2qpdl-color-letter-2copies.prn.gz", {3, 2, 1, 0, 11.0, 8.5}},
      // The newer colour models: a 0x13 record after each page header.
      {"foo2qpdl-z1-mono-a4.prn.gz", {3, 1, 0, 0, 11.69, 8.27}},
      {"foo2qpdl-z2-mono-a4.prn.gz", {3, 1, 0, 0, 11.69, 8.27}},
      {"foo2qpdl-z3-color-letter-2copies.prn.gz", {3, 2, 1, 0, 11.0, 8.5}},
      {"foo2qpdl-env10.prn.gz", {3, 1, 0, 0, 9.5, 4.125}},
      {"foo2qpdl-b5jis.prn.gz", {3, 1, 0, 0, 10.12, 7.17}},
      {"foo2qpdl-a6.prn.gz", {3, 1, 0, 0, 5.83, 4.13}},
      {"foo2qpdl-duplex-a4.prn.gz", {3, 1, 0, 1, 11.69, 8.27}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    enginetest::ExpectRecord(enginetest::RunOnFixture(GetTotalPageCount_QPDL, "QPDL", row.file),
                             row.e);
  }
}

TEST(Qpdl, HandMadeJobs) {
  struct Row {
    const char* name;
    std::string bytes;
    Expected e;
  };
  const std::string four = Header(2, 2) + Header(2, 2) + Header(2, 2) + Header(2, 2);
  const Row rows[] = {
      {"four headers with copies 2, then one with 5", kPjl + four + Header(5, 0),
       {4, 2, 0, 0, 11.69, 8.27}},
      {"no page headers: index 0 size", kPjl, {0, 0, 0, 0, 11.0, 8.5}},
      {"paper index of the last counted header", kPjl + Header(1, 2) + Header(1, 1),
       {2, 1, 0, 0, 14.0, 8.5}},
      {"paper index above the table", kPjl + Header(1, 18), {1, 1, 0, 0, 0.0, 0.0}},
      {"300 and 1200 dpi headers", kPjl + Header(1, 0, 3) + Header(1, 0, 12), {2, 1, 0, 0, 11.0, 8.5}},
      {"other resolution byte is no header", kPjl + Header(1, 0, 5), {0, 0, 0, 0, 11.0, 8.5}},
      {"header cut off before its band", kPjl + Header(1, 0).substr(0, 17), {0, 0, 0, 0, 11.0, 8.5}},
      {"header and a 0x13 record",
       kPjl + Header(1, 2).substr(0, 17) + std::string("\x13\x00\x00\x00\x02xy", 7), {1, 1, 0, 0, 11.69, 8.27}},
      {"0x13 record longer than the file is no header",
       kPjl + Header(1, 2).substr(0, 17) + std::string("\x13\x00\x00\x00\x09xy", 7), {0, 0, 0, 0, 11.0, 8.5}},
      {"copies stop at the ceiling", kPjl + Header(40000, 0), {1, 32767, 0, 0, 11.0, 8.5}},
      {"colour with blanks", "@PJL SET COLORMODE = COLOR\r\n" + Header(1, 0), {1, 1, 1, 0, 11.0, 8.5}},
      {"colour without blanks", "@PJL SET COLORMODE=COLOR\r\n" + Header(1, 0), {1, 1, 1, 0, 11.0, 8.5}},
      {"mono", "@PJL SET COLORMODE=MONO\r\n" + Header(1, 0), {1, 1, 0, 0, 11.0, 8.5}},
      {"PJL duplex", "@PJL SET DUPLEX=ON\r\n" + Header(1, 0), {1, 1, 0, 1, 11.0, 8.5}},
      {"PJL simplex", "@PJL SET DUPLEX=OFF\r\n" + Header(1, 0), {1, 1, 0, 0, 11.0, 8.5}},
      // Band data holding ")" or "@PJL" but no LF before the next header.
      {"')' in band data", kPjl + Header(1, 0) + "\x13\xf0)\xff\xfe" + Header(1, 0) + "\x01)" + Header(1, 0),
       {3, 1, 0, 0, 11.0, 8.5}},
      {"'@PJL' in band data", kPjl + Header(1, 0) + "@PJL\x01" + Header(1, 0), {2, 1, 0, 0, 11.0, 8.5}},
      {"PJL comment line is passed over", ") not @PJL SET COLORMODE=COLOR\n" + Header(1, 0),
       {1, 1, 0, 0, 11.0, 8.5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enginetest::ExpectRecord(Scan(row.bytes), row.e);
  }
}

TEST(Qpdl, KnownBandDataIsSkipped) {
  // A band of the 0x13 0x60 kind (mono layout: 16-bit length at 9-10) whose 64 data bytes hold
  // what looks like a page header of the same job.
  const std::string band("\x0c\x00\x13\x60\x00\x80\x11\x00\x00\x00\x40", 11);
  const std::string data = Header(3, 2) + std::string(64 - 18, '\x55');
  PageCountResult r = Scan(kPjl + Header(3, 2).substr(0, 17) + band + data + Header(3, 2));
  EXPECT_EQ(r.pages, 2u);
  EXPECT_EQ(r.copies, 3u);
}

}  // namespace
