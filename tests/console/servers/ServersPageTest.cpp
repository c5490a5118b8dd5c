// The print servers page over a real database: this computer's service (a test service under our
// own supervisor) started and stopped from the page with its state texts following; other
// servers through a fake SSH transport: a server that does not answer, a start that fails, a
// restart that has to wait for the stop; and the Master flag of several servers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "console/CHaldconDoc.h"
#include "console/servers/CServersPage.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "platform/svcctl/ServiceControl.h"

using namespace console;
using namespace std::chrono_literals;
using consoletest::FixtureBuilder;

namespace {

// Remote servers as the service program answers over SSH: "PS-SLOW" never answers (it is
// ended at the time-out it was given); the others keep a state. A stop leaves the service
// "stop pending" for two more queries, and a start is refused unless it has stopped.
class FakeRemote : public RemoteTransport {
 public:
  TransportResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override {
    const std::string host = argv[argv.size() - 2];
    const std::string command = argv.back();
    const std::string verb = command.substr(command.find(' ') + 1, command.rfind(' ') - command.find(' ') - 1);
    TransportResult r;
    if (host == "PS-SLOW") {
      std::this_thread::sleep_for(timeout);
      r.timedOut = true;
      return r;
    }
    if (host == "PS-DOWN") {
      r.exitCode = 255;
      r.output = "ssh: connect to host PS-DOWN port 22: Connection refused\r\n";
      return r;
    }
    std::lock_guard<std::mutex> l(m);
    log.push_back(host + " " + verb);
    int& state = states[host];
    r.exitCode = 0;
    if (verb == "status") {
      if (pending[host] > 0 && --pending[host] == 0) state = 1;
      r.output = "Haldsvc: x (state " + std::to_string(state) + ")\n";
    } else if (verb == "start") {
      if (state != 1) {
        r.exitCode = 1;
        r.output = "Starting failed\n  An instance of the service is already running. (error 1056)\n";
      } else {
        state = 4;
      }
    } else if (verb == "stop" && state == 4) {
      state = 3;
      pending[host] = 3;
    }
    return r;
  }
  std::mutex m;
  std::map<std::string, int> states;
  std::map<std::string, int> pending;
  std::vector<std::string> log;
};

std::string OwnServerName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string own(name);
  own = own.substr(0, own.find('.'));
  for (char& c : own) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "\\\\" + own;
}

class ServersPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    conn_.OpenEx(odbc_.DriverConnect(), odbc::Database::noOdbcDialog);
    doc_.SetConnectString("ODBC;" + odbc_.DriverConnect());
    remote_ = std::make_shared<FakeRemote>();
  }
  void TearDown() override {
    page_.reset();
    conn_.Close();
  }
  // The page shown, with this computer under the supervisor as the test service and the others
  // through the fake transport.
  void Show() {
    page_ = std::make_unique<CServersPage>();
    page_->SetDocument(&doc_);
    RemoteSettings settings;
    settings.commandTimeout = 400ms;
    auto remote = remote_;
    page_->SetControlFactory([remote, settings](const std::string& server) -> std::unique_ptr<ServerServiceControl> {
      if (IsThisComputer(server)) return std::make_unique<LocalServiceControl>("HaldsvcTest");
      return std::make_unique<SshServiceControl>(HostOfServer(server), "Haldsvc", settings, remote);
    });
    CServersPage::Timing timing;
    timing.waits = ServiceWaits{5000ms, 20ms};
    timing.queryDeadline = 3000ms;
    timing.controlDeadline = 15000ms;
    page_->SetTiming(timing);
    page_->resize(700, 420);
    page_->setAttribute(Qt::WA_DontShowOnScreen);
    page_->show();
    ASSERT_TRUE(Settled());
  }
  bool Settled() {
    return consoletest::WaitUntil([&] { return page_->Details() && page_->PendingCalls() == 0 && AllAnswered(); });
  }
  bool AllAnswered() {
    for (int i = 0; i < page_->RowCount(); ++i)
      if (page_->RowAt(i)->state == CServersPage::kStateAsking) return false;
    return true;
  }
  int Row(const std::string& name) {
    for (int i = 0; i < page_->RowCount(); ++i)
      if (page_->RowAt(i)->name == name) return i;
    return -1;
  }
  QString Status(const std::string& name) {
    return page_->List()->Model()->data(page_->List()->Model()->index(Row(name), 1), Qt::DisplayRole).toString();
  }
  std::vector<int> Links() {
    std::vector<int> ids;
    for (CTaskLinkButton* b : page_->Tasks()->Links()) ids.push_back(b->Command());
    return ids;
  }
  // Runs a page command on the selected row and waits until its refresh has answered.
  void RunOn(const std::string& name, int command) {
    page_->SelectRows({Row(name)});
    page_->Commands().Dispatch(command);
    QCoreApplication::processEvents();
    ASSERT_TRUE(Settled());
  }
  std::string Master(const std::string& name) {
    return conn_.IsOpen() ? Scalar("SELECT [Master] FROM [PrintServers] WHERE [ServerName] = '" + name + "'") : "";
  }
  std::string Scalar(const std::string& sql) {
    odbc::Statement st(conn_);
    SQLExecDirect(st.get(), (SQLCHAR*)sql.c_str(), SQL_NTS);
    char buf[64] = {};
    SQLLEN len = 0;
    if (SQLFetch(st.get()) != SQL_SUCCESS) return "";
    SQLGetData(st.get(), 1, SQL_C_CHAR, buf, sizeof buf, &len);
    return buf;
  }

  consoletest::TempProfile profile_;
  consoletest::TempOdbc odbc_;
  odbc::Database conn_;
  CHaldconDoc doc_;
  std::shared_ptr<FakeRemote> remote_;
  std::unique_ptr<CServersPage> page_;
};

TEST_F(ServersPageTest, ThisComputersServiceStartsAndStopsFromThePage) {
  testutil::TempDir dir;
  consoletest::ScopedEnv backend("HALD_SVCCTL", "supervisor");
  consoletest::ScopedEnv state("HALD_SVCCTL_DIR", dir.file("run"));
  consoletest::ScopedEnv reg("HALD_REGISTRY_MACHINE_DIR", dir.file("reg"));
  namespace sc = platform::svcctl;
  sc::SC_HANDLE scm = sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
  sc::SC_HANDLE svc = sc::CreateService(scm, "HaldsvcTest", "Test service", sc::SERVICE_ALL_ACCESS,
                                        sc::SERVICE_WIN32_OWN_PROCESS, sc::SERVICE_DEMAND_START,
                                        sc::SERVICE_ERROR_NORMAL, TEST_SERVICE_PATH);
  ASSERT_NE(svc, nullptr) << sc::GetLastError();

  const std::string own = OwnServerName();
  FixtureBuilder(conn_).PrintServer(own, true).PrintServer("PS-GONE");
  remote_->states["PS-GONE"] = -1;  // the service program there answers with no state
  Show();
  EXPECT_EQ(Status(own), QStringLiteral("Stopped"));

  // A service that comes up and ends in its start-up has not started: said, in its own words.
  consoletest::PromptScope prompts;
  {
    consoletest::ScopedEnv ends("TEST_SERVICE_END", "stopped: the spool folder cannot be read");
    RunOn(own, CServersPage::ID_START_SERVICE);
  }
  ASSERT_EQ(prompts->MessageIds(), std::vector<int>{57518});
  EXPECT_EQ(prompts->Asks()[0].text.toStdString(),
            "Error starting Service: The service ended during its start: the spool folder cannot be read (error 1066)");
  EXPECT_EQ(Status(own), QStringLiteral("Stopped"));
  // A server without the service shows "Not Installed" and offers no service link.
  EXPECT_EQ(Status("PS-GONE"), QStringLiteral("Not Installed"));
  page_->SelectRows({Row("PS-GONE")});
  page_->RefreshDetails();
  EXPECT_EQ(page_->Details()->Title(), QStringLiteral("PS-GONE"));
  EXPECT_EQ(Links(), std::vector<int>{CServersPage::ID_MASTER_ON});

  page_->SelectRows({Row(own)});
  page_->RefreshDetails();
  EXPECT_EQ(Links(), (std::vector<int>{CServersPage::ID_START_SERVICE, CServersPage::ID_MASTER_OFF}));
  EXPECT_TRUE(page_->Details()->Text().startsWith(QStringLiteral("\r\nThe service is stopped.")));

  RunOn(own, CServersPage::ID_START_SERVICE);
  EXPECT_EQ(Status(own), QStringLiteral("Running"));
  page_->SelectRows({Row(own)});
  page_->RefreshDetails();
  EXPECT_EQ(Links(), (std::vector<int>{CServersPage::ID_STOP_SERVICE, CServersPage::ID_RESTART_SERVICE,
                                       CServersPage::ID_MASTER_OFF}));
  consoletest::Screenshot(page_.get(), "servers-page");

  RunOn(own, CServersPage::ID_RESTART_SERVICE);
  EXPECT_EQ(Status(own), QStringLiteral("Running"));
  RunOn(own, CServersPage::ID_STOP_SERVICE);
  EXPECT_EQ(Status(own), QStringLiteral("Stopped"));
  sc::ServiceStatus s;
  ASSERT_TRUE(sc::QueryServiceStatus(svc, &s));
  EXPECT_EQ(s.currentState, sc::SERVICE_STOPPED);
  EXPECT_EQ(prompts->MessageIds().size(), 1u);
  sc::DeleteService(svc);
  sc::CloseServiceHandle(svc);
  sc::CloseServiceHandle(scm);
}

// Where systemd manages the service, a start systemctl refuses is shown with systemctl's own words.
TEST_F(ServersPageTest, AStartSystemdRefusesSaysWhatSystemctlSaid) {
  testutil::TempDir dir;
  const std::string bin = dir.file("bin");
  std::filesystem::create_directories(bin);
  // systemctl as it answers for a masked unit; every other request goes through.
  testutil::WriteFile(bin + "/systemctl",
                      "#!/bin/sh\n"
                      "case \"$1 $3\" in\n"
                      "  'show ActiveState') echo inactive ;;\n"
                      "  start*) echo \"Failed to start $3: Unit $3 is masked.\" >&2; exit 1 ;;\n"
                      "esac\n"
                      "exit 0\n");
  std::filesystem::permissions(bin + "/systemctl", std::filesystem::perms::owner_all);
  consoletest::ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
  consoletest::ScopedEnv backend("HALD_SVCCTL", "systemd");
  consoletest::ScopedEnv units("HALD_SYSTEMD_UNIT_DIR", dir.path().string());
  consoletest::ScopedEnv reg("HALD_REGISTRY_MACHINE_DIR", dir.file("reg"));
  namespace sc = platform::svcctl;
  sc::SC_HANDLE scm = sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
  sc::SC_HANDLE svc = sc::CreateService(scm, "HaldsvcTest", "Test service", sc::SERVICE_ALL_ACCESS,
                                        sc::SERVICE_WIN32_OWN_PROCESS, sc::SERVICE_DEMAND_START,
                                        sc::SERVICE_ERROR_NORMAL, TEST_SERVICE_PATH);
  ASSERT_NE(svc, nullptr) << sc::GetLastError();
  const std::string own = OwnServerName();
  FixtureBuilder(conn_).PrintServer(own, true);
  Show();
  EXPECT_EQ(Status(own), QStringLiteral("Stopped"));
  consoletest::PromptScope prompts;
  RunOn(own, CServersPage::ID_START_SERVICE);
  ASSERT_EQ(prompts->MessageIds(), std::vector<int>{57518});
  EXPECT_NE(prompts->Asks()[0].text.indexOf(QStringLiteral("Failed to start haldsvctest.service: Unit "
                                                           "haldsvctest.service is masked.")),
            -1)
      << prompts->Asks()[0].text.toStdString();
  sc::DeleteService(svc);
  sc::CloseServiceHandle(svc);
  sc::CloseServiceHandle(scm);
}

TEST_F(ServersPageTest, RemoteServersUnansweredFailedStartAndRestartThatWaits) {
  FixtureBuilder(conn_).PrintServer("PS-REMOTE").PrintServer("PS-SLOW").PrintServer("PS-DOWN");
  remote_->states["PS-REMOTE"] = 4;
  consoletest::PromptScope prompts;
  prompts->Answer(IDOK);

  page_ = nullptr;
  QElapsedTimer shown;
  shown.start();
  Show();
  // The server that does not answer shows "Not Installed" once its time-out has passed (not the
  // default twenty seconds).
  EXPECT_LT(shown.elapsed(), 8000);
  EXPECT_EQ(Status("PS-SLOW"), QStringLiteral("Not Installed"));
  EXPECT_EQ(Status("PS-REMOTE"), QStringLiteral("Running"));
  // A reload does not wait for the servers: their answers come later.
  page_->Reload();
  EXPECT_EQ(Status("PS-SLOW"), QString());
  EXPECT_EQ(Status("PS-REMOTE"), QString());
  ASSERT_TRUE(Settled());

  // A start refused by the server is shown with its code.
  RunOn("PS-REMOTE", CServersPage::ID_START_SERVICE);
  ASSERT_EQ(prompts->MessageIds(), std::vector<int>{57518});
  EXPECT_EQ(prompts->Asks()[0].text,
            QStringLiteral("Error starting Service: An instance of the service is already running. (error 1056)"));
  EXPECT_EQ(prompts->Asks()[0].icon, Icon::Error);

  // A server that cannot be reached: said in words, with what ssh said.
  prompts->Answer(IDOK);
  RunOn("PS-DOWN", CServersPage::ID_START_SERVICE);
  ASSERT_EQ(prompts->MessageIds().size(), 2u);
  EXPECT_EQ(prompts->Asks()[1].text.toStdString(),
            "Error starting Service: The server could not be reached. (error 1722)\n"
            "ssh: connect to host PS-DOWN port 22: Connection refused");

  // Restart: the start waits until the stop has finished, so it is not refused.
  remote_->log.clear();
  RunOn("PS-REMOTE", CServersPage::ID_RESTART_SERVICE);
  EXPECT_EQ(prompts->MessageIds().size(), 2u);
  EXPECT_EQ(Status("PS-REMOTE"), QStringLiteral("Running"));
  const std::vector<std::string> head(remote_->log.begin(), remote_->log.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"PS-REMOTE stop", "PS-REMOTE status", "PS-REMOTE status",
                                            "PS-REMOTE status", "PS-REMOTE start", "PS-REMOTE status"}));

  // A stop that fails says nothing.
  RunOn("PS-SLOW", CServersPage::ID_STOP_SERVICE);
  EXPECT_EQ(prompts->MessageIds().size(), 2u);
}

TEST_F(ServersPageTest, MasterOnForTwoServersSetsBothAndKeepsTheOthers) {
  FixtureBuilder(conn_).PrintServer("PS-A", true).PrintServer("PS-B").PrintServer("PS-C'S");
  for (const char* s : {"PS-A", "PS-B", "PS-C'S"}) remote_->states[s] = 1;
  Show();
  page_->SelectRows({Row("PS-B"), Row("PS-C'S")});
  page_->RefreshDetails();
  EXPECT_EQ(page_->Details()->Title(), QStringLiteral("Multiple Server Selection"));
  EXPECT_EQ(Links(), (std::vector<int>{CServersPage::ID_MASTER_OFF, CServersPage::ID_MASTER_ON}));
  page_->Commands().Dispatch(CServersPage::ID_MASTER_ON);
  EXPECT_EQ(Master("PS-A"), "1");
  EXPECT_EQ(Master("PS-B"), "1");
  EXPECT_EQ(Master("PS-C''S"), "1");
  ASSERT_TRUE(consoletest::WaitUntil([&] { return Row("PS-B") >= 0 && page_->RowAt(Row("PS-B"))->master; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(page_->List()->Model()->data(page_->List()->Model()->index(Row("PS-B"), 2), Qt::DisplayRole),
            QStringLiteral("Yes"));
  page_->SelectRows({Row("PS-A")});
  page_->Commands().Dispatch(CServersPage::ID_MASTER_OFF);
  EXPECT_EQ(Master("PS-A"), "0");
  EXPECT_EQ(Master("PS-B"), "1");
}

}  // namespace
