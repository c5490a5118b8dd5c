// HBP host stream: "@F" ends a page; "@G" blocks are stepped over by their 24-bit length.
#include "HostStreamTest.h"

namespace {

using hoststream::Bytes;

TEST(Hbp, HandMadeJob) {
  hoststream::RunFixtures(GetTotalPageCount_HBP, {{"corpus/HBP/hbp_3p.prn", {3, 1, 1, 0, 0.0, 0.0}}});
}

// Ghostscript's hl7x0 (a black-only Brother laser). HBP streams carry no colour mark at all, so
// every job is reported colour, this mono one too.
TEST(Hbp, GhostscriptHl7x0Output) {
  hoststream::RunFixtures(GetTotalPageCount_HBP, {{"fixtures/HBP/hl7x0_a4_2p.prn.gz", {2, 1, 1, 0, 0.0, 0.0}}});
}

TEST(Hbp, Markers) {
  hoststream::RunTable(GetTotalPageCount_HBP, {
      {"block data holding @F is skipped", "@G" + Bytes({0, 0, 5}) + "@F@F@" + "@F", {1, 1, 1, 0, 0.0, 0.0}},
      {"block length uses all 24 bits", "@G" + Bytes({1, 0, 0}) + std::string(65536, '@') + "@F",
       {1, 1, 1, 0, 0.0, 0.0}},
      {"block longer than the file ends the scan", "@F@G" + Bytes({0xFF, 0xFF, 0xFF}) + "@F",
       {1, 1, 1, 0, 0.0, 0.0}},
      {"cut-off block header", "@F@G" + Bytes({0}), {1, 1, 1, 0, 0.0, 0.0}},
      {"a stray @ before a page", "@@F", {1, 1, 1, 0, 0.0, 0.0}},
      {"NULs only", std::string(64, '\0'), {0, 1, 1, 0, 0.0, 0.0}},
  });
}

}  // namespace
