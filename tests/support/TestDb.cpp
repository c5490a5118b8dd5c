/*
 * Creates throwaway databases for tests, on SQLite or PostgreSQL, and changes their state as a
 * test requires. Creation builds a connect string, opens the first connection and loads the
 * requested schema over it; later queries open further connections from that same string. Work on
 * a PostgreSQL database as a whole (create, drop, refuse connections, make read-only) goes through
 * a short-lived connection to the cluster's "postgres" database. A separate helper reruns the
 * current test in a child process, for tests that would be disturbed by ODBC state cached earlier
 * in this one.
 */
#include "support/TestDb.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <odbcinst.h>

#include "db/CUsersSet.h"
#include "db/Schema.h"
#include "db/Upgrade.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"

namespace testdb {

namespace {

// An unset variable and an empty one both come back as "", so callers need only one test.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Names no database; each caller appends its own ";Database=".
std::string PgBase() {
  return "DRIVER={PostgreSQL Unicode};Servername=" + Env("HALD_TEST_PGHOST") + ";Port=" + Env("HALD_TEST_PGPORT") +
         ";Username=" + Env("HALD_TEST_PGUSER");
}

// The upgrade runs only for Current, on top of the delivered schema. Its false result becomes an
// exception, so a half-upgraded database never reaches a test.
void Fill(odbc::Database& db, Content content) {
  if (content == Content::Empty) return;
  ApplyDeliveredSchema(db);
  if (content == Content::Current && !UpgradeDatabase(&db))
    throw odbc::DbException("HY000", 0, "the schema upgrade of the test database failed");
}

}  // namespace

std::string KindName(Kind kind) { return kind == Kind::SQLite ? "SQLite" : "PostgreSQL"; }

// The row is looked up by user name alone. An existing row has only its balance changed; its
// tracking flags and domain stay as they were.
void SetUserBalance(odbc::Database& db, const std::string& user, double balance) {
  CUsersSet set(&db, 24);
  set.m_strFilter = "[UserName] = '" + odbc::EscapeSqlText(user) + "'";
  set.Open();
  if (set.IsEOF()) {
    set.AddNew();
    set.m_UserName = user;
    set.m_DomainName = "\\\\localhost";
    set.m_BalanceEnabled = 1;
    set.m_TrackPagesEnabled = 1;
  } else {
    set.Edit();
  }
  set.m_Balance = balance;
  set.Update();
}

bool PgConfigured() {
  return !Env("HALD_TEST_PGHOST").empty() && !Env("HALD_TEST_PGPORT").empty() && !Env("HALD_TEST_PGUSER").empty();
}

bool PgRequired() { return Env("HALD_TEST_REQUIRE_PG") == "1"; }

std::unique_ptr<TestDb> TestDb::Create(Kind kind, Content content, std::string* why) {
  std::unique_ptr<TestDb> t(new TestDb);
  t->kind_ = kind;
  if (kind == Kind::SQLite) {
    t->dir_ = std::make_unique<testutil::TempDir>();
    t->connect_ = "DRIVER={SQLite3};Database=" + t->dir_->file("varnholt.db") + ";Timeout=10000";
  } else {
    if (!PgConfigured()) {
      if (why) *why = "PostgreSQL test cluster not configured (HALD_TEST_PGHOST/PORT/USER)";
      return nullptr;
    }
    // The process id keeps parallel test programs apart and the counter keeps databases within one
    // program apart: process 4120 makes hald_t4120_0, then hald_t4120_1.
    static std::atomic<int> counter{0};
    t->pgName_ = "hald_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    odbc::Database admin;
    admin.OpenEx(PgBase() + ";Database=postgres");
    // Process ids are reused, so a database left by an earlier run could hold this name and make
    // the CREATE fail.
    admin.ExecuteNative("DROP DATABASE IF EXISTS " + t->pgName_);
    admin.ExecuteNative("CREATE DATABASE " + t->pgName_);
    t->connect_ = PgBase() + ";Database=" + t->pgName_;
  }
  auto db = t->Open();
  // If this throws, the connection closes first and then the destructor of `t` drops the new
  // database, since pgName_ is already set.
  Fill(*db, content);
  return t;
}

TestDb::~TestDb() {
  if (!pgName_.empty()) {
    try {
      odbc::Database admin;
      admin.OpenEx(PgBase() + ";Database=postgres");
      // FORCE ends sessions a test still holds open; PostgreSQL otherwise refuses to drop a
      // database in use.
      admin.ExecuteNative("DROP DATABASE IF EXISTS " + pgName_ + " WITH (FORCE)");
    } catch (const odbc::DbException&) {
      // The cluster goes away with the test run anyway.
    }
  }
}

// Must be called from inside a running test, because it reads the current test's name. The child
// finds that name in the marker variable and returns false, which stops it from spawning again.
bool RanInOwnProcess() {
  static constexpr char kMarker[] = "HALD_TEST_OWN_PROCESS";
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  const ::testing::TestInfo& test = *unit.current_test_info();
  const std::string name = std::string(test.test_suite_name()) + "." + test.name();
  if (Env(kMarker) == name || unit.test_to_run_count() == 1) return false;

  testutil::TempDir dir;
  const std::string output = dir.file("output");
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + name;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  // Copies the environment without any earlier marker. The check for '=' keeps variables whose
  // names merely begin with the marker's name.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kMarker, sizeof kMarker - 1) != 0 || (*e)[sizeof kMarker - 1] != '=') env.emplace_back(*e);
  env.push_back(std::string(kMarker) + "=" + name);
  // Pointers are taken only once `env` is complete, as a growing vector may move its strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Stdout is opened before stderr is duplicated from it, so both streams end up in the one file.
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  // posix_spawn returns the error number itself, so errno is not consulted. Returning true still
  // keeps the test's body from running in this process.
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << exe << " for " << name << ": " << std::strerror(spawned);
    return true;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::vector<std::uint8_t> bytes = testutil::ReadFile(output);
  const std::string text(bytes.begin(), bytes.end());
  // The filter names exactly this test: anything but one passed test is a failure here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find("[  PASSED  ] 1 test.") == std::string::npos)
    ADD_FAILURE() << name << " failed in its own process (wait status " << status << "):\n" << text;
  return true;
}

// A PostgreSQL database has no private folder until this call makes one; SQLite puts the file
// beside its database.
void TestDb::BindVarnholt() {
  if (!dir_) dir_ = std::make_unique<testutil::TempDir>();
  std::string ini = "[Varnholt]\n";
  // The connect string's pairs become the data source's keys; DRIVER={x} becomes Driver=x.
  std::string rest = connect_;
  std::size_t start = 0;
  // Splits at each ';' and then at the first '=', so values must not contain ';'. For example,
  // "DRIVER={SQLite3};Timeout=10000" becomes the lines Driver=SQLite3 and Timeout=10000. After the
  // last pair `start` is one past the end, which stops the loop.
  while (start < rest.size()) {
    std::size_t end = rest.find(';', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    start = end + 1;
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (key == "DRIVER") {
      key = "Driver";
      if (!value.empty() && value.front() == '{') value = value.substr(1, value.size() - 2);
    }
    ini += key + "=" + value + "\n";
  }
  std::string path = dir_->file("odbc.ini");
  testutil::WriteFile(path, ini);
  setenv("ODBCINI", path.c_str(), 1);
  // unixODBC's installer answers from what it read of odbc.ini for a while; a write through it
  // (here of a scratch file's own section) empties that cache, so its lookups see this binding.
  SQLWritePrivateProfileString("Forget", nullptr, nullptr, dir_->file("forget.ini").c_str());
}

// New connections are refused before the open ones are ended, so a client cannot reconnect in
// between. The destructor still works meanwhile, as it connects to "postgres".
void TestDb::SetReachable(bool reachable) const {
  if (pgName_.empty()) throw std::logic_error("SetReachable needs a PostgreSQL test database");
  odbc::Database admin;
  admin.OpenEx(PgBase() + ";Database=postgres");
  admin.ExecuteNative("ALTER DATABASE " + pgName_ + " ALLOW_CONNECTIONS " + (reachable ? "true" : "false"));
  if (!reachable)
    admin.ExecuteNative("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + pgName_ +
                        "' AND pid <> pg_backend_pid()");
}

// Going through "postgres" matters for the way back: a new session in this database would itself
// start read-only and could not run the ALTER.
void TestDb::SetReadOnly(bool readOnly) const {
  if (pgName_.empty()) throw std::logic_error("SetReadOnly needs a PostgreSQL test database");
  odbc::Database admin;
  admin.OpenEx(PgBase() + ";Database=postgres");
  admin.ExecuteNative("ALTER DATABASE " + pgName_ +
                      (readOnly ? " SET default_transaction_read_only = on" : " RESET default_transaction_read_only"));
}

std::unique_ptr<odbc::Database> TestDb::Open() const {
  auto db = std::make_unique<odbc::Database>();
  db->OpenEx(connect_);
  return db;
}

// Each call has its own connection, so session settings and temporary tables do not carry over to
// the next.
void TestDb::Exec(const std::string& sql) const { Open()->ExecuteNative(sql); }

std::string TestDb::Scalar(const std::string& sql) const {
  auto db = Open();
  odbc::Statement st(*db);
  std::string text = sql;
  odbc::Check(SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS), SQL_HANDLE_STMT, st.get());
  if (SQLFetch(st.get()) != SQL_SUCCESS) return {};
  char buf[4096];
  SQLLEN ind = 0;
  odbc::Check(SQLGetData(st.get(), 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_HANDLE_STMT, st.get());
  // For NULL the driver reports only the indicator and leaves `buf` unfilled, so this test must
  // come before the buffer is read.
  if (ind == SQL_NULL_DATA) return {};
  return std::string(buf);
}

}  // namespace testdb
