#pragma once
// A fresh database for one test: an SQLite file in a private folder, or a new database on the
// private PostgreSQL cluster that scripts/test starts (HALD_TEST_PGHOST, HALD_TEST_PGPORT,
// HALD_TEST_PGUSER). Without those variables PostgreSQL cases are skipped, unless
// HALD_TEST_REQUIRE_PG=1, when they fail.
#include <memory>
#include <string>

#include "platform/odbc/Database.h"
#include "support/TestUtil.h"

namespace testdb {

enum class Kind { SQLite, PostgreSQL };
enum class Content {
  Empty,      // no tables
  Delivered,  // the delivered schema
  Current,    // the delivered schema brought to the current version
};

std::string KindName(Kind kind);
// For INSTANTIATE_TEST_SUITE_P names.
struct KindNamer {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const { return KindName(info.param); }
};

bool PgConfigured();
bool PgRequired();

// The driver manager keeps what it read of odbc.ini for a while, out of reach of the installer's
// writes: a test that points "Varnholt" elsewhere after an earlier test of the same process used
// it may still reach the earlier database. Such a test starts with
//   if (testdb::RanInOwnProcess()) return;
// When other tests share the process, this runs the current test alone in a fresh process of the
// same binary, fails the test with that process's output unless it passed there, and returns
// true. In that process, or when the test is the process's only one, it returns false.
bool RanInOwnProcess();

// Gives `user` (a local account) `balance`, making its UserQuotas row with pages tracked and the
// balance on when it has none.
void SetUserBalance(odbc::Database& db, const std::string& user, double balance);

class TestDb {
 public:
  // Null (with `why` set) when the kind is not available here.
  static std::unique_ptr<TestDb> Create(Kind kind, Content content, std::string* why);
  ~TestDb();

  Kind kind() const { return kind_; }
  // A driver connect string ("DRIVER=...;..."), without "ODBC;".
  const std::string& ConnectString() const { return connect_; }
  // The form a recordset's default connect string takes.
  std::string RecordsetConnect() const { return "ODBC;" + connect_; }
  // A new connection to this database.
  std::unique_ptr<odbc::Database> Open() const;
  // Runs native SQL on a new connection.
  void Exec(const std::string& sql) const;
  // The first column of the first row of a native query, as text ("" for NULL or no row).
  std::string Scalar(const std::string& sql) const;
  // Points the data source "Varnholt" at this database for the rest of this process, as an
  // administrator's odbc.ini would: writes a private user odbc.ini and sets ODBCINI to it. The
  // configuration files shared by the test run are never written. Lookups through the installer
  // see a later binding at once; the driver manager's connections may keep the first one for a while.
  void BindVarnholt();
  // PostgreSQL only: refuses new connections to this database and ends the open ones (an outage
  // of this database alone, the cluster keeps serving the others), or lets connections in again.
  void SetReachable(bool reachable) const;
  // PostgreSQL only: sessions of this database that start from now on are read-only
  // (default_transaction_read_only), or no longer; sessions already open keep what they had.
  void SetReadOnly(bool readOnly) const;

 private:
  TestDb() = default;
  Kind kind_ = Kind::SQLite;
  std::string connect_;
  std::string pgName_;
  std::unique_ptr<testutil::TempDir> dir_;
};

}  // namespace testdb

// Opens `var` as a fresh test database, or skips (or fails, when PostgreSQL is required) the test.
#define HALD_OPEN_TEST_DB(var, kind, content)                                   \
  do {                                                                          \
    std::string why_;                                                           \
    var = ::testdb::TestDb::Create(kind, content, &why_);                       \
    if (!var) {                                                                 \
      if ((kind) == ::testdb::Kind::PostgreSQL && ::testdb::PgRequired())       \
        FAIL() << why_;                                                         \
      GTEST_SKIP() << why_;                                                     \
    }                                                                           \
  } while (0)
