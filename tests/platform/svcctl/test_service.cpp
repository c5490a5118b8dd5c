// A minimal service for the service-control tests: runs until it is told to stop. Run without the
// service manager it says so by exiting with 3. With TEST_SERVICE_STALL set it answers a stop with
// "stop pending" and then never gets any further, as a hung service does.
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/svcctl/ServiceControl.h"

using namespace platform::svcctl;

namespace {
std::mutex m;
std::condition_variable cv;
bool stopRequested = false;
SERVICE_STATUS_HANDLE handle = nullptr;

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

void Main(DWORD, char** argv) {
  handle = RegisterServiceCtrlHandler(argv[0], Handler);
  if (!handle) return;
  Report(SERVICE_START_PENDING);
  Report(SERVICE_RUNNING);
  std::unique_lock l(m);
  cv.wait(l, [] { return stopRequested; });
  l.unlock();
  Report(SERVICE_STOPPED);
}
}  // namespace

int main() {
  ServiceTableEntry table[] = {{"TestSvc", Main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcher(table)) return GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? 3 : 4;
  return 0;
}
