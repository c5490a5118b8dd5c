// The service base under our own supervisor, in this process: start-up reports, pause and continue
// that change nothing when repeated, a paused worker that waits at the top of its pass, and a stop
// that joins the worker; and the start parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/eventlog/EventLog.h"
#include "platform/svcctl/ServiceControl.h"
#include "service/host/CServiceBase.h"
#include "service/kit/ServiceFolder.h"
#include "support/TestUtil.h"

namespace sc = platform::svcctl;

namespace {

class TestService : public CServiceBase {
 public:
  TestService() : CServiceBase(&TestService::Worker, 7, 5000) {}
  void OnStop() override {
    stop = true;
    WakeWorker();
    JoinWorker();
    workerJoined = !working;
  }
  void OnPause() override { ++pauses; }
  void OnContinue() override { ++continues; }

  std::atomic<bool> stop{false}, working{false}, workerJoined{false};
  std::atomic<int> passes{0}, pauses{0}, continues{0};

 private:
  static unsigned Worker(CServiceBase* base) {
    auto* self = static_cast<TestService*>(base);
    self->working = true;
    while (!self->stop) {
      self->WaitWhilePaused([self] { return self->stop.load(); });
      ++self->passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    self->working = false;
    return 0;
  }
};

class ServiceBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HALD_SVCCTL", "supervisor", 1);
    setenv("HALD_SVCCTL_DIR", dir_.file("run").c_str(), 1);
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("reg").c_str(), 1);
    setenv("HALD_SERVICE_NAME", "BaseSvc", 1);
    SetServiceFolder(dir_.path().string());
    platform::SetEventSink(events_);
    scm_ = sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
    svc_ = sc::CreateService(scm_, "BaseSvc", "BaseSvc", sc::SERVICE_ALL_ACCESS, sc::SERVICE_WIN32_OWN_PROCESS,
                             sc::SERVICE_DEMAND_START, sc::SERVICE_ERROR_NORMAL, "/bin/true");
    ASSERT_NE(svc_, nullptr) << sc::GetLastError();
  }
  void TearDown() override {
    if (svc_) sc::DeleteService(svc_), sc::CloseServiceHandle(svc_);
    if (scm_) sc::CloseServiceHandle(scm_);
    platform::SetEventSink(nullptr);
    SetServiceFolder("");
    for (const char* v : {"HALD_SVCCTL", "HALD_SVCCTL_DIR", "HALD_REGISTRY_MACHINE_DIR", "HALD_SERVICE_NAME"})
      unsetenv(v);
  }
  DWORD Control(DWORD control) {
    sc::ServiceStatus s;
    EXPECT_TRUE(sc::ControlService(svc_, control, &s)) << control << " " << sc::GetLastError();
    return s.currentState;
  }
  bool WaitRunning() {
    for (int i = 0; i < 400; ++i) {
      sc::ServiceStatus s;
      if (sc::QueryServiceStatus(svc_, &s) && s.currentState == sc::SERVICE_RUNNING) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testutil::TempDir dir_;
  std::shared_ptr<platform::MemorySink> events_ = std::make_shared<platform::MemorySink>();
  sc::SC_HANDLE scm_ = nullptr;
  sc::SC_HANDLE svc_ = nullptr;
};

TEST_F(ServiceBaseTest, PauseAndContinueOnceEachAndStopJoinsTheWorker) {
  TestService service;
  std::atomic<BOOL> dispatched{FALSE};
  std::thread dispatcher([&] { dispatched = service.StartDispatcher("BaseSvc"); });
  ASSERT_TRUE(WaitRunning());
  EXPECT_TRUE(service.IsRunningAsService());

  EXPECT_EQ(Control(sc::SERVICE_CONTROL_PAUSE), sc::SERVICE_PAUSED);
  EXPECT_EQ(Control(sc::SERVICE_CONTROL_PAUSE), sc::SERVICE_PAUSED);  // already paused: nothing more
  EXPECT_EQ(service.pauses, 1);
  // The worker waits at the top of its next pass, so its count stands still.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int paused = service.passes;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(service.passes, paused);

  EXPECT_EQ(Control(sc::SERVICE_CONTROL_CONTINUE), sc::SERVICE_RUNNING);
  EXPECT_EQ(Control(sc::SERVICE_CONTROL_CONTINUE), sc::SERVICE_RUNNING);  // already running: nothing more
  EXPECT_EQ(service.continues, 1);
  EXPECT_EQ(Control(sc::SERVICE_CONTROL_INTERROGATE), sc::SERVICE_RUNNING);
  for (int i = 0; i < 200 && service.passes == paused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(service.passes, paused);

  // A stop while paused still ends the worker, which is joined, not left behind.
  EXPECT_EQ(Control(sc::SERVICE_CONTROL_PAUSE), sc::SERVICE_PAUSED);
  {
    // The worker may already have ended by the time the answer is read on a busy machine.
    const auto state = Control(sc::SERVICE_CONTROL_STOP);
    EXPECT_TRUE(state == sc::SERVICE_STOP_PENDING || state == sc::SERVICE_STOPPED) << state;
  }
  dispatcher.join();
  EXPECT_TRUE(dispatched);
  EXPECT_TRUE(service.workerJoined);
  sc::ServiceStatus s;
  ASSERT_TRUE(sc::QueryServiceStatus(svc_, &s));
  EXPECT_EQ(s.currentState, sc::SERVICE_STOPPED);
  EXPECT_EQ(service.GetLastErrorCode(), 0u);
  EXPECT_TRUE(events_->Records().empty());
}

TEST_F(ServiceBaseTest, StartParameters) {
  TestService service;
  char a0[] = "BaseSvc", a1[] = "-x", a2[] = "/d", a3[] = "-I", a4[] = "d";
  char* argv[] = {a0, a1, a2, a3, a4};
  service.ParseArguments(5, argv);
  EXPECT_TRUE(service.IsDebug());
  EXPECT_EQ(service.GetArguments(), (CStringArray{"BaseSvc", "-x", "/d", "-I", "d"}));
  TestService other;
  char* plain[] = {a0, a1, a4};
  other.ParseArguments(3, plain);
  EXPECT_FALSE(other.IsDebug());
}

}  // namespace
