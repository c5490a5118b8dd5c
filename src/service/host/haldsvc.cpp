// The service program: started by the service manager without arguments, or by an administrator
// with one verb (install, remove, start, stop, status, run).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/pipes/NamedPipe.h"
#include "platform/spooler/CupsSpooler.h"

#include "service/host/CPrintServerRegistrar.h"
#include "service/host/CServiceMain.h"
#include "service/parts/ServiceConfig.h"
#include "service/parts/ServiceParts.h"
#include "service/kit/CEventLog.h"
#include "service/kit/CModulePath.h"
#include "service/kit/CSvcMgr.h"
#include "service/kit/CTraceObject.h"

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every verb, and a failure exit: whoever typed no verb or a wrong one did not get what they asked.
int Usage(const char* program) {
  std::printf("Brayfield, Varnholt Service\n"
              "Usage: %s VERB [NAME]   (NAME: the service's name, Haldsvc unless installed under another)\n"
              "  install [NAME [DISPLAY-NAME [PROGRAM]]]  register the service and this print server\n"
              "  start [NAME]     start the service and wait until it runs\n"
              "  stop [NAME]      stop the service (its queues stay held: nothing prints undecided)\n"
              "  status [NAME]    the service's state (exit 0 running, 3 stopped)\n"
              "  remove [NAME]    stop and unregister the service and this print server, and give its\n"
              "                   queues back to CUPS\n"
              "  giveback         stop the service and give CUPS back its queues, without their companion\n"
              "                   queues and the hold policies (the package does this when it is removed)\n"
              "  run              run the service in this terminal until Ctrl-C\n"
              "Without a verb the program is the service as the service manager starts it.\n",
              program);
  return 1;
}

// The reason of a failed service manager call, on the line after the verb's own message.
int Failed(const char* message, const CSvcMgr& mgr) {
  std::printf("%s\n", message);
  const DWORD error = mgr.GetError();
  std::printf("  %s (error %lu)\n", Win32ErrorText(error).c_str(), static_cast<unsigned long>(error));
  return 1;
}

// One service per machine watches the queues: a second one, installed or in console mode, would
// hold and decide the same jobs. The lock lives as long as the process.
bool TakeInstanceLock(std::string& holder) {
  const std::string folder = platform::pipes::PipeFolder();
  mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/haldsvc.lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    holder = path + ": " + std::strerror(errno);
    return errno != EACCES;  // a folder we cannot use is the pipes' problem, told by them
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char pid[32] = "";
    ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
    holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : std::string("?");
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    close(fd);
    return false;
  }
  const std::string me = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, me.data(), me.size(), 0);
  return true;  // fd stays open: the lock is held until the process ends
}

// After a start: waits until the service says its start-up came through, or has ended, and says
// which. A service that ends in its start-up (no data source, settings it cannot use) has said why
// in its status text.
int AwaitStart(const char* name) {
  namespace sc = platform::svcctl;
  using Clock = std::chrono::steady_clock;
  constexpr auto kLimit = std::chrono::seconds(120);
  sc::SC_HANDLE manager = sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
  sc::SC_HANDLE service = manager ? sc::OpenService(manager, name, sc::SERVICE_ALL_ACCESS) : nullptr;
  const bool systemd = sc::ActiveBackend() == sc::Backend::Systemd;
  const auto begin = Clock::now();
  bool seenAlive = false;
  sc::ServiceStatus status;
  std::string text;
  int result = -1;
  while (service && result < 0) {
    if (!sc::QueryServiceStatus(service, &status) || !sc::QueryServiceStatusText(service, &text)) break;
    const auto waited = Clock::now() - begin;
    if (status.currentState == sc::SERVICE_RUNNING && text == CServiceMain::kRunningText) {
      std::printf("%s: running\n", name);
      result = 0;
    } else if (status.currentState != sc::SERVICE_STOPPED) {
      seenAlive = true;
    } else if (seenAlive || (!systemd && !text.empty()) || waited > std::chrono::seconds(5)) {
      // systemd may not have begun the start it was asked for: stopped counts once it was seen going.
      if (text.rfind("stopped: ", 0) == 0) text.erase(0, 9);
      const DWORD error = status.win32ExitCode ? status.win32ExitCode : sc::ERROR_SERVICE_SPECIFIC_ERROR;
      std::printf("Starting failed\n  The service ended during its start: %s (error %lu)\n",
                  text.empty() ? "it said no reason; see the event log" : text.c_str(),
                  static_cast<unsigned long>(error));
      result = 1;
    }
    if (result < 0 && waited > kLimit) {
      std::printf("Starting failed\n  The service has not come up within %lld s%s%s; it goes on trying "
                  "(haldsvc status shows its state) (error %lu)\n",
                  static_cast<long long>(kLimit.count()), text.empty() ? "" : ": ", text.c_str(),
                  static_cast<unsigned long>(sc::ERROR_SERVICE_REQUEST_TIMEOUT));
      result = 1;
    }
    if (result < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (result < 0) {
    const DWORD error = sc::GetLastError();
    std::printf("Starting failed\n  %s (error %lu)\n", Win32ErrorText(error).c_str(), static_cast<unsigned long>(error));
    result = 1;
  }
  if (service) sc::CloseServiceHandle(service);
  if (manager) sc::CloseServiceHandle(manager);
  return result;
}

// Gives every queue the service held back to CUPS, as the settings name it; with `withSetup`, the
// companions without jobs and the hold policies go too. Says what it did; false when CUPS could not
// be asked or a queue could not be given back.
bool GiveBackQueues(bool withSetup) {
  namespace sp = platform::spooler;
  ServiceConfig config = ServiceConfig::Load(ServiceConfig::DefaultPath());
  sp::CupsSpooler::Options o;
  o.server = config.cupsServer;
  o.requestRoot = config.cupsRequestRoot;
  auto cups = std::make_shared<sp::CupsSpooler>(o);
  sp::SetBackend(cups);
  std::vector<sp::PrinterInfo2> printers;
  bool ok = true;
  if (!sp::EnumPrinters(printers)) {
    const DWORD error = sp::GetLastError();
    std::printf("The print queues could not be listed: %s (error %lu): queues the service held stay stopped.\n",
                Win32ErrorText(error).c_str(), static_cast<unsigned long>(error));
    sp::SetBackend(nullptr);
    return false;
  }
  for (const auto& p : printers)
    if (!sp::GiveBackQueue(p.printerName)) {
      const DWORD error = sp::GetLastError();
      std::printf("The queue %s could not be given back to CUPS: %s (error %lu).\n", p.printerName.c_str(),
                  Win32ErrorText(error).c_str(), static_cast<unsigned long>(error));
      ok = false;
    }
  std::printf("The print queues are CUPS's again: started, under the default policy (jobs print uncharged).\n");
  if (withSetup && ok) {
    std::vector<std::string> kept;
    if (const DWORD error = cups->RemoveHoldSetup(&kept)) {
      std::printf("The companion queues and the hold policies could not be removed: %s (error %lu).\n",
                  Win32ErrorText(error).c_str(), static_cast<unsigned long>(error));
      ok = false;
    } else if (kept.empty()) {
      std::printf("The companion queues and the hold policies are removed.\n");
    } else {
      std::string names;
      for (const auto& k : kept) names += (names.empty() ? "" : " ") + k;
      std::printf("The companion queues still printing jobs stay (%s; lpadmin -x deletes one once it is idle), "
                  "and so do the hold policies they use; the others are removed.\n",
                  names.c_str());
    }
  }
  sp::SetBackend(nullptr);
  return ok;
}

// Says what became of this computer's print-server row.
void UnregisterServer() {
  const HRESULT r = CPrintServerRegistrar().Unregister();
  if (r == 0) std::printf("This computer's print-server row (%s) is deleted.\n", CPrintServerRegistrar::HostKey().c_str());
  else if (r != 1)
    std::printf("This computer's print-server row (%s) could not be deleted: the database cannot be reached.\n",
                CPrintServerRegistrar::HostKey().c_str());
}

// Console mode: Ctrl-C and SIGTERM ask the main thread to stop. The signals are taken by a thread
// of their own, so the stop runs outside a signal handler.
int RunConsole() {
  // Taken even when the program was started with them ignored (in the background of a script).
  struct sigaction take {};
  take.sa_handler = [](int) {};
  sigemptyset(&take.sa_mask);
  sigaction(SIGINT, &take, nullptr);
  sigaction(SIGTERM, &take, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Said once Ctrl-C is taken, so whoever waits for this line may stop the program from then on.
  std::string holder;
  if (!TakeInstanceLock(holder)) {
    std::fprintf(stderr, "haldsvc is already running (process %s): stop it first (haldsvc stop).\n",
                 holder.c_str());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return 1;
  }
  std::printf("Server started as a console application\n");
  std::fflush(stdout);
  int result = 0;
  {
    CServiceMain service(MakeProgramServiceParts());
    service.SetConsoleMode(true);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      if (done) return;
      service.RequestStop();
      // A stop waits for what the service is doing (a database step cannot be cut short): said
      // when it takes more than a moment, and again whenever it waits for something else.
      std::string said;
      const timespec pace{1, 0};
      while (!done) {
        siginfo_t info;
        sigtimedwait(&set, &info, &pace);  // a second Ctrl-C does not hurry it either
        if (done) return;
        std::string what = service.Activity();
        if (what.empty()) what = "the service's threads to end";
        if (what != said) {
          std::printf("Stopping: waiting for %s.\n", what.c_str());
          std::fflush(stdout);
          said = what;
        }
      }
    });
    try {
      result = service.MainThread() ? 1 : 0;
    } catch (const char*) {
      result = 1;
    }
    done = true;
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return result;
}

// LSB exit codes of "status", which systemd and init scripts read: running, stopped, unknown.
constexpr int kStatusRunning = 0;
constexpr int kStatusStopped = 3;
constexpr int kStatusUnknown = 4;

std::string ManagerWords(const char* name) {
  namespace sc = platform::svcctl;
  if (sc::ActiveBackend() == sc::Backend::Systemd)
    return std::string("with systemd as the unit ") + Lower(name) + ".service (started at boot)";
  return "with the service supervisor (no systemd here: it is not started at boot)";
}

// The services recorded for this program, whatever name they were installed under.
std::vector<std::string> ServicesOfThisProgram(CSvcMgr& mgr) {
  std::vector<std::string> names;
  const std::string self = CModulePath().GetPath();
  if (!mgr.EnumServices()) return names;
  platform::svcctl::EnumServiceStatus entry;
  while (mgr.NextService(entry)) {
    platform::svcctl::ServiceConfig cfg;
    if (mgr.QueryConfig(entry.serviceName.c_str(), cfg) && cfg.binaryPath == self) names.push_back(entry.serviceName);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  // Where the debug log lies comes from the settings, so it is placed before anything is logged.
  const std::string settings = ServiceConfig::DefaultPath();
  ApplyServiceFolder(ServiceConfig::Load(settings), settings);
  CTraceObject trace("main");
  SetTraceOff();
  if (argc < 2) {
    // The service manager names the service it starts; typed by hand, the dispatcher fails (and says
    // so in the event log) and whoever typed it learns the verbs, whether or not the service runs.
    const char* managed = std::getenv("HALD_SERVICE_NAME");
    if (!managed || !*managed) {
      CServiceMain service(MakeProgramServiceParts());
      service.StartDispatcher("Haldsvc");
      return Usage(argv[0]);
    }
    std::string holder;
    const bool alone = TakeInstanceLock(holder);
    CServiceMain service(MakeProgramServiceParts());
    if (!alone) {
      CString text = "haldsvc is already running (process " + holder + "): this one does not start.";
      service.ReportError(EVENTLOG_ERROR_TYPE, text.c_str());
      return 1;
    }
    if (!service.StartDispatcher("Haldsvc")) return Usage(argv[0]);
    return service.GetLastErrorCode() ? 1 : 0;
  }
  if (argc > 5) return Usage(argv[0]);
  const std::string verb = Lower(argv[1]);
  const char* name = argc > 2 ? argv[2] : "Haldsvc";

  if (verb == "install") {
    const char* display = argc > 3 ? argv[3] : "Haldsvc";
    // The program's own path stands in for the system folder path of the original platform.
    CModulePath self;
    std::string path = argc > 4 ? argv[4] : self.GetPath();
    CSvcMgr mgr;
    if (mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS) && mgr.Install(name, display, path.c_str())) {
      std::printf("%s installed %s, program %s.\n", name, ManagerWords(name).c_str(), path.c_str());
      CPrintServerRegistrar registrar;
      const HRESULT registered = registrar.Register();
      if (registered == platform::kE_FAIL)
        std::printf("This computer could not be registered as a print server now (the database cannot be reached); "
                    "the service registers it when it starts.\n");
      else
        std::printf("This computer is %s print server %s%s.\n", registered == 0 ? "registered as" : "already",
                    CPrintServerRegistrar::HostKey().c_str(), registrar.IsMaster() ? " (the master)" : "");
      std::printf("Start it with: haldsvc start%s%s\n", argc > 2 ? " " : "", argc > 2 ? name : "");
      return 0;
    }
    return Failed("Install failed, please see Application Log for details", mgr);
  }
  if (verb == "remove") {
    // Who asks, and which service: both are known before anything changes, so a command that fails
    // (a mistyped name, a user who may not) leaves the service, its server row and its queues alone.
    CSvcMgr mgr;
    platform::svcctl::ServiceConfig cfg;
    if (!mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS) || !mgr.QueryConfig(name, cfg) || !mgr.Lock())
      return Failed("Removing failed, please see Application Log for details", mgr);
    if (!mgr.StopService(name) && mgr.GetError() != platform::svcctl::ERROR_SERVICE_NOT_ACTIVE)
      return Failed("Removing failed: the service could not be stopped, nothing was changed", mgr);
    if (!mgr.Remove(name)) return Failed("Removing failed, please see Application Log for details", mgr);
    std::printf("%s stopped and removed.\n", name);
    UnregisterServer();
    // Nobody decides the watched queues' jobs any more: they print under CUPS's own rules.
    GiveBackQueues(false);
    return 0;
  }
  if (verb == "giveback") {
    // The package's removal: the program goes, so nothing may stay held, and CUPS gets back what
    // holding added to it. The registration stays until the package is purged.
    CSvcMgr mgr;
    if (!mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS) || !mgr.Lock())
      return Failed("Giving back failed", mgr);
    for (const std::string& service : ServicesOfThisProgram(mgr)) {
      if (mgr.StopService(service.c_str())) std::printf("%s stopped.\n", service.c_str());
      else if (mgr.GetError() != platform::svcctl::ERROR_SERVICE_NOT_ACTIVE)
        return Failed(("Giving back failed: " + service + " could not be stopped").c_str(), mgr);
    }
    // A service that said it stopped may take a moment to end its process, which holds the lock.
    std::string holder;
    bool alone = TakeInstanceLock(holder);
    for (int i = 0; i < 100 && !alone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      alone = TakeInstanceLock(holder);
    }
    if (!alone) {
      std::printf("Giving back failed: haldsvc still runs (process %s, haldsvc run in a terminal?): stop it first.\n",
                  holder.c_str());
      return 1;
    }
    UnregisterServer();
    return GiveBackQueues(true) ? 0 : 1;
  }
  if (verb == "start") {
    // What the service will find wrong with its settings, before it is started.
    std::vector<std::string> warnings;
    ServiceConfig::Load(ServiceConfig::DefaultPath(), &warnings);
    for (const auto& w : warnings) std::printf("warning: %s\n", w.c_str());
    CSvcMgr mgr;
    if (mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS) && mgr.StartService(name)) return AwaitStart(name);
    if (mgr.GetError() == platform::svcctl::ERROR_SERVICE_ALREADY_RUNNING) {
      // Where "start" wants it: a success, as init scripts and systemd count it.
      std::printf("%s: running (it was running already)\n", name);
      return 0;
    }
    return Failed("Starting failed", mgr);
  }
  if (verb == "stop") {
    CSvcMgr mgr;
    if (!mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS)) return Failed("Stopping failed", mgr);
    if (mgr.StopService(name)) {
      std::printf("%s stopped; its queues stay held until it runs again.\n", name);
      return 0;
    }
    // A service that is installed and not running is where "stop" wants it.
    if (mgr.GetError() == platform::svcctl::ERROR_SERVICE_NOT_ACTIVE) {
      std::printf("%s was not running.\n", name);
      return 0;
    }
    return Failed("Stopping failed", mgr);
  }
  if (verb == "status") {
    // One line with the service manager's state number, which the console reads over SSH.
    namespace sc = platform::svcctl;
    sc::SC_HANDLE manager = sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
    sc::SC_HANDLE service = manager ? sc::OpenService(manager, name, sc::SERVICE_ALL_ACCESS) : nullptr;
    sc::ServiceStatus status;
    std::string text;
    const bool known = service && sc::QueryServiceStatus(service, &status) && sc::QueryServiceStatusText(service, &text);
    const DWORD error = known ? 0 : sc::GetLastError();
    if (service) sc::CloseServiceHandle(service);
    if (manager) sc::CloseServiceHandle(manager);
    if (!known) {
      std::printf("Query failed\n  %s (error %lu)\n", Win32ErrorText(error).c_str(), static_cast<unsigned long>(error));
      return kStatusUnknown;
    }
    const char* state = status.currentState == sc::SERVICE_RUNNING ? "running"
                       : status.currentState == sc::SERVICE_STOPPED ? "stopped"
                                                                     : "pending";
    std::printf("%s: %s (state %lu)\n", name, state, static_cast<unsigned long>(status.currentState));
    // What it waits for, or why it ended.
    if (!text.empty() && text != CServiceMain::kRunningText) std::printf("  %s\n", text.c_str());
    return status.currentState == sc::SERVICE_STOPPED ? kStatusStopped : kStatusRunning;
  }
  if (verb == "run") return RunConsole();
  return Usage(argv[0]);
}
