/*
 * Starts, stops and queries a service either through the local service manager or by running a
 * command over ssh, behind one interface. The factory picks the implementation from the server's
 * name; StartAndSettle, StopAndSettle and Restart then work on the interface alone, sending a
 * request and polling Query through Follow. On the remote path CommandLine builds the arguments, a
 * transport runs them, and NumberAfter and ReasonOf take the state, the error number and the words
 * out of the printed output. ControlFailureText turns the final result into text for display.
 */
#include "console/servers/ServerServiceControl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "console/Profile.h"
#include "platform/directory/Directory.h"
#include "platform/svcctl/ServiceControl.h"

extern char** environ;

namespace console {

namespace sc = platform::svcctl;

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

// Closes the manager and service handles on every way out.
struct Handles {
  // Both start as null, so the destructor closes just what Open managed to open; the service goes
  // first because it was opened through the manager.
  sc::SC_HANDLE manager = nullptr;
  sc::SC_HANDLE service = nullptr;
  ~Handles() {
    if (service) sc::CloseServiceHandle(service);
    if (manager) sc::CloseServiceHandle(manager);
  }
  // False (with the error in svcctl's last error) when either cannot be opened.
  bool Open(const std::string& name) {
    manager = sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
    if (!manager) return false;
    service = sc::OpenService(manager, name.c_str(), sc::SERVICE_ALL_ACCESS);
    return service != nullptr;
  }
};

// Host, user and service names go to ssh and then to a remote shell: only plain name characters,
// and nothing that ssh could read as an option.
bool PlainWord(const std::string& s) {
  // The leading hyphen is refused separately because hyphens are allowed further on: "print-01"
  // passes, "-print01" does not. An empty word is refused too, as it would shift the meaning of
  // the arguments after it.
  if (s.empty() || s.size() > 255 || s[0] == '-') return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
  });
}

// The number after `key` in the program's output ("(state 4)", "(error 1060)"), or -1.
long NumberAfter(const std::string& text, const std::string& key) {
  // Searches from the end, so when the key occurs more than once the last number counts.
  const std::size_t at = text.rfind(key);
  if (at == std::string::npos) return -1;
  std::size_t i = at + key.size();
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  long value = 0;
  // The bound on value stops the loop after nine significant digits, which keeps the result within
  // a 32-bit long. "(error 1060)" with the key "(error " gives 1060.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000000; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Follows the state until `done` says so or the wait ends; the last state seen.
template <class Done>
int Follow(ServerServiceControl& control, const ServiceWaits& waits, Done done) {
  // A steady clock is used so that a change of the system time neither shortens nor stretches the
  // wait. The state is asked at least once, even with a wait of zero, and a slow Query can carry
  // the whole past the end by its own length.
  const auto end = std::chrono::steady_clock::now() + waits.settle;
  int state = control.Query();
  while (!done(state) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(waits.poll);
    state = control.Query();
  }
  return state;
}

bool Stopped(int state) {
  // A service that cannot be opened or asked counts as stopped as well, so a stop does not wait
  // out the full time for it.
  return state == static_cast<int>(sc::SERVICE_STOPPED) || state == kServiceNotInstalled;
}

// The service manager's failure, with the words that came with it.
ControlResult ManagerFailure() { return {sc::GetLastError(), sc::GetLastErrorText()}; }

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// What the service program (or ssh) said on a failure: its lines without the heading the program
// puts first ("Starting failed") and without the "(error N)" it ends with, which is shown as a
// number. At most a few lines of it.
std::string ReasonOf(const std::string& output) {
  // Example: "Starting failed\nAccess denied (error 5)" gives two lines; the first is dropped as a
  // heading, the number is cut from the second, and "Access denied" remains.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= output.size() && lines.size() < 8) {
    const std::size_t end = std::min(output.find('\n', at), output.size());
    std::string line = Trimmed(output.substr(at, end - at));
    if (!line.empty()) lines.push_back(std::move(line));
    at = end + 1;
  }
  // The text " failed" is seven characters long, so the size check makes compare start inside the
  // line and asks for at least one character before it.
  if (!lines.empty() && lines.front().size() > 7 && lines.front().compare(lines.front().size() - 7, 7, " failed") == 0)
    lines.erase(lines.begin());
  std::string reason;
  for (const std::string& line : lines) reason += (reason.empty() ? "" : "\n") + line;
  // The number is cut only when it closes the text and stands on the last line; an "(error N)" in
  // the middle is part of the explanation and stays. An empty reason never reaches back(), because
  // rfind has found nothing.
  const std::size_t code = reason.rfind(" (error ");
  if (code != std::string::npos && reason.back() == ')' && reason.find('\n', code) == std::string::npos)
    reason.erase(code);
  return reason.substr(0, 1000);
}

// Words for the numbers the page's own controls give, else the system's.
std::string ControlErrorWords(DWORD error) {
  switch (error) {
    case kErrorServerUnavailable: return "The server could not be reached.";
    case kErrorInvalidName: return "The server's or the service's name cannot be passed on to the server.";
    case sc::ERROR_SERVICE_SPECIFIC_ERROR: return {};  // the service's own reason says it
    default: return platform::Win32MessageText(error);
  }
}

}  // namespace

// Opens new handles for each query, so nothing is held open between polls. A failed open and a
// failed query give the same answer.
int LocalServiceControl::Query() {
  Handles h;
  if (!h.Open(service_)) return kServiceNotInstalled;
  sc::ServiceStatus status;
  if (!sc::QueryServiceStatus(h.service, &status)) return kServiceNotInstalled;
  return static_cast<int>(status.currentState);
}

ControlResult LocalServiceControl::Start() {
  Handles h;
  if (!h.Open(service_)) return ManagerFailure();
  return sc::StartService(h.service, 0, nullptr) ? ControlResult{} : ManagerFailure();
}

ControlResult LocalServiceControl::Stop() {
  Handles h;
  if (!h.Open(service_)) return ManagerFailure();
  sc::ServiceStatus status;
  return sc::ControlService(h.service, sc::SERVICE_CONTROL_STOP, &status) ? ControlResult{} : ManagerFailure();
}

// The exit code is set to 0 first, so the caller has a defined value on the early return as well.
std::string LocalServiceControl::StatusText(DWORD* exitCode) {
  if (exitCode) *exitCode = 0;
  Handles h;
  std::string text;
  sc::ServiceStatus status;
  if (!h.Open(service_) || !sc::QueryServiceStatus(h.service, &status)) return {};
  if (exitCode) *exitCode = status.win32ExitCode;
  sc::QueryServiceStatusText(h.service, &text);
  return text;
}

TransportResult SpawnTransport::Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  TransportResult r;
  if (argv.empty()) {
    r.spawnError = platform::kErrorInvalidParameter;
    return r;
  }
  int fds[2];
  // Close-on-exec keeps both pipe ends out of programs that other threads start meanwhile; a stray
  // copy of the write end would hold back the end of output. The dup2 copies made for the child do
  // not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.spawnError = platform::Win32FromErrno(errno);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so a time-out also ends what the program started.
  posix_spawnattr_setpgroup(&attr, 0);
  // The child would otherwise inherit the signal mask of the calling thread, and a blocked SIGTERM
  // would make the polite ending below useless.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end in a null pointer. Its entries point into argv's strings, which
  // outlive the spawn call.
  args.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent has to give up its copy of the write end, or read would not report the end of
  // output when the program finishes.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    r.spawnError = platform::Win32FromErrno(err);
    return r;
  }

  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waits in slices of at most a second; an empty slice or an interrupting signal leads back to
    // the check of the time left.
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    const ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every writer has closed its end
    // Output beyond the limit is still read but thrown away, so the program does not block on a
    // full pipe. With 65000 bytes kept and 4096 read, room is 536 and only that many are added.
    const std::size_t room = kMaxOutput - std::min(kMaxOutput, r.output.size());
    r.output.append(buf, std::min(room, static_cast<std::size_t>(got)));
  }
  close(fds[0]);
  if (r.timedOut) {
    // The negative number addresses the process group, whose id equals pid because the child was
    // spawned as leader of a group of its own.
    kill(-pid, SIGTERM);
    // A short grace, then the group is ended for good.
    for (int i = 0; i < 20; ++i) {
      // Polls without blocking, 20 times 10 ms, so about 200 ms in all. A child collected here
      // leaves exitCode at -1, and callers go by timedOut.
      if (waitpid(pid, nullptr, WNOHANG) == pid) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return r;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // WEXITSTATUS has a meaning only after a normal exit; a program ended by a signal gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

RemoteSettings RemoteSettings::FromProfile() {
  RemoteSettings s;
  s.user = GetProfileString("ServiceControl", "RemoteUser", "");
  s.remoteCommand = GetProfileString("ServiceControl", "RemoteCommand", s.remoteCommand);
  const int connect = GetProfileInt("ServiceControl", "ConnectTimeout", 5);
  const int command = GetProfileInt("ServiceControl", "CommandTimeout", 20);
  // The limits keep a mistyped profile value usable: 0 becomes 1 second and 1000 becomes 300.
  s.connectTimeout = std::chrono::seconds(std::clamp(connect, 1, 300));
  s.commandTimeout = std::chrono::seconds(std::clamp(command, 1, 600));
  return s;
}

// A null transport is replaced by a SpawnTransport, so transport_ can be used without a check.
SshServiceControl::SshServiceControl(std::string host, std::string service, RemoteSettings settings,
                                     std::shared_ptr<RemoteTransport> transport)
    : host_(std::move(host)),
      service_(std::move(service)),
      settings_(std::move(settings)),
      transport_(transport ? std::move(transport) : std::make_shared<SpawnTransport>()) {}

std::vector<std::string> SshServiceControl::CommandLine(const std::string& verb) const {
  if (!PlainWord(host_) || !PlainWord(service_) || (!settings_.user.empty() && !PlainWord(settings_.user)))
    return {};
  // ssh takes whole seconds and the cast cuts off fractions: 1500 ms gives 1, and 500 ms would
  // give 0 without the lower bound.
  const auto connectSeconds = std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(settings_.connectTimeout).count());
  // BatchMode stops ssh from asking for a password, which nobody could answer here. With the
  // defaults and user "ops", the list reads: ssh -o BatchMode=yes -o ConnectTimeout=5 -l ops --
  // host "haldsvc status service".
  std::vector<std::string> argv{settings_.sshProgram, "-o", "BatchMode=yes", "-o",
                                "ConnectTimeout=" + std::to_string(connectSeconds)};
  if (!settings_.user.empty()) {
    argv.push_back("-l");
    argv.push_back(settings_.user);
  }
  argv.push_back("--");
  argv.push_back(host_);
  // The remote command is one argument, because the shell on the other side splits it into words;
  // this is why remoteCommand may itself hold several.
  argv.push_back(settings_.remoteCommand + " " + verb + " " + service_);
  return argv;
}

std::string SshServiceControl::StatusOutput() {
  const std::vector<std::string> argv = CommandLine("status");
  if (argv.empty()) return {};
  const TransportResult r = transport_->Run(argv, settings_.commandTimeout);
  // "status" exits with 3 for a service that does not run (the LSB code).
  if (r.timedOut || r.spawnError || (r.exitCode != 0 && r.exitCode != 3)) return {};
  return r.output;
}

int SshServiceControl::Query() {
  // A failed run gives empty output, in which the key is not found, so it ends as
  // kServiceNotInstalled like a missing service.
  const long state = NumberAfter(StatusOutput(), "(state ");
  return state < 0 ? kServiceNotInstalled : static_cast<int>(state);
}

std::string SshServiceControl::StatusText(DWORD* exitCode) {
  if (exitCode) *exitCode = 0;
  // "Haldsvc: stopped (state 1)", then the service's words on its state, if any.
  const std::string output = StatusOutput();
  const std::size_t line = output.find('\n');
  return line == std::string::npos ? std::string() : ReasonOf(output.substr(line + 1));
}

ControlResult SshServiceControl::Control(const std::string& verb) {
  // An empty list means that a name was refused; it must not reach the transport, which would
  // report a different error.
  const std::vector<std::string> argv = CommandLine(verb);
  if (argv.empty()) return {kErrorInvalidName, {}};
  const TransportResult r = transport_->Run(argv, settings_.commandTimeout);
  if (r.spawnError) return {r.spawnError, {}};
  if (r.timedOut) return {kErrorServiceRequestTimeout, {}};
  if (r.exitCode == 0) return {};
  // The service program says why ("... (error 1056)"); ssh itself fails with 255 and says why.
  const long error = NumberAfter(r.output, "(error ");
  const std::string reason = ReasonOf(r.output);
  if (error > 0) return {static_cast<DWORD>(error), reason};
  // Reached when the output names no error number; 255 is the status ssh keeps for its own
  // failures, so it is told apart from a failing remote program.
  return {r.exitCode == 255 ? kErrorServerUnavailable : platform::kErrorInvalidFunction, reason};
}

ControlResult SshServiceControl::Start() { return Control("start"); }

ControlResult SshServiceControl::Stop() { return Control("stop"); }

std::string HostOfServer(const std::string& serverName) {
  std::size_t i = 0;
  while (i < serverName.size() && (serverName[i] == '\\' || serverName[i] == '/')) ++i;
  return serverName.substr(i);
}

bool IsThisComputer(const std::string& serverName) {
  const std::string host = Upper(HostOfServer(serverName));
  if (host.empty() || host == "." || host == "LOCALHOST" || host == "127.0.0.1") return true;
  // The buffer is zeroed and one byte is held back, so the name is terminated even if gethostname
  // cuts it short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  std::string own = Upper(name);
  if (host == own) return true;
  // The service registers its name up to the first dot.
  own = own.substr(0, own.find('.'));
  // Compares first labels, so "\\PRINT01.office" matches a computer that calls itself "print01".
  return host == own || host.substr(0, host.find('.')) == own;
}

ServiceControlFactory DefaultServiceControlFactory(const std::string& service, const RemoteSettings& settings) {
  // One transport serves the controls made by this factory; SpawnTransport has no fields, so calls
  // on different threads share no state through it.
  auto transport = std::make_shared<SpawnTransport>();
  return [service, settings, transport](const std::string& server) -> std::unique_ptr<ServerServiceControl> {
    if (IsThisComputer(server)) return std::make_unique<LocalServiceControl>(service);
    return std::make_unique<SshServiceControl>(HostOfServer(server), service, settings, transport);
  };
}

ControlResult StartAndSettle(ServerServiceControl& control, const ServiceWaits& waits) {
  ControlResult result = control.Start();
  if (result.error) return result;
  const int state =
      Follow(control, waits, [](int state) { return state != static_cast<int>(sc::SERVICE_START_PENDING); });
  // Any state but stopped keeps the accepted result, including a service still starting when the
  // wait ends.
  if (state != static_cast<int>(sc::SERVICE_STOPPED)) return result;
  // It came up and ended in its start-up: a failed start, in its own words.
  DWORD code = 0;
  std::string text = Trimmed(control.StatusText(&code));
  // The prefix is nine characters long: "stopped: no database" becomes "no database", which then
  // follows the sentence below.
  if (text.rfind("stopped: ", 0) == 0) text.erase(0, 9);
  result.error = code ? code : sc::ERROR_SERVICE_SPECIFIC_ERROR;
  result.reason = "The service ended during its start: " + (text.empty() ? "it said no reason; see the event log" : text);
  return result;
}

ControlResult StopAndSettle(ServerServiceControl& control, const ServiceWaits& waits) {
  ControlResult result = control.Stop();
  if (result.error) return result;
  Follow(control, waits, Stopped);
  return result;
}

// The result of the stop is dropped because a service that is not running may refuse it, and that
// must not keep it from being started. What counts is the state seen afterwards.
ControlResult Restart(ServerServiceControl& control, const ServiceWaits& waits) {
  (void)control.Stop();
  if (!Stopped(Follow(control, waits, Stopped))) return {kErrorServiceRequestTimeout, {}};
  return StartAndSettle(control, waits);
}

std::string ControlFailureText(const ControlResult& result) {
  std::string words = ControlErrorWords(result.error);
  std::string reason = Trimmed(result.reason);
  // Without words for the code, the reason takes their place and is not repeated below. Code 1066
  // with "No database" gives "No database (error 1066)", while 1722 with ssh's message gives the
  // standing sentence and its number first, then ssh's message on the next line.
  if (words.empty()) words.swap(reason);
  if (reason == words) reason.clear();
  std::string text = words.empty() ? "error " + std::to_string(result.error)
                                   : words + " (error " + std::to_string(result.error) + ")";
  if (!reason.empty()) text += "\n" + reason;
  return text;
}

}  // namespace console
