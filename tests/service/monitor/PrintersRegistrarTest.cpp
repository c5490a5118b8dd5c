/*
 * The tests run the printer registrar against an in-memory spooler and a test database, once on
 * SQLite and once on PostgreSQL. SetUp empties the printer table and fills the spooler; a test
 * then adds the rows it wants to exist beforehand, calls Register, and reads the outcome back
 * through Rows. The returned registrar is kept because it also answers which printers are watched.
 * The last test needs no database and checks how a printer list reports a failed listing.
 */
#include "service/monitor/CPrintersRegistrar.h"

#include <gtest/gtest.h>

#include <map>

#include "service/handler/HandlerFixture.h"
#include "support/TestDb.h"

namespace {

using namespace platform::spooler;
using handlertest::AddPrinterRow;

constexpr const char* kServer = "\\\\PRINTSRV";

// The spooler's printers and the printer rows of a print server, on both databases. The
// registration runs the steps the monitor manager runs: list, exclude, register, purge.
class PrintersRegistrarTest : public printertest::SpoolerFixture,
                              public ::testing::WithParamInterface<testdb::Kind> {
 protected:
  void SetUp() override {
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    conn_ = db_->Open();
    conn_->ExecuteNative("DELETE FROM " + Table());
    PrinterInfo2 plotter;  // no share: listed by its name without the server part
    plotter.printerName = "\\\\PRINTSRV\\Plotter";
    spooler_->AddPrinter(plotter);
    for (const char* name : {"Excluded One", "Quiet"}) {
      PrinterInfo2 p;
      p.printerName = name;
      spooler_->AddPrinter(p);
    }
    PrinterInfo2 anonymous;  // neither name nor share: listed as nothing
    spooler_->AddPrinter(anonymous);
  }
  // PostgreSQL compares quoted names case-sensitively, so each database needs the table's exact
  // spelling.
  std::string Table() const { return GetParam() == testdb::Kind::SQLite ? "\"Printers\"" : "\"printers\""; }

  // An empty argument writes no exclude file at all. The registrar gets the bare server name, yet
  // its rows are stored under the name with leading backslashes, which is why the tests look them
  // up by kServer.
  std::unique_ptr<CPrintersRegistrar> Register(const std::string& excludeFile) {
    if (!excludeFile.empty()) testutil::WriteFile(CPrintersRegistrar::ExcludeFilePath(), excludeFile);
    CLocalPrinterList list;
    list.Enumerate(kServer);
    auto registrar = std::make_unique<CPrintersRegistrar>("PRINTSRV", conn_.get());
    for (const CString& name : list.Names())
      if (!registrar->IsExcluded(name)) registrar->AddFoundPrinter(name, 1);
    registrar->RegisterPrinters();
    registrar->PurgeOrphanPrinters();
    return registrar;
  }
  // The rows of a server by printer name.
  std::map<std::string, CPrintersSet*> Rows(const std::string& server) {
    // The returned map holds raw pointers into sets_, so every call invalidates the rows handed
    // out by the call before.
    sets_.clear();
    std::map<std::string, CPrintersSet*> out;
    CPrintersSet all(conn_.get(), 29);
    all.m_strFilter = "[PrintServer] = '" + odbc::EscapeSqlText(server) + "'";
    all.Open();
    for (; !all.IsEOF(); all.MoveNext()) {
      // The outer set moves on with each step, so every row gets a set of its own that stays on
      // it. Two rows with the same name would show up as one, the later replacing the earlier.
      auto copy = std::make_unique<CPrintersSet>(conn_.get(), 29);
      copy->m_strFilter = "[PrinterID] = " + std::to_string(all.m_PrinterID);
      copy->Open();
      out[all.m_Printer] = copy.get();
      sets_.push_back(std::move(copy));
    }
    return out;
  }
  static std::vector<std::string> Names(const std::map<std::string, CPrintersSet*>& rows) {
    std::vector<std::string> out;
    for (auto& [name, set] : rows) out.push_back(name);
    return out;
  }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  // Declared after conn_ so that the sets are destroyed before the connection they point to.
  std::vector<std::unique_ptr<CPrintersSet>> sets_;
};

TEST_P(PrintersRegistrarTest, RowsFollowThePrinters) {
  AddPrinterRow(*conn_, "DefaultPrinter", "*", [](CPrintersSet& s) { s.m_CostPerPage = 0.5; });
  // The server's own defaults win over the shared ones: the new laser1 row costs 0.07, not 0.5.
  AddPrinterRow(*conn_, "DefaultPrinter", kServer, [](CPrintersSet& s) {
    s.m_CostPerPage = 0.07;
    s.m_LogJobs = 1;
    s.m_Group = "staff";
    s.m_ClientAction = 2;
    s.m_Watch = 1;
  });
  AddPrinterRow(*conn_, "Office Laser", kServer);  // the printer is shared: its share name wins
  AddPrinterRow(*conn_, "Gone", kServer);
  AddPrinterRow(*conn_, "Excluded One", kServer);
  AddPrinterRow(*conn_, "Quiet", kServer, [](CPrintersSet& s) {
    s.m_Watch = 0;
    s.m_TotalPagesPrinted = 12;
  });
  // Same name as the purged row but on another server, so the purge must leave it.
  AddPrinterRow(*conn_, "Gone", "\\\\OTHER");

  // Case is ignored but spaces count: "EXCLUDED one" shuts out Excluded One, while " Plotter" and
  // "quiet " match no printer. The blank line yields no entry.
  auto registrar = Register("EXCLUDED one\r\n\r\n Plotter\nquiet \n");
  EXPECT_EQ(registrar->ExcludeList(), (std::vector<std::string>{"EXCLUDED one", " Plotter", "quiet "}));

  auto rows = Rows(kServer);
  // Names come in byte order, capitals first. DefaultPrinter survives the purge although the
  // spooler has no such printer.
  EXPECT_EQ(Names(rows), (std::vector<std::string>{"DefaultPrinter", "Plotter", "Quiet", "laser1"}));
  ASSERT_TRUE(rows.count("laser1"));
  const CPrintersSet& laser = *rows["laser1"];
  EXPECT_DOUBLE_EQ(laser.m_CostPerPage, 0.07);
  EXPECT_EQ(laser.m_LogJobs, 1);
  EXPECT_EQ(laser.m_Group, "staff");
  EXPECT_EQ(laser.m_ClientAction, 2);
  EXPECT_EQ(laser.m_TotalPagesPrinted, 0);
  EXPECT_EQ(laser.m_Watch, 1);
  EXPECT_EQ(laser.m_AdvancedCounting, 1);
  EXPECT_EQ(laser.m_DenyColorEnabled, 0);
  EXPECT_EQ(laser.m_DisplayName, "Office Laser");
  EXPECT_EQ(rows["Quiet"]->m_TotalPagesPrinted, 12);
  // This call frees the sets behind rows and laser, so neither may be used from here on.
  EXPECT_EQ(Names(Rows("*")), std::vector<std::string>{"DefaultPrinter"});
  EXPECT_EQ(Names(Rows("\\\\OTHER")), std::vector<std::string>{"Gone"});

  // Lookup is by the spooler's exact spelling, so LASER1 fails. Quiet has a row, but its m_Watch
  // is 0.
  const std::pair<const char*, bool> watched[] = {
      {"laser1", true}, {"Plotter", true}, {"Quiet", false}, {"Excluded One", false},
      {"DefaultPrinter", false}, {"LASER1", false}, {"Office Laser", false},
  };
  for (auto [name, expected] : watched) {
    int advanced = -1;
    EXPECT_EQ(registrar->IsWatched(name, advanced), expected ? TRUE : FALSE) << name;
    if (expected) {
      EXPECT_EQ(advanced, 1) << name;
    }
  }
}

// New printers take the shared defaults row when the server has none, fixed values when neither
// exists; a row spelled differently from the spooler's name is the same printer and is kept.
TEST_P(PrintersRegistrarTest, DefaultsAndSpelling) {
  struct Row {
    const char* name;
    bool sharedDefaults;
    double cost;
    int logJobs;
  };
  const Row cases[] = {{"shared defaults row", true, 0.09, 1}, {"no defaults row", false, 0.05, 0}};
  for (const Row& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, Plotter would keep its 0.09 row from the first case and never show the fixed
    // 0.05.
    conn_->ExecuteNative("DELETE FROM " + Table());
    if (c.sharedDefaults)
      AddPrinterRow(*conn_, "DefaultPrinter", "*", [](CPrintersSet& s) {
        s.m_CostPerPage = 0.09;
        s.m_LogJobs = 1;
      });
    AddPrinterRow(*conn_, "LASER1", kServer, [](CPrintersSet& s) {
      s.m_TotalPagesPrinted = 500;
      s.m_AdvancedCounting = 0;
    });
    auto registrar = Register("");
    auto rows = Rows(kServer);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"Excluded One", "LASER1", "Plotter", "Quiet"}));
    EXPECT_EQ(rows["LASER1"]->m_TotalPagesPrinted, 500);
    EXPECT_DOUBLE_EQ(rows["Plotter"]->m_CostPerPage, c.cost);
    EXPECT_EQ(rows["Plotter"]->m_LogJobs, c.logJobs);
    int advanced = -1;
    // The spooler's spelling finds the LASER1 row, and the 0 comes from that kept row; newly added
    // printers get 1.
    EXPECT_TRUE(registrar->IsWatched("laser1", advanced));
    EXPECT_EQ(advanced, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PrintersRegistrarTest,
                         ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL), testdb::KindNamer());

TEST(LocalPrinterList, FailedListingIsTold) {
  testutil::TempDir dir;
  auto spooler = std::make_shared<MemorySpooler>(dir.path().string());
  PrinterInfo2 p;
  p.printerName = "A";
  spooler->AddPrinter(p);
  SetBackend(spooler);
  CLocalPrinterList list;
  EXPECT_TRUE(list.Enumerate("\\\\X"));
  EXPECT_FALSE(list.ListingFailed());
  spooler->FailNext(MemorySpooler::Op::EnumPrinters, 1722);
  EXPECT_FALSE(list.Enumerate("\\\\X"));
  EXPECT_TRUE(list.ListingFailed());
  EXPECT_EQ(list.ListingError(), 1722u);
  // The first listing succeeded with a printer present, so an empty list here means a failure
  // leaves no old names behind.
  EXPECT_TRUE(list.Names().empty());
  SetBackend(nullptr);
}

}  // namespace
