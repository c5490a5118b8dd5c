/*
 * Checks the recordset classes at two levels: without a database, which columns each binds for a
 * given field count, and on SQLite and PostgreSQL, whether rows survive a write and a read.
 * DoFieldExchange drives the generic parts: it yields a list of column name, type and member
 * pointer, so one loop can fill and compare the fields of eleven different classes. The round trip
 * makes a value, sets it through the pointer, calls Update and reads the row back over a second
 * connection. The two fixtures differ in their starting schema: one has the current columns, the
 * other the delivered ones, where recordsets asking for later columns must fail to open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <ctime>
#include <functional>

#include "db/CConfigSet.h"
#include "db/CDBVer.h"
#include "db/CGroupsSet.h"
#include "db/CJobLogSet.h"
#include "db/CPaperTypesSet.h"
#include "db/CPrintServersSet.h"
#include "db/CPrintersSet.h"
#include "db/CProjectSet.h"
#include "db/CTrustedDomainsSet.h"
#include "db/CUserCreditSet.h"
#include "db/CUsersSet.h"
#include "db/Schema.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"

using testdb::Kind;

namespace {

// Runs the field exchange with an empty collector and keeps the column names in binding order.
// Nothing is opened, so it also works on a recordset made with a null database.
std::vector<std::string> BoundColumns(odbc::Recordset& rs) {
  odbc::FieldExchange fx;
  rs.DoFieldExchange(fx);
  std::vector<std::string> names;
  for (const auto& f : fx.Fields()) names.push_back(f.column);
  return names;
}

// Takes the half-open range [from, to), so Slice(all, 0, 17) gives the first 17 names. The caller
// must keep from <= to <= all.size(), as the iterators are not checked.
std::vector<std::string> Slice(const std::vector<std::string>& all, size_t from, size_t to) {
  return std::vector<std::string>(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
}

// The order is part of the test: the entry at index n is the column bound in place n + 1, so a
// count of 17 ends at TotalExpense and 18 adds DenyColorEnabled. A new column belongs at the end,
// or the slices below compare the wrong names.
const std::vector<std::string> kPrinterColumns = {
    "PrinterID", "Printer", "PrintServer", "CostPerPage", "TotalPagesPrinted", "LogJobs", "DenySizeEnabled",
    "DenySizeBytes", "DenyExtensionsEnabled", "DenyExtensionsList", "DenyPagesEnabled", "DenyPagesCount",
    "PrinterType", "CostSettings", "PaperCostOverride", "DuplexDiscount", "TotalExpense", "DenyColorEnabled",
    "Watch", "AdvancedCounting", "DisplayName", "Group", "Manufacture", "DriverType", "Serial", "Note",
    "ClientAction", "MFPAddress", "MFPLastKnownJob"};

// The first 20 names end at UpdateBalanceAction. The four after it are added one at a time by the
// counts 21 to 24.
const std::vector<std::string> kUserColumns = {
    "UserID", "DomainName", "UserName", "TrackPagesEnabled", "TotalPagesPrinted", "BalanceEnabled", "Balance",
    "DenySizeEnabled", "DenySizeBytes", "DenyExtensionsEnabled", "DenyExtensionsList", "DenyPagesEnabled",
    "DenyPagesCount", "UpdateSchedule", "UpdateFrequency", "UpdateFrequencySpecific", "UpdateTimeOfDay",
    "UpdateLastCompleted", "UpdateBalance", "UpdateBalanceAction", "DenyColorEnabled", "Group", "WindowsGroups",
    "Password"};

// Indexes 1 to 3 hold the paper columns that the no-paper switch drops, and indexes 25 and 26 hold
// the two columns that the counts 26 and 27 add.
const std::vector<std::string> kJobLogColumns = {
    "JobLogID", "PaperSize", "PaperWidth", "PaperLength", "PrinterName", "UserName", "MachineName", "DocumentName",
    "TimeSubmitted", "Status", "Priority", "TotalPages", "TimeCompleted", "ZelJobState", "AccountChargedType",
    "AccountChargedName", "AccountChargedID", "JobCost", "ProjectID", "ProjectName", "JobLength", "Color",
    "Duplex", "Width", "Height", "PrintServer", "UserGroup"};

// Uses null databases throughout, since binding depends on the constructor's arguments and not on
// a connection.
TEST(Recordsets, FieldCountsBindTheirColumnsInOrder) {
  // Printers: the probes' counts, DisplayName to Note as one block from 26, MFP columns from 29.
  const std::pair<int, size_t> printerCounts[] = {{17, 17}, {18, 18}, {19, 19}, {20, 20}, {25, 20},
                                                  {26, 26}, {27, 27}, {28, 27}, {29, 29}};
  // The pair is the count passed in and the number of columns expected. A count between two steps
  // falls back to the lower one: 25 stops at AdvancedCounting, the 20th column, and 28 at
  // ClientAction, the 27th.
  for (auto [count, bound] : printerCounts) {
    CPrintersSet s(nullptr, count);
    EXPECT_EQ(BoundColumns(s), Slice(kPrinterColumns, 0, bound)) << count;
  }
  for (int count = 20; count <= 24; ++count) {
    CUsersSet s(nullptr, count);
    EXPECT_EQ(BoundColumns(s), Slice(kUserColumns, 0, static_cast<size_t>(count)));
  }
  for (int count = 25; count <= 27; ++count) {
    CJobLogSet s(nullptr, count);
    EXPECT_EQ(BoundColumns(s), Slice(kJobLogColumns, 0, static_cast<size_t>(count)));
  }
  // The no-paper switch leaves out columns 2 to 4 and stores the count less 3.
  CJobLogSet noPaper(nullptr, 27, true);
  // The count kept is 27 - 3 = 24, yet the names expected are 22: JobLogID and then indexes 4 to
  // 24, PrinterName to Height.
  EXPECT_EQ(noPaper.m_nFields, 24);
  std::vector<std::string> expected = {"JobLogID"};
  for (size_t i = 4; i < 25; ++i) expected.push_back(kJobLogColumns[i]);
  EXPECT_EQ(BoundColumns(noPaper), expected);

  CProjectSet p4(nullptr, 4), p5(nullptr, 5);
  EXPECT_EQ(BoundColumns(p4).size(), 4u);
  EXPECT_EQ(BoundColumns(p5).back(), "ProjectPassword");
  CGroupsSet g(nullptr);
  EXPECT_EQ(BoundColumns(g).size(), 21u);
  EXPECT_EQ(BoundColumns(g)[9], "DenyPagesCount");  // the groups' restriction pairs come count first
  EXPECT_EQ(BoundColumns(g).back(), "DenyColorEnabled");
}

// A refused empty connect string leaves the default as it was, and a non-empty one replaces it.
// The table then compares the statement source, recordset type and field count of the eleven
// classes.
TEST(Recordsets, DefaultsOfEveryClass) {
  CConfigSet c(nullptr);
  EXPECT_EQ(c.GetDefaultSQL(), "[Configuration]");
  EXPECT_EQ(c.GetDefaultConnect(), "");
  EXPECT_FALSE(c.SetDefaultConnect(""));
  EXPECT_EQ(c.GetDefaultConnect(), "");
  EXPECT_TRUE(c.SetDefaultConnect("ODBC;DSN=Varnholt"));
  EXPECT_EQ(c.GetDefaultConnect(), "ODBC;DSN=Varnholt");

  struct {
    std::unique_ptr<ConnectedRecordset> set;
    const char* sql;
    unsigned type;
    int fields;
  } cases[] = {
      {std::make_unique<CConfigSet>(nullptr), "[Configuration]", odbc::Recordset::dynaset, 2},
      {std::make_unique<CDBVer>(nullptr), "[_DB_STATS]", odbc::Recordset::snapshot, 2},
      {std::make_unique<CGroupsSet>(nullptr), "[GroupQuotas]", odbc::Recordset::dynaset, 21},
      {std::make_unique<CUsersSet>(nullptr, 24), "[UserQuotas]", odbc::Recordset::dynaset, 24},
      {std::make_unique<CPrintersSet>(nullptr, 29), "[Printers]", odbc::Recordset::dynaset, 29},
      {std::make_unique<CPrintServersSet>(nullptr, 3), "[PrintServers]", odbc::Recordset::dynaset, 3},
      {std::make_unique<CProjectSet>(nullptr, 5), "[Project]", odbc::Recordset::dynaset, 5},
      {std::make_unique<CJobLogSet>(nullptr, 27), "[JobLog]", odbc::Recordset::dynaset, 27},
      {std::make_unique<CPaperTypesSet>(nullptr), "[PaperTypes]", odbc::Recordset::snapshot, 7},
      {std::make_unique<CTrustedDomainsSet>(nullptr), "[TrustedDomains]", odbc::Recordset::snapshot, 1},
      {std::make_unique<CUserCreditSet>(nullptr), "[UserCreditLog]", odbc::Recordset::dynaset, 6},
  };
  for (auto& c2 : cases) {
    SCOPED_TRACE(c2.sql);
    EXPECT_EQ(c2.set->GetDefaultSQL(), c2.sql);
    EXPECT_EQ(c2.set->m_nDefaultType, c2.type);
    EXPECT_EQ(c2.set->m_nFields, c2.fields);
    // Stored count and bound columns agree for the counts chosen here. That is no general rule: a
    // printer set made with 25 binds 20 columns.
    EXPECT_EQ(BoundColumns(*c2.set).size(), static_cast<size_t>(c2.fields));
  }
}

// ---- Every table written and read back through its class, on both databases ----

struct TableCase {
  // Used for the trace text of a failure; the recordset itself supplies the table to open.
  const char* name;
  // Builds a fresh recordset on the given connection. The caller owns the recordset but the
  // connection is passed as a bare pointer, so it has to outlive the recordset.
  std::function<std::unique_ptr<ConnectedRecordset>(odbc::Database*)> make;
  bool generatedKey;  // the first column is a key the database gives
};

// Classes that take a field count get their largest one, so the round trip reaches the later
// columns too. The three entries marked false start with a text column that the test fills itself
// and later uses to find the row.
const TableCase kTables[] = {
    {"Configuration", [](odbc::Database* d) { return std::make_unique<CConfigSet>(d); }, false},
    {"_DB_STATS", [](odbc::Database* d) { return std::make_unique<CDBVer>(d); }, false},
    {"GroupQuotas", [](odbc::Database* d) { return std::make_unique<CGroupsSet>(d); }, true},
    {"UserQuotas", [](odbc::Database* d) { return std::make_unique<CUsersSet>(d, 24); }, true},
    {"Printers", [](odbc::Database* d) { return std::make_unique<CPrintersSet>(d, 29); }, true},
    {"PrintServers", [](odbc::Database* d) { return std::make_unique<CPrintServersSet>(d, 3); }, true},
    {"Project", [](odbc::Database* d) { return std::make_unique<CProjectSet>(d, 5); }, true},
    {"JobLog", [](odbc::Database* d) { return std::make_unique<CJobLogSet>(d, 27); }, true},
    {"PaperTypes", [](odbc::Database* d) { return std::make_unique<CPaperTypesSet>(d); }, true},
    {"TrustedDomains", [](odbc::Database* d) { return std::make_unique<CTrustedDomainsSet>(d); }, false},
    {"UserCreditLog", [](odbc::Database* d) { return std::make_unique<CUserCreditSet>(d); }, true},
};

// Turns a local calendar time into seconds. struct tm counts years from 1900 and months from 0, so
// May 2024 is stored as 124 and 4.
odbc::Time LocalTime(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
  // -1 lets mktime work out whether summer time applies. The 0 left by the initialiser would claim
  // standard time and could move a summer date by an hour.
  t.tm_isdst = -1;
  return static_cast<odbc::Time>(mktime(&t));
}

// The trace prints the number of the case: Plain is 0, Nulls is 1 and Edges is 2.
enum class ValueCase { Plain, Nulls, Edges };

// The value a field gets in a case; false when it stays NULL.
bool CaseValue(ValueCase vc, const odbc::FieldBinding& f, size_t i, odbc::Recordset::Value& v) {
  // Field 0 of the Nulls case goes on to get its Plain value, so a row of NULLs can still be found
  // by its text. On false v is left untouched, and the caller relies on a new Value counting as
  // null.
  if (vc == ValueCase::Nulls && i > 0) return false;  // the first column identifies the row
  bool odd = i % 2 == 1;
  switch (f.type) {
    case odbc::FieldType::Long:
      // Adding the index gives neighbouring columns different values, so two swapped columns show
      // up: index 3 gets 1003. Edges alternates between both ends of the 32-bit range by odd and
      // even index.
      v.i = vc == ValueCase::Edges ? (odd ? 2147483647LL : -2147483647LL) : 1000 + static_cast<long long>(i);
      break;
    // The Edges value is 0 so that a stored false is told apart from NULL.
    case odbc::FieldType::Bool: v.i = vc == ValueCase::Edges ? 0 : 1; break;
    // Plain values lie above 127, where a byte read back as signed would turn negative. The index
    // may not pass 55 or the sum leaves the byte; the widest table has 29 columns.
    case odbc::FieldType::Byte: v.i = vc == ValueCase::Edges ? (odd ? 255 : 0) : 200 + static_cast<long long>(i); break;
    case odbc::FieldType::Double:
      // Values are later compared exactly, with no tolerance. Plain ones are multiples of a
      // quarter and so exact in binary (index 2 gives 3.0), while 99999.99 is not and needs the
      // full precision of a double to come back equal.
      v.d = vc == ValueCase::Edges ? (odd ? 99999.99 : -1234567.875) : 0.5 + 1.25 * static_cast<double>(i);
      break;
    case odbc::FieldType::Date:
      // The edge dates lie on both sides of what a signed 32-bit count of seconds since 1970 can
      // hold, which runs from December 1901 to January 2038. Plain dates differ by one second per
      // index.
      v.i = vc == ValueCase::Edges ? (odd ? LocalTime(2100, 12, 31, 23, 59, 59) : LocalTime(1901, 1, 1, 0, 0, 0))
                                   : LocalTime(2024, 5, 6, 7, 8, 9) + static_cast<long long>(i);
      break;
    // The Edges prefix holds a quote and letters of two and three UTF-8 bytes. It has 19
    // characters or 29 bytes, so with at most 20 bytes of column name the text comes to 49.
    case odbc::FieldType::Text:
      // Short enough for the narrowest text column (VARCHAR(50)).
      v.s = (vc == ValueCase::Edges ? "O'Brien «Ærø» 日本 € " : "v ") + f.column.substr(0, 20);
      break;
  }
  v.null = false;
  return true;
}

// Writes through the untyped member pointer, so every cast must name the type the recordset
// declares for that field type. Bool is a full int here, not a C++ bool; a narrower write would
// leave part of it unchanged.
void SetMember(const odbc::FieldBinding& f, const odbc::Recordset::Value& v) {
  switch (f.type) {
    case odbc::FieldType::Long: *static_cast<std::int32_t*>(f.member) = static_cast<std::int32_t>(v.i); break;
    case odbc::FieldType::Bool: *static_cast<int*>(f.member) = static_cast<int>(v.i); break;
    case odbc::FieldType::Byte: *static_cast<std::uint8_t*>(f.member) = static_cast<std::uint8_t>(v.i); break;
    case odbc::FieldType::Double: *static_cast<double*>(f.member) = v.d; break;
    case odbc::FieldType::Date: *static_cast<odbc::Time*>(f.member) = v.i; break;
    case odbc::FieldType::Text: *static_cast<std::string*>(f.member) = v.s; break;
  }
}

// Mirrors the casts of SetMember, and a change to one needs the same change in the other. The
// trace adds the column name, which the bare values would not show.
void ExpectMember(const odbc::FieldBinding& f, const odbc::Recordset::Value& v) {
  SCOPED_TRACE(f.column);
  switch (f.type) {
    case odbc::FieldType::Long: EXPECT_EQ(*static_cast<std::int32_t*>(f.member), v.i); break;
    case odbc::FieldType::Bool: EXPECT_EQ(*static_cast<int*>(f.member), v.i); break;
    case odbc::FieldType::Byte: EXPECT_EQ(*static_cast<std::uint8_t*>(f.member), v.i); break;
    case odbc::FieldType::Double: EXPECT_EQ(*static_cast<double*>(f.member), v.d); break;
    case odbc::FieldType::Date: EXPECT_EQ(*static_cast<odbc::Time*>(f.member), v.i); break;
    case odbc::FieldType::Text: EXPECT_EQ(*static_cast<std::string*>(f.member), v.s); break;
  }
}

class TableRoundTrip : public ::testing::TestWithParam<Kind> {
 protected:
  // GoogleTest builds a new fixture for each test and parameter, so rows left by one test are not
  // seen by the next. Connections are locals of the test body and close before db_ is destroyed.
  void SetUp() override { HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current); }
  std::unique_ptr<testdb::TestDb> db_;
};

TEST_P(TableRoundTrip, EveryTableEveryColumnType) {
  auto writer = db_->Open();
  auto reader = db_->Open();  // rows are read back through another connection
  for (const auto& table : kTables) {
    for (ValueCase vc : {ValueCase::Plain, ValueCase::Nulls, ValueCase::Edges}) {
      SCOPED_TRACE(std::string(table.name) + " case " + std::to_string(static_cast<int>(vc)));
      auto set = table.make(writer.get());
      ASSERT_TRUE(set->Open());
      // The collected bindings point into the members of set, so filling them through SetMember is
      // the same as assigning the recordset's own fields. They are valid as long as set lives.
      odbc::FieldExchange fx;
      set->DoFieldExchange(fx);
      const auto& fields = fx.Fields();
      // Has to come before the members are filled, as it starts the new row that Update then
      // writes.
      set->AddNew();
      std::vector<odbc::Recordset::Value> expected(fields.size());
      // Skips a key the database gives. Passing i - first below makes the first written column
      // index 0 in either kind of table, which is what keeps it from being NULL in the Nulls case.
      size_t first = table.generatedKey ? 1 : 0;
      for (size_t i = first; i < fields.size(); ++i) {
        if (CaseValue(vc, fields[i], i - first, expected[i])) SetMember(fields[i], expected[i]);
        else set->SetFieldNull(fields[i].member);
      }
      set->Update();
      std::string filter;
      if (table.generatedKey) {
        // Update has put the new key into the bound member by now. The loop above skipped this
        // field, so its expected value is filled in here and the key is compared like the other
        // columns.
        std::int32_t key = *static_cast<std::int32_t*>(fields[0].member);
        EXPECT_GT(key, 0);
        expected[0].null = false;
        expected[0].i = key;
        filter = "[" + fields[0].column + "] = " + std::to_string(key);
      } else {
        // Without the escaping, the quote in the Edges text would end the SQL literal early.
        filter = "[" + fields[0].column + "] = '" + odbc::EscapeSqlText(expected[0].s) + "'";
      }

      auto back = table.make(reader.get());
      // Set before Open, which uses the filter to select the row.
      back->m_strFilter = filter;
      ASSERT_TRUE(back->Open());
      ASSERT_FALSE(back->IsEOF());
      odbc::FieldExchange bfx;
      back->DoFieldExchange(bfx);
      for (size_t i = 0; i < fields.size(); ++i) {
        if (expected[i].null) {
          // Reads through bfx because these pointers belong to back, while those in fields still
          // hold what was written. Both lists come from the same factory, so index i is the same
          // column in each.
          EXPECT_TRUE(back->IsFieldNull(bfx.Fields()[i].member)) << fields[i].column;
        } else {
          EXPECT_FALSE(back->IsFieldNull(bfx.Fields()[i].member)) << fields[i].column;
          ExpectMember(bfx.Fields()[i], expected[i]);
        }
      }
      // Reaching the end after one step proves that the filter matched a single row.
      back->MoveNext();
      EXPECT_TRUE(back->IsEOF());
      // Remove the row again so the next case's identifying text stays unique.
      back->MoveFirst();
      // Deletes the current record, and after MoveNext there is none, hence the step back to the
      // first. Plain and Nulls use the same identifying text, so a row left behind would clash in
      // the next case.
      back->Delete();
    }
  }
}

// Alternates inserts on two connections: A0, B0, A1, B1, A2, B2. A key taken from the other
// connection's insert would lead to the wrong document name when the rows are read back.
TEST_P(TableRoundTrip, KeysComeFromTheDatabaseOnTheSameConnection) {
  auto a = db_->Open(), b = db_->Open();
  CJobLogSet setA(a.get(), 27), setB(b.get(), 27);
  setA.Open(odbc::Recordset::dynaset, {}, odbc::Recordset::appendOnly);
  setB.Open(odbc::Recordset::dynaset, {}, odbc::Recordset::appendOnly);
  std::vector<std::pair<std::int32_t, std::string>> written;
  for (int round = 0; round < 3; ++round) {
    for (auto* s : {&setA, &setB}) {
      s->AddNew();
      s->m_DocumentName = (s == &setA ? "A" : "B") + std::to_string(round);
      s->Update();
      written.emplace_back(s->m_JobLogID, s->m_DocumentName);
    }
  }
  for (const auto& [key, doc] : written) {
    // Rows written through b are read through a as well, which shows that each Update is visible
    // to other connections at once.
    CJobLogSet r(a.get(), 27);
    r.m_strFilter = "JobLogID = " + std::to_string(key);
    r.Open();
    ASSERT_FALSE(r.IsEOF()) << key;
    EXPECT_EQ(r.m_DocumentName, doc);
    // The columns nobody set stay NULL, the paper columns among them.
    EXPECT_TRUE(r.IsFieldNull(&r.m_PaperSize));
    EXPECT_TRUE(r.IsFieldNull(&r.m_ProjectID));
  }
}

// Writers on several connections at once wait for each other instead of failing, and each gets
// the key of its own row.
TEST_P(TableRoundTrip, ConcurrentWritersAllSucceed) {
  constexpr int kThreads = 4, kRows = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Sized before any thread starts and not resized afterwards. Each thread appends to its own
  // inner vector, so no lock is needed.
  std::vector<std::vector<std::int32_t>> keys(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // An exception that leaves a thread's function ends the whole process, so database errors
      // are caught here and turned into test failures.
      try {
        // Every thread opens its own connection; sharing one would not test writers waiting for
        // each other.
        auto db = db_->Open();
        CJobLogSet s(db.get(), 27);
        s.Open(odbc::Recordset::dynaset, {}, odbc::Recordset::appendOnly);
        for (int r = 0; r < kRows; ++r) {
          s.AddNew();
          s.m_DocumentName = std::to_string(t) + "/" + std::to_string(r);
          s.Update();
          if (s.m_DocumentName != std::to_string(t) + "/" + std::to_string(r)) ++failures;
          keys[static_cast<size_t>(t)].push_back(s.m_JobLogID);
        }
      } catch (const odbc::DbException& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  // Joining has to come before keys and failures are judged, and before the locals that the
  // threads hold by reference go out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::vector<std::int32_t> all;
  for (const auto& k : keys) all.insert(all.end(), k.begin(), k.end());
  std::sort(all.begin(), all.end());
  // Duplicates are neighbours after the sort, so finding no equal pair means that no key was
  // handed out twice.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRows));
  CJobLogSet check(nullptr, 27);
  // With a null database the recordset connects by itself through this string. It must find 4 * 25
  // = 100 rows.
  check.SetDefaultConnect(db_->RecordsetConnect());
  check.Open();
  EXPECT_EQ(check.GetRecordCount(), kThreads * kRows);
}

// The filters differ from the stored text in case alone, so each must still find its row on both
// databases. The printer row is not inserted here: it comes with the schema.
TEST_P(TableRoundTrip, NamesCompareWithoutCase) {
  auto db = db_->Open();
  db->ExecuteSQL("INSERT INTO [UserQuotas] ([DomainName], [UserName]) VALUES ('corp', 'bob')");
  db->ExecuteSQL("INSERT INTO [Configuration] VALUES ('sSomeText', 'x')");
  CUsersSet users(db.get(), 24);
  users.m_strFilter = "DomainName = 'CORP' AND UserName = 'Bob'";
  users.Open();
  ASSERT_FALSE(users.IsEOF());
  EXPECT_EQ(users.m_UserName, "bob");
  CConfigSet config(db.get());
  config.m_strFilter = "Attribute = 'SSOMETEXT'";
  config.Open();
  EXPECT_FALSE(config.IsEOF());
  CPrintersSet printers(db.get(), 29);
  printers.m_strFilter = "Printer = 'defaultprinter' AND PrintServer = '*'";
  printers.Open();
  EXPECT_FALSE(printers.IsEOF());
  // Reserved words as column names are quoted in the statement sent.
  if (GetParam() == Kind::PostgreSQL) {
    // The PostgreSQL statement carries the names in lower case and double quotes, whereas SQLite
    // keeps the square brackets.
    EXPECT_NE(users.GetSQL().find("\"group\""), std::string::npos);
    EXPECT_NE(users.GetSQL().find("\"password\""), std::string::npos);
  } else {
    EXPECT_NE(users.GetSQL().find("[Group]"), std::string::npos);
  }
}

// The accounts client requests offer: sorted by name, each password beside its name, read once
// in 10 seconds.
TEST_P(TableRoundTrip, AccountListIsSortedAndReadAgainAfterTenSeconds) {
  auto db = db_->Open();
  auto add = [&](const std::string& name, const std::string& password) {
    CProjectSet s(db.get(), 5);
    s.Open();
    s.AddNew();
    s.m_ProjectName = name;
    s.m_ProjectPassword = password;
    s.Update();
  };
  add("Beta", "secret");
  add("Alpha", "");
  // A clock in milliseconds that the test moves by hand, so no real waiting is needed. The lambda
  // holds it by reference, and it is declared before accounts so that it outlives it.
  std::int64_t now = 0;
  CProjectSet accounts(db.get(), 5);
  accounts.SetClock([&] { return now; });
  // This first read at time 0 starts the ten seconds. Alpha was added second, so the result shows
  // the sorting, and its empty password keeps its place in the list beside it.
  EXPECT_EQ(accounts.GetAccountNames(), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(accounts.AccountPasswords(), (std::vector<std::string>{"", "secret"}));

  add("Gamma", "g");
  now += 5000;
  // At 5000 ms the stored list still answers and Gamma stays out, although its row exists. The
  // next step reaches 11000 ms, past the limit, and the table is read again.
  EXPECT_EQ(accounts.GetAccountNames(), (std::vector<std::string>{"Alpha", "Beta"}));
  now += 6000;
  EXPECT_EQ(accounts.GetAccountNames(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(accounts.AccountPasswords(), (std::vector<std::string>{"", "secret", "g"}));
}

INSTANTIATE_TEST_SUITE_P(Dbs, TableRoundTrip, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

class DeliveredSchema : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Delivered); }
  std::unique_ptr<testdb::TestDb> db_;
};

// Finds the border from both sides: printers open with 17 fields but not 18, users with 20 but not
// 21, accounts with 4 but not 5 and job logs with 25 but not 26. The error must be recognisable as
// a missing column, so that a probe can tell it from other failures.
TEST_P(DeliveredSchema, ProbesOfLaterColumnsFailWithTheDatabaseException) {
  auto db = db_->Open();
  std::vector<std::unique_ptr<ConnectedRecordset>> missing;
  missing.push_back(std::make_unique<CPrintersSet>(db.get(), 18));
  missing.push_back(std::make_unique<CPrintersSet>(db.get(), 29));
  missing.push_back(std::make_unique<CUsersSet>(db.get(), 21));
  missing.push_back(std::make_unique<CUsersSet>(db.get(), 24));
  missing.push_back(std::make_unique<CGroupsSet>(db.get()));
  missing.push_back(std::make_unique<CProjectSet>(db.get(), 5));
  missing.push_back(std::make_unique<CJobLogSet>(db.get(), 26));
  for (auto& s : missing) {
    SCOPED_TRACE(s->GetDefaultSQL() + " " + std::to_string(s->m_nFields));
    try {
      s->Open();
      // Reached when Open returns normally. It records a failure without throwing, so the handler
      // below does not hide it.
      ADD_FAILURE() << "opened";
    } catch (const odbc::DbException& e) {
      EXPECT_TRUE(e.IsMissingColumn()) << e.SqlState() << " " << e.Text();
    }
  }
  std::vector<std::unique_ptr<ConnectedRecordset>> present;
  present.push_back(std::make_unique<CPrintersSet>(db.get(), 17));
  present.push_back(std::make_unique<CUsersSet>(db.get(), 20));
  present.push_back(std::make_unique<CPrintServersSet>(db.get(), 3));
  present.push_back(std::make_unique<CProjectSet>(db.get(), 4));
  present.push_back(std::make_unique<CJobLogSet>(db.get(), 25));
  present.push_back(std::make_unique<CConfigSet>(db.get()));
  present.push_back(std::make_unique<CDBVer>(db.get()));
  present.push_back(std::make_unique<CPaperTypesSet>(db.get()));
  present.push_back(std::make_unique<CTrustedDomainsSet>(db.get()));
  present.push_back(std::make_unique<CUserCreditSet>(db.get()));
  for (auto& s : present) EXPECT_TRUE(s->Open()) << s->GetDefaultSQL();
}

TEST_P(DeliveredSchema, HoldsOnlyTheDefaultPrinterRow) {
  auto db = db_->Open();
  CPrintersSet p(db.get(), 17);
  p.Open();
  // An assertion that stops the test, because the member checks after it need a current row.
  ASSERT_EQ(p.GetRecordCount(), 1);
  EXPECT_EQ(p.m_Printer, "DefaultPrinter");
  EXPECT_EQ(p.m_PrintServer, "*");
  EXPECT_EQ(p.m_LogJobs, 1);
  EXPECT_EQ(p.m_CostSettings, 1);
  CConfigSet c(db.get());
  c.Open();
  EXPECT_TRUE(c.IsEOF());
  CDBVer v(db.get());
  v.Open();
  EXPECT_TRUE(v.IsEOF());  // the upgrade records the version
}

// The second setting differs from the first in case alone and is still refused, so names are
// unique without regard to case. The insert that follows a refused one must work, so the error may
// not leave the connection in a failed transaction.
TEST_P(DeliveredSchema, SettingsAndVersionRowsAreUnique) {
  auto db = db_->Open();
  db->ExecuteSQL("INSERT INTO Configuration VALUES ('nX','1')");
  EXPECT_THROW(db->ExecuteSQL("INSERT INTO Configuration VALUES ('NX','2')"), odbc::DbException);
  db->ExecuteSQL("INSERT INTO _DB_STATS VALUES ('DB_VERSION','6000')");
  EXPECT_THROW(db->ExecuteSQL("INSERT INTO _DB_STATS VALUES ('DB_VERSION','6000')"), odbc::DbException);
}

// The schema goes in whole or not at all: a half-made database would never get it again.
TEST_P(DeliveredSchema, AppliesAllOrNothing) {
  std::unique_ptr<testdb::TestDb> empty;
  // The fixture's own database already has the schema, so the test makes a second, empty one.
  HALD_OPEN_TEST_DB(empty, GetParam(), testdb::Content::Empty);
  // A table of this name makes the schema's own creation of it fail. PostgreSQL folds unquoted
  // names to lower case, hence the different spelling.
  empty->Exec(GetParam() == Kind::SQLite ? "CREATE TABLE \"UserCreditLog\" (x INT)" : "CREATE TABLE usercreditlog (x int)");
  auto db = empty->Open();
  EXPECT_THROW(ApplyDeliveredSchema(*db), odbc::DbException);
  CConfigSet c(db.get());
  // The settings table must be absent after the failure, which shows that nothing of the attempt
  // was kept. The same recordset opens further down, once the obstacle is dropped and the schema
  // applied again.
  EXPECT_THROW(c.Open(), odbc::DbException);
  // The connection is back in autocommit: a plain statement sticks.
  db->ExecuteSQL("DROP TABLE [UserCreditLog]");
  ApplyDeliveredSchema(*db);
  EXPECT_TRUE(c.Open());
}

INSTANTIATE_TEST_SUITE_P(Dbs, DeliveredSchema, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
