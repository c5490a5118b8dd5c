// The multifunction-printer job-log download against a fake device on loopback: the PJL exchange,
// the parsing of the device's document as it arrives, and the charging and logging of the copies.
#include <ctime>
#include <future>

#include "db/CJobLogSet.h"
#include "db/CPageCostData.h"
#include "platform/pipes/Resolver.h"
#include "service/decide/DecideFixture.h"
#include "service/decide/FakeMfp.h"
#include "service/decide/MfpDownload.h"

namespace mfp {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of MfpJobEntry; anywhere else a failed comparison of entry lists would show raw bytes. The cast
// makes the duplex flag print as a number whatever its integer type.
void PrintTo(const MfpJobEntry& e, std::ostream* os) {
  *os << "{" << e.user << " " << e.time << " " << e.pages << "x" << e.copies << " '" << e.paperSize << "' "
      << int(e.duplex) << "}";
}
}  // namespace mfp

namespace {

using namespace decidetest;
using mfp::CMfpEntryList;
using mfp::MfpJobEntry;

// What a device must receive, byte for byte: the universal exit language line and the upload
// request, and after the download the exit line again.
const std::string kRequest =
    "\x1B%-12345X@PJL\r\n"
    "@PJL FSUPLOAD NAME = \"0:\\iof\\Kalvex\\Kalvex.xml\" OFFSET = 0 SIZE = 2147483647\r\n";
const std::string kClosing = "\x1B%-12345X@PJL\r\n";
// Longer than the pauses the scripted devices make between pieces: 60 ms in Cut and 200 ms before
// the late piece of one download row. With a shorter wait a slow piece could not be told from the
// end of the answer, and a longer one makes the silent devices cost more time.
constexpr std::chrono::milliseconds kWait{300};

// Turns a wall-clock time into seconds since the epoch in the zone of the test process, which must
// be the zone the parser uses too. The tm structure counts years from 1900 and months from 0,
// hence the subtractions.
std::int64_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out itself whether daylight saving applies at that date; 0
  // would shift the result by an hour in a zone that has it then.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}
// 2026/11/20 at 09:mm:00, the device's local time.
std::int64_t At(int minute) { return Local(2026, 11, 20, 9, minute, 0); }

// One log entry as the device writes it. The rows below fill it by position, so the order of the
// fields matters: user, time, document, pages, copies, paper, duplex, date, start tag. Counts are
// text so that a row can send "x" or "-5". The defaults describe one simplex COPY page on Letter
// at 09:00:00.
struct J {
  std::string user;
  std::string time = "09:00:00";
  std::string doc = "COPY";
  std::string pages = "1", copies = "1", paper = "Letter", duplex = "NO";
  std::string date = "2026/11/20";
  std::string open = "<Job>";
};
// Values go in unescaped, so a row can put entities, character references or CDATA into an element
// and have the parser meet them as written.
std::string Job(const J& j) {
  return j.open + "<UserName>" + j.user + "</UserName><DocumentName>" + j.doc + "</DocumentName><Date>" + j.date +
         "</Date><Time>" + j.time + "</Time><NumberOfPages>" + j.pages + "</NumberOfPages><Copies>" + j.copies +
         "</Copies><PaperSize>" + j.paper + "</PaperSize><Duplex>" + j.duplex + "</Duplex></Job>\r\n";
}
// The device's answer: a PJL line, the XML, and a form feed as the last byte. The SIZE in the PJL
// line is 9999 whatever the length of the document, so a download that went by it would misjudge
// where the answer ends.
std::string Document(const std::string& jobs, const std::string& root = "JobLog") {
  return "@PJL FSUPLOAD FORMAT:BINARY NAME = \"0:\\iof\\Kalvex\\Kalvex.xml\" OFFSET = 0 SIZE = 9999\r\n"
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" +
         root + ">\r\n" + jobs + "</" + root + ">\r\n\f";
}
std::string Jobs(const std::vector<J>& jobs) {
  std::string out;
  for (const J& j : jobs) out += Job(j);
  return out;
}
// The document in pieces cut before each position, 60 ms apart.
std::vector<FakeMfp::Piece> Cut(const std::string& doc, std::vector<size_t> at) {
  std::vector<FakeMfp::Piece> pieces;
  size_t from = 0;
  // The end of the document is the last cut, added to this function's own copy of the list. Cuts
  // at 3 and 7 in a 10-byte document give bytes 0-2, 3-6 and 7-9. Positions must ascend and lie
  // inside the document, because the piece length is an unsigned difference.
  at.push_back(doc.size());
  for (size_t to : at) {
    pieces.push_back({doc.substr(from, to - from), 60});
    from = to;
  }
  return pieces;
}
std::vector<FakeMfp::Piece> Whole(const std::string& doc) { return {{doc, 20}}; }

// Adds nothing to its base: these tests drive CMfpEntryList directly, with neither a database nor
// the job handler.
class MfpDownloadTest : public printertest::SpoolerFixture {};

TEST_F(MfpDownloadTest, ReadsTheCopiesFromTheDevicesAnswer) {
  const std::string split = Document(Jobs({{"alice", "09:00:00", "COPY", "2", "3", "US LETTER", "NO"},
                                           {"alice", "09:01:00", "Budget.xlsx"},
                                           {"bob", "09:02:00", "COPY", "4", "1", "A4", "YES"}}));
  // A well-formed copy job with a 70000-byte element in its middle. Its row expects no entry for
  // it although every field it needs is there, while the jobs before and after it are still read.
  const std::string giant = "<Job><UserName>giant</UserName><Note>" + std::string(70000, 'x') +
                            "</Note><DocumentName>COPY</DocumentName><Date>2026/11/20</Date><Time>09:03:00</Time>"
                            "<NumberOfPages>1</NumberOfPages><Copies>1</Copies></Job>\r\n";
  struct Row {
    const char* name;
    std::vector<FakeMfp::Piece> answer;
    std::int64_t lastKnown;
    std::vector<MfpJobEntry> entries;
    const char* logged = nullptr;
  };
  // The first row cuts before the first closing Time tag, and inside the last job's start and end
  // tags ("<Jo" then "b>", "</Jo" then "b>"). Its last known time is one second before 09:00:00
  // because the comparison is strict: the second row passes 09:00:00 itself and keeps just the
  // entry of 09:00:01. In the entities row "&#67;OP&#x59;" decodes to COPY, so that job counts as
  // a copy. Blanks around a count are accepted (" 7 " is 7), but " NO" with a blank is duplex.
  const Row rows[] = {
      {"print jobs skipped; a Job element and its tags cut across reads",
       Cut(split, {split.find("</Time>"), split.rfind("<Job>") + 3, split.rfind("</Job>") + 4}), At(0) - 1,
       {{"alice", At(0), 2, 3, "US LETTER", 0}, {"bob", At(2), 4, 1, "A4", 1}}},
      {"only entries newer than the last known one",
       Whole(Document(Jobs({{"old", "08:59:59"}, {"same", "09:00:00"}, {"new", "09:00:01"}}))), At(0),
       {{"new", At(0) + 1, 1, 1, "Letter", 0}}},
      {"only NO is simplex",
       Whole(Document(Jobs({{"a", "09:01:00", "COPY", "1", "1", "Letter", "NO"},
                            {"b", "09:02:00", "COPY", "1", "1", "Letter", "No"},
                            {"c", "09:03:00", "COPY", "1", "1", "Letter", ""},
                            {"d", "09:04:00", "COPY", "1", "1", "Letter", " NO"}}))),
       At(0), {{"a", At(1), 1, 1, "Letter", 0}, {"b", At(2), 1, 1, "Letter", 1}, {"c", At(3), 1, 1, "Letter", 1},
               {"d", At(4), 1, 1, "Letter", 1}}},
      {"unreadable dates, times and counts are skipped, not charged at time zero",
       Whole(Document(Jobs({{"dashes", "09:01:00", "COPY", "1", "1", "Letter", "NO", "2026-11-20"},
                            {"feb30", "09:01:00", "COPY", "1", "1", "Letter", "NO", "2026/02/30"},
                            {"nodate", "09:01:00", "COPY", "1", "1", "Letter", "NO", ""},
                            {"notime", "nine", "COPY"},
                            {"late", "25:00:00", "COPY"},
                            {"negative", "09:01:00", "COPY", "-5"},
                            {"nocopies", "09:01:00", "COPY", "1", "x"},
                            {"good", "09:02:00", "COPY", " 7 ", "2"}}))),
       At(0), {{"good", At(2), 7, 2, "Letter", 0}}, "unreadable date or time"},
      {"entities, attributes, comments, CDATA and look-alike names",
       Whole(Document("<!-- <Job>" + Job({"commented", "09:05:00"}).substr(5) + " -->\r\n" +
                          Jobs({{"o&apos;brien &amp; sons", "09:01:00", "&#67;OP&#x59;", "1", "1", "Legal &lt;US&gt;",
                                 "NO", "2026/11/20", "<Job id=\"3\" note='a>b'>"},
                                {"<![CDATA[carol]]>", "09:02:00", "COPY", "2", "1", "Letter", "YES", "2026/11/20",
                                 "<Job\r\n  kind=\"copy\" >"}}) +
                          "<Job/><Job id=\"9\"/>" +
                          "<Job><UserName kind=\"x\">dan</UserName><DocumentName  >COPY</DocumentName  ><Date>2026/11/20"
                          "</Date><Time>09:03:00</Time><NumberOfPages>3</NumberOfPages><Copies>1</Copies>"
                          "<PaperSize/><Duplex>NO</Duplex></Job  >\r\n",
                      "Jobs")),
       At(0),
       {{"o'brien & sons", At(1), 1, 1, "Legal <US>", 0}, {"carol", At(2), 2, 1, "Letter", 1},
        {"dan", At(3), 3, 1, "", 0}}},
      {"text beyond the kept limit is passed over and parsing goes on",
       Whole(Document(std::string(40000, 'p') + Job({"alice", "09:01:00"}) + giant + Job({"bob", "09:04:00"}))), At(0),
       {{"alice", At(1), 1, 1, "Letter", 0}, {"bob", At(4), 1, 1, "Letter", 0}}, "of the device's answer passed over"},
      {"what follows the last piece is not parsed",
       {{Document(Job({"alice", "09:01:00"})), 20}, {Job({"late", "09:02:00"}) + "\f", 200}}, At(0),
       {{"alice", At(1), 1, 1, "Letter", 0}}},
      {"a silent device gives an empty download", {}, At(0), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new device for each row, so the session count and the received bytes below belong to this
    // row alone.
    FakeMfp device(kRequest, row.answer);
    ASSERT_TRUE(device.Listening());
    CMfpEntryList list;
    list.SetWait(kWait);
    // True for the silent device as well: the result tells whether the exchange took place, not
    // whether it brought entries.
    EXPECT_TRUE(list.Download(device.Address(), row.lastKnown));
    EXPECT_EQ(list.Entries(), row.entries);
    auto sessions = device.WaitSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].requestOk);
    // Compared as a whole, so a closing line that is missing, sent twice or followed by anything
    // else fails the row. The silent device must get it too.
    EXPECT_EQ(sessions[0].received, kRequest + kClosing);
    // Set when the device's recv returns 0, an orderly end of the client's side. A reset
    // connection or a client still open at the device's deadline leaves it false.
    EXPECT_TRUE(sessions[0].shutdown);
    if (row.logged) {
      EXPECT_NE(Log().find(row.logged), std::string::npos);
    }
  }
}

TEST_F(MfpDownloadTest, AddressesAndRefusedConnections) {
  FakeMfp device(kRequest, Whole(Document(Job({"alice", "09:01:00"}))));
  ASSERT_TRUE(device.Listening());
  // The name stays mapped until the last line of the test, because the check of the standard port
  // uses it again.
  platform::net::MapHost("mfp-hall", "127.0.0.1");
  const std::string port = std::to_string(device.Port());
  struct Row {
    std::string address;
    bool ok;
    size_t entries;
  };
  // Only the first address is usable. The others have a port nobody listens on, an empty one, 0,
  // one above the largest port 65535, one with a letter in it, and no host. The last carries the
  // live device's port, so taking an empty host for loopback would show up as a success with one
  // entry.
  const Row rows[] = {
      {"mfp-hall:" + port, true, 1},
      {"127.0.0.1:" + std::to_string(FakeMfp::RefusingPort()), false, 0},
      {"127.0.0.1:", false, 0},
      {"127.0.0.1:0", false, 0},
      {"127.0.0.1:70000", false, 0},
      {"127.0.0.1:91x0", false, 0},
      {":" + port, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    CMfpEntryList list;
    list.SetWait(kWait);
    EXPECT_EQ(list.Download(row.address, At(0)), row.ok);
    EXPECT_EQ(list.Entries().size(), row.entries);
  }
  // The one session is that of the first row; the bad addresses opened no connection to the
  // device.
  EXPECT_EQ(device.WaitSessions(1).size(), 1u);

  // A host alone goes to port 9100 (checked only where that port is free here).
  FakeMfp standard(kRequest, Whole(Document(Job({"alice", "09:01:00"}))), 9100);
  if (standard.Listening()) {
    CMfpEntryList list;
    list.SetWait(kWait);
    EXPECT_TRUE(list.Download("mfp-hall", At(0)));
    EXPECT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(standard.WaitSessions(1).size(), 1u);
  }
  platform::net::MapHost("mfp-hall", "");
}

// ------------------------------------------------------------------ charging on the database

class MfpTest : public DecideFixture {
 public:
  void SetUp() override {
    DecideFixture::SetUp();
    // When the base fixture skipped or failed, its members may not be set up, so nothing below may
    // touch them.
    if (IsSkipped() || HasFatalFailure()) return;
    decisions_->SetMfpWait(kWait);
    CPageCostData table;
    // Default is also the price of paper the table does not know. The expected sums use the first
    // price of each row, 0.05 and 0.08.
    ASSERT_TRUE(table.AddPaperType("Default", 8.27, 11.69, 0.05, 0.10));
    ASSERT_TRUE(table.AddPaperType("Letter", 8.5, 11, 0.08, 0.16));
  }
  // Adds the printer under test with the time of the last entry already charged; entries up to and
  // including that time are old. The totals start at 100 pages and 10 in expense, so a total that
  // is overwritten instead of added to shows. Type 2 is the one that gets a download; another test
  // passes 0 for a printer that must not.
  void AddMfp(const std::string& address, std::int64_t lastKnown, int type = 2) {
    AddPrinter([&](CPrintersSet& s) {
      s.m_PrinterType = static_cast<std::uint8_t>(type);
      s.m_MFPAddress = address;
      s.m_MFPLastKnownJob = lastKnown;
      s.m_CostSettings = 2;
      s.m_DuplexDiscount = 0.5;
      s.m_TotalPagesPrinted = 100;
      s.m_TotalExpense = 10;
    });
  }
  // Runs the download as the main loop does, through the handler's command box.
  void Query() {
    MakeHandler(true);
    // PostQueryMFP blocks until the handler has answered, so it runs on another thread and a
    // missing answer is reported after 60 seconds.
    auto done = std::async(std::launch::async, [this] { handler_->PostQueryMFP(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The handler and the trap are taken down after each query, so the next one starts with new
    // ones and has to find in the database what was already charged.
    trap_->Stop();
    handler_.reset();
    trap_.reset();
  }
  void ExpectUser(const std::string& name, double balance, long pages) {
    SCOPED_TRACE(name);
    // Starting values that no expectation uses, so a lookup that leaves them unset cannot pass by
    // chance.
    double b = -99;
    long p = -1;
    ASSERT_TRUE(UserRow(name, b, p));
    EXPECT_NEAR(b, balance, 1e-9);
    EXPECT_EQ(p, pages);
  }
  void ExpectPrinter(long pages, double expense, std::int64_t lastKnown) {
    CPrintersSet set(conn_.get(), 29);
    set.m_strFilter = std::string("[Printer] = '") + kPrinter + "'";
    set.Open();
    ASSERT_FALSE(set.IsEOF());
    EXPECT_EQ(set.m_TotalPagesPrinted, pages);
    EXPECT_NEAR(set.m_TotalExpense, expense, 1e-9);
    EXPECT_EQ(set.m_MFPLastKnownJob, lastKnown);
  }
  struct LogRow {
    std::string user;
    std::int64_t time;
    long pages;
    double cost;
    int duplex;
    int charged;
  };
  void ExpectLog(const std::vector<LogRow>& expected) {
    CJobLogSet set(conn_.get(), 27);
    // Ordered by entry time, then by row number, so rows with the same time come in the order they
    // were written.
    set.m_strSort = "[TimeSubmitted], [JobLogID]";
    set.Open();
    size_t i = 0;
    for (; !set.IsEOF(); set.MoveNext(), ++i) {
      // Stops at a surplus row before the index runs past the expected list; the comparison after
      // the loop catches missing rows.
      ASSERT_LT(i, expected.size());
      const LogRow& e = expected[i];
      SCOPED_TRACE(e.user);
      EXPECT_EQ(set.m_UserName, e.user);
      EXPECT_EQ(set.m_TimeSubmitted, e.time);
      EXPECT_EQ(set.m_TimeCompleted, e.time);
      EXPECT_EQ(set.m_ZelJobState, 8);
      EXPECT_EQ(set.m_DocumentName, "COPY");
      EXPECT_EQ(set.m_MachineName, kPrinter);
      EXPECT_EQ(set.m_TotalPages, e.pages);
      EXPECT_NEAR(set.m_JobCost, e.cost, 1e-9);
      EXPECT_EQ(set.m_Duplex, e.duplex);
      EXPECT_EQ(set.m_AccountChargedType, e.charged);
      EXPECT_EQ(set.m_AccountChargedName, e.charged ? e.user : "");
    }
    EXPECT_EQ(i, expected.size());
  }
};

TEST_P(MfpTest, ChargesAndLogsTheNewCopiesOnce) {
  FakeMfp device(kRequest, Whole(Document(Jobs({
                               {"carol", "08:00:00"},  // the last known entry
                               {"alice", "09:00:00", "COPY", "2", "3", "US LETTER", "NO"},
                               {"alice", "09:01:00", "Budget.xlsx", "9", "1"},
                               {"bob", "09:02:00", "COPY", "4", "1", "A4", "YES"},
                               {"bob", "09:03:00", "COPY", "1", "2", "us letter", "No"},
                               {"dave", "09:04:00", "COPY", "1", "1", "", "NO"},
                           }))));
  ASSERT_TRUE(device.Listening());
  AddMfp(device.Address(), Local(2026, 11, 20, 8, 0, 0));
  AddUser("alice", 5.00);
  AddUser("bob", 5.00);
  AddUser("carol", 5.00);
  // The second round expects the very same figures: the first moved the last known time to
  // 09:04:00, so the unchanged log holds nothing newer.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first query" : "second query of the same log");
    Query();
    // Letter at 0.08 a page, an unknown or missing paper at the Default 0.05; duplex halves it.
    ExpectUser("alice", 5.00 - 0.48, 6);
    // Four A4 pages at the Default price, 4 x 0.05 x 0.5 = 0.10, and two "us letter" pages, 2 x
    // 0.08 x 0.5 = 0.08, halved because "No" is not the exact NO of simplex.
    ExpectUser("bob", 5.00 - 0.10 - 0.08, 6);
    ExpectUser("carol", 5.00, 0);
    // Alice's "US LETTER" job is 2 x 3 = 6 pages at 0.08, so the name matches Letter. Dave has no
    // user row: his copy is logged with its cost but charged to nobody.
    ExpectLog({{"alice", At(0), 6, 0.48, 0, 1},
               {"bob", At(2), 4, 0.10, 1, 1},
               {"bob", At(3), 2, 0.08, 1, 1},
               {"dave", At(4), 1, 0.05, 0, 0}});
    // 113 pages and 10.71: the printer's totals include dave's uncharged copy but not the print
    // job Budget.xlsx.
    ExpectPrinter(100 + 6 + 4 + 2 + 1, 10 + 0.48 + 0.10 + 0.08 + 0.05, At(4));
  }
  auto sessions = device.WaitSessions(2);
  EXPECT_EQ(sessions.size(), 2u);
  for (auto& s : sessions) EXPECT_EQ(s.received, kRequest + kClosing);
  EXPECT_EQ(Count(Log(), "JTH::QueryMFP - Download ok"), 2);
  // Four lines over both queries, one for each copy of the first; the second query logs none.
  EXPECT_EQ(Count(Log(), "JTH::QueryMFP - Finished logging user:"), 4);
}

// The third entry's charge, or the write of the printer's row after it, fails; the next query
// charges what is left. In the second document the device lists its entries out of order and the
// second and third share a time: those two are charged together or not at all, since a position
// between them cannot be recorded.
TEST_P(MfpTest, DatabaseFailureAtTheThirdEntryThenARerunChargesEachEntryOnce) {
  const bool pg = db_->kind() == testdb::Kind::PostgreSQL;
  struct Failure {
    const char* name;
    const char* table;
    const char* condition;  // true for the write that fails
    const char* columns;    // the trigger's column list, if any
  };
  // The second condition reads carol's balance from within the trigger: it is below 5 only once
  // her charge has been written, so the printer's update fails with that charge still to be
  // undone. Its column list limits the trigger to updates that set the last known time.
  const Failure failures[] = {
      {"the third user's charge fails", "UserQuotas", "NEW.\"UserName\" = 'carol'", ""},
      {"the printer's row fails after the third charge", "Printers",
       "(SELECT \"Balance\" FROM \"UserQuotas\" WHERE \"UserName\" = 'carol') < 5", " OF \"MFPLastKnownJob\""},
  };
  struct DeviceLog {
    const char* name;
    std::vector<J> jobs;
    int bobMinute;
    bool bobChargedFirst;  // bob is charged by the failed query
  };
  // Entries are charged by time, not in the device's order. The second log becomes alice 09:01,
  // bob and carol together at 09:03, alice 09:04, so carol's failure takes bob's charge back with
  // it. In the first log bob stands alone at 09:02 and stays charged.
  const DeviceLog logs[] = {
      {"in order", {{"alice", "09:01:00"}, {"bob", "09:02:00"}, {"carol", "09:03:00"}, {"alice", "09:04:00"}}, 2, true},
      {"out of order, a shared time",
       {{"alice", "09:04:00"}, {"bob", "09:03:00"}, {"carol", "09:03:00"}, {"alice", "09:01:00"}}, 3, false},
  };
  for (const DeviceLog& log : logs) {
    FakeMfp device(kRequest, Whole(Document(Jobs(log.jobs))));
    ASSERT_TRUE(device.Listening());
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(log.name) + ": " + failure.name);
      // Each combination starts from the same state, so the figures below hold for all four. The
      // rows are written before the trigger exists, and their setup cannot set it off.
      conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
      conn_->ExecuteSQL("DELETE FROM [UserQuotas]");
      conn_->ExecuteSQL("DELETE FROM [JobLog]");
      AddMfp(device.Address(), At(0));
      AddUser("alice", 5.00);
      AddUser("bob", 5.00);
      AddUser("carol", 5.00);
      const std::string table = std::string("\"") + failure.table + "\"";
      // PostgreSQL needs a function for the trigger to run, with the condition inside it; SQLite
      // takes the condition in WHEN and aborts the statement from the trigger body.
      if (pg) {
        Native(std::string("CREATE FUNCTION mfp_fail() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF ") +
               failure.condition + " THEN RAISE EXCEPTION 'disk full'; END IF; RETURN NEW; END $$");
        Native(std::string("CREATE TRIGGER mfp_fail BEFORE UPDATE") + failure.columns + " ON " + table +
               " FOR EACH ROW EXECUTE FUNCTION mfp_fail()");
      } else {
        Native(std::string("CREATE TRIGGER mfp_fail BEFORE UPDATE") + failure.columns + " ON " + table + " WHEN " +
               failure.condition + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
      }
      Query();
      EXPECT_NE(Log().find("JTH::QueryMFP: JTH::QueryMFP"), std::string::npos);
      // Used as a factor below. With bob charged the printer stands at 102 pages, 10.16 and 09:02;
      // without him at 101 pages, 10.08 and 09:01.
      const int bob = log.bobChargedFirst ? 1 : 0;
      ExpectUser("alice", 4.92, 1);
      ExpectUser("bob", 5.00 - 0.08 * bob, bob);
      ExpectUser("carol", 5.00, 0);
      std::vector<LogRow> first = {{"alice", At(1), 1, 0.08, 0, 1}};
      if (bob) first.push_back({"bob", At(log.bobMinute), 1, 0.08, 0, 1});
      ExpectLog(first);
      ExpectPrinter(101 + bob, 10.08 + 0.08 * bob, At(bob ? log.bobMinute : 1));

      // PostgreSQL names the table when dropping a trigger, and the function can go only after the
      // trigger that depends on it.
      Native("DROP TRIGGER mfp_fail" + (pg ? " ON " + table : std::string()));
      if (pg) Native("DROP FUNCTION mfp_fail()");
      // The rerun takes up after the recorded time. All four entries are then charged once: 4 x
      // 0.08 = 0.32 on top of the printer's 10, and two of them are alice's.
      Query();
      ExpectUser("alice", 4.84, 2);
      ExpectUser("bob", 4.92, 1);
      ExpectUser("carol", 4.92, 1);
      ExpectLog({{"alice", At(1), 1, 0.08, 0, 1},
                 {"bob", At(log.bobMinute), 1, 0.08, 0, 1},
                 {"carol", At(3), 1, 0.08, 0, 1},
                 {"alice", At(4), 1, 0.08, 0, 1}});
      ExpectPrinter(104, 10.32, At(4));
    }
  }
}

// An exception that is no database error, thrown while the entries are charged: the charge in
// progress is undone, the decision lock is free again and the main thread's wait ends.
TEST_P(MfpTest, ExceptionWhileChargingReleasesTheLockAndAnswersTheMainThread) {
  FakeMfp device(kRequest, Whole(Document(Jobs({{"alice", "09:01:00"}, {"erin", "09:02:00"}}))));
  ASSERT_TRUE(device.Listening());
  AddMfp(device.Address(), At(0));
  AddUser("alice", 5.00);
  groups_ = {"\\\\anything\\staff"};
  // erin has no row; making one reads the groups, which are gone.
  Native("ALTER TABLE \"GroupQuotas\" RENAME TO \"GroupQuotasGone\"");
  Query();
  // Put back before the checks, so what follows finds the schema whole.
  Native("ALTER TABLE \"GroupQuotasGone\" RENAME TO \"GroupQuotas\"");
  // Tried from the test's own thread after the query has ended: it fails if the handler's thread
  // went away still holding the lock.
  ASSERT_TRUE(lock_.try_lock());
  lock_.unlock();
  EXPECT_EQ(Count(Log(), "CJobTrapHandler::ProcessQueue - unhandled exception caught"), 1);
  // Alice's charge was complete before erin's began, so it stands, and the recorded time is hers;
  // erin's entry remains newer than it.
  ExpectUser("alice", 4.92, 1);
  ExpectLog({{"alice", At(1), 1, 0.08, 0, 1}});
  ExpectPrinter(101, 10.08, At(1));
}

TEST_P(MfpTest, NoConnectionSilenceOrNoDeviceLeaveEverythingAsItWas) {
  FakeMfp silent(kRequest, {});
  FakeMfp talking(kRequest, Whole(Document(Job({"alice", "09:01:00"}))));
  ASSERT_TRUE(silent.Listening());
  ASSERT_TRUE(talking.Listening());
  struct Row {
    const char* name;
    std::string address;
    int type;
    const char* logged;  // null: no download is tried
  };
  // The talking device offers an entry newer than the recorded time, so a download from it despite
  // type 0 would charge alice and open a session there.
  const Row rows[] = {
      {"connection refused", "127.0.0.1:" + std::to_string(FakeMfp::RefusingPort()), 2,
       "JTH::QueryMFP - Download failed"},
      {"silent device", silent.Address(), 2, "JTH::QueryMFP - Download ok"},
      {"not a multifunction printer", talking.Address(), 0, nullptr},
      {"no device address", "", 2, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    conn_->ExecuteSQL("DELETE FROM [UserQuotas]");
    AddMfp(row.address, At(0), row.type);
    AddUser("alice", 5.00);
    // The log runs on over the rows, so download lines are counted as a difference, while each
    // result text belongs to one row and is expected once in all.
    const int before = Count(Log(), "JTH::QueryMFP - Downloading logfile from");
    Query();
    ExpectUser("alice", 5.00, 0);
    ExpectLog({});
    ExpectPrinter(100, 10, At(0));
    const std::string log = Log();
    if (row.logged) {
      EXPECT_EQ(Count(log, row.logged), 1);
    }
    EXPECT_EQ(Count(log, "JTH::QueryMFP - Downloading logfile from"), before + (row.logged ? 1 : 0));
  }
  auto sessions = silent.WaitSessions(1);
  EXPECT_EQ(sessions.size(), 1u);
  for (auto& s : sessions) EXPECT_EQ(s.received, kRequest + kClosing);
  EXPECT_EQ(talking.Sessions().size(), 0u);
}

// Runs each charging test on both databases; the download tests above need none and run once.
INSTANTIATE_TEST_SUITE_P(Db, MfpTest, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer{});

}  // namespace
