// The service program: started by the service manager without arguments, or by an administrator
// with one verb (install, remove, start, stop, run).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

#include "service/host/CPrintServerRegistrar.h"
#include "service/host/CServiceMain.h"
#include "service/parts/ServiceConfig.h"
#include "service/parts/ServiceParts.h"
#include "service/kit/CModulePath.h"
#include "service/kit/CSvcMgr.h"
#include "service/kit/CTraceObject.h"

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int Usage(const char* program) {
  std::printf("Brayfield, Varnholt Service\nUsage: %s [install|remove]\n", program);
  return 0;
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
  std::printf("Server started as a console application\n");
  std::fflush(stdout);
  int result = 0;
  {
    CServiceMain service(MakeProgramServiceParts());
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
      service.MainThread();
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
    CServiceMain service(MakeProgramServiceParts());
    service.StartDispatcher("Haldsvc");
    return 0;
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
    std::printf("Install failed, please see Application Log for details\n");
    return 1;
  }
  if (verb == "remove") {
    CPrintServerRegistrar().Unregister();
    CSvcMgr mgr;
    if (mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS)) {
      mgr.StopService(name);
      if (mgr.Remove(name)) return 0;
    }
    std::printf("Removing failed, please see Application Log for details\n");
    return 1;
  }
  if (verb == "start") {
    CSvcMgr mgr;
    if (mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS) && mgr.StartService(name)) return 0;
    std::printf("Starting failed\n");
    return 1;
  }
  if (verb == "stop") {
    CSvcMgr mgr;
    if (mgr.Open(platform::svcctl::SC_MANAGER_ALL_ACCESS)) mgr.StopService(name);
    return 0;
  }
  if (verb == "run") return RunConsole();
  return Usage(argv[0]);
}
