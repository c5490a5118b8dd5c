// PostScript: ps2write and pdftops jobs give their pages, colour, duplex and paper; hand-made
// texts cover the comment rules, copies, colour operators and reads at the end of the file.
#include <gtest/gtest.h>
#include <string>

#include "EngineFixture.h"
#include "engine/ByteView.h"

namespace tallwick::postscript {
std::uint32_t ReadPsNumber(const ByteView& v, std::uint64_t pos);
}

namespace {

using enginetest::CountBytes;

const enginetest::Expected kFixtures[] = {
    // file, pages, copies, color, duplex, length, width
    {"ps2write-color-a4.ps.gz", 3, 0, 1, 0, 11.69, 8.26},
    {"ps2write-mono-letter.ps.gz", 2, 0, 0, 0, 11.0, 8.5},
    {"ps2write-image-letter.ps.gz", 2, 0, 1, 0, 11.0, 8.5},       // inline RGB image
    {"ps2write-nodsc-color-a4.ps.gz", 0, 0, 1, 0, 0.0, 0.0},      // no page comments: not known
    {"pdftops-color-a4.ps.gz", 3, 0, 1, 0, 11.69, 8.26},
    {"pdftops-level3-color-a4.ps.gz", 3, 0, 1, 0, 11.69, 8.26},
    {"pdftops-mono-letter-duplex.ps.gz", 2, 0, 0, 1, 11.0, 8.5},
    {"pdftops-image-letter.ps.gz", 2, 0, 1, 0, 11.0, 8.5},        // /DeviceRGB image
    {"pdftops-level1-image-letter.ps.gz", 2, 0, 0, 0, 11.0, 8.5},  // level 1 output is grey
    // The included EPS file's own %%Pages: and %%Page: are not the job's.
    {"groff-eps-letter-2p.ps.gz", 2, 0, 0, 0, 11.0, 8.5},
};

TEST(PostScript, RealDriverFixtures) {
  enginetest::CheckFixtures("POSTSCRIPT", GetTotalPageCount_POSTSCRIPT, kFixtures, std::size(kFixtures));
}

// The hand-made seeds of the fuzz corpus count as they should too.
TEST(PostScript, CorpusSeeds) {
  const enginetest::Expected rows[] = {
      {"keywords.ps", 2, 3, 0, 1, 8.26, 11.68},
  };
  enginetest::CheckFixtures("../corpus/POSTSCRIPT", GetTotalPageCount_POSTSCRIPT, rows, std::size(rows));
}

TEST(PostScript, HandMadeJobs) {
  testutil::TempDir dir;
  struct Case {
    const char* name;
    std::string data;
    std::uint32_t pages, copies;
    int color, duplex;
    double length, width;
  };
  const std::string pages3 = "%%Page: 1 1\n%%Page: 2 2\n%%Page: 3 3\n";
  const Case cases[] = {
      {"declared 3, three page comments", "%!PS\n%%Pages: 3\n" + pages3, 3, 0, 0, 0, 0, 0},
      {"four page comments, one pass-through document",
       "%!PS\n%%Pages: 3\n" + pages3 + "%%BeginDocument: Pscript_Win_PassThrough\n%%Page: 4 4\n", 3, 0, 0, 0,
       0, 0},
      {"pages at end", "%!PS\n%%Pages: (atend)\n" + pages3 + "%%Trailer\n%%Pages: 5\n", 5, 0, 0, 0, 0, 0},
      {"huge declared count stops at the ceiling", "%!PS\n%%Pages: 999999999\n" + pages3, 32767, 0, 0, 0, 0, 0},
      {"embedded documents, nested",
       "%!PS\n%%Pages: 2\n%%Page: 1 1\n%%BeginDocument: a.eps\n%%Pages: 9\n%%Page: 1 1\n"
       "%%BeginDocument: b.eps\n%%Page: 1 1\n%%EndDocument\n%%Page: 2 2\n%%EndDocument\n%%Page: 2 2\n",
       2, 0, 0, 0, 0, 0},
      {"stray end of document", "%!PS\n%%EndDocument\n" + pages3, 3, 0, 0, 0, 0, 0},
      {"bracket pages", "%%[Page: 1]%%\n%%[Page: 2]%%\n", 2, 0, 0, 0, 0, 0},
      {"#copies", "%!PS\n/#copies 2 def\n%%Page: 1 1\n", 1, 2, 0, 0, 0, 0},
      {"NumCopies in a page device", "<< /NumCopies 4 >> setpagedevice\n", 0, 4, 0, 0, 0, 0},
      {"cupsgetNumCopies ignored", "/cupsgetNumCopies 7 def\n", 0, 0, 0, 0, 0, 0},
      {"copies in brackets", "%%BeginFeature: *NumCopies(3)\n", 0, 3, 0, 0, 0, 0},
      {"copies -1 not accepted", "/NumCopies 1 -1 def\n/#copies 6 def\n", 0, 6, 0, 0, 0, 0},
      {"binary number token", std::string("/#copies \x87\x05\x00 def\n", 17), 0, 5, 0, 0, 0, 0},
      {"huge copies stop at the ceiling", "/#copies 999999999 def\n", 0, 32767, 0, 0, 0, 0},
      {"bounding box then larger page size",
       "%%PageBoundingBox: 0 0 612 792\n<< /PageSize [595 842] >> setpagedevice\n", 0, 0, 0, 0, 11.69, 8.5},
      {"fractional page size", "<< /PageSize [595.28 841.89] >> setpagedevice\n", 0, 0, 0, 0, 11.69, 8.26},
      {"landscape viewing orientation", "%%PageBoundingBox: 0 0 612 792\n%%ViewingOrientation: 0 1 -1 0\n",
       0, 0, 0, 0, 8.5, 11.0},
      {"rotation takes the page size outright",
       "%%PageBoundingBox: 0 0 842 842\n/PageSize [612 792]\n90 rotate\n", 0, 0, 0, 0, 11.0, 8.5},
      {"rotation without a page size keeps the box", "%%PageBoundingBox: 0 0 612 792\n90 rotate\n", 0, 0,
       0, 0, 11.0, 8.5},
      {"mono model beats process colours",
       "%%TargetDevice: (HP LaserJet 4345 mfp PS)\n%%DocumentProcessColors: Cyan Magenta\n", 0, 0, 0, 0, 0,
       0},
      {"process colours", "%%DocumentProcessColors: Cyan Magenta\n", 0, 0, 1, 0, 0, 0},
      {"duplex in a page device", "<< /Duplex true /Tumble false >> setpagedevice\n", 0, 0, 0, 1, 0, 0},
      {"conditional duplex definition", "/pdfSetup { { /Duplex true def } if } def\nfalse pdfSetup\n", 0, 0, 0,
       0, 0, 0},
      {"pdftops duplex set-up", "/pdfSetup { { /Duplex true def } if } def\ntrue pdfSetup\n", 0, 0, 0, 1, 0,
       0},
      {"grey printer key", "*HPColorAsGray True\n1 0 0 setrgbcolor\n", 0, 0, 0, 0, 0, 0},
      {"process colour model CMYK", "<< /ProcessColorModel /DeviceCMYK >> setpagedevice\n", 0, 0, 1, 0, 0, 0},
      {"process colour model grey", "<< /ProcessColorModel /DeviceGray >> setpagedevice\n", 0, 0, 0, 0, 0, 0},
      {"setrgbcolor red", "1 0 0 setrgbcolor\n", 0, 0, 1, 0, 0, 0},
      {"setrgbcolor grey", "0.5 0.5 0.5 setrgbcolor 0 0 0 setrgbcolor\n", 0, 0, 0, 0, 0, 0},
      {"setcmykcolor black", "0 0 0 1 setcmykcolor\n", 0, 0, 0, 0, 0, 0},
      {"setcmykcolor cyan", "1 0 0 0 setcmykcolor\n", 0, 0, 1, 0, 0, 0},
      {"PDF-style rg", "q 0 0 1 rg 1 1 re f Q\n", 0, 0, 1, 0, 0, 0},
      {"PDF-style k black", "0 0 0 1 k 0 0 0 1 K\n", 0, 0, 0, 0, 0, 0},
      {"bracketed sc", "/DeviceRGB {} cs\n[0 0 0] sc\n[0.2 0.5 0.1] sc\n", 0, 0, 1, 0, 0, 0},
      {"bracketed sc black", "/DeviceRGB {} cs\n[0 0 0] sc\n", 0, 0, 0, 0, 0, 0},
      {"operator names inside words do not count", "/mysetrgbcolor 1 0 0 xsetrgbcolor\n", 0, 0, 0, 0, 0, 0},
      {"inline RGB image", "BI\n/CS/RGB\n/W 4\nID\n", 0, 0, 1, 0, 0, 0},
      {"colorimage with three components", "false 3 colorimage\n", 0, 0, 1, 0, 0, 0},
      {"NUL only", std::string(64, '\0'), 0, 0, 0, 0, 0, 0},
      {"keyword cut by the end", "%%PageBoundingBox: 0 0 61", 0, 0, 0, 0, 0, 0},
      {"numbers before the start", "rg", 0, 0, 0, 0, 0, 0},
  };
  auto check = [&](const Case& c, const std::string& data) {
    PageCountResult r = CountBytes(GetTotalPageCount_POSTSCRIPT, dir, data);
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_EQ(r.copies, c.copies);
    EXPECT_EQ(r.color, c.color);
    EXPECT_EQ(r.duplex, c.duplex);
    EXPECT_NEAR(r.paperLength, c.length, 0.01);
    EXPECT_NEAR(r.paperWidth, c.width, 0.01);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c, c.data);
  }
  // The walk looks at 64 bytes at a time where enough of the file is left: every job above gives the
  // same result with its keywords at each place of such a block, behind a comment line and before a
  // tail that holds nothing (the last three cases are about the file's ends and stay as they are).
  for (std::size_t i = 0; i + 3 < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    for (std::size_t shift = 0; shift < 66; ++shift) {
      SCOPED_TRACE(shift);
      std::string lead = shift < 2 ? std::string(shift, '\n') : "%" + std::string(shift - 2, 'x') + "\n";
      check(cases[i], lead + cases[i].data + "\n" + std::string(130, 'x'));
    }
  }
}

TEST(PostScript, ReadPsNumber) {
  const std::string text = "1234567890123 42 \x87\x10\x27";
  tallwick::ByteView v(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(tallwick::postscript::ReadPsNumber(v, 0), 123456789u);  // nine digits at most
  EXPECT_EQ(tallwick::postscript::ReadPsNumber(v, 14), 42u);
  EXPECT_EQ(tallwick::postscript::ReadPsNumber(v, 17), 10000u);
  EXPECT_EQ(tallwick::postscript::ReadPsNumber(v, 18), 0u);            // not a digit
  EXPECT_EQ(tallwick::postscript::ReadPsNumber(v.sub(0, 18), 17), 0u);  // token cut by the end
}

}  // namespace
