/*
 * Provides Win32-style service management: records live in the registry, while running state comes
 * from systemd through systemctl or from a supervisor built on files in a state folder. There a
 * service has a locked pid file that shows it is alive, a status file and a control socket.
 * Controlling programs open a manager handle, then a service handle, and act through it. In the
 * service's process the dispatcher runs the entry routine on a thread and passes controls to the
 * handler registered from there, while status reports go to the status file or to systemd. Errors
 * are kept per thread.
 */
#include "platform/svcctl/ServiceControl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/registry/Registry.h"

extern char** environ;

namespace platform::svcctl {

// Stands for both kinds of handle, and the flag tells them apart, so calls check it before they
// use the name. A service handle holds no configuration: calls that need the record read it from
// the registry again.
struct ScObject {
  bool manager = false;
  std::string name;  // service key name
};

// The status calls only test the pointer to this for null; the name they write under comes from
// the dispatcher's state.
struct StatusObject {
  std::string name;
};

// Owns the descriptor that carries the flock, so the database stays locked until that descriptor
// is closed.
struct LockObject {
  int fd;
};

namespace {

// Set on failure only: a call that succeeds leaves the previous error standing, so read it only
// after a failed call.
thread_local DWORD t_lastError = 0;
thread_local std::string t_lastErrorText;

// Returns false so that a bool function can end with it; functions that return a handle write
// "Fail(x), nullptr". The text is replaced each time, so words from an earlier failure do not
// stick to a new one.
bool Fail(DWORD error, std::string text = {}) {
  t_lastError = error;
  t_lastErrorText = std::move(text);
  return false;
}

std::string Lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char gives
  // for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

std::string ServiceKey(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

// Asks for the size first and then for the data. The result may still end in the stored NUL, which
// the callers strip, and a missing value looks the same as an empty one.
std::string TextValue(HKEY key, const char* value) {
  DWORD type = 0, size = 0;
  if (RegQueryValue(key, value, &type, nullptr, &size) != 0 || size == 0) return std::string();
  std::string s(size, '\0');
  if (RegQueryValue(key, value, &type, reinterpret_cast<std::uint8_t*>(s.data()), &size) != 0) return std::string();
  s.resize(size);
  return s;
}

DWORD SetText(HKEY key, const char* value, const std::string& s) {
  // The extra byte stores the terminating NUL with the text.
  return RegSetValue(key, value, kRegSz, reinterpret_cast<const std::uint8_t*>(s.c_str()),
                     static_cast<DWORD>(s.size() + 1));
}

DWORD SetDword(HKEY key, const char* value, DWORD v) {
  return RegSetValue(key, value, kRegDword, reinterpret_cast<const std::uint8_t*>(&v), sizeof v);
}

// Each name ends in a NUL and one more NUL ends the list: {"cups", "net"} is stored as 5 + 4 + 1 =
// 10 bytes, and an empty list as a single NUL.
DWORD SetDependencies(HKEY key, const std::vector<std::string>& dependencies) {
  std::string multi;
  for (auto& d : dependencies) multi += d + '\0';
  multi += '\0';
  return RegSetValue(key, "DependOnService", kRegMultiSz, reinterpret_cast<const std::uint8_t*>(multi.data()),
                     static_cast<DWORD>(multi.size()));
}

// A key under Services is a service when it records a program; other keys there (the event log's
// sources) are not. `error` (optional) receives why it was not read: 1060 for no such service, 5
// for whoever may not read the services' records.
bool ReadConfig(const std::string& name, ServiceConfig& out, DWORD* error = nullptr) {
  HKEY key = 0;
  // Preset, so that a key without a program also reports 1060; only a refused open changes it.
  if (error) *error = ERROR_SERVICE_DOES_NOT_EXIST;
  if (DWORD err = RegOpenKey(kHKeyLocalMachine, ServiceKey(name), &key)) {
    if (error && err == kErrorAccessDenied) *error = kErrorAccessDenied;
    return false;
  }
  std::string path = TextValue(key, "ImagePath");
  while (!path.empty() && path.back() == '\0') path.pop_back();
  if (path.empty()) {
    RegCloseKey(key);
    return false;
  }
  auto text = [&](const char* value) {
    std::string s = TextValue(key, value);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  };
  // The fallback also stands in for a value of another type, so a damaged record still yields a
  // usable number.
  auto dword = [&](const char* value, DWORD fallback) {
    DWORD v = fallback, type = 0, size = sizeof v;
    if (RegQueryValue(key, value, &type, reinterpret_cast<std::uint8_t*>(&v), &size) != 0 || type != kRegDword)
      return fallback;
    return v;
  };
  out = ServiceConfig{};
  out.name = name;
  out.displayName = text("DisplayName");
  out.binaryPath = path;
  out.startType = dword("Start", SERVICE_AUTO_START);
  out.serviceType = dword("Type", SERVICE_WIN32_OWN_PROCESS);
  out.errorControl = dword("ErrorControl", SERVICE_ERROR_NORMAL);
  std::string multi = TextValue(key, "DependOnService");
  // Splits at the NULs and skips empty pieces, which drops the list's closing NUL. For "a\0b\0\0"
  // it takes "a" at 0 and "b" at 2, finds nothing at 4 and stops at 5.
  for (std::size_t at = 0; at < multi.size();) {
    std::size_t end = multi.find('\0', at);
    if (end == std::string::npos) end = multi.size();
    if (end > at) out.dependencies.push_back(multi.substr(at, end - at));
    at = end + 1;
  }
  RegCloseKey(key);
  return true;
}

// Every recorded service, with its key name as it was installed, in name order.
std::vector<ServiceConfig> RecordedServices() {
  std::vector<ServiceConfig> all;
  HKEY key = 0;
  // A Services key that cannot be opened gives an empty list, which callers cannot tell from
  // having no services.
  if (RegOpenKey(kHKeyLocalMachine, kServicesKey, &key) != 0) return all;
  std::string name;
  for (DWORD i = 0; RegEnumKey(key, i, &name, nullptr, nullptr) == 0; ++i) {
    ServiceConfig cfg;
    if (ReadConfig(name, cfg)) all.push_back(std::move(cfg));
  }
  RegCloseKey(key);
  return all;
}

// The services that depend on `name`, directly or through others, each before the ones it depends
// on (so stopping them in this order never stops a service whose dependents still run).
std::vector<ServiceConfig> DependentsOf(const std::string& name, const std::vector<ServiceConfig>& all) {
  std::vector<ServiceConfig> order;
  // Holds lower-case names and starts with the service itself, so it is not listed as its own
  // dependent when the records form a circle.
  std::vector<std::string> seen{Lower(name)};
  auto known = [&](const std::string& n) { return std::find(seen.begin(), seen.end(), Lower(n)) != seen.end(); };
  auto visit = [&](auto& self, const std::string& of) -> void {
    for (auto& c : all) {
      if (known(c.name)) continue;
      if (std::none_of(c.dependencies.begin(), c.dependencies.end(),
                       [&](const std::string& d) { return Lower(d) == Lower(of); }))
        continue;
      // Marked before the recursion, so that a circle among the dependents ends instead of
      // recursing for ever.
      seen.push_back(Lower(c.name));
      self(self, c.name);
      // Added after its own dependents. If B depends on A and C on B, the visit to A finds B, the
      // visit to B finds C, and the order comes out as C, B.
      order.push_back(c);
    }
  };
  visit(visit, name);
  return order;
}

// Falls back to the numeric user id when the account has no passwd entry, so a lock's owner is not
// blank.
std::string CurrentUser() {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_name)
    return std::to_string(geteuid());
  return found->pw_name;
}

// --- supervisor files ---

std::string FileFor(const std::string& name, const char* suffix) { return StateFolder() + "/" + Lower(name) + suffix; }

// True when a live process holds the service's pid lock.
bool LockHeld(const std::string& name, pid_t* pid = nullptr) {
  int fd = open(FileFor(name, ".pid").c_str(), O_RDONLY | O_CLOEXEC);
  // A pid file that cannot be opened, such as one not yet created, reads as not running.
  if (fd < 0) return false;
  // The service holds an exclusive flock, so a shared one is refused while it lives. The kernel
  // drops the lock when the process ends, however it ends, so a pid file left behind does not look
  // like a running service.
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) flock(fd, LOCK_UN);
  // The number is read only under a held lock, since otherwise it may belong to a process long
  // gone. It is 0 when the holder has not written it yet.
  if (held && pid) {
    char buf[32] = "";
    ssize_t n = read(fd, buf, sizeof buf - 1);
    *pid = n > 0 ? static_cast<pid_t>(std::atol(buf)) : 0;
  }
  close(fd);
  return held;
}

// The status file: the status words and the writer's pid on the first line, the service's own
// words on its state (if any) on the second.
ServiceStatus ReadStatusFile(const std::string& name, std::string* text = nullptr) {
  ServiceStatus s;
  std::ifstream f(FileFor(name, ".status"));
  f >> s.currentState >> s.controlsAccepted >> s.win32ExitCode >> s.serviceSpecificExitCode >> s.checkPoint >> s.waitHint;
  // A missing or short file gives the default status as a whole, not a mixture of read and unread
  // fields.
  if (!f) s = ServiceStatus{};
  if (text) {
    text->clear();
    // The six numbers leave the writer's pid on the first line; this takes it away so that the
    // next getline starts at the service's words.
    std::string rest;
    std::getline(f, rest);
    if (f) std::getline(f, *text);
  }
  return s;
}

// The lock decides, not the file: without a holder the service is stopped, whatever its last
// status says.
bool SupervisorQuery(const std::string& name, ServiceStatus& out) {
  if (!LockHeld(name)) {
    out = ServiceStatus{};
    ServiceStatus last = ReadStatusFile(name);
    // The exit code counts only when the service itself reported that it had stopped. One that
    // died while its file still said running gives 0.
    out.win32ExitCode = last.currentState == SERVICE_STOPPED ? last.win32ExitCode : 0;
    return true;
  }
  out = ReadStatusFile(name);
  // While the process lives, a status that is absent or already says stopped is shown as start
  // pending, so a caller does not take the service for gone before its lock is released.
  if (out.currentState == 0 || out.currentState == SERVICE_STOPPED) out.currentState = SERVICE_START_PENDING;
  return true;
}

// Sends a control to the running service; its answer is its status after the control.
bool SupervisorControl(const std::string& name, DWORD control, ServiceStatus& out) {
  pid_t pid = 0;
  if (!LockHeld(name, &pid)) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = FileFor(name, ".ctl");
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // Saved now because the later calls may overwrite errno, and the choice between refusal and
  // fallback below depends on it.
  const int connectError = connected ? 0 : errno;
  bool sent = connected && send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control;
  if (sent) {
    pollfd p{fd, POLLIN, 0};
    // Six status fields and then an error number, in the order in which the dispatcher sends them;
    // both ends must change together.
    DWORD words[7];
    // The answer comes only after the service's handler has returned, hence the long limit of 30
    // seconds.
    if (poll(&p, 1, 30000) == 1 && recv(fd, words, sizeof words, MSG_WAITALL) == sizeof words) {
      out.currentState = words[0];
      out.controlsAccepted = words[1];
      out.win32ExitCode = words[2];
      out.serviceSpecificExitCode = words[3];
      out.checkPoint = words[4];
      out.waitHint = words[5];
      close(fd);
      if (words[6]) return Fail(words[6]);
      return true;
    }
  }
  if (fd >= 0) close(fd);
  // Whoever may not use the control channel may not signal the service either.
  if (connectError == EACCES || connectError == EPERM) return Fail(kErrorAccessDenied);
  // No control channel: a stop still reaches the process as SIGTERM.
  if ((control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) && pid > 0) {
    // The dispatcher's signal handler turns this into a stop control. The status file may not show
    // the stop yet, so the state is set to stop pending by hand.
    if (kill(pid, SIGTERM) == 0) {
      out = ReadStatusFile(name);
      out.currentState = SERVICE_STOP_PENDING;
      return true;
    }
    if (errno == EPERM) return Fail(kErrorAccessDenied);
  }
  return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
}

// The start parameters travel in the environment, one variable each, because the program's own
// command line is its verb.
const char kArgCountVar[] = "HALD_SERVICE_ARGC";
// Also the beginning of the count variable's name, so one prefix test filters out the count and
// the parameters together.
const char kArgVarPrefix[] = "HALD_SERVICE_ARG";

// Starts the program detached (own session, no terminal) with the service's name and start
// parameters in its environment. Returns 0 or the Win32 error of the exec.
DWORD SpawnDetached(const ServiceConfig& cfg, DWORD argc, const char** argv) {
  std::vector<std::string> args{cfg.binaryPath};
  std::vector<std::string> env;
  // Leaves out what this process may have inherited as a service itself. A NOTIFY_SOCKET passed on
  // would make the new program's dispatcher believe that systemd started it, and it would take no
  // pid lock.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HALD_SERVICE_NAME=", 18) != 0 && std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0 &&
        std::strncmp(*e, kArgVarPrefix, sizeof kArgVarPrefix - 1) != 0)
      env.emplace_back(*e);
  env.push_back("HALD_SERVICE_NAME=" + cfg.name);
  // The program must work in the same folder, or its lock and status file would not be found from
  // here.
  env.push_back("HALD_SVCCTL_DIR=" + StateFolder());
  env.push_back(std::string(kArgCountVar) + "=" + std::to_string(argc));
  // Numbered from 1: the parameters "x" and "y" travel as HALD_SERVICE_ARGC=2, HALD_SERVICE_ARG1=x
  // and HALD_SERVICE_ARG2=y. A null parameter becomes an empty one.
  for (DWORD i = 0; i < argc; ++i)
    env.push_back(kArgVarPrefix + std::to_string(i + 1) + "=" + (argv[i] ? argv[i] : ""));
  // These point into the strings of args and env, which must not change or go away before execve.
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  // Carries the errno of a failed exec. A successful exec closes the write end through O_CLOEXEC,
  // so the parent reads end of file, which means success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return platform::Win32FromErrno(errno);
  // Only async-signal-safe calls between fork and exec: everything is prepared above.
  pid_t child = fork();
  if (child < 0) return platform::Win32FromErrno(errno);
  if (child == 0) {
    setsid();
    // The second fork lets the middle process end at once and be reaped below, so the program
    // leaves no zombie here. Not being the session leader, it cannot pick up a controlling
    // terminal by opening one.
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      // The copies made by dup2 do not carry close-on-exec, so the program starts with its three
      // standard descriptors open.
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (chdir("/") != 0) {
    }
    execve(av[0], av.data(), ev.data());
    int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  // The parent's own copy must go first, or the read below would never see end of file.
  close(report[1]);
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n = read(report[0], &err, sizeof err);
  close(report[0]);
  return n == sizeof err ? platform::Win32FromErrno(err, av[0]) : 0;
}

// --- systemd ---

std::string UnitName(const std::string& name) { return Lower(name) + ".service"; }

// The variable moves the folder; set but empty, it counts as unset.
std::string UnitFolder() {
  const char* d = std::getenv("HALD_SYSTEMD_UNIT_DIR");
  return d && *d ? d : "/etc/systemd/system";
}

// Runs a program and returns its exit status (-1 when it could not run); its output goes to `out`,
// with what it says on standard error when `withErrors`.
int Run(const std::vector<std::string>& args, std::string* out = nullptr, bool withErrors = false) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> av;
  std::vector<std::string> copy = args;
  for (auto& a : copy) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(withErrors ? fds[1] : null, 2);
    }
    // Looks the program up in PATH. If that fails, the child ends with 127, as a shell reports a
    // command it cannot find.
    execvp(av[0], av.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  // Reads to the end even when nobody wants the output, since a child that fills the pipe would
  // block and never exit.
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    if (out) out->append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal has no exit status and gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whatever is not one of the four named states counts as stopped, such as "failed" or the empty
// output of a systemctl that could not run.
DWORD SystemdState(const std::string& name) {
  std::string out;
  Run({"systemctl", "show", "-p", "ActiveState", "--value", UnitName(name)}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out == "active" || out == "reloading") return SERVICE_RUNNING;
  if (out == "activating") return SERVICE_START_PENDING;
  if (out == "deactivating") return SERVICE_STOP_PENDING;
  return SERVICE_STOPPED;
}

// Writes the service's unit and has systemd read it again.
bool WriteUnit(const ServiceConfig& cfg) {
  std::ofstream f(UnitFolder() + "/" + UnitName(cfg.name), std::ios::trunc);
  f << SystemdUnitText(cfg);
  // Closed before the test so that an error in flushing the last bytes shows up in the stream's
  // state.
  f.close();
  if (!f) return false;
  Run({"systemctl", "daemon-reload"});
  return true;
}

ServiceStatus StatusOf(const ServiceConfig& cfg) {
  ServiceStatus s;
  if (ActiveBackend() == Backend::Systemd) s.currentState = SystemdState(cfg.name);
  else SupervisorQuery(cfg.name, s);
  // Neither systemd nor the supervisor's files give the type, so it comes from the record.
  s.serviceType = cfg.serviceType;
  return s;
}

// Active means anything but stopped, so paused and pending services count as active.
bool InState(const ServiceStatus& s, DWORD state) {
  bool stopped = s.currentState == SERVICE_STOPPED;
  return state == SERVICE_STATE_ALL || (state == SERVICE_ACTIVE && !stopped) || (state == SERVICE_INACTIVE && stopped);
}

std::string LockFile() { return StateFolder() + "/ServicesActive.lock"; }

// --- the service side's process-wide state ---

struct Dispatcher {
  // Guards the handler, the status, the words and the name, which the dispatcher's thread shares
  // with the threads of the service. The loop reads wake and mainDone without it.
  std::mutex m;
  HandlerFn handler = nullptr;
  ServiceStatus status;
  std::string text;  // the service's own words on its state
  std::string name;
  // A pipe, read end first, that brings the dispatcher's poll back when a signal arrives or the
  // entry routine returns.
  int wake[2] = {-1, -1};
  std::atomic<bool> mainDone{false};
};
Dispatcher g_dispatch;

// Does no more than write one byte, because little else is permitted in a signal handler. The
// dispatcher's loop reads the 'T' and runs the stop there.
void OnSignal(int) {
  char b = 'T';
  if (g_dispatch.wake[1] >= 0) (void)!write(g_dispatch.wake[1], &b, 1);
}

// Sends one datagram, and does nothing when the process was not given a notification socket.
void NotifySystemd(const std::string& text) {
  const char* socketPath = std::getenv("NOTIFY_SOCKET");
  if (!socketPath || !*socketPath) return;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::size_t len = std::min(std::strlen(socketPath), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path, socketPath, len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = 0;  // abstract socket
  // The length covers the path's own bytes only: an abstract name is delimited by its length, so
  // trailing zeros would make it a different name.
  sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  close(fd);
}

}  // namespace

// The variable forces a choice, and any other value falls through to detection. The folder tested
// exists only on a machine that was booted with systemd.
Backend ActiveBackend() {
  const char* forced = std::getenv("HALD_SVCCTL");
  if (forced && std::strcmp(forced, "supervisor") == 0) return Backend::Supervisor;
  if (forced && std::strcmp(forced, "systemd") == 0) return Backend::Systemd;
  struct stat st {};
  return stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode) ? Backend::Systemd : Backend::Supervisor;
}

// The controlling program and the service must both arrive at the same folder, because the lock,
// status and control files are found by path alone.
std::string StateFolder() {
  const char* d = std::getenv("HALD_SVCCTL_DIR");
  return d && *d ? d : "/run/haldsvc";
}

std::string SystemdUnitText(const ServiceConfig& config) {
  // With Type=notify, systemd regards the start as finished only at READY=1, which
  // SetServiceStatus sends for the running state. The name in the environment is what the
  // dispatcher requires before it will run.
  std::ostringstream u;
  u << "[Unit]\n"
    << "Description=" << (config.displayName.empty() ? config.name : config.displayName) << "\n"
    << "After=network.target cups.service\n"
    << "Wants=cups.service\n"
    // A program removed with its package (its registration stays until the purge) is not started.
    << "ConditionFileIsExecutable=" << config.binaryPath << "\n\n"
    << "[Service]\n"
    << "Type=notify\n"
    << "ExecStart=" << config.binaryPath << "\n"
    << "Environment=HALD_SERVICE_NAME=" << config.name << "\n"
    << "Restart=on-failure\n"
    << "KillMode=process\n"  // the updater the service starts must outlive it
    << "TimeoutStopSec=60\n\n"
    << "[Install]\n"
    << "WantedBy=multi-user.target\n";
  return u.str();
}

DWORD GetLastError() { return t_lastError; }

std::string GetLastErrorText() { return t_lastErrorText; }

SC_HANDLE OpenSCManager(const char* machine, const char* database, DWORD access) {
  (void)database;
  (void)access;
  if (machine && *machine) {
    // Another computer's services are not managed from here.
    t_lastError = kErrorNotSupported;
    return nullptr;
  }
  // Belongs to the caller, who ends it with CloseServiceHandle.
  return new ScObject{true, {}};
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* name, const char* displayName, DWORD access, DWORD type,
                        DWORD startType, DWORD errorControl, const char* binaryPath,
                        const std::vector<std::string>& dependencies) {
  (void)access;
  if (!manager || !manager->manager) return Fail(kErrorInvalidHandle), nullptr;
  if (!name || !*name || !binaryPath || !*binaryPath) return Fail(kErrorInvalidParameter), nullptr;
  ServiceConfig existing;
  DWORD absent = 0;
  if (ReadConfig(name, existing, &absent)) return Fail(ERROR_SERVICE_EXISTS), nullptr;
  // A record that may not be read is not an absent one; without this test the call would go on and
  // write the unit of a service that may exist.
  if (absent == kErrorAccessDenied) return Fail(absent), nullptr;
  // Filled by position, so the values must follow the order of the fields in ServiceConfig.
  ServiceConfig cfg{name, displayName ? displayName : name, binaryPath, startType, dependencies, type,
                    errorControl};
  // The unit comes before the registry record, so that a unit folder that cannot be written leaves
  // no record behind.
  if (ActiveBackend() == Backend::Systemd) {
    if (!WriteUnit(cfg)) return Fail(kErrorAccessDenied), nullptr;
    if (startType == SERVICE_AUTO_START) Run({"systemctl", "enable", UnitName(name)});
  }
  HKEY key = 0;
  DWORD err = RegCreateKey(kHKeyLocalMachine, ServiceKey(name), "", &key, nullptr);
  if (err) return Fail(err), nullptr;
  SetText(key, "DisplayName", cfg.displayName);
  SetText(key, "ImagePath", cfg.binaryPath);
  SetText(key, "ObjectName", "LocalSystem");
  SetDword(key, "Start", startType);
  SetDword(key, "Type", type);
  SetDword(key, "ErrorControl", errorControl);
  SetDependencies(key, dependencies);
  RegCloseKey(key);
  return new ScObject{false, name};
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* name, DWORD access) {
  (void)access;
  if (!manager || !manager->manager) return Fail(kErrorInvalidHandle), nullptr;
  if (!name || !*name) return Fail(kErrorInvalidParameter), nullptr;
  ServiceConfig cfg;
  DWORD error = 0;
  if (!ReadConfig(name, cfg, &error)) return Fail(error), nullptr;
  // Keeps the name as the caller spelled it, not as it was installed. The file and unit names are
  // lower-cased, so they come out the same either way.
  return new ScObject{false, cfg.name};
}

bool DeleteService(SC_HANDLE service) {
  if (!service || service->manager) return Fail(kErrorInvalidHandle);
  if (ActiveBackend() == Backend::Systemd) {
    // Disabled while the unit file still exists, because systemctl reads its install section to
    // find the links to remove. A running service is not stopped by this.
    Run({"systemctl", "disable", UnitName(service->name)});
    unlink((UnitFolder() + "/" + UnitName(service->name)).c_str());
    Run({"systemctl", "daemon-reload"});
  }
  DWORD err = RegDeleteKey(kHKeyLocalMachine, ServiceKey(service->name));
  return err ? Fail(err) : true;
}

bool StartService(SC_HANDLE service, DWORD argc, const char** argv) {
  if (!service || service->manager) return Fail(kErrorInvalidHandle);
  if (argc > 0 && !argv) return Fail(kErrorInvalidParameter);
  ServiceConfig cfg;
  if (!ReadConfig(service->name, cfg)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  if (ActiveBackend() == Backend::Systemd) {
    // systemctl start has no way to hand a unit arguments; dropping them would start the service
    // other than asked.
    if (argc > 0) return Fail(kErrorNotSupported);
    // Pending states count as running here, so a service on its way down cannot be started until
    // it has stopped.
    if (SystemdState(cfg.name) != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    std::string said;
    // With --no-block systemctl returns once the start is queued, so true means accepted and not
    // yet running. Its error output is collected for the failure text.
    if (Run({"systemctl", "start", "--no-block", UnitName(cfg.name)}, &said, true) == 0) return true;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    // systemd refuses whoever may not manage units without asking; anything else is its own failure,
    // in its own words.
    return Fail(geteuid() != 0 ? kErrorAccessDenied : ERROR_SERVICE_REQUEST_TIMEOUT, said);
  }
  // Whoever may not write the state folder could start the program, but it could never take its
  // lock or report: refused at once, whether the service runs or not.
  if (mkdir(StateFolder().c_str(), 0755) != 0 && errno != EEXIST) return Fail(platform::Win32FromErrno(errno));
  if (access(StateFolder().c_str(), W_OK) != 0) return Fail(platform::Win32FromErrno(errno));
  if (LockHeld(cfg.name)) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  // The old status must go first, since the loop below takes the existence of this file as proof
  // that the new process came up.
  unlink(FileFor(cfg.name, ".status").c_str());
  DWORD err = SpawnDetached(cfg, argc, argv);
  if (err) return Fail(err);
  // As the service manager does, wait until the program has come up as a service. One that came
  // up and ended at once (between two looks at its lock) has left its status file.
  const std::string statusFile = FileFor(cfg.name, ".status");
  // 300 looks, 100 ms apart, give the program about 30 seconds.
  for (int i = 0; i < 300; ++i) {
    if (LockHeld(cfg.name) || access(statusFile.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
}

bool ControlService(SC_HANDLE service, DWORD control, ServiceStatus* status) {
  if (!service || service->manager) return Fail(kErrorInvalidHandle);
  ServiceStatus s;
  // Through systemd a service can only be stopped or interrogated; pause, continue and
  // user-defined controls are refused, as systemctl has no such verbs.
  if (ActiveBackend() == Backend::Systemd) {
    DWORD state = SystemdState(service->name);
    if (state == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
      if (Run({"systemctl", "stop", "--no-block", UnitName(service->name)}) != 0) return Fail(kErrorAccessDenied);
      // The stop is only queued, so the state reported is the expected one and is not read back.
      s.currentState = SERVICE_STOP_PENDING;
    } else if (control == SERVICE_CONTROL_INTERROGATE) {
      s.currentState = state;
    } else {
      return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    if (status) *status = s;
    return true;
  }
  if (!SupervisorControl(service->name, control, s)) return false;
  if (status) *status = s;
  return true;
}

bool QueryServiceStatus(SC_HANDLE service, ServiceStatus* status) {
  if (!service || service->manager || !status) return Fail(kErrorInvalidHandle);
  if (ActiveBackend() == Backend::Systemd) {
    *status = ServiceStatus{};
    status->currentState = SystemdState(service->name);
    return true;
  }
  // A service that is not running is a valid answer and not an error: it gives stopped with the
  // last exit code.
  return SupervisorQuery(service->name, *status);
}

bool QueryServiceStatusText(SC_HANDLE service, std::string* text) {
  if (!service || service->manager || !text) return Fail(kErrorInvalidHandle);
  if (ActiveBackend() == Backend::Systemd) {
    Run({"systemctl", "show", "-p", "StatusText", "--value", UnitName(service->name)}, text);
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return true;
  }
  ReadStatusFile(service->name, text);
  return true;
}

bool QueryServiceConfig(SC_HANDLE service, ServiceConfig* config) {
  if (!service || service->manager || !config) return Fail(kErrorInvalidHandle);
  return ReadConfig(service->name, *config) ? true : Fail(ERROR_SERVICE_DOES_NOT_EXIST);
}

// Takes manager and service handles alike. Closing frees only the handle and has no effect on the
// service.
bool CloseServiceHandle(SC_HANDLE handle) {
  if (!handle) return Fail(kErrorInvalidHandle);
  delete handle;
  return true;
}

bool EnumServicesStatus(SC_HANDLE manager, DWORD type, DWORD state, std::vector<EnumServiceStatus>* services) {
  if (!manager || !manager->manager) return Fail(kErrorInvalidHandle);
  if (!services || type == 0 || state < SERVICE_ACTIVE || state > SERVICE_STATE_ALL)
    return Fail(kErrorInvalidParameter);
  services->clear();
  for (auto& cfg : RecordedServices()) {
    // The type is a mask: a service is listed when it shares at least one bit with it.
    if (!(cfg.serviceType & type)) continue;
    // Asked only for services of a wanted type, since with systemd each status means running
    // systemctl once.
    ServiceStatus s = StatusOf(cfg);
    if (InState(s, state)) services->push_back({cfg.name, cfg.displayName, s});
  }
  return true;
}

bool EnumDependentServices(SC_HANDLE service, DWORD state, std::vector<EnumServiceStatus>* services) {
  if (!service || service->manager) return Fail(kErrorInvalidHandle);
  if (!services || state < SERVICE_ACTIVE || state > SERVICE_STATE_ALL) return Fail(kErrorInvalidParameter);
  ServiceConfig self;
  if (!ReadConfig(service->name, self)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  services->clear();
  // The filter keeps the order of DependentsOf, so a caller can stop the services from the front
  // of the list to the back.
  for (auto& cfg : DependentsOf(self.name, RecordedServices())) {
    ServiceStatus s = StatusOf(cfg);
    if (InState(s, state)) services->push_back({cfg.name, cfg.displayName, s});
  }
  return true;
}

bool GetServiceDisplayName(SC_HANDLE manager, const char* keyName, std::string* displayName) {
  if (!manager || !manager->manager) return Fail(kErrorInvalidHandle);
  if (!keyName || !*keyName || !displayName) return Fail(kErrorInvalidParameter);
  ServiceConfig cfg;
  if (!ReadConfig(keyName, cfg)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  *displayName = cfg.displayName;
  return true;
}

bool GetServiceKeyName(SC_HANDLE manager, const char* displayName, std::string* keyName) {
  if (!manager || !manager->manager) return Fail(kErrorInvalidHandle);
  if (!displayName || !*displayName || !keyName) return Fail(kErrorInvalidParameter);
  // Case is ignored, and when two services share a display name the first one in the registry's
  // order wins.
  for (auto& cfg : RecordedServices())
    if (Lower(cfg.displayName) == Lower(displayName)) {
      *keyName = cfg.name;
      return true;
    }
  return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
}

SC_LOCK LockServiceDatabase(SC_HANDLE manager) {
  if (!manager || !manager->manager) return Fail(kErrorInvalidHandle), nullptr;
  mkdir(StateFolder().c_str(), 0755);
  // Close-on-exec keeps programs started under the lock from inheriting the descriptor, which
  // would hold the lock after it is given back here.
  int fd = open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(platform::Win32FromErrno(errno)), nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return Fail(err == EWOULDBLOCK ? ERROR_SERVICE_DATABASE_LOCKED : platform::Win32FromErrno(err)), nullptr;
  }
  // The owner on one line and the time in seconds on the next, as QueryServiceLockStatus reads
  // them.
  std::string holder = CurrentUser() + "\n" + std::to_string(std::time(nullptr)) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
    int err = errno;
    // Closing also gives up the lock just taken, so a failed call does not leave the database
    // locked.
    close(fd);
    return Fail(platform::Win32FromErrno(err)), nullptr;
  }
  return new LockObject{fd};
}

bool UnlockServiceDatabase(SC_LOCK lock) {
  if (!lock) return Fail(ERROR_INVALID_SERVICE_LOCK);
  // Emptied before the lock goes, so nobody reads a former holder as the current one.
  if (ftruncate(lock->fd, 0) != 0) {
  }
  // The file itself stays. Only the flock says whether the database is locked, so its presence
  // means nothing.
  close(lock->fd);
  delete lock;
  return true;
}

bool QueryServiceLockStatus(SC_HANDLE manager, LockStatus* status) {
  if (!manager || !manager->manager) return Fail(kErrorInvalidHandle);
  if (!status) return Fail(kErrorInvalidParameter);
  *status = LockStatus{};
  int fd = open(LockFile().c_str(), O_RDONLY | O_CLOEXEC);
  // No file means that nobody has locked the database in this folder yet, which is an answer and
  // not an error.
  if (fd < 0) return errno == ENOENT ? true : Fail(platform::Win32FromErrno(errno));
  // Getting the shared lock proves that there is no exclusive holder, and the close drops it
  // again. The errno test runs only when flock has failed.
  if (flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
    close(fd);
    return true;
  }
  char buf[512] = "";
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  close(fd);
  std::istringstream in(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
  long long since = 0;
  std::getline(in, status->owner);
  in >> since;
  status->isLocked = true;
  // With since at 1000 and now at 1060 the duration is 60. A clock set back below since gives 0
  // where the unsigned result would otherwise wrap.
  long long now = std::time(nullptr);
  // A holder that has not yet written its time has held the lock for no time at all.
  status->duration = since > 0 && now > since ? static_cast<DWORD>(now - since) : 0;
  return true;
}

// SERVICE_NO_CHANGE, or a null pointer for the texts and dependencies, leaves that setting alone.
// The parameters that have no counterpart here are refused, not ignored.
bool ChangeServiceConfig(SC_HANDLE service, DWORD type, DWORD startType, DWORD errorControl, const char* binaryPath,
                         const char* loadOrderGroup, DWORD* tagId, const std::vector<std::string>* dependencies,
                         const char* serviceStartName, const char* password, const char* displayName) {
  if (!service || service->manager) return Fail(kErrorInvalidHandle);
  std::vector<ServiceConfig> all = RecordedServices();
  // Looked up in the list to get the name as it was installed, whatever spelling the handle
  // carries.
  auto self = std::find_if(all.begin(), all.end(), [&](auto& c) { return Lower(c.name) == Lower(service->name); });
  if (self == all.end()) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  ServiceConfig cfg = *self;
  // Every check comes before the first write, so a refused change leaves the service as it was.
  if ((loadOrderGroup && *loadOrderGroup) || tagId || serviceStartName || password) return Fail(kErrorNotSupported);
  // The interactive bit may accompany either type, so it is taken off before the comparison; the
  // value stored keeps it.
  DWORD baseType = type & ~SERVICE_INTERACTIVE_PROCESS;
  if ((type != SERVICE_NO_CHANGE && baseType != SERVICE_WIN32_OWN_PROCESS &&
       baseType != SERVICE_WIN32_SHARE_PROCESS) ||
      (startType != SERVICE_NO_CHANGE && startType != SERVICE_AUTO_START && startType != SERVICE_DEMAND_START &&
       startType != SERVICE_DISABLED) ||
      (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) || (binaryPath && !*binaryPath) ||
      (displayName && !*displayName))
    return Fail(kErrorInvalidParameter);
  if (displayName) {
    // The new name may match neither the display name nor the key name of another service, case
    // ignored. Its own key name is allowed.
    for (auto& c : all)
      if (Lower(c.name) != Lower(cfg.name) &&
          (Lower(c.displayName) == Lower(displayName) || Lower(c.name) == Lower(displayName)))
        return Fail(ERROR_DUPLICATE_SERVICE_NAME);
  }
  if (dependencies) {
    // Depending on a service that already depends on this one would close a circle. If B depends
    // on A, giving A the dependency B is refused because B is among A's dependents.
    auto dependents = DependentsOf(cfg.name, all);
    for (auto& d : *dependencies) {
      if (d.empty()) return Fail(kErrorInvalidParameter);
      if (Lower(d) == Lower(cfg.name) ||
          std::any_of(dependents.begin(), dependents.end(), [&](auto& c) { return Lower(c.name) == Lower(d); }))
        return Fail(ERROR_CIRCULAR_DEPENDENCY);
    }
  }

  if (type != SERVICE_NO_CHANGE) cfg.serviceType = type;
  if (startType != SERVICE_NO_CHANGE) cfg.startType = startType;
  if (errorControl != SERVICE_NO_CHANGE) cfg.errorControl = errorControl;
  if (binaryPath) cfg.binaryPath = binaryPath;
  if (displayName) cfg.displayName = displayName;
  if (dependencies) cfg.dependencies = *dependencies;

  if (ActiveBackend() == Backend::Systemd) {
    // Of the settings that can change here, the unit's text holds only the path and the display
    // name, so the others do not rewrite it.
    if ((binaryPath || displayName) && !WriteUnit(cfg)) return Fail(kErrorAccessDenied);
    // Only automatic start is enabled; both manual and disabled services are taken out of the
    // boot.
    if (startType != SERVICE_NO_CHANGE)
      Run({"systemctl", startType == SERVICE_AUTO_START ? "enable" : "disable", UnitName(cfg.name)});
  }
  HKEY key = 0;
  DWORD err = RegOpenKey(kHKeyLocalMachine, ServiceKey(cfg.name), &key);
  if (err) return Fail(err);
  // Keeps the first error while the remaining values are still written, so one failed write does
  // not stop the others.
  auto keep = [&err](DWORD e) {
    if (!err) err = e;
  };
  if (type != SERVICE_NO_CHANGE) keep(SetDword(key, "Type", cfg.serviceType));
  if (startType != SERVICE_NO_CHANGE) keep(SetDword(key, "Start", cfg.startType));
  if (errorControl != SERVICE_NO_CHANGE) keep(SetDword(key, "ErrorControl", cfg.errorControl));
  if (binaryPath) keep(SetText(key, "ImagePath", cfg.binaryPath));
  if (displayName) keep(SetText(key, "DisplayName", cfg.displayName));
  if (dependencies) keep(SetDependencies(key, cfg.dependencies));
  RegCloseKey(key);
  return err ? Fail(err) : true;
}

// ---------------------------------------------------------------- service side

bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) {
  // Only the first entry of the table is used, as the process runs one service.
  if (!table || !table->name || !table->proc) return Fail(kErrorInvalidParameter);
  const char* envName = std::getenv("HALD_SERVICE_NAME");
  bool systemd = std::getenv("NOTIFY_SOCKET") != nullptr;
  // Whoever starts the service sets this variable, so a program run by hand fails here and can
  // tell that it is not a service.
  if (!envName || !*envName) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  std::string name = envName;

  int lockFd = -1, ctlFd = -1;
  // Under systemd there is no lock, control socket or status file: stops arrive as signals and the
  // status goes out as notifications.
  if (!systemd) {
    mkdir(StateFolder().c_str(), 0755);
    lockFd = open(FileFor(name, ".pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) return Fail(platform::Win32FromErrno(errno));
    // Held until the end of this function. It keeps a second copy from running and is what the
    // controlling side takes as the sign of life.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      close(lockFd);
      return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    }
    // Written only with the lock held, so a second copy that was refused does not overwrite the
    // number that SIGTERM is sent to.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, pid.data(), pid.size(), 0) < 0) {
    }
    std::string ctl = FileFor(name, ".ctl");
    // A socket file left by an earlier run would make bind fail. The lock is ours, so no running
    // copy is using it.
    unlink(ctl.c_str());
    ctlFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ctl.c_str());
    if (ctlFd < 0 || bind(ctlFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ctlFd, 4) != 0) {
      if (ctlFd >= 0) close(ctlFd);
      // The service runs on without the socket; a stop can still reach it as SIGTERM.
      ctlFd = -1;
    } else {
      // Other users' connections are refused, which SupervisorControl reports as access denied.
      chmod(ctl.c_str(), 0600);
    }
  }
  // The entry routine gets the name it runs under first, then the start parameters, which go from
  // the environment so that the programs the service starts do not inherit them.
  std::vector<std::string> args{name};
  if (const char* count = std::getenv(kArgCountVar)) {
    const long n = std::strtol(count, nullptr, 10);
    for (long i = 1; i <= n && i <= 1024; ++i) {  // bounded against a damaged count
      const std::string var = kArgVarPrefix + std::to_string(i);
      const char* value = std::getenv(var.c_str());
      // A missing variable becomes an empty parameter, so the ones after it keep their positions.
      args.emplace_back(value ? value : "");
      unsetenv(var.c_str());
    }
    unsetenv(kArgCountVar);
  }
  {
    // Must be done before the entry routine starts, since registering a handler fails while the
    // name is empty.
    std::lock_guard l(g_dispatch.m);
    g_dispatch.name = name;
    g_dispatch.handler = nullptr;
    g_dispatch.status = ServiceStatus{};
    g_dispatch.status.currentState = SERVICE_START_PENDING;
    g_dispatch.text.clear();
    g_dispatch.mainDone = false;
  }
  // Created before the signal handlers are installed, as they write to it. Non-blocking, so a full
  // pipe cannot hang a handler.
  if (pipe2(g_dispatch.wake, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(platform::Win32FromErrno(errno));
  struct sigaction sa {}, oldTerm{}, oldInt{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, &oldTerm);
  sigaction(SIGINT, &sa, &oldInt);

  // The entry routine gets a thread of its own, because this one must stay free to take controls.
  // The argument strings belong to the enclosing function, which joins the thread before it
  // returns.
  std::thread main([&] {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    table->proc(static_cast<DWORD>(args.size()), argv.data());
    // Set before the byte is written, so the loop finds it true when the byte wakes it.
    g_dispatch.mainDone = true;
    char b = 'M';
    (void)!write(g_dispatch.wake[1], &b, 1);
  });

  // The handler is copied under the lock but called without it: it will normally call
  // SetServiceStatus, which takes the same mutex and would deadlock. Before a handler is
  // registered, a control has no effect.
  auto dispatch = [&](DWORD control) {
    HandlerFn handler = nullptr;
    {
      std::lock_guard l(g_dispatch.m);
      handler = g_dispatch.handler;
    }
    if (handler) handler(control);
  };
  while (!g_dispatch.mainDone) {
    pollfd p[2] = {{g_dispatch.wake[0], POLLIN, 0}, {ctlFd, POLLIN, 0}};
    // A poll interrupted by a signal comes back here with an error; the next round finds the byte
    // that the signal handler wrote.
    if (poll(p, ctlFd >= 0 ? 2 : 1, -1) < 0) continue;
    if (p[0].revents) {
      char b[16];
      ssize_t n = read(g_dispatch.wake[0], b, sizeof b);
      // Only 'T' needs work. The 'M' of a finished entry routine is there just to have the loop's
      // condition tested again.
      for (ssize_t i = 0; i < n; ++i)
        if (b[i] == 'T') dispatch(SERVICE_CONTROL_STOP);
    }
    if (ctlFd >= 0 && (p[1].revents & POLLIN)) {
      int c = accept4(ctlFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      DWORD control = 0;
      pollfd cp{c, POLLIN, 0};
      // Clients are served one at a time on this thread, so one that connects and sends nothing
      // may hold it for 5 seconds at most.
      if (poll(&cp, 1, 5000) == 1 && recv(c, &control, sizeof control, MSG_WAITALL) == sizeof control) {
        DWORD accepted, error = 0;
        {
          std::lock_guard l(g_dispatch.m);
          accepted = g_dispatch.status.controlsAccepted;
        }
        // Interrogate and the user-defined controls from 128 up need no accept bit; the others
        // need theirs in the last reported status. A stop sent while the service accepts nothing
        // is answered with an error and does not reach the handler.
        bool allowed = control == SERVICE_CONTROL_INTERROGATE ||
                       ((control == SERVICE_CONTROL_STOP) && (accepted & SERVICE_ACCEPT_STOP)) ||
                       ((control == SERVICE_CONTROL_SHUTDOWN) && (accepted & SERVICE_ACCEPT_SHUTDOWN)) ||
                       ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
                        (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) ||
                       control >= 128;
        if (allowed) dispatch(control);
        else error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        DWORD words[7];
        {
          // Read after the handler has run, so the answer already shows a state that the handler
          // has set.
          std::lock_guard l(g_dispatch.m);
          const auto& s = g_dispatch.status;
          DWORD w[7] = {s.currentState, s.controlsAccepted, s.win32ExitCode, s.serviceSpecificExitCode,
                        s.checkPoint, s.waitHint, error};
          std::memcpy(words, w, sizeof words);
        }
        send(c, words, sizeof words, MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  main.join();
  // The old actions come back before the pipe is closed, so a late signal does not write to a
  // closed descriptor.
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  for (int& f : g_dispatch.wake) {
    close(f);
    f = -1;
  }
  // The socket file goes while the pid lock is still held. After the lock a new copy could already
  // have bound its own socket there, and this would remove it.
  if (ctlFd >= 0) {
    close(ctlFd);
    unlink(FileFor(name, ".ctl").c_str());
  }
  if (lockFd >= 0) close(lockFd);  // releases the pid lock
  return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, HandlerFn handler) {
  if (!name || !handler) return Fail(kErrorInvalidParameter), nullptr;
  std::lock_guard l(g_dispatch.m);
  if (g_dispatch.name.empty()) {
    t_lastError = ERROR_SERVICE_DOES_NOT_EXIST;
    return nullptr;
  }
  // The process runs one service and the handler is that service's, under whatever name it comes:
  // a program installed under another name still registers with its built-in one.
  g_dispatch.handler = handler;
  // Static, so the pointer stays valid for the life of the process and the caller has nothing to
  // free.
  static StatusObject object;
  object.name = g_dispatch.name;
  return &object;
}

namespace {

// Written whole and renamed into place, so a reader never sees half a status. The caller holds
// g_dispatch.m.
bool WriteStatusFile(const std::string& name, const ServiceStatus& status, const std::string& text) {
  std::string path = FileFor(name, ".status"), tmp = path + ".tmp";
  {
    // The block ends the stream, and so closes the file, before the rename makes it visible. The
    // temporary name lies in the same folder because rename cannot cross file systems.
    std::ofstream f(tmp, std::ios::trunc);
    f << status.currentState << ' ' << status.controlsAccepted << ' ' << status.win32ExitCode << ' '
      << status.serviceSpecificExitCode << ' ' << status.checkPoint << ' ' << status.waitHint << ' ' << getpid()
      << '\n'
      << text << '\n';
    if (!f) return Fail(kErrorAccessDenied);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) return Fail(platform::Win32FromErrno(errno));
  return true;
}

}  // namespace

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const ServiceStatus* status) {
  if (!handle || !status) return Fail(kErrorInvalidHandle);
  if (std::getenv("NOTIFY_SOCKET")) {
    {
      // Held for the copy only, so that sending to systemd does not block the other threads.
      std::lock_guard l(g_dispatch.m);
      g_dispatch.status = *status;
    }
    // The words on the state are the service's own (SetServiceStatusText).
    switch (status->currentState) {
      // The message that a unit of Type=notify waits for before its start counts as done.
      case SERVICE_RUNNING: NotifySystemd("READY=1"); break;
      // The hint is in milliseconds and systemd wants microseconds, with 5 seconds added: a hint
      // of 3000 gives 8000000. It is widened to 64 bits first, as a 32-bit product would overflow
      // for hints above about 71 minutes.
      case SERVICE_STOP_PENDING:
        // A stop that goes on asks for more time each time it says so.
        NotifySystemd(status->waitHint ? "STOPPING=1\nEXTEND_TIMEOUT_USEC=" +
                                             std::to_string(std::uint64_t(status->waitHint) * 1000 + 5000000)
                                       : std::string("STOPPING=1"));
        break;
      case SERVICE_STOPPED: NotifySystemd("STOPPING=1\nERRNO=" + std::to_string(status->win32ExitCode)); break;
      case SERVICE_PAUSED: NotifySystemd("STATUS=paused"); break;
      default:
        if (status->waitHint)
          NotifySystemd("EXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t(status->waitHint) * 1000 + 5000000));
    }
    return true;
  }
  // Held across the write as well, because all writers use the same temporary file and the last
  // status set must be the last one written.
  std::lock_guard l(g_dispatch.m);
  g_dispatch.status = *status;
  return WriteStatusFile(g_dispatch.name, g_dispatch.status, g_dispatch.text);
}

bool SetServiceStatusText(SERVICE_STATUS_HANDLE handle, const std::string& text) {
  if (!handle) return Fail(kErrorInvalidHandle);
  // Only the first line is kept: the status file has one line for it, and a newline would begin
  // another assignment in a message to systemd.
  std::string line = text.substr(0, text.find('\n'));
  if (std::getenv("NOTIFY_SOCKET")) {
    NotifySystemd("STATUS=" + line);
    return true;
  }
  std::lock_guard l(g_dispatch.m);
  // Kept so that later status reports write the same words again, since each report replaces the
  // whole file.
  g_dispatch.text = std::move(line);
  return WriteStatusFile(g_dispatch.name, g_dispatch.status, g_dispatch.text);
}

}  // namespace platform::svcctl
