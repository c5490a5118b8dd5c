/*
 * Runs the printer cache against SQLite and PostgreSQL: loading, saving by mask, adding, removing
 * and a load that fails. A test puts rows in by SQL, loads the cache, passes records to
 * SavePrinters and then reads the table on its own connection, so the stored result is checked
 * apart from the cached one. The last argument of SavePrinters chooses the action: 0 edits, 1 adds
 * or edits a row that is already there, 2 removes. Counts have to allow for a defaults row, with
 * server '*', beside the rows a test inserts.
 */
#include <gtest/gtest.h>

#include "db/CPrinterData.h"
#include "db/CPrintersSet.h"
#include "db/CacheTestSupport.h"
#include "db/EscapeSqlQuote.h"

using cachetest::Notice;
using cachetest::Recorder;
using testdb::Kind;

namespace {

class PrinterDataTest : public cachetest::CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // A skip or fatal failure in the base only leaves the base's own SetUp, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    cache_ = std::make_unique<CPrinterData>();
    cache_->SetDataSource(db_->RecordsetConnect());
    cache_->SetChangeCallback(&Recorder::Callback, this);
  }
  // Only the printer name has its quotes doubled, so the server must be given without any. The
  // values differ from those the mask test saves, which makes every written column visible.
  void AddPrinterRow(const std::string& printer, const std::string& server) {
    Exec("INSERT INTO [Printers] ([Printer], [PrintServer], [CostPerPage], [TotalPagesPrinted], [TotalExpense], "
         "[LogJobs], [DenyPagesCount], [Watch], [Group], [Note], [ClientAction], [MFPAddress], [MFPLastKnownJob]) "
         "VALUES ('" + EscapeSqlQuote(printer) + "', '" + server +
         "', 0.1, 5, 0.5, 0, 0, 0, 'old', 'old', 0, 'old:9100', '2026-01-02 03:04:05')");
  }
  // Begins at FROM, so the caller puts its select list in front. Name and server are both needed,
  // as two servers may have a printer of the same name.
  std::string Where(const std::string& printer, const std::string& server) {
    return " FROM [Printers] WHERE [Printer] = '" + EscapeSqlQuote(printer) + "' AND [PrintServer] = '" + server + "'";
  }
  // Hands out the cache's own record, not a copy, so a later save shows through the returned
  // pointer. Null when no record has both names.
  std::shared_ptr<PrinterRecord> Get(const std::string& printer, const std::string& server) {
    std::vector<std::shared_ptr<PrinterRecord>> all;
    cache_->GetPrinters(all);
    for (auto& p : all)
      if (p->Printer == printer && p->PrintServer == server) return p;
    return nullptr;
  }
  // The row as stored, read on the test's own connection.
  std::unique_ptr<CPrintersSet> ReadRow(const std::string& printer, const std::string& server) {
    auto set = std::make_unique<CPrintersSet>(conn_.get(), 29);
    set->m_strFilter = "[Printer] = '" + EscapeSqlQuote(printer) + "' AND [PrintServer] = '" + server + "'";
    set->Open();
    EXPECT_FALSE(set->IsEOF());
    return set;
  }
  std::unique_ptr<CPrinterData> cache_;
};

// One mask and, for each group of columns, whether saving with that mask is expected to write it.
struct PrinterMaskCase {
  std::uint32_t mask;
  bool costs, totals, logJobs, restrictions, watch, group, description, clientAction;
};

// The cached record goes stale on purpose: it holds 5 pages while the row moves on to 50. A save
// that wrote whole records would put the 5 back, so each mask must reach its own columns and no
// others.
TEST_P(PrinterDataTest, EveryMaskWritesOnlyItsColumnsAndServiceTotalsSurvive) {
  const PrinterMaskCase cases[] = {
      {kPrinterMaskCosts, true, false, false, false, false, false, false, false},
      {kPrinterMaskTotals, false, true, false, false, false, false, false, false},
      {kPrinterMaskLogJobs, false, false, true, false, false, false, false, false},
      {kPrinterMaskRestrictions, false, false, false, true, false, false, false, false},
      {kPrinterMaskWatch, false, false, false, false, true, false, false, false},
      {kPrinterMaskGroup, false, false, false, false, false, true, false, false},
      {kPrinterMaskDescription, false, false, false, false, false, false, true, false},
      {kPrinterMaskClientAction, false, false, false, false, false, false, false, true},
      {kPrinterMaskGroup | kPrinterMaskLogJobs, false, false, true, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    Exec("DELETE FROM [Printers]");
    AddPrinterRow("P1", "PS1");
    AddPrinterRow("P1", "PS2");  // same printer name on another server: never touched
    ASSERT_TRUE(cache_->Load());
    auto p = Get("P1", "PS1");
    ASSERT_TRUE(p);
    // The service counts a job and downloads a device log meanwhile.
    Exec("UPDATE [Printers] SET [TotalPagesPrinted] = 50, [TotalExpense] = 2.5, "
         "[MFPLastKnownJob] = '2026-06-07 08:09:10' WHERE [PrintServer] = 'PS1'");
    // Read after the update above, since no mask may write this column even though the source sets
    // it to 0.
    const odbc::Time jobBefore = ReadRow("P1", "PS1")->m_MFPLastKnownJob;

    // Starts from the stale record and then changes a field in every group, so a column written
    // outside the mask shows up below.
    PrinterRecord source = *p;
    source.CostPerPage = 0.2;
    source.MFPAddress = "new:9100";
    source.TotalPagesPrinted = 0;
    source.TotalExpense = 0;
    source.LogJobs = 1;
    source.DenyPagesCount = 9;
    source.Watch = 1;
    source.Group = "new";
    source.Note = "new";
    source.ClientAction = 0x13;
    source.MFPLastKnownJob = 0;
    // The list names the record to save, while the source supplies the new values.
    PrinterRecord* list[] = {p.get()};
    // Drops the notices that Load sent, so that only the save's own 31 is left to compare.
    Recorder::Get().Reset();
    EXPECT_TRUE(cache_->SavePrinters(list, 1, &source, c.mask, 0));

    auto row = ReadRow("P1", "PS1");
    EXPECT_EQ(row->m_CostPerPage, c.costs ? 0.2 : 0.1);
    EXPECT_EQ(row->m_MFPAddress, c.costs ? "new:9100" : "old:9100");
    // Either the reset to 0 or the service's 50; the stale 5 would mean that the save overwrote
    // the count.
    EXPECT_EQ(row->m_TotalPagesPrinted, c.totals ? 0 : 50);
    EXPECT_EQ(row->m_TotalExpense, c.totals ? 0 : 2.5);
    EXPECT_EQ(row->m_LogJobs, c.logJobs ? 1 : 0);
    EXPECT_EQ(row->m_DenyPagesCount, c.restrictions ? 9 : 0);
    EXPECT_EQ(row->m_Watch, c.watch ? 1 : 0);
    EXPECT_EQ(row->m_Group, c.group ? "new" : "old");
    EXPECT_EQ(row->m_Note, c.description ? "new" : "old");
    EXPECT_EQ(row->m_ClientAction, c.clientAction ? 0x13 : 0);
    EXPECT_EQ(row->m_MFPLastKnownJob, jobBefore);
    // The record reads the row back.
    EXPECT_EQ(p->TotalPagesPrinted, c.totals ? 0 : 50);
    EXPECT_EQ(p->TotalExpense, c.totals ? 0 : 2.5);
    auto other = ReadRow("P1", "PS2");
    EXPECT_EQ(other->m_TotalPagesPrinted, 5);
    EXPECT_EQ(other->m_Group, "old");
    EXPECT_EQ(Recorder::Get().Codes(), (std::vector<std::uint32_t>{31}));
  }
}

TEST_P(PrinterDataTest, NewPrintersTakeTheirKeysFromTheDatabase) {
  AddPrinterRow("Existing", "PS1");
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(Recorder::Get().Codes(), (std::vector<std::uint32_t>{30, 29}));
  PrinterRecord a, b;
  a.Printer = "O'Neil's laser";
  b.Printer = "O'Neil's laser";
  // The name set before the reset survives it, and the server is filled in afterwards.
  CPrinterData::ResetPrinter(a);
  CPrinterData::ResetPrinter(b);
  a.PrintServer = "PS1";
  b.PrintServer = "PS2";
  a.PrinterID = b.PrinterID = 1;  // whatever the record holds, the database chooses
  PrinterRecord* list[] = {&a, &b};
  // Without a source the records' own values are stored, among them the default cost of 0.05 that
  // ResetPrinter gave.
  EXPECT_TRUE(cache_->SavePrinters(list, 2, nullptr, 0, 1));
  EXPECT_EQ(a.bStored, 1);
  EXPECT_EQ(b.bStored, 1);
  EXPECT_NE(a.PrinterID, b.PrinterID);
  // Checked for each server, because the two names are equal and a mixed-up key would otherwise go
  // unnoticed.
  EXPECT_EQ(Number("SELECT [PrinterID]" + Where("O'Neil's laser", "PS1")), a.PrinterID);
  EXPECT_EQ(Number("SELECT [PrinterID]" + Where("O'Neil's laser", "PS2")), b.PrinterID);
  EXPECT_EQ(Number("SELECT [CostPerPage]" + Where("O'Neil's laser", "PS1")), 0.05);
  // The existing printer and the two new ones; the defaults row is filtered out.
  EXPECT_EQ(Count("Printers", "[PrintServer] <> '*'"), 3);
}

TEST_P(PrinterDataTest, RemovedPrinterStaysAsUnstoredDefaults) {
  AddPrinterRow("It's", "PS1");
  AddPrinterRow("It's", "PS2");
  ASSERT_TRUE(cache_->Load());
  auto p = Get("It's", "PS1");
  ASSERT_TRUE(p);
  PrinterRecord* list[] = {p.get()};
  // Only the PS1 row may go, although PS2 has a printer of the same name.
  EXPECT_TRUE(cache_->SavePrinters(list, 1, nullptr, 0, 2));
  EXPECT_EQ(Count("Printers", "[PrintServer] <> '*'"), 1);  // the defaults row stays too
  EXPECT_EQ(Count("Printers", "[PrintServer] = 'PS2'"), 1);
  std::vector<std::shared_ptr<PrinterRecord>> all;
  // The defaults row, the PS2 printer and the removed one, whose record stays in the cache though
  // its row is gone.
  EXPECT_EQ(cache_->GetPrinters(all), 3);
  EXPECT_EQ(p->bStored, 0);
  EXPECT_EQ(p->Printer, "It's");
  EXPECT_EQ(p->PrintServer, "");
  EXPECT_EQ(p->CostPerPage, 0.05);
  EXPECT_EQ(p->DuplexDiscount, 0.025);
  EXPECT_EQ(p->Watch, 1);
  EXPECT_EQ(p->AdvancedCounting, 1);
  EXPECT_EQ(p->PrinterID, 0);
}

TEST_P(PrinterDataTest, FailedLoadAndHeldRecords) {
  AddPrinterRow("P", "PS1");
  ASSERT_TRUE(cache_->Load());
  std::vector<std::shared_ptr<PrinterRecord>> window;
  ASSERT_EQ(cache_->GetPrinters(window), 2);  // with the defaults row
  // The directory does not exist, so SQLite cannot create the file and opening fails.
  cache_->SetDataSource("ODBC;DRIVER={SQLite3};Database=/nonexistent/dir/x.db");
  EXPECT_FALSE(cache_->Load());
  EXPECT_FALSE(cache_->IsLoaded());
  std::vector<std::shared_ptr<PrinterRecord>> none;
  // A failed load leaves the cache empty instead of keeping the former list.
  EXPECT_EQ(cache_->GetPrinters(none), 0);
  // The window's shared pointers must keep the records alive after the cache is gone.
  cache_.reset();
  EXPECT_FALSE(window[1]->Printer.empty());  // still the window's
}

// A row without a server (added by SQL) is saved and removed like any other; a printer added
// where its server has a row already edits that row; a save that finds no row says so.
TEST_P(PrinterDataTest, RowsWithoutAServerAndAddingAnExistingRow) {
  // The insert leaves the server out, and the cache shows it as an empty string.
  Exec("INSERT INTO [Printers] ([Printer], [CostPerPage]) VALUES ('Loose', 0.1)");
  ASSERT_TRUE(cache_->Load());
  auto loose = Get("Loose", "");
  ASSERT_TRUE(loose);
  PrinterRecord source = *loose;
  source.CostPerPage = 0.3;
  PrinterRecord* one[] = {loose.get()};
  // The record is stored already, so action 1 edits its row here and does not insert another.
  EXPECT_TRUE(cache_->SavePrinters(one, 1, &source, kPrinterMaskCosts, 1));
  EXPECT_EQ(Number("SELECT [CostPerPage] FROM [Printers] WHERE [Printer] = 'Loose'"), 0.3);
  EXPECT_TRUE(cache_->SavePrinters(one, 1, nullptr, 0, 2));
  EXPECT_EQ(Count("Printers", "[Printer] = 'Loose'"), 0);

  // Found by the service after the console's load: the console's add edits that row.
  AddPrinterRow("Found", "PS1");
  // Kept to show that the add takes over this row's key and does not create a new one.
  const double rowId = Number("SELECT [PrinterID]" + Where("Found", "PS1"));
  PrinterRecord fresh;
  fresh.Printer = "Found";
  CPrinterData::ResetPrinter(fresh);
  fresh.PrintServer = "PS1";
  fresh.CostPerPage = 0.7;
  PrinterRecord* add[] = {&fresh};
  // The mask limits the edit to the costs. The record then takes on the rest of the row, which is
  // how its note becomes "old".
  EXPECT_TRUE(cache_->SavePrinters(add, 1, nullptr, kPrinterMaskCosts, 1));
  EXPECT_EQ(Count("Printers", "[Printer] = 'Found'"), 1);
  EXPECT_EQ(Number("SELECT [CostPerPage]" + Where("Found", "PS1")), 0.7);
  EXPECT_EQ(fresh.PrinterID, rowId);
  EXPECT_EQ(fresh.Note, "old");  // the row's other values stay
  EXPECT_EQ(fresh.bStored, 1);

  // Removed by another console meanwhile: nothing is written, and the save does not succeed.
  Exec("DELETE FROM [Printers] WHERE [Printer] = 'Found'");
  // Action 0 must not bring the row back: the result is false and the table stays without it.
  EXPECT_FALSE(cache_->SavePrinters(add, 1, nullptr, kPrinterMaskCosts, 0));
  EXPECT_EQ(Count("Printers", "[Printer] = 'Found'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Db, PrinterDataTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
