// HP-GL/2: pages from PG and RP, copies from BP, size from PS or PJL, colour from PJL and PCL
// colour settings; label text and data of PCL escapes are not read as commands.
#include <gtest/gtest.h>

#include <string>

#include "ScanCase.h"

namespace {

using enginetest::Expected;

PageCountResult Scan(std::string_view bytes) {
  return enginetest::RunOnBytes(GetTotalPageCount_HPGL, bytes);
}

TEST(Hpgl, RealDriverOutput) {
  struct Row {
    const char* file;
    Expected e;
  };
  // plotutils (make.sh): the page titles are LB labels holding "PG; RP3; BP", "(PS9)" and
  // "@PJL". PS carries one number, the length in plotter units (1/1016 inch); no width. The
  // second page draws with pen 2 (red), which makes those jobs colour jobs.
  const Row rows[] = {
      {"three-pages.hpgl.gz", {3, 0, 1, 0, 11379 / 1016.0, 0.0}},
      {"three-pages-pcl.prn.gz", {3, 0, 1, 0, 11379 / 1016.0, 0.0}},
      {"one-page-letter.hpgl.gz", {1, 0, 1, 0, 10.5, 0.0}},
      {"colour-pen.hpgl.gz", {1, 0, 1, 0, 11379 / 1016.0, 0.0}},
      {"colour-pen-pcl.prn.gz", {1, 0, 1, 0, 11379 / 1016.0, 0.0}},
      {"assigned-colour.hpgl.gz", {1, 0, 1, 0, 11379 / 1016.0, 0.0}},
      {"mono-a4.hpgl.gz", {1, 0, 0, 0, 11379 / 1016.0, 0.0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    enginetest::ExpectRecord(enginetest::RunOnFixture(GetTotalPageCount_HPGL, "HPGL", row.file),
                             row.e);
  }
}

TEST(Hpgl, HandMadeJobs) {
  struct Row {
    const char* name;
    std::string bytes;
    Expected e;
  };
  const std::string pjlSize =
      "\x1b%-12345X@PJL SET PAPERWIDTH = 6122\n@PJL SET PAPERLENGTH = 7922\n";
  const Row rows[] = {
      {"two PG and one RP", "IN;PG;PG;RP;", {3, 0, 0, 0, 0, 0}},
      {"RP with a count", "PG;RP3;RP0;", {5, 0, 0, 0, 0, 0}},
      {"RP count stops at the copies ceiling", "RP99999999999;", {32767, 0, 0, 0, 0, 0}},
      {"black pen", "SP1;PD;PG;SP0;", {1, 0, 0, 0, 0, 0}},
      {"default colour pen", "SP1;SP3;PD;PG;", {1, 0, 1, 0, 0, 0}},
      {"pen given a colour", "PC1,255,0,0;SP1;PG;", {1, 0, 1, 0, 0, 0}},
      {"selected pen given a colour", "SP1;PC1,0,0,255;PG;", {1, 0, 1, 0, 0, 0}},
      {"colour pen given a grey", "PC2,128.5,128.5,128.5;SP2;PG;", {1, 0, 0, 0, 0, 0}},
      {"PC with the pen alone restores its colour", "PC1,255,0,0;PC1;SP1;PG;", {1, 0, 0, 0, 0, 0}},
      {"PC alone restores the palette", "PC2,0,0,0;PC;SP2;PG;", {1, 0, 1, 0, 0, 0}},
      {"PS of zero or less is no size", "PS-11176,-8636;PG;PS0;", {1, 0, 0, 0, 0, 0}},
      {"no PG and no RP", "IN;PA0,0;PD100,100;", {0, 0, 0, 0, 0, 0}},
      {"BP copies add up", "BP2,3;PG;BP2,3;PG;", {2, 6, 0, 0, 0, 0}},
      {"BP with a name and other kinds", "BP1,\"PG RP9\",5,1,2,2;PG;", {1, 2, 0, 0, 0, 0}},
      {"BP name without a closing quote", "BP1,\"PG;PG;", {0, 0, 0, 0, 0, 0}},
      {"PS length and width in plotter units", "PS11176,8636;PG;", {1, 0, 0, 0, 11.0, 8.5}},
      {"PJL paper overrides PS", pjlSize + "\x1b%0BPS11176,8128;PG;", {1, 0, 0, 0, 11.0, 8.5}},
      {"PJL render mode colour", "@PJL SET RENDERMODE = COLOR\nPG;", {1, 0, 1, 0, 0, 0}},
      {"PJL render mode grey", "@PJL SET RENDERMODE=GRAYSCALE\nPG;", {1, 0, 0, 0, 0, 0}},
      {"other PJL lines are passed over", "@PJL COMMENT PG;RP;\nPG;", {1, 0, 0, 0, 0, 0}},
      {"different colour components", "\x1b*v10a20b30C", {0, 0, 1, 0, 0, 0}},
      {"equal colour components", "\x1b*v7a7b7C", {0, 0, 0, 0, 0, 0}},
      {"image configuration by plane", std::string("\x1b*v6W\x00\x03\x01\x08\x08\x08", 11), {0, 0, 1, 0, 0, 0}},
      {"image configuration indexed", std::string("\x1b*v6W\x00\x01\x01\x08\x08\x08", 11), {0, 0, 0, 0, 0, 0}},
      {"raster data is skipped", "\x1b*b6WPG;RP;PG;", {1, 0, 0, 0, 0, 0}},
      {"colour lookup table data is skipped", "\x1b*l3WPG;PG;", {1, 0, 0, 0, 0, 0}},
      {"dither matrix data is skipped", "\x1b*m3WPG;PG;", {1, 0, 0, 0, 0, 0}},
      {"font data is skipped", "\x1b(s6WRP;PG;PG;\x1b)s3WPG;PG;", {2, 0, 0, 0, 0, 0}},
      {"encoded polyline data is skipped", "PE<=PGRP;PG;", {1, 0, 0, 0, 0, 0}},
      {"')' skips to the line end", "(x) PG;\nPG;", {1, 0, 0, 0, 0, 0}},
      // Label text is printed, not obeyed.
      {"label text", "LBTotal: PG; RP3; (PS9) @PJL\x03PG;", {1, 0, 0, 0, 0, 0}},
      {"buffered label text", "BLPG;\x03PG;", {1, 0, 0, 0, 0, 0}},
      {"label with its own terminator", "DT*;LBPG;RP;*PG;DT;LBPG\x03PG;", {2, 0, 0, 0, 0, 0}},
      {"unterminated label ends at an ESC", "LBPG;\x1b%0APG;", {1, 0, 0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enginetest::ExpectRecord(Scan(row.bytes), row.e);
  }
}

TEST(Hpgl, HostileNumbersSaturate) {
  // RP is a copy count: each one stops at the copies ceiling.
  PageCountResult r = Scan("RP99999999999999999999;RP4294967295;BP2,99999999999;");
  EXPECT_EQ(r.pages, 2 * tallwick::kCopiesCeiling);
  EXPECT_EQ(r.copies, tallwick::kCopiesCeiling);
  EXPECT_EQ(Scan("RP4294967295;").pages, tallwick::kCopiesCeiling);
}

}  // namespace
