// A service that dies (kill -9) at any point of a decision and is started again charges, logs and
// lets go each job once; jobs that print while the database is away are charged when it is back.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <map>
#include <optional>
#include <set>

#include "service/decide/DecideFixture.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/ServiceFolder.h"

namespace {

using namespace decidetest;
using namespace platform::spooler;

constexpr int kJobs = 6;
constexpr int kKillAt = 2;  // the third job
constexpr double kStartBalance = 100.0;

std::string Pcl3Pages() {
  auto bytes = testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  return std::string(bytes.begin(), bytes.end());
}

// Where the service dies: while counting, inside the decision's transaction after the charge and
// the job-log row, after the commit before the job is let go, or just after it was let go.
struct KillPoint {
  std::string where;
  DWORD job = 0;
};

// Tells the parent (through a pipe, which outlives the process) each job it let go or removed.
class DyingSpooler : public MemorySpooler {
 public:
  DyingSpooler(const std::string& folder, int fd, KillPoint kill) : MemorySpooler(folder), fd_(fd), kill_(kill) {}
  DWORD SetJob(platform::spooler::HANDLE h, DWORD id, DWORD command) override {
    if (command != JOB_CONTROL_RESUME && command != JOB_CONTROL_CANCEL) return MemorySpooler::SetJob(h, id, command);
    if (kill_.where == "committed" && id == kill_.job) raise(SIGKILL);
    DWORD rc = MemorySpooler::SetJob(h, id, command);
    std::string line = std::to_string(id) + "\n";
    if (rc == 0 && ::write(fd_, line.data(), line.size()) < 0) _exit(3);
    {
      std::lock_guard l(m_);
      ended_.insert(id);
      cv_.notify_all();
    }
    if (kill_.where == "released" && id == kill_.job) raise(SIGKILL);
    return rc;
  }
  void KillAtJob(DWORD id) { kill_.job = id; }
  bool WaitEnd(DWORD id) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return ended_.count(id) != 0; });
  }

 private:
  int fd_;
  KillPoint kill_;
  std::mutex m_;
  std::condition_variable cv_;
  std::set<DWORD> ended_;
};

class DyingDecisions : public CJobDecisions {
 public:
  explicit DyingDecisions(KillPoint kill) : kill_(kill) {}
  using CJobDecisions::LogJob;
  bool CountJobPages(CJobTrapHandler& handler, CJob& job) override {
    if (kill_.where == "count" && job.m_dwJobId == kill_.job) raise(SIGKILL);
    return CJobDecisions::CountJobPages(handler, job);
  }
  int LogJob(CJobTrapHandler& handler, CJob& job, int state, BOOL type, const CString& name, long id) override {
    int row = CJobDecisions::LogJob(handler, job, state, type, name, id);
    if (kill_.where == "charged" && job.m_dwJobId == kill_.job) raise(SIGKILL);
    return row;
  }

 private:
  KillPoint kill_;
};

// The jobs as the spooler holds them for the service: spooled, paused, always the same ids.
std::vector<DWORD> MakeHeldJobs(MemorySpooler& spooler, const std::string& pcl) {
  std::vector<DWORD> ids;
  for (int i = 0; i < kJobs; ++i) {
    DWORD id = spooler.StartJob(kPrinter, "alice", "report " + std::to_string(i) + ".doc");
    spooler.AppendData(id, pcl);
    spooler.EndSpooling(id);
    spooler.UpdateJob(id, [i](JobInfo2& j) {
      j.status = JOB_STATUS_PAUSED;
      j.submitted = 1700000000 + i;
      j.totalPages = 3;
    });
    ids.push_back(id);
  }
  return ids;
}

void AddPrinterTo(MemorySpooler& spooler) {
  PrinterInfo2 p;
  p.printerName = kPrinter;
  p.attributes = PRINTER_ATTRIBUTE_LOCAL;
  spooler.AddPrinter(p);
}

// A small file system of its own over a folder (the SQLite database's), which the test fills to
// the last byte and empties again. Only where this process may mount one (root, outside a
// restricted container); it goes when the object does.
class SmallFileSystem {
 public:
  static std::unique_ptr<SmallFileSystem> Over(const std::string& folder) {
    // The files in the folder move onto the new file system.
    testutil::TempDir stash;
    std::uint64_t bytes = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
      std::filesystem::copy(e.path(), stash.path() / e.path().filename());
      bytes += std::filesystem::file_size(e.path());
    }
    const std::string options = "size=" + std::to_string(bytes + (1 << 20)) + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return nullptr;
    for (auto& e : std::filesystem::directory_iterator(stash.path()))
      std::filesystem::copy(e.path(), std::filesystem::path(folder) / e.path().filename());
    return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(folder));
  }
  ~SmallFileSystem() { ::umount2(folder_.c_str(), MNT_DETACH); }
  void Fill() {
    int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  void Free() { std::filesystem::remove(folder_ + "/filler"); }

 private:
  explicit SmallFileSystem(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

class DecideCrashTest : public DecideFixture {
 public:
  void SetUp() override {
    DecideFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddPrinter();
    AddUser("alice", kStartBalance);
    pcl_ = Pcl3Pages();
  }

  std::string JournalPath() const { return GetServiceFolder(ServiceFileKind::Data) + "/decisions.journal"; }

  // The printer's handler as a service starts it, with a journal object of its own over the file.
  std::unique_ptr<CJobTrapHandler> StartHandler(CPrinterJobTrap& trap, DecisionLock& lock) {
    auto handler = std::make_unique<CJobTrapHandler>(&trap, &lock, decisions_);
    handler->SetJournal(std::make_shared<DecisionJournal>(JournalPath(), CJobDecisions::LocalServerName()));
    handler->Start();
    return handler;
  }
  // Hands a held job over and waits until it is let go.
  static bool Decide(CJobTrapHandler& handler, MemorySpooler& spooler, DWORD id) {
    CJobTrapHandler::NewJob_Notify(nullptr, id, &handler);
    return LetGo(spooler, id);
  }

  // A service of its own: a new journal object over the same file, a new handler, the jobs handed
  // over as the trap hands over held jobs at start.
  std::map<DWORD, int> RunService(MemorySpooler& spooler, const std::vector<DWORD>& ids) {
    DecisionLock lock;
    CPrinterJobTrap trap(kPrinter);
    auto handler = StartHandler(trap, lock);
    // Newest first: decisions taken after the restart must not make it forget the one it found.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) CJobTrapHandler::NewJob_Notify(nullptr, *id, handler.get());
    std::map<DWORD, int> ends;
    EXPECT_TRUE(WaitUntil(
        [&] {
          ends.clear();
          for (auto& e : spooler.Journal())
            if (e.op == "resume" || e.op == "cancel") ++ends[e.jobId];
          return ends.size() == ids.size();
        },
        std::chrono::seconds(30)));
    handler->Stop();
    return ends;
  }

  // Each of `jobs` jobs (3 pages, 0.30) is charged, logged and added to the printer once.
  void ExpectChargedOnce(int jobs = kJobs) {
    double balance = 0;
    long pages = 0;
    ASSERT_TRUE(UserRow("alice", balance, pages));
    EXPECT_NEAR(balance, kStartBalance - jobs * 0.30, 1e-6);
    EXPECT_EQ(pages, jobs * 3);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\""), std::to_string(jobs));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\" WHERE \"ZelJobState\" = 1 AND \"UserName\" = 'alice'"),
              std::to_string(jobs));
    EXPECT_EQ(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Printers\" WHERE \"Printer\" = '" + std::string(kPrinter) +
                     "'"),
              std::to_string(jobs * 3));
  }
  // Starts the round again: full balance, no rows, totals or marks, no journal.
  void ResetRound() {
    conn_->ExecuteSQL("DELETE FROM [JobLog]");
    conn_->ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = 100, [TotalPagesPrinted] = 0");
    conn_->ExecuteSQL("UPDATE [Printers] SET [TotalPagesPrinted] = 0, [TotalExpense] = 0");
    conn_->ExecuteSQL("DELETE FROM [Configuration] WHERE [Attribute] LIKE 'sDecisionMark%'");
    std::filesystem::remove(JournalPath());
  }
  // Every write of a decision fails as on a full disk (the database raises the error), or no
  // longer.
  void InjectFullDisk(bool full) {
    const bool pg = db_->kind() == testdb::Kind::PostgreSQL;
    const char* const tables[] = {"UserQuotas", "JobLog", "Printers", "Configuration"};
    if (full && pg)
      Native("CREATE OR REPLACE FUNCTION disk_full() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
             "'could not extend file: No space left on device' USING ERRCODE = 'disk_full'; END $$ LANGUAGE plpgsql");
    for (const char* t : tables) {
      if (pg) {
        Native(full ? std::string("CREATE TRIGGER full_disk BEFORE INSERT OR UPDATE ON \"") + t +
                          "\" FOR EACH ROW EXECUTE FUNCTION disk_full()"
                    : std::string("DROP TRIGGER full_disk ON \"") + t + "\"");
        continue;
      }
      for (const char* op : {"INSERT", "UPDATE"})
        Native(full ? std::string("CREATE TRIGGER full_") + op + "_" + t + " BEFORE " + op + " ON \"" + t +
                          "\" BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"
                    : std::string("DROP TRIGGER full_") + op + "_" + t);
    }
  }
  std::string SqliteFile() const {
    const std::string& c = db_->ConnectString();
    size_t at = c.find("Database=");
    return at == std::string::npos ? std::string() : c.substr(at + 9, c.find(';', at) - at - 9);
  }

  // Waits until the spooler was told to let the job go.
  static bool LetGo(MemorySpooler& spooler, DWORD id) {
    return WaitUntil(
        [&] {
          for (auto& e : spooler.Journal())
            if (e.jobId == id && e.op == "resume") return true;
          return false;
        },
        std::chrono::seconds(30));
  }

  std::string pcl_;
};

TEST_P(DecideCrashTest, KilledServiceDecidesEachJobOnceAfterRestart) {
  const KillPoint points[] = {{"count"}, {"charged"}, {"committed"}, {"released"}};
  for (KillPoint point : points) {
    SCOPED_TRACE(point.where);
    // The same job numbers come again: the last round's decisions are forgotten.
    ResetRound();

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The service: jobs arrive one after another until it dies at the chosen point.
      close(fds[0]);
      alarm(60);
      auto spooler = std::make_shared<DyingSpooler>(SpoolFolder(), fds[1], point);
      AddPrinterTo(*spooler);
      SetBackend(spooler);
      std::vector<DWORD> ids = MakeHeldJobs(*spooler, pcl_);
      point.job = ids[kKillAt];
      spooler->KillAtJob(point.job);
      auto decisions = std::make_shared<DyingDecisions>(point);
      decisions->SetPopupSink(popups_);
      DecisionLock lock;
      CPrinterJobTrap trap(kPrinter);
      CJobTrapHandler handler(&trap, &lock, decisions);
      handler.Start();
      for (DWORD id : ids) {
        CJobTrapHandler::NewJob_Notify(nullptr, id, &handler);
        if (!spooler->WaitEnd(id)) _exit(2);
      }
      _exit(0);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string released;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) released.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    std::map<DWORD, int> ends;
    std::istringstream lines(released);
    for (DWORD id; lines >> id;) ++ends[id];

    // The restart: the spooler still holds every job the dead service did not let go.
    auto spooler = std::make_shared<MemorySpooler>(SpoolFolder());
    AddPrinterTo(*spooler);
    SetBackend(spooler);
    std::vector<DWORD> held;
    for (DWORD id : MakeHeldJobs(*spooler, pcl_)) {
      if (ends.count(id))
        spooler->UserDelete(id);
      else
        held.push_back(id);
    }
    for (auto& [id, n] : RunService(*spooler, held)) ends[id] += n;
    SetBackend(spooler_);

    ASSERT_EQ(ends.size(), static_cast<size_t>(kJobs));
    for (auto& [id, n] : ends) EXPECT_EQ(n, 1) << "job " << id;
    ExpectChargedOnce();
  }
}

// The database goes away while jobs arrive: they print, are kept on disk and are charged and
// logged once it is back, without a new job to wake the service; an event marks each end.
TEST_P(DecideCrashTest, JobsPrintedWhileTheDatabaseIsAwayAreChargedWhenItIsBack) {
  std::function<void()> takeAway, bringBack;
  std::string file;
  if (db_->kind() == testdb::Kind::SQLite) {
    // A folder in the file's place: nothing can open it, not even as root.
    file = SqliteFile();
    ASSERT_FALSE(file.empty());
    takeAway = [file] {
      std::filesystem::rename(file, file + ".away");
      std::filesystem::create_directory(file);
    };
    bringBack = [file] {
      std::filesystem::remove(file);
      std::filesystem::rename(file + ".away", file);
    };
  } else {
    // Only this test's database goes away; the fixture's own connection goes with it.
    takeAway = [this] { db_->SetReachable(false); };
    bringBack = [this] {
      db_->SetReachable(true);
      conn_ = db_->Open();
    };
  }

  DecisionLock lock;
  CPrinterJobTrap trap(kPrinter);
  auto handler = StartHandler(trap, lock);
  std::vector<DWORD> ids = MakeHeldJobs(*spooler_, pcl_);
  auto events = [&](DWORD eventId) {
    int n = 0;
    for (auto& r : events_->Records()) n += r.eventId == eventId;
    return n;
  };

  ASSERT_TRUE(Decide(*handler, *spooler_, ids[0]));
  takeAway();
  for (int i = 1; i < kJobs - 1; ++i) ASSERT_TRUE(Decide(*handler, *spooler_, ids[i]));
  EXPECT_EQ(events(kEvtDatabaseOpenFailed), 1);
  EXPECT_EQ(handler->Journal().KeptFor(kPrinter).size(), static_cast<size_t>(kJobs - 2));

  // The service is restarted meanwhile: what it kept is in the file, not in its memory.
  handler.reset();
  handler = StartHandler(trap, lock);
  bringBack();
  EXPECT_TRUE(WaitUntil([&] { return Scalar("SELECT COUNT(*) FROM \"JobLog\"") == std::to_string(kJobs - 1); },
                        std::chrono::seconds(30)));
  EXPECT_EQ(events(kEvtServiceStatus), 1);
  ASSERT_TRUE(Decide(*handler, *spooler_, ids[kJobs - 1]));
  handler->Stop();
  EXPECT_TRUE(handler->Journal().KeptFor(kPrinter).empty());
  ExpectChargedOnce();
}

// The database answers but refuses writes: a full disk (a file system the test fills, or where it
// may not make one, a write failure the database raises), another program holding SQLite's write
// lock past every wait, or a read-only PostgreSQL whose read-only connection the handler kept.
// Jobs still print; each is kept on disk and charged once the database takes writes again, and
// the refusal is in the debug log and the event log in the database's own words.
TEST_P(DecideCrashTest, JobsLetGoWhileWritesAreRefusedAreChargedOnceWritesAreTaken) {
  const bool pg = db_->kind() == testdb::Kind::PostgreSQL;
  std::unique_ptr<SmallFileSystem> disk;
  std::unique_ptr<odbc::Database> locker;
  if (!pg) {
    // The service's connections wait half a second for a lock rather than ten (the data source's
    // Timeout), so that a lock held past every wait is met quickly.
    const std::string ini = std::getenv("ODBCINI");
    auto bytes = testutil::ReadFile(ini);
    std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("Timeout=10000");
    ASSERT_NE(at, std::string::npos) << text;
    testutil::WriteFile(ini, text.replace(at, 13, "Timeout=500"));
  }
  // Where no file system can be made: every write of a decision fails as on a full disk.
  auto injectFull = [&] { InjectFullDisk(true); };
  auto removeFull = [&] { InjectFullDisk(false); };
  enum On { SQLiteOnly, PgOnly, Both };
  struct Way {
    const char* name;
    On on;
    std::function<void()> refuse, accept;
  };
  const Way ways[] = {
      {"another connection holds the write lock", SQLiteOnly,
       [&] {
         locker = db_->Open();
         locker->ExecuteNative("BEGIN IMMEDIATE");
       },
       [&] {
         locker->ExecuteNative("ROLLBACK");
         locker.reset();
       }},
      {"read-only, the handler's connection opened read-only", PgOnly,
       [&] {
         db_->SetReadOnly(true);
         // The handler's connection ends (the server restarts) and is opened again read-only.
         db_->SetReachable(false);
         db_->SetReachable(true);
         conn_ = db_->Open();
       },
       [&] {
         // Connections opened meanwhile stay read-only: the handler must not keep one.
         db_->SetReadOnly(false);
         conn_ = db_->Open();
       }},
      {"the disk is full", Both, [&] { disk ? disk->Fill() : injectFull(); },
       [&] { disk ? disk->Free() : removeFull(); }},
  };
  for (const Way& way : ways) {
    if (way.on == (pg ? SQLiteOnly : PgOnly)) continue;
    SCOPED_TRACE(way.name);
    if (!pg && way.on == Both) {
      // The database moves onto a file system of its own before anything opens it again.
      conn_.reset();
      disk = SmallFileSystem::Over(std::filesystem::path(SqliteFile()).parent_path().string());
      conn_ = db_->Open();
    }
    ResetRound();
    const std::size_t eventsBefore = events_->Records().size();
    DecisionLock lock;
    CPrinterJobTrap trap(kPrinter);
    auto handler = StartHandler(trap, lock);
    std::vector<DWORD> ids = MakeHeldJobs(*spooler_, pcl_);
    ASSERT_TRUE(Decide(*handler, *spooler_, ids[0]));

    way.refuse();
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(Decide(*handler, *spooler_, ids[i]));
    EXPECT_EQ(handler->Journal().KeptFor(kPrinter).size(), 2u);
    const std::string words = way.on == SQLiteOnly ? "database is locked"
                              : way.on == PgOnly   ? "read-only transaction"
                              : pg                 ? "No space left on device"
                                                   : "database or disk is full";
    EXPECT_NE(Log().find(words), std::string::npos);
    int refusals = 0;
    auto records = events_->Records();
    for (std::size_t i = eventsBefore; i < records.size(); ++i)
      if (records[i].eventId == kEvtDatabaseWriteFailed) {
        ++refusals;
        EXPECT_NE(records[i].text.find(words), std::string::npos) << records[i].text;
      }
    EXPECT_EQ(refusals, 1);

    way.accept();
    ASSERT_TRUE(Decide(*handler, *spooler_, ids[3]));
    handler->Stop();
    EXPECT_TRUE(handler->Journal().KeptFor(kPrinter).empty());
    ExpectChargedOnce(4);
  }
  // The file system goes once nothing has the database open on it.
  conn_.reset();
  disk.reset();
}

// The database fails at one step of a decision, each step in turn: on PostgreSQL the server ends
// the handler's connection just before that statement (or the commit) goes out; on SQLite the
// step fails as a disk I/O error would. Whatever the step, the job is never let go uncharged nor
// decided on half-read rows: it prints, is kept, and is charged and logged once the database
// takes writes again, with every other job charged once.
TEST_P(DecideCrashTest, ADatabaseFailureAtAnyStepOfADecisionIsAnOutage) {
  const bool pg = db_->kind() == testdb::Kind::PostgreSQL;
  std::atomic<odbc::Database*> watched{nullptr};
  std::atomic<int> steps{0}, failAt{0};
  odbc::SetStepHook([&](odbc::Database& db, const char*) {
    if (&db != watched.load() || ++steps != failAt.load()) return;
    if (!pg) throw odbc::DbException("HY000", 10, "disk I/O error");
    conn_->ExecuteNative(
        "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = current_database() AND "
        "pid <> pg_backend_pid()");
  });
  struct Unhook {
    ~Unhook() { odbc::SetStepHook(nullptr); }
  } unhook;
  // How the spooler was told to end the job.
  auto ended = [&](DWORD id) {
    std::string op;
    WaitUntil(
        [&] {
          for (auto& e : spooler_->Journal())
            if (e.jobId == id && (e.op == "resume" || e.op == "cancel")) op = e.op;
          return !op.empty();
        },
        std::chrono::seconds(30));
    return op;
  };
  // One round: a job decided as usual (the first decision also reads the journal's mark), the
  // job whose decision fails at step `at` (0: none; the steps are counted), and one more job,
  // before which the kept job is charged.
  auto round = [&](int at) {
    ResetRound();
    DecisionLock lock;
    CPrinterJobTrap trap(kPrinter);
    auto handler = StartHandler(trap, lock);
    std::vector<DWORD> ids = MakeHeldJobs(*spooler_, pcl_);
    EXPECT_TRUE(Decide(*handler, *spooler_, ids[0]));
    steps = 0;
    failAt = at;
    watched = &handler->Database();
    CJobTrapHandler::NewJob_Notify(nullptr, ids[1], handler.get());
    EXPECT_EQ(ended(ids[1]), "resume");
    watched = nullptr;
    const int counted = steps.load();
    EXPECT_TRUE(Decide(*handler, *spooler_, ids[2]));
    handler->Stop();
    EXPECT_TRUE(handler->Journal().KeptFor(kPrinter).empty());
    ExpectChargedOnce(3);
    return counted;
  };
  const int all = round(0);
  ASSERT_GE(all, 4);
  for (int at = 1; at <= all; ++at) {
    SCOPED_TRACE("the step that fails: " + std::to_string(at) + " of " + std::to_string(all));
    round(at);
    if (HasFailure()) break;
  }
}

// The database refuses the decision and the journal cannot take the job either (its disk is full):
// nothing records the job, so it does not print now. By the setting for jobs nothing can count it
// stays held (and is decided again once a record can be made) or is cancelled, and the event says
// so rather than that it is kept to be charged later.
TEST_P(DecideCrashTest, AJobThatCanBeRecordedNowhereIsNotLetGo) {
  testutil::TempDir folder;
  std::unique_ptr<SmallFileSystem> disk = SmallFileSystem::Over(folder.path().string());
  std::string journal = folder.file("decisions.journal");
  if (disk) {
    disk->Fill();
  } else {
    // No file system of its own here: a journal whose folder is a file cannot be written either.
    testutil::WriteFile(folder.file("not-a-folder"), "");
    journal = folder.file("not-a-folder/decisions.journal");
  }
  struct Case {
    const char* setting;
    const char* outcome;  // what the spooler is told: nothing (held) or cancel
    const char* said;     // what the event says of the job
  } cases[] = {{"hold", "", "stays held"}, {"cancel", "cancel", "is cancelled"}};
  auto ops = [&](DWORD id) {
    std::string out;
    for (auto& e : spooler_->Journal())
      if (e.jobId == id && (e.op == "resume" || e.op == "cancel")) out += (out.empty() ? "" : " ") + e.op;
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ResetRound();
    UncountableJobs rule;
    ASSERT_TRUE(rule.Parse(c.setting));
    decisions_->SetUncountableJobs(rule);
    const std::size_t eventsBefore = events_->Records().size();
    DecisionLock lock;
    CPrinterJobTrap trap(kPrinter);
    auto handler = std::make_unique<CJobTrapHandler>(&trap, &lock, decisions_);
    handler->SetJournal(std::make_shared<DecisionJournal>(journal, CJobDecisions::LocalServerName()));
    handler->Start();
    std::vector<DWORD> ids = MakeHeldJobs(*spooler_, pcl_);
    ASSERT_TRUE(Decide(*handler, *spooler_, ids[0]));

    InjectFullDisk(true);
    CJobTrapHandler::NewJob_Notify(nullptr, ids[1], handler.get());
    std::string said;
    ASSERT_TRUE(WaitUntil(
        [&] {
          auto records = events_->Records();
          for (std::size_t i = eventsBefore; i < records.size(); ++i)
            if (records[i].eventId == kEvtDatabaseWriteFailed) said = records[i].text;
          return !said.empty();
        },
        std::chrono::seconds(30)));
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(said.find("charged later"), std::string::npos) << said;
    ASSERT_TRUE(WaitUntil([&] { return Log().find(" - " + std::to_string(ids[1]) + " - DONE PROCESSING") !=
                                       std::string::npos; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(ops(ids[1]), c.outcome);

    // Records can be made again: a held job is decided anew and charged once.
    InjectFullDisk(false);
    if (disk) disk->Free();
    if (std::string(c.outcome).empty()) {
      EXPECT_TRUE(LetGo(*spooler_, ids[1]));
      handler->Stop();
      ExpectChargedOnce(2);
    } else {
      handler->Stop();
      ExpectChargedOnce(1);
    }
    EXPECT_TRUE(handler->Journal().KeptFor(kPrinter).empty());
    if (disk) disk->Fill();
  }
  disk.reset();
}

// The server ends the handler's kept connection between two jobs (as a restart of the server
// does): the next job is decided and charged on a new connection, not let go as a failure.
TEST_P(DecideCrashTest, AKeptConnectionTheServerEndedIsOpenedAgainForTheNextJob) {
  if (GetParam() != testdb::Kind::PostgreSQL) GTEST_SKIP() << "a database server only";
  DecisionLock lock;
  CPrinterJobTrap trap(kPrinter);
  auto handler = StartHandler(trap, lock);
  std::vector<DWORD> ids = MakeHeldJobs(*spooler_, pcl_);
  ASSERT_TRUE(Decide(*handler, *spooler_, ids[0]));
  db_->SetReachable(false);
  db_->SetReachable(true);
  conn_ = db_->Open();
  ASSERT_TRUE(Decide(*handler, *spooler_, ids[1]));
  handler->Stop();

  EXPECT_TRUE(handler->Journal().KeptFor(kPrinter).empty());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\" WHERE \"UserName\" = 'alice'"), "2");
  double balance = 0;
  long pages = 0;
  ASSERT_TRUE(UserRow("alice", balance, pages));
  EXPECT_NEAR(balance, kStartBalance - 2 * 0.30, 1e-6);
  EXPECT_EQ(pages, 6);
  EXPECT_NE(Log().find("the kept connection failed"), std::string::npos);
}

// Lets every job go but one, which it holds at the moment it is let go until told to go on.
class StallingSpooler : public MemorySpooler {
 public:
  using MemorySpooler::MemorySpooler;
  DWORD SetJob(platform::spooler::HANDLE h, DWORD id, DWORD command) override {
    if (command == JOB_CONTROL_RESUME && id == stall_) {
      std::unique_lock l(m_);
      stalled_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return goOn_; });
    }
    return MemorySpooler::SetJob(h, id, command);
  }
  void Stall(DWORD id) { stall_ = id; }
  bool WaitStalled() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return stalled_; });
  }
  void GoOn() {
    std::lock_guard l(m_);
    goOn_ = true;
    cv_.notify_all();
  }

 private:
  std::atomic<DWORD> stall_{0};
  std::mutex m_;
  std::condition_variable cv_;
  bool stalled_ = false, goOn_ = false;
};

// Another printer's decision is written while a decided job is being let go: the service dies
// then, and the restart still finds that job's decision instead of deciding (and charging) it again.
TEST_P(DecideCrashTest, ADecisionNotYetCarriedOutOutlivesTheNextPrintersDecision) {
  const std::string second = "Second Laser";
  AddPrinter({}, second);
  auto spooler = std::make_shared<StallingSpooler>(SpoolFolder());
  AddPrinterTo(*spooler);
  PrinterInfo2 p;
  p.printerName = second;
  p.attributes = PRINTER_ATTRIBUTE_LOCAL;
  spooler->AddPrinter(p);
  SetBackend(spooler);
  auto held = [&](const std::string& printer, std::int64_t submitted) {
    DWORD id = spooler->StartJob(printer, "alice", "report.doc");
    spooler->AppendData(id, pcl_);
    spooler->EndSpooling(id);
    spooler->UpdateJob(id, [&](JobInfo2& j) {
      j.status = JOB_STATUS_PAUSED;
      j.submitted = submitted;
      j.totalPages = 3;
    });
    return id;
  };
  const DWORD first = held(kPrinter, 1700000101), other = held(second, 1700000102);
  spooler->Stall(first);

  DecisionLock lock;
  auto journal = std::make_shared<DecisionJournal>(JournalPath(), CJobDecisions::LocalServerName());
  CPrinterJobTrap trap1(kPrinter), trap2(second);
  CJobTrapHandler h1(&trap1, &lock, decisions_), h2(&trap2, &lock, decisions_);
  h1.SetJournal(journal);
  h2.SetJournal(journal);
  h1.Start();
  h2.Start();
  // Whatever the test finds, the stalled job goes on and the handlers stop.
  struct AtEnd {
    StallingSpooler& spooler;
    CJobTrapHandler &h1, &h2;
    std::shared_ptr<MemorySpooler> fixture;
    ~AtEnd() {
      spooler.GoOn();
      h1.Stop();
      h2.Stop();
      SetBackend(fixture);
    }
  } atEnd{*spooler, h1, h2, spooler_};
  CJobTrapHandler::NewJob_Notify(nullptr, first, &h1);
  ASSERT_TRUE(spooler->WaitStalled());
  CJobTrapHandler::NewJob_Notify(nullptr, other, &h2);
  EXPECT_TRUE(LetGo(*spooler, other));

  // The service dies here; the one started next reads the mark.
  DecisionJournal restarted(JournalPath(), CJobDecisions::LocalServerName());
  restarted.Attach(*conn_);
  std::optional<DecisionJournal::Decided> found = restarted.TakeUnfinished(kPrinter, first, 1700000101);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::to_string(found->jobLogId),
            Scalar("SELECT \"JobLogID\" FROM \"JobLog\" WHERE \"PrinterName\" = '" + std::string(kPrinter) + "'"));
  // Taken but not carried out when that one dies too: the next start still has it.
  EXPECT_TRUE(DecisionJournal(JournalPath(), CJobDecisions::LocalServerName())
                  .TakeUnfinished(kPrinter, first, 1700000101)
                  .has_value());
  restarted.CarriedOut(kPrinter, first, 1700000101);
  EXPECT_FALSE(DecisionJournal(JournalPath(), CJobDecisions::LocalServerName())
                   .TakeUnfinished(kPrinter, first, 1700000101)
                   .has_value());
}

INSTANTIATE_TEST_SUITE_P(Db, DecideCrashTest, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         [](const auto& info) { return testdb::KindName(info.param); });

}  // namespace
