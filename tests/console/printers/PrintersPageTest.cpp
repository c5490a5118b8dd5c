// The printers page: its texts and order as tables, and the page over the document on a real
// database with each command's rows in [Printers].
// The currency edit comes before the database headers, whose BOOL is a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QtTest/QTest>
#include <functional>
#include <map>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/accountsettings/CRestrictionsPage.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/printerpages/CPrinterAttributePages.h"
#include "console/printerpages/CPrinterInfoPage.h"
#include "console/printerpages/PrinterSheetPages.h"
#include "console/printers/CPrintersPage.h"
#include "console/printers/PrinterTexts.h"
#include "console/sitesettings/SettingsUi.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "db/DbHelpers.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

using consoletest::FixtureBuilder;
using testdb::Kind;

namespace {

// Checks the list's cell texts and sort order on records built in memory, then drives the printers
// page over a filled database. The fixture writes the starting rows, Open builds document, frame
// and page, and Run dispatches the page's commands as the menus would. A sheet is either replaced
// by a lambda in Dialogs() or, through EditOnSheet, shown for real and worked with clicks and
// keys. Results are mostly read back with Value, which asks the database and not the page, so a
// test sees what was stored. Rows changed by Exec while the page is open need a Refresh before the
// page is used again.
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
  // A record that is not stored has no figures of its own: its page cell says "Not Tracked", and
  // its cost and status cells stay empty.
  untracked.bStored = 0;
  PrinterRecord priced = Printer("PS1", "Priced");
  // CostSettings decides whether the own price shows: with 1 the cell reads "0.125", while the
  // Laser record, left at its initial setting, reads "Default".
  priced.CostSettings = 1;
  priced.CostPerPage = 0.125;
  priced.Watch = 0;

  struct Case {
    const PrinterRecord* p;
    int column;
    bool metric;
    const char* text;
  };
  // Column 3 depends on type and units. A plotter's count is in inches, so 10 becomes 10 x 2.54 =
  // "25.40 Cm." when metric; other types count pages, with the singular for 1, and ignore the
  // metric flag.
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
    // The third argument asks for the server in front of the name. It is on for the whole table,
    // and the check after the loop turns it off to get "Plot" in place of "PS1\Plot".
    EXPECT_EQ(printers::CellText(*c.p, c.column, true, c.metric).toStdString(), c.text);
  }
  EXPECT_EQ(printers::CellText(plotter, 0, false, false).toStdString(), "Plot");
  EXPECT_EQ(printers::ColumnTitle(2, true).toStdString(), "Cost per Page/Cm.");
  EXPECT_EQ(printers::ColumnTitle(3, false).toStdString(), "Pages/Inches Printed");
}

TEST(PrinterTexts, DefaultsRowFirstInBothDirections) {
  consoletest::EnsureApplication();
  // "b" and "C" share the count 5 and stand here in the opposite of name order. A stable sort
  // without a tie-break would keep b before C, so the ascending result C, b shows that Compare
  // itself settles ties by name.
  std::vector<PrinterRecord> rows = {Printer("PS1", "b", 0, 5), Printer("PS1", "a", 0, 9),
                                     Printer("*", "DefaultPrinter"), Printer("PS1", "C", 0, 5)};
  for (bool ascending : {true, false})
    for (int column : {0, 3}) {
      std::vector<PrinterRecord> sorted = rows;
      std::stable_sort(sorted.begin(), sorted.end(), [&](const PrinterRecord& x, const PrinterRecord& y) {
        // The direction goes into Compare and its result is not negated here. Negating it would
        // also turn round the rule for the defaults row and send that row to the end in the
        // descending sort.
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

// Gives each test its own database, fake directory and console window, once for every database
// kind. SetUp only prepares the data; a test calls Open itself, so it can still change rows
// beforehand and have the page load them at once.
class PrintersPageTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    // A connection for the test's own statements, apart from the one the document opens with its
    // connect string.
    conn_ = db_->Open();
    dir_ = std::make_shared<platform::FakeDirectory>();
    // The directory is set for the whole process, so TearDown has to take it out again. It goes in
    // before the rows because the builder is handed the same object.
    platform::SetDirectory(dir_);
    rows_ = std::make_unique<FixtureBuilder>(*conn_, dir_.get());
    // Three rows result: the defaults, Laser with 10 pages at 0.10 and Plot with 4 at 0.50. That
    // is the count Open and Refresh wait for unless told otherwise.
    rows_->PrintServer("PS1").DefaultPrinter(0.02).Printer("PS1", "Laser", 0.1, 10).Printer("PS1", "Plot", 0.5, 4);
    Exec("UPDATE [Printers] SET [Watch] = 1, [ClientAction] = 1 WHERE [Printer] = 'Laser'");
    // Plot differs from Laser in tracking, type and ClientAction, so a test can tell a value that
    // was kept from one copied over from the other printer.
    Exec("UPDATE [Printers] SET [Watch] = 0, [PrinterType] = 1, [ClientAction] = 2 WHERE [Printer] = 'Plot'");
    CPrintersPage::Dialogs() = {};
  }
  void TearDown() override {
    // The hooks outlive a test, and their lambdas may capture the locals of the test body, so they
    // are dropped before anything else goes.
    CPrintersPage::Dialogs() = {};
    // The frame was built on a raw pointer to the document and has to be destroyed first.
    frame_.reset();
    doc_.reset();
    platform::SetDirectory(nullptr);
  }
  // `rows` counts the defaults row too, so it is one more than the number of printers. The helper
  // returns void because the ASSERT macros leave it with a plain return.
  void Open(int rows = 3) {
    doc_ = std::make_unique<CHaldconDoc>();
    doc_->SetConnectString(db_->RecordsetConnect());
    frame_ = std::make_unique<CMainFrame>(doc_.get());
    ASSERT_TRUE(doc_->OnNewDocument());
    frame_->resize(1100, 600);
    frame_->show();
    // The page is made active before the wait, which then holds until it is initialised and its
    // list has the expected number of rows. Without the wait, a lookup by name could run on an
    // empty list.
    frame_->View()->GetSheet()->SetActivePage(CHaldconView::kPrinters);
    page_ = static_cast<CPrintersPage*>(frame_->View()->Page(CHaldconView::kPrinters));
    ASSERT_TRUE(
        consoletest::WaitUntil([&] { return page_->IsInitialised() && page_->List()->Model()->rowCount() == rows; }));
  }
  // The page's Refresh, after rows were changed behind its back.
  void Refresh(int rows = 3) {
    Run(CPrintersPage::ID_REFRESH);
    // The wait looks at the number of rows only, so a test that has added a printer must pass the
    // new total, such as 4 once Ink is there.
    ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->List()->Model()->rowCount() == rows; }));
  }

  // Selects the printers and runs Properties with the console's own sheet: `act` works on the
  // shown sheet as the administrator would, then OK is pressed (with `ok` false, `act` ends the
  // sheet itself or it is cancelled).
  void EditOnSheet(std::initializer_list<const char*> names, const std::function<void(CNSFlexPropertySheet&)>& act,
                   bool ok = true) {
    // The runner has to be in place before the command is run, since it is called from within the
    // command when the sheet would go modal. Its return value is taken as the dialog's result.
    settings::SetModalRunner([&](QDialog& d) {
      auto* sheet = dynamic_cast<CNSFlexPropertySheet*>(&d);
      // Some other dialog that comes up here is answered with Cancel, so the test does not wait
      // for a user.
      if (!sheet) return int(CNSFlexPropertySheet::IDCANCEL);
      // Qt then treats the sheet as visible, with layout, focus and events, but puts no window on
      // the screen. The isVisible checks below depend on that.
      sheet->setAttribute(Qt::WA_DontShowOnScreen, true);
      sheet->show();
      QApplication::setActiveWindow(sheet);
      // Every page is shown once and gets its events before `act` starts, so the pages `act` never
      // visits have been active too when OK is pressed.
      for (int i = 0; i < sheet->GetPageCount(); ++i) {
        sheet->SetActivePage(i);
        QApplication::processEvents();
      }
      sheet->SetActivePage(0);
      act(*sheet);
      // A sheet that `act` has already closed is no longer visible and gets no second click.
      if (ok && sheet->isVisible()) OkButton(*sheet)->click();
      // Still visible here means that OK was refused or not wanted. Cancelling ends the sheet, so
      // the command can return and no open sheet is left behind.
      if (sheet->isVisible()) sheet->OnCancel();
      return sheet->result();
    });
    // Properties works on the selection, so this comes before the command.
    Select(names);
    Run(CPrintersPage::ID_PROPERTIES);
    // The lambda refers to locals of this call, so it must not stay installed after the return.
    settings::SetModalRunner(nullptr);
  }
  // Finds a page by its caption and also makes it the active one, because clicks and visibility
  // checks need the page in front. An unknown caption records a failure and returns null, which On
  // passes along.
  static CNSFlexPropertyPage* PageOf(CNSFlexPropertySheet& sheet, const char* caption) {
    for (int i = 0; i < sheet.GetPageCount(); ++i)
      if (sheet.GetPage(i)->Caption() == QLatin1String(caption)) {
        sheet.SetActivePage(i);
        return sheet.GetPage(i);
      }
    ADD_FAILURE() << "no page " << caption;
    return nullptr;
  }
  template <class W = QWidget>
  static W* On(CNSFlexPropertySheet& sheet, const char* caption, int id) {
    CNSFlexPropertyPage* page = PageOf(sheet, caption);
    // The cast also fails when the control exists but is of another class than W; both cases end
    // in a recorded failure and a null result, which callers that go on to use the pointer have to
    // check.
    W* w = page ? qobject_cast<W*>(settings::FindItem(page, id)) : nullptr;
    if (!w) ADD_FAILURE() << "no control " << id << " on " << caption;
    return w;
  }
  static QPushButton* OkButton(CNSFlexPropertySheet& sheet) {
    // The button is found by its object name, the number of IDOK as text. The search stays with
    // the sheet's direct children, so a control inside a page cannot match.
    return sheet.findChild<QPushButton*>(QString::number(CNSFlexPropertySheet::IDOK), Qt::FindDirectChildrenOnly);
  }
  // Clicks near the left edge at half height, where the indicator sits. Check boxes and radio
  // buttons react on indicator and label only, so a click in the middle of a wide control could
  // miss.
  static void ClickOn(CNSFlexPropertySheet& sheet, const char* caption, int id) {
    if (auto* b = On<QAbstractButton>(sheet, caption, id))
      QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
  }
  // Clicks a check box until it shows `on`, as many times as that takes.
  static void SetBox(CNSFlexPropertySheet& sheet, const char* caption, int id, bool on) {
    auto* box = On<QCheckBox>(sheet, caption, id);
    // A box with three states goes from partly checked to checked to unchecked, so two clicks
    // reach either target. The limit of three ends the loop if the box never gets there, and the
    // test's later checks then show it.
    for (int i = 0; box && i < 3 && box->checkState() != (on ? Qt::Checked : Qt::Unchecked); ++i)
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }
  static void TypeInto(QLineEdit* edit, const QString& text) {
    // Null is accepted because On has already recorded the failure.
    if (!edit) return;
    edit->setFocus();
    // The old text is selected so that the typed keys replace it and are not added to it.
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  // Goes into the price field with the mouse and types the price.
  static void TypePrice(CNSFlexPropertySheet& sheet, const QString& text) {
    CNSFlexPropertyPage* page = PageOf(sheet, "Settings");
    QWidget* blank = settings::FindItem(page, CPrinterInfoPage::IDC_COST_BLANK);
    // While the printers' prices differ, an empty field is shown for the price. The click goes to
    // that one if it is visible, otherwise to the currency edit.
    QWidget* field = blank && blank->isVisible() ? blank : settings::FindItem(page, CPrinterInfoPage::IDC_COST);
    ASSERT_TRUE(field);
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2));
    QApplication::processEvents();
    ASSERT_TRUE(QApplication::focusWidget());
    // The keys go to whatever holds the focus after the click, not to `field`, since clicking the
    // empty field may pass the focus to another control.
    QTest::keyClicks(QApplication::focusWidget(), text);
  }

  // What the sheet for several printers shows.
  struct SheetView {
    // -2 means not looked at, -1 that no option is chosen, and 0 or more is the position of the
    // chosen option. The two negatives differ so that a group Look never read cannot pass for one
    // left blank.
    int type = -2, cost = -2, tracking = -2, request = -2;
    QString price;
    bool priceBlank = false;
    // PartiallyChecked stands for printers that differ in the setting.
    Qt::CheckState logJobs = Qt::Unchecked, denyColor = Qt::Unchecked, denyPages = Qt::Unchecked;
    QString pagesCount, group;
  };
  // Returns the position of the checked button within `ids`, or -1 if none is checked. With
  // standard, plotter and multifunctional passed in that order, a checked plotter button gives 1,
  // so the order at the call fixes the meaning.
  static int Radio(CNSFlexPropertySheet& sheet, const char* caption, std::initializer_list<int> ids) {
    int i = 0;
    for (int id : ids) {
      if (auto* b = On<QAbstractButton>(sheet, caption, id); b && b->isChecked()) return i;
      ++i;
    }
    return -1;
  }
  // Reads the sheet without changing a value, though each lookup switches the active page, so the
  // sheet is left on the last page read.
  static SheetView Look(CNSFlexPropertySheet& sheet) {
    SheetView v;
    v.type = Radio(sheet, "Settings",
                   {CPrinterInfoPage::IDC_STANDARD, CPrinterInfoPage::IDC_PLOTTER, CPrinterInfoPage::IDC_MFP});
    v.cost = Radio(sheet, "Settings",
                   {CPrinterInfoPage::IDC_USE_DEFAULTS, CPrinterInfoPage::IDC_SIMPLE, CPrinterInfoPage::IDC_ADVANCED});
    // The Settings page has to be in front again before isVisible is asked, as widgets on a hidden
    // page count as not visible.
    CNSFlexPropertyPage* settingsPage = PageOf(sheet, "Settings");
    QWidget* blank = settings::FindItem(settingsPage, CPrinterInfoPage::IDC_COST_BLANK);
    if (blank && blank->isVisible())
      v.price = qobject_cast<QLineEdit*>(blank)->text();
    else if (auto* edit = dynamic_cast<TKCurrencyEdit*>(settings::FindItem(settingsPage, CPrinterInfoPage::IDC_COST)))
      v.price = edit->GetText();
    v.priceBlank = v.price.trimmed().isEmpty();
    v.logJobs = On<QCheckBox>(sheet, "Settings", CPrinterInfoPage::IDC_LOG_JOBS)->checkState();
    v.tracking = Radio(sheet, "Advanced Attributes",
                       {CExcludePrinter::IDC_ADVANCED, CExcludePrinter::IDC_WINDOWS, CExcludePrinter::IDC_EXCLUDE});
    v.denyColor = On<QCheckBox>(sheet, "Restrictions", CRestrictionsPage::IDC_DENY_COLOR)->checkState();
    v.denyPages = On<QCheckBox>(sheet, "Restrictions", CRestrictionsPage::IDC_DENY_PAGES)->checkState();
    v.pagesCount = On<QLineEdit>(sheet, "Restrictions", CRestrictionsPage::IDC_PAGES)->text();
    v.group = On<QComboBox>(sheet, "Printer Group", CPrinterGroupPage::IDC_GROUP)->currentText();
    int i = 0;
    for (int id : CPrinterClientActionPage::kOptionIds) {
      // The position in kOptionIds is also the number stored in ClientAction: choosing
      // kOptionIds[4] further down writes 4.
      if (On<QAbstractButton>(sheet, "Authentication", id)->isChecked()) v.request = i;
      ++i;
    }
    // No option was checked, which is a finding of its own and not "never looked".
    if (v.request == -2) v.request = -1;
    return v;
  }
  void Exec(const std::string& sql) { conn_->ExecuteSQL(sql); }
  // Searches by name and gives -1 if the printer is not listed. Sorting moves the rows, so tests
  // ask again after each sort and do not keep a number.
  int Row(const std::string& name) const {
    for (int r = 0; r < page_->List()->Model()->rowCount(); ++r)
      if (page_->RowRecord(r)->Printer == name) return r;
    return -1;
  }
  // Takes names, not row numbers, so the tests do not depend on the current sort order.
  void Select(std::initializer_list<const char*> names) {
    std::vector<int> rows;
    for (const char* n : names) rows.push_back(Row(n));
    page_->SelectRows(rows);
  }
  std::string Value(const std::string& column, const std::string& printer) {
    // The bracketed names are rendered for the dialect in use, so the same query serves both
    // databases. The value comes back as text, which is why flags are compared with "0" and "1".
    return db_->Scalar(odbc::RenderSql(conn_->GetDialect(),
                                       "SELECT [" + column + "] FROM [Printers] WHERE [Printer] = '" + printer + "'"));
  }
  // The tests read the database right after this returns, so they count on the command being
  // finished by then.
  bool Run(int id) { return page_->Commands().Dispatch(id); }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::shared_ptr<platform::FakeDirectory> dir_;
  // Holds on to the connection and the directory it was given, and is declared after both, so it
  // is destroyed before them.
  std::unique_ptr<FixtureBuilder> rows_;
  consoletest::TempProfile profile_;
  std::unique_ptr<CHaldconDoc> doc_;
  // Declared after the document for the same reason TearDown resets it first: the frame must go
  // before what it was built on.
  std::unique_ptr<CMainFrame> frame_;
  // Not owned: the page comes from the frame's view, so it can be used from Open until the frame
  // is reset.
  CPrintersPage* page_ = nullptr;
};

TEST_P(PrintersPageTest, ListsThePrintersWithTheDefaultsFirst) {
  Open();
  EXPECT_EQ(page_->RowRecord(0)->Printer, "DefaultPrinter");
  page_->ClickColumn(0);  // descending
  EXPECT_EQ(page_->RowRecord(0)->Printer, "DefaultPrinter");
  // Plot comes before Laser only if the click really reversed the order; the defaults row alone
  // would look the same in both directions.
  EXPECT_EQ(page_->RowRecord(1)->Printer, "Plot");
  EXPECT_TRUE(page_->RowColour(Row("Plot")).isValid());  // not watched: grey
  EXPECT_FALSE(page_->RowColour(Row("Laser")).isValid());
  EXPECT_FALSE(page_->RowColour(Row("DefaultPrinter")).isValid());
  Select({"Laser"});
  EXPECT_EQ(page_->Details()->Title().toStdString(), "Laser");
  consoletest::Screenshot(frame_.get(), "printers-page-details");
}

// On a German desktop every figure of the list reads as German, the amounts and the numbers
// beside them alike.
TEST_P(PrintersPageTest, FiguresFollowTheDesktopsLocale) {
  HALD_REQUIRE_LOCALE("de_DE.UTF-8");
  Exec("UPDATE [Printers] SET [CostSettings] = 1, [CostPerPage] = 0.5, [TotalExpense] = 1353.4, "
       "[TotalPagesPrinted] = 12345 WHERE [Printer] = 'Laser'");
  // Both the C library's locale and Qt's default are switched, so that figures formatted through
  // either one come out as German.
  consoletest::ScopedEnv german("LC_ALL", "de_DE.UTF-8");
  // A default-constructed QLocale copies the current default, so this has to stand before
  // setDefault.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Open();
  // Only the first eight characters, the number itself, are compared, so what may follow the
  // amount does not matter.
  EXPECT_EQ(page_->CellText(Row("Laser"), 4).left(8).toStdString(), "1.353,40");
  EXPECT_EQ(page_->CellText(Row("Laser"), 2).toStdString(), "0,500");
  EXPECT_EQ(page_->CellText(Row("Laser"), 3).toStdString(), "12.345 Pages");
  EXPECT_EQ(page_->CellText(Row("Plot"), 3).toStdString(), "10,16 Cm.");  // 4 inches
  // Qt's default locale holds for the whole process and would carry over into later tests.
  QLocale::setDefault(saved);
}

// The expense is the stored figure, in the list, the details and the sort alike: jobs priced by
// paper type, colour and duplex do not add up to pages times the cost per page.
TEST_P(PrintersPageTest, ExpenseIsTheStoredFigureEverywhere) {
  Exec("UPDATE [Printers] SET [TotalExpense] = 5 WHERE [Printer] = 'Laser'");  // 10 pages at 0.10
  // The stored figures rank the printers the other way round from pages times price: Laser 5
  // against 10 x 0.10 = 1.00, Plot 3 against 4 x 0.50 = 2.00. A calculated expense would sort
  // Laser first, the stored one puts Plot first.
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

// The sheet for several printers, opened and confirmed from the page as the administrator does:
// what shows blank where the printers differ, and what each choice writes to every printer while
// the fields left alone keep each printer's own value.
TEST_P(PrintersPageTest, SeveralPrintersTakeWhatWasChosenOnTheSheet) {
  rows_->Printer("PS1", "Ink", 0.05, 7);
  // What every case starts from: three printers that differ in most of what the sheet shows.
  const char* baseline[] = {
      "UPDATE [Printers] SET [CostSettings] = 2, [CostPerPage] = 0, [PrinterType] = 0, [LogJobs] = 1, [Watch] = 0, "
      "[AdvancedCounting] = 0, [DenyColorEnabled] = 1, [DenyPagesEnabled] = 1, [DenyPagesCount] = 10, "
      "[Group] = 'Floor 1', [ClientAction] = 1, [PaperCostOverride] = 'A4=0.200,0.400;' WHERE [Printer] = 'Laser'",
      "UPDATE [Printers] SET [CostSettings] = 1, [CostPerPage] = 0.5, [PrinterType] = 0, [LogJobs] = 0, [Watch] = 1, "
      "[AdvancedCounting] = 0, [DenyColorEnabled] = 1, [DenyPagesEnabled] = 1, [DenyPagesCount] = 20, "
      "[Group] = 'Floor 1', [ClientAction] = 2, [PaperCostOverride] = '' WHERE [Printer] = 'Plot'",
      "UPDATE [Printers] SET [CostSettings] = 1, [CostPerPage] = 0.25, [PrinterType] = 0, [LogJobs] = 1, [Watch] = 1, "
      "[AdvancedCounting] = 0, [DenyColorEnabled] = 1, [DenyPagesEnabled] = 0, [DenyPagesCount] = 30, "
      "[Group] = 'Floor 1', [ClientAction] = 3, [PaperCostOverride] = '' WHERE [Printer] = 'Ink'"};
  for (const char* sql : baseline) Exec(sql);
  // Four rows: the defaults and the three printers.
  Open(4);
  consoletest::PromptScope prompts;

  // What the sheet shows: the values all three share, blank where they differ.
  {
    SheetView view;
    // `ok` is false: this pass only looks, and the sheet is cancelled without writing.
    EditOnSheet({"Laser", "Plot", "Ink"}, [&](CNSFlexPropertySheet& sheet) {
      view = Look(sheet);
      for (const char* page : {"Settings", "Restrictions", "Authentication"}) {
        PageOf(sheet, page);
        consoletest::Screenshot(&sheet, std::string("printer/several-") + page);
      }
    }, false);
    EXPECT_EQ(view.type, 0);
    // The cost settings are 2, 1 and 1, so no option is chosen. The same rule gives no tracking
    // option for Watch 0, 1 and 1 and no request for the actions 1, 2 and 3.
    EXPECT_EQ(view.cost, -1);
    EXPECT_TRUE(view.priceBlank) << "price shown: " << view.price.toStdString();
    EXPECT_EQ(view.logJobs, Qt::PartiallyChecked);
    EXPECT_EQ(view.tracking, -1);
    EXPECT_EQ(view.denyColor, Qt::Checked);
    // The limit is on for Laser and Plot and off for Ink, so its box is partly checked, and the
    // counts 10, 20 and 30 leave the number empty.
    EXPECT_EQ(view.denyPages, Qt::PartiallyChecked);
    EXPECT_EQ(view.pagesCount, QString());
    EXPECT_EQ(view.group, QStringLiteral("Floor 1"));
    EXPECT_EQ(view.request, -1);
  }

  struct Case {
    const char* name;
    std::function<void(CNSFlexPropertySheet&)> act;
    // printer -> columns and their values afterwards
    std::map<std::string, std::map<std::string, std::string>> want;
  };
  // Each case lists what was chosen and also some columns that must not move. Going back to the
  // defaults, for example, sets CostSettings to 0 everywhere but leaves the prices at 0, 0.5 and
  // 0.25, and the typed price leaves Laser's paper overrides as they were.
  const Case cases[] = {
      {"the simple cost at a price typed over three prices",
       [&](CNSFlexPropertySheet& sheet) {
         ClickOn(sheet, "Settings", CPrinterInfoPage::IDC_SIMPLE);
         TypePrice(sheet, "0.05");
       },
       {{"Laser", {{"CostSettings", "1"}, {"CostPerPage", "0.05"}, {"PaperCostOverride", "A4=0.200,0.400;"}}},
        {"Plot", {{"CostSettings", "1"}, {"CostPerPage", "0.05"}}},
        {"Ink", {{"CostSettings", "1"}, {"CostPerPage", "0.05"}}}}},
      {"the printers' defaults",
       [&](CNSFlexPropertySheet& sheet) { ClickOn(sheet, "Settings", CPrinterInfoPage::IDC_USE_DEFAULTS); },
       {{"Laser", {{"CostSettings", "0"}, {"CostPerPage", "0"}}},
        {"Plot", {{"CostSettings", "0"}, {"CostPerPage", "0.5"}}},
        {"Ink", {{"CostSettings", "0"}, {"CostPerPage", "0.25"}}}}},
      {"the counting engines",
       [&](CNSFlexPropertySheet& sheet) { ClickOn(sheet, "Advanced Attributes", CExcludePrinter::IDC_ADVANCED); },
       {{"Laser", {{"Watch", "1"}, {"AdvancedCounting", "1"}}},
        {"Plot", {{"Watch", "1"}, {"AdvancedCounting", "1"}}},
        {"Ink", {{"Watch", "1"}, {"AdvancedCounting", "1"}}}}},
      {"no colour restriction and no group",
       [&](CNSFlexPropertySheet& sheet) {
         SetBox(sheet, "Restrictions", CRestrictionsPage::IDC_DENY_COLOR, false);
         // The group is changed only after this control is clicked. That tells an empty group
         // chosen on purpose, which is written to all three, from one left alone.
         ClickOn(sheet, "Printer Group", CPrinterGroupPage::IDC_CHANGE);
         On<QComboBox>(sheet, "Printer Group", CPrinterGroupPage::IDC_GROUP)->setEditText(QString());
       },
       {{"Laser", {{"DenyColorEnabled", "0"}, {"Group", ""}, {"LogJobs", "1"}, {"ClientAction", "1"}}},
        {"Plot", {{"DenyColorEnabled", "0"}, {"Group", ""}, {"LogJobs", "0"}, {"ClientAction", "2"}}},
        {"Ink", {{"DenyColorEnabled", "0"}, {"Group", ""}, {"LogJobs", "1"}, {"ClientAction", "3"}}}}},
      {"a page limit typed, its box left alone; history for all",
       [&](CNSFlexPropertySheet& sheet) {
         // Number and box are separate fields: 50 goes to all three printers, while the untouched
         // box leaves the limit on for Laser and Plot and off for Ink.
         TypeInto(On<QLineEdit>(sheet, "Restrictions", CRestrictionsPage::IDC_PAGES), "50");
         SetBox(sheet, "Settings", CPrinterInfoPage::IDC_LOG_JOBS, true);
       },
       {{"Laser", {{"DenyPagesEnabled", "1"}, {"DenyPagesCount", "50"}, {"LogJobs", "1"}, {"Watch", "0"}}},
        {"Plot", {{"DenyPagesEnabled", "1"}, {"DenyPagesCount", "50"}, {"LogJobs", "1"}, {"Watch", "1"}}},
        {"Ink", {{"DenyPagesEnabled", "0"}, {"DenyPagesCount", "50"}, {"LogJobs", "1"}, {"Watch", "1"}}}}},
      {"a request for all",
       [&](CNSFlexPropertySheet& sheet) { ClickOn(sheet, "Authentication", CPrinterClientActionPage::kOptionIds[4]); },
       {{"Laser", {{"ClientAction", "4"}, {"CostSettings", "2"}}},
        {"Plot", {{"ClientAction", "4"}, {"CostSettings", "1"}}},
        {"Ink", {{"ClientAction", "4"}, {"CostPerPage", "0.25"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same rows, so none depends on what the one before it wrote. The
    // refresh then brings the page's records back in line with the database.
    for (const char* sql : baseline) Exec(sql);
    Refresh(4);
    EditOnSheet({"Laser", "Plot", "Ink"}, c.act);
    for (const auto& [printer, columns] : c.want)
      for (const auto& [column, value] : columns) {
        const std::string stored = Value(column, printer);
        // Prices are compared as numbers, since the text of a stored 0.05 may differ between the
        // databases.
        if (column == "CostPerPage")
          EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(stored), odbc::ParseDoubleC(value)) << printer << "." << column;
        else
          EXPECT_EQ(stored, value) << printer << "." << column;
      }
  }
  // Only the change of tracking told something (when the service takes it).
  EXPECT_EQ(prompts->MessageIds(), std::vector<int>{settings::IDS_RESTART_SERVICE});

  // The simple cost chosen over three prices and no price typed: refused with a word, the sheet
  // stays open, nothing is written.
  for (const char* sql : baseline) Exec(sql);
  Refresh(4);
  bool stayed = false;
  EditOnSheet({"Laser", "Plot", "Ink"}, [&](CNSFlexPropertySheet& sheet) {
    ClickOn(sheet, "Settings", CPrinterInfoPage::IDC_SIMPLE);
    ClickOn(sheet, "Printer Group", CPrinterGroupPage::IDC_CHANGE);
    // A second change, valid in itself, goes along with the missing price. Plot's group staying
    // "Floor 1" then shows that the refusal stops the whole write and not just the cost.
    On<QComboBox>(sheet, "Printer Group", CPrinterGroupPage::IDC_GROUP)->setEditText(QStringLiteral("Floor 9"));
    OkButton(sheet)->click();
    // Taken inside the callback, while the sheet is still as OK left it; afterwards EditOnSheet
    // cancels it and the result would say nothing.
    stayed = sheet.result() != CNSFlexPropertySheet::IDOK;
  }, false);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(prompts->MessageIds().back(), settings::IDS_ENTER_COST);
  EXPECT_EQ(Value("CostSettings", "Laser"), "2");
  EXPECT_EQ(Value("Group", "Plot"), "Floor 1");
}

TEST_P(PrintersPageTest, CommandsWriteThePrinterRows) {
  Open();
  consoletest::PromptScope prompts;
  // History for both printers, then off for one.
  Select({"Laser", "Plot"});
  // Works on both selected rows in one command, so both are checked.
  Run(CPrintersPage::ID_HISTORY_OFF);
  EXPECT_EQ(Value("LogJobs", "Laser"), "0");
  EXPECT_EQ(Value("LogJobs", "Plot"), "0");
  Select({"Laser"});
  Run(CPrintersPage::ID_HISTORY_ON);
  EXPECT_EQ(Value("LogJobs", "Laser"), "1");
  // Counters: No keeps them, Yes clears them.
  prompts->Answer(console::IDNO).Answer(console::IDYES);
  // The queued answers are used up in order: this first reset gets No and keeps the 10 pages, the
  // next gets Yes and clears them.
  Run(CPrintersPage::ID_RESET);
  EXPECT_EQ(Value("TotalPagesPrinted", "Laser"), "10");
  Run(CPrintersPage::ID_RESET);
  EXPECT_EQ(Value("TotalPagesPrinted", "Laser"), "0");

  // The sheet for one printer: a price of 0.25 a page.
  CPrintersPage::Dialogs().sheet = [&](QWidget*, const QString& title, PrinterSheetKind kind, const QStringList&,
                                       PrinterSheetEdit& edit) {
    EXPECT_EQ(title.toStdString(), "Edit Properties for " + edit.record.Printer);
    EXPECT_EQ(kind, PrinterSheetKind::OnePrinter);
    edit.record.CostSettings = 1;
    edit.record.CostPerPage = 0.25;
    return true;
  };
  // Laser is still selected from the history step, which is why the lambda is told OnePrinter.
  Run(CPrintersPage::ID_PROPERTIES);
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(Value("CostPerPage", "Laser")), 0.25);
  // The sheet did not touch this field, so the value from SetUp has to survive the write.
  EXPECT_EQ(Value("ClientAction", "Laser"), "1");

  // Cancel leaves the row and the cached record.
  CPrintersPage::Dialogs().sheet = [&](QWidget*, const QString&, PrinterSheetKind, const QStringList&,
                                       PrinterSheetEdit& edit) {
    edit.record.CostPerPage = 9;
    edit.record.LogJobs = 0;
    // The record was changed before the refusal, so the checks below prove that the sheet edits a
    // copy: the price stays 0.25 and LogJobs stays 1 in the page's own record.
    return false;
  };
  Run(CPrintersPage::ID_PROPERTIES);
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(Value("CostPerPage", "Laser")), 0.25);
  EXPECT_DOUBLE_EQ(page_->RowRecord(Row("Laser"))->CostPerPage, 0.25);
  EXPECT_EQ(page_->RowRecord(Row("Laser"))->LogJobs, 1);

  // Several printers on the console's own sheet: a page limit set; the Authentication page left
  // without an option keeps each printer's request, and each keeps its own price overrides and
  // device address.
  PrinterSheetPages::Install();
  Exec("UPDATE [Printers] SET [PaperCostOverride] = 'A4=0.200,0.400;', [MFPAddress] = '10.0.0.9:9100' "
       "WHERE [Printer] = 'Laser'");
  // The page has to pick up the overrides and the address just written behind it before the sheet
  // opens; otherwise the test would start from old records.
  Refresh();
  // The lambdas set earlier no longer apply: Install has put the console's own sheet back, and
  // EditOnSheet needs that to have a dialog to work on.
  EditOnSheet({"Laser", "Plot"}, [&](CNSFlexPropertySheet& sheet) {
    SetBox(sheet, "Restrictions", CRestrictionsPage::IDC_DENY_PAGES, true);
    TypeInto(On<QLineEdit>(sheet, "Restrictions", CRestrictionsPage::IDC_PAGES), "50");
  });
  EXPECT_EQ(Value("PaperCostOverride", "Laser"), "A4=0.200,0.400;");
  EXPECT_EQ(Value("MFPAddress", "Laser"), "10.0.0.9:9100");
  EXPECT_EQ(Value("DenyPagesCount", "Laser"), "50");
  EXPECT_EQ(Value("DenyPagesCount", "Plot"), "50");
  EXPECT_EQ(Value("DenyPagesEnabled", "Plot"), "1");
  EXPECT_EQ(Value("ClientAction", "Laser"), "1");
  // Laser keeps 1 and Plot keeps 2. If the blank page were written as a value, both would end up
  // with the same one.
  EXPECT_EQ(Value("ClientAction", "Plot"), "2");

  // The defaults row's sheet writes costs and history, never restrictions or tracking it does
  // not show.
  CPrintersPage::Dialogs().sheet = [&](QWidget*, const QString&, PrinterSheetKind kind, const QStringList&,
                                       PrinterSheetEdit& edit) {
    EXPECT_EQ(kind, PrinterSheetKind::Defaults);
    edit.record.CostPerPage = 0.04;
    // This field and Watch are changed although the defaults sheet does not show them, to prove
    // that only the columns belonging to this kind of sheet are written.
    edit.record.DenyPagesEnabled = 1;
    edit.record.Watch = 0;
    return true;
  };
  // The fixture does not set Watch for this row, so the test compares with the value found and not
  // with a fixed one.
  const std::string watchBefore = Value("Watch", "DefaultPrinter");
  Select({"DefaultPrinter"});
  Run(CPrintersPage::ID_PROPERTIES);
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(Value("CostPerPage", "DefaultPrinter")), 0.04);
  EXPECT_EQ(Value("DenyPagesEnabled", "DefaultPrinter"), "0");
  EXPECT_EQ(Value("Watch", "DefaultPrinter"), watchBefore);
}

// Runs every TEST_P of the fixture once on each database; the two PrinterTexts tests need no
// database and run once.
INSTANTIATE_TEST_SUITE_P(Db, PrintersPageTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
