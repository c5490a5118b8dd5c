#include "db/Upgrade.h"

#include <time.h>

#include <chrono>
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

// Sets one member on every row whose column is still empty (NULL): rows from before the column was
// added, and a value an administrator (or another upgrader) already set is left alone.
template <class Set, class Member>
bool Fill(odbc::Database* db, Set& set, const char* column, Member Set::*member, Member value) {
  set.SetDefaultConnect(db->GetConnect());
  set.m_strFilter = std::string("[") + column + "] IS NULL";
  try {
    set.Open();
    while (!set.IsEOF()) {
      set.Edit();
      set.*member = value;
      set.SetFieldNull(&(set.*member), false);  // written even when it equals what NULL reads as
      set.Update();
      set.MoveNext();
    }
    set.Close();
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
  {
    CPrintersSet printers(nullptr, 18);
    CGroupsSet groups(nullptr);
    CUsersSet users(nullptr, 21);
    if (!Fill(db, printers, "DenyColorEnabled", &CPrintersSet::m_DenyColorEnabled, 0) ||
        !Fill(db, groups, "DenyColorEnabled", &CGroupsSet::m_DenyColorEnabled, 0) ||
        !Fill(db, users, "DenyColorEnabled", &CUsersSet::m_DenyColorEnabled, 0))
      return false;
  }

  if (!ensure({probe(CPrintersSet(nullptr, 19))}, {"ALTER TABLE Printers ADD [Watch] BIT"})) return false;
  {
    CPrintersSet printers(nullptr, 19);
    if (!Fill(db, printers, "Watch", &CPrintersSet::m_Watch, 1)) return false;
  }

  if (!ensure({probe(CPrintersSet(nullptr, 20))}, {"ALTER TABLE Printers ADD [AdvancedCounting] BIT"})) return false;
  {
    CPrintersSet printers(nullptr, 20);
    if (!Fill(db, printers, "AdvancedCounting", &CPrintersSet::m_AdvancedCounting, 1)) return false;
  }

  // Field count 26 binds all six columns, so one probe sees any of them missing.
  if (!ensure({probe(CPrintersSet(nullptr, 26))},
              {"ALTER TABLE Printers ADD [DisplayName] VARCHAR(127)", "ALTER TABLE Printers ADD [Group] VARCHAR(50)",
               "ALTER TABLE Printers ADD [Manufacture] VARCHAR(50)", "ALTER TABLE Printers ADD [DriverType] VARCHAR(50)",
               "ALTER TABLE Printers ADD [Serial] VARCHAR(50)", "ALTER TABLE Printers ADD [Note] VARCHAR(255)"}))
    return false;

  if (!ensure({probe(CPrintersSet(nullptr, 27))}, {"ALTER TABLE Printers ADD [ClientAction] INT"})) return false;
  {
    CPrintersSet printers(nullptr, 27);
    if (!Fill(db, printers, "ClientAction", &CPrintersSet::m_ClientAction, std::int32_t{0})) return false;
  }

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
  if (target <= version) return complete;

  try {
    CDBVer ver(nullptr);
    ver.SetDefaultConnect(db->GetConnect());
    ver.m_strFilter = "Attribute = 'DB_VERSION'";
    ver.Open();
    ver.Edit();
    ver.m_Data = odbc::FormatInt(target);
    ver.Update();
  } catch (const odbc::DbException&) {
    ExecuteSqlWithRetry(db, "INSERT INTO _DB_STATS VALUES ('DB_VERSION','6000')");
  }
  return complete;
}
