/*
 * Checks how event sources are registered, which error numbers refused calls leave, and where a
 * reported event ends up. The fixture puts the registry store, the syslog socket path and the
 * event file into one temporary folder, and takes these process-wide settings back afterwards.
 * Events are observed in two ways: a MemorySink keeps them as records, or, with no sink set, they
 * go to the syslog socket and, when that is gone, to the file.
 */
#include "service/kit/CEventLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

#include "platform/eventlog/FakeSyslog.h"
#include "service/kit/CRegistry.h"
#include "service/kit/HaldsvcMessages.h"
#include "support/TestUtil.h"

namespace {

class EventLogClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("machine").c_str(), 1);
    platform::SetSyslogSocketPath(dir_.file("log"));
    platform::SetEventLogFile(dir_.file("Application.log"));
  }
  void TearDown() override {
    unsetenv("HALD_REGISTRY_MACHINE_DIR");
    platform::SetEventSink(nullptr);
    platform::SetSyslogSocketPath("");
    platform::SetEventLogFile("");
  }
  // Reads the list through a CRegistry of its own, so it sees what was stored and not what
  // CEventLog holds. EXPECT is used because ASSERT cannot stand in a function that returns a
  // value.
  static CStringArray Sources() {
    CRegistry reg;
    CStringArray list;
    EXPECT_TRUE(reg.Connect(HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(reg.Open(CEventLog::kApplicationKey));
    EXPECT_TRUE(reg.GetValue("Sources", list));
    return list;
  }
  testutil::TempDir dir_;
};

TEST_F(EventLogClassTest, SourceRegistrationKeys) {
  CEventLog log;
  ASSERT_TRUE(log.RegisterSource("Other", "/usr/lib/other", 7));
  ASSERT_TRUE(log.RegisterSource("Haldsvc", "/opt/haldsvc/haldsvc", 7));
  // Registered again: the list stays as it was, the two values are written anew.
  ASSERT_TRUE(log.RegisterSource("Haldsvc", "/usr/sbin/haldsvc", 4));
  EXPECT_EQ(Sources(), (CStringArray{"Other", "Haldsvc"}));

  CRegistry reg;
  ASSERT_TRUE(reg.Connect(HKEY_LOCAL_MACHINE));
  ASSERT_TRUE(reg.Open("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Haldsvc"));
  DWORD type = 0, types = 0;
  BYTE path[64];
  DWORD size = sizeof path;
  ASSERT_TRUE(reg.QueryValue("EventMessageFile", &type, path, &size));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // The stored size counts the closing NUL: 17 characters and 1 make 18. The explicit length keeps
  // that NUL in the expected string, which would otherwise end before it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path), size), std::string("/usr/sbin/haldsvc\0", 18));
  ASSERT_TRUE(reg.GetValue("TypesSupported", types));
  EXPECT_EQ(types, 4u);

  // An empty source name and a null path are both refused with 87, the invalid parameter error.
  EXPECT_FALSE(log.RegisterSource("", "/x", 7));
  EXPECT_EQ(log.GetErrorCode(), 87u);
  EXPECT_FALSE(log.RegisterSource("X", nullptr, 7));
  EXPECT_EQ(log.GetErrorCode(), 87u);

  // Deregistering has to undo both halves: the name in the Sources list and the source's own key.
  // Opening that key then fails with 2, not found.
  ASSERT_TRUE(log.DeregisterSource("Haldsvc"));
  EXPECT_EQ(Sources(), (CStringArray{"Other"}));
  EXPECT_FALSE(reg.Open("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Haldsvc"));
  EXPECT_EQ(reg.GetErrorCode(), 2u);
}

TEST_F(EventLogClassTest, ReportsNeedASource) {
  CEventLog log;
  const char* strings[] = {"x"};
  // Without a registered source both report calls end in 6, the invalid handle error. ReportOnce
  // brings its own source name, so it fails for other reasons: 0x57, which is 87, for a null name,
  // and 6 when one string is announced but the array is null.
  EXPECT_FALSE(log.Report(EVENTLOG_ERROR_TYPE, 0, kEvtError, 1, strings));
  EXPECT_EQ(log.GetErrorCode(), 6u);
  EXPECT_FALSE(log.ReportError("text"));
  EXPECT_EQ(log.GetErrorCode(), 6u);
  EXPECT_FALSE(log.ReportOnce(nullptr, kEvtError, 1, strings));
  EXPECT_EQ(log.GetErrorCode(), 0x57u);
  EXPECT_FALSE(log.ReportOnce("Haldsvc", kEvtError, 1, nullptr));
  EXPECT_EQ(log.GetErrorCode(), 6u);
  EXPECT_FALSE(log.Open("Application"));
  EXPECT_EQ(log.GetErrorCode(), 50u);
  BYTE buffer[16];
  EXPECT_FALSE(log.Read(0, 0, buffer, sizeof buffer));
  EXPECT_EQ(log.GetErrorCode(), 0x57u);
}

TEST_F(EventLogClassTest, ReportsCarryTextTypeAndUser) {
  auto sink = std::make_shared<platform::MemorySink>();
  platform::SetEventSink(sink);
  {
    CEventLog log("Haldsvc");
    // A null text is not refused: the event is still written, with a text that names the call and
    // with event id 0.
    EXPECT_TRUE(log.ReportError(nullptr));
    EXPECT_TRUE(log.ReportInformation(nullptr));
    const char* strings[] = {"C:\\data\\zel.mdb", "login failed"};
    EXPECT_TRUE(log.Report(EVENTLOG_ERROR_TYPE, 0, kEvtDatabaseOpenFailed, 2, strings));
  }
  CEventLog once;
  const char* strings[] = {"Haldsvc"};
  EXPECT_TRUE(once.ReportOnce("Haldsvc", kEvtRestartingService, 1, strings));
  EXPECT_FALSE(once.Deregister());  // ReportOnce gave its source back

  auto records = sink->Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].text, "CEventLog::ReportError( NULL )");
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].eventId, 0u);
  EXPECT_EQ(records[1].text, "CEventLog::ReportInformation( NULL )");
  EXPECT_EQ(records[1].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(records[2].text, "There was an error opening the database: C:\\data\\zel.mdb, login failed");
  EXPECT_EQ(records[3].text, "Restarting service \"Haldsvc\"");
  // ReportOnce takes no type argument; its event is recorded as an error.
  EXPECT_EQ(records[3].type, EVENTLOG_ERROR_TYPE);
  // The expected user is the one of the effective user id. The check must stop the test on null,
  // since the loop reads pw.
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  for (const auto& r : records) {
    EXPECT_EQ(r.source, "Haldsvc");
    EXPECT_EQ(r.user, pw->pw_name);
  }
}

// The service's way of writing an event: a short-lived object with its source, one report.
TEST_F(EventLogClassTest, ErrorEventReachesSyslogOrTheFile) {
  const char* strings[] = {"JTH::HandleJob", "42", "5", "None"};
  const std::string expected = "Error event 1012: JTH::HandleJob Failed to read Job 42, Last Error: 5, Other Data: None";
  {
    // Binds the path that SetUp named as the syslog socket, so it has to exist before the report
    // is made.
    FakeSyslog syslog(dir_.file("log"));
    ASSERT_TRUE(syslog.bound());
    EXPECT_TRUE(CEventLog("Haldsvc").Report(EVENTLOG_ERROR_TYPE, 0, kEvtJobReadFailed, 4, strings));
    std::string got = syslog.Receive();
    // The syslog priority is facility * 8 + severity: 3 for daemons and 3 for errors give 27.
    EXPECT_EQ(got.rfind("<27>", 0), 0u) << got;
    EXPECT_NE(got.find("Haldsvc[" + std::to_string(getpid()) + "]: " + expected), std::string::npos) << got;
  }
  // The fake server is gone by now. Clearing its path leaves no socket to send to, and the same
  // report must then reach the file.
  std::filesystem::remove(dir_.file("log"));
  EXPECT_TRUE(CEventLog("Haldsvc").Report(EVENTLOG_ERROR_TYPE, 0, kEvtJobReadFailed, 4, strings));
  auto bytes = testutil::ReadFile(dir_.file("Application.log"));
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find(expected + "\n"), std::string::npos) << text;
}

}  // namespace
