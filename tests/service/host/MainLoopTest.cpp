// The service's main loop on a stepped tick clock and a set wall clock: print-server registration,
// the master's scheduled balance updates and job-log trim, and the start-up's database retry.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/eventlog/EventLog.h"
#include "platform/odbc/Dialect.h"
#include "service/host/CPrintServerRegistrar.h"
#include "service/host/CServiceMain.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/LocalClock.h"
#include "service/kit/ServiceFolder.h"
#include "service/printer/TickClock.h"
// After the service headers: the ODBC headers define BOOL as a macro.
#include "db/CUsersSet.h"
#include "db/DbHelpers.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

using testdb::Kind;

namespace {

// Records what the main thread asks of the parts that live elsewhere.
struct RecordingParts : IServiceParts {
  CCriticalSection* lock = nullptr;
  int mfpQueries = 0;
  int destroyed = 0;
  void StartMonitorManager(CCriticalSection& decisionLock) override { lock = &decisionLock; }
  void DestroyMonitorManager() override { ++destroyed; }
  void QueryMfpAllHandlers() override { ++mfpQueries; }
};

// Seconds since 1970 for a local time "YYYY-MM-DD HH:MM" in the current time zone.
std::int64_t Local(const char* text) {
  std::tm tm{};
  std::sscanf(text, "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

class Environment {
 public:
  Environment() {
    setenv("HALD_SVCCTL", "supervisor", 1);
    setenv("HALD_SVCCTL_DIR", dir.file("run").c_str(), 1);
    setenv("HALD_REGISTRY_MACHINE_DIR", dir.file("reg").c_str(), 1);
    SetServiceFolder(dir.path().string());
    platform::SetEventSink(events);
    SetTickClock([this] { return tick.load(); });
    SetWallClock([this] { return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(wall)); });
  }
  ~Environment() {
    SetTickClock({});
    SetWallClock({});
    platform::SetEventSink(nullptr);
    SetServiceFolder("");
    SetZone("UTC");
    unsetenv("HALD_SVCCTL");
    unsetenv("HALD_SVCCTL_DIR");
    unsetenv("HALD_REGISTRY_MACHINE_DIR");
  }
  int Events(DWORD id) const {
    int n = 0;
    for (const auto& r : events->Records()) n += r.eventId == id;
    return n;
  }
  testutil::TempDir dir;
  std::shared_ptr<platform::MemorySink> events = std::make_shared<platform::MemorySink>();
  std::atomic<std::uint64_t> tick{5'000'000};
  std::int64_t wall = 0;
};

// Each test binds "DSN=Varnholt" to its own database; the ODBC driver manager keeps the first
// binding of a process, so run the cases one per process (as ctest does).
class MainLoopTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    SetZone("UTC");
    env_.wall = Local("2026-12-09 12:00");
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    db_->BindVarnholt();
    Exec("DELETE FROM [Configuration]");
    Exec("DELETE FROM [PrintServers]");
    Exec("DELETE FROM [UserQuotas]");
    Exec("DELETE FROM [JobLog]");
    key_ = CPrintServerRegistrar::HostKey();
    ASSERT_FALSE(key_.empty());
  }
  odbc::Dialect Dialect() const {
    return GetParam() == Kind::SQLite ? odbc::Dialect::SQLite : odbc::Dialect::PostgreSQL;
  }
  // One connection for the test's own statements: a new one per statement is slow on PostgreSQL.
  odbc::Database& Conn() {
    if (!conn_) conn_ = db_->Open();
    return *conn_;
  }
  void Exec(const std::string& sql) { Conn().ExecuteNative(odbc::RenderSql(Dialect(), sql)); }
  std::string Scalar(const std::string& sql) {
    std::string text = odbc::RenderSql(Dialect(), sql);
    odbc::Statement st(Conn());
    odbc::Check(SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS), SQL_HANDLE_STMT, st.get());
    if (SQLFetch(st.get()) != SQL_SUCCESS) return "";
    char buf[256] = "";
    SQLLEN ind = 0;
    SQLGetData(st.get(), 1, SQL_C_CHAR, buf, sizeof buf, &ind);
    return ind == SQL_NULL_DATA ? "" : buf;
  }
  std::string MasterOfThisHost() {
    return Scalar("SELECT [Master] FROM [PrintServers] WHERE [ServerName] = '" + key_ + "'");
  }
  int Rows(const char* table) { return std::atoi(Scalar(std::string("SELECT COUNT(*) FROM [") + table + "]").c_str()); }
  // Runs passes one tick second apart until `ms` have gone by.
  void Run(CServiceMain& svc, std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 1000) {
      env_.tick += 1000;
      svc.RunPass();
    }
  }
  void AddUser(const char* name, int schedule, int frequency, int specific, int timeOfDay, std::int64_t lastCompleted,
               int action, double amount, double balance) {
    CUsersSet set(&Conn(), 24);
    set.Open();
    set.AddNew();
    set.m_UserName = name;
    set.m_BalanceEnabled = 1;
    set.m_Balance = balance;
    set.m_UpdateSchedule = static_cast<std::uint8_t>(schedule);
    set.m_UpdateFrequency = static_cast<std::uint8_t>(frequency);
    set.m_UpdateFrequencySpecific = static_cast<std::uint8_t>(specific);
    set.m_UpdateTimeOfDay = static_cast<std::uint8_t>(timeOfDay);
    set.m_UpdateLastCompleted = lastCompleted;
    set.m_UpdateBalanceAction = static_cast<std::uint8_t>(action);
    set.m_UpdateBalance = amount;
    set.Update();
  }
  double Balance(const char* name) {
    return std::atof(Scalar(std::string("SELECT [Balance] FROM [UserQuotas] WHERE [UserName] = '") + name + "'").c_str());
  }
  void AddJobLogRows(int n) {
    std::string values;
    for (int i = 0; i < n; ++i) values += (i ? ", ('P', " : "('P', ") + std::to_string(i + 1) + ")";
    Exec("INSERT INTO [JobLog] ([PrinterName], [TotalPages]) VALUES " + values);
  }

  Environment env_;
  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::string key_;
};

TEST_P(MainLoopTest, NewServerIsMasterAndReregistersEveryMinute) {
  auto parts = std::make_unique<RecordingParts>();
  RecordingParts* seen = parts.get();
  CServiceMain svc(std::move(parts));
  svc.StartUp();
  EXPECT_EQ(MasterOfThisHost(), "1");
  EXPECT_TRUE(svc.IsMaster());
  EXPECT_EQ(seen->lock, &svc.DecisionLock());
  EXPECT_EQ(svc.GetSleepPeriod(), 300000u);  // no nMainServiceSleepTimer row

  // An administrator clears the flag: the host learns it at the next registration, a minute on.
  Exec("UPDATE [PrintServers] SET [Master] = 0");
  Run(svc, 59000);
  EXPECT_TRUE(svc.IsMaster());
  Run(svc, 2000);
  EXPECT_FALSE(svc.IsMaster());
  EXPECT_EQ(MasterOfThisHost(), "0");

  // A deleted row comes back, as master, at the following registration.
  Exec("DELETE FROM [PrintServers]");
  Run(svc, 61000);
  EXPECT_EQ(MasterOfThisHost(), "1");
  EXPECT_TRUE(svc.IsMaster());
  EXPECT_EQ(Rows("PrintServers"), 1);
  svc.TearDown();
}

// An upgrade that cannot complete is reported; the service starts on the schema as it is.
TEST_P(MainLoopTest, FailedSchemaUpgradeIsLogged) {
  CServiceMain svc;
  svc.StartUp();
  EXPECT_EQ(env_.Events(kEvtError), 0);
  svc.TearDown();
  Exec("DROP TABLE [_DB_STATS]");
  CServiceMain again;
  again.StartUp();
  EXPECT_EQ(env_.Events(kEvtError), 1);
  again.TearDown();
}

TEST_P(MainLoopTest, OnlyTheMasterDoesScheduledWorkAndFirstAtTheNextDeadline) {
  Exec("INSERT INTO [PrintServers] ([ServerName], [Master]) VALUES ('" + key_ + "', 0)");
  Exec("INSERT INTO [Configuration] VALUES ('nMaximumLogRecords', '2')");
  AddUser("ann", 1, 1, 0, 0, Local("2026-12-07 09:00"), 0, 5.0, 10.0);
  AddJobLogRows(5);

  CServiceMain svc;
  svc.StartUp();
  EXPECT_FALSE(svc.IsMaster());
  Run(svc, 301000);  // past the default sleep period
  EXPECT_DOUBLE_EQ(Balance("ann"), 10.0);
  EXPECT_EQ(Rows("JobLog"), 5);

  // Made master: the work waits for the next deadline, it does not run at the registration.
  Exec("UPDATE [PrintServers] SET [Master] = 1");
  Run(svc, 61000);
  ASSERT_TRUE(svc.IsMaster());
  EXPECT_DOUBLE_EQ(Balance("ann"), 10.0);
  EXPECT_EQ(Rows("JobLog"), 5);
  Run(svc, 300000);
  EXPECT_DOUBLE_EQ(Balance("ann"), 15.0);
  EXPECT_EQ(Rows("JobLog"), 2);
  svc.TearDown();
}

// The master's work runs every nMainServiceSleepTimer milliseconds; a value that is missing, empty,
// not above 0 or not a number means 300000 (0 would run it every second).
TEST_P(MainLoopTest, ScheduledWorkRunsEverySleepPeriod) {
  struct Case {
    const char* setting;  // nullptr: no row
    std::uint64_t period;
  } cases[] = {{"60000", 60000}, {nullptr, 300000}, {"", 300000}, {"0", 300000}, {"-60000", 300000}, {"soon", 300000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(missing)");
    Exec("DELETE FROM [Configuration]");
    Exec("DELETE FROM [JobLog]");
    Exec("INSERT INTO [Configuration] VALUES ('nMaximumLogRecords', '2')");
    if (c.setting) Exec(std::string("INSERT INTO [Configuration] VALUES ('nMainServiceSleepTimer', '") + c.setting + "')");
    AddJobLogRows(5);
    CServiceMain svc;
    svc.StartUp();  // a new server is master
    ASSERT_TRUE(svc.IsMaster());
    EXPECT_EQ(svc.GetSleepPeriod(), c.period);
    Run(svc, c.period);  // the last pass falls on the deadline itself
    EXPECT_EQ(Rows("JobLog"), 5);
    Run(svc, 1000);
    EXPECT_EQ(Rows("JobLog"), 2);
    svc.TearDown();
  }
}

TEST_P(MainLoopTest, MfpDownloadIsScheduledOnThirtiethPasses) {
  Exec("INSERT INTO [Configuration] VALUES ('sMFPDownloadStartTime', '3:0:0')");
  Exec("INSERT INTO [Configuration] VALUES ('nMFPDownloadRepeatMinutesInterval', '600')");
  env_.wall = Local("2026-12-09 02:59");
  auto parts = std::make_unique<RecordingParts>();
  RecordingParts* seen = parts.get();
  CServiceMain svc(std::move(parts));
  svc.StartUp();
  Run(svc, 60000);  // 02:59, not the start time
  EXPECT_EQ(seen->mfpQueries, 0);
  env_.wall = Local("2026-12-09 03:00");
  Run(svc, 60000);  // two thirtieth passes fall in 03:00; the 60-second rule allows only one
  EXPECT_EQ(seen->mfpQueries, 1);
  env_.wall = Local("2026-12-09 03:01");
  Run(svc, 120000);
  EXPECT_EQ(seen->mfpQueries, 1);
  svc.TearDown();
}

struct BalanceCase {
  const char* name;
  const char* zone;
  const char* lastCompleted;  // local time in `zone`
  const char* now;            // local time in `zone`
  int schedule, frequency;
  int specific;  // weekly: -1 today's weekday, -2 another day; else the day of the month
  int timeOfDay, action;
  double expected;  // balance after several scheduled runs, from 10 with an amount of 5
};

const BalanceCase kBalanceCases[] = {
    {"daily, completed yesterday late", "Europe/Berlin", "2026-12-08 23:50", "2026-12-09 06:30", 1, 1, 0, 5, 0, 15},
    {"daily, before the hour", "Europe/Berlin", "2026-12-08 23:50", "2026-12-09 05:30", 1, 1, 0, 5, 0, 10},
    {"daily, frequency 0", "Europe/Berlin", "2026-12-07 08:00", "2026-12-09 12:00", 1, 0, 0, 0, 0, 15},
    {"daily, UTC day boundary", "Pacific/Auckland", "2026-06-10 11:30", "2026-06-10 13:00", 1, 1, 0, 5, 0, 15},
    {"weekly, wrong weekday", "America/New_York", "2026-11-18 08:00", "2026-12-09 12:00", 2, 1, -2, 5, 0, 10},
    {"weekly, right weekday", "America/New_York", "2026-11-25 08:00", "2026-12-09 12:00", 2, 2, -1, 5, 0, 15},
    {"weekly, too soon", "America/New_York", "2026-12-02 08:00", "2026-12-09 12:00", 2, 2, -1, 5, 0, 10},
    {"monthly across the year end", "Pacific/Auckland", "2026-11-10 08:00", "2027-02-15 10:00", 3, 3, 15, 5, 0, 15},
    {"monthly, wrong day", "Pacific/Auckland", "2026-11-10 08:00", "2027-02-14 10:00", 3, 3, 15, 5, 0, 10},
    {"monthly, targets the month just completed", "Europe/Berlin", "2026-03-15 08:00", "2026-03-15 12:00", 3, 12,
     15, 5, 0, 10},
    {"monthly, frequency 0", "Europe/Berlin", "2026-02-15 08:00", "2026-03-15 12:00", 3, 0, 15, 5, 0, 15},
};

TEST_P(MainLoopTest, ScheduledBalanceKindsApplyOncePerPeriod) {
  CServiceMain svc;
  svc.StartUp();  // a new server is master
  ASSERT_TRUE(svc.IsMaster());
  for (const auto& c : kBalanceCases) {
    SCOPED_TRACE(c.name);
    SetZone(c.zone);
    Exec("DELETE FROM [UserQuotas]");
    env_.wall = Local(c.now);
    int specific = c.specific;
    if (specific < 0) {
      int today = ToLocalTime(std::chrono::system_clock::from_time_t(env_.wall)).wDayOfWeek + 1;
      specific = specific == -1 ? today : today % 7 + 1;
    }
    AddUser("bob", c.schedule, c.frequency, specific, c.timeOfDay, Local(c.lastCompleted), c.action, 5.0, 10.0);
    // Three runs of the master's work, each six minutes after the last: same hour, same day.
    for (int run = 0; run < 3; ++run) {
      env_.tick += svc.GetSleepPeriod() + 1;
      svc.RunPass();
      env_.wall += 360;
    }
    EXPECT_DOUBLE_EQ(Balance("bob"), c.expected);
  }
  svc.TearDown();
}

// A charge made while the scheduled update waits for the decisions is kept, and the rows after it
// get their update too.
TEST_P(MainLoopTest, ScheduledBalanceKeepsAChargeMadeWhileItWaits) {
  CServiceMain svc;
  // Daily at 5, last done the day before: due now (12:00).
  AddUser("ann", 1, 1, 0, 5, Local("2026-12-08 06:00"), 0, 5.0, 10.0);
  AddUser("bob", 1, 1, 0, 5, Local("2026-12-08 06:00"), 0, 5.0, 10.0);
  AddUser("cy", 1, 1, 0, 5, Local("2026-12-08 06:00"), 1, 7.0, 10.0);
  std::unique_lock<CCriticalSection> decisions(svc.DecisionLock());
  std::thread update([&] { svc.UpdateScheduledBalances(); });
  // The update has read the rows and waits for the lock by now (if not, it reads the charge).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Exec("UPDATE [UserQuotas] SET [Balance] = [Balance] - 3");
  decisions.unlock();
  update.join();
  EXPECT_DOUBLE_EQ(Balance("ann"), 12.0);
  EXPECT_DOUBLE_EQ(Balance("bob"), 12.0);
  EXPECT_DOUBLE_EQ(Balance("cy"), 7.0);
  // Done once: a second run finds nothing due.
  svc.UpdateScheduledBalances();
  EXPECT_DOUBLE_EQ(Balance("ann"), 12.0);
}

TEST_P(MainLoopTest, TrimKeepsExactlyTheNewestRows) {
  struct Case {
    const char* setting;  // nullptr: no row
    int remaining;
  } cases[] = {{nullptr, 10}, {"0", 10}, {"", 10}, {"-3", 10}, {"4", 4}, {"10", 10}, {"12", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(missing)");
    Exec("DELETE FROM [JobLog]");
    Exec("DELETE FROM [Configuration]");
    if (c.setting) Exec(std::string("INSERT INTO [Configuration] VALUES ('nMaximumLogRecords', '") + c.setting + "')");
    // Gaps in the keys: the oldest by key go, whatever order the database returns rows in.
    AddJobLogRows(10);
    Exec("DELETE FROM [JobLog] WHERE [TotalPages] = 3");
    AddJobLogRows(1);
    ASSERT_EQ(Rows("JobLog"), 10);
    // The row that is to be the oldest one kept.
    const std::string firstKept =
        Scalar("SELECT [JobLogID] FROM [JobLog] ORDER BY [JobLogID] DESC LIMIT 1 OFFSET " + std::to_string(c.remaining - 1));
    CServiceMain svc;
    EXPECT_TRUE(svc.PurgeJobLog());
    EXPECT_EQ(Rows("JobLog"), c.remaining);
    EXPECT_EQ(Scalar("SELECT MIN([JobLogID]) FROM [JobLog]"), firstKept);
  }
}

// When the spooler does not let the service hold its queues (it does not run as root), the
// service does not start: the reason goes to the event log and the run fails.
TEST_P(MainLoopTest, NoRightToHoldQueuesRefusesTheStart) {
  struct RefusedParts : RecordingParts {
    std::string MonitorStartFailure() override { return "The spooler does not let this service hold its print queues"; }
  };
  auto parts = std::make_unique<RefusedParts>();
  RefusedParts* seen = parts.get();
  CServiceMain svc(std::move(parts));
  EXPECT_EQ(svc.MainThread(), 1u);
  EXPECT_EQ(svc.GetPassCount(), 0u);
  EXPECT_EQ(seen->destroyed, 1);
  bool told = false;
  for (const auto& r : env_.events->Records())
    told |= r.type == platform::kEventError && r.text.find("does not let this service hold") != std::string::npos;
  EXPECT_TRUE(told);
}

// What a service manager hears on its notify socket (a datagram socket stands in for systemd's).
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~NotifySocket() { close(fd_); }
  bool bound() const { return bound_; }
  // The next message, or "" after `ms`.
  std::string Receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return "";
    char buf[512];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_;
  bool bound_ = false;
};

// A stop that takes long (the parts take their time to go) asks the service manager for more time
// as it goes, so that systemd's stop time-out does not end it half-way; it is told from the stop's
// first word on, again every few seconds.
TEST_P(MainLoopTest, ALongStopAsksTheServiceManagerForMoreTime) {
  if (GetParam() != Kind::SQLite) GTEST_SKIP() << "the database plays no part";
  NotifySocket notify(env_.dir.file("notify"));
  ASSERT_TRUE(notify.bound());
  setenv("NOTIFY_SOCKET", env_.dir.file("notify").c_str(), 1);
  setenv("HALD_SERVICE_NAME", "Haldsvc", 1);
  struct SlowParts : RecordingParts {
    std::function<void()> stopping;
    void DestroyMonitorManager() override { stopping(); }
  };
  auto parts = std::make_unique<SlowParts>();
  int extended = 0;
  // The parts go once the manager was asked for more time twice while they stop, or after 20 s.
  parts->stopping = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool stopping = false;
    while (extended < 2 && std::chrono::steady_clock::now() < until) {
      const std::string said = notify.Receive(100);
      stopping |= said.find("STOPPING=1") != std::string::npos;
      if (stopping && said.find("EXTEND_TIMEOUT_USEC=") != std::string::npos) ++extended;
    }
  };
  CServiceMain svc(std::move(parts));
  std::thread dispatcher([&] { svc.StartDispatcher("Haldsvc"); });
  // Running, its start-up through.
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i) running = notify.Receive(100).find("STATUS=running") != std::string::npos;
  ASSERT_TRUE(running);
  // As systemd stops a service.
  raise(SIGTERM);
  dispatcher.join();
  unsetenv("NOTIFY_SOCKET");
  unsetenv("HALD_SERVICE_NAME");
  EXPECT_EQ(extended, 2);
}

INSTANTIATE_TEST_SUITE_P(Databases, MainLoopTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL),
                         testdb::KindNamer());

// A data source of a database server that does not answer (nothing listens on the port).
std::string UnreachableServer() {
  return "[Varnholt]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
         std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\nDatabase=none\nUsername=nobody\n";
}

std::string DebugLogText(const testutil::TempDir& dir) {
  std::string text;
  for (const auto& f : std::filesystem::directory_iterator(dir.path()))
    if (f.path().extension() == ".Log") {
      auto bytes = testutil::ReadFile(f.path().string());
      text.append(bytes.begin(), bytes.end());
    }
  return text;
}

TEST(MainLoopStartTest, StopIsHonouredDuringTheDatabaseRetry) {
  Environment env;
  testutil::TempDir dir;
  testutil::WriteFile(dir.file("odbc.ini"), UnreachableServer());
  setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
  {
    CServiceMain svc;
    unsigned result = 1;
    std::thread worker([&] { result = svc.MainThread(); });
    // The first attempt fails and the start-up waits before the second; a stop ends that wait.
    for (int i = 0; i < 1000 && env.Events(kEvtDatabaseOpenFailed) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    svc.RequestStop();
    worker.join();
    EXPECT_EQ(env.Events(kEvtDatabaseOpenFailed), 1);
    EXPECT_EQ(env.Events(kEvtServiceStarted), 0) << "a start that never came through is no start";
    EXPECT_EQ(result, 0u) << "a stop asked for is no failure";
  }
  unsetenv("ODBCINI");
}

// A database server that stays away does not end the service: the start-up waits for it with
// pauses that grow (5, 10, 20 s ... on the tick clock), says each, and starts nothing before it.
TEST(MainLoopStartTest, ADatabaseThatStaysAwayIsWaitedForWithGrowingPauses) {
  Environment env;
  // Every look at this clock moves it on by 100 ms, so the waits pass without real time.
  SetTickClock([&env] { return env.tick += 100; });
  testutil::TempDir dir;
  testutil::WriteFile(dir.file("odbc.ini"), UnreachableServer());
  setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
  {
    auto parts = std::make_unique<RecordingParts>();
    RecordingParts* seen = parts.get();
    CServiceMain svc(std::move(parts));
    unsigned result = 1;
    std::thread worker([&] { result = svc.MainThread(); });
    for (int i = 0; i < 3000 && env.Events(kEvtDatabaseOpenFailed) < 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    svc.RequestStop();
    worker.join();
    EXPECT_GE(env.Events(kEvtDatabaseOpenFailed), 4);
    EXPECT_EQ(seen->lock, nullptr) << "nothing starts before the database is there";
    EXPECT_EQ(result, 0u);
    const std::string log = DebugLogText(env.dir);
    for (const char* wait : {"trying again in 5 s", "trying again in 10 s", "trying again in 20 s"})
      EXPECT_NE(log.find(wait), std::string::npos) << wait;
  }
  unsetenv("ODBCINI");
}

// A data source that is not defined, a database file that is not there, a driver that cannot be
// loaded: none comes by waiting. The start ends at once with the reason in the event log and a
// failure exit, and no database file is made. (One case per test: the driver manager keeps what
// it first read of the data sources.)
void ExpectTheStartRefused(const std::string& ini, const std::string& says) {
  Environment env;
  testutil::WriteFile(env.dir.file("odbc.ini"), ini);
  setenv("ODBCINI", env.dir.file("odbc.ini").c_str(), 1);
  auto parts = std::make_unique<RecordingParts>();
  RecordingParts* seen = parts.get();
  CServiceMain svc(std::move(parts));
  EXPECT_EQ(svc.MainThread(), 1u);
  EXPECT_EQ(seen->lock, nullptr);
  bool told = false;
  std::string all;
  for (const auto& r : env.events->Records()) {
    told |= r.type == platform::kEventError && r.text.find(says) != std::string::npos;
    all += r.text + "\n";
  }
  EXPECT_TRUE(told) << says << " in\n" << all;
  EXPECT_FALSE(std::filesystem::exists(env.dir.file("mistyped.db")));
  unsetenv("ODBCINI");
}

TEST(MainLoopStartTest, NoDataSourceRefusesTheStart) {
  ExpectTheStartRefused("", "The data source \"Varnholt\" is not defined");
}

TEST(MainLoopStartTest, MissingDatabaseFileRefusesTheStart) {
  testutil::TempDir dir;
  ExpectTheStartRefused("[Varnholt]\nDriver=SQLite3\nDatabase=" + dir.file("mistyped.db") + "\n",
                        "mistyped.db\" of the data source \"Varnholt\" does not exist");
  EXPECT_FALSE(std::filesystem::exists(dir.file("mistyped.db")));
}

TEST(MainLoopStartTest, DriverThatCannotBeLoadedRefusesTheStart) {
  ExpectTheStartRefused("[Varnholt]\nDriver=/nonexistent/libnodriver.so\n", "cannot be used");
}

// Problems of the service's own settings are told before anything starts; a fatal one keeps the
// service from starting, with a failure exit.
TEST(MainLoopStartTest, SettingsProblemsAreToldAndAFatalOneEndsTheStart) {
  struct ProblemParts : RecordingParts {
    std::vector<Problem> problems;
    std::vector<Problem> CheckSettings() override { return problems; }
  };
  Environment env;
  for (bool fatal : {false, true}) {
    SCOPED_TRACE(fatal ? "fatal" : "warning only");
    env.events->Clear();
    auto parts = std::make_unique<ProblemParts>();
    parts->problems = {{"haldsvc.conf:3: unknown setting colour", false}};
    if (fatal) parts->problems.push_back({"The spool folder /nowhere (cups_spool_folder) does not exist.", true});
    ProblemParts* seen = parts.get();
    CServiceMain svc(std::move(parts));
    if (!fatal) {
      // On to the database, which is not there either: the test stops it there.
      testutil::WriteFile(env.dir.file("odbc.ini"), "");
      setenv("ODBCINI", env.dir.file("odbc.ini").c_str(), 1);
    }
    svc.MainThread();
    std::vector<std::pair<std::uint16_t, std::string>> told;
    for (const auto& r : env.events->Records())
      if (r.eventId == 0) told.push_back({r.type, r.text});
    ASSERT_GE(told.size(), fatal ? 2u : 1u);
    EXPECT_EQ(told[0], std::make_pair(platform::kEventWarning, std::string("haldsvc.conf:3: unknown setting colour")));
    if (fatal) {
      EXPECT_EQ(told[1].first, platform::kEventError);
      EXPECT_EQ(told.size(), 2u) << "nothing after the fatal problem";
    }
    EXPECT_EQ(seen->lock, nullptr);
    unsetenv("ODBCINI");
  }
}

// A database that goes away while the service runs does not end it: the settings are tried again
// after 30, then 60, 120 ... passes, the loss is told once, and the return too.
TEST(MainLoopStartTest, ADatabaseLostWhileRunningIsTriedAgainAndTheServiceGoesOn) {
  Environment env;
  testutil::TempDir dir;
  const char* sys = std::getenv("ODBCSYSINI");
  testutil::WriteFile(dir.file("odbcinst.ini"),
                      [&] {
                        auto b = testutil::ReadFile(std::string(sys ? sys : "/etc") + "/odbcinst.ini");
                        return std::string(b.begin(), b.end());
                      }());
  testutil::WriteFile(dir.file("odbc.ini"), "");
  testutil::WriteFile(dir.file("user.ini"), "");
  setenv("ODBCSYSINI", dir.path().c_str(), 1);
  setenv("ODBCINI", dir.file("user.ini").c_str(), 1);
  const std::string file = dir.file("varnholt.db");
  ASSERT_TRUE(CreateDataSource(file));
  {
    auto parts = std::make_unique<RecordingParts>();
    CServiceMain svc(std::move(parts));
    ASSERT_TRUE(svc.StartUp());
    std::filesystem::rename(file, file + ".away");
    auto run = [&](int passes) {
      for (int i = 0; i < passes; ++i) {
        env.tick += 1000;
        EXPECT_NO_THROW(svc.RunPass());
      }
    };
    run(100);
    EXPECT_EQ(env.Events(kEvtDatabaseOpenFailed), 1);
    EXPECT_FALSE(std::filesystem::exists(file)) << "no empty database made in its place";
    const std::string log = DebugLogText(env.dir);
    EXPECT_NE(log.find("WARNING: Database connection lost"), std::string::npos);
    EXPECT_NE(log.find("Database still not reachable, next try in 120 s"), std::string::npos);
    std::filesystem::rename(file + ".away", file);
    run(200);
    bool back = false;
    for (const auto& r : env.events->Records()) back |= r.text.find("can be reached again") != std::string::npos;
    EXPECT_TRUE(back);
    EXPECT_EQ(svc.GetPassCount(), 300u);
    svc.TearDown();
  }
  unsetenv("ODBCINI");
  if (sys) setenv("ODBCSYSINI", sys, 1);
  else unsetenv("ODBCSYSINI");
}

}  // namespace
