// The service program as a print server runs it: `haldsvc run` on a private CUPS scheduler and a
// fresh database, measured from outside through /proc and the scheduler.
//
// --mode=idle, for each number of queues (--queues=3,300):
//   - the first start on queues the service never held (it holds them all, and makes their
//     companions): seconds until every queue is held, and until the start-up is through;
//   - the idle service: its share of a core, its threads, its wake-ups a second (context switches
//     of all its threads), and the scheduler's share of a core meanwhile;
//   - decisions: --jobs raw 3-page jobs sent round robin over the queues at once; jobs per
//     second from the first sent to the last one logged;
//   - the stop (SIGTERM until the process has ended), a second start on queues already held, and
//     its stop.
// --mode=count: on one queue with a driver, --hostile jobs whose count never ends (a PostScript
//   loop, counted until the count's time-out) from one user, sent first, and --small one-page PDF
//   jobs of another user right after: how long each small job waited from its submission until it
//   printed, with one hostile job and with several.
//
//   service_bench --haldsvc=PATH --counter=PATH --server=SOCKET --root=REQUEST_ROOT --cupsd-pid=PID
//                 --folder=DIR [--db=sqlite|postgresql] [--mode=idle|count] [--queues=3,300]
//                 [--jobs=1000] [--seconds=20] [--hostile=1,3] [--small=10] [--count-timeout=20000]
//
// Runs as root (the service holds queues, the jobs are sent as other users with runuser). One
// database kind per run: the data source is bound once per process.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

#include "SchedulerBench.h"
#include "db/CPrintersSet.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using schedulerbench::Arg;
using schedulerbench::CpuSeconds;

namespace {

struct Setup {
  std::string haldsvc, counter, server, root, cupsdPid, folder;
  testdb::TestDb* db = nullptr;
  int countTimeoutMs = 0;
};

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

http_t* Connect(const std::string& server) {
  return httpConnect2(server.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
}

std::string PrinterUri(const std::string& queue) { return "ipp://localhost/printers/" + queue; }

ipp_t* PrinterRequest(ipp_op_t op, const std::string& queue) {
  ipp_t* r = ippNewRequest(op);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return r;
}

bool AddQueue(http_t* http, const std::string& name) {
  ipp_t* r = PrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
  ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "file:///dev/null");
  ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  ippDelete(cupsDoRequest(http, r, "/admin/"));
  return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

void DeleteQueue(http_t* http, const std::string& name) {
  ippDelete(cupsDoRequest(http, PrinterRequest(IPP_OP_CUPS_DELETE_PRINTER, name), "/admin/"));
}

// Held: stopped under the service's hold policy.
bool Held(http_t* http, const std::string& queue) {
  static const char* const kAttrs[] = {"printer-state", "printer-op-policy"};
  ipp_t* r = PrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAttrs);
  ipp_t* resp = cupsDoRequest(http, r, "/");
  ipp_attribute_t* state = resp ? ippFindAttribute(resp, "printer-state", IPP_TAG_ENUM) : nullptr;
  ipp_attribute_t* policy = resp ? ippFindAttribute(resp, "printer-op-policy", IPP_TAG_NAME) : nullptr;
  const bool held = state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED && policy &&
                    std::strcmp(ippGetString(policy, 0, nullptr), "hald-hold") == 0;
  ippDelete(resp);
  return held;
}

// Submits a raw file to `queue` as this process's user; the job id or 0.
int SubmitRaw(http_t* http, const std::string& queue, const std::string& file) {
  ipp_t* r = PrinterRequest(IPP_OP_PRINT_JOB, queue);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "bench");
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/vnd.cups-raw");
  ipp_t* resp = cupsDoFileRequest(http, r, ("/printers/" + queue).c_str(), file.c_str());
  ipp_attribute_t* id = resp ? ippFindAttribute(resp, "job-id", IPP_TAG_INTEGER) : nullptr;
  const int got = cupsLastError() <= IPP_STATUS_OK_CONFLICTING && id ? ippGetInteger(id, 0) : 0;
  ippDelete(resp);
  return got;
}

// The ids of the completed jobs on `queue`.
std::set<int> CompletedOn(http_t* http, const std::string& queue) {
  static const char* const kAttrs[] = {"job-id"};
  ipp_t* r = PrinterRequest(IPP_OP_GET_JOBS, queue);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
  ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kAttrs);
  ipp_t* resp = cupsDoRequest(http, r, "/");
  std::set<int> out;
  for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp))
    if (ippGetName(a) && !std::strcmp(ippGetName(a), "job-id")) out.insert(ippGetInteger(a, 0));
  ippDelete(resp);
  return out;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What /proc says of a process: CPU seconds, threads, and context switches of its threads.
struct ProcessSample {
  double cpu = 0;
  long threads = 0;
  long long switches = 0;
};

ProcessSample Sample(pid_t pid) {
  ProcessSample s;
  const std::string base = "/proc/" + std::to_string(pid);
  s.cpu = CpuSeconds(std::to_string(pid));
  std::istringstream status(ReadText(base + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(base + "/task", ec)) {
    std::istringstream t(ReadText(task.path().string() + "/status"));
    for (std::string line; std::getline(t, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        s.switches += std::atoll(line.c_str() + line.find(':') + 1);
  }
  return s;
}

// The service program in console mode, on the private scheduler and the bench's database.
class Service {
 public:
  Service(const Setup& setup, const std::string& name) : setup_(setup), folder_(setup.folder + "/" + name) {
    fs::create_directories(folder_ + "/run");
    fs::create_directories(folder_ + "/registry");
    chmod(folder_.c_str(), 0755);
    std::ofstream(folder_ + "/haldsvc.conf")
        << "cups_server = " << setup.server << "\ncups_spool_folder = " << setup.root << "\nservice_folder = " << folder_
        << "\nreply_bind_address = 127.0.0.1\nmailslot_bind_address = 127.0.0.1\nannouncement_targets = 127.0.0.1"
        << "\nclient_tcp_port = " << FreePort() << "\nreply_tcp_port = " << FreePort()
        << "\nserver_mailslot_port = " << FreePort() << "\nclient_mailslot_port = " << FreePort()
        << "\npipe_gateway_port = " << FreePort() << "\nupdate_remote_port = " << FreePort() << "\n";
  }
  ~Service() { Stop(); }

  void Start() {
    started_ = Clock::now();
    logFrom_ = DebugLog().size();  // a second start writes on after the first one's lines
    std::fflush(nullptr);  // else the child's freopen writes what this process has not yet written
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HALD_CONFIG", (folder_ + "/haldsvc.conf").c_str(), 1);
      setenv("HALD_COUNTER", setup_.counter.c_str(), 1);
      if (setup_.countTimeoutMs) setenv("HALD_COUNT_TIMEOUT_MS", std::to_string(setup_.countTimeoutMs).c_str(), 1);
      setenv("HALD_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
      setenv("HALD_REGISTRY_MACHINE_DIR", (folder_ + "/registry").c_str(), 1);
      setenv("HALD_EVENTLOG_FILE", (folder_ + "/events.log").c_str(), 1);
      setenv("CUPS_SERVER", setup_.server.c_str(), 1);
      const std::string out = folder_ + "/console.out";
      freopen(out.c_str(), "a", stdout);
      freopen(out.c_str(), "a", stderr);
      execl(setup_.haldsvc.c_str(), setup_.haldsvc.c_str(), "run", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Seconds from Start until the start-up is through (its debug log says it waits for work).
  double WaitStarted(int seconds) {
    while (Since(started_) < seconds) {
      if (DebugLog().find("Waiting till it's time to update", logFrom_) != std::string::npos) return Since(started_);
      if (Ended()) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  double SinceStart() const { return Since(started_); }
  // Seconds from SIGTERM until the process has ended.
  double Stop() {
    if (pid_ <= 0) return 0;
    const auto t = Clock::now();
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return Since(t);
  }
  bool Ended() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = 0, true);
  }
  pid_t pid() const { return pid_; }
  std::string DebugLog() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec))
      if (e.path().filename().string().rfind("haldsvc_", 0) == 0) all += ReadText(e.path().string());
    return all;
  }

 private:
  const Setup& setup_;
  std::string folder_;
  pid_t pid_ = 0;
  Clock::time_point started_;
  std::size_t logFrom_ = 0;
};

std::string JobLogCountSql(const testdb::TestDb& db) {
  return db.kind() == testdb::Kind::PostgreSQL ? "SELECT COUNT(*) FROM \"joblog\"" : "SELECT COUNT(*) FROM \"JobLog\"";
}

void PrepareDatabase(const testdb::TestDb& tdb, const std::vector<std::string>& users) {
  auto db = tdb.Open();
  CPrintersSet defaults(db.get(), 29);
  defaults.m_strFilter = "[Printer] = 'DefaultPrinter'";
  defaults.Open();
  if (!defaults.IsEOF()) {
    defaults.Edit();
    defaults.m_CostPerPage = 0.01;
    defaults.m_CostSettings = 1;
    defaults.m_LogJobs = 1;
    defaults.Update();
  }
  for (const auto& u : users) testdb::SetUserBalance(*db, u, 1e9);
}

// Seconds until every queue is held (-1: not within `seconds`).
double WaitHeld(const Setup& setup, const Service& service, const std::vector<std::string>& queues, int seconds) {
  std::set<std::string> left(queues.begin(), queues.end());
  http_t* http = Connect(setup.server);
  double at = -1;
  while (service.SinceStart() < seconds) {
    for (auto it = left.begin(); it != left.end();) it = Held(http, *it) ? left.erase(it) : std::next(it);
    if (left.empty()) {
      at = service.SinceStart();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  httpClose(http);
  return at;
}

void Idle(const Setup& setup, const std::string& dbName, int queueCount, int jobs, int seconds) {
  const std::string prefix = "b" + dbName.substr(0, 1) + std::to_string(queueCount) + "q";
  std::vector<std::string> queues;
  http_t* http = Connect(setup.server);
  for (int i = 1; i <= queueCount; ++i) {
    queues.push_back(prefix + std::to_string(i));
    if (!AddQueue(http, queues.back())) {
      std::fprintf(stderr, "cannot add queue %s: %s\n", queues.back().c_str(), cupsLastErrorString());
      std::exit(1);
    }
  }
  httpClose(http);
  const std::string label = dbName + ", " + std::to_string(queueCount) + " queues";

  Service service(setup, prefix);
  service.Start();
  const double held = WaitHeld(setup, service, queues, 600);
  const double started = service.WaitStarted(600);
  std::printf("%s: first start: all held after %.1f s, start-up through after %.1f s\n", label.c_str(), held, started);
  std::fflush(stdout);

  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cupsBefore = CpuSeconds(setup.cupsdPid);
  const ProcessSample before = Sample(service.pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = Since(t0);
  const ProcessSample after = Sample(service.pid());
  const double cupsUsed = CpuSeconds(setup.cupsdPid) - cupsBefore;
  std::printf("%s: idle: %.2f %% of a core, %ld threads, %.0f wake-ups/s; cupsd %.2f %% of a core\n", label.c_str(),
              100.0 * (after.cpu - before.cpu) / wall, after.threads,
              static_cast<double>(after.switches - before.switches) / wall, 100.0 * cupsUsed / wall);
  std::fflush(stdout);

  // Decisions: every job is sent at once, from a few connections, round robin over the queues.
  char data[] = "/tmp/hald-bench-job.XXXXXX";
  int fd = mkstemp(data);
  const std::vector<unsigned char> pcl =
      testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  if (fd < 0 || write(fd, pcl.data(), pcl.size()) != static_cast<ssize_t>(pcl.size())) std::exit(1);
  close(fd);
  chmod(data, 0644);
  const long logged = std::atol(setup.db->Scalar(JobLogCountSql(*setup.db)).c_str());
  const auto sendStart = Clock::now();
  std::atomic<int> sent{0}, next{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([&] {
      http_t* h = Connect(setup.server);
      for (int i; (i = next++) < jobs;) sent += SubmitRaw(h, queues[static_cast<std::size_t>(i) % queues.size()], data) != 0;
      httpClose(h);
    });
  for (auto& t : senders) t.join();
  const double sendSeconds = Since(sendStart);
  long decided = 0;
  double doneAt = -1;
  while (Since(sendStart) < 900) {
    decided = std::atol(setup.db->Scalar(JobLogCountSql(*setup.db)).c_str()) - logged;
    if (decided >= sent) {
      doneAt = Since(sendStart);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  unlink(data);
  std::printf("%s: %d jobs sent in %.1f s, %ld decided in %.1f s: %.1f jobs/s\n", label.c_str(), sent.load(), sendSeconds,
              decided, doneAt, doneAt > 0 ? decided / doneAt : 0.0);
  std::fflush(stdout);
  // The scheduler writes its files of the jobs that came up to 30 s later; that is not the service's.
  std::this_thread::sleep_for(std::chrono::seconds(5));

  const double stopped = service.Stop();
  std::printf("%s: stop took %.1f s\n", label.c_str(), stopped);
  service.Start();
  const double heldAgain = WaitHeld(setup, service, queues, 600);
  const double startedAgain = service.WaitStarted(600);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double stoppedAgain = service.Stop();
  std::printf("%s: second start: held after %.1f s, start-up through after %.1f s; its stop took %.1f s\n",
              label.c_str(), heldAgain, startedAgain, stoppedAgain);
  std::fflush(stdout);

  http = Connect(setup.server);
  for (const auto& q : queues) {
    DeleteQueue(http, q);
    DeleteQueue(http, q + ".hald");
  }
  httpClose(http);
}

// Submits `file` as `user` with lp; the job id or 0.
int SubmitAs(const Setup& setup, const std::string& user, const std::string& queue, const std::string& file,
             const std::string& title) {
  const std::string out = setup.folder + "/lp-" + user + ".out";
  const std::string cmd = "runuser -u " + user + " -- env CUPS_SERVER='" + setup.server + "' lp -d " + queue + " -t " +
                          title + " " + file + " > " + out + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return 0;
  const std::string said = ReadText(out);
  const auto at = said.find(queue + "-");
  return at == std::string::npos ? 0 : std::atoi(said.c_str() + at + queue.size() + 1);
}

void HostileBesideSmall(const Setup& setup, int hostile, int small) {
  const std::string queue = "bcount" + std::to_string(hostile);
  const std::string driver = "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd";
  if (std::system(("CUPS_SERVER='" + setup.server + "' lpadmin -p " + queue + " -E -v file:///dev/null -m " + driver +
                   " 2>/dev/null")
                      .c_str()) != 0) {
    std::fprintf(stderr, "cannot add the queue %s with %s\n", queue.c_str(), driver.c_str());
    std::exit(1);
  }
  const std::string loop = setup.folder + "/loop.ps", page = setup.folder + "/page.pdf";
  std::ofstream(loop) << "%!PS\n% A drawing that never ends.\n/n 0 def { /n n 1 add def } loop\nshowpage\n";
  chmod(loop.c_str(), 0644);
  if (std::system(("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" + page +
                   " -c '/Helvetica findfont 40 scalefont setfont 100 400 moveto (One page) show showpage' "
                   ">/dev/null 2>&1")
                      .c_str()) != 0)
    std::exit(1);
  chmod(page.c_str(), 0644);

  Service service(setup, queue);
  service.Start();
  if (WaitHeld(setup, service, {queue}, 120) < 0 || service.WaitStarted(120) < 0) {
    std::fprintf(stderr, "the service did not start\n");
    std::exit(1);
  }
  const auto t0 = Clock::now();
  for (int i = 0; i < hostile; ++i) SubmitAs(setup, "nobody", queue, loop, "loop" + std::to_string(i));
  std::map<int, double> sentAt, waited;
  for (int i = 0; i < small; ++i) {
    const int id = SubmitAs(setup, "daemon", queue, page, "page" + std::to_string(i));
    if (id) sentAt[id] = Since(t0);
  }
  http_t* http = Connect(setup.server);
  const std::string companion = queue + ".hald";
  while (waited.size() < sentAt.size() && Since(t0) < 600) {
    for (int id : CompletedOn(http, companion))
      if (sentAt.count(id) && !waited.count(id)) waited[id] = Since(t0) - sentAt[id];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  httpClose(http);
  std::vector<double> w;
  for (auto& [id, s] : waited) w.push_back(s);
  std::sort(w.begin(), w.end());
  if (w.empty()) w.push_back(-1);
  std::printf("count: %d hostile job(s) of one user, %d small jobs of another on the same queue: %zu small printed, "
              "waited min %.2f s, median %.2f s, max %.2f s\n",
              hostile, small, waited.size(), w.front(), w[w.size() / 2], w.back());
  std::fflush(stdout);
  service.Stop();
  std::system(("CUPS_SERVER='" + setup.server + "' lpadmin -x " + queue + " 2>/dev/null; CUPS_SERVER='" + setup.server +
               "' lpadmin -x " + companion + " 2>/dev/null")
                  .c_str());
}

std::vector<int> Numbers(const std::string& list) {
  std::vector<int> out;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Setup setup;
  setup.haldsvc = Arg(argc, argv, "haldsvc", "");
  setup.counter = Arg(argc, argv, "counter", "");
  setup.server = Arg(argc, argv, "server", "");
  setup.root = Arg(argc, argv, "root", "");
  setup.cupsdPid = Arg(argc, argv, "cupsd-pid", "");
  setup.folder = Arg(argc, argv, "folder", "");
  const std::string dbName = Arg(argc, argv, "db", "sqlite");
  const std::string mode = Arg(argc, argv, "mode", "idle");
  if (setup.haldsvc.empty() || setup.server.empty() || setup.folder.empty()) {
    std::fprintf(stderr, "usage: see the head of service_bench.cpp\n");
    return 2;
  }
  std::string why;
  auto db = testdb::TestDb::Create(dbName == "postgresql" ? testdb::Kind::PostgreSQL : testdb::Kind::SQLite,
                                   testdb::Content::Current, &why);
  if (!db) {
    std::fprintf(stderr, "no %s database: %s\n", dbName.c_str(), why.c_str());
    return 1;
  }
  db->BindVarnholt();
  setup.db = db.get();
  PrepareDatabase(*db, {"root", "nobody", "daemon"});
  if (mode == "count") {
    setup.countTimeoutMs = std::atoi(Arg(argc, argv, "count-timeout", "20000").c_str());
    const int small = std::atoi(Arg(argc, argv, "small", "10").c_str());
    for (int hostile : Numbers(Arg(argc, argv, "hostile", "1,3"))) HostileBesideSmall(setup, hostile, small);
    return 0;
  }
  const int jobs = std::atoi(Arg(argc, argv, "jobs", "1000").c_str());
  const int seconds = std::atoi(Arg(argc, argv, "seconds", "20").c_str());
  for (int queues : Numbers(Arg(argc, argv, "queues", "3,300"))) Idle(setup, dbName, queues, jobs, seconds);
  return 0;
}
