// The service program: started by the service manager without arguments, or by an administrator
// with one verb (install, remove, start, stop, status, run).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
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
              "Usage: %s install [NAME [DISPLAY-NAME [PROGRAM]]]\n"
              "       %s remove [NAME]\n"
              "       %s start [NAME]\n"
              "       %s stop [NAME]\n"
              "       %s status [NAME]\n"
              "       %s run\n"
              "Without a verb the program is the service as the service manager starts it.\n",
              program, program, program, program, program, program);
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

// Gives every queue the service held back to CUPS, as the settings name it.
void GiveBackQueues() {
  ServiceConfig config = ServiceConfig::Load(ServiceConfig::DefaultPath());
  platform::spooler::CupsSpooler::Options o;
  o.server = config.cupsServer;
  o.requestRoot = config.cupsRequestRoot;
  platform::spooler::SetBackend(std::make_shared<platform::spooler::CupsSpooler>(o));
  std::vector<platform::spooler::PrinterInfo2> printers;
  if (!platform::spooler::EnumPrinters(printers)) {
    std::printf("The print queues could not be listed (error %lu): queues the service held stay stopped.\n",
                static_cast<unsigned long>(platform::spooler::GetLastError()));
    return;
  }
  for (const auto& p : printers)
    if (!platform::spooler::GiveBackQueue(p.printerName))
      std::printf("The queue %s could not be given back to CUPS (error %lu).\n", p.printerName.c_str(),
                  static_cast<unsigned long>(platform::spooler::GetLastError()));
  platform::spooler::SetBackend(nullptr);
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
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (done) return;
        service.RequestStop();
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

}  // namespace

int main(int argc, char** argv) {
  // Where the debug log lies comes from the settings, so it is placed before anything is logged.
  ApplyServiceFolder(ServiceConfig::Load(ServiceConfig::DefaultPath()));
  CTraceObject trace("main");
  SetTraceOff();
  if (argc < 2) {
    std::string holder;
    const bool alone = TakeInstanceLock(holder);
    CServiceMain service(MakeProgramServiceParts());
    if (!alone) {
      CString text = "haldsvc is already running (process " + holder + "): this one does not start.";
      service.ReportError(EVENTLOG_ERROR_TYPE, text.c_str());
      return 1;
    }
    // Started by hand, outside the service manager: the dispatcher fails (and says so in the
    // event log); whoever typed it learns the verbs.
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
      CPrintServerRegistrar().Register();
      return 0;
    }
    return Failed("Install failed, please see Application Log for details", mgr);
  }
  if (verb == "remove") {
    CPrintServerRegistrar().Unregister();
    CSvcMgr mgr;
    if (mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS)) {
      mgr.StopService(name);
      const bool removed = mgr.Remove(name);
      // Nobody decides the watched queues' jobs any more (also when no service was installed):
      // they print under CUPS's own rules.
      if (removed || mgr.GetError() == platform::svcctl::ERROR_SERVICE_DOES_NOT_EXIST) GiveBackQueues();
      if (removed) return 0;
    }
    return Failed("Removing failed, please see Application Log for details", mgr);
  }
  if (verb == "start") {
    CSvcMgr mgr;
    if (mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS) && mgr.StartService(name)) return AwaitStart(name);
    return Failed("Starting failed", mgr);
  }
  if (verb == "stop") {
    CSvcMgr mgr;
    if (!mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS)) return Failed("Stopping failed", mgr);
    // A service that is installed and not running is where "stop" wants it.
    if (mgr.StopService(name) || mgr.GetError() == platform::svcctl::ERROR_SERVICE_NOT_ACTIVE) return 0;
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
      return 1;
    }
    const char* state = status.currentState == sc::SERVICE_RUNNING ? "running"
                       : status.currentState == sc::SERVICE_STOPPED ? "stopped"
                                                                     : "pending";
    std::printf("%s: %s (state %lu)\n", name, state, static_cast<unsigned long>(status.currentState));
    // What it waits for, or why it ended.
    if (!text.empty() && text != CServiceMain::kRunningText) std::printf("  %s\n", text.c_str());
    return 0;
  }
  if (verb == "run") return RunConsole();
  return Usage(argv[0]);
}
