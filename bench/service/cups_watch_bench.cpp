// What watching a queue costs the CUPS scheduler: a change watch runs on a queue that holds many
// jobs for a while, and the scheduler's CPU time over that while is read from /proc.
//
//   cups_watch_bench --server=SOCKET --root=REQUEST_ROOT --queue=NAME --pid=CUPSD_PID
//                    [--seconds=20] [--refresh-ms=30000]
//
// --refresh-ms=200 makes the back end compare the server's whole job list five times a second, as
// when it reads no events.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SchedulerBench.h"
#include "platform/spooler/CupsSpooler.h"

namespace sp = platform::spooler;
using schedulerbench::Arg;
using schedulerbench::CpuSeconds;

int main(int argc, char** argv) {
  sp::CupsSpooler::Options o;
  o.server = Arg(argc, argv, "server", "");
  o.requestRoot = Arg(argc, argv, "root", "/var/spool/cups");
  o.refreshMs = static_cast<sp::DWORD>(std::atol(Arg(argc, argv, "refresh-ms", "30000").c_str()));
  const std::string queue = Arg(argc, argv, "queue", "bench");
  const std::string pid = Arg(argc, argv, "pid", "");
  const int seconds = std::atoi(Arg(argc, argv, "seconds", "20").c_str());
  auto spooler = std::make_shared<sp::CupsSpooler>(o);
  sp::SetBackend(spooler);

  sp::HANDLE h = nullptr;
  if (!sp::OpenPrinter(queue, &h, sp::PRINTER_ALL_ACCESS)) {
    std::fprintf(stderr, "cannot open %s: %u\n", queue.c_str(), sp::GetLastError());
    return 2;
  }
  sp::CHANGE_HANDLE c = sp::FindFirstPrinterChangeNotification(h, sp::PRINTER_CHANGE_JOB);
  if (c == sp::INVALID_CHANGE_HANDLE) {
    std::fprintf(stderr, "cannot watch %s: %u\n", queue.c_str(), sp::GetLastError());
    return 2;
  }
  std::vector<sp::JobInfo2> jobs;
  sp::EnumJobs(h, jobs);
  // The first look holds the queue and reports every waiting job; the figures start after it.
  sp::WaitForChange(c, 500);
  sp::NotifyInfo first;
  sp::DWORD word = 0;
  sp::FindNextPrinterChangeNotification(c, &word, false, first);

  const double before = CpuSeconds(pid);
  auto start = std::chrono::steady_clock::now();
  long rounds = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    if (sp::WaitForChange(c, 500) == sp::WAIT_OBJECT_0) {
      sp::NotifyInfo info;
      sp::FindNextPrinterChangeNotification(c, &word, false, info);
    }
    ++rounds;
  }
  const double used = CpuSeconds(pid) - before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu jobs queued, watch refresh every %u ms: cupsd %.2f s CPU in %.1f s (%.1f %%)\n", jobs.size(),
              o.refreshMs, used, wall, 100.0 * used / wall);
  sp::FindClosePrinterChangeNotification(c);
  sp::ClosePrinter(h);
  sp::SetBackend(nullptr);
  return 0;
}
