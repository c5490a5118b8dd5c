// The printers page: its texts and order as tables, and the page over the document on a real
// database with each command's rows in [Printers].
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/printers/CPrintersPage.h"
#include "console/printers/PrinterTexts.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "db/DbHelpers.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"

using consoletest::FixtureBuilder;
using testdb::Kind;

namespace {

PrinterRecord Printer(const std::string& server, const std::string& name, int type = 0, double pages = 0) {
  PrinterRecord p;
  p.PrintServer = server;
  p.Printer = name;
  p.PrinterType = static_cast<std::uint8_t>(type);
  p.TotalPagesPrinted = pages;
  p.bStored = 1;
  p.Watch = 1;
  return p;
}

TEST(PrinterTexts, Cells) {
  consoletest::EnsureApplication();
  const PrinterRecord defaults = Printer("*", "DefaultPrinter");
  const PrinterRecord plotter = Printer("PS1", "Plot", 1, 10);
  const PrinterRecord one = Printer("PS1", "Laser", 0, 1);
  const PrinterRecord two = Printer("PS1", "Laser", 2, 2);
  PrinterRecord shared = Printer("PS1", "\\\\PS2\\Shared");
  PrinterRecord untracked = Printer("PS1", "New");
  untracked.bStored = 0;
  PrinterRecord priced = Printer("PS1", "Priced");
  priced.CostSettings = 1;
  priced.CostPerPage = 0.125;
  priced.Watch = 0;

  struct Case {
    const PrinterRecord* p;
    int column;
    bool metric;
    const char* text;
  };
  const Case cases[] = {
      {&defaults, 0, false, ".Default Printer Settings"},
      {&defaults, 3, false, ""},
      {&defaults, 4, false, ""},
      {&defaults, 7, false, ""},
      {&plotter, 0, false, "PS1\\Plot"},
      {&shared, 0, false, "\\\\PS2\\Shared"},  // never prefixed
      {&plotter, 1, false, "Plotter"},
      {&plotter, 3, true, "25.40 Cm."},
      {&plotter, 3, false, "10 In."},
      {&one, 3, false, "1 Page"},
      {&two, 3, true, "2 Pages"},
      {&two, 1, false, "Multifunctional Printer"},
      {&untracked, 3, false, "Not Tracked"},
      {&untracked, 2, false, ""},
      {&untracked, 7, false, ""},
      {&priced, 2, false, "0.125"},
      {&one, 2, false, "Default"},
      {&priced, 7, false, "Printer Not Monitored"},
      {&one, 7, false, "Limited Tracking Enabled"},
      {&one, 5, false, "No Restrictions"},
      {&one, 6, false, "No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p->Printer + " column " + std::to_string(c.column));
    EXPECT_EQ(printers::CellText(*c.p, c.column, true, c.metric).toStdString(), c.text);
  }
  EXPECT_EQ(printers::CellText(plotter, 0, false, false).toStdString(), "Plot");
  EXPECT_EQ(printers::ColumnTitle(2, true).toStdString(), "Cost per Page/Cm.");
  EXPECT_EQ(printers::ColumnTitle(3, false).toStdString(), "Pages/Inches Printed");
}

TEST(PrinterTexts, DefaultsRowFirstInBothDirections) {
  consoletest::EnsureApplication();
  std::vector<PrinterRecord> rows = {Printer("PS1", "b", 0, 5), Printer("PS1", "a", 0, 9),
                                     Printer("*", "DefaultPrinter"), Printer("PS1", "C", 0, 5)};
  for (bool ascending : {true, false})
    for (int column : {0, 3}) {
      std::vector<PrinterRecord> sorted = rows;
      std::stable_sort(sorted.begin(), sorted.end(), [&](const PrinterRecord& x, const PrinterRecord& y) {
        return printers::Compare(x, y, column, ascending, true, false) < 0;
      });
      std::vector<std::string> names;
      for (const auto& p : sorted) names.push_back(p.Printer);
      SCOPED_TRACE("column " + std::to_string(column) + (ascending ? " up" : " down"));
      EXPECT_EQ(names.front(), "DefaultPrinter");
      if (column == 0)  // byte order: capitals first
        EXPECT_EQ(names, ascending ? (std::vector<std::string>{"DefaultPrinter", "C", "a", "b"})
                                   : (std::vector<std::string>{"DefaultPrinter", "b", "a", "C"}));
      else  // equal counts by name
        EXPECT_EQ(names, ascending ? (std::vector<std::string>{"DefaultPrinter", "C", "b", "a"})
                                   : (std::vector<std::string>{"DefaultPrinter", "a", "b", "C"}));
    }
}

class PrintersPageTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    conn_ = db_->Open();
    dir_ = std::make_shared<platform::FakeDirectory>();
    platform::SetDirectory(dir_);
    rows_ = std::make_unique<FixtureBuilder>(*conn_, dir_.get());
    rows_->PrintServer("PS1").DefaultPrinter(0.02).Printer("PS1", "Laser", 0.1, 10).Printer("PS1", "Plot", 0.5, 4);
    Exec("UPDATE [Printers] SET [Watch] = 1, [ClientAction] = 1 WHERE [Printer] = 'Laser'");
    Exec("UPDATE [Printers] SET [Watch] = 0, [PrinterType] = 1, [ClientAction] = 2 WHERE [Printer] = 'Plot'");
    CPrintersPage::Dialogs() = {};
  }
  void TearDown() override {
    CPrintersPage::Dialogs() = {};
    frame_.reset();
    doc_.reset();
    platform::SetDirectory(nullptr);
  }
  void Open() {
    doc_ = std::make_unique<CHaldconDoc>();
    doc_->SetConnectString(db_->RecordsetConnect());
    frame_ = std::make_unique<CMainFrame>(doc_.get());
    ASSERT_TRUE(doc_->OnNewDocument());
    frame_->resize(1100, 600);
    frame_->show();
    frame_->View()->GetSheet()->SetActivePage(CHaldconView::kPrinters);
    page_ = static_cast<CPrintersPage*>(frame_->View()->Page(CHaldconView::kPrinters));
    ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->IsInitialised() && page_->List()->Model()->rowCount() == 3; }));
  }
  void Exec(const std::string& sql) { conn_->ExecuteSQL(sql); }
  int Row(const std::string& name) const {
    for (int r = 0; r < page_->List()->Model()->rowCount(); ++r)
      if (page_->RowRecord(r)->Printer == name) return r;
    return -1;
  }
  void Select(std::initializer_list<const char*> names) {
    std::vector<int> rows;
    for (const char* n : names) rows.push_back(Row(n));
    page_->SelectRows(rows);
  }
  std::string Value(const std::string& column, const std::string& printer) {
    return db_->Scalar(odbc::RenderSql(conn_->GetDialect(),
                                       "SELECT [" + column + "] FROM [Printers] WHERE [Printer] = '" + printer + "'"));
  }
  bool Run(int id) { return page_->Commands().Dispatch(id); }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::shared_ptr<platform::FakeDirectory> dir_;
  std::unique_ptr<FixtureBuilder> rows_;
  consoletest::TempProfile profile_;
  std::unique_ptr<CHaldconDoc> doc_;
  std::unique_ptr<CMainFrame> frame_;
  CPrintersPage* page_ = nullptr;
};

TEST_P(PrintersPageTest, ListsThePrintersWithTheDefaultsFirst) {
  Open();
  EXPECT_EQ(page_->RowRecord(0)->Printer, "DefaultPrinter");
  page_->ClickColumn(0);  // descending
  EXPECT_EQ(page_->RowRecord(0)->Printer, "DefaultPrinter");
  EXPECT_EQ(page_->RowRecord(1)->Printer, "Plot");
  EXPECT_TRUE(page_->RowColour(Row("Plot")).isValid());  // not watched: grey
  EXPECT_FALSE(page_->RowColour(Row("Laser")).isValid());
  EXPECT_FALSE(page_->RowColour(Row("DefaultPrinter")).isValid());
  Select({"Laser"});
  EXPECT_EQ(page_->Details()->Title().toStdString(), "Laser");
  consoletest::Screenshot(frame_.get(), "printers-page-details");
}

// The expense is the stored figure, in the list, the details and the sort alike: jobs priced by
// paper type, colour and duplex do not add up to pages times the cost per page.
TEST_P(PrintersPageTest, ExpenseIsTheStoredFigureEverywhere) {
  Exec("UPDATE [Printers] SET [TotalExpense] = 5 WHERE [Printer] = 'Laser'");  // 10 pages at 0.10
  Exec("UPDATE [Printers] SET [TotalExpense] = 3 WHERE [Printer] = 'Plot'");   // 4 pages at 0.50
  Open();
  EXPECT_EQ(page_->CellText(Row("Laser"), 4).toStdString(), "5.00");
  Select({"Laser"});
  EXPECT_NE(page_->Details()->Text().indexOf("Cost to operate this printer: 5.00"), -1)
      << page_->Details()->Text().toStdString();
  page_->ClickColumn(4);
  ASSERT_TRUE(page_->SortAscending());
  EXPECT_LT(Row("Plot"), Row("Laser"));
}

// A sheet for several printers on which only the group was changed writes the group alone: each
// printer keeps its own watch, type, price, restrictions, counting and history.
TEST_P(PrintersPageTest, SeveralPrintersGetOnlyWhatTheSheetChanged) {
  Exec("UPDATE [Printers] SET [DenyColorEnabled] = 1, [AdvancedCounting] = 1, [LogJobs] = 0, "
       "[PaperCostOverride] = 'A4=0.200,0.400;' WHERE [Printer] = 'Plot'");
  Open();
  consoletest::PromptScope prompts;
  CPrintersPage::Dialogs().sheet = [&](QWidget*, const QString&, PrinterRecord& p, PrinterSheetKind kind,
                                       const QStringList&, std::uint32_t& extra) {
    EXPECT_EQ(kind, PrinterSheetKind::SeveralPrinters);
    p.Group = "Floor 2";
    extra = kPrinterMaskGroup;
    return true;
  };
  const char* columns[] = {"Watch", "PrinterType", "CostPerPage", "CostSettings", "DenyColorEnabled",
                           "AdvancedCounting", "LogJobs", "PaperCostOverride", "ClientAction"};
  std::map<std::string, std::string> before;
  for (const char* printer : {"Laser", "Plot"})
    for (const char* c : columns) before[std::string(printer) + "." + c] = Value(c, printer);
  Select({"Laser", "Plot"});
  Run(CPrintersPage::ID_PROPERTIES);
  for (const char* printer : {"Laser", "Plot"}) {
    EXPECT_EQ(Value("Group", printer), "Floor 2");
    for (const char* c : columns) {
      const std::string key = std::string(printer) + "." + c;
      EXPECT_EQ(Value(c, printer), before[key]) << key;
    }
  }
  EXPECT_TRUE(prompts->MessageIds().empty());
}

// What a sheet for several printers changed, field by field, and the mask that writes it.
TEST(PrinterTexts, SheetChangesForSeveralPrinters) {
  PrinterRecord shown = Printer("", "Selected Printers");
  shown.ClientAction = -1;
  PrinterRecord own = Printer("PS1", "Laser", 2, 10);
  own.Watch = 0;
  own.CostPerPage = 0.3;
  own.ClientAction = 5;
  struct Case {
    const char* name;
    std::function<void(PrinterRecord&)> edit;
    std::uint32_t mask;
    std::function<bool(const PrinterRecord&)> result;
  };
  const Case cases[] = {
      {"nothing", [](PrinterRecord&) {}, 0, [](const PrinterRecord& r) { return r.Watch == 0 && r.PrinterType == 2; }},
      {"price only", [](PrinterRecord& p) { p.CostPerPage = 0.07; }, kPrinterMaskCosts,
       [](const PrinterRecord& r) { return r.CostPerPage == 0.07 && r.PrinterType == 2; }},
      {"unwatched", [](PrinterRecord& p) { p.Watch = 0; p.AdvancedCounting = 1; }, kPrinterMaskWatch,
       [](const PrinterRecord& r) { return r.AdvancedCounting == 1 && r.Watch == 0; }},
      {"restriction", [](PrinterRecord& p) { p.DenyPagesEnabled = 1; p.DenyPagesCount = 9; },
       kPrinterMaskRestrictions, [](const PrinterRecord& r) { return r.DenyPagesCount == 9 && r.CostPerPage == 0.3; }},
      {"client action", [](PrinterRecord& p) { p.ClientAction = 2; }, kPrinterMaskClientAction,
       [](const PrinterRecord& r) { return r.ClientAction == 2; }},
      {"group and note", [](PrinterRecord& p) { p.Group = "g"; p.Note = "n"; },
       kPrinterMaskGroup | kPrinterMaskDescription, [](const PrinterRecord& r) { return r.Group == "g" && r.Note == "n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterRecord edited = shown;
    c.edit(edited);
    PrinterRecord target = own;
    EXPECT_EQ(printers::ApplySheetChanges(shown, edited, target), c.mask);
    EXPECT_TRUE(c.result(target));
  }
}

TEST_P(PrintersPageTest, CommandsWriteThePrinterRows) {
  Open();
  consoletest::PromptScope prompts;
  // History for both printers, then off for one.
  Select({"Laser", "Plot"});
  Run(CPrintersPage::ID_HISTORY_OFF);
  EXPECT_EQ(Value("LogJobs", "Laser"), "0");
  EXPECT_EQ(Value("LogJobs", "Plot"), "0");
  Select({"Laser"});
  Run(CPrintersPage::ID_HISTORY_ON);
  EXPECT_EQ(Value("LogJobs", "Laser"), "1");
  // Counters: No keeps them, Yes clears them.
  prompts->Answer(console::IDNO).Answer(console::IDYES);
  Run(CPrintersPage::ID_RESET);
  EXPECT_EQ(Value("TotalPagesPrinted", "Laser"), "10");
  Run(CPrintersPage::ID_RESET);
  EXPECT_EQ(Value("TotalPagesPrinted", "Laser"), "0");

  // The sheet for one printer: a price of 0.25 a page.
  std::uint32_t extraAsked = 0;
  CPrintersPage::Dialogs().sheet = [&](QWidget*, const QString& title, PrinterRecord& p, PrinterSheetKind kind,
                                       const QStringList&, std::uint32_t& extra) {
    EXPECT_EQ(title.toStdString(), "Edit Properties for " + p.Printer);
    EXPECT_EQ(kind, PrinterSheetKind::OnePrinter);
    p.CostSettings = 1;
    p.CostPerPage = 0.25;
    extra = extraAsked;
    return true;
  };
  Run(CPrintersPage::ID_PROPERTIES);
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(Value("CostPerPage", "Laser")), 0.25);
  EXPECT_EQ(Value("ClientAction", "Laser"), "1");

  // Cancel leaves the row and the cached record.
  CPrintersPage::Dialogs().sheet = [&](QWidget*, const QString&, PrinterRecord& p, PrinterSheetKind,
                                       const QStringList&, std::uint32_t&) {
    p.CostPerPage = 9;
    p.LogJobs = 0;
    return false;
  };
  Run(CPrintersPage::ID_PROPERTIES);
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(Value("CostPerPage", "Laser")), 0.25);
  EXPECT_DOUBLE_EQ(page_->RowRecord(Row("Laser"))->CostPerPage, 0.25);
  EXPECT_EQ(page_->RowRecord(Row("Laser"))->LogJobs, 1);

  // Several printers without an authentication option keep their own ClientAction.
  CPrintersPage::Dialogs().sheet = [&](QWidget*, const QString&, PrinterRecord& p, PrinterSheetKind kind,
                                       const QStringList&, std::uint32_t& extra) {
    EXPECT_EQ(kind, PrinterSheetKind::SeveralPrinters);
    EXPECT_EQ(p.ClientAction, -1);
    p.DenyPagesEnabled = 1;
    p.DenyPagesCount = 50;
    extra = 0;
    return true;
  };
  Exec("UPDATE [Printers] SET [PaperCostOverride] = 'A4=0.200,0.400;', [MFPAddress] = '10.0.0.9:9100' "
       "WHERE [Printer] = 'Laser'");
  Run(CPrintersPage::ID_REFRESH);
  ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->List()->Model()->rowCount() == 3; }));
  Select({"Laser", "Plot"});
  Run(CPrintersPage::ID_PROPERTIES);
  // Each keeps its own price overrides and device address.
  EXPECT_EQ(Value("PaperCostOverride", "Laser"), "A4=0.200,0.400;");
  EXPECT_EQ(Value("MFPAddress", "Laser"), "10.0.0.9:9100");
  EXPECT_EQ(Value("DenyPagesCount", "Laser"), "50");
  EXPECT_EQ(Value("DenyPagesCount", "Plot"), "50");
  EXPECT_EQ(Value("ClientAction", "Laser"), "1");
  EXPECT_EQ(Value("ClientAction", "Plot"), "2");

  // The defaults row's sheet writes costs and history, never restrictions or tracking it does
  // not show.
  CPrintersPage::Dialogs().sheet = [&](QWidget*, const QString&, PrinterRecord& p, PrinterSheetKind kind,
                                       const QStringList&, std::uint32_t&) {
    EXPECT_EQ(kind, PrinterSheetKind::Defaults);
    p.CostPerPage = 0.04;
    p.DenyPagesEnabled = 1;
    p.Watch = 0;
    return true;
  };
  const std::string watchBefore = Value("Watch", "DefaultPrinter");
  Select({"DefaultPrinter"});
  Run(CPrintersPage::ID_PROPERTIES);
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(Value("CostPerPage", "DefaultPrinter")), 0.04);
  EXPECT_EQ(Value("DenyPagesEnabled", "DefaultPrinter"), "0");
  EXPECT_EQ(Value("Watch", "DefaultPrinter"), watchBefore);
}

INSTANTIATE_TEST_SUITE_P(Db, PrintersPageTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
