#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "joblog/JobArgs.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

using testdb::Kind;

namespace {

// The driver manager keeps what it read of odbc.ini (which driver serves "Varnholt") for a while,
// so a process can point the data source somewhere only once. CTest runs every test in its own
// process; run as one program, the later tests skip.
bool ClaimDataSource() {
  static bool claimed = false;
  if (claimed) return false;
  claimed = true;
  return true;
}

class JornelTest : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    // Dates are stored as local time; in UTC the stored text can be compared directly.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void SetUp() override {
    if (!ClaimDataSource()) GTEST_SKIP() << "\"Varnholt\" was bound already in this process: run through ctest";
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    db_->BindVarnholt();
  }
  bool Pg() const { return GetParam() == Kind::PostgreSQL; }
  std::string Table() const { return Pg() ? "joblog" : "JobLog"; }
  std::string Col(const std::string& name) const {
    std::string c = name;
    if (Pg())
      for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return "\"" + c + "\"";
  }
  std::string Stored(int id, const std::string& column) const {
    return db_->Scalar("SELECT " + Col(column) + " FROM " + Col(Table()) + " WHERE " + Col("JobLogID") + " = " +
                       std::to_string(id));
  }
  std::unique_ptr<testdb::TestDb> db_;
};

TEST_P(JornelTest, EveryArgumentLandsInItsColumn) {
  struct Case {
    const char* what;
    JobArgs args;
  };
  std::vector<Case> cases;
  cases.push_back({"plain, dynaset", JobArgs{}});
  JobArgs dyn;
  dyn.dynamic = 1;
  cases.push_back({"dynamic cursor", dyn});
  JobArgs texts;
  texts.printer = "O'Neil's Laser";
  texts.user = "jürgen.weiß";
  texts.machine = "ΕΡΓΑΣΙΑ-1";
  texts.document = "Übersicht 'Q3' – 予算.xlsx";
  texts.chargedName = "Ærøskøbing';--";
  texts.server = "sérveur";
  texts.group = "Ünits";
  cases.push_back({"apostrophes and non-ASCII letters", texts});
  JobArgs nulls;
  nulls.printer = nulls.user = nulls.machine = nulls.document = nulls.chargedName = nullptr;
  nulls.server = nulls.group = nulls.projectName = nullptr;
  cases.push_back({"null texts are stored empty", nulls});
  JobArgs times;
  times.submitted = -14182940;    // 1969-07-20 20:17:40
  times.completed = 4102444800;   // 2100-01-01 00:00:00
  cases.push_back({"before 1970 and after 2038", times});
  JobArgs edge;
  edge.submitted = 2147483648;    // one second after the 32-bit limit
  edge.completed = -2208988800;   // 1900-01-01
  edge.status = INT32_MIN;
  edge.pages = INT32_MAX;
  edge.chargedId = 0x4a4d4120;    // values that might pass for "not set" are still written
  edge.cost = -9.123e19;
  edge.color = 0;
  edge.duplex = 1;
  cases.push_back({"edge values", edge});

  auto conn = db_->Open();
  std::set<int> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int id = CallLogJob(vxLogJob, c.args);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(ids.insert(id).second);
    ExpectRow(*conn, id, c.args);
  }
  // The dates are the instants given, not shifted or cut to 32 bits.
  int id = CallLogJob(vxLogJob, cases[4].args);
  EXPECT_EQ(Stored(id, "TimeSubmitted").substr(0, 19), "1969-07-20 20:17:40");
  EXPECT_EQ(Stored(id, "TimeCompleted").substr(0, 19), "2100-01-01 00:00:00");
  EXPECT_EQ(Stored(id, "UserGroup"), "staff");
}

// Another print server appends a row right after ours, before our identifier is read (a trigger
// plays the other server): the call still returns its own row, not the table's last one.
TEST_P(JornelTest, ReturnsItsOwnRowWhenAnotherServerInsertsBetween) {
  if (Pg()) {
    db_->Exec(
        "CREATE FUNCTION other_server() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO joblog (printername, printserver) VALUES ('their printer', 'print-b'); RETURN NULL; END $$");
    db_->Exec(
        "CREATE TRIGGER other_server AFTER INSERT ON joblog FOR EACH ROW "
        "WHEN (NEW.printserver IS DISTINCT FROM 'print-b') EXECUTE FUNCTION other_server()");
  } else {
    db_->Exec(
        "CREATE TRIGGER other_server AFTER INSERT ON JobLog WHEN NEW.PrintServer IS NOT 'print-b' BEGIN "
        "INSERT INTO JobLog (PrinterName, PrintServer) VALUES ('their printer', 'print-b'); END");
  }
  auto conn = db_->Open();
  for (int round = 0; round < 3; ++round) {
    JobArgs a;
    a.pages = round + 1;
    int id = CallLogJob(vxLogJob, a);
    ASSERT_GT(id, 0);
    ExpectRow(*conn, id, a);
    std::string last = db_->Scalar("SELECT MAX(" + Col("JobLogID") + ") FROM " + Col(Table()));
    EXPECT_NE(last, std::to_string(id)) << "the other server's row should be the last one";
  }
  EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM " + Col(Table())), "6");
}

// Two threads log at once, each call on its own connection: every call gets its own row's id.
TEST_P(JornelTest, ConcurrentCallsEachGetTheirOwnRow) {
  constexpr int kThreads = 2, kCalls = 25;
  std::vector<std::vector<int>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        JobArgs a;
        a.printer = t == 0 ? "P-zero" : "P-one";
        a.pages = i;
        got[static_cast<size_t>(t)].push_back(CallLogJob(vxLogJob, a));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int> all;
  auto conn = db_->Open();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCalls; ++i) {
      int id = got[static_cast<size_t>(t)][static_cast<size_t>(i)];
      ASSERT_GT(id, 0) << t << "/" << i;
      EXPECT_TRUE(all.insert(id).second) << "id " << id << " returned twice";
      CJobLogSet r(conn.get(), 27);
      r.m_strFilter = "[JobLogID] = " + std::to_string(id);
      r.Open();
      ASSERT_FALSE(r.IsEOF());
      EXPECT_EQ(r.m_PrinterName, t == 0 ? "P-zero" : "P-one");
      EXPECT_EQ(r.m_TotalPages, i);
    }
  }
}

// A table the database does not have cannot be written: -1.
TEST_P(JornelTest, MissingTableGivesMinusOne) {
  db_->Exec(Pg() ? "DROP TABLE joblog" : "DROP TABLE JobLog");
  EXPECT_EQ(CallLogJob(vxLogJob, JobArgs{}), -1);
}

INSTANTIATE_TEST_SUITE_P(Dbs, JornelTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

// What "Varnholt" points at when the database cannot be reached.
struct Unreachable {
  const char* name;
  std::string (*ini)(const testutil::TempDir& dir);
};

const Unreachable kUnreachable[] = {
    {"NoDataSource", [](const testutil::TempDir& dir) {
       return "[Elsewhere]\nDriver=SQLite3\nDatabase=" + dir.file("x.db") + "\n";
     }},
    {"ServerRefuses", [](const testutil::TempDir&) {
       return "[Varnholt]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" + std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)) +
              "\nDatabase=varnholt\nUsername=postgres\n";
     }},
    {"FolderMissing", [](const testutil::TempDir& dir) {
       return "[Varnholt]\nDriver=SQLite3\nDatabase=" + dir.file("no/such/folder/x.db") + "\n";
     }},
};

void PrintTo(const Unreachable& u, std::ostream* os) { *os << u.name; }

class JornelUnreachable : public ::testing::TestWithParam<Unreachable> {};

TEST_P(JornelUnreachable, GivesMinusOne) {
  if (!ClaimDataSource()) GTEST_SKIP() << "\"Varnholt\" was bound already in this process: run through ctest";
  testutil::TempDir dir;
  std::string path = dir.file("odbc.ini");
  testutil::WriteFile(path, GetParam().ini(dir));
  const char* old = std::getenv("ODBCINI");
  std::string saved = old ? old : "";
  setenv("ODBCINI", path.c_str(), 1);
  EXPECT_EQ(CallLogJob(vxLogJob, JobArgs{}), -1);
  if (old) setenv("ODBCINI", saved.c_str(), 1);
  else unsetenv("ODBCINI");
}

INSTANTIATE_TEST_SUITE_P(Cases, JornelUnreachable, ::testing::ValuesIn(kUnreachable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
