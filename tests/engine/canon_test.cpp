// Canon BJ page counting: the mode machine moves between ESC/P and BJ raster mode as the job
// asks. Real driver output from Ghostscript and Gutenprint, then hand-made streams.
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Tallwick.h"
#include "platform/debugchannel/DebugChannel.h"
#include "platform/win32/Win32Error.h"
#include "support/TestUtil.h"

using namespace std::string_literals;

namespace {

// Copies and duplex have no column because the tests expect 0 for both in every Canon job.
struct Expected {
  const char* file;
  std::uint32_t pages;
  std::uint8_t color;
  double length;
  double width;
};

// doc3.ps: three pages, colour on pages 1 and 3. Most BJ raster data carries no paper size, so
// the size is the ESC/P default unless an ESC/P command sets it (the bj10e/bj200 page length, 11
// inches also for A4). Gutenprint's PIXMA output names the sheet in 1/600 inch in ESC ( p.
const Expected kFixtures[] = {
    {"bjccmyk-a4.prn.gz", 3, 1, 11.0, 8.5},
    {"bjccolor-letter.prn.gz", 3, 1, 11.0, 8.5},
    {"bjcgray-a4.prn.gz", 3, 0, 11.0, 8.5},
    {"bj10e-a4.prn.gz", 3, 0, 11.0, 8.5},
    {"bj200-letter.prn.gz", 3, 0, 11.0, 8.5},
    {"bj10e-180-letter.prn.gz", 3, 0, 11.0, 8.5},  // ESC d with an offset byte of 0x0C
    {"bjc-4300-a4.prn.gz", 3, 1, 11.0, 8.5},
    {"bjc-4300-a4-gray.prn.gz", 3, 0, 11.0, 8.5},
    {"pixma-ip2700-a4.prn.gz", 3, 1, 7016 / 600.0, 4961 / 600.0},
    {"pixma-ip2700-a4-gray.prn.gz", 3, 0, 7016 / 600.0, 4961 / 600.0},
    {"pixma-ip2700-letter.prn.gz", 3, 1, 11.0, 8.5},
};

// The record starts zeroed and a failing scan leaves it alone, so a caller that passes no hr sees
// a failure as 0 pages.
PageCountResult Count(const std::string& path, HRESULT* hr = nullptr) {
  PageCountResult r{};
  HRESULT h = GetTotalPageCount_CANON(path.c_str(), &r);
  if (hr) *hr = h;
  return r;
}

TEST(Canon, RealDriverOutput) {
  testutil::TempDir dir;
  for (const auto& e : kFixtures) {
    SCOPED_TRACE(e.file);
    std::string path = testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/CANON/"s + e.file), dir);
    HRESULT hr;
    PageCountResult r = Count(path, &hr);
    EXPECT_EQ(hr, 0);
    EXPECT_EQ(r.pages, e.pages);
    // Canon reports 0 copies, not 1, even for a job with pages.
    EXPECT_EQ(r.copies, 0u);
    EXPECT_EQ(r.color, e.color);
    EXPECT_EQ(r.duplex, 0);
    EXPECT_NEAR(r.paperLength, e.length, 0.001);
    EXPECT_NEAR(r.paperWidth, e.width, 0.001);
  }
}

// ESC [ K with a count of 2, low byte first, then 00 0F. The s suffix is needed: as a plain C
// string the literal would end at its first NUL.
const std::string kToBj = "\x1b[K\x02\x00\x00\x0f"s;
// Sent in BJ mode this goes back to ESC/P; sent in ESC/P mode it is a reset that also clears
// colour not yet printed.
const std::string kToEscp = "\x1b@"s;

struct Case {
  const char* name;
  std::string data;
  std::uint32_t pages;
  std::uint8_t color;
};

TEST(Canon, EdgeTable) {
  // Form feeds double as probes: each one the scanner takes for a command adds a page, so those
  // placed in payloads show whether the right number of bytes was skipped. ESC ( t with count 3
  // before four form feeds must give 1 page. Letters that are also hex digits need their own
  // escape after another one, as in \x1b\x64 or \x00\x43, because a hex escape takes in every hex
  // digit that follows it.
  const Case cases[] = {
      {"pages add up over both modes", "\f\f" + kToBj + "\f\f\f" + kToEscp, 5, 0},
      {"BJL block is skipped, counting goes on in the same mode",
       "\x1b[K\x02\x00\x00\x1f"s + "BJLSTART\nx=\f\n" + std::string(600, 'y') + "\f\nbjlend\n\f", 1, 0},
      {"palette in BJ mode is colour for the job", kToBj + "\x1b(f\x01\x00\x00\f"s + kToEscp + kToBj + "\f", 2, 1},
      {"page mode with a wrong count skips both bytes", kToBj + "\x1b(a\x02\x00\f\f"s, 0, 0},
      {"unknown BJ command skipped by its count", kToBj + "\x1b(t\x03\x00\f\f\f\f"s, 1, 0},
      {"ESC d offset is no command", "\x1b\x64\x0c\x00\f"s, 1, 0},
      {"unknown ESC [ command in ESC/P mode", "\x1b[g\x03\x00\f\f\f\f"s, 1, 0},
      {"black plane alone is monochrome", kToBj + "\x1b(A\x02\x00K\x00\f"s, 1, 0},
      {"cyan plane is colour", kToBj + "\x1b(A\x02\x00\x43\x00\f"s, 1, 1},
      {"colour printing method", kToBj + "\x1b(c\x02\x00\x10\x00\f"s, 1, 1},
      {"monochrome printing method", kToBj + "\x1b(c\x02\x00\x11\x00\f"s, 1, 0},
      {"raster payload is data", kToBj + "\x1b(F\x04\x00\f\f\f\f\f"s, 1, 0},
      {"ESC/P colour raster, then ESC @ clears it", "\x1bi\x01\x00\x01\x01\x00\x01\x00\x00\x1b@"s, 0, 0},
      {"ESC r selects no colour in ESC/P mode", "\x1br\x01\f"s, 1, 0},
      {"ESC/P remote page record", "\x1b(R\x02\x00\x1bp\x00\x03\x01\x02\x03\x04\x05\x06\x07\x1b\x00"s, 1, 1},
      {"invalid initial condition count", "\x1b[K\x03\x00\x00\x0f\f"s, 0, 0},
      {"truncated switch", "\f\x1b[K\x02"s, 1, 0},
  };
  testutil::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("edge.prn");
    testutil::WriteFile(path, c.data);
    HRESULT hr;
    PageCountResult r = Count(path, &hr);
    // A truncated or miscounted command is still a success, with the pages found before it kept.
    // ASSERT ends the whole table at the first row that fails.
    ASSERT_EQ(hr, 0);
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_EQ(r.color, c.color);
    EXPECT_EQ(r.copies, 0u);
    EXPECT_EQ(r.duplex, 0);
  }
}

TEST(Canon, EscpPageLengthFixesThePaperSize) {
  testutil::TempDir dir;
  std::string path = dir.file("len.prn");
  // ESC C NUL 14: a 14-inch page; the later BJ segment does not change it.
  testutil::WriteFile(path, "\x1b\x43\x00\x0e"s + kToBj + "\x1b(g\x01\x00\x64\f"s + kToEscp);
  // No hr is asked for here; a failed scan would show as 0 pages in the next check.
  PageCountResult r = Count(path);
  EXPECT_EQ(r.pages, 1u);
  EXPECT_DOUBLE_EQ(r.paperLength, 14.0);
  EXPECT_DOUBLE_EQ(r.paperWidth, 8.5);
}

// The 46-byte ESC ( p of the PIXMA driver: the units per inch at 10, the sheet width and length
// at 38 and 42.
std::string SheetFormat(std::uint32_t unit, std::uint32_t width, std::uint32_t length) {
  // 46 is the 0x2E in the command's count below, and the last field, at 42, fills bytes 42 to 45.
  // The two must change together.
  std::string d(46, '\0');
  auto put = [&d](std::size_t at, std::uint32_t v) {
    // High byte first, unlike the command's own count: 5100 is 0x13EC and goes out as 00 00 13 EC.
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(10, unit);
  put(38, width);
  put(42, length);
  return "\x1b(p\x2e\x00"s + d;
}

TEST(Canon, BjSheetFormatNamesThePaper) {
  // Length comes before width here, while SheetFormat takes width first: 5100 by 6600 at 600 per
  // inch is expected as 11.0, 8.5.
  struct SheetCase {
    const char* name;
    std::string data;
    std::uint32_t pages;
    double length, width;
  };
  // The second row sets 14 inches by ESC C first, so 11.0 shows that the sheet format wins. In the
  // unit 0 row the two size fields hold eight form feed bytes; only the one after the command may
  // count, and the size falls back to the default. The last row keeps 30 of the command's 51
  // bytes: no page, but still success and the default size.
  const SheetCase cases[] = {
      {"A5 in 1/600 inch",
       kToBj + SheetFormat(600, 3497, 4961) + "\f" + kToEscp,
       1,
       4961 / 600.0,
       3497 / 600.0},
      {"beats the ESC/P page length",
       "\x1b\x43\x00\x0e"s + kToBj + SheetFormat(600, 5100, 6600) + "\f",
       1,
       11.0,
       8.5},
      {"unit 0 names no sheet, its bytes are no commands",
       kToBj + SheetFormat(0, 0x0c0c0c0c, 0x0c0c0c0c) + "\f",
       1,
       11.0,
       8.5},
      {"cut short", kToBj + SheetFormat(600, 3497, 4961).substr(0, 30), 0, 11.0, 8.5},
  };
  testutil::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("sheet.prn");
    testutil::WriteFile(path, c.data);
    HRESULT hr;
    PageCountResult r = Count(path, &hr);
    ASSERT_EQ(hr, 0);
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_NEAR(r.paperLength, c.length, 0.001);
    EXPECT_NEAR(r.paperWidth, c.width, 0.001);
  }
}

// A file that cannot be opened counts as success with a zeroed record. The paper size is 0 as
// well, not the 11 by 8.5 that an opened job without pages gets.
TEST(Canon, UnopenableFileGivesAnEmptyRecord) {
  PageCountResult r;
  std::memset(&r, 0xAB, sizeof r);
  EXPECT_EQ(GetTotalPageCount_CANON("/nonexistent/job.prn", &r), 0);
  EXPECT_EQ(r.pages, 0u);
  EXPECT_EQ(r.copies, 0u);
  EXPECT_EQ(r.color, 0);
  EXPECT_EQ(r.paperLength, 0.0);
  EXPECT_EQ(r.paperWidth, 0.0);
  // Marked again, or the zeros left by the first call would let the second one pass without
  // writing anything.
  std::memset(&r, 0xAB, sizeof r);
  EXPECT_EQ(GetTotalPageCount_CANON("", &r), 0);
  EXPECT_EQ(r.pages, 0u);
  EXPECT_EQ(r.paperLength, 0.0);
}

// The page before the bad raster must not reach the caller: on failure the record keeps all its
// 0xAB bytes, with no partial count.
TEST(Canon, MalformedRasterFailsAndLeavesTheRecord) {
  testutil::TempDir dir;
  std::string path = dir.file("bad.prn");
  // A colour raster with bit depth 0 after a page: its length cannot be worked out.
  testutil::WriteFile(path, "\f\x1bi\x01\x00\x00\x10\x00\x01\x00"s);
  PageCountResult r;
  std::memset(&r, 0xAB, sizeof r);
  const PageCountResult before = r;
  EXPECT_EQ(GetTotalPageCount_CANON(path.c_str(), &r), platform::kE_FAIL);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

// The stream makes one trace line of each kind checked below: a form feed, the switch to BJ, a
// page mode with count 2 whose two bytes are skipped, a second form feed, and the return to ESC/P.
// The two form feeds are the 2 pages.
TEST(Canon, TracesOnlyWhenTheChannelIsOn) {
  testutil::TempDir dir;
  std::string path = dir.file("trace.prn");
  testutil::WriteFile(path, "\f" + kToBj + "\x1b(a\x02\x00\x00\x00\f"s + kToEscp);
  std::mutex m;
  std::string seen;
  platform::SetDebugSink(platform::DebugSink::Callback, [&](std::string_view t) {
    std::lock_guard<std::mutex> lock(m);
    seen += t;
  });
  PageCountResult r = Count(path);
  // The callback holds references to m and seen, so the sink has to be off before they go out of
  // scope, and before seen is read without the lock.
  platform::SetDebugSink(platform::DebugSink::Off);
  EXPECT_EQ(r.pages, 2u);
  EXPECT_NE(seen.find("FormFeed\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("SetInitialCondition\n"), std::string::npos);
  EXPECT_NE(seen.find("SetPageMode : Invalid count\n"), std::string::npos);
  EXPECT_NE(seen.find("ReturnToEmulation\n"), std::string::npos);

  // The same job with the sink off must add nothing.
  seen.clear();
  Count(path);
  EXPECT_TRUE(seen.empty());
}

TEST(Canon, CountsOnSeveralThreadsAtOnceWithEscp2) {
  testutil::TempDir dir;
  std::vector<std::string> canon;
  for (const auto& e : kFixtures)
    canon.push_back(testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/CANON/"s + e.file), dir));
  std::string escp = testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/ESCP2/escp2-c86-a4.prn.gz"), dir);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the rest
    // is shared by reference and, apart from the atomic wrong, only read.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < canon.size(); ++i) {
          // Each thread starts one file further on, so different jobs tend to be scanned at the
          // same moment: with 11 fixtures, thread 3 begins at file 3 and wraps to 0 after file 10.
          std::size_t k = (i + static_cast<std::size_t>(t)) % canon.size();
          PageCountResult r = Count(canon[k]);
          if (r.pages != kFixtures[k].pages || r.color != kFixtures[k].color) ++wrong;
          PageCountResult e{};
          // Running ESC/P 2 in between would show state shared by the two scanners as a wrong
          // count in either.
          if (GetTotalPageCount_ESCP2(escp.c_str(), &e) != 0 || e.pages != 3 || e.color != 1) ++wrong;
        }
      }
    });
  }
  // Joining comes before the total is read and before the captured locals are destroyed;
  // destroying a thread that is still joinable would end the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
