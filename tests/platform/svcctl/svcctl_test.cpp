// Service control through our own supervisor: install, start, query, stop and remove a real
// program, with the Win32 numbers callers compare; and the systemd unit we would write.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/eventlog/FakeSyslog.h"
#include "platform/svcctl/ServiceControl.h"
#include "service/kit/CSvcMgr.h"
#include "support/TestUtil.h"

using namespace platform::svcctl;

namespace {

// Runs a real test program through the service-control calls and compares the states and error
// numbers that come back. The fixture points the supervisor's run folder and the registry folder
// into a temporary directory through environment variables. A test opens the manager, creates a
// service, starts it, polls until the wanted state shows, then stops, deletes and closes in that
// order. The polling is needed because start and stop finish in another process. Tests that kill
// the service get its process id from the lock file in the run folder. The systemd side is checked
// by running a service inside the test process and by looking at generated unit text.
class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HALD_SVCCTL", "supervisor", 1);
    setenv("HALD_SVCCTL_DIR", dir_.file("run").c_str(), 1);
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("reg").c_str(), 1);
  }
  // Environment variables belong to the whole process, so they are taken back here. Otherwise they
  // would reach later tests in this program and the programs those start.
  void TearDown() override {
    unsetenv("HALD_SVCCTL");
    unsetenv("HALD_SVCCTL_DIR");
    unsetenv("HALD_REGISTRY_MACHINE_DIR");
  }
  // Asks up to 200 times with 25 ms between, so about 5 seconds at most. A failed query counts as
  // "not there yet" and is tried again. It returns the last state seen instead of a bool, so a
  // failed comparison prints the state the service was stuck in.
  DWORD WaitForState(SC_HANDLE svc, DWORD state) {
    ServiceStatus s;
    for (int i = 0; i < 200; ++i) {
      if (QueryServiceStatus(svc, &s) && s.currentState == state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return s.currentState;
  }
  // The process id the running test service wrote into its pid lock.
  pid_t ServicePid() {
    auto bytes = testutil::ReadFile(dir_.file("run/testsvc.pid"));
    // Text that holds no number gives 0 here. Callers check for a value above 0 before they use
    // it, because kill() with process id 0 signals the caller's own process group.
    return static_cast<pid_t>(std::atol(std::string(bytes.begin(), bytes.end()).c_str()));
  }
  testutil::TempDir dir_;
};

// Takes one service through its whole life on one handle, and at the stages between also makes the
// call that must be refused there, with its error number.
TEST_F(ServiceControlTest, InstallStartStopRemove) {
  SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  EXPECT_EQ(OpenService(scm, "TestSvc", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  SC_HANDLE svc = CreateService(scm, "TestSvc", "Test service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, TEST_SERVICE_PATH, {"EventLog"});
  ASSERT_NE(svc, nullptr) << GetLastError();
  // The same name in lower case: names are compared without regard to case, so this is a duplicate
  // and not a second service.
  EXPECT_EQ(CreateService(scm, "testsvc", "again", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                          SERVICE_ERROR_NORMAL, TEST_SERVICE_PATH),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  ServiceConfig cfg;
  ASSERT_TRUE(QueryServiceConfig(svc, &cfg));
  EXPECT_EQ(cfg.displayName, "Test service");
  EXPECT_EQ(cfg.binaryPath, TEST_SERVICE_PATH);

  ServiceStatus s;
  EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(StartService(svc, 0, nullptr)) << GetLastError();
  EXPECT_EQ(WaitForState(svc, SERVICE_RUNNING), SERVICE_RUNNING);
  // The second start comes after the wait for running, so the refusal is about a service that is
  // up and not one still starting.
  EXPECT_FALSE(StartService(svc, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  // The test service's handler reports "stop pending" before it wakes its main routine, and only
  // that routine reports "stopped". So the stop call returns with the pending state and the end
  // has to be waited for.
  EXPECT_EQ(s.currentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(WaitForState(svc, SERVICE_STOPPED), SERVICE_STOPPED);
  EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // Started again after a stop.
  ASSERT_TRUE(StartService(svc, 0, nullptr)) << GetLastError();
  EXPECT_EQ(WaitForState(svc, SERVICE_RUNNING), SERVICE_RUNNING);
  ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(WaitForState(svc, SERVICE_STOPPED), SERVICE_STOPPED);

  ASSERT_TRUE(DeleteService(svc));
  // Win32 drops a deleted service once its last handle is closed, so the handle goes before the
  // lookup that must fail.
  CloseServiceHandle(svc);
  EXPECT_EQ(OpenService(scm, "TestSvc", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(scm);
}

// A service that died without a word is seen as stopped and can be started again; a stop still
// reaches a service whose control socket has gone, as SIGTERM.
TEST_F(ServiceControlTest, DeadServiceIsStoppedAndALostControlSocketStillStops) {
  SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE svc = CreateService(scm, "TestSvc", "Test service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, TEST_SERVICE_PATH);
  ASSERT_NE(svc, nullptr) << GetLastError();
  ASSERT_TRUE(StartService(svc, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitForState(svc, SERVICE_RUNNING), SERVICE_RUNNING);
  pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  // SIGKILL cannot be caught, so the service gets no chance to report a state or tidy its files.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Its status file still says "running"; the process is gone all the same.
  EXPECT_EQ(WaitForState(svc, SERVICE_STOPPED), SERVICE_STOPPED);
  ServiceStatus s;
  EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(StartService(svc, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitForState(svc, SERVICE_RUNNING), SERVICE_RUNNING);
  // A different process id shows that a new process runs and that the lock file was written
  // afresh, not left over from the killed one.
  EXPECT_NE(ServicePid(), pid);
  // remove() returns true only if the file was there. The assertion therefore also proves that the
  // control socket lives at this path; with a wrong path the stop below would just take its usual
  // way.
  ASSERT_TRUE(std::filesystem::remove(dir_.file("run/testsvc.ctl")));
  ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  EXPECT_EQ(s.currentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(WaitForState(svc, SERVICE_STOPPED), SERVICE_STOPPED);
  ASSERT_TRUE(DeleteService(svc));
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
}

// A service that answers the stop and then hangs without a wait hint is given up after 100 status
// queries without progress, without sleeping between them.
TEST_F(ServiceControlTest, StopGivesUpOnAHungServiceWithoutSleeping) {
  SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE svc = CreateService(scm, "TestSvc", "Test service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, TEST_SERVICE_PATH);
  ASSERT_NE(svc, nullptr) << GetLastError();
  setenv("TEST_SERVICE_STALL", "1", 1);  // passed on to the program started
  // The result is kept in a variable so that the setting is removed before an assertion can leave
  // the test. The started program has its own copy of the environment and stays set to stall.
  bool started = StartService(svc, 0, nullptr);
  unsetenv("TEST_SERVICE_STALL");
  ASSERT_TRUE(started) << GetLastError();
  ASSERT_EQ(WaitForState(svc, SERVICE_RUNNING), SERVICE_RUNNING);

  int sleeps = 0;
  // Counts the sleeps asked for instead of sleeping. The sleeper is static, so it has to be set
  // before the stop and applies to the manager object made below.
  CSvcMgr::SetSleeper([&](DWORD) { ++sleeps; });
  CSvcMgr mgr;
  ASSERT_TRUE(mgr.Open());
  // The stalled handler reports "stop pending" and returns without setting the flag its main
  // routine waits for, so the state cannot move on.
  EXPECT_FALSE(mgr.StopService("TestSvc"));
  EXPECT_EQ(mgr.GetError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(sleeps, 0);
  // Takes away the counting sleeper, which refers to the local counter, before that counter goes
  // out of scope.
  CSvcMgr::SetSleeper({});

  ServiceStatus s;
  ASSERT_TRUE(QueryServiceStatus(svc, &s));
  // Giving up changes nothing in the service: it is still pending and its process still lives. The
  // test has to kill it, or it would outlive the test.
  EXPECT_EQ(s.currentState, SERVICE_STOP_PENDING);
  pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitForState(svc, SERVICE_STOPPED), SERVICE_STOPPED);
  DeleteService(svc);
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
}

// A program installed under a name its table does not know still runs as that service, and its
// entry routine gets the name and the start parameters; the command line stays free of them.
// systemd cannot pass parameters, and says so instead of starting without them.
TEST_F(ServiceControlTest, OtherNameAndStartParametersReachTheEntryRoutine) {
  SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE svc = CreateService(scm, "Other", "Other", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, TEST_SERVICE_PATH);
  ASSERT_NE(svc, nullptr) << GetLastError();
  const std::string seen = dir_.file("args");
  setenv("TEST_SERVICE_ARGS", seen.c_str(), 1);
  // A word with a blank and an empty word are among the parameters, so joining them into one
  // string and splitting it again would show.
  const char* params[] = {"-I", "/d", "two words", ""};
  bool started = StartService(svc, 4, params);
  unsetenv("TEST_SERVICE_ARGS");
  ASSERT_TRUE(started) << GetLastError();
  ASSERT_EQ(WaitForState(svc, SERVICE_RUNNING), SERVICE_RUNNING);
  // The service writes and closes this file before it reports any state. Once it is seen running,
  // the file is complete.
  auto bytes = testutil::ReadFile(seen);
  // The "1" is the program's own argc, just the program name. Then come the entry routine's
  // arguments: the installed name "Other" and the four parameters. The empty last one leaves an
  // empty line, hence the two newlines at the end.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1\nOther\n-I\n/d\ntwo words\n\n");
  ServiceStatus s;
  ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  EXPECT_EQ(WaitForState(svc, SERVICE_STOPPED), SERVICE_STOPPED);

  // Switched while the handle is open, and the next call already follows it. It is set back below
  // so that the delete goes to the supervisor, where the service was created.
  setenv("HALD_SVCCTL", "systemd", 1);
  EXPECT_FALSE(StartService(svc, 1, params));
  EXPECT_EQ(GetLastError(), platform::kErrorNotSupported);
  setenv("HALD_SVCCTL", "supervisor", 1);
  ASSERT_TRUE(DeleteService(svc));
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
}

// std::system returns a wait status, from which WEXITSTATUS takes the exit code. The test program
// gives 3 only for ERROR_FAILED_SERVICE_CONTROLLER_CONNECT and 4 for other dispatcher errors, so 3
// also tells why it ended.
TEST_F(ServiceControlTest, ProgramNotStartedByTheManagerIsTold) {
  unsetenv("HALD_SERVICE_NAME");
  EXPECT_EQ(WEXITSTATUS(std::system(TEST_SERVICE_PATH)), 3);
}

// Creating a service does not look for its program; a missing one is noticed at the start. A
// manager on another host is refused as well.
TEST_F(ServiceControlTest, MissingProgramFailsToStart) {
  SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE svc = CreateService(scm, "Ghost", "Ghost", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/nonexistent/haldsvc");
  ASSERT_NE(svc, nullptr);
  EXPECT_FALSE(StartService(svc, 0, nullptr));
  EXPECT_EQ(GetLastError(), platform::kErrorPathNotFound);
  EXPECT_EQ(OpenSCManager("OTHERHOST", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
}

// Under systemd the service's states go to the notify socket; our supervisor's files stay unused.
TEST_F(ServiceControlTest, UnderSystemdStatesAreNotified) {
  FakeSyslog notify(dir_.file("notify"));  // any datagram socket stands in for systemd's
  ASSERT_TRUE(notify.bound());
  setenv("NOTIFY_SOCKET", dir_.file("notify").c_str(), 1);
  setenv("HALD_SERVICE_NAME", "TestSvc", 1);
  // Static because the entry routine is a lambda without captures, as a plain function pointer
  // needs, and such a lambda cannot reach a local variable.
  static SERVICE_STATUS_HANDLE handle;
  ServiceTableEntry table[] = {{"TestSvc",
                                [](DWORD, char** argv) {
                                  handle = RegisterServiceCtrlHandler(argv[0], [](DWORD) {});
                                  ServiceStatus s;
                                  s.currentState = SERVICE_START_PENDING;
                                  s.checkPoint = 1;
                                  s.waitHint = 5000;
                                  SetServiceStatus(handle, &s);
                                  // Cleared so that the check point and wait hint of the start do
                                  // not go out again with the running state.
                                  s = ServiceStatus{};
                                  s.currentState = SERVICE_RUNNING;
                                  SetServiceStatus(handle, &s);
                                  // Newlines separate the assignments in a notify message, so a
                                  // second line of text would be read as another assignment. Only
                                  // the first line is sent.
                                  SetServiceStatusText(handle, "running\nsecond line dropped");
                                  s.currentState = SERVICE_STOPPED;
                                  s.win32ExitCode = 0;
                                  SetServiceStatus(handle, &s);
                                }},
                               {nullptr, nullptr}};
  bool ok = StartServiceCtrlDispatcher(table);
  unsetenv("NOTIFY_SOCKET");
  unsetenv("HALD_SERVICE_NAME");
  ASSERT_TRUE(ok) << GetLastError();
  ASSERT_NE(handle, nullptr);
  // The wait hint of 5000 ms is 5000000 microseconds; the message asks for twice that.
  EXPECT_EQ(notify.Receive(), "EXTEND_TIMEOUT_USEC=10000000");
  // The words on the state are the service's own: a state change does not overwrite them.
  EXPECT_EQ(notify.Receive(), "READY=1");
  EXPECT_EQ(notify.Receive(), "STATUS=running");
  EXPECT_EQ(notify.Receive(), "STOPPING=1\nERRNO=0");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("run/testsvc.pid")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("run/testsvc.status")));
}

TEST(SystemdUnit, NotifyTypeAfterCups) {
  // The last member is empty, so the cups.service ordering expected below is not taken from it.
  ServiceConfig cfg{"Haldsvc", "Haldsvc", "/usr/sbin/haldsvc", SERVICE_AUTO_START, {}};
  std::string unit = SystemdUnitText(cfg);
  // The newline belongs to the text searched for, so a line with anything after the expected value
  // does not match. The order of the lines is left open.
  for (const char* line : {"Type=notify\n", "After=network.target cups.service\n", "ExecStart=/usr/sbin/haldsvc\n",
                           "Restart=on-failure\n", "Environment=HALD_SERVICE_NAME=Haldsvc\n",
                           "WantedBy=multi-user.target\n", "ConditionFileIsExecutable=/usr/sbin/haldsvc\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
}

}  // namespace
