// Service control through our own supervisor: install, start, query, stop and remove a real
// program, with the Win32 numbers callers compare; and the systemd unit we would write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/svcctl/ServiceControl.h"
#include "support/TestUtil.h"

using namespace platform::svcctl;

namespace {

class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HALD_SVCCTL", "supervisor", 1);
    setenv("HALD_SVCCTL_DIR", dir_.file("run").c_str(), 1);
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("reg").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HALD_SVCCTL");
    unsetenv("HALD_SVCCTL_DIR");
    unsetenv("HALD_REGISTRY_MACHINE_DIR");
  }
  DWORD WaitForState(SC_HANDLE svc, DWORD state) {
    ServiceStatus s;
    for (int i = 0; i < 200; ++i) {
      if (QueryServiceStatus(svc, &s) && s.currentState == state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return s.currentState;
  }
  testutil::TempDir dir_;
};

TEST_F(ServiceControlTest, InstallStartStopRemove) {
  SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  EXPECT_EQ(OpenService(scm, "TestSvc", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  SC_HANDLE svc = CreateService(scm, "TestSvc", "Test service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, TEST_SERVICE_PATH, {"EventLog"});
  ASSERT_NE(svc, nullptr) << GetLastError();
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
  EXPECT_FALSE(StartService(svc, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &s)) << GetLastError();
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
  CloseServiceHandle(svc);
  EXPECT_EQ(OpenService(scm, "TestSvc", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(scm);
}

TEST_F(ServiceControlTest, ProgramNotStartedByTheManagerIsTold) {
  unsetenv("HALD_SERVICE_NAME");
  EXPECT_EQ(WEXITSTATUS(std::system(TEST_SERVICE_PATH)), 3);
}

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

TEST(SystemdUnit, NotifyTypeAfterCups) {
  ServiceConfig cfg{"Haldsvc", "Haldsvc", "/usr/sbin/haldsvc", SERVICE_AUTO_START, {}};
  std::string unit = SystemdUnitText(cfg);
  for (const char* line : {"Type=notify\n", "After=network.target cups.service\n", "ExecStart=/usr/sbin/haldsvc\n",
                           "Restart=on-failure\n", "Environment=HALD_SERVICE_NAME=Haldsvc\n",
                           "WantedBy=multi-user.target\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
}

}  // namespace
