// ESC/Page: pages from form feeds (with per-page copy counts), skipped ecE blocks and "{IF" page
// headers; copies, duplex, colour and paper from the EJL header and GS commands.
#include <gtest/gtest.h>

#include <string>

#include "ScanCase.h"

namespace {

using enginetest::Expected;

PageCountResult Scan(std::string_view bytes) {
  return enginetest::RunOnBytes(GetTotalPageCount_ESC_PAGE, bytes);
}

std::string Gs(std::string_view command) { return "\x1d" + std::string(command); }

// An image page header: "{IF" and 25 more bytes, with the paper length and width in 1/300 inch
// (less 100) at 16-17 and 18-19, the colour mark at 21 and the copies at 27.
std::string IfHeader(std::uint8_t colour, std::uint8_t copies) {
  std::string h = Gs("26;0;0{IF") + std::string(25, '\0');
  const std::size_t at = h.find('{');
  h[at + 16] = 0x0D, h[at + 17] = 0x4F;  // 3407: 11.69 inch
  h[at + 18] = 0x09, h[at + 19] = 0x4D;  // 2381: 8.27 inch
  h[at + 21] = static_cast<char>(colour);
  h[at + 27] = static_cast<char>(copies);
  return h;
}

TEST(EscPage, RealDriverOutput) {
  struct Row {
    const char* file;
    Expected e;
  };
  // Ghostscript's devices, three A4 pages (make.sh). escpage sends its copy count once as
  // "2coO"; it stays in force, so every page prints twice. The epl* and lp8000c devices give the
  // paper only as "PS=" in the EJL SET line; eplcolor and lp8000c enter ESC/PAGE-COLOR.
  const Row rows[] = {
      {"escpage.prn.gz", {3, 1, 0, 0, 11.69, 8.27}},
      {"escpage-2copies.prn.gz", {6, 1, 0, 0, 11.69, 8.27}},
      {"lp2000.prn.gz", {3, 1, 0, 0, 11.69, 8.27}},
      {"eplmono.prn.gz", {3, 1, 0, 0, 11.69, 8.27}},
      {"eplmono-2copies.prn.gz", {3, 2, 0, 0, 11.69, 8.27}},
      {"eplcolor.prn.gz", {3, 1, 1, 0, 11.69, 8.27}},
      {"eplcolor-letter.prn.gz", {3, 1, 1, 0, 11.0, 8.5}},
      {"lp8000c.prn.gz", {3, 1, 1, 0, 11.69, 8.27}},
      {"lp8000c-3copies.prn.gz", {3, 3, 1, 0, 11.69, 8.27}},
      // Duplex: sides end with "0dpsE", not form feeds; the eleventh page's blank back is
      // no page. With two copies every side is printed twice.
      {"escpage-duplex-11p.prn.gz", {11, 1, 0, 1, 11.69, 8.27}},
      {"escpage-duplex-2copies.prn.gz", {6, 1, 0, 1, 11.69, 8.27}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    enginetest::ExpectRecord(
        enginetest::RunOnFixture(GetTotalPageCount_ESC_PAGE, "ESC_PAGE", row.file), row.e);
  }
}

TEST(EscPage, HandMadeJobs) {
  struct Row {
    const char* name;
    std::string bytes;
    Expected e;
  };
  const std::string ff = "\x0c";
  const Row rows[] = {
      {"four form feeds", "\x1b\x01@EJL \n" + ff + ff + ff + ff, {4, 1, 0, 0, 0, 0}},
      {"NUL bytes only: one page", std::string(32, '\0'), {1, 1, 0, 0, 0, 0}},
      {"EJL copies times quantity", "@EJL SET CO=2 QT=3\n" + ff, {1, 6, 0, 0, 0, 0}},
      {"EJL duplex", "@EJL SET DX=ON CO=1\n" + ff, {1, 1, 0, 1, 0, 0}},
      {"EJL negative copies count as none", "@EJL SET CO=-3\n" + ff, {1, 1, 0, 0, 0, 0}},
      {"other EJL line passed over", "@EJL JI DOC=\"CO=9\x0c\"\n" + ff, {1, 1, 0, 0, 0, 0}},
      {"EJL paper names",
       "@EJL SET PS=LGL\n" + ff + "@EJL SET CO=2 PS=A4 ZO=OFF\n",
       {1, 2, 0, 0, 11.69, 8.27}},
      {"unknown EJL paper name keeps the size",
       "@EJL SET PS=A3\n@EJL SET PS=A3X\n",
       {1, 1, 0, 0, 16.54, 11.69}},
      {"psE after the EJL paper wins",
       "@EJL SET PS=LT\n" + Gs("14psE") + ff,
       {1, 1, 0, 0, 11.69, 8.27}},
      {"colour language entered", "@EJL EN LA=ESC/PAGE-COLOR\n" + ff, {1, 1, 1, 0, 0, 0}},
      {"mono language entered", "@EJL EN LA=ESC/PAGE\n" + ff, {1, 1, 0, 0, 0, 0}},
      {"colour language named on another EJL line",
       "@EJL JI DOC=\"ESC/PAGE-COLOR\"\n" + ff,
       {1, 1, 0, 0, 0, 0}},
      {"colour language past the line end",
       "@EJL EN LA=ESC/PAGE\n" + ff + "ESC/PAGE-COLOR",
       {1, 1, 0, 0, 0, 0}},
      {"A4 by psE", Gs("14psE") + ff, {1, 1, 0, 0, 11.69, 8.27}},
      {"unknown psE code keeps the size", Gs("14psE") + Gs("99psE") + ff, {1, 1, 0, 0, 11.69, 8.27}},
      {"letter by code 0", Gs("0psE"), {1, 1, 0, 0, 11.0, 8.5}},
      {"psE without a parameter is code 0", Gs("14psE") + Gs("psE"), {1, 1, 0, 0, 11.0, 8.5}},
      {"coO without a parameter adds nothing", Gs("coO") + ff, {1, 1, 0, 0, 0, 0}},
      {"duplex and colour commands", Gs("1sdE") + Gs("0scE") + ff, {1, 1, 1, 1, 0, 0}},
      {"simplex by sdE 0", Gs("0sdE") + ff, {1, 1, 0, 0, 0, 0}},
      {"dpsE is no paper code", Gs("14psE") + Gs("0dpsE"), {1, 1, 0, 0, 11.69, 8.27}},
      {"side ends count pages",
       Gs("1sdE") + Gs("1;1;1;0bi{I") + "x" + Gs("0dpsE") + Gs("1;1;1;0bi{I") + "x" + Gs("0dpsE") +
           Gs("0dpsE"),
       {2, 1, 0, 1, 0, 0}},
      {"a drawn last side counts",
       Gs("1;1;1;0bi{I") + "x" + Gs("0dpsE") + Gs("0dpsE") + Gs("1;1;1;0bi{I") + "x" + Gs("0dpsE"),
       {3, 1, 0, 0, 0, 0}},
      {"coO makes a form feed count twice", Gs("2coO") + ff, {2, 1, 0, 0, 0, 0}},
      {"coO stays in force", Gs("2coO") + ff + ff + Gs("3cuO") + ff, {7, 1, 0, 0, 0, 0}},
      {"three IF headers beat the form-feed rule",
       IfHeader(0, 1) + IfHeader(14, 1) + IfHeader(0, 4),
       {3, 4, 1, 0, 11.69, 8.27}},
      {"IF colour mark 250", IfHeader(250, 0), {1, 1, 1, 0, 11.69, 8.27}},
      {"ecE block ends a page at F0 0C",
       Gs("1ecE") + ff + ff + "\xf0\x0c\x1d" + ff,
       {2, 1, 0, 0, 0, 0}},
      {"ecE block without end mark", Gs("1ecE") + ff + ff + ff, {1, 1, 0, 0, 0, 0}},
      // Data commands: the first parameter is the data length after the letter following "{".
      {"data ending in 0C is not a form feed", Gs("3;8;1;0bi{I") + "\x00\x00\x0c" + ff, {1, 1, 0, 0, 0, 0}},
      {"single-parameter data command", Gs("4u{I") + ff + ff + ff + ff + ff, {1, 1, 0, 0, 0, 0}},
      {"data longer than the file", Gs("900;8;1;0bi{I") + ff + ff, {1, 1, 0, 0, 0, 0}},
      {"cut-off IF header is not a page", Gs("26;0;0{IF") + std::string(10, '\0'), {1, 1, 0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enginetest::ExpectRecord(Scan(row.bytes), row.e);
  }
}

TEST(EscPage, HostileNumbersSaturate) {
  // A copy count multiplies the pages, so it stops at the copies ceiling like every other one.
  PageCountResult r = Scan(Gs("99999999999999999999999coO") + "\x0c\x0c\x0c" +
                          "@EJL SET CO=99999999999 QT=99999999999\n");
  EXPECT_EQ(r.pages, 3 * tallwick::kCopiesCeiling);
  EXPECT_EQ(r.copies, tallwick::kCopiesCeiling);
  EXPECT_EQ(Scan(Gs("4294967295coO") + "\x0c").pages, tallwick::kCopiesCeiling);
}

}  // namespace
