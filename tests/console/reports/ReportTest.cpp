#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <atomic>
#include <chrono>
#include <thread>

#include "console/reports/Report.h"
#include "db/CJobLogSet.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

using reports::Report;
using reports::ReportError;
using testdb::Kind;

namespace {

const std::string kShipped = HALD_SHIPPED_REPORTS_DIR;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const char kDefinition[] =
    "title: Kosten \xC3\xBC" "ber alles \xF0\x9F\x96\xA8\n"
    "column: User | text\n"
    "sql:\nSELECT [UserName] FROM [JobLog]\n";

TEST(ReportFile, TitleIsUtf16At2264) {
  testutil::TempDir dir;
  std::string path = dir.path().string() + "/t.rpt";
  std::string bytes = Report::BuildFile(kDefinition);
  Spit(path, bytes);
  // "Kosten über alles" and a printer sign outside the basic plane (a surrogate pair).
  std::u16string expected = u"Kosten \u00FCber alles \U0001F5A8";
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char lo = static_cast<unsigned char>(bytes[reports::kTitleOffset + 2 * i]);
    unsigned char hi = static_cast<unsigned char>(bytes[reports::kTitleOffset + 2 * i + 1]);
    EXPECT_EQ(static_cast<char16_t>(lo | (hi << 8)), expected[i]) << i;
  }
  EXPECT_EQ(bytes[reports::kTitleOffset + 2 * expected.size()], '\0');
  EXPECT_EQ(reports::ReadReportTitle(path), "Kosten \xC3\xBC" "ber alles \xF0\x9F\x96\xA8");
  EXPECT_EQ(Report::Open(path).Title(), reports::ReadReportTitle(path));
  EXPECT_EQ(reports::ReadReportTitle(dir.path().string() + "/missing.rpt"), "");

  // A title of the full 256 units has no terminator; the reader stops at the field's end.
  std::string full = bytes;
  for (size_t i = 0; i < reports::kTitleBytes; i += 2) full[reports::kTitleOffset + i] = 'A', full[reports::kTitleOffset + i + 1] = 0;
  Spit(path, full);
  EXPECT_EQ(reports::ReadReportTitle(path), std::string(256, 'A'));
}

TEST(ReportFile, OpenFailuresDescribeTheFile) {
  testutil::TempDir dir;
  const std::string good = Report::BuildFile(kDefinition);
  std::string newer = good;
  newer[8] = 2;
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 0x20;
  std::string badDefinition = "title: T\ncolumn: X | colour\nsql:\nSELECT 1\n";
  std::string damagedInside;
  {
    // A file whose header is right but whose definition does not parse.
    std::string b = good.substr(0, reports::kTitleOffset + reports::kTitleBytes) + badDefinition;
    b[12] = static_cast<char>(badDefinition.size());
    b[13] = b[14] = b[15] = 0;
    std::uint32_t h = 2166136261u;
    for (unsigned char c : badDefinition) h = (h ^ c) * 16777619u;
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<char>((h >> (8 * i)) & 0xFF);
    damagedInside = b;
  }
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    const char* says;
  } cases[] = {
      {"missing", std::nullopt, "cannot be opened"},
      {"empty", std::string(), "not a report file"},
      {"html", std::string("<html><body>report</body></html>"), "not a report file"},
      {"cut in the header", good.substr(0, 1000), "cut short"},
      {"cut in the definition", good.substr(0, good.size() - 5), "length does not match"},
      {"grown", good + "x", "length does not match"},
      {"newer format", newer, "format 2"},
      {"changed byte", flipped, "checksum"},
      {"bad definition", damagedInside, "line 2: unknown column format \"colour\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path().string() + "/" + c.name + ".rpt";
    if (c.bytes) Spit(path, *c.bytes);
    try {
      Report::Open(path);
      ADD_FAILURE() << "opened";
    } catch (const ReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(ReportFile, DefinitionErrorsNameTheLine) {
  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {"title: T\ncolumn: A | text\n", "no query"},
      {"column: A | text\nsql: SELECT 1\n", "no title"},
      {"title: T\nsql: SELECT 1\n", "no columns"},
      {"title: T\n\nwidth: 3\n", "line 3: unknown item"},
      {"title: T\ncolumn: A | money | sum\n", "line 2: expected \"total\""},
      {"title: T\ncolumn: A | text | total\n", "line 2: only integer and money"},
      {"title: T\nparam: d | date | D | 2026-02-30\n", "line 2: bad default date"},
      {"title: T\nparam: d;x | text | D |\n", "line 2: bad parameter name"},
      {"title: T\nparam: d | text | D |\nparam: d | text | D |\n", "line 3: parameter \"d\" given twice"},
      {"title: T\ngroup: B\ncolumn: A | text\nsql: SELECT 1\n", "grouping column \"B\""},
      {"title: " + std::string(256, 'x') + "\n", "line 1: the title is longer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Report::Parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const ReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(ReportFile, ParametersBecomeLiterals) {
  Report r = Report::Parse(
      "title: T\nparam: who | text | Who |\nparam: from | date | From | 2026-01-01\nparam: to | enddate | To | 2026-02-28\n"
      "column: A | text\nsql:\nSELECT [x] FROM [JobLog] WHERE [UserName] = :who AND ':who' <> [a:who] "
      "AND [t] >= :from AND [t] < :to\n");
  std::map<std::string, std::string> used;
  std::string sql = r.BoundSql({{"who", "o'brien"}}, &used);
  EXPECT_NE(sql.find("[UserName] = 'o''brien' AND ':who' <> [a:who]"), std::string::npos) << sql;
  EXPECT_NE(sql.find(">= '2026-01-01 00:00:00' AND [t] < '2026-03-01 00:00:00'"), std::string::npos) << sql;
  EXPECT_EQ(used.at("to"), "2026-02-28");

  for (const char* bad : {"2026-13-01", "yesterday", "2026-1-1", "2025-02-29", "2026-01-01'--"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(r.BoundSql({{"from", bad}}, nullptr), ReportError);
  }
  Report unknown = Report::Parse("title: T\ncolumn: A | text\nsql: SELECT 1 WHERE :nobody\n");
  EXPECT_THROW(unknown.BoundSql({}, nullptr), ReportError);
}

// One job of the fixture.
struct Job {
  const char* user;
  const char* group;
  const char* printer;
  const char* account;
  const char* document;
  int pages;
  double cost;
  int month, day, hour, minute;  // 2026, local time
  int state = 1;                 // ZelJobState: 1 printed, 8 copies made at a device; others did not print
};

// Around the range 2026-03-01 .. 2026-03-31: jobs just outside it on both sides, one at its first
// instant and one late on its last day; user names that differ only in case; markup in names.
// Jobs that did not print (refused, held, waiting for their owner, declined) are in the log but
// not in the reports; copies made at a device are.
const std::vector<Job> kJobs = {
    {"ann", "Sales", "hall-laser", "", "plan.pdf", 3, 0.30, 2, 28, 23, 59},
    {"ann", "Sales", "hall-laser", "", "q1.xlsx", 12, 1.20, 3, 1, 0, 0},
    {"Ann", "Sales", "hall-laser", "Sales", "offer <draft> & notes", 5, 0.55, 3, 4, 9, 15},
    {"ann", "Sales", "hall-laser", "Sales", "refused.pdf", 50, 5.00, 3, 5, 10, 0, 2},
    {"bob", "Research", "lab-colour", "", "poster.png", 1, 2.10, 3, 10, 14, 2},
    {"bob", "Research", "hall-laser", "Project Nova", "paper.ps", 40, 4.00, 3, 11, 8, 40},
    {"bob", "Research", "lab-colour", "", "held.pdf", 20, 2.00, 3, 12, 10, 0, 3},
    {"carl", "", "lab-colour", "Project Nova", "slides.pdf", 7, 0.70, 3, 20, 16, 0},
    {"carl", "", "lab-colour", "Project Nova", "waiting.pdf", 8, 0.80, 3, 15, 11, 0, 4},
    {"dora", "Research", "hall-laser", "", "declined.pdf", 6, 0.60, 3, 16, 12, 0, 5},
    {"erik", "Sales", "copier", "", "COPY", 4, 0.40, 3, 18, 9, 0, 8},
    {"dora", "Research", "lab-colour", "", "last.txt", 2, 0.1, 3, 31, 23, 30},
    {"dora", "Research", "lab-colour", "", "next.txt", 9, 0.9, 4, 1, 0, 0},
};

// In the range and printed.
bool Counted(const Job& j) { return j.month == 3 && (j.state == 1 || j.state == 8); }

std::time_t LocalTime(const Job& j) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900, tm.tm_mon = j.month - 1, tm.tm_mday = j.day, tm.tm_hour = j.hour, tm.tm_min = j.minute;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void AddJobs(odbc::Database& db, const std::vector<Job>& jobs) {
  CJobLogSet log(&db, 27);
  log.m_strFilter = "1 = 0";
  log.Open();
  for (const auto& j : jobs) {
    log.AddNew();
    log.m_UserName = j.user;
    log.m_UserGroup = j.group;
    log.m_PrinterName = j.printer;
    log.m_AccountChargedName = j.user;
    log.m_ProjectName = j.account;
    log.m_ZelJobState = j.state;
    log.m_DocumentName = j.document;
    log.m_TotalPages = j.pages;
    log.m_JobCost = j.cost;
    log.m_TimeSubmitted = log.m_TimeCompleted = LocalTime(j);
    log.Update();
  }
  log.Close();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Sums {
  long long jobs = 0, pages = 0;
  double cost = 0;
};

// The jobs' times are local times of a zone east of UTC whose spring change falls inside the
// month: a report that took the database's UTC for local time, or bound its range in UTC, would
// move jobs across the range's ends and show other times than the console's lists.
class ShippedReports : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (oldTz_) setenv("TZ", oldTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> oldTz_;
};

const std::map<std::string, std::string> kMarch = {{"from", "2026-03-01"}, {"to", "2026-03-31"}};

// Every keyed report: the column that names a row, where its jobs, pages and cost are, and which
// fixture value is its key.
struct Keyed {
  const char* file;
  size_t key, jobs, pages, cost;
  std::function<std::string(const Job&)> keyOf;
};

const std::vector<Keyed> kKeyed = {
    {"UserUsage", 0, 1, 2, 3, [](const Job& j) { return std::string(j.user); }},
    {"GroupUsage", 0, 2, 3, 4, [](const Job& j) { return std::string(*j.group ? j.group : "(no group)"); }},
    {"AccountUsage", 0, 1, 2, 3, [](const Job& j) { return std::string(*j.account ? j.account : "(no account)"); }},
    // Rows per printer and user, grouped by printer: the key is both.
    {"PrinterUsage", 0, 2, 3, 4, [](const Job& j) { return std::string(j.printer); }},
};

TEST_P(ShippedReports, TotalsMatchTheRows) {
  std::unique_ptr<testdb::TestDb> tdb;
  HALD_OPEN_TEST_DB(tdb, GetParam(), testdb::Content::Current);
  auto db = tdb->Open();
  AddJobs(*db, kJobs);

  for (const auto& k : kKeyed) {
    SCOPED_TRACE(k.file);
    Report r = Report::Open(kShipped + "/" + k.file + ".rpt");
    reports::Result res = r.Run(*db, kMarch);
    std::map<std::string, Sums> expected;
    Sums all;
    for (const auto& j : kJobs) {
      if (!Counted(j)) continue;
      Sums& s = expected[k.keyOf(j)];
      ++s.jobs, s.pages += j.pages, s.cost += j.cost;
      ++all.jobs, all.pages += j.pages, all.cost += j.cost;
    }
    EXPECT_EQ(res.totals[k.jobs].i, all.jobs);
    EXPECT_EQ(res.totals[k.pages].i, all.pages);
    EXPECT_NEAR(res.totals[k.cost].d, all.cost, 1e-9);
    std::map<std::string, Sums> got;
    for (const auto& row : res.rows) {
      Sums& s = got[row[k.key].text];
      s.jobs += row[k.jobs].i, s.pages += row[k.pages].i, s.cost += row[k.cost].d;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [key, s] : expected) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(got.count(key));
      EXPECT_EQ(got[key].jobs, s.jobs);
      EXPECT_EQ(got[key].pages, s.pages);
      EXPECT_NEAR(got[key].cost, s.cost, 1e-9);
    }
    if (r.GroupColumn() >= 0) {
      ASSERT_EQ(res.groups.size(), expected.size());
      for (const auto& g : res.groups) {
        SCOPED_TRACE(g.value);
        EXPECT_EQ(g.subtotals[k.pages].i, expected[g.value].pages);
        EXPECT_NEAR(g.subtotals[k.cost].d, expected[g.value].cost, 1e-9);
      }
    }
    std::string html = r.RenderHtml(res);
    EXPECT_NE(html.find("<h1>" + r.Title() + "</h1>"), std::string::npos);
    char cost[32];
    std::snprintf(cost, sizeof cost, "%.2f", all.cost);
    EXPECT_NE(html.find(cost), std::string::npos) << html;
  }

  // The job log of one user: names compare ignoring case; only that user's jobs in the range.
  Report log = Report::Open(kShipped + "/UserJobLog.rpt");
  auto params = kMarch;
  params["user"] = "ANN";
  reports::Result res = log.Run(*db, params);
  std::vector<std::string> documents;
  Sums ann;
  for (const auto& j : kJobs)
    if (Counted(j) && Lower(j.user) == "ann") documents.push_back(j.document), ann.pages += j.pages, ann.cost += j.cost;
  ASSERT_EQ(res.rows.size(), documents.size());
  for (size_t i = 0; i < documents.size(); ++i) EXPECT_EQ(res.rows[i][3].text, documents[i]);
  EXPECT_EQ(res.rows[0][0].text, "2026-03-01 00:00");
  EXPECT_EQ(res.rows[1][0].text, "2026-03-04 09:15");
  EXPECT_EQ(res.totals[4].i, ann.pages);
  EXPECT_NEAR(res.totals[5].d, ann.cost, 1e-9);
  std::string html = log.RenderHtml(res);
  EXPECT_NE(html.find("offer &lt;draft&gt; &amp; notes"), std::string::npos);
  EXPECT_EQ(html.find("<draft>"), std::string::npos);
  EXPECT_NE(html.find("User: ANN"), std::string::npos);

  // The last day of the range counts to its end.
  params["user"] = "dora";
  res = log.Run(*db, params);
  ASSERT_EQ(res.rows.size(), 1u);
  EXPECT_EQ(res.rows[0][3].text, "last.txt");
  EXPECT_EQ(res.rows[0][0].text, "2026-03-31 23:30");  // summer time by then
}

TEST_P(ShippedReports, RunningAgainShowsNewJobs) {
  std::unique_ptr<testdb::TestDb> tdb;
  HALD_OPEN_TEST_DB(tdb, GetParam(), testdb::Content::Current);
  auto db = tdb->Open();
  Report r = Report::Open(kShipped + "/UserUsage.rpt");
  reports::Result empty = r.Run(*db, kMarch);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.totals[2].i, 0);
  EXPECT_NE(r.RenderHtml(empty).find("No rows."), std::string::npos);

  const Job& poster = kJobs[4];
  const Job& paper = kJobs[5];
  const Job& april = kJobs[12];
  AddJobs(*db, {poster});
  EXPECT_EQ(r.Run(*db, kMarch).totals[2].i, poster.pages);
  // Rows written by another connection, as the service writes them.
  auto other = tdb->Open();
  AddJobs(*other, {paper, april});
  reports::Result again = r.Run(*db, kMarch);
  ASSERT_EQ(again.rows.size(), 1u);
  EXPECT_EQ(again.rows[0][1].i, 2);
  EXPECT_EQ(again.totals[2].i, poster.pages + paper.pages);
}

INSTANTIATE_TEST_SUITE_P(Db, ShippedReports, testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

class ReadRows : public testing::TestWithParam<Kind> {};

// Rows are read in blocks; a text longer than its column declares, met after whole blocks were
// read, is read whole and no row is read twice.
TEST_P(ReadRows, AllRowsAndWholeTexts) {
  std::unique_ptr<testdb::TestDb> tdb;
  HALD_OPEN_TEST_DB(tdb, GetParam(), testdb::Content::Current);
  auto db = tdb->Open();
  const std::string longName(3000, 'x');
  db->BeginTrans();
  for (int i = 0; i < 600; ++i) {
    const std::string name = i == 400 ? longName : "doc" + std::to_string(i);
    db->ExecuteSQL("INSERT INTO [JobLog] ([DocumentName], [PrintServer], [TotalPages], [JobCost]) VALUES ('" + name +
                   "', " + (i % 7 ? "'PS1'" : "NULL") + ", " + std::to_string(i) + ", " + std::to_string(i) + ".5)");
  }
  db->CommitTrans();
  Report r = Report::Parse(
      "title: All\ncolumn: Id | integer\ncolumn: Document | text\ncolumn: Server | text\n"
      "column: Pages | integer | total\ncolumn: Cost | money | total\nsql:\n"
      "SELECT [JobLogID], [DocumentName], [PrintServer], [TotalPages], [JobCost] FROM [JobLog] ORDER BY [JobLogID]\n");
  // On a plain connection and on one that hands rows over as they come.
  odbc::Database streaming;
  ASSERT_TRUE(streaming.OpenEx(reports::ReportConnectString(tdb->ConnectString()), odbc::Database::noOdbcDialog));
  for (odbc::Database* on : {db.get(), &streaming}) {
    reports::Result res = r.Run(*on);
    ASSERT_EQ(res.rows.size(), 600u);
    for (size_t i = 0; i < res.rows.size(); ++i) {
      SCOPED_TRACE(i);
      auto row = res.rows[i];
      EXPECT_EQ(row[1].text, i == 400 ? longName : "doc" + std::to_string(i));
      EXPECT_EQ(row[2].null, i % 7 == 0);
      EXPECT_EQ(row[3].i, static_cast<long long>(i));
      EXPECT_DOUBLE_EQ(row[4].d, i + 0.5);
    }
    EXPECT_EQ(res.totals[3].i, 599 * 600 / 2);
    EXPECT_DOUBLE_EQ(res.totals[4].d, 599 * 600 / 2 + 300.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Db, ReadRows, testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

class CancelledRun : public testing::TestWithParam<Kind> {};

// Cancel ends a run that would go on for hours: on PostgreSQL while the server works out the query
// (it is asked to stop it), on SQLite while the rows come (at the next block). The connection then
// takes the next query.
TEST_P(CancelledRun, EndsTheRun) {
  std::unique_ptr<testdb::TestDb> tdb;
  HALD_OPEN_TEST_DB(tdb, GetParam(), testdb::Content::Current);
  const bool sqlite = GetParam() == Kind::SQLite;
  const std::string endless = sqlite ? "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                       "WHERE x < 1000000000000) SELECT x FROM c"
                                     : "SELECT pg_sleep(36000)";
  // Shared with the run's thread, which is left behind if Cancel does not stop it.
  struct Run {
    Run(std::unique_ptr<odbc::Database> d, Report r) : db(std::move(d)), report(std::move(r)) {}
    std::unique_ptr<odbc::Database> db;
    Report report;
    reports::RunControl control;
    std::atomic<int> outcome{0};  // 1 cancelled, 2 anything else
  };
  auto reportDb = std::make_unique<odbc::Database>();
  ASSERT_TRUE(reportDb->OpenEx(reports::ReportConnectString(tdb->ConnectString()), odbc::Database::noOdbcDialog));
  auto run = std::make_shared<Run>(std::move(reportDb),
                                   Report::Parse("title: Endless\ncolumn: N | integer\nsql:\n" + endless + "\n"));
  std::thread thread([run] {
    try {
      run->report.Run(*run->db, {}, &run->control);
      run->outcome = 2;
    } catch (const reports::ReportCancelled&) {
      run->outcome = 1;
    } catch (...) {
      run->outcome = 2;
    }
  });
  // Under way: the server works on the query, or rows come.
  WaitFor([&] { return (sqlite ? run->control.RowsRead() > 0 : run->control.InDatabase()) || run->outcome != 0; },
          std::chrono::seconds(30));
  EXPECT_EQ(run->outcome, 0);
  // Cancel may come just before the driver starts the statement: it is said again until it takes.
  const bool ended = WaitFor(
      [&] {
        run->control.Cancel();
        return run->outcome != 0;
      },
      std::chrono::seconds(30));
  if (!ended) {
    thread.detach();
    (void)tdb.release();  // the database stays with the query that still runs
    FAIL() << "the query went on after Cancel";
  }
  thread.join();
  EXPECT_EQ(run->outcome, 1);
  Report count = Report::Parse("title: Count\ncolumn: N | integer\nsql:\nSELECT COUNT(*) FROM [JobLog]\n");
  EXPECT_EQ(count.Run(*run->db).rows[0][0].i, 0);
}

INSTANTIATE_TEST_SUITE_P(Db, CancelledRun, testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

TEST(ShippedReports, HomePageLinksEveryShippedReport) {
  std::string home = Slurp(kShipped + "/zel_clientbilling.htm");
  for (const char* name : {"UserUsage", "GroupUsage", "PrinterUsage", "AccountUsage", "UserJobLog"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(home.find(std::string("href=\"report:") + name + "\""), std::string::npos);
    EXPECT_FALSE(reports::ReadReportTitle(kShipped + "/" + name + ".rpt").empty());
  }
}

}  // namespace
