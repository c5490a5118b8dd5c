// The service program's parts: a stop reaches the monitor manager while it waits for a database
// that does not answer, and a stop that came first keeps it from waiting at all.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "platform/spooler/MemorySpooler.h"
#include "service/parts/ServiceParts.h"
#include "support/TestUtil.h"

namespace {

namespace sp = platform::spooler;

class PartsStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No data source "Varnholt" here: the manager's database never opens.
    testutil::WriteFile(dir_.file("odbc.ini"), "");
    setenv("ODBCINI", dir_.file("odbc.ini").c_str(), 1);
    testutil::WriteFile(dir_.file("haldsvc.conf"),
                        "reply_bind_address = 127.0.0.1\n"
                        "client_tcp_port = " + std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n" +
                            "reply_tcp_port = " + std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n" +
                            "server_mailslot_port = " + std::to_string(testutil::FreeLoopbackPort(SOCK_DGRAM)) + "\n" +
                            "client_mailslot_port = " + std::to_string(testutil::FreeLoopbackPort(SOCK_DGRAM)) + "\n" +
                            "announcement_targets = 127.0.0.1\n");
    setenv("HALD_CONFIG", dir_.file("haldsvc.conf").c_str(), 1);
    setenv("HALD_RUNTIME_DIR", dir_.file("pipes").c_str(), 1);
    auto spooler = std::make_shared<sp::MemorySpooler>(dir_.file("spool"));
    sp::PrinterInfo2 p;
    p.printerName = p.shareName = "P1";
    spooler->AddPrinter(p);
    sp::SetBackend(spooler);
  }
  void TearDown() override {
    sp::SetBackend(nullptr);
    unsetenv("HALD_CONFIG");
    unsetenv("HALD_RUNTIME_DIR");
  }
  testutil::TempDir dir_;
};

TEST_F(PartsStopTest, StopEndsTheManagersDatabaseRetry) {
  for (bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "stop before the start" : "stop while it waits");
    // Kept on the heap: a start that never ends is left running, and must not outlive what it uses.
    struct Start {
      std::unique_ptr<IServiceParts> parts = MakeProgramServiceParts();
      CCriticalSection decisionLock;
      std::promise<void> done;
    };
    auto* start = new Start;
    if (stopFirst) start->parts->RequestStop();
    std::future<void> done = start->done.get_future();
    std::thread starter([start] {
      start->parts->StartMonitorManager(start->decisionLock);
      start->done.set_value();
    });
    if (!stopFirst) {
      // Give it time to fail its first open and wait for the next try.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      start->parts->RequestStop();
    }
    // Without the stop the retry goes on for as long as the database is away.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      starter.detach();
      FAIL() << "the monitor manager still waits for its database after the stop";
    }
    starter.join();
    start->parts->DestroyMonitorManager();
    delete start;
  }
}

// The program's parts say every problem of the settings file, and a spool folder that is not there
// as one that keeps the service from starting.
TEST_F(PartsStopTest, SettingsProblemsAreToldAndAMissingSpoolFolderIsFatal) {
  sp::SetBackend(nullptr);  // the program's own CUPS back end, which reads spool files
  testutil::WriteFile(dir_.file("haldsvc.conf"), "colour = blue\ncups_spool_folder = " + dir_.file("no-spool") +
                                                     "\ncups_server = " + dir_.file("no-cups.sock") + "\n");
  auto parts = MakeProgramServiceParts();
  auto problems = parts->CheckSettings();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].text.find("unknown setting colour"), std::string::npos);
  EXPECT_FALSE(problems[0].fatal);
  EXPECT_NE(problems[1].text.find(dir_.file("no-spool") + " (cups_spool_folder) does not exist"), std::string::npos)
      << problems[1].text;
  EXPECT_TRUE(problems[1].fatal);
}

}  // namespace
