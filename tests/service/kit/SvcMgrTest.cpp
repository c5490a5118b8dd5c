// The service-control wrapper's general members under our own supervisor: enumeration by state,
// dependents, display and key names, the service database lock, configuration changes and the
// interactive-services setting, with the Win32 numbers they answer.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/svcctl/ServiceControl.h"
#include "service/kit/CSvcMgr.h"
#include "support/TestUtil.h"

namespace sc = platform::svcctl;

namespace {

const char kServices[] = "SYSTEM\\CurrentControlSet\\Services\\";

// TestSvc (a real program) <- Alpha <- Beta: Alpha depends on TestSvc, Beta on Alpha. An event
// source recorded under the same key is no service.
class SvcMgrTest : public ::testing::Test {
 protected:
  // The environment is set before the first manager is opened, so that supervisor state and
  // registry both live in this test's own temporary folder. The dependencies are written in
  // another case than the installed names (testsvc, ALPHA), which makes the dependency tests cover
  // caseless matching too.
  void SetUp() override {
    setenv("HALD_SVCCTL", "supervisor", 1);
    setenv("HALD_SVCCTL_DIR", dir_.file("run").c_str(), 1);
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("reg").c_str(), 1);
    scm_ = sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
    Create("TestSvc", "Test service", TEST_SERVICE_PATH, {"EventLog"});
    Create("Alpha", "Alpha Service", "/usr/sbin/alpha", {"testsvc"});
    Create("Beta", "Beta Service", "/usr/sbin/beta", {"ALPHA"});
    platform::HKEY key = 0;
    ASSERT_EQ(platform::RegCreateKey(platform::kHKeyLocalMachine,
                                     std::string(kServices) + "EventLog\\Application\\TestSvc", "", &key, nullptr),
              0u);
    platform::RegCloseKey(key);
    ASSERT_TRUE(mgr_.Open());
  }
  // A manager of its own does the stopping, so the cleanup does not rely on the state in which a
  // test left mgr_. The variables are unset last, after the handles that were opened under them
  // are closed.
  void TearDown() override {
    CSvcMgr stopper;
    if (stopper.Open()) stopper.StopService("TestSvc");  // fails harmlessly when it does not run
    sc::CloseServiceHandle(scm_);
    for (const char* v : {"HALD_SVCCTL", "HALD_SVCCTL_DIR", "HALD_REGISTRY_MACHINE_DIR"}) unsetenv(v);
  }
  // Closing the handle does not remove the service, which stays recorded for the test. A failed
  // ASSERT in here leaves only this helper, not the calling SetUp, but still marks the test as
  // failed.
  void Create(const char* name, const char* display, const char* path, std::vector<std::string> deps) {
    sc::SC_HANDLE h = sc::CreateService(scm_, name, display, sc::SERVICE_ALL_ACCESS, sc::SERVICE_WIN32_OWN_PROCESS,
                                        sc::SERVICE_DEMAND_START, sc::SERVICE_ERROR_NORMAL, path, deps);
    ASSERT_NE(h, nullptr) << sc::GetLastError();
    sc::CloseServiceHandle(h);
  }
  // Starting only asks for the run, so the state is polled until it is running: at most 200 rounds
  // of 25 ms, about five seconds. The final check tells a timeout from success.
  void StartTestSvc() {
    sc::SC_HANDLE h = sc::OpenService(scm_, "TestSvc", sc::SERVICE_ALL_ACCESS);
    ASSERT_TRUE(sc::StartService(h, 0, nullptr)) << sc::GetLastError();
    sc::ServiceStatus s;
    for (int i = 0; i < 200 && !(sc::QueryServiceStatus(h, &s) && s.currentState == sc::SERVICE_RUNNING); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    sc::CloseServiceHandle(h);
    ASSERT_EQ(s.currentState, sc::SERVICE_RUNNING);
  }
  // Reads through mgr_, so it also works while mgr_ holds the database lock. If the query fails,
  // the test is marked as failed and the caller gets what the config then holds.
  sc::ServiceConfig Config(const char* name) {
    sc::ServiceConfig c;
    EXPECT_TRUE(mgr_.QueryConfig(name, c)) << mgr_.GetError();
    return c;
  }

  // Members are destroyed in reverse order, so mgr_ is gone before the folder that holds its
  // registry and run files.
  testutil::TempDir dir_;
  sc::SC_HANDLE scm_ = nullptr;
  CSvcMgr mgr_;
};

// Joins the compared fields into one string, so that one comparison covers them all and a mismatch
// prints both sides whole. Each dependency is followed by a comma, and their order counts: TestSvc
// and Other end the text as "TestSvc,Other,".
std::string Describe(const sc::ServiceConfig& c) {
  std::string d = c.displayName + "|" + c.binaryPath + "|" + std::to_string(c.startType) + "|" +
                  std::to_string(c.serviceType) + "|" + std::to_string(c.errorControl) + "|";
  for (auto& dep : c.dependencies) d += dep + ",";
  return d;
}

TEST_F(SvcMgrTest, EnumeratesRecordedServicesByStateAndType) {
  // With one service running and two stopped, the active and inactive filters must give different
  // lists.
  StartTestSvc();
  struct Case {
    DWORD state, type;
    std::vector<std::string> names;
  };
  // The names are expected in alphabetical order, although TestSvc was created first. The driver
  // case matches nothing: the enumeration still succeeds, with an empty list.
  for (const Case& c : {Case{sc::SERVICE_STATE_ALL, sc::SERVICE_WIN32, {"Alpha", "Beta", "TestSvc"}},
                        Case{sc::SERVICE_ACTIVE, sc::SERVICE_WIN32, {"TestSvc"}},
                        Case{sc::SERVICE_INACTIVE, sc::SERVICE_WIN32_OWN_PROCESS, {"Alpha", "Beta"}},
                        Case{sc::SERVICE_STATE_ALL, sc::SERVICE_DRIVER, {}}}) {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.type));
    ASSERT_TRUE(mgr_.EnumServices(c.state, c.type)) << mgr_.GetError();
    std::vector<std::string> names;
    sc::EnumServiceStatus e;
    while (mgr_.NextService(e)) {
      names.push_back(e.serviceName);
      EXPECT_EQ(e.status.serviceType, sc::SERVICE_WIN32_OWN_PROCESS);
      EXPECT_EQ(e.status.currentState, e.serviceName == "TestSvc" ? sc::SERVICE_RUNNING : sc::SERVICE_STOPPED);
      if (e.serviceName == "Alpha") {
        EXPECT_EQ(e.displayName, "Alpha Service");
      }
    }
    EXPECT_EQ(names, c.names);
    // Asking again after the end keeps answering false and does not start over.
    EXPECT_FALSE(mgr_.NextService(e));
  }
  // 7 is not one of the three state filters, so the call is refused as a bad parameter.
  EXPECT_FALSE(mgr_.EnumServices(7, sc::SERVICE_WIN32));
  EXPECT_EQ(mgr_.GetError(), platform::kErrorInvalidParameter);
}

// Dependents are followed through the whole chain and the farthest comes first: Beta needs Alpha
// and Alpha needs TestSvc, so stopping TestSvc means stopping Beta, then Alpha.
TEST_F(SvcMgrTest, DependentsComeInStopOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> dependents;
  };
  for (const Case& c : {Case{"TestSvc", {"Beta", "Alpha"}}, Case{"alpha", {"Beta"}}, Case{"Beta", {}}}) {
    // The old entry shows that the result replaces the list and is not appended to it, even when
    // there are no dependents.
    CStringArray names{"left over"};
    ASSERT_TRUE(mgr_.GetDependents(c.name, names)) << c.name << " " << mgr_.GetError();
    EXPECT_EQ(names, c.dependents) << c.name;
  }
  // A failed call empties the list as well, so a caller cannot take old names for an answer.
  CStringArray names{"left over"};
  EXPECT_FALSE(mgr_.GetDependents("EventLog", names));  // a key under Services, no service
  EXPECT_EQ(mgr_.GetError(), sc::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(names.empty());
}

TEST_F(SvcMgrTest, DisplayAndKeyNamesRoundTripWithoutCase) {
  // Each pair is looked up both ways in the wrong case: alpha must give "Alpha Service", and
  // "ALPHA SERVICE" must give Alpha.
  for (auto [key, display] : {std::pair{"Alpha", "Alpha Service"}, std::pair{"TestSvc", "Test service"}}) {
    CString got, lower = key;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(mgr_.GetDisplayName(lower.c_str(), got)) << lower;
    EXPECT_EQ(got, display);
    std::string shouted = display;
    for (auto& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(mgr_.GetKeyName(shouted.c_str(), got)) << shouted;
    EXPECT_EQ(got, key);  // as installed, not as asked
  }
  // Failed name lookups leave the output as it was, unlike GetDependents, which clears its list.
  CString out = "unchanged";
  EXPECT_FALSE(mgr_.GetDisplayName("Nobody", out));
  EXPECT_EQ(mgr_.GetError(), sc::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(mgr_.GetDisplayName("EventLog", out));
  EXPECT_EQ(mgr_.GetError(), sc::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(mgr_.GetKeyName("Nobody Service", out));
  EXPECT_EQ(mgr_.GetError(), sc::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(out, "unchanged");
}

TEST_F(SvcMgrTest, DatabaseLockIsExclusiveAndReportsItsHolder) {
  CSvcMgr other;
  ASSERT_TRUE(other.Open());
  CString owner;
  DWORD held = 99;
  // False with error 0 means that nobody holds the lock; a real failure would set an error. The
  // same pair is expected again after Unlock.
  EXPECT_FALSE(other.QueryLockStatus(owner, held));
  EXPECT_EQ(other.GetError(), 0u);

  ASSERT_TRUE(mgr_.Lock()) << mgr_.GetError();
  EXPECT_FALSE(other.Lock());
  EXPECT_EQ(other.GetError(), sc::ERROR_SERVICE_DATABASE_LOCKED);
  // A change from elsewhere waits for the lock; the holder's own change goes through.
  EXPECT_FALSE(other.ChangeConfig("Alpha", sc::SERVICE_NO_CHANGE, sc::SERVICE_DISABLED, sc::SERVICE_NO_CHANGE));
  EXPECT_EQ(other.GetError(), sc::ERROR_SERVICE_DATABASE_LOCKED);
  // The refused change must have left the start type alone, and reading works while the lock is
  // held.
  EXPECT_EQ(Config("Alpha").startType, sc::SERVICE_DEMAND_START);
  EXPECT_TRUE(mgr_.ChangeConfig("Alpha", sc::SERVICE_NO_CHANGE, sc::SERVICE_DISABLED, sc::SERVICE_NO_CHANGE));
  EXPECT_EQ(Config("Alpha").startType, sc::SERVICE_DISABLED);

  // The holding time is in whole seconds, so waiting 1.1 s makes sure that at least 1 is reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(other.QueryLockStatus(owner, held)) << other.GetError();
  EXPECT_EQ(owner, getpwuid(geteuid())->pw_name);
  EXPECT_GE(held, 1u);
  // The upper bound leaves room for a slow machine, yet would catch a point in time given instead
  // of a duration.
  EXPECT_LE(held, 30u);

  ASSERT_TRUE(mgr_.Unlock());
  EXPECT_FALSE(other.QueryLockStatus(owner, held));
  EXPECT_EQ(other.GetError(), 0u);
  ASSERT_TRUE(other.Lock()) << other.GetError();
  EXPECT_FALSE(mgr_.Lock());
  EXPECT_EQ(mgr_.GetError(), sc::ERROR_SERVICE_DATABASE_LOCKED);
  other.Close();  // closing releases the lock
  EXPECT_TRUE(mgr_.Lock()) << mgr_.GetError();
  EXPECT_TRUE(mgr_.Lock()) << "locking again replaces the own lock";
}

TEST_F(SvcMgrTest, ChangeConfigChangesOnlyTheGivenFields) {
  constexpr DWORD kKeep = sc::SERVICE_NO_CHANGE;
  // The lower-case alpha checks that a service is recognised as itself whatever the case. Other is
  // not installed, so the case that uses onTestSvc also shows that an unknown dependency is
  // accepted.
  const CStringArray none, onBeta{"Beta"}, onSelf{"alpha"}, onTestSvc{"TestSvc", "Other"};
  // One call to ChangeConfig with its expected outcome. The cases share one database and run in
  // order, so earlier changes stay in force. Order matters for the loop check: TestSvc on Beta is
  // circular only while Alpha still depends on TestSvc, so removing Alpha's dependencies comes
  // last.
  struct Case {
    const char* what;
    std::function<BOOL(CSvcMgr&)> change;
    DWORD error;  // 0: succeeds and `edit` describes the change
    std::function<void(sc::ServiceConfig&)> edit;
  };
  const Case cases[] = {
      {"start type", [](CSvcMgr& m) { return m.ChangeConfig("alpha", kKeep, sc::SERVICE_AUTO_START, kKeep); }, 0,
       [](sc::ServiceConfig& c) { c.startType = sc::SERVICE_AUTO_START; }},
      {"path and display name",
       [](CSvcMgr& m) {
         // Null pointers keep the stored text, as kKeep keeps a number; only the path and the
         // display name are given here.
         return m.ChangeConfig("Alpha", kKeep, kKeep, kKeep, "/opt/alpha", nullptr, nullptr, nullptr, nullptr, nullptr,
                               "First Letter");
       },
       0,
       [](sc::ServiceConfig& c) {
         c.binaryPath = "/opt/alpha";
         c.displayName = "First Letter";
       }},
      {"type and error control",
       [](CSvcMgr& m) {
         return m.ChangeConfig("Alpha", sc::SERVICE_WIN32_SHARE_PROCESS, kKeep, sc::SERVICE_ERROR_SEVERE);
       },
       0,
       [](sc::ServiceConfig& c) {
         c.serviceType = sc::SERVICE_WIN32_SHARE_PROCESS;
         c.errorControl = sc::SERVICE_ERROR_SEVERE;
       }},
      {"dependencies replaced",
       [&](CSvcMgr& m) { return m.ChangeConfig("Alpha", kKeep, kKeep, kKeep, nullptr, nullptr, nullptr, &onTestSvc); },
       0,
       [](sc::ServiceConfig& c) {
         c.dependencies = {"TestSvc", "Other"};
       }},
      {"depends on itself",
       [&](CSvcMgr& m) {
         // The refused call also asks for a disabled start, which must not be stored: a change is
         // applied whole or not at all.
         return m.ChangeConfig("Alpha", kKeep, sc::SERVICE_DISABLED, kKeep, nullptr, nullptr, nullptr, &onSelf);
       },
       sc::ERROR_CIRCULAR_DEPENDENCY, nullptr},
      {"depends on its own dependent",
       [&](CSvcMgr& m) { return m.ChangeConfig("TestSvc", kKeep, kKeep, kKeep, nullptr, nullptr, nullptr, &onBeta); },
       sc::ERROR_CIRCULAR_DEPENDENCY, nullptr},
      {"display name of another service",
       [](CSvcMgr& m) {
         // The name differs from Beta's display name only in case and still counts as taken. The
         // new path and start type given with it must be dropped too.
         return m.ChangeConfig("Alpha", kKeep, sc::SERVICE_DISABLED, kKeep, "/opt/x", nullptr, nullptr, nullptr,
                               nullptr, nullptr, "beta service");
       },
       sc::ERROR_DUPLICATE_SERVICE_NAME, nullptr},
      {"service account",
       [](CSvcMgr& m) {
         return m.ChangeConfig("Alpha", kKeep, sc::SERVICE_DISABLED, kKeep, nullptr, nullptr, nullptr, nullptr,
                               "nobody");
       },
       platform::kErrorNotSupported, nullptr},
      {"boot start", [](CSvcMgr& m) { return m.ChangeConfig("Alpha", kKeep, 0, kKeep); },
       platform::kErrorInvalidParameter, nullptr},
      {"unknown service", [](CSvcMgr& m) { return m.ChangeConfig("Gamma", kKeep, sc::SERVICE_DISABLED, kKeep); },
       sc::ERROR_SERVICE_DOES_NOT_EXIST, nullptr},
      {"dependencies removed",
       [&](CSvcMgr& m) { return m.ChangeConfig("Alpha", kKeep, kKeep, kKeep, nullptr, nullptr, nullptr, &none); }, 0,
       [](sc::ServiceConfig& c) { c.dependencies.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both configurations are read before the change, as the base for what is expected after it.
    sc::ServiceConfig alpha = Config("Alpha"), testSvc = Config("TestSvc");
    BOOL ok = c.change(mgr_);
    EXPECT_EQ(ok, c.error == 0) << mgr_.GetError();
    if (c.error) {
      EXPECT_EQ(mgr_.GetError(), c.error);
    }
    // Only a successful case edits the expected copy. A refused one has no edit, so Alpha must
    // equal its earlier state, and TestSvc must do so in each case.
    if (c.edit) c.edit(alpha);
    EXPECT_EQ(Describe(Config("Alpha")), Describe(alpha));
    EXPECT_EQ(Describe(Config("TestSvc")), Describe(testSvc));
    CString owner;
    DWORD held = 0;
    EXPECT_FALSE(mgr_.QueryLockStatus(owner, held)) << "the change left the database locked";
  }
  CString key;
  // The display name set by the second case has survived the later ones and now finds the service.
  EXPECT_TRUE(mgr_.GetKeyName("first letter", key));
  EXPECT_EQ(key, "Alpha");
}

TEST_F(SvcMgrTest, SetInteractiveWritesTheMachineSetting) {
  // The stored value is the opposite of the argument, because the setting says "no interactive
  // services": FALSE stores 1 and TRUE stores 0.
  for (auto [allow, stored] : {std::pair{FALSE, 1u}, std::pair{TRUE, 0u}}) {
    ASSERT_TRUE(mgr_.SetInteractive(allow)) << mgr_.GetError();
    platform::HKEY key = 0;
    ASSERT_EQ(platform::RegOpenKey(platform::kHKeyLocalMachine, "system\\currentcontrolset\\control\\windows", &key),
              0u);
    // 99 is neither expected value, so a read that writes nothing cannot pass.
    DWORD value = 99, type = 0, size = sizeof value;
    EXPECT_EQ(
        platform::RegQueryValue(key, "NoInteractiveServices", &type, reinterpret_cast<std::uint8_t*>(&value), &size),
        0u);
    platform::RegCloseKey(key);
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_EQ(value, stored) << allow;
  }
  // Opening another host fails, and the setting is then refused as not supported, not with the
  // invalid handle error that a manager never opened gives in the next test.
  CSvcMgr remote;
  EXPECT_FALSE(remote.Open(sc::SC_MANAGER_ALL_ACCESS, nullptr, "OTHERHOST"));
  EXPECT_FALSE(remote.SetInteractive(TRUE));
  EXPECT_EQ(remote.GetError(), platform::kErrorNotSupported);
}

TEST_F(SvcMgrTest, MissingNamesAndAClosedManager) {
  CStringArray names;
  CString text, owner;
  DWORD held = 0;
  sc::EnumServiceStatus e;
  CSvcMgr closed;
  struct Case {
    const char* what;
    std::function<BOOL(CSvcMgr&, const char*)> call;
    bool needsName;
  };
  const Case cases[] = {
      {"GetDependents", [&](CSvcMgr& m, const char* n) { return m.GetDependents(n, names); }, true},
      {"GetDisplayName", [&](CSvcMgr& m, const char* n) { return m.GetDisplayName(n, text); }, true},
      {"GetKeyName", [&](CSvcMgr& m, const char* n) { return m.GetKeyName(n, text); }, true},
      {"ChangeConfig",
       [&](CSvcMgr& m, const char* n) { return m.ChangeConfig(n, sc::SERVICE_NO_CHANGE, 3, sc::SERVICE_NO_CHANGE); },
       true},
      {"EnumServices", [&](CSvcMgr& m, const char*) { return m.EnumServices(); }, false},
      {"Lock", [&](CSvcMgr& m, const char*) { return m.Lock(); }, false},
      {"QueryLockStatus", [&](CSvcMgr& m, const char*) { return m.QueryLockStatus(owner, held); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The closed manager must be reported before the name is looked at: "Alpha Service" is a
    // display name and no key name, yet the error is the invalid handle.
    EXPECT_FALSE(c.call(closed, "Alpha Service"));
    EXPECT_EQ(closed.GetError(), platform::kErrorInvalidHandle);
    if (!c.needsName) continue;
    // Null and empty names are refused alike. The cast gives both list entries the same type,
    // which the loop needs.
    for (const char* missing : {static_cast<const char*>(nullptr), ""}) {
      EXPECT_FALSE(c.call(mgr_, missing));
      EXPECT_EQ(mgr_.GetError(), platform::kErrorInvalidParameter);
    }
  }
  // With no enumeration made, there is no next service.
  EXPECT_FALSE(closed.NextService(e));
}

}  // namespace
