/*
 * Checks the debug log lines, the shared format buffer and the rolling log file class against real
 * files in a temporary folder. The fixtures hold a KitEnvironment, which makes that folder the
 * service folder and fixes the clock, so the time prefix and the day in a file name are known in
 * advance. A test moves to another day with Set, writes through DebugLog or CLogFile, and reads
 * the file back as raw bytes, so line ends count too. States that would take long to reach, such
 * as a full log, are put in place beforehand with WriteFile.
 */
#include "service/kit/DebugLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "service/kit/KitTestSupport.h"
#include "service/kit/CLogFile.h"

namespace {

std::string ReadText(const std::string& path) {
  auto bytes = testutil::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// A closing CR LF adds no empty last line, and a rest without one is marked, so a cut line cannot
// pass for a whole one: "a\r\nb" gives "a" and "b<unterminated>". Empty text gives no lines.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<unterminated>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class DebugLogTest : public ::testing::Test {
 protected:
  // The temporary folder is also the service folder, so these are the paths DebugLog writes to,
  // for example haldsvc_Tuesday_1.Log.
  std::string LogPath(const char* weekday) const { return env_.dir.file(std::string("haldsvc_") + weekday + "_1.Log"); }
  kittest::KitEnvironment env_;
};

TEST_F(DebugLogTest, LinePrefixHasThreadAndMillisecondTime) {
  SYSTEMTIME t;
  t.wHour = 14;
  t.wMinute = 3;
  t.wSecond = 7;
  t.wMilliseconds = 42;
  EXPECT_EQ(FormatDebugLine(0x5A4, t, "JTH::Run"), "000005A4 - 14:03:07_042: JTH::Run");
  // The fixed prefix is 8 hex digits, 3 for " - ", 12 for the time and 2 for ": ", which makes 25.
  EXPECT_EQ(FormatDebugLine(0x5A4, t, "").size(), 25u);
}

// Control characters become blanks, the line ends in CR LF, and a "%" in the message is not
// expanded a second time.
TEST_F(DebugLogTest, OneCleanLinePerCallInTheWeekdayFile) {
  // The tab gives one blank and the CR LF two, one for each character, while the leading blanks
  // stay. The "%s" arrives inside an argument, so formatting the finished text again would look
  // for an argument that was not passed.
  DebugLog("  JTH::Handle job %d\tname %s\r\nnext", 12, "50%s off");
  DebugLog("second");
  std::string text = ReadText(LogPath("Tuesday"));
  char prefix[32];
  snprintf(prefix, sizeof prefix, "%08X - 14:03:07_042: ", CurrentThreadId());
  EXPECT_EQ(text, std::string(prefix) + "  JTH::Handle job 12 name 50%s off  next\r\n" + prefix + "second\r\n");
}

TEST_F(DebugLogTest, FileNameFollowsTheWeekdayOfTheClock) {
  const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  for (int i = 0; i < 7; ++i) {
    // The last millisecond of the day is used because a time rounded up would land in the next
    // day's file.
    env_.Set(kittest::UtcMillis(2026, 12, 6 + i, 23, 59, 59, 999));  // 6 December 2026 is a Sunday
    DebugLog("day %d", i);
  }
  for (int i = 0; i < 7; ++i) {
    std::string text = ReadText(LogPath(days[i]));
    EXPECT_NE(text.find("day " + std::to_string(i) + "\r\n"), std::string::npos) << days[i];
    EXPECT_EQ(SplitCrLf(text).size(), 1u) << days[i];
  }
  // A file of that name from an earlier week is appended to.
  env_.Set(kittest::UtcMillis(2026, 12, 15, 8));
  DebugLog("a week later");
  EXPECT_EQ(SplitCrLf(ReadText(LogPath("Tuesday"))).size(), 2u);
}

TEST_F(DebugLogTest, EmptiedPastTheLimitAppendedAtIt) {
  const std::string path = LogPath("Tuesday");
  // A file of exactly 1048576 bytes is not yet past the limit, so the first line is appended and
  // carries it over. The next call finds it too long and starts it empty, which drops the filler
  // and the first line together.
  testutil::WriteFile(path, std::string(1048576, 'x'));
  DebugLog("at the limit");
  std::string text = ReadText(path);
  ASSERT_GT(text.size(), 1048576u);
  EXPECT_EQ(text.substr(0, 1048576), std::string(1048576, 'x'));
  DebugLog("past the limit");
  auto lines = SplitCrLf(ReadText(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("past the limit"), std::string::npos);
}

// The file starts exactly at the limit: the first line still goes onto it, the second empties it,
// and every line after that must be in the new file, whole, whichever thread wrote it.
TEST_F(DebugLogTest, ConcurrentLinesAllArriveWhole) {
  constexpr int kThreads = 8, kLines = 500;
  testutil::WriteFile(LogPath("Tuesday"), std::string(1048576, 'x'));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) DebugLog("  TST::Run thread %d line %d end", t, i);
    });
  for (auto& th : threads) th.join();

  std::set<std::pair<int, int>> seen;
  for (const auto& line : SplitCrLf(ReadText(LogPath("Tuesday")))) {
    unsigned tid = 0;
    int t = -1, i = -1, end = 0;
    // The count of 3 is reached at the last number and says nothing about the text behind it. The
    // %n value covers that: it stays 0 unless " end" matched, and it must equal the line length,
    // so nothing may follow either.
    ASSERT_EQ(sscanf(line.c_str(), "%8X - 14:03:07_042:   TST::Run thread %d line %d end%n", &tid, &t, &i, &end), 3)
        << line;
    ASSERT_EQ(static_cast<std::size_t>(end), line.size()) << line;
    // %8X also accepts fewer digits, so the position of the dash shows that all eight are there.
    ASSERT_EQ(line.find(" - "), 8u) << line;
    seen.emplace(t, i);
  }
  // The set counts distinct thread and line pairs. Of 8 * 500 = 4000 lines, the one appended to
  // the full file is lost when that file is emptied, which leaves 3999.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines - 1));
}

// The file stays open between lines; one removed or replaced meanwhile is not written past.
TEST_F(DebugLogTest, ARemovedOrReplacedFileIsMadeAgainByTheNextLine) {
  DebugLog("first");
  // On POSIX a removed file can still be written through an open descriptor, so a writer that did
  // not look at the path again would lose its lines without an error.
  std::filesystem::remove(LogPath("Tuesday"));
  DebugLog("second");
  auto lines = SplitCrLf(ReadText(LogPath("Tuesday")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("second"), std::string::npos);

  // After the rename the name exists but belongs to another file, so checking for existence alone
  // would not be enough. The new file must be appended to, not emptied, hence the "kept" line.
  testutil::WriteFile(LogPath("Tuesday") + ".new", "kept\r\n");
  std::filesystem::rename(LogPath("Tuesday") + ".new", LogPath("Tuesday"));
  DebugLog("third");
  lines = SplitCrLf(ReadText(LogPath("Tuesday")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_NE(lines[1].find("third"), std::string::npos);
}

TEST_F(DebugLogTest, UnwritableFolderLosesTheLineQuietly) {
  // The parent folder does not exist either. The call has to return normally and must not create
  // the path.
  SetServiceFolder(env_.dir.file("missing/folder"));
  DebugLog("nowhere to go");
  EXPECT_FALSE(std::filesystem::exists(env_.dir.file("missing")));
}

TEST(FormatTempTest, OneSharedBufferCutToItsSize) {
  const char* first = FormatTemp("job %d", 5);
  EXPECT_STREQ(first, "job 5");
  const char* second = FormatTemp("%s", std::string(5000, 'a').c_str());
  // Both calls return the same address, so the second overwrites the text that first points to. A
  // result has to be used or copied before the next call. Of the 5000 characters 1023 remain, with
  // the NUL 1024 bytes.
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::string(second), std::string(1023, 'a'));
}

class LogFileTest : public ::testing::Test {
 protected:
  kittest::KitEnvironment env_;
};

TEST_F(LogFileTest, NamesByModeAndNumber) {
  // A limit of 0 leaves the file number out of the name. Otherwise the number is padded to the
  // digits of highest: 3 of 12 gives "03", 7 of 100 gives "007", 2 of 9 gives "2".
  struct Case {
    int mode;
    DWORD limit, highest, current;
    const char* name;
  } cases[] = {
      {CLogFile::kDate, 0, 5, 1, "app_20261208.txt"},
      {CLogFile::kNoDate, 0, 5, 1, "app.txt"},
      {CLogFile::kDayOfMonth, 0, 5, 1, "app_08.txt"},
      {CLogFile::kWeekday, 0, 5, 1, "app_Tuesday.txt"},
      {CLogFile::kNoDate, 1000, 12, 3, "app_03.txt"},
      {CLogFile::kDate, 1000, 100, 7, "app_20261208_007.txt"},
      {CLogFile::kWeekday, 1000, 9, 2, "app_Tuesday_2.txt"},
  };
  for (const auto& c : cases) {
    CLogFile log;
    std::string folder = env_.dir.path().string() + "/";  // a folder that ends in a slash gets no second one
    ASSERT_TRUE(log.Open(folder.c_str(), "app", "txt", c.mode, TRUE, FALSE, c.limit, 0, c.highest, c.current));
    EXPECT_EQ(log.GetFileName(), env_.dir.file(c.name)) << c.name;
  }
}

TEST_F(LogFileTest, SecondOpenFailsAndLeavesTheFileAlone) {
  CLogFile log;
  const std::string folder = env_.dir.path().string();
  ASSERT_TRUE(log.Open(folder.c_str(), "a", "log", 0, TRUE, TRUE, 0, 0, 5, 1));
  EXPECT_FALSE(log.Open(folder.c_str(), "b", "log", 0, TRUE, TRUE, 0, 0, 5, 1));
  // The refused Open must not have closed or redirected the first file, so this line still goes to
  // a.log.
  EXPECT_TRUE(log.Write("kept %d", 1));
  EXPECT_EQ(log.GetFileName(), env_.dir.file("a.log"));
  EXPECT_EQ(ReadText(env_.dir.file("a.log")), "kept 1\r\n");
  EXPECT_FALSE(std::filesystem::exists(env_.dir.file("b.log")));
}

TEST_F(LogFileTest, CleanLineReportsTheRoomItNeeds) {
  CLogFile log;
  char out[8];
  // The size goes in as the room available and comes out as the room needed: "abc" with CR LF and
  // NUL takes 3 + 2 + 1 = 6 bytes, one more than offered. The second call passes that 6 on, still
  // within the 8 bytes of out.
  DWORD size = 5;
  EXPECT_FALSE(log.CleanLine("abc", out, &size, TRUE));
  EXPECT_EQ(size, 6u);
  EXPECT_TRUE(log.CleanLine("a\tb", out, &size, FALSE));
  EXPECT_STREQ(out, "a b");
}

// A log that stays open across midnight moves to the new day's name and starts that file afresh;
// with several file numbers, passing the limit moves on to the next number.
TEST_F(LogFileTest, RollsOverByDayAndBySize) {
  const std::string folder = env_.dir.path().string();
  {
    CLogFile log;
    ASSERT_TRUE(log.Open(folder.c_str(), "d", "log", CLogFile::kWeekday, FALSE, FALSE, 0, 0, 5, 1));
    ASSERT_TRUE(log.Write("tuesday"));
    // Planted while the log is open on Tuesday's file, so the old text can only vanish through the
    // switch made by the next Write.
    testutil::WriteFile(env_.dir.file("d_Wednesday.log"), "old week\r\n");
    env_.Set(kittest::UtcMillis(2026, 12, 9, 0, 0, 1));
    ASSERT_TRUE(log.Write("wednesday"));
  }
  EXPECT_EQ(ReadText(env_.dir.file("d_Tuesday.log")), "tuesday\r\n");
  EXPECT_EQ(ReadText(env_.dir.file("d_Wednesday.log")), "wednesday\r\n");

  CLogFile log;
  // The limit is 10 bytes and the numbers run from 1 to 2. The size is checked before a write: 12
  // bytes in s_1 send "next" to s_2, whose 6 bytes still admit the third line. At 18 bytes the
  // number wraps to 1, and s_1 is emptied before "wraps" goes in.
  ASSERT_TRUE(log.Open(folder.c_str(), "s", "log", CLogFile::kNoDate, TRUE, FALSE, 10, 0, 2, 1));
  ASSERT_TRUE(log.Write("0123456789"));  // 12 bytes: past the limit only after this write
  ASSERT_TRUE(log.Write("next"));
  ASSERT_TRUE(log.Write("0123456789"));
  ASSERT_TRUE(log.Write("wraps"));
  EXPECT_EQ(ReadText(env_.dir.file("s_2.log")), "next\r\n0123456789\r\n");
  EXPECT_EQ(ReadText(env_.dir.file("s_1.log")), "wraps\r\n");
}

}  // namespace
