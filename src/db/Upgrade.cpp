#include "db/Upgrade.h"

#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "db/CConfigSet.h"
#include "db/CDBVer.h"
#include "db/CGroupsSet.h"
#include "db/CJobLogSet.h"
#include "db/CPrintServersSet.h"
#include "db/CPrintersSet.h"
#include "db/CProjectSet.h"
#include "db/CUsersSet.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"

namespace {

std::mutex gHooksLock;
UpgradeSleeper gSleeper;
UpgradeTickSource gTicks;
UpgradeStatementHook gHook;

std::uint32_t TickCount() {
  {
    std::lock_guard<std::mutex> lock(gHooksLock);
    if (gTicks) return gTicks();
  }
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

void Pause(std::uint32_t ms) {
  UpgradeSleeper s;
  {
    std::lock_guard<std::mutex> lock(gHooksLock);
    s = gSleeper;
  }
  if (s) s(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void RunHook(const std::string& written, const std::string& rendered) {
  UpgradeStatementHook h;
  {
    std::lock_guard<std::mutex> lock(gHooksLock);
    h = gHook;
  }
  if (h) h(written, rendered);
}

constexpr int kTries = 10;

// Every text column the upgrade adds with a width, without it.
const char* const kUnboundedTextStatements[] = {
    "ALTER TABLE Printers ALTER COLUMN [DisplayName] TEXT", "ALTER TABLE Printers ALTER COLUMN [Group] TEXT",
    "ALTER TABLE Printers ALTER COLUMN [Manufacture] TEXT", "ALTER TABLE Printers ALTER COLUMN [DriverType] TEXT",
    "ALTER TABLE Printers ALTER COLUMN [Serial] TEXT",      "ALTER TABLE Printers ALTER COLUMN [Note] TEXT",
    "ALTER TABLE Printers ALTER COLUMN [MFPAddress] TEXT",  "ALTER TABLE UserQuotas ALTER COLUMN [Group] TEXT",
    "ALTER TABLE UserQuotas ALTER COLUMN [WindowsGroups] TEXT", "ALTER TABLE UserQuotas ALTER COLUMN [Password] TEXT",
    "ALTER TABLE Project ALTER COLUMN [ProjectPassword] TEXT", "ALTER TABLE JobLog ALTER COLUMN [PrintServer] TEXT",
    "ALTER TABLE JobLog ALTER COLUMN [UserGroup] TEXT",
};

// The job log's index in the order of the report by server, printer and user, with the columns
// the report reads, and (PostgreSQL) the statistics of how many such groups the log holds.
const char* const kJobLogByPrinter =
    "CREATE INDEX [JobLogByPrinter] ON JobLog ([PrintServer], [PrinterName], [UserName], [TimeSubmitted], "
    "[ZelJobState], [TotalPages], [JobCost])";
const char* const kJobLogPrinterGroups =
    "CREATE STATISTICS [JobLogPrinterGroups] (ndistinct) ON [PrintServer], [PrinterName], [UserName] FROM JobLog";

enum class Probe { Present, Missing, Error };

// Opens `set` (its own connection, from db's connect string) to find out whether the columns its
// field count binds exist. Only the database's "no such column" answer counts as missing; a lost
// connection or a time-out is an error, on which nothing may be changed.
Probe ProbeSet(odbc::Database* db, ConnectedRecordset& set) {
  set.SetDefaultConnect(db->GetConnect());
  try {
    set.Open();
    set.Close();
    return Probe::Present;
  } catch (const odbc::DbException& e) {
    return e.IsMissingColumn() ? Probe::Missing : Probe::Error;
  }
}

bool Run(odbc::Database* db, const char* sql) { return ExecuteSqlWithRetryOutcome(db, sql) != SqlOutcome::Failed; }

// A settings row the upgrade adds: inserted only when no row of that name is there, so an
// administrator's value is never doubled or replaced.
bool InsertSetting(odbc::Database* db, const char* name, const char* statement) {
  try {
    CConfigSet set(nullptr);
    set.SetDefaultConnect(db->GetConnect());
    set.m_strFilter = std::string("Attribute = '") + odbc::EscapeSqlText(name) + "'";
    set.Open(odbc::Recordset::snapshot);
    if (!set.IsEOF()) return true;
  } catch (const odbc::DbException&) {
    return false;
  }
  return Run(db, statement);
}

// Sets one column on every row where it is still empty (NULL): rows from before the column was
// added, and a value an administrator (or another upgrader) already set is left alone. One
// statement, so that several programs upgrading at once do not trip over each other's rows.
bool Fill(odbc::Database* db, const char* table, const char* column, int value) {
  try {
    db->ExecuteSQL(std::string("UPDATE [") + table + "] SET [" + column + "] = " + odbc::FormatInt(value) + " WHERE [" +
                   column + "] IS NULL");
    return true;
  } catch (const odbc::DbException&) {
    return false;
  }
}

// The first column of the first row of a native query, as text ("" for NULL or no row).
std::string Scalar(odbc::Database* db, const std::string& sql) {
  odbc::Statement st(*db);
  std::string text = sql;
  odbc::Check(SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS), SQL_HANDLE_STMT, st.get(),
              "SQLExecDirect");
  if (!SQL_SUCCEEDED(SQLFetch(st.get()))) return {};
  std::string out;
  char buf[1024];
  SQLLEN got = 0;
  for (;;) {
    SQLRETURN rc = SQLGetData(st.get(), 1, SQL_C_CHAR, buf, sizeof buf, &got);
    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || got == SQL_NULL_DATA) break;
    out += buf;
    if (rc == SQL_SUCCESS) break;
  }
  return out;
}

// The tables whose keys other rows refer to.
struct KeyedTable {
  const char* table;
  const char* key;
};
constexpr KeyedTable kKeyedTables[] = {
    {"Project", "ProjectID"}, {"UserQuotas", "UserID"}, {"Printers", "PrinterID"}, {"JobLog", "JobLogID"}};

// SQLite hands out the key of a deleted last row again unless the key is AUTOINCREMENT, and that
// can only be declared when a table is made: each table without it is made again with it, its rows
// (and keys) copied, in one transaction that first takes the write lock, so a second upgrader
// waits and then finds the work done.
bool RenumberSqliteKeys(odbc::Database* db) {
  for (const KeyedTable& t : kKeyedTables) {
    try {
      db->BeginTrans();
      db->ExecuteNative("UPDATE \"_DB_STATS\" SET \"Data\" = \"Data\" WHERE \"Attribute\" = 'DB_VERSION'");
      std::string made =
          Scalar(db, std::string("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '") + t.table + "'");
      std::string upper = made;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string::size_type key = upper.find("INTEGER PRIMARY KEY");
      if (made.empty() || upper.find("AUTOINCREMENT") != std::string::npos || key == std::string::npos) {
        db->CommitTrans();
        continue;
      }
      const std::string::size_type open = made.find('(');
      if (open == std::string::npos || open > key) {
        db->Rollback();
        return false;
      }
      const std::string fresh = std::string("\"") + t.table + "_renumbered\"";
      const std::string head = "CREATE TABLE " + fresh + " ";
      std::string create = head + made.substr(open);
      create.insert(head.size() + (key - open) + std::strlen("INTEGER PRIMARY KEY"), " AUTOINCREMENT");
      db->ExecuteNative("DROP TABLE IF EXISTS " + fresh);
      db->ExecuteNative(create);
      db->ExecuteNative("INSERT INTO " + fresh + " SELECT * FROM \"" + t.table + "\"");
      db->ExecuteNative(std::string("DROP TABLE \"") + t.table + "\"");
      db->ExecuteNative("ALTER TABLE " + fresh + " RENAME TO \"" + t.table + "\"");
      db->CommitTrans();
    } catch (const odbc::DbException&) {
      db->Rollback();
      return false;
    }
  }
  return true;
}

// The name of this host's time zone for PostgreSQL ("Europe/Berlin"): TZ, else the zone file
// /etc/localtime points at, else /etc/timezone; UTC when none says.
std::string LocalZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string zone = tz[0] == ':' ? tz + 1 : tz;
    const auto at = zone.find("zoneinfo/");
    return at == std::string::npos ? zone : zone.substr(at + 9);
  }
  char link[512] = {};
  const ssize_t n = ::readlink("/etc/localtime", link, sizeof link - 1);
  if (n > 0) {
    std::string target(link, static_cast<size_t>(n));
    const auto at = target.find("zoneinfo/");
    if (at != std::string::npos) return target.substr(at + 9);
  }
  if (FILE* f = std::fopen("/etc/timezone", "r")) {
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    std::string zone = got ? line : "";
    while (!zone.empty() && std::isspace(static_cast<unsigned char>(zone.back()))) zone.pop_back();
    if (!zone.empty()) return zone;
  }
  return "UTC";
}

// Times were kept as local wall times without a zone, so an hour that the autumn clock change
// repeats could not be told apart. PostgreSQL's time columns get their zone; each stored value is
// read as a local time of this host's zone (the zone the service wrote it in). Each column is
// changed under a lock after looking at its type, so that a second upgrader does not convert it
// again.
bool ZonePostgresTimes(odbc::Database* db) {
  const std::pair<const char*, const char*> columns[] = {
      {"groupquotas", "updatelastcompleted"}, {"userquotas", "updatelastcompleted"}, {"joblog", "timesubmitted"},
      {"joblog", "timecompleted"},            {"usercreditlog", "timestamp"},         {"printers", "mfplastknownjob"}};
  const std::string zone = odbc::EscapeSqlText(LocalZoneName());
  for (auto [table, column] : columns) {
    try {
      db->BeginTrans();
      db->ExecuteNative(std::string("LOCK TABLE \"") + table + "\" IN ACCESS EXCLUSIVE MODE");
      const std::string type =
          Scalar(db, std::string("SELECT data_type FROM information_schema.columns WHERE table_schema = "
                                 "current_schema() AND table_name = '") + table + "' AND column_name = '" + column + "'");
      if (type == "timestamp without time zone")
        db->ExecuteNative(std::string("ALTER TABLE \"") + table + "\" ALTER COLUMN \"" + column +
                          "\" TYPE timestamptz USING \"" + column + "\" AT TIME ZONE '" + zone + "'");
      db->CommitTrans();
    } catch (const odbc::DbException&) {
      db->Rollback();
      return false;
    }
  }
  return true;
}

// Rows imported with their own keys leave an identity behind them on PostgreSQL: each identity is
// moved past the largest key (never back), so the next insert does not clash.
bool RestartPostgresIdentities(odbc::Database* db) {
  constexpr KeyedTable kIdentities[] = {
      {"project", "projectid"},   {"userquotas", "userid"}, {"printers", "printerid"},
      {"joblog", "joblogid"},     {"groupquotas", "groupid"}, {"printservers", "printserverid"},
      {"papertypes", "id"},       {"usercreditlog", "creditlogid"}};
  try {
    for (const KeyedTable& t : kIdentities) {
      const std::string seq = std::string("pg_get_serial_sequence('\"") + t.table + "\"', '" + t.key + "')";
      const std::string used = "(SELECT last_value FROM pg_sequences WHERE format('%I.%I', schemaname, sequencename) = " +
                               seq + ")";
      db->ExecuteNative("SELECT setval(" + seq + ", top) FROM (SELECT MAX(\"" + std::string(t.key) + "\") AS top FROM \"" +
                        t.table + "\") AS keys WHERE top IS NOT NULL AND top > COALESCE(" + used + ", 0) AND " + seq +
                        " IS NOT NULL");
    }
    return true;
  } catch (const odbc::DbException&) {
    return false;
  }
}

}  // namespace

void SetUpgradeSleeper(UpgradeSleeper sleeper) {
  std::lock_guard<std::mutex> lock(gHooksLock);
  gSleeper = std::move(sleeper);
}

void SetUpgradeTickSource(UpgradeTickSource ticks) {
  std::lock_guard<std::mutex> lock(gHooksLock);
  gTicks = std::move(ticks);
}

void SetUpgradeStatementHook(UpgradeStatementHook hook) {
  std::lock_guard<std::mutex> lock(gHooksLock);
  gHook = std::move(hook);
}

SqlOutcome ExecuteSqlWithRetryOutcome(odbc::Database* db, const std::string& sql) {
  std::string rendered = odbc::RenderSql(db->GetDialect(), sql);
  // Nothing to do on this database (SQLite needs no column type change): no tries, no pauses.
  if (rendered.empty()) return SqlOutcome::Done;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    try {
      RunHook(sql, rendered);
      db->ExecuteNative(rendered);
      return SqlOutcome::Done;
    } catch (const odbc::DbException& e) {
      // A column or row that is there already is a final answer, not a reason to try again.
      if (e.IsAlreadyExists()) return SqlOutcome::AlreadyThere;
      if (attempt < kTries) Pause(TickCount() % 1000u);
    } catch (...) {
      return SqlOutcome::Failed;
    }
  }
  return SqlOutcome::Failed;
}

void ExecuteSqlWithRetry(odbc::Database* db, const std::string& sql) { (void)ExecuteSqlWithRetryOutcome(db, sql); }

bool UpgradeDatabaseTo6000(odbc::Database* db) {
  {
    CPrintServersSet servers(nullptr, 3);
    if (ProbeSet(db, servers) != Probe::Present) return false;
  }
  auto probe = [db](auto&& set) { return ProbeSet(db, set); };
  // A group's statements run again whenever any column the group adds is missing, so a run that
  // stopped inside a group is completed by the next one (a column that is there already counts as
  // done). False on a probe that failed for another reason or on a failed statement.
  auto ensure = [db](std::initializer_list<Probe> probes, std::initializer_list<const char*> statements) {
    bool missing = false;
    for (Probe p : probes) {
      if (p == Probe::Error) return false;
      missing |= p == Probe::Missing;
    }
    if (!missing) return true;
    for (const char* statement : statements)
      if (!Run(db, statement)) return false;
    return true;
  };
  // The settings and fills run whenever their columns are there, not only right after the ALTER:
  // they add only what is still missing, and a run that stopped before them leaves them to the next.
  if (!ensure({probe(CPrintersSet(nullptr, 18)), probe(CGroupsSet(nullptr)), probe(CUsersSet(nullptr, 21))},
              {"ALTER TABLE Printers ADD [DenyColorEnabled] BIT", "ALTER TABLE GroupQuotas ADD [DenyColorEnabled] BIT",
               "ALTER TABLE UserQuotas ADD [DenyColorEnabled] BIT"}) ||
      !InsertSetting(db, "nDenyColorAction", "INSERT INTO Configuration VALUES ('nDenyColorAction','0')") ||
      !InsertSetting(db, "bDenyColorPopupEnable", "INSERT INTO Configuration VALUES ('bDenyColorPopupEnable','1')") ||
      !InsertSetting(db, "sDenyColorPopupText",
                     "INSERT INTO Configuration VALUES ('sDenyColorPopupText','Color printing is restricted')"))
    return false;
  if (!Fill(db, "Printers", "DenyColorEnabled", 0) || !Fill(db, "GroupQuotas", "DenyColorEnabled", 0) ||
      !Fill(db, "UserQuotas", "DenyColorEnabled", 0))
    return false;

  if (!ensure({probe(CPrintersSet(nullptr, 19))}, {"ALTER TABLE Printers ADD [Watch] BIT"})) return false;
  if (!Fill(db, "Printers", "Watch", 1)) return false;

  if (!ensure({probe(CPrintersSet(nullptr, 20))}, {"ALTER TABLE Printers ADD [AdvancedCounting] BIT"})) return false;
  if (!Fill(db, "Printers", "AdvancedCounting", 1)) return false;

  // Field count 26 binds all six columns, so one probe sees any of them missing.
  if (!ensure({probe(CPrintersSet(nullptr, 26))},
              {"ALTER TABLE Printers ADD [DisplayName] VARCHAR(127)", "ALTER TABLE Printers ADD [Group] VARCHAR(50)",
               "ALTER TABLE Printers ADD [Manufacture] VARCHAR(50)", "ALTER TABLE Printers ADD [DriverType] VARCHAR(50)",
               "ALTER TABLE Printers ADD [Serial] VARCHAR(50)", "ALTER TABLE Printers ADD [Note] VARCHAR(255)"}))
    return false;

  if (!ensure({probe(CPrintersSet(nullptr, 27))}, {"ALTER TABLE Printers ADD [ClientAction] INT"})) return false;
  if (!Fill(db, "Printers", "ClientAction", 0)) return false;

  return ensure({probe(CUsersSet(nullptr, 22))}, {"ALTER TABLE UserQuotas ADD [Group] VARCHAR(64)"}) &&
         ensure({probe(CUsersSet(nullptr, 23))}, {"ALTER TABLE UserQuotas ADD [WindowsGroups] VARCHAR(255)"}) &&
         ensure({probe(CUsersSet(nullptr, 24))}, {"ALTER TABLE UserQuotas ADD [Password] VARCHAR(64)"}) &&
         ensure({probe(CProjectSet(nullptr, 5))}, {"ALTER TABLE Project ADD [ProjectPassword] VARCHAR(64)"}) &&
         ensure({probe(CJobLogSet(nullptr, 26))}, {"ALTER TABLE JobLog ADD [PrintServer] VARCHAR(64)"}) &&
         ensure({probe(CJobLogSet(nullptr, 27))},
                {"ALTER TABLE JobLog ADD [UserGroup] VARCHAR(64)", "INSERT INTO _DB_STATS VALUES ('DB_VERSION','6000')"});
}

bool UpgradeDatabase(odbc::Database* db) {
  int version = 0;
  bool hasRow = false;
  try {
    CDBVer ver(nullptr);
    ver.SetDefaultConnect(db->GetConnect());
    ver.m_strFilter = "Attribute = 'DB_VERSION'";
    ver.Open();
    hasRow = !ver.IsEOF();
    if (hasRow) version = odbc::ParseIntC(ver.m_Data);
    ver.Close();
  } catch (const odbc::DbException&) {
    return false;
  }
  if (!hasRow) {
    if (!UpgradeDatabaseTo6000(db)) return false;
    version = 6000;
  }

  struct Step {
    int number;
    std::function<bool()> run;
  };
  const Step steps[] = {
      {6001,
       [db] {
         return InsertSetting(db, "nAuthenticationDefaultAction",
                              "INSERT INTO Configuration VALUES ('nAuthenticationDefaultAction','2')") &&
                InsertSetting(db, "bAuthenticationDefaultPopupEnable",
                              "INSERT INTO Configuration VALUES ('bAuthenticationDefaultPopupEnable','1')") &&
                InsertSetting(db, "sAuthenticationDefaultPopupText",
                              "INSERT INTO Configuration VALUES ('sAuthenticationDefaultPopupText','You are not "
                              "authorized to print. Print Job Cancelled. The Varnholt Authentication Module has not "
                              "been detected on your workstation. Please contact your Network Administrator for more "
                              "information.')");
       }},
      {6002,
       [db] {
         return Run(db, "ALTER TABLE Printers ADD [MFPAddress] VARCHAR(64)") &&
                Run(db, "ALTER TABLE Printers ADD [MFPLastKnownJob] DATETIME");
       }},
      {6003,
       [db] {
         return InsertSetting(db, "sMFPDownloadStartTime",
                              "INSERT INTO Configuration VALUES ('sMFPDownloadStartTime','3:0:0')") &&
                InsertSetting(db, "nMFPDownloadRepeatMinutesInterval",
                              "INSERT INTO Configuration VALUES ('nMFPDownloadRepeatMinutesInterval','1440')");
       }},
      {6004, [db] { return Run(db, "ALTER TABLE JobLog ALTER COLUMN [JobLength] float"); }},
      {6005,
       [db] {
         CPrintersSet printers(nullptr, 29);
         switch (ProbeSet(db, printers)) {
           case Probe::Present: return true;
           case Probe::Missing: return Run(db, "ALTER TABLE Printers ADD [MFPLastKnownJob] DATETIME");
           case Probe::Error: break;
         }
         return false;
       }},
      {6006,
       [db] {
         // Text the system writes (group keys with long host names, server names, notes) must
         // not be refused for its length: the widths the earlier steps gave go on PostgreSQL,
         // where the delivered tables hold such text without one. SQLite keeps no widths.
         if (db->GetDialect() == odbc::Dialect::PostgreSQL) {
           for (const char* statement : kUnboundedTextStatements)
             if (!Run(db, statement)) return false;
           if (!ZonePostgresTimes(db)) return false;
         }
         return db->GetDialect() != odbc::Dialect::SQLite || RenumberSqliteKeys(db);
       }},
      {6007,
       [db] {
         // The reports by printer read the job log in this order, each printer's users together,
         // instead of sorting a year of jobs; PostgreSQL is told how many such groups there are,
         // or it sorts them anyway.
         if (!Run(db, kJobLogByPrinter)) return false;
         if (db->GetDialect() != odbc::Dialect::PostgreSQL) return true;
         return Run(db, kJobLogPrinterGroups) && Run(db, "ANALYZE JobLog");
       }},
  };

  int target = 0;
  bool complete = true;
  for (const auto& step : steps) {
    if (version >= step.number) continue;
    if (!step.run()) {
      complete = false;  // stop here: the steps after this one wait for the next run
      break;
    }
    target = step.number;
  }
  // Keys imported after the last upgrade are caught up at every start.
  if (db->GetDialect() == odbc::Dialect::PostgreSQL && !RestartPostgresIdentities(db)) complete = false;
  if (target <= version) return complete;

  bool written = false;
  try {
    // One statement on the row, never an edit through the row's address: another upgrader may
    // have written it meanwhile.
    db->ExecuteSQL("UPDATE [_DB_STATS] SET [Data] = '" + odbc::FormatInt(target) + "' WHERE [Attribute] = 'DB_VERSION'");
    CDBVer ver(nullptr);
    ver.SetDefaultConnect(db->GetConnect());
    ver.m_strFilter = "Attribute = 'DB_VERSION'";
    ver.Open();
    written = !ver.IsEOF();
  } catch (const odbc::DbException&) {
  }
  // No row to write the version into: 6000 is recorded, and the next run brings it up from there.
  if (!written) ExecuteSqlWithRetry(db, "INSERT INTO _DB_STATS VALUES ('DB_VERSION','6000')");
  return complete;
}
