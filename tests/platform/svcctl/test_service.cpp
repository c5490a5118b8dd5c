// A minimal service for the service-control tests: runs until it is told to stop. Run without the
// service manager it says so by exiting with 3. With TEST_SERVICE_STALL set it answers a stop with
// "stop pending" and then never gets any further, as a hung service does. With TEST_SERVICE_ARGS
// set it writes there the number of its command-line words, then its entry routine's arguments,
// one a line. With TEST_SERVICE_END set it ends in its start-up, with that text as its words on
// why and the exit code haldsvc gives then.
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/svcctl/ServiceControl.h"

using namespace platform::svcctl;

namespace {
std::mutex m;
std::condition_variable cv;
bool stopRequested = false;
SERVICE_STATUS_HANDLE handle = nullptr;
int commandLineWords = 0;

void Report(DWORD state) {
  ServiceStatus s;
  s.currentState = state;
  s.controlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(handle, &s);
}

void Handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    if (std::getenv("TEST_SERVICE_STALL")) return;
    std::lock_guard l(m);
    stopRequested = true;
    cv.notify_all();
  }
}

void Main(DWORD argc, char** argv) {
  if (const char* path = std::getenv("TEST_SERVICE_ARGS")) {
    std::ofstream out(path);
    out << commandLineWords << '\n';
    for (DWORD i = 0; i < argc; ++i) out << argv[i] << '\n';
  }
  // Registered under the table's name, which need not be the one the service was installed under.
  handle = RegisterServiceCtrlHandler("TestSvc", Handler);
  if (!handle) return;
  Report(SERVICE_START_PENDING);
  if (const char* why = std::getenv("TEST_SERVICE_END")) {
    SetServiceStatusText(handle, why);
    ServiceStatus s;
    s.currentState = SERVICE_STOPPED;
    s.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    SetServiceStatus(handle, &s);
    return;
  }
  Report(SERVICE_RUNNING);
  std::unique_lock l(m);
  cv.wait(l, [] { return stopRequested; });
  l.unlock();
  Report(SERVICE_STOPPED);
}
}  // namespace

int main(int argc, char**) {
  commandLineWords = argc;
  ServiceTableEntry table[] = {{"TestSvc", Main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcher(table)) return GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? 3 : 4;
  return 0;
}
