/*
 * Follows events from ReportEvent to the place they end up: a sink kept in memory, a fake syslog
 * socket or a log file. The message table turns an event id and its strings into text, and the
 * text then goes to the sink a test has set, or else to syslog, with the file taking over when
 * syslog cannot be reached. Table, sink and paths are set through free functions and outlast a
 * test object, so the fixture sets them before each test and clears them afterwards.
 */
#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/eventlog/FakeSyslog.h"
#include "support/TestUtil.h"

using namespace platform;

namespace {

// The formats end in \r\n, but the expected texts do not: the line end is dropped when the text is
// made.
constexpr MessageEntry kTable[] = {
    {0xC00003F4, "%1 Failed to read Job %2, Last Error: %3, Other Data: %4\r\n"},
    {0x3EC, "Service started.\r\n"},
};

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageTable(kTable);
    // Only the path is set here. Until a test creates a FakeSyslog on it there is no socket, and
    // events go to the file.
    SetSyslogSocketPath(dir_.file("log"));
    // The fixture does not create the `logs` folder; that is left to the code that writes the
    // file.
    SetEventLogFile(dir_.file("logs/Application.log"));
    ASSERT_EQ(RegisterEventSource(nullptr, "Haldsvc", &source_), 0u);
  }
  void TearDown() override {
    DeregisterEventSource(source_);
    // Dropping the sink brings back the syslog and file route for the next test. The paths are
    // cleared too, because they point into dir_, which goes away with this object.
    SetEventSink(nullptr);
    SetSyslogSocketPath("");
    SetEventLogFile("");
    SetMessageTable({});
  }
  // Reports with category 0, no user and no data, for tests that look only at type, id and text.
  DWORD Report(std::uint16_t type, std::uint32_t id, std::vector<const char*> strings) {
    return ReportEvent(source_, type, 0, id, nullptr, static_cast<std::uint16_t>(strings.size()), strings.data(), 0,
                       nullptr);
  }
  std::string FileText() {
    auto bytes = testutil::ReadFile(dir_.file("logs/Application.log"));
    return std::string(bytes.begin(), bytes.end());
  }

  testutil::TempDir dir_;
  EventSourceHandle source_ = 0;
};

TEST(EventTextTest, InsertionStrings) {
  // A marker without a string stays as it is (%2 with one string), and so do %0 and a lone %. Two
  // digits are read together, so %10 is the tenth string, "j", and not %1 followed by a 0.
  struct Case {
    const char* format;
    std::vector<std::string> strings;
    const char* text;
  } cases[] = {
      {"%1 Failed to read Job %2, Last Error: %3, Other Data: %4", {"JTH", "7", "5", "None"},
       "JTH Failed to read Job 7, Last Error: 5, Other Data: None"},
      {"Varnholt Service Status: %1.", {"paused"}, "Varnholt Service Status: paused."},
      {"Error %1, %2", {"only one"}, "Error only one, %2"},
      {"%1 and %2", {"%2", "x"}, "%2 and x"},  // inserted text is not expanded again
      {"100%% of %1 %", {"jobs"}, "100% of jobs %"},
      {"%10|%1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "j|a"},
      {"%0 stays", {"a"}, "%0 stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatEventText(c.format, c.strings), c.text) << c.format;
}

TEST_F(EventLogTest, MemorySinkKeepsTheWholeEvent) {
  auto sink = std::make_shared<MemorySink>();
  SetEventSink(sink);
  const char* strings[] = {"JTH", "7", "5", "None"};
  const std::uint8_t data[] = {1, 2};
  ASSERT_EQ(ReportEvent(source_, kEventError, 3, 0xC00003F4, "svc", 4, strings, 2, data), 0u);
  ASSERT_EQ(Report(kEventInformation, 0x3EC, {}), 0u);
  // Id 0 has no table entry, so the strings themselves, joined by a space, become the text.
  ASSERT_EQ(Report(kEventError, 0, {"no message", "for id 0"}), 0u);
  auto records = sink->Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].source, "Haldsvc");
  EXPECT_EQ(records[0].type, kEventError);
  EXPECT_EQ(records[0].category, 3);
  EXPECT_EQ(records[0].eventId, 0xC00003F4u);
  EXPECT_EQ(records[0].user, "svc");
  EXPECT_EQ(records[0].data, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(records[0].text, "JTH Failed to read Job 7, Last Error: 5, Other Data: None");
  // The line shows only the low 16 bits of the id: 0xC00003F4 gives 0x3F4 = 1012.
  EXPECT_EQ(EventLine(records[0]), "Error event 1012: JTH Failed to read Job 7, Last Error: 5, Other Data: None");
  EXPECT_EQ(records[1].text, "Service started.");
  EXPECT_EQ(records[2].text, "no message for id 0");
}

TEST_F(EventLogTest, ErrorNumbers) {
  EventSourceHandle h = 0;
  const char* strings[] = {nullptr};
  EXPECT_EQ(ReportEvent(0x999, kEventError, 0, 1, nullptr, 0, nullptr, 0, nullptr), kErrorInvalidHandle);
  // Here the count promises one string but there is no array; in the next call the array is there
  // and its entry is null.
  EXPECT_EQ(ReportEvent(source_, kEventError, 0, 1, nullptr, 1, nullptr, 0, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(ReportEvent(source_, kEventError, 0, 1, nullptr, 1, strings, 0, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(RegisterEventSource(nullptr, nullptr, &h), kErrorInvalidParameter);
  EXPECT_EQ(RegisterEventSource("\\\\FARAWAY", "Haldsvc", &h), kErrorNotSupported);
  EXPECT_EQ(DeregisterEventSource(0x999), kErrorInvalidHandle);
}

TEST_F(EventLogTest, SyslogGetsDaemonFacilityAndSeverityPerType) {
  FakeSyslog syslog(dir_.file("log"));
  ASSERT_TRUE(syslog.bound());
  // A syslog priority is facility * 8 + severity. Daemon is facility 3, so an error (3) gives 24 +
  // 3 = 27, a warning (4) 28, a notice (5) 29 and information (6) 30.
  struct Case {
    std::uint16_t type;
    const char* priority;
    const char* word;
  } cases[] = {
      {kEventError, "<27>", "Error"},
      {kEventWarning, "<28>", "Warning"},
      {kEventInformation, "<30>", "Information"},
      {kEventAuditSuccess, "<29>", "Audit Success"},
      {kEventAuditFailure, "<28>", "Audit Failure"},
  };
  const std::string tail = "Haldsvc[" + std::to_string(getpid()) + "]: ";
  for (const auto& c : cases) {
    ASSERT_EQ(Report(c.type, 0xC00003F4, {"JTH", "7", "5", "None"}), 0u);
    std::string got = syslog.Receive();
    // rfind from position 0 matches only at the start, so this is a prefix test. What stands
    // between the priority and the source name is not compared.
    EXPECT_EQ(got.rfind(c.priority, 0), 0u) << got;
    EXPECT_NE(got.find(tail + c.word + " event 1012: JTH Failed to read Job 7, Last Error: 5, Other Data: None"),
              std::string::npos)
        << got;
  }
  // An event that syslog took must not be written to the file as well.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("logs/Application.log")));
}

// Without a syslog socket, and with a socket that nobody reads any more, events go to the file.
TEST_F(EventLogTest, FileSinkWhenSyslogIsMissingOrGone) {
  ASSERT_EQ(Report(kEventError, 0xC00003F4, {"JTH", "7", "5", "None"}), 0u);
  {
    FakeSyslog syslog(dir_.file("log"));
    ASSERT_TRUE(syslog.bound());
    syslog.Close();
    ASSERT_EQ(Report(kEventInformation, 0x3EC, {}), 0u);
  }
  std::string text = FileText();
  std::string pid = std::to_string(getpid());
  EXPECT_NE(text.find(" Haldsvc[" + pid + "] Error event 1012: JTH Failed to read Job 7, Last Error: 5, Other Data: None\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" Haldsvc[" + pid + "] Information event 1004: Service started.\n"), std::string::npos) << text;
  // Two events make exactly two lines, so the second was appended and neither message brought a
  // line end of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
