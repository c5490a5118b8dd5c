// The service program's verbs under our own supervisor: install, start, pause and continue, stop
// and remove the built haldsvc, which runs detached on the test database behind "DSN=Varnholt"; also
// under another name and with start parameters.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/odbc/Dialect.h"
#include "service/host/CPrintServerRegistrar.h"
#include "service/kit/CSvcMgr.h"
#include "support/CupsServer.h"
#include "support/TestDb.h"

#include <cups/cups.h>

using testdb::Kind;
namespace sc = platform::svcctl;

namespace {

struct Result {
  int rc = -1;
  std::string output;
};

// Runs the built program with `args`; `as` goes before it (another user).
Result RunHaldsvc(const std::string& args, const std::string& as = "") {
  Result r;
  std::string cmd = as + HALDSVC_PATH + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.output += buf;
  int status = pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// One attribute of a printer as the scheduler tells it (the first value), empty when it has none.
std::string PrinterAttribute(const std::string& socket, const std::string& queue, const char* name) {
  http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  if (!http) return {};
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
  ipp_t* response = cupsDoRequest(http, request, "/");
  std::string value;
  if (ipp_attribute_t* a = response ? ippFindAttribute(response, name, IPP_TAG_ZERO) : nullptr) {
    const char* text = ippGetString(a, 0, nullptr);
    value = text ? text : std::to_string(ippGetInteger(a, 0));
  }
  ippDelete(response);
  httpClose(http);
  return value;
}

class VerbsTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    setenv("HALD_SVCCTL", "supervisor", 1);
    setenv("HALD_SVCCTL_DIR", dir_.file("run").c_str(), 1);
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("reg").c_str(), 1);
    setenv("HALD_EVENTLOG_FILE", dir_.file("events.log").c_str(), 1);
    setenv("HALD_SYSLOG_SOCKET", dir_.file("no-syslog").c_str(), 1);
    // The pipes and the one-instance lock in this test's folder: tests run side by side.
    setenv("HALD_RUNTIME_DIR", dir_.file("pipes").c_str(), 1);
    // Never the machine's own CUPS (a removal gives the queues back).
    std::filesystem::create_directories(dir_.file("spool"));
    testutil::WriteFile(dir_.file("default.conf"), "cups_server = " + dir_.file("no-cups.sock") +
                                                       "\ncups_spool_folder = " + dir_.file("spool") + "\n");
    setenv("HALD_CONFIG", dir_.file("default.conf").c_str(), 1);
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    db_->BindVarnholt();
    db_->Exec(Render("DELETE FROM [PrintServers]"));
    key_ = CPrintServerRegistrar::HostKey();
  }
  void TearDown() override {
    // Never leave a service behind, whatever failed.
    RunHaldsvc("stop");
    RunHaldsvc("stop Other");
    for (const char* v : {"HALD_SVCCTL", "HALD_SVCCTL_DIR", "HALD_REGISTRY_MACHINE_DIR", "HALD_EVENTLOG_FILE",
                          "HALD_SYSLOG_SOCKET", "HALD_RUNTIME_DIR", "HALD_CONFIG"})
      unsetenv(v);
  }
  std::string Render(const std::string& sql) const {
    return odbc::RenderSql(GetParam() == Kind::SQLite ? odbc::Dialect::SQLite : odbc::Dialect::PostgreSQL, sql);
  }
  std::string Master() {
    return db_->Scalar(Render("SELECT [Master] FROM [PrintServers] WHERE [ServerName] = '" + key_ + "'"));
  }
  int ServerRows() { return std::atoi(db_->Scalar(Render("SELECT COUNT(*) FROM [PrintServers]")).c_str()); }
  DWORD State(const char* name = "Haldsvc") {
    sc::SC_HANDLE scm = sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
    sc::SC_HANDLE svc = sc::OpenService(scm, name, sc::SERVICE_ALL_ACCESS);
    sc::ServiceStatus s;
    s.currentState = 0;
    if (svc) sc::QueryServiceStatus(svc, &s);
    if (svc) sc::CloseServiceHandle(svc);
    sc::CloseServiceHandle(scm);
    return s.currentState;
  }
  template <class Pred>
  bool WaitFor(Pred pred) {
    for (int i = 0; i < 400; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }
  std::string Events() {
    std::ifstream f(dir_.file("events.log"));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Runs "haldsvc run" until it says it takes the signals and `ready` holds (by default: it has
  // registered this host), then sends `sig` (0: none, it is expected to end by itself);
  // `whileStopping` sees the output meanwhile. The exit status; the output in `output`.
  int RunConsole(int sig, std::string& output, const std::function<void(const std::string&)>& whileStopping = {},
                 const std::function<bool()>& ready = {}) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_t pid = fork();
    consolePid_ = pid;
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      execl(HALDSVC_PATH, HALDSVC_PATH, "run", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Its first line says it takes the signals; it is in its loop once it has registered this host.
    char buf[512];
    const std::string started = "Server started as a console application\n";
    bool exited = false;
    int status = 0;
    auto read = [&](int ms) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, ms) > 0) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<std::size_t>(n));
      }
    };
    for (int i = 0; i < 600 && output.find(started) == std::string::npos && !exited; ++i) {
      read(50);
      exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!exited && sig) {
      EXPECT_TRUE(WaitFor(ready ? ready : [&] { return Master() == "1"; }));
      EXPECT_EQ(kill(pid, sig), 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exited && std::chrono::steady_clock::now() < deadline) {
      exited = waitpid(pid, &status, WNOHANG) == pid;
      if (!exited) read(50);
      if (!exited && whileStopping) whileStopping(output);
    }
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    EXPECT_TRUE(exited) << "still running a minute after the signal";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Whether the program RunConsole started has `file` open.
  bool ConsoleHasOpen(const std::string& file) const {
    std::error_code ec;
    const std::filesystem::path want = std::filesystem::canonical(file, ec);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(consolePid_) + "/fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec) == want) return true;
    return false;
  }

  pid_t consolePid_ = 0;
  testutil::TempDir dir_;
  std::unique_ptr<testdb::TestDb> db_;
  std::string key_;
};

TEST_P(VerbsTest, InstallStartStopRemoveWithTheWin32Numbers) {
  Result r = RunHaldsvc("install");
  ASSERT_EQ(r.rc, 0) << r.output;
  EXPECT_EQ(Master(), "1");  // a newly installed server is master
  EXPECT_NE(Events().find("Service successfully installed by"), std::string::npos) << Events();

  r = RunHaldsvc("install");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.output.rfind("Install failed, please see Application Log for details\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("(error 1073)"), std::string::npos) << r.output;
  EXPECT_NE(Events().find("Can't create service because The specified service already exists. at line 617"),
            std::string::npos);
  CSvcMgr mgr;
  ASSERT_TRUE(mgr.Open());
  EXPECT_FALSE(mgr.Install("Haldsvc", "Haldsvc", HALDSVC_PATH));
  EXPECT_EQ(mgr.GetError(), 1073u);
  EXPECT_FALSE(mgr.StartService("NoSuchService"));
  EXPECT_EQ(mgr.GetError(), 1060u);
  r = RunHaldsvc("start NoSuchService");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.output.rfind("Starting failed\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("(error 1060)"), std::string::npos) << r.output;
  // Stopping a service that does not exist fails too, with its reason.
  r = RunHaldsvc("stop NoSuchService");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.output.rfind("Stopping failed\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("(error 1060)"), std::string::npos) << r.output;
  // One that exists and does not run is where "stop" wants it.
  EXPECT_EQ(RunHaldsvc("stop").rc, 0);
  // "status" gives the state number, or the reason it cannot, with the exit codes of init scripts:
  // 3 for a service that does not run, 4 for one whose state cannot be known.
  r = RunHaldsvc("status");
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(r.output, "Haldsvc: stopped (state 1)\n");
  r = RunHaldsvc("status NoSuchService");
  EXPECT_EQ(r.rc, 4);
  EXPECT_NE(r.output.find("(error 1060)"), std::string::npos) << r.output;

  // The running service registers itself on the database behind "DSN=Varnholt".
  db_->Exec(Render("DELETE FROM [PrintServers]"));
  r = RunHaldsvc("start");
  ASSERT_EQ(r.rc, 0) << r.output;
  EXPECT_TRUE(WaitFor([&] { return State() == sc::SERVICE_RUNNING; }));
  EXPECT_TRUE(WaitFor([&] { return Master() == "1"; }));
  EXPECT_EQ(RunHaldsvc("status").output, "Haldsvc: running (state 4)\n");

  // Started again, it is where "start" wants it.
  r = RunHaldsvc("start");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.output, "Haldsvc: running (it was running already)\n");
  EXPECT_FALSE(mgr.StartService("Haldsvc"));
  EXPECT_EQ(mgr.GetError(), 1056u);

  // Pause and continue; a stop while paused still ends the service.
  EXPECT_TRUE(mgr.PauseService("Haldsvc")) << mgr.GetError();
  EXPECT_TRUE(WaitFor([&] { return State() == sc::SERVICE_PAUSED; }));
  EXPECT_TRUE(mgr.ContinueService("Haldsvc")) << mgr.GetError();
  EXPECT_TRUE(WaitFor([&] { return State() == sc::SERVICE_RUNNING; }));
  EXPECT_TRUE(mgr.PauseService("Haldsvc"));
  EXPECT_TRUE(WaitFor([&] { return State() == sc::SERVICE_PAUSED; }));

  r = RunHaldsvc("stop");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(State(), sc::SERVICE_STOPPED);  // stop waits until the service has stopped
  EXPECT_FALSE(mgr.StopService("Haldsvc"));
  EXPECT_EQ(mgr.GetError(), 1062u);

  r = RunHaldsvc("remove");
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_EQ(ServerRows(), 0);
  EXPECT_NE(Events().find("Service being removed by"), std::string::npos);
  EXPECT_FALSE(mgr.StartService("Haldsvc"));
  EXPECT_EQ(mgr.GetError(), 1060u);
  r = RunHaldsvc("remove");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.output.find("Removing failed, please see Application Log for details\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(error 1060)"), std::string::npos) << r.output;
}

TEST_P(VerbsTest, InstallNameDefaultsEachValueAndWithoutVerbItIsNoService) {
  Result r = RunHaldsvc("install Other");
  ASSERT_EQ(r.rc, 0) << r.output;
  CSvcMgr mgr;
  ASSERT_TRUE(mgr.Open());
  sc::ServiceConfig cfg;
  ASSERT_TRUE(mgr.QueryConfig("Other", cfg));
  EXPECT_EQ(cfg.displayName, "Haldsvc");
  EXPECT_EQ(cfg.binaryPath, HALDSVC_PATH);
  EXPECT_EQ(RunHaldsvc("remove Other").rc, 0);

  // Started by hand without a verb, outside the service manager: it reports, shows every verb and
  // fails; so do an unknown verb and too many words.
  r = RunHaldsvc("");
  EXPECT_NE(Events().find("1063"), std::string::npos) << Events();
  for (const char* args : {"", "frobnicate", "a b c d e"}) {
    SCOPED_TRACE(args);
    r = args == std::string("") ? r : RunHaldsvc(args);
    EXPECT_EQ(r.rc, 1);
    for (const char* verb : {"install", "remove", "start", "stop", "run"})
      EXPECT_NE(r.output.find(std::string(" ") + verb), std::string::npos) << verb << " in\n" << r.output;
  }
}

// A service installed under another name starts and stops under it, and start parameters reach it:
// "-I" writes the process id to the debug log, which lies in the folder the settings name.
TEST_P(VerbsTest, AnotherNameStartsStopsAndTakesStartParameters) {
  const std::string folder = dir_.file("service");
  const std::string conf = dir_.file("haldsvc.conf");
  testutil::WriteFile(conf, "cups_server = " + dir_.file("no-cups.sock") + "\nreply_bind_address = 127.0.0.1\n" +
                                "cups_spool_folder = " + dir_.file("spool") + "\n" +
                                "client_tcp_port = " + std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n" +
                                "reply_tcp_port = " + std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n" +
                                "service_folder = " + folder + "\n");
  setenv("HALD_CONFIG", conf.c_str(), 1);
  setenv("HALD_RUNTIME_DIR", dir_.file("pipes").c_str(), 1);
  ASSERT_EQ(RunHaldsvc("install Other").rc, 0);
  Result r = RunHaldsvc("start Other");
  EXPECT_EQ(r.rc, 0) << r.output << Events();
  EXPECT_TRUE(WaitFor([&] { return State("Other") == sc::SERVICE_RUNNING; })) << Events();
  EXPECT_EQ(Events().find("RegisterServiceCtrlHandler failed"), std::string::npos) << Events();
  EXPECT_EQ(RunHaldsvc("stop Other").rc, 0);
  EXPECT_EQ(State("Other"), sc::SERVICE_STOPPED);

  CSvcMgr mgr;
  ASSERT_TRUE(mgr.Open());
  const char* params[] = {"-I", "/d"};
  ASSERT_TRUE(mgr.StartService("Other", 2, params)) << mgr.GetError();
  ASSERT_TRUE(WaitFor([&] { return State("Other") == sc::SERVICE_RUNNING; }));
  auto pidText = testutil::ReadFile(dir_.file("run/other.pid"));
  const long pid = std::atol(std::string(pidText.begin(), pidText.end()).c_str());
  char line[64];
  std::snprintf(line, sizeof line, "Haldsvc: pid %#lx %ld\r\n", pid, pid);
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(folder))
    if (f.path().extension() == ".Log") {
      auto bytes = testutil::ReadFile(f.path().string());
      log.append(bytes.begin(), bytes.end());
    }
  EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  EXPECT_EQ(RunHaldsvc("remove Other").rc, 0);
  EXPECT_EQ(State("Other"), 0u);  // no longer installed
  unsetenv("HALD_CONFIG");
}

// Console mode runs the service in the foreground until Ctrl-C or SIGTERM, and then leaves cleanly,
// stopping only itself. Beside a service that runs it does not start, and says why; settings it
// cannot work with are said on the console.
TEST_P(VerbsTest, ConsoleModeStopsOnCtrlCAndSigtermAndRunsAlone) {
  // Kept to this test's folder: no CUPS, the update pipe in a private folder, replies on loopback.
  const std::string conf = dir_.file("haldsvc.conf");
  const std::string settings = "cups_server = " + dir_.file("no-cups.sock") + "\nreply_bind_address = 127.0.0.1\n" +
                               "cups_spool_folder = " + dir_.file("spool") + "\n" +
                               "client_tcp_port = " + std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) +
                               "\nreply_tcp_port = " + std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n";
  testutil::WriteFile(conf, settings);
  setenv("HALD_CONFIG", conf.c_str(), 1);
  setenv("HALD_RUNTIME_DIR", dir_.file("pipes").c_str(), 1);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "Ctrl-C" : "SIGTERM");
    db_->Exec(Render("DELETE FROM [PrintServers]"));
    std::string output;
    EXPECT_EQ(RunConsole(sig, output), 0) << output;
    EXPECT_EQ(output.rfind("Server started as a console application\n", 0), 0u) << output;
  }

  // Beside the installed service that runs: refused at once, and the service goes on.
  ASSERT_EQ(RunHaldsvc("install").rc, 0);
  ASSERT_EQ(RunHaldsvc("start").rc, 0);
  ASSERT_TRUE(WaitFor([&] { return State() == sc::SERVICE_RUNNING && Master() == "1"; }));
  std::string output;
  EXPECT_EQ(RunConsole(0, output), 1) << output;
  EXPECT_NE(output.find("haldsvc is already running (process "), std::string::npos) << output;
  EXPECT_EQ(output.find("Server started"), std::string::npos) << output;
  EXPECT_EQ(State(), sc::SERVICE_RUNNING);
  EXPECT_EQ(RunHaldsvc("stop").rc, 0);
  EXPECT_EQ(RunHaldsvc("remove").rc, 0);

  // Settings it cannot work with: each problem on the console, and no start.
  testutil::WriteFile(conf, settings + "colour = blue\ncups_spool_folder = " + dir_.file("no-spool") + "\n");
  output.clear();
  EXPECT_EQ(RunConsole(0, output), 1) << output;
  EXPECT_NE(output.find("unknown setting colour"), std::string::npos) << output;
  EXPECT_NE(output.find("(cups_spool_folder) does not exist"), std::string::npos) << output;
  EXPECT_NE(Events().find("(cups_spool_folder) does not exist"), std::string::npos) << Events();
  unsetenv("HALD_CONFIG");
}

// Ctrl-C while another program holds the database locked: the stop waits for the database step
// under way, and says so rather than falling silent for half a minute.
TEST_P(VerbsTest, CtrlCSaysWhatTheStopWaitsFor) {
  if (GetParam() != Kind::SQLite) GTEST_SKIP() << "a lock another program holds on an SQLite file";
  const std::string conf = dir_.file("haldsvc.conf");
  testutil::WriteFile(conf, "cups_server = " + dir_.file("no-cups.sock") + "\nreply_bind_address = 127.0.0.1\n" +
                                "cups_spool_folder = " + dir_.file("spool") + "\nclient_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\nreply_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\nservice_folder = " +
                                dir_.file("service") + "\n");
  setenv("HALD_CONFIG", conf.c_str(), 1);
  // Another program (sqlite3 of Python) holds the file locked until its input ends.
  const std::string& connect = db_->ConnectString();
  const std::size_t at = connect.find("Database=") + 9;
  const std::string file = connect.substr(at, connect.find(';', at) - at);
  const std::string locked = dir_.file("locked");
  const std::string holder = "python3 -c \"import sqlite3, sys; c = sqlite3.connect(sys.argv[1], isolation_level=None); "
                             "c.execute('BEGIN EXCLUSIVE'); open(sys.argv[2], 'w').close(); sys.stdin.read()\" '" +
                             file + "' '" + locked + "'";
  FILE* lock = popen(holder.c_str(), "we");  // the service must not hold the holder's input open
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(locked); }));
  // Ctrl-C once the service has begun its first database step, which waits for the lock: it has
  // the database file open (the log line comes before the step, and a stop asked before the step
  // begins has nothing to wait for).
  auto waiting = [&] {
    std::string log;
    for (const auto& f : std::filesystem::directory_iterator(dir_.file("service"))) {
      auto bytes = testutil::ReadFile(f.path().string());
      log.append(bytes.begin(), bytes.end());
    }
    return log.find("Database_TestConnectivity") != std::string::npos && ConsoleHasOpen(file);
  };
  std::string output;
  bool said = false;
  RunConsole(
      SIGINT, output,
      [&](const std::string& text) {
        if (said || text.find("Stopping: waiting for the database") == std::string::npos) return;
        said = true;
        pclose(lock);
      },
      waiting);
  if (!said) pclose(lock);
  EXPECT_TRUE(said) << output;
  unsetenv("HALD_CONFIG");
}

// "start" answers only when the service has come up or has ended. One that ends in its start-up (here
// without its data source) fails the verb with its reason, "status" keeps that reason, and the event
// log has no "Service started"; a real start and stop say both. Whoever may not run services is
// told so at once.
TEST_P(VerbsTest, StartWaitsForTheServiceAndSaysWhyItEnded) {
  const std::string conf = dir_.file("haldsvc.conf");
  testutil::WriteFile(conf, "cups_server = " + dir_.file("no-cups.sock") + "\nreply_bind_address = 127.0.0.1\n" +
                                "cups_spool_folder = " + dir_.file("spool") + "\n" + "client_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n" + "reply_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n");
  setenv("HALD_CONFIG", conf.c_str(), 1);
  ASSERT_EQ(RunHaldsvc("install").rc, 0);

  const std::string ini = getenv("ODBCINI") ? getenv("ODBCINI") : "";
  testutil::WriteFile(dir_.file("empty.ini"), "");
  setenv("ODBCINI", dir_.file("empty.ini").c_str(), 1);
  Result r = RunHaldsvc("start");
  setenv("ODBCINI", ini.c_str(), 1);
  EXPECT_EQ(r.rc, 1) << r.output;
  EXPECT_EQ(r.output.rfind("Starting failed\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("The data source \"Varnholt\" is not defined"), std::string::npos) << r.output;
  EXPECT_EQ(State(), sc::SERVICE_STOPPED);
  r = RunHaldsvc("status");
  EXPECT_EQ(r.output.rfind("Haldsvc: stopped (state 1)\n  stopped: The data source \"Varnholt\" is not defined", 0), 0u)
      << r.output;
  EXPECT_EQ(Events().find("Service started"), std::string::npos) << Events();

  r = RunHaldsvc("start");
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_EQ(r.output, "Haldsvc: running\n");
  EXPECT_EQ(State(), sc::SERVICE_RUNNING);
  EXPECT_NE(Events().find("Service started"), std::string::npos) << Events();
  EXPECT_EQ(RunHaldsvc("stop").rc, 0);
  EXPECT_NE(Events().find("Service stopped"), std::string::npos) << Events();

  // Another user: refused as such (not a time-out after a wait).
  chmod(dir_.path().c_str(), 0755);
  chmod(dir_.file("reg").c_str(), 0755);
  r = RunHaldsvc("start", "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  EXPECT_EQ(r.rc, 1) << r.output;
  EXPECT_NE(r.output.find("(error 5)"), std::string::npos) << r.output;
  EXPECT_EQ(RunHaldsvc("remove").rc, 0);
  unsetenv("HALD_CONFIG");
}

// Each verb says what it did, and the exit codes are those init scripts and systemd expect: a
// start of a running service succeeds, "status" of a stopped one exits with 3. What the settings
// file holds that the service cannot use is shown by "start". Without a verb the program lists the
// verbs, also while the service runs.
TEST_P(VerbsTest, VerbsSayWhatTheyDidWithTheCodesScriptsExpect) {
  const std::string conf = dir_.file("haldsvc.conf");
  testutil::WriteFile(conf, "cups_server = " + dir_.file("no-cups.sock") + "\nreply_bind_address = 127.0.0.1\n" +
                                "cups_spool_folder = " + dir_.file("spool") + "\ncolour = blue\n" + "client_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n" + "reply_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n");
  setenv("HALD_CONFIG", conf.c_str(), 1);
  Result r = RunHaldsvc("install");
  ASSERT_EQ(r.rc, 0) << r.output;
  EXPECT_NE(r.output.find("Haldsvc installed with the service supervisor"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("registered as print server " + key_ + " (the master)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("haldsvc start"), std::string::npos) << r.output;

  r = RunHaldsvc("start");
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_NE(r.output.find("warning: " + conf + ":4: unknown setting colour"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Haldsvc: running\n"), std::string::npos) << r.output;
  r = RunHaldsvc("status");
  EXPECT_EQ(r.rc, 0) << r.output;
  r = RunHaldsvc("");
  EXPECT_EQ(r.rc, 1);
  for (const char* verb : {"install", "remove", "start", "stop", "status", "run"})
    EXPECT_NE(r.output.find(std::string(" ") + verb), std::string::npos) << verb << " in\n" << r.output;
  EXPECT_EQ(State(), sc::SERVICE_RUNNING);

  r = RunHaldsvc("stop");
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_NE(r.output.find("Haldsvc stopped"), std::string::npos) << r.output;
  r = RunHaldsvc("stop");
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_EQ(r.output, "Haldsvc was not running.\n");
  EXPECT_EQ(RunHaldsvc("status").rc, 3);
  EXPECT_EQ(RunHaldsvc("remove").rc, 0);
  unsetenv("HALD_CONFIG");
}

// Who may not control services is told so ("access denied", 5) by every verb, whether the
// services' records are closed to them (as on an installed system) or not; a command that fails
// that way, or names a service that does not exist, changes nothing: the service runs on, this
// server keeps its row.
TEST_P(VerbsTest, RefusedOrMistypedCommandsChangeNothing) {
  const std::string conf = dir_.file("haldsvc.conf");
  testutil::WriteFile(conf, "cups_server = " + dir_.file("no-cups.sock") + "\nreply_bind_address = 127.0.0.1\n" +
                                "cups_spool_folder = " + dir_.file("spool") + "\n" + "client_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n" + "reply_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n");
  setenv("HALD_CONFIG", conf.c_str(), 1);
  ASSERT_EQ(RunHaldsvc("install").rc, 0);
  ASSERT_EQ(RunHaldsvc("start").rc, 0);
  ASSERT_TRUE(WaitFor([&] { return State() == sc::SERVICE_RUNNING && Master() == "1"; }));
  auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(State(), sc::SERVICE_RUNNING) << what;
    EXPECT_EQ(ServerRows(), 1) << what;
  };

  Result r = RunHaldsvc("remove Haldsvcx");
  EXPECT_EQ(r.rc, 1) << r.output;
  EXPECT_NE(r.output.find("(error 1060)"), std::string::npos) << r.output;
  unchanged("remove Haldsvcx");

  const std::string other = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  chmod(dir_.path().c_str(), 0755);
  for (mode_t registry : {0700, 0755}) {
    chmod(dir_.file("reg").c_str(), registry);
    for (const char* verb : {"status", "start", "stop", "remove"}) {
      const std::string what = std::string(verb) + (registry == 0700 ? " (records closed)" : " (records open)");
      if (registry == 0755 && std::string(verb) == "status") continue;  // may be read by anyone
      r = RunHaldsvc(verb, other);
      EXPECT_NE(r.rc, 0) << what << ": " << r.output;
      EXPECT_NE(r.output.find("(error 5)"), std::string::npos) << what << ": " << r.output;
      unchanged(what);
    }
  }
  chmod(dir_.file("reg").c_str(), 0755);
  EXPECT_EQ(RunHaldsvc("stop").rc, 0);
  EXPECT_EQ(RunHaldsvc("remove").rc, 0);
  EXPECT_EQ(ServerRows(), 0);
  unsetenv("HALD_CONFIG");
}

// What the package's removal runs: the service stops, and CUPS gets back its queue as it was
// before the service held it (started, under the default policy, no companion, no hold policies
// in cupsd.conf), so a job printed afterwards prints; this server's row goes.
TEST_P(VerbsTest, GivebackLeavesCupsAsItWasBeforeTheService) {
  HALD_REQUIRE_CUPS(cups);
  const std::string queue = std::string("verbs-gb-") + (GetParam() == Kind::SQLite ? "s" : "p");
  ASSERT_EQ(cups->Run("lpadmin -p " + queue + " -E -v file:///dev/null"), 0);
  const std::string conf = dir_.file("haldsvc.conf");
  testutil::WriteFile(conf, "cups_server = " + cups->socket() + "\ncups_spool_folder = " + cups->requestRoot() +
                                "\nreply_bind_address = 127.0.0.1\nclient_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\nreply_tcp_port = " +
                                std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) + "\n");
  setenv("HALD_CONFIG", conf.c_str(), 1);
  ASSERT_EQ(RunHaldsvc("install").rc, 0);
  Result r = RunHaldsvc("start");
  ASSERT_EQ(r.rc, 0) << r.output;
  const std::string quiet = " >/dev/null 2>&1";
  ASSERT_TRUE(WaitFor([&] { return cups->Run("lpstat -p " + queue + ".hald" + quiet) == 0; })) << "never held";
  ASSERT_TRUE(WaitFor([&] { return PrinterAttribute(cups->socket(), queue, "printer-op-policy") == "hald-hold"; }));

  r = RunHaldsvc("giveback");
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_EQ(State(), sc::SERVICE_STOPPED) << r.output;
  EXPECT_EQ(ServerRows(), 0);
  EXPECT_NE(cups->Run("lpstat -p " + queue + ".hald" + quiet), 0) << "the companion stayed";
  EXPECT_EQ(PrinterAttribute(cups->socket(), queue, "printer-op-policy"), "default");
  auto bytes = testutil::ReadFile(cups->folder() + "/cupsd.conf");
  const std::string cupsd(bytes.begin(), bytes.end());
  EXPECT_EQ(cupsd.find("hald-hold"), std::string::npos) << cupsd;
  // Printing goes on under CUPS's own rules.
  testutil::WriteFile(dir_.file("page.txt"), "one page\n");
  ASSERT_EQ(cups->Run("lp -d " + queue + " " + dir_.file("page.txt") + quiet), 0);
  EXPECT_TRUE(WaitFor([&] {
    return cups->Run("lpstat -W completed -o " + queue + " | grep -q '^" + queue + "-'") == 0;
  })) << "the job did not print";
  EXPECT_EQ(RunHaldsvc("remove").rc, 0);
  cups->Run("lpadmin -x " + queue);
  unsetenv("HALD_CONFIG");
}

INSTANTIATE_TEST_SUITE_P(Databases, VerbsTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
