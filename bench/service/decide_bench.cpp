// Decision throughput: ten printers, each with its own job trap and handler running the real
// decision routines over a fresh database, the in-memory spooler and (when counting is on) the
// engine's counting child. Each printer has one client that sends a real 3-page PCL job, waits
// until the handler releases it and sends the next, so the figures are jobs per second with ten
// jobs in flight and the time from a job's arrival (it starts spooling) to its release. As on a
// real spooler the trap holds the job while it spools; the data then follows at once.
//
//   decide_bench [--db=sqlite|postgresql] [--jobs=N] [--counting=off|on|both] [--in-flight=N]
//
// --in-flight=N sends jobs to the first N printers only (1 to 10, default 10): with 1 the jobs
// come one after another and the figures are those of a single decision without waiting.
//
// One database kind per run: the data source is bound once per process. PostgreSQL needs the
// test cluster variables (HALD_TEST_PGHOST, HALD_TEST_PGPORT, HALD_TEST_PGUSER) and ODBCSYSINI.
#include <sys/stat.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/CPrintersSet.h"
#include "platform/eventlog/EventLog.h"
#include "platform/spooler/MemorySpooler.h"
#include "service/decide/CJobDecisions.h"
#include "service/decide/DecideRows.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/kit/ServiceFolder.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

namespace sp = platform::spooler;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPrinters = 10;
constexpr int kUsers = 20;

// Notes when the handler lets a job go (resume) or removes it (cancel, delete). Each client waits
// on a wake-up of its own, so that one job's change wakes only the client that sent it and the
// figures are not those of the harness's threads waking one another.
class TimedSpooler : public sp::MemorySpooler {
 public:
  using MemorySpooler::MemorySpooler;
  platform::DWORD SetJob(sp::HANDLE h, platform::DWORD id, platform::DWORD command) override {
    platform::DWORD rc = MemorySpooler::SetJob(h, id, command);
    std::lock_guard lock(m_);
    if (command == sp::JOB_CONTROL_PAUSE) {
      paused_.insert(id);
    } else if (command == sp::JOB_CONTROL_RESUME || command == sp::JOB_CONTROL_CANCEL ||
               command == sp::JOB_CONTROL_DELETE) {
      if (!ends_.count(id)) ends_[id] = {Clock::now(), command == sp::JOB_CONTROL_RESUME};
    }
    auto it = client_.find(id);
    if (it != client_.end()) cv_[it->second].notify_one();
    return rc;
  }
  // Waits until the trap has paused client `c`'s job while it spools; false after 60 s.
  bool WaitPaused(int c, platform::DWORD id) {
    std::unique_lock lock(m_);
    client_[id] = c;
    return cv_[c].wait_for(lock, std::chrono::seconds(60), [&] { return paused_.count(id) != 0; });
  }
  // Waits for the job's end; false when it was not released (or nothing happened in 60 s).
  bool WaitEnd(int c, platform::DWORD id, Clock::time_point& when) {
    std::unique_lock lock(m_);
    client_[id] = c;
    if (!cv_[c].wait_for(lock, std::chrono::seconds(60), [&] { return ends_.count(id) != 0; })) return false;
    when = ends_[id].first;
    return ends_[id].second;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_[kPrinters];
  std::map<platform::DWORD, int> client_;
  std::set<platform::DWORD> paused_;
  std::map<platform::DWORD, std::pair<Clock::time_point, bool>> ends_;
};

std::string PrinterName(int i) { return "Bench Laser " + std::to_string(i); }

struct Figures {
  double jobsPerSecond = 0, medianMs = 0, p90Ms = 0, p95Ms = 0;
  int failed = 0;
};

Figures Run(TimedSpooler& spooler, const std::string& job, int jobsPerPrinter, int inFlight) {
  DecisionLock lock;
  auto decisions = std::make_shared<CJobDecisions>();
  decisions->SetPopupSink(std::make_shared<CPopupRecorder>());
  decisions->SetGroupLookup([](const std::string&) { return std::vector<std::string>{}; });

  std::vector<std::unique_ptr<CPrinterJobTrap>> traps;
  std::vector<std::unique_ptr<CJobTrapHandler>> handlers;
  for (int i = 0; i < kPrinters; ++i) {
    traps.push_back(std::make_unique<CPrinterJobTrap>(PrinterName(i)));
    handlers.push_back(std::make_unique<CJobTrapHandler>(traps.back().get(), &lock, decisions));
    if (traps.back()->CanMonitor(true) != 0 || !traps.back()->Start(false)) {
      std::fprintf(stderr, "cannot monitor %s\n", PrinterName(i).c_str());
      std::exit(1);
    }
    handlers.back()->Start();
  }

  std::mutex m;
  std::vector<double> latencies;
  int failed = 0;
  Clock::time_point start;
  // Each printer's first job opens its handler's connections; the clock starts after it.
  std::barrier warm(inFlight, [&]() noexcept { start = Clock::now(); });
  std::vector<std::thread> clients;
  for (int i = 0; i < inFlight; ++i) {
    clients.emplace_back([&, i] {
      std::vector<double> mine;
      int bad = 0;
      for (int n = -1; n < jobsPerPrinter; ++n) {
        if (n == 0) warm.arrive_and_wait();
        // The printers' jobs in flight at one time belong to different users, as on a real site
        // (one user's jobs on several printers at once would wait on one another's charge).
        std::string user = "user" + std::to_string((i + (n + 1) * kPrinters) % kUsers);
        auto arrived = Clock::now();
        // The job arrives: the trap holds it while it spools, then the rest of the data comes.
        platform::DWORD id = spooler.StartJob(PrinterName(i), user, "report " + std::to_string(n) + ".doc");
        bool ok = spooler.WaitPaused(i, id);
        if (ok) {
          spooler.AppendData(id, job);
          spooler.UpdateJob(id, [](sp::JobInfo2& j) {
            j.totalPages = 3;
            j.requestedCopies = 1;
          });
          spooler.EndSpooling(id);
        }
        Clock::time_point released;
        ok = ok && spooler.WaitEnd(i, id, released);
        if (n >= 0) {
          if (ok)
            mine.push_back(std::chrono::duration<double, std::milli>(released - arrived).count());
          else
            ++bad;
        }
        spooler.PrintReady();
      }
      std::lock_guard g(m);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      failed += bad;
    });
  }
  for (auto& c : clients) c.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& t : traps) t->Stop();
  handlers.clear();
  traps.clear();

  Figures f;
  f.failed = failed;
  f.jobsPerSecond = latencies.size() / seconds;
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    f.medianMs = latencies[latencies.size() / 2];
    f.p90Ms = latencies[latencies.size() * 9 / 10];
    f.p95Ms = latencies[latencies.size() * 95 / 100];
  }
  return f;
}

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--" + name + "=", 0) == 0) return a.substr(name.size() + 3);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dbName = Arg(argc, argv, "db", "sqlite");
  const int jobs = std::max(1, std::atoi(Arg(argc, argv, "jobs", "30").c_str()));
  const std::string counting = Arg(argc, argv, "counting", "both");
  const int inFlight = std::clamp(std::atoi(Arg(argc, argv, "in-flight", "10").c_str()), 1, kPrinters);
  const testdb::Kind kind = dbName == "postgresql" ? testdb::Kind::PostgreSQL : testdb::Kind::SQLite;

  testutil::TempDir dir;
  std::filesystem::create_directories(dir.path() / "spool");
  std::filesystem::create_directories(dir.path() / "log");
  SetServiceFolder((dir.path() / "log").string());
  setenv("HALD_REGISTRY_MACHINE_DIR", dir.file("registry").c_str(), 1);
  if (!std::getenv("HALD_COUNTER")) setenv("HALD_COUNTER", HALDCOUNT_PATH, 1);
  platform::SetEventSink(std::make_shared<platform::MemorySink>());

  auto spooler = std::make_shared<TimedSpooler>((dir.path() / "spool").string());
  for (int i = 0; i < kPrinters; ++i) {
    sp::PrinterInfo2 p;
    p.printerName = PrinterName(i);
    p.shareName = "laser" + std::to_string(i);
    p.attributes = sp::PRINTER_ATTRIBUTE_LOCAL | sp::PRINTER_ATTRIBUTE_SHARED;
    spooler->AddPrinter(p);
  }
  sp::SetBackend(spooler);

  std::string why;
  auto db = testdb::TestDb::Create(kind, testdb::Content::Current, &why);
  if (!db) {
    std::fprintf(stderr, "no %s database: %s\n", testdb::KindName(kind).c_str(), why.c_str());
    return 2;
  }
  db->BindVarnholt();
  auto conn = db->Open();
  conn->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
  for (int i = 0; i < kPrinters; ++i) decidetest::AddFlatPrinter(conn.get(), PrinterName(i));
  for (int u = 0; u < kUsers; ++u) decidetest::AddWorkstationUser(conn.get(), "user" + std::to_string(u), 1e9);

  auto bytes = testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  const std::string job(bytes.begin(), bytes.end());

  std::printf("database %s, %d printers, %d jobs each (%zu bytes of PCL, 3 pages), one job in flight per printer\n",
              testdb::KindName(kind).c_str(), inFlight, jobs, job.size());
  std::printf("%-20s %10s %12s %12s %12s %7s\n", "counting", "jobs/s", "median ms", "p90 ms", "p95 ms", "failed");
  int rc = 0;
  for (bool count : {false, true}) {
    if ((count && counting == "off") || (!count && counting == "on")) continue;
    {
      CPrintersSet set(conn.get(), 29);
      set.m_strFilter = "[Printer] <> 'DefaultPrinter'";
      set.Open();
      for (; !set.IsEOF(); set.MoveNext()) {
        set.Edit();
        set.m_AdvancedCounting = count ? 1 : 0;
        set.Update();
      }
    }
    Figures f = Run(*spooler, job, jobs, inFlight);
    std::printf("%-20s %10.1f %12.2f %12.2f %12.2f %7d\n", count ? "included (child)" : "excluded (spooler)",
                f.jobsPerSecond, f.medianMs, f.p90Ms, f.p95Ms, f.failed);
    std::fflush(stdout);
    if (f.failed) rc = 1;
  }
  sp::SetBackend(nullptr);
  platform::SetEventSink(nullptr);
  return rc;
}
