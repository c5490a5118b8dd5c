// Service control of a print server from the console: the ssh command line and what may not go
// into it, the spawn transport's output, exit status and time-out, reading the remote service
// program's answers, and restart waiting for the stop before it starts.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <cctype>
#include <unistd.h>

#include "console/servers/ServerServiceControl.h"

using namespace console;
using namespace std::chrono_literals;

namespace {

// Answers each run from a script of results and keeps the command lines.
class ScriptTransport : public RemoteTransport {
 public:
  TransportResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override {
    std::lock_guard<std::mutex> l(m);
    runs.push_back(argv);
    timeouts.push_back(timeout);
    if (answers.empty()) return {};
    TransportResult r = answers.front();
    answers.pop_front();
    return r;
  }
  std::mutex m;
  std::deque<TransportResult> answers;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::chrono::milliseconds> timeouts;
};

TransportResult Exit(int code, const std::string& output) {
  TransportResult r;
  r.exitCode = code;
  r.output = output;
  return r;
}

TransportResult TimedOut() {
  TransportResult r;
  r.timedOut = true;
  return r;
}

RemoteSettings Settings(const std::string& user = {}) {
  RemoteSettings s;
  s.user = user;
  s.connectTimeout = 7s;
  s.commandTimeout = 1500ms;
  return s;
}

TEST(SshServiceControl, CommandLineIsBatchModeWithTimeOutsAndNoOptionsFromNames) {
  auto t = std::make_shared<ScriptTransport>();
  SshServiceControl ps("ps-7.example", "Haldsvc", Settings("printadm"), t);
  EXPECT_EQ(ps.CommandLine("status"),
            (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=7", "-l", "printadm", "--",
                                      "ps-7.example", "haldsvc status Haldsvc"}));
  // A host, user or service that could be an option or a shell word is never run.
  struct Case {
    std::string host, user, service;
  };
  const Case refused[] = {{"-oProxyCommand=touch x", "", "Haldsvc"}, {"ps1;reboot", "", "Haldsvc"},
                          {"ps1", "-F/tmp/x", "Haldsvc"},           {"ps1", "", "Haldsvc; rm -rf /"},
                          {"", "", "Haldsvc"},                      {"ps 1", "", "Haldsvc"}};
  for (const Case& c : refused) {
    SshServiceControl bad(c.host, c.service, Settings(c.user), t);
    EXPECT_TRUE(bad.CommandLine("start").empty()) << c.host << " " << c.user << " " << c.service;
    EXPECT_EQ(bad.Query(), kServiceNotInstalled);
    EXPECT_EQ(bad.Start().error, kErrorInvalidName);
  }
  EXPECT_TRUE(t->runs.empty());
}

TEST(SshServiceControl, AnswersKeepTheServiceManagersNumbers) {
  auto t = std::make_shared<ScriptTransport>();
  SshServiceControl ps("ps1", "Haldsvc", Settings(), t);
  // A stopped service's status exits with 3, as init scripts expect; a failed query with 4 (1 from
  // older servers).
  t->answers = {Exit(0, "Haldsvc: running (state 4)\n"),
                Exit(0, "Haldsvc: pending (state 3)\n"),
                Exit(3, "Haldsvc: stopped (state 1)\n"),
                Exit(4, "Query failed\n  The specified service does not exist as an installed service. (error 1060)\n"),
                Exit(1, "Query failed\n  The specified service does not exist as an installed service. (error 1060)\n"),
                Exit(255, "ssh: Could not resolve hostname ps1\n"),
                TimedOut(),
                Exit(0, "garbage")};
  for (int want : {4, 3, 1, -1, -1, -1, -1, -1}) EXPECT_EQ(ps.Query(), want);

  t->answers = {Exit(0, ""), Exit(1, "Starting failed\n  An instance of the service is already running. (error 1056)\n"),
                Exit(255, "ssh: connect to host ps1 port 22: Connection refused\n"), TimedOut(),
                Exit(127, "sh: haldsvc: not found\n")};
  for (DWORD want : {DWORD{0}, DWORD{1056}, kErrorServerUnavailable, kErrorServiceRequestTimeout, DWORD{1}})
    EXPECT_EQ(ps.Start().error, want);
  t->answers = {Exit(0, "")};
  EXPECT_EQ(ps.Stop().error, 0u);
  EXPECT_EQ(t->runs.back().back(), "haldsvc stop Haldsvc");
  for (auto timeout : t->timeouts) EXPECT_EQ(timeout, 1500ms);
}

// A failed start is said in words, with the reason the remote side gave (ssh's, or the service
// program's, which says why the service ended), never as a bare number.
TEST(SshServiceControl, FailuresSayWhyInWords) {
  struct Case {
    TransportResult answer;
    DWORD error;
    const char* text;
  };
  const Case cases[] = {
      {Exit(255, "ssh: connect to host ps1 port 22: Connection refused\r\n"), kErrorServerUnavailable,
       "The server could not be reached. (error 1722)\nssh: connect to host ps1 port 22: Connection refused"},
      {Exit(1, "Starting failed\n  The service ended during its start: no data source \"Varnholt\" (error 1066)\n"),
       1066, "The service ended during its start: no data source \"Varnholt\" (error 1066)"},
      {Exit(1, "Starting failed\n  An instance of the service is already running. (error 1056)\n"), 1056,
       "An instance of the service is already running. (error 1056)"},
      {Exit(127, "sh: 1: haldsvc: not found\n"), 1, "Incorrect function. (error 1)\nsh: 1: haldsvc: not found"},
      {TimedOut(), kErrorServiceRequestTimeout,
       "The service did not respond to the start or control request in a timely fashion. (error 1053)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = std::make_shared<ScriptTransport>();
    t->answers = {c.answer};
    SshServiceControl ps("ps1", "Haldsvc", Settings(), t);
    const ControlResult r = ps.Start();
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(ControlFailureText(r), c.text);
  }
}

TEST(SpawnTransport, OutputExitStatusTimeOutAndMissingProgram) {
  SpawnTransport t;
  TransportResult r = t.Run({"/bin/sh", "-c", "echo out; echo err >&2; read x; exit 3"}, 10s);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.output, "out\nerr\n");  // standard input is empty, so "read" does not wait

  // A program that never answers is ended at its time-out, with what it started.
  const auto start = std::chrono::steady_clock::now();
  r = t.Run({"/bin/sh", "-c", "sleep 30 & sleep 30"}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_LT(took, 5s);

  r = t.Run({"/nonexistent/ssh", "host"}, 1s);
  EXPECT_EQ(r.spawnError, 2u);
}

// A service whose states follow a script of queries; starting succeeds only once it is stopped.
class ScriptedService : public ServerServiceControl {
 public:
  int Query() override {
    ++queries;
    if (!states.empty()) {
      current = states.front();
      states.pop_front();
    }
    return current;
  }
  ControlResult Start() override {
    log.push_back("start");
    if (current != 1) return {1056, {}};
    current = endsAtOnce ? 1 : 4;
    return {};
  }
  ControlResult Stop() override {
    log.push_back("stop");
    if (current != 4) return {1062, {}};
    return {};
  }
  std::string StatusText(DWORD* exitCode) override {
    *exitCode = endsAtOnce ? 1066 : 0;
    return endsAtOnce ? "stopped: the settings name no spool folder" : "";
  }
  bool endsAtOnce = false;
  int current = 4;
  int queries = 0;
  std::deque<int> states;
  std::vector<std::string> log;
};

TEST(ServiceWaits, RestartWaitsUntilStoppedAndGivesUpAtTheTimeOut) {
  const ServiceWaits waits{2000ms, 1ms};
  ScriptedService svc;
  svc.states = {3, 3, 3, 1};  // stop pending three times, then stopped
  EXPECT_EQ(Restart(svc, waits).error, 0u);
  EXPECT_EQ(svc.log, (std::vector<std::string>{"stop", "start"}));
  EXPECT_EQ(svc.current, 4);

  // A stopped service: the stop fails unseen and the start goes ahead.
  ScriptedService stopped;
  stopped.current = 1;
  EXPECT_EQ(Restart(stopped, waits).error, 0u);
  EXPECT_EQ(stopped.log, (std::vector<std::string>{"stop", "start"}));

  // One that never stops is not started.
  ScriptedService hung;
  hung.states = {3};
  EXPECT_EQ(Restart(hung, ServiceWaits{50ms, 5ms}).error, kErrorServiceRequestTimeout);
  EXPECT_EQ(hung.log, (std::vector<std::string>{"stop"}));
}

// A service that comes up and ends in its start-up has not started: the start fails with its exit
// code and its own words.
TEST(ServiceWaits, AStartThatEndsAtOnceFailsWithTheServicesReason) {
  ScriptedService svc;
  svc.current = 1;
  svc.endsAtOnce = true;
  const ControlResult r = StartAndSettle(svc, ServiceWaits{2000ms, 1ms});
  EXPECT_EQ(r.error, 1066u);
  EXPECT_EQ(ControlFailureText(r), "The service ended during its start: the settings name no spool folder (error 1066)");
}

TEST(ServerNames, ThisComputerAndHostNames) {
  EXPECT_EQ(HostOfServer("\\\\PS1"), "PS1");
  EXPECT_EQ(HostOfServer("ps1.example"), "ps1.example");
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::string own(name);
  own = own.substr(0, own.find('.'));
  for (char& c : own) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(IsThisComputer("\\\\" + own));
  EXPECT_TRUE(IsThisComputer("localhost"));
  EXPECT_FALSE(IsThisComputer("\\\\" + own + "X-OTHER"));
}

}  // namespace
