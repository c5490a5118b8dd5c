#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <thread>

#include "db/CConfigSet.h"
#include "db/CDBVer.h"
#include "db/CGroupsSet.h"
#include "db/CJobLogSet.h"
#include "db/CPrintersSet.h"
#include "db/CProjectSet.h"
#include "db/CUsersSet.h"
#include "db/Upgrade.h"
#include "platform/odbc/DbException.h"
#include "support/TestDb.h"

using testdb::Kind;

namespace {

// Every schema statement of the upgrade, exactly as written for the databases it was first built for.
const std::vector<std::string> kAllStatements = {
    "ALTER TABLE Printers ADD [DenyColorEnabled] BIT",
    "ALTER TABLE GroupQuotas ADD [DenyColorEnabled] BIT",
    "ALTER TABLE UserQuotas ADD [DenyColorEnabled] BIT",
    "INSERT INTO Configuration VALUES ('nDenyColorAction','0')",
    "INSERT INTO Configuration VALUES ('bDenyColorPopupEnable','1')",
    "INSERT INTO Configuration VALUES ('sDenyColorPopupText','Color printing is restricted')",
    "ALTER TABLE Printers ADD [Watch] BIT",
    "ALTER TABLE Printers ADD [AdvancedCounting] BIT",
    "ALTER TABLE Printers ADD [DisplayName] VARCHAR(127)",
    "ALTER TABLE Printers ADD [Group] VARCHAR(50)",
    "ALTER TABLE Printers ADD [Manufacture] VARCHAR(50)",
    "ALTER TABLE Printers ADD [DriverType] VARCHAR(50)",
    "ALTER TABLE Printers ADD [Serial] VARCHAR(50)",
    "ALTER TABLE Printers ADD [Note] VARCHAR(255)",
    "ALTER TABLE Printers ADD [ClientAction] INT",
    "ALTER TABLE UserQuotas ADD [Group] VARCHAR(64)",
    "ALTER TABLE UserQuotas ADD [WindowsGroups] VARCHAR(255)",
    "ALTER TABLE UserQuotas ADD [Password] VARCHAR(64)",
    "ALTER TABLE Project ADD [ProjectPassword] VARCHAR(64)",
    "ALTER TABLE JobLog ADD [PrintServer] VARCHAR(64)",
    "ALTER TABLE JobLog ADD [UserGroup] VARCHAR(64)",
    "INSERT INTO _DB_STATS VALUES ('DB_VERSION','6000')",
    "INSERT INTO Configuration VALUES ('nAuthenticationDefaultAction','2')",
    "INSERT INTO Configuration VALUES ('bAuthenticationDefaultPopupEnable','1')",
    "INSERT INTO Configuration VALUES ('sAuthenticationDefaultPopupText','You are not authorized to print. Print Job "
    "Cancelled. The Varnholt Authentication Module has not been detected on your workstation. Please contact your "
    "Network Administrator for more information.')",
    "ALTER TABLE Printers ADD [MFPAddress] VARCHAR(64)",
    "ALTER TABLE Printers ADD [MFPLastKnownJob] DATETIME",
    "INSERT INTO Configuration VALUES ('sMFPDownloadStartTime','3:0:0')",
    "INSERT INTO Configuration VALUES ('nMFPDownloadRepeatMinutesInterval','1440')",
    "ALTER TABLE JobLog ALTER COLUMN [JobLength] float",
};

// The text columns added with a width, made unbounded (sent to PostgreSQL only).
const std::vector<std::string> kUnboundedText = {
    "ALTER TABLE Printers ALTER COLUMN [DisplayName] TEXT",   "ALTER TABLE Printers ALTER COLUMN [Group] TEXT",
    "ALTER TABLE Printers ALTER COLUMN [Manufacture] TEXT",   "ALTER TABLE Printers ALTER COLUMN [DriverType] TEXT",
    "ALTER TABLE Printers ALTER COLUMN [Serial] TEXT",        "ALTER TABLE Printers ALTER COLUMN [Note] TEXT",
    "ALTER TABLE Printers ALTER COLUMN [MFPAddress] TEXT",    "ALTER TABLE UserQuotas ALTER COLUMN [Group] TEXT",
    "ALTER TABLE UserQuotas ALTER COLUMN [WindowsGroups] TEXT", "ALTER TABLE UserQuotas ALTER COLUMN [Password] TEXT",
    "ALTER TABLE Project ALTER COLUMN [ProjectPassword] TEXT", "ALTER TABLE JobLog ALTER COLUMN [PrintServer] TEXT",
    "ALTER TABLE JobLog ALTER COLUMN [UserGroup] TEXT",
};

// The job log's index for the reports by printer; the statistics and their reading are sent to
// PostgreSQL only.
const std::vector<std::string> kReportIndex = {
    "CREATE INDEX [JobLogByPrinter] ON JobLog ([PrintServer], [PrinterName], [UserName], [TimeSubmitted], "
    "[ZelJobState], [TotalPages], [JobCost])",
    "CREATE STATISTICS [JobLogPrinterGroups] (ndistinct) ON [PrintServer], [PrinterName], [UserName] FROM JobLog",
    "ANALYZE JobLog",
};

const std::string kCurrent = std::to_string(kCurrentDbVersion);

bool Written(const std::string& s) {
  for (const auto* list : {&kAllStatements, &kUnboundedText, &kReportIndex})
    if (std::find(list->begin(), list->end(), s) != list->end()) return true;
  return false;
}

const std::map<std::string, std::string> kUpgradeSettings = {
    {"nDenyColorAction", "0"},
    {"bDenyColorPopupEnable", "1"},
    {"sDenyColorPopupText", "Color printing is restricted"},
    {"nAuthenticationDefaultAction", "2"},
    {"bAuthenticationDefaultPopupEnable", "1"},
    {"sAuthenticationDefaultPopupText",
     "You are not authorized to print. Print Job Cancelled. The Varnholt Authentication Module has not been detected "
     "on your workstation. Please contact your Network Administrator for more information."},
    {"sMFPDownloadStartTime", "3:0:0"},
    {"nMFPDownloadRepeatMinutesInterval", "1440"},
};

struct Fixture;

// Records the statements and pauses; nothing sleeps.
class UpgradeTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Delivered);
    conn_ = db_->Open();
    SetUpgradeSleeper([this](std::uint32_t ms) { pauses_.push_back(ms); });
    SetUpgradeTickSource([] { return 123456u; });
    SetUpgradeStatementHook([this](const std::string& written, const std::string& rendered) {
      written_.push_back(written);
      if (failing_ == written) throw odbc::DbException("HY000", 5, "database is locked");
      if (refuseAfter_ == written) {
        // The column is added here, so the upgrade's own ALTER finds it there; its fill is refused.
        refuseAfter_.clear();
        conn_->ExecuteNative(rendered);
        RefuseUpdates(true);
      }
    });
  }
  void TearDown() override {
    SetUpgradeSleeper(nullptr);
    SetUpgradeTickSource(nullptr);
    SetUpgradeStatementHook(nullptr);
  }

  // A fresh database in place of this test's one (for tables of cases).
  void Reopen() {
    conn_.reset();
    db_.reset();
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Delivered);
    conn_ = db_->Open();
  }
  // Makes the database refuse (or allow again) every change of refuseTable_.refuseColumn_, as a
  // lock or a lost connection would during a fill.
  void RefuseUpdates(bool refuse) {
    std::string table = refuseTable_, column = refuseColumn_;
    if (GetParam() == Kind::SQLite) {
      conn_->ExecuteNative(refuse ? "CREATE TRIGGER refuse BEFORE UPDATE OF " + column + " ON " + table +
                                        " BEGIN SELECT RAISE(ABORT, 'refused'); END"
                                  : "DROP TRIGGER refuse");
      return;
    }
    for (auto* name : {&table, &column})
      std::transform(name->begin(), name->end(), name->begin(), [](unsigned char c) { return std::tolower(c); });
    if (!refuse) {
      conn_->ExecuteNative("DROP TRIGGER refuse ON " + table);
      return;
    }
    conn_->ExecuteNative("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused'; END$$");
    conn_->ExecuteNative("CREATE TRIGGER refuse BEFORE UPDATE OF " + column + " ON " + table +
                         " FOR EACH ROW EXECUTE PROCEDURE refuse()");
  }

  std::string Version() {
    return db_->Scalar(GetParam() == Kind::SQLite ? "SELECT Data FROM _DB_STATS WHERE Attribute = 'DB_VERSION'"
                                                  : "SELECT data FROM _db_stats WHERE attribute = 'DB_VERSION'");
  }
  int Count(const std::string& table, const std::string& where = "1=1") {
    return std::stoi(db_->Scalar(odbc::RenderSql(conn_->GetDialect(), "SELECT COUNT(*) FROM [" + table + "] WHERE " + where)));
  }
  std::map<std::string, std::string> Settings() {
    std::map<std::string, std::string> m;
    CConfigSet s(conn_.get());
    s.Open();
    for (; !s.IsEOF(); s.MoveNext()) m[s.m_Attribute] = s.m_Data;
    return m;
  }
  void Exec(const std::string& sql) { conn_->ExecuteSQL(sql); }
  void AddPrinter(const char* name) {
    Exec(std::string("INSERT INTO [Printers] ([Printer], [PrintServer], [LogJobs]) VALUES ('") + name + "', 'SRV1', 1)");
  }
  // Applies the written statements of `from` to `to` (indices into kAllStatements), as an older
  // release of the upgrade left them.
  void Apply(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) Exec(kAllStatements[i]);
    // ... with the values that release's fills gave.
    if (to > 0) {
      Exec("UPDATE [Printers] SET [DenyColorEnabled] = 0");
      Exec("UPDATE [GroupQuotas] SET [DenyColorEnabled] = 0");
      Exec("UPDATE [UserQuotas] SET [DenyColorEnabled] = 0");
    }
    if (to > 6) Exec("UPDATE [Printers] SET [Watch] = 1");
    if (to > 7) Exec("UPDATE [Printers] SET [AdvancedCounting] = 1");
    if (to > 14) Exec("UPDATE [Printers] SET [ClientAction] = 0");
  }
  bool OpensWith(std::unique_ptr<ConnectedRecordset> set) {
    try {
      return set->Open();
    } catch (const odbc::DbException&) {
      return false;
    }
  }
  void ExpectAllColumns() {
    EXPECT_TRUE(OpensWith(std::make_unique<CPrintersSet>(conn_.get(), 29)));
    EXPECT_TRUE(OpensWith(std::make_unique<CUsersSet>(conn_.get(), 24)));
    EXPECT_TRUE(OpensWith(std::make_unique<CGroupsSet>(conn_.get())));
    EXPECT_TRUE(OpensWith(std::make_unique<CProjectSet>(conn_.get(), 5)));
    EXPECT_TRUE(OpensWith(std::make_unique<CJobLogSet>(conn_.get(), 27)));
  }
  std::string JobLengthType() {
    if (GetParam() != Kind::PostgreSQL) return "double precision";
    return db_->Scalar("SELECT data_type FROM information_schema.columns WHERE table_name='joblog' AND column_name='joblength'");
  }

  void RunFixture(const Fixture& f);

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::vector<std::string> written_;
  std::vector<std::uint32_t> pauses_;
  std::string failing_;
  std::string refuseAfter_, refuseTable_, refuseColumn_;
};

TEST_P(UpgradeTest, DeliveredSchemaReachesTheCurrentVersionOnce) {
  AddPrinter("P1");
  Exec("INSERT INTO [GroupQuotas] ([GroupName]) VALUES ('Staff')");
  Exec("INSERT INTO [UserQuotas] ([UserName]) VALUES ('bob')");
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Version(), kCurrent);
  ExpectAllColumns();
  EXPECT_EQ(Settings(), kUpgradeSettings);
  EXPECT_EQ(JobLengthType(), "double precision");
  // The index the reports by printer read the job log through (and PostgreSQL's count of its
  // groups).
  if (GetParam() == Kind::SQLite) {
    EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'JobLogByPrinter'"), "1");
  } else {
    EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'joblogbyprinter'"), "1");
    EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM pg_statistic_ext WHERE stxname = 'joblogprintergroups'"), "1");
  }
  // The fills: every existing row, the DefaultPrinter row included.
  EXPECT_EQ(Count("Printers"), 2);
  EXPECT_EQ(Count("Printers", "[DenyColorEnabled] = 0 AND [Watch] = 1 AND [AdvancedCounting] = 1 AND [ClientAction] = 0"), 2);
  EXPECT_EQ(Count("GroupQuotas", "[DenyColorEnabled] = 0"), 1);
  EXPECT_EQ(Count("UserQuotas", "[DenyColorEnabled] = 0"), 1);
  EXPECT_TRUE(pauses_.empty());
  // The SQL Server and Access renderings are the statements exactly as written.
  for (const auto& s : written_) {
    EXPECT_EQ(odbc::RenderSql(odbc::Dialect::SqlServer, s), s);
    EXPECT_EQ(odbc::RenderSql(odbc::Dialect::Access, s), s);
    EXPECT_TRUE(Written(s)) << s;
  }

  // Again: nothing to do, nothing changes.
  written_.clear();
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  EXPECT_TRUE(written_.empty());
  EXPECT_EQ(Version(), kCurrent);
  EXPECT_EQ(Settings(), kUpgradeSettings);
  EXPECT_EQ(Count("_DB_STATS"), 1);
}

// Where an earlier release stopped: statements already applied, the version row it wrote, and
// an administrator's values that must survive.
struct Fixture {
  const char* name;
  size_t applied;       // kAllStatements[0, applied) were run
  const char* version;  // null: no version row
  std::vector<std::string> statementsOnPg;  // what the upgrade must run on PostgreSQL (empty: not checked)
};

const Fixture kFixtures[] = {
    {"NoVersionRowSomeColumns", 7, nullptr, {}},
    {"At6000", 22, "6000", {}},
    {"At6003", 29, "6003", {"ALTER TABLE JobLog ALTER COLUMN [JobLength] float"}},
    {"NonNumericVersion", 30, "abc", {}},
};

void UpgradeTest::RunFixture(const Fixture& f) {
  AddPrinter("P1");
  Apply(0, f.applied);
  // The DB_VERSION insert sits inside the list; take the fixture's own version instead.
  conn_->ExecuteSQL("DELETE FROM [_DB_STATS]");
  if (f.version) Exec(std::string("INSERT INTO _DB_STATS VALUES ('DB_VERSION','") + f.version + "')");
  // An administrator's choices made before the upgrade.
  Exec("UPDATE [Printers] SET [Watch] = 0 WHERE [Printer] = 'P1'");
  Exec("UPDATE [Configuration] SET [Data] = '1' WHERE [Attribute] = 'nDenyColorAction'");

  written_.clear();
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  ExpectAllColumns();
  EXPECT_EQ(Version(), kCurrent);
  EXPECT_EQ(JobLengthType(), "double precision");
  auto expected = kUpgradeSettings;
  expected["nDenyColorAction"] = "1";
  EXPECT_EQ(Settings(), expected);
  EXPECT_EQ(Count("Printers", "[Printer] = 'P1' AND [Watch] = 0"), 1);
  EXPECT_EQ(Count("Printers", "[AdvancedCounting] = 1 AND [ClientAction] = 0"), 2);
  EXPECT_EQ(Count("Configuration"), static_cast<int>(kUpgradeSettings.size()));
  if (!f.statementsOnPg.empty()) {
    std::vector<std::string> onPg = f.statementsOnPg;
    onPg.insert(onPg.end(), kUnboundedText.begin(), kUnboundedText.end());
    onPg.insert(onPg.end(), kReportIndex.begin(), kReportIndex.end());
    EXPECT_EQ(written_, GetParam() == Kind::PostgreSQL ? onPg : std::vector<std::string>{kReportIndex[0]});
  }
  EXPECT_TRUE(pauses_.empty());
}

TEST_P(UpgradeTest, FromNoVersionRowWithSomeColumns) { RunFixture(kFixtures[0]); }
TEST_P(UpgradeTest, From6000) { RunFixture(kFixtures[1]); }
TEST_P(UpgradeTest, From6003) { RunFixture(kFixtures[2]); }
TEST_P(UpgradeTest, FromNonNumericVersion) { RunFixture(kFixtures[3]); }

TEST_P(UpgradeTest, AllColumnsWithoutVersionRowRecords6000ThenCurrent) {
  Apply(0, 21);
  Exec("ALTER TABLE Printers ADD [MFPAddress] VARCHAR(64)");
  Exec("ALTER TABLE Printers ADD [MFPLastKnownJob] DATETIME");
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Version(), "6000");
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Version(), kCurrent);
  EXPECT_EQ(Count("_DB_STATS"), 1);
}

TEST_P(UpgradeTest, FailedAlterStopsAtTheLastCompleteVersion) {
  Apply(0, 22);  // at 6000
  failing_ = "ALTER TABLE Printers ADD [MFPAddress] VARCHAR(64)";
  EXPECT_FALSE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Version(), "6001");
  EXPECT_EQ(std::count(written_.begin(), written_.end(), failing_), 10);
  EXPECT_EQ(pauses_, std::vector<std::uint32_t>(9, 456u));
  EXPECT_FALSE(OpensWith(std::make_unique<CPrintersSet>(conn_.get(), 29)));

  failing_.clear();
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Version(), kCurrent);
  ExpectAllColumns();
  EXPECT_EQ(Settings(), kUpgradeSettings);
}

TEST_P(UpgradeTest, FailedProbeStatementLeavesNoVersionRow) {
  AddPrinter("P1");
  failing_ = "ALTER TABLE Printers ADD [Watch] BIT";
  EXPECT_FALSE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Count("_DB_STATS"), 0);
  failing_.clear();
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Version(), kCurrent);
  EXPECT_EQ(Count("Printers", "[Watch] = 1 AND [DenyColorEnabled] = 0"), 2);
}

// A run stopped inside a group of columns (a statement that keeps failing, a fill the database
// refuses) records no version; the next run completes every column, setting and filled value, even
// where the group's first column is there already.
TEST_P(UpgradeTest, AStoppedRunIsCompletedByTheNext) {
  const struct {
    const char* failing;      // a statement that fails on every try, or
    const char* refuseAfter;  // the statement after which the fill of table.column is refused
    const char* table;
    const char* column;
  } cases[] = {
      {"ALTER TABLE GroupQuotas ADD [DenyColorEnabled] BIT", "", "", ""},
      {"INSERT INTO Configuration VALUES ('bDenyColorPopupEnable','1')", "", "", ""},
      {"", "ALTER TABLE GroupQuotas ADD [DenyColorEnabled] BIT", "GroupQuotas", "DenyColorEnabled"},
      {"", "ALTER TABLE Printers ADD [Watch] BIT", "Printers", "Watch"},
      {"", "ALTER TABLE Printers ADD [ClientAction] INT", "Printers", "ClientAction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + c.refuseAfter);
    Reopen();
    ASSERT_FALSE(HasFatalFailure());
    AddPrinter("P1");
    Exec("INSERT INTO [GroupQuotas] ([GroupName]) VALUES ('Staff')");
    Exec("INSERT INTO [UserQuotas] ([UserName]) VALUES ('bob')");
    failing_ = c.failing;
    refuseAfter_ = c.refuseAfter;
    refuseTable_ = c.table;
    refuseColumn_ = c.column;
    EXPECT_FALSE(UpgradeDatabase(conn_.get()));
    EXPECT_EQ(Count("_DB_STATS"), 0);
    if (*c.table) RefuseUpdates(false);
    failing_.clear();

    ASSERT_TRUE(UpgradeDatabase(conn_.get()));
    EXPECT_EQ(Version(), kCurrent);
    ExpectAllColumns();
    EXPECT_EQ(Settings(), kUpgradeSettings);
    EXPECT_EQ(Count("Printers", "[DenyColorEnabled] = 0 AND [Watch] = 1 AND [AdvancedCounting] = 1 AND [ClientAction] = 0"), 2);
    EXPECT_EQ(Count("GroupQuotas", "[DenyColorEnabled] = 0"), 1);
    EXPECT_EQ(Count("UserQuotas", "[DenyColorEnabled] = 0"), 1);
  }
}

TEST_P(UpgradeTest, ExecutorTriesTenTimesAndStopsOnAnswersThatStay) {
  failing_ = "ALTER TABLE Printers ADD [Watch] BIT";
  EXPECT_EQ(ExecuteSqlWithRetryOutcome(conn_.get(), failing_), SqlOutcome::Failed);
  EXPECT_EQ(written_.size(), 10u);
  EXPECT_EQ(pauses_.size(), 9u);

  // A column that is there already: one try, no pause.
  written_.clear();
  pauses_.clear();
  failing_.clear();
  ExecuteSqlWithRetry(conn_.get(), "ALTER TABLE Printers ADD [Watch] BIT");
  EXPECT_EQ(ExecuteSqlWithRetryOutcome(conn_.get(), "ALTER TABLE Printers ADD [Watch] BIT"), SqlOutcome::AlreadyThere);
  EXPECT_EQ(written_.size(), 2u);
  EXPECT_TRUE(pauses_.empty());

  // SQLite takes any value in any column: the type change is not even sent.
  written_.clear();
  EXPECT_EQ(ExecuteSqlWithRetryOutcome(conn_.get(), "ALTER TABLE JobLog ALTER COLUMN [JobLength] float"), SqlOutcome::Done);
  EXPECT_EQ(written_.size(), GetParam() == Kind::SQLite ? 0u : 1u);
}

// A probe that fails for another reason than a missing column (here: no right to read the table)
// must change nothing: the fills would otherwise overwrite what administrators set.
TEST_P(UpgradeTest, ProbeFailingForAnotherReasonChangesNothing) {
  if (GetParam() != Kind::PostgreSQL) GTEST_SKIP() << "needs a second database user";
  Apply(0, 21);  // every column there, no version row
  AddPrinter("P1");
  Exec("UPDATE [Printers] SET [Watch] = 0, [AdvancedCounting] = 0");
  std::string role = "hald_lim" + std::to_string(getpid());
  conn_->ExecuteNative("DROP ROLE IF EXISTS " + role);
  conn_->ExecuteNative("CREATE ROLE " + role + " LOGIN");
  conn_->ExecuteNative("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO " + role);
  conn_->ExecuteNative("REVOKE SELECT ON printers FROM " + role);
  std::string connect = db_->ConnectString();
  std::string user = "Username=" + std::string(std::getenv("HALD_TEST_PGUSER"));
  connect.replace(connect.find(user), user.size(), "Username=" + role);
  {
    odbc::Database limited;
    ASSERT_TRUE(limited.OpenEx(connect));
    written_.clear();
    EXPECT_FALSE(UpgradeDatabase(&limited));
    EXPECT_TRUE(written_.empty());
  }
  EXPECT_EQ(Count("_DB_STATS"), 0);
  EXPECT_EQ(Count("Printers", "[Watch] = 0 AND [AdvancedCounting] = 0"), 2);
  conn_->ExecuteNative("DROP OWNED BY " + role);
  conn_->ExecuteNative("DROP ROLE " + role);

  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Count("Printers", "[Watch] = 0 AND [AdvancedCounting] = 0"), 2);
}

TEST_P(UpgradeTest, UnreadableVersionOrServersTableFails) {
  conn_->ExecuteSQL("DROP TABLE [PrintServers]");
  EXPECT_FALSE(UpgradeDatabase(conn_.get()));
  EXPECT_EQ(Count("_DB_STATS"), 0);
  conn_->ExecuteSQL("DROP TABLE [_DB_STATS]");
  EXPECT_FALSE(UpgradeDatabase(conn_.get()));
}

// The tables whose keys other rows refer to, and a row for each.
struct KeyedTable {
  const char* table;
  const char* key;
  const char* column;  // a text column to fill a row with
};
const KeyedTable kKeyed[] = {
    {"Project", "ProjectID", "ProjectName"},
    {"UserQuotas", "UserID", "UserName"},
    {"Printers", "PrinterID", "Printer"},
    {"JobLog", "JobLogID", "PrinterName"},
};

// The key of a deleted last row is not given out again, also in a database made before its keys
// were declared so (SQLite's keys are then made again by the upgrade, rows and keys kept).
TEST_P(UpgradeTest, KeysOfDeletedRowsAreNotGivenOutAgain) {
  const bool lite = GetParam() == Kind::SQLite;
  for (const KeyedTable& t : kKeyed) {
    if (!lite) break;
    // The tables as an earlier release made them.
    std::string made = db_->Scalar(std::string("SELECT sql FROM sqlite_master WHERE name = '") + t.table + "'");
    made.erase(made.find(" AUTOINCREMENT"), 14);
    made.replace(made.find(std::string("\"") + t.table + "\""), std::strlen(t.table) + 2, "\"old\"");
    conn_->ExecuteNative(made);
    conn_->ExecuteNative(std::string("INSERT INTO \"old\" SELECT * FROM \"") + t.table + "\"");
    conn_->ExecuteNative(std::string("DROP TABLE \"") + t.table + "\"");
    conn_->ExecuteNative(std::string("ALTER TABLE \"old\" RENAME TO \"") + t.table + "\"");
  }
  for (const KeyedTable& t : kKeyed)
    for (const char* v : {"a", "b"})
      Exec(std::string("INSERT INTO [") + t.table + "] ([" + t.column + "]) VALUES ('" + v + "')");
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));  // made once
  for (const KeyedTable& t : kKeyed) {
    SCOPED_TRACE(t.table);
    const std::string max = "SELECT MAX([" + std::string(t.key) + "]) FROM [" + t.table + "]";
    const std::string last = db_->Scalar(odbc::RenderSql(conn_->GetDialect(), max));
    EXPECT_EQ(Count(t.table, "[" + std::string(t.column) + "] IN ('a', 'b')"), 2);
    Exec(std::string("DELETE FROM [") + t.table + "] WHERE [" + t.key + "] = " + last);
    Exec(std::string("INSERT INTO [") + t.table + "] ([" + t.column + "]) VALUES ('c')");
    EXPECT_GT(std::stoll(db_->Scalar(odbc::RenderSql(conn_->GetDialect(), max))), std::stoll(last));
  }
}

// Rows brought in with their own keys (a migration): the next row the system adds does not clash.
TEST_P(UpgradeTest, RowsImportedWithKeysDoNotClashWithTheNextInsert) {
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  for (const KeyedTable& t : kKeyed) {
    const std::string max = "SELECT COALESCE(MAX([" + std::string(t.key) + "]), 0) FROM [" + t.table + "]";
    const long long next = std::stoll(db_->Scalar(odbc::RenderSql(conn_->GetDialect(), max))) + 1;
    for (long long k = next; k < next + 3; ++k)
      Exec(std::string("INSERT INTO [") + t.table + "] ([" + t.key + "], [" + t.column + "]) VALUES (" +
           std::to_string(k) + ", 'imported')");
  }
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));  // the service's next start
  for (const KeyedTable& t : kKeyed) {
    SCOPED_TRACE(t.table);
    EXPECT_NO_THROW(Exec(std::string("INSERT INTO [") + t.table + "] ([" + t.column + "]) VALUES ('new')"));
    EXPECT_EQ(Count(t.table, "[" + std::string(t.column) + "] = 'new'"), 1);
  }
}

// Text the system writes, such as a group key "\\HOST\group" with a long host name, fits every
// text column the upgrade added.
TEST_P(UpgradeTest, LongTextFitsTheAddedColumns) {
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  const std::string text = "\\\\" + std::string(253, 'h') + "\\" + std::string(256, 'g');
  const std::pair<const char*, const char*> columns[] = {
      {"Printers", "DisplayName"}, {"Printers", "Group"},      {"Printers", "Manufacture"},
      {"Printers", "DriverType"},  {"Printers", "Serial"},     {"Printers", "Note"},
      {"Printers", "MFPAddress"},  {"UserQuotas", "Group"},    {"UserQuotas", "WindowsGroups"},
      {"UserQuotas", "Password"},  {"Project", "ProjectPassword"}, {"JobLog", "PrintServer"},
      {"JobLog", "UserGroup"},
  };
  for (auto [table, column] : columns) {
    SCOPED_TRACE(std::string(table) + "." + column);
    EXPECT_NO_THROW(Exec(std::string("INSERT INTO [") + table + "] ([" + column + "]) VALUES ('" + text + "')"));
    EXPECT_EQ(Count(table, std::string("[") + column + "] = '" + text + "'"), 1);
  }
}

// Times written before they kept their zone were local wall times: after the upgrade they read as
// the same instants, and the repeated autumn hour is told apart from then on.
TEST_P(UpgradeTest, StoredTimesKeepTheirInstant) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  if (GetParam() == Kind::PostgreSQL) {
    // As the tables were made before.
    conn_->ExecuteNative("ALTER TABLE joblog ALTER COLUMN timesubmitted TYPE timestamp");
    conn_->ExecuteNative("ALTER TABLE joblog ALTER COLUMN timecompleted TYPE timestamp");
  }
  Exec("INSERT INTO [JobLog] ([PrinterName], [TimeSubmitted]) VALUES ('summer', '2026-07-01 12:00:00')");
  Exec("INSERT INTO [JobLog] ([PrinterName], [TimeSubmitted]) VALUES ('winter', '2026-01-15 08:00:00')");
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));
  ASSERT_TRUE(UpgradeDatabase(conn_.get()));  // converted once
  const std::pair<const char*, odbc::Time> old[] = {{"summer", 1782900000}, {"winter", 1768460400}};
  for (auto [name, instant] : old) {
    CJobLogSet log(conn_.get(), 27);
    log.m_strFilter = std::string("[PrinterName] = '") + name + "'";
    log.Open();
    ASSERT_FALSE(log.IsEOF());
    EXPECT_EQ(log.m_TimeSubmitted, instant) << name;
  }
  // Both passes through 02:30 on the night the clocks go back.
  for (odbc::Time t : {odbc::Time{1792888200}, odbc::Time{1792891800}}) {
    CJobLogSet log(conn_.get(), 27);
    log.m_strFilter = "[PrinterName] = 'autumn'";
    log.Open();
    log.AddNew();
    log.m_PrinterName = "autumn";
    log.m_TimeSubmitted = t;
    log.Update();
  }
  CJobLogSet autumn(conn_.get(), 27);
  autumn.m_strFilter = "[PrinterName] = 'autumn'";
  autumn.m_strSort = "[JobLogID]";
  autumn.Open();
  ASSERT_FALSE(autumn.IsEOF());
  EXPECT_EQ(autumn.m_TimeSubmitted, 1792888200);
  autumn.MoveNext();
  ASSERT_FALSE(autumn.IsEOF());
  EXPECT_EQ(autumn.m_TimeSubmitted, 1792891800);
  if (saved) setenv("TZ", before.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Several programs (services of several print servers, consoles) upgrade one database at once:
// every one succeeds, and the database ends as one upgrade would leave it.
TEST_P(UpgradeTest, SeveralUpgradersAtOnce) {
  SetUpgradeStatementHook(nullptr);
  SetUpgradeSleeper([](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms % 50)); });
  SetUpgradeTickSource(nullptr);
  for (int i = 0; i < 40; ++i) {
    AddPrinter(("P" + std::to_string(i)).c_str());
    Exec("INSERT INTO [UserQuotas] ([UserName]) VALUES ('u" + std::to_string(i) + "')");
    Exec("INSERT INTO [GroupQuotas] ([GroupName]) VALUES ('g" + std::to_string(i) + "')");
  }
  constexpr int kUpgraders = 4;
  std::atomic<int> done{0}, succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kUpgraders; ++i)
    threads.emplace_back([&] {
      auto own = db_->Open();
      ++done;
      while (done < kUpgraders) std::this_thread::yield();
      if (UpgradeDatabase(own.get())) ++succeeded;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded, kUpgraders);
  EXPECT_EQ(Version(), kCurrent);
  EXPECT_EQ(Count("_DB_STATS"), 1);
  EXPECT_EQ(Settings(), kUpgradeSettings);
  EXPECT_EQ(Count("Printers", "[DenyColorEnabled] = 0 AND [Watch] = 1 AND [AdvancedCounting] = 1 AND [ClientAction] = 0"),
            41);
  EXPECT_EQ(Count("UserQuotas", "[DenyColorEnabled] = 0"), 40);
  EXPECT_EQ(Count("GroupQuotas", "[DenyColorEnabled] = 0"), 40);
}

INSTANTIATE_TEST_SUITE_P(Dbs, UpgradeTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

TEST(DbException, OnlyAMissingColumnCountsAsMissing) {
  struct {
    const char* state;
    const char* text;
    bool missing, exists, connection;
  } cases[] = {
      {"42703", "ERROR: column \"watch\" does not exist", true, false, false},
      {"HY000", "[SQLite]no such column: Watch (1)", true, false, false},
      {"42S22", "Invalid column name 'Watch'.", true, false, false},
      {"07002", "[Microsoft][ODBC Microsoft Access Driver] Too few parameters. Expected 1.", true, false, false},
      {"HY000", "database is locked", false, false, false},
      {"08S01", "Communication link failure", false, false, true},
      {"HYT00", "Timeout expired", false, false, true},
      {"57P01", "terminating connection due to administrator command", false, false, true},
      {"42701", "column \"watch\" of relation \"printers\" already exists", false, true, false},
      {"HY000", "duplicate column name: Watch (1)", false, true, false},
      {"23505", "duplicate key value violates unique constraint", false, true, false},
  };
  for (const auto& c : cases) {
    odbc::DbException e(c.state, 0, c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(e.IsMissingColumn(), c.missing);
    EXPECT_EQ(e.IsAlreadyExists(), c.exists);
    EXPECT_EQ(e.IsConnectionOrTimeout(), c.connection);
  }
}

}  // namespace
