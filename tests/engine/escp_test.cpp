// ESC/P and ESC/P2 page counting: real driver output from Ghostscript and Gutenprint, then
// hand-made streams for the rules no driver here exercises.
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

// Checks GetTotalPageCount_ESCP2 against unpacked fixtures and small byte strings written to a
// temporary directory. Count runs the scanner on a path and returns the record. kFixtures serves
// both the driver-output test and the thread test, which depends on its order, while EdgeCases
// feeds a table that rewrites one file per row. The remaining tests call the scanner directly to
// pin its failure behaviour and its debug text.
struct Expected {
  const char* file;
  std::uint32_t pages;
  std::uint8_t color;
  double length, width;
};

// doc3.ps has three pages, colour on pages 1 and 3. Lengths are what each job declares: Gutenprint
// adds a third of an inch to the paper length it sends to newer models.
const Expected kFixtures[] = {
    {"stcolor-a4.prn.gz", 3, 1, 11.7, 8.5},
    {"epson-a4.prn.gz", 3, 0, 11.0, 8.5},        // 9-pin: no page size in the data
    {"eps9high-letter.prn.gz", 3, 0, 11.0, 8.5},
    {"escp2-400-a4.prn.gz", 3, 1, 4208 / 360.0, 8.5},
    {"escp2-c86-a4.prn.gz", 3, 1, 2165 / 180.0, 1487 / 180.0},
    {"escp2-c86-a4-gray.prn.gz", 3, 0, 2165 / 180.0, 1487 / 180.0},
    {"escp2-r800-letter.prn.gz", 3, 1, 2040 / 180.0, 8.5},
    // 720 dpi models: the unit is 1/720 inch (ESC ( U with one byte, 5).
    {"escp2-600-a4.prn.gz", 3, 1, 8420 / 720.0, 8.5},
    {"escp2-440-letter.prn.gz", 3, 0, 7920 / 720.0, 6120 / 720.0},
};

// The record starts zeroed, so a failure that leaves it untouched shows as 0 pages. Callers that
// pass no hr see a failure only that way, which is enough for the fixtures because each expects 3
// pages.
PageCountResult Count(const std::string& path, HRESULT* hr = nullptr) {
  PageCountResult r{};
  HRESULT h = GetTotalPageCount_ESCP2(path.c_str(), &r);
  if (hr) *hr = h;
  return r;
}

TEST(Escp2, RealDriverOutput) {
  testutil::TempDir dir;
  for (const auto& e : kFixtures) {
    SCOPED_TRACE(e.file);
    std::string path = testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/ESCP2/"s + e.file), dir);
    HRESULT hr;
    PageCountResult r = Count(path, &hr);
    EXPECT_EQ(hr, 0);
    EXPECT_EQ(r.pages, e.pages);
    EXPECT_EQ(r.copies, 0u);
    EXPECT_EQ(r.color, e.color);
    EXPECT_EQ(r.duplex, 0);
    // The tolerance is smaller than the finest unit in the fixtures, 1/720 inch or about 0.0014,
    // so a size that is off by a single unit fails.
    EXPECT_NEAR(r.paperLength, e.length, 0.001);
    EXPECT_NEAR(r.paperWidth, e.width, 0.001);
  }
}

struct Case {
  const char* name;
  std::string data;
  std::uint32_t pages;
  std::uint8_t color;
  double length;  // 0 = do not check
  // Rows that leave this at 0 have no width check, just as with length.
  double width = 0;
};

// Builds only the eight-byte command; the caller appends the data. Stored data takes the dots
// rounded up to whole bytes, times the lines: 16 dots by 1 line is 2 bytes, so the two form feeds
// after it are swallowed, and 65535 dots by 16 lines is 8192 * 16 bytes.
std::string Raster(std::uint8_t compression, std::uint16_t dots, std::uint8_t lines) {
  std::string s = "\x1b."s + char(compression) + "\x0a\x0a"s + char(lines);
  return s + char(dots & 0xFF) + char(dots >> 8);
}

std::vector<Case> EdgeCases() {
  const std::string ff = "\f";
  // Literals with embedded NULs need the s suffix, or they would end at the first NUL. Numbers are
  // little-endian: D4 0D is 3540, and unit 0A is 10/3600 inch, giving 3540 / 360. The extended
  // unit is 16 / 2880 = 1/180 inch, with 0x05CF = 1487 and 0x0849 = 2121. In the ESC 3 row with n
  // = 1B, taking n as an escape would make ESC K swallow both form feeds and leave one page
  // instead of two.
  std::vector<Case> cases = {
      {"no form feed is one page", "text only\r\n", 1, 0, 11.0, 8.5},
      {"three form feeds", "\f\f\f", 3, 0, 11.0},
      {"form feed inside a stored raster is data", Raster(0, 16, 1) + "\f\f" + ff, 1, 0, 0},
      {"form feed inside run-length data is data", Raster(1, 16, 1) + "\x01\f\f" + ff, 1, 0, 0},
      {"a run that overshoots ends the block", Raster(1, 8, 1) + "\x02\x00\x00\x00"s + ff + ff, 2, 0, 0},
      {"raster block above 64 KiB", Raster(0, 65535, 16) + std::string(8192 * 16, '\f') + ff, 1, 0, 0},
      {"page length in defined unit", "\x1b(U\x01\x00\x0a\x1b(C\x02\x00\xd4\x0d"s, 1, 0, 3540 / 360.0},
      {"page length without unit", "\x1b(C\x02\x00\xd4\x0d"s, 1, 0, 3540 / 360.0},
      {"ESC C n in inches", "\x1b\x43\x0b"s, 1, 0, 11.0},
      {"ESC C NUL n: n is no command", "\x1b\x43\x00\x0c"s + ff, 1, 0, 12.0},
      {"ESC C out of range", "\x1b\x43\x80"s, 1, 0, 11.0},
      {"ESC 3 n: n is no form feed", "\x1b\x33\x0c\f\f"s, 2, 0, 0},
      {"ESC 3 n: n starts no escape", "\x1b\x33\x1bK\x02\x00\f\f"s, 2, 0, 0},
      {"ESC + n: n is no form feed", "\x1b+\x0c\r\f\f"s, 2, 0, 0},
      {"ESC A n: n starts no escape", "\x1b\x41\x1bK\x02\x00\f\f"s, 2, 0, 0},
      {"ESC l n: n is no form feed", "\x1bl\x0c\f\f"s, 2, 0, 0},
      {"ESC r selects colour", "\x1br\x01"s, 1, 1, 0},
      {"ESC r 0 is black", "\x1br\x00"s, 1, 0, 0},
      {"colour raster stays colour after ESC @", "\x1bi\x01\x00\x01\x01\x00\x01\x00\x00\x1b@"s, 1, 1, 0},
      {"black raster plane is not colour", "\x1bi\x00\x00\x01\x01\x00\x01\x00\x00"s, 1, 0, 0},
      {"unknown ESC ( command skipped by its count", "\x1b(X\x03\x00\f\f\f"s + ff, 1, 0, 0},
      {"long form of a known command", "\x1b(v\x04\x00\f\f\f\f"s + ff, 1, 0, 0},
      {"extended unit and 32-bit sizes",
       "\x1b(U\x05\x00\x10\x10\x08\x40\x0b\x1b(C\x04\x00\x49\x08\x00\x00\x1b(S\x08\x00\xcf\x05\x00\x00\x49\x08\x00\x00"s,
       1, 0, 2121 / 180.0, 1487 / 180.0},
      {"closing ESC @ keeps the job's size", "\x1b@\x1b(C\x02\x00\xd4\x0d\f\x1b@"s, 1, 0, 3540 / 360.0, 8.5},
      {"bit image columns", "\x1b*\x27\x02\x00\f\f\f\f\f\f"s + ff, 1, 0, 0},
      {"ESC K payload", "\x1bK\x03\x00\f\f\f"s, 1, 0, 0},
      {"tab stops end at NUL", "\x1b\x44\x0c\x0c\x00"s + ff, 1, 0, 0},
      {"remote command page record",
       "\x1b(R\x08\x00\x00REMOTE1\x1bp\x00\x03\f\f\f\f\f\f\f\x1b\x00\x00\x00"s + ff, 2, 1, 0},
      {"print data as characters", "\x1b(^\x02\x00\f\f"s + ff, 1, 0, 0},
      {"truncated command", "\f\x1b(C\x02"s, 1, 0, 11.0},
  };
  return cases;
}

TEST(Escp2, EdgeTable) {
  testutil::TempDir dir;
  for (const auto& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("edge.prn");
    // The same file is replaced for each row, so rows must run one after another.
    testutil::WriteFile(path, c.data);
    HRESULT hr;
    PageCountResult r = Count(path, &hr);
    ASSERT_EQ(hr, 0);
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_EQ(r.color, c.color);
    if (c.length) {
      EXPECT_NEAR(r.paperLength, c.length, 0.001);
    }
    if (c.width) {
      EXPECT_NEAR(r.paperWidth, c.width, 0.001);
    }
  }
}

TEST(Escp2, FailuresLeaveTheRecordUntouched) {
  testutil::TempDir dir;
  PageCountResult r;
  // A non-zero fill in the whole record makes even a write of zeros visible to the memcmp below.
  std::memset(&r, 0xAB, sizeof r);
  const PageCountResult before = r;
  EXPECT_EQ(GetTotalPageCount_ESCP2("", &r), platform::kE_FAIL);
  EXPECT_EQ(GetTotalPageCount_ESCP2(nullptr, &r), platform::kE_FAIL);
  EXPECT_EQ(GetTotalPageCount_ESCP2(dir.file("absent.prn").c_str(), &r), platform::kE_FAIL);
  // A raster block with bit depth 0 cannot be measured.
  std::string bad = dir.file("bad.prn");
  // The form feed comes first, so the scan meets the bad block after a page end; the caller's
  // record must still stay as it was.
  testutil::WriteFile(bad, "\f\x1bi\x01\x00\x00\x10\x00\x01\x00"s);
  EXPECT_EQ(GetTotalPageCount_ESCP2(bad.c_str(), &r), platform::kE_FAIL);
  // This comparison covers all four failures above and has to precede the empty file, which
  // succeeds and fills the record.
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);

  std::string empty = dir.file("empty.prn");
  testutil::WriteFile(empty, std::string());
  // An empty file is a success with one page here, the same count as text without a form feed.
  EXPECT_EQ(GetTotalPageCount_ESCP2(empty.c_str(), &r), 0);
  EXPECT_EQ(r.pages, 1u);
}

TEST(Escp2, OpenFailureGoesToTheDebugChannel) {
  std::mutex m;
  std::string seen;
  // The callback holds references to m and seen, so the sink must be turned off before they go out
  // of scope.
  platform::SetDebugSink(platform::DebugSink::Callback, [&](std::string_view t) {
    std::lock_guard<std::mutex> lock(m);
    seen += t;
  });
  PageCountResult r{};
  GetTotalPageCount_ESCP2("/nonexistent/x.prn", &r);
  platform::SetDebugSink(platform::DebugSink::Off);
  // Comparing the whole string also proves that the failed open sends this one text and nothing
  // more.
  EXPECT_EQ(seen, "Error opening EscP2 file '/nonexistent/x.prn'\n");
}

TEST(Escp2, CountsOnSeveralThreadsAtOnce) {
  testutil::TempDir dir;
  std::vector<std::string> paths;
  for (const auto& e : kFixtures)
    paths.push_back(testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/ESCP2/"s + e.file), dir));
  // Threads only bump this counter, and the check is made once on the main thread after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
          // Each thread starts one file further on, so they tend to scan different files at the
          // same time. With 9 files, thread 3 at i = 7 takes (7 + 3) % 9 = 1. The index k must
          // mean the same file in paths and in kFixtures.
          std::size_t k = (i + static_cast<std::size_t>(t)) % paths.size();
          PageCountResult r = Count(paths[k]);
          if (r.pages != kFixtures[k].pages || r.color != kFixtures[k].color) ++wrong;
        }
      }
    });
  }
  // The threads use paths and wrong by reference and read files in dir, so they must finish before
  // any of these is destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
