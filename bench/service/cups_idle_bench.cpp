// What a service watching many queues costs the CUPS scheduler when nothing happens: one job trap
// (the service's own monitor thread) per queue on a private scheduler, first with the queues
// empty, then with many jobs held on them, last with nobody watching (what the scheduler spends
// on its own). The scheduler's CPU time over each while is read from /proc, and the requests it
// served from its access log (which must log every request: AccessLogLevel all).
//
//   cups_idle_bench --server=SOCKET --root=REQUEST_ROOT --pid=CUPSD_PID --log=ACCESS_LOG
//                   --folder=DIR [--queues=300] [--prefix=idle] [--jobs=1000] [--seconds=20]
//
// The queues PREFIX1 .. PREFIXn must exist; the jobs are submitted round robin over them. Each
// job is held by its trap and handed over; nobody lets it go, as with jobs a decision kept held.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

#include "SchedulerBench.h"
#include "platform/spooler/CupsSpooler.h"
#include "service/kit/ServiceFolder.h"
#include "service/printer/CPrinterMonitor.h"

namespace sp = platform::spooler;
using Clock = std::chrono::steady_clock;
using schedulerbench::Arg;
using schedulerbench::CpuSeconds;

namespace {

long Lines(const std::string& path) {
  std::ifstream in(path);
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::atomic<long> g_handedOver{0};
void Handed(sp::HANDLE, sp::DWORD, void*) { ++g_handedOver; }

// Waits until `done` holds or the time is up; whether it held.
template <class F>
bool WaitFor(F done, int seconds) {
  auto until = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

void Measure(const char* what, const std::string& pid, const std::string& log, int seconds) {
  const double cpuBefore = CpuSeconds(pid);
  const long requestsBefore = Lines(log);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double used = CpuSeconds(pid) - cpuBefore;
  const long requests = Lines(log) - requestsBefore;
  std::printf("%s: cupsd %.2f s CPU in %.1f s (%.2f %% of a core), %.1f requests/s\n", what, used, wall,
              100.0 * used / wall, static_cast<double>(requests) / wall);
  std::fflush(stdout);
}

// Submits a tiny raw job to `queue` as this process's user.
bool Submit(http_t* http, const std::string& queue, const std::string& file) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
  ipp_t* r = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "bench");
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/vnd.cups-raw");
  ipp_t* resp = cupsDoFileRequest(http, r, ("/printers/" + queue).c_str(), file.c_str());
  const bool ok = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
  ippDelete(resp);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  sp::CupsSpooler::Options o;
  o.server = Arg(argc, argv, "server", "");
  o.requestRoot = Arg(argc, argv, "root", "/var/spool/cups");
  const std::string pid = Arg(argc, argv, "pid", "");
  const std::string log = Arg(argc, argv, "log", "");
  const std::string prefix = Arg(argc, argv, "prefix", "idle");
  const int queues = std::atoi(Arg(argc, argv, "queues", "300").c_str());
  const int jobs = std::atoi(Arg(argc, argv, "jobs", "1000").c_str());
  const int seconds = std::atoi(Arg(argc, argv, "seconds", "20").c_str());
  const std::string folder = Arg(argc, argv, "folder", "/tmp");
  SetServiceFolder(folder);
  auto spooler = std::make_shared<sp::CupsSpooler>(o);
  sp::SetBackend(spooler);

  std::vector<std::string> names;
  std::vector<std::unique_ptr<CPrinterJobTrap>> traps;
  const auto setupStart = Clock::now();
  for (int i = 1; i <= queues; ++i) {
    names.push_back(prefix + std::to_string(i));
    auto trap = std::make_unique<CPrinterJobTrap>(names.back());
    trap->SetStaleJobInterval(0);
    trap->SetJobNotify(Handed, nullptr);
    traps.push_back(std::move(trap));
  }
  // As the service starts watching: every printer is checked first, then the traps start.
  for (auto& trap : traps) trap->CanMonitor(true);
  for (auto& trap : traps) trap->Start(false);
  // A queue is held once it is stopped (its companion is made before).
  auto held = [&] {
    http_t* http = httpConnect2(o.server.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    int n = 0;
    for (const auto& name : names) {
      ipp_t* r = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
      const std::string uri = "ipp://localhost/printers/" + name;
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
      ipp_t* resp = http ? cupsDoRequest(http, r, "/") : (ippDelete(r), nullptr);
      ipp_attribute_t* state = resp ? ippFindAttribute(resp, "printer-state", IPP_TAG_ENUM) : nullptr;
      if (state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED) ++n;
      ippDelete(resp);
    }
    if (http) httpClose(http);
    return n;
  };
  int heldQueues = 0;
  WaitFor([&] { return (heldQueues = held()) == queues; }, 600);
  std::printf("%d of %d queues held after %.1f s\n", heldQueues, queues,
              std::chrono::duration<double>(Clock::now() - setupStart).count());
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the first looks settle
  Measure((std::to_string(queues) + " watched queues, idle").c_str(), pid, log, seconds);

  char data[] = "/tmp/hald-bench-job.XXXXXX";
  int fd = mkstemp(data);
  if (fd < 0 || write(fd, "x\f", 2) != 2) return 2;
  close(fd);
  http_t* http = httpConnect2(o.server.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  int submitted = 0;
  for (int i = 0; http && i < jobs; ++i) submitted += Submit(http, names[i % names.size()], data);
  if (http) httpClose(http);
  unlink(data);
  const auto submittedAt = Clock::now();
  const bool all = WaitFor([&] { return g_handedOver.load() >= submitted; }, 600);
  std::printf("%d jobs submitted, %ld held and handed over (%s) after %.1f s\n", submitted, g_handedOver.load(),
              all ? "all" : "not all", std::chrono::duration<double>(Clock::now() - submittedAt).count());
  // The scheduler writes the files of changed jobs up to 30 s later (DirtyCleanInterval): that is
  // its own work for the jobs that came, not the cost of watching them.
  std::this_thread::sleep_for(std::chrono::seconds(35));
  Measure((std::to_string(queues) + " watched queues, " + std::to_string(submitted) + " held jobs").c_str(), pid, log,
          seconds);

  // What the scheduler spends on its own with the same queues and jobs, nobody watching.
  for (auto& trap : traps) trap->Stop();
  traps.clear();
  sp::SetBackend(nullptr);
  spooler.reset();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Measure((std::to_string(queues) + " queues, " + std::to_string(submitted) + " held jobs, not watched").c_str(), pid,
          log, seconds);
  return 0;
}
