// The printer sheet's own pages and dialogs on a real database: they edit a copy, so Cancel after
// edits on every page leaves the cached record and its row as they were while OK saves them all;
// the address dialog splits and joins host and port; the download schedule is written at once in
// minutes; and the Settings page's choices for the defaults row, plotters and multiple printers.
// The currency edit comes before the database headers, whose BOOL is a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <functional>
#include <sstream>

#include "console/printerpages/CPrinterAttributePages.h"
#include "console/printerpages/CPrinterInfoPage.h"
#include "console/printerpages/PrinterSheetPages.h"
#include "console/printers/CPrintersPage.h"
#include "console/widgets/CFlatListCtrl.h"
#include "console/sitesettings/CPaperCostsDlg.h"
#include "db/CPrinterData.h"
#include "console/sitesettings/SettingsFixture.h"

using settingstest::SettingsFixture;

namespace {

// Runs the printer property sheet and its smaller dialogs on a real database and compares what
// they leave behind. EditOnSheet opens Properties from a printers page; its modal runner hands the
// sheet to the test's function and passes other dialogs to AnswerPrinterDialog. Describe turns a
// cached record into text and RowOf does the same for its database row, so one expected text can
// check both. The cached records come from printers_, which is filled in SetUp and again after
// each sheet.
std::string Describe(const PrinterRecord& p) {
  std::ostringstream s;
  // The order of the fields has to match the SELECT in RowOf; a field added to one must go into
  // the other at the same place.
  s << p.CostPerPage << "|" << int(p.PrinterType) << "|" << int(p.CostSettings) << "|" << p.PaperCostOverride << "|"
    << p.DuplexDiscount << "|" << p.MFPAddress << "|" << p.LogJobs << "|" << p.Watch << "|" << p.AdvancedCounting << "|"
    << p.Group << "|" << p.DisplayName << "|" << p.Note << "|" << p.ClientAction;
  return s.str();
}

class PrinterPagesTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    consoletest::FixtureBuilder rows = Rows();
    rows.PaperType("Letter", 8.5, 11, 0.05, 0.2).Printer("PS1", "Laser", 0.1).Printer("PS1", "Inkjet", 0.2);
    // Laser gets a ClientAction of 2 and Inkjet one of 19. They differ on purpose: the test with
    // several printers needs two that disagree.
    db_->Exec("UPDATE \"Printers\" SET \"Watch\" = 1, \"AdvancedCounting\" = 1, \"ClientAction\" = 2, "
              "\"DuplexDiscount\" = 0.29, \"Group\" = 'Floor 1' WHERE \"Printer\" = 'Laser'");
    db_->Exec("UPDATE \"Printers\" SET \"Watch\" = 1, \"ClientAction\" = 19 WHERE \"Printer\" = 'Inkjet'");
    // Loading comes after the UPDATEs, which go to the database directly; a cache filled earlier
    // would hold the old values.
    ASSERT_TRUE(doc_->Printers().Load());
    doc_->Printers().GetPrinters(printers_);
  }
  // The pointer is to a record held through printers_, and is null for an unknown name. Ask again
  // after EditOnSheet, which refills the list, instead of keeping an old pointer.
  PrinterRecord* Printer(const std::string& name) {
    for (const auto& p : printers_)
      if (p->Printer == name) return p.get();
    return nullptr;
  }
  std::string RowOf(const std::string& name) const {
    // In SQL, joining a NULL with || makes the whole text NULL. COALESCE turns the text columns
    // that may be unset into empty strings, as Describe prints them.
    return db_->Scalar(
        "SELECT \"CostPerPage\" || '|' || \"PrinterType\" || '|' || \"CostSettings\" || '|' || "
        "COALESCE(\"PaperCostOverride\", '') || '|' || \"DuplexDiscount\" || '|' || COALESCE(\"MFPAddress\", '') || "
        "'|' || \"LogJobs\" || '|' || \"Watch\" || '|' || \"AdvancedCounting\" || '|' || COALESCE(\"Group\", '') || "
        "'|' || COALESCE(\"DisplayName\", '') || '|' || COALESCE(\"Note\", '') || '|' || \"ClientAction\" "
        "FROM \"Printers\" WHERE \"Printer\" = '" + name + "'");
  }
  // Answers the dialogs the Settings page opens: paper costs (Letter at 0.2 and 0.4, duplex 40 %),
  // the printer address and the download schedule.
  static int AnswerPrinterDialog(QDialog& d) {
    {
      if (auto* paper = dynamic_cast<CPaperCostsDlg*>(&d)) {
        // The list needs its rows before SelectNames can find Letter.
        paper->OnInitDialog();
        paper->SelectNames({"Letter"});
        // Opens the page-cost dialog, which comes back through the same runner into this function
        // and is answered by the next branch while this one waits.
        paper->OnEdit();
        qobject_cast<QLineEdit*>(settings::FindItem(paper, CPaperCostsDlg::IDC_DUPLEX))->setText("40");
        paper->OnOK();
        return paper->result();
      }
      if (auto* costs = dynamic_cast<CSetPageCostsDlg*>(&d)) {
        costs->m_Greyscale->SetValue(0.2);
        costs->m_Color->SetValue(0.4);
        costs->OnOK();
        return costs->result();
      }
      if (auto* address = dynamic_cast<CPrinterAddressDlg*>(&d)) {
        consoletest::Screenshot(address, "printer/address");
        qobject_cast<QLineEdit*>(settings::FindItem(address, CPrinterAddressDlg::IDC_HOST))->setText("mfp1");
        qobject_cast<QLineEdit*>(settings::FindItem(address, CPrinterAddressDlg::IDC_PORT))->setText("9200");
        address->OnOK();
        return address->result();
      }
      return int(CPaperCostsDlg::IDCANCEL);
    }
  }
  // Runs Properties on the named printers from a printers page over the fixture's document, with
  // the console's own sheet; `act` works on the sheet and ends it.
  void EditOnSheet(std::initializer_list<const char*> names, const std::function<void(CNSFlexPropertySheet&)>& act) {
    // Install puts the console's sheet behind CPrintersPage::Dialogs(), which the Properties
    // command uses. It has to come before the dispatch, and the hooks are emptied again
    // afterwards.
    PrinterSheetPages::Install();
    CPrintersPage page;
    page.SetDocument(doc_.get());
    page.OnInitDialog();
    // The page fills its list in the background, so the rows are waited for before they are
    // searched by name.
    ASSERT_TRUE(consoletest::WaitUntil([&] { return page.List()->Model()->rowCount() == 3; }));
    std::vector<int> rows;
    for (const char* name : names)
      for (int r = 0; r < page.List()->Model()->rowCount(); ++r)
        if (page.RowRecord(r)->Printer == name) rows.push_back(r);
    page.SelectRows(rows);
    // Capturing by reference works because the dispatch below runs the sheet to its end before
    // this method returns.
    settings::SetModalRunner([&](QDialog& d) {
      auto* sheet = dynamic_cast<CNSFlexPropertySheet*>(&d);
      if (!sheet) return AnswerPrinterDialog(d);
      VisitAll(*sheet);
      act(*sheet);
      // The result is whatever act left, so act has to finish with the sheet's OnOK or OnCancel.
      return d.result();
    });
    page.Commands().Dispatch(CRecordListPage::ID_PROPERTIES);
    CPrintersPage::Dialogs() = {};
    // Fetches the cached records again, so that Describe shows the cache as it is after the sheet
    // has closed.
    doc_->Printers().GetPrinters(printers_);
  }
  template <class P>
  static P* PageOf(CNSFlexPropertySheet& sheet) {
    // Gives the first page of type P, or null when the sheet has none. Which pages exist depends
    // on the kind of sheet: one for several printers has no Printer Information page, for example.
    for (int i = 0; i < sheet.GetPageCount(); ++i)
      if (auto* p = dynamic_cast<P*>(sheet.GetPage(i))) return p;
    return nullptr;
  }
  PrinterList printers_;
};

TEST_F(PrinterPagesTest, CancelAfterEditsOnEveryPageChangesNothingAndOkSavesThem) {
  PrinterRecord* laser = Printer("Laser");
  ASSERT_TRUE(laser);
  const std::string cached = Describe(*laser), row = RowOf("Laser");
  // Cancel runs first on the same printer, and its checks prove that the OK pass starts from
  // untouched data.
  for (bool ok : {false, true}) {
    consoletest::PromptScope prompts;
    EditOnSheet({"Laser"}, [&](CNSFlexPropertySheet& sheet) {
      CPrinterInfoPage* info = PageOf<CPrinterInfoPage>(sheet);
      // The type and cost choices come before the two buttons that open dialogs: click() does
      // nothing on a disabled button, and the address button is disabled for some printer types.
      Find<QRadioButton>(info, CPrinterInfoPage::IDC_MFP)->click();
      Find<QRadioButton>(info, CPrinterInfoPage::IDC_ADVANCED)->click();
      Find<QPushButton>(info, CPrinterInfoPage::IDC_CUSTOMIZE)->click();
      Find<QPushButton>(info, CPrinterInfoPage::IDC_EDIT_ADDRESS)->click();
      info->m_Cost->SetValue(0.35);
      Find<QCheckBox>(info, CPrinterInfoPage::IDC_LOG_JOBS)->setChecked(false);
      // This choice turns AdvancedCounting from 1 to 0 and leaves Watch at 1. It is the change of
      // tracking that brings up the restart message after OK.
      Find<QRadioButton>(PageOf<CExcludePrinter>(sheet), CExcludePrinter::IDC_WINDOWS)->click();
      Find<QCheckBox>(PageOf<CPrinterGroupPage>(sheet), CPrinterGroupPage::IDC_CHANGE)->setChecked(true);
      // The spaces around the name are there to be trimmed: "Floor 3" is what must be stored.
      Find<QComboBox>(PageOf<CPrinterGroupPage>(sheet), CPrinterGroupPage::IDC_GROUP)->setEditText("  Floor 3  ");
      auto* custom = PageOf<CPrinterCustomInfoPage>(sheet);
      Find<QLineEdit>(custom, CPrinterCustomInfoPage::IDC_NAME)->setText("Front desk");
      Find<QPlainTextEdit>(custom, CPrinterCustomInfoPage::IDC_NOTE)->setPlainText("Toner in room 4");
      auto* client = PageOf<CPrinterClientActionPage>(sheet);
      Find<QRadioButton>(client, 1066)->click();
      Find<QCheckBox>(client, CPrinterClientActionPage::IDC_CREATE_ACCOUNTS)->setChecked(true);
      if (!ok) {
        // One picture name for each page, in page order. The loop below indexes this array by page
        // number, so a page added to the sheet needs a name here too.
        const char* names[] = {"settings", "restrictions", "advanced-attributes", "group", "information",
                               "authentication"};
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
          sheet.SetActivePage(i);
          consoletest::Screenshot(&sheet, std::string("printer/") + names[i]);
        }
        sheet.OnCancel();
        return;
      }
      ASSERT_TRUE(sheet.OnOK());
    });
    if (!ok) {
      EXPECT_EQ(Describe(*Printer("Laser")), cached);
      EXPECT_EQ(RowOf("Laser"), row);
      EXPECT_TRUE(prompts->Asks().empty());
      continue;
    }
    EXPECT_EQ(prompts->MessageIds(), std::vector<int>{settings::IDS_RESTART_SERVICE}) << "once, for the tracking";
    // In Describe's order: cost 0.35, type 2, cost setting 2, the Letter override, 40 % as 0.4,
    // the joined address, LogJobs 0, Watch 1, AdvancedCounting 0, then the trimmed group, the
    // name, the note and the client action, which the two authentication choices make 21.
    const std::string want = "0.35|2|2|Letter=0.200,0.400;|0.4|mfp1:9200|0|1|0|Floor 3|Front desk|Toner in room 4|21";
    EXPECT_EQ(Describe(*Printer("Laser")), want);
    EXPECT_EQ(RowOf("Laser"), want);
  }
}

TEST_F(PrinterPagesTest, AddressDialogSplitsAndJoinsHostAndPort) {
  struct Case {
    const char* stored;
    const char* host;
    const char* port;
    const char* afterOk;
  };
  // An address without a port shows 9100, and OK writes that port out. An empty host is not
  // refused: it is stored as ":9100".
  for (const Case& c : {Case{"10.1.2.3:9101", "10.1.2.3", "9101", "10.1.2.3:9101"},
                        Case{"mfp.example.org", "mfp.example.org", "9100", "mfp.example.org:9100"},
                        Case{"", "", "9100", ":9100"}}) {
    PrinterRecord record;
    record.MFPAddress = c.stored;
    CPrinterAddressDlg dlg(doc_.get(), &record);
    EXPECT_EQ(Find<QLineEdit>(&dlg, CPrinterAddressDlg::IDC_HOST)->text(), QString::fromUtf8(c.host));
    EXPECT_EQ(Find<QLineEdit>(&dlg, CPrinterAddressDlg::IDC_PORT)->text(), QString::fromUtf8(c.port));
    // Closing with Cancel must not touch the record. The dialog object lives on after done(), so
    // the same one can then show that OnOK is what writes.
    dlg.done(CPaperCostsDlg::IDCANCEL);
    EXPECT_EQ(record.MFPAddress, c.stored);
    dlg.OnOK();
    EXPECT_EQ(record.MFPAddress, c.afterOk);
  }
}

TEST_F(PrinterPagesTest, DownloadScheduleIsWrittenAtOnceInMinutes) {
  // With both settings missing the dialog has to offer its own defaults, 3:00 and 24 hours.
  Remove({"sMFPDownloadStartTime", "nMFPDownloadRepeatMinutesInterval"});
  consoletest::PromptScope prompts;
  {
    CMfpScheduleDlg dlg(doc_.get());
    EXPECT_EQ(dlg.StartPicker()->time(), QTime(3, 0, 0));
    EXPECT_EQ(dlg.RepeatEdit()->text(), QStringLiteral("24"));
    consoletest::Screenshot(&dlg, "printer/download-schedule");
    // The interval is typed in hours and stored in minutes. 35791395 * 60 is 2147483700, just
    // above the largest 32-bit int, 2147483647; one hour less would still fit.
    dlg.RepeatEdit()->setText("35791395");
    EXPECT_FALSE(dlg.OnOK());
    EXPECT_EQ(prompts->MessageIds(), std::vector<int>{settings::AFX_IDP_PARSE_INT_RANGE});
    EXPECT_EQ(Row("nMFPDownloadRepeatMinutesInterval"), "<missing>");
    // Zero hours is accepted and stored as a full day: 24 * 60 = 1440.
    dlg.RepeatEdit()->setText("0");
    ASSERT_TRUE(dlg.OnOK());
  }
  EXPECT_EQ(Row("sMFPDownloadStartTime"), "3:0:0");
  EXPECT_EQ(Row("nMFPDownloadRepeatMinutesInterval"), "1440");

  Rows()
      .Setting("sMFPDownloadStartTime", "22:30:5")
      .Setting("nMFPDownloadRepeatMinutesInterval", "150");
  // The rows above were written past the document, so its cached settings must go before a new
  // dialog can see them.
  doc_->Config().Clear();
  CMfpScheduleDlg dlg(doc_.get());
  EXPECT_EQ(dlg.StartPicker()->time(), QTime(22, 30, 5));
  // 150 / 60 gives 2 whole hours. OK then writes 2 * 60 = 120, although only the start time was
  // changed.
  EXPECT_EQ(dlg.RepeatEdit()->text(), QStringLiteral("2")) << "whole hours";
  dlg.StartPicker()->setTime(QTime(6, 5, 0));
  ASSERT_TRUE(dlg.OnOK());
  EXPECT_EQ(Row("sMFPDownloadStartTime"), "6:5:0");
  EXPECT_EQ(Row("nMFPDownloadRepeatMinutesInterval"), "120");
}

TEST_F(PrinterPagesTest, DefaultsRowPlottersAndSeveralPrinters) {
  // The defaults row cannot use the defaults; a stored 0 shows as a simple cost.
  PrinterRecord defaults;
  defaults.Printer = "DefaultPrinter";
  defaults.PrintServer = "*";
  // Zero is the stored value that has to come up as the simple cost, since the choice of using the
  // defaults is disabled on this row.
  defaults.CostSettings = 0;
  defaults.PrinterType = 1;
  {
    PrinterSheetPages pages(doc_.get(), defaults, false, {});
    CNSFlexPropertySheet sheet(QString(), nullptr, 0, 0, CNSFlexPropertySheet::kNoApply);
    pages.AddPages(sheet);
    VisitAll(sheet);
    CPrinterInfoPage* info = pages.InfoPage();
    EXPECT_FALSE(Find<QRadioButton>(info, CPrinterInfoPage::IDC_USE_DEFAULTS)->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(info, CPrinterInfoPage::IDC_SIMPLE)->isChecked());
    EXPECT_EQ(Find<QRadioButton>(info, CPrinterInfoPage::IDC_SIMPLE)->text(), QStringLiteral("Cost Per Cm. :"))
        << "a plotter in a metric locale";
    EXPECT_FALSE(Find<QPushButton>(info, CPrinterInfoPage::IDC_EDIT_ADDRESS)->isEnabled());
    consoletest::Screenshot(&sheet, "printer/settings-defaults-row");
    {
      // The label depends on the locale's units and is worked out again in UpdateControls, so
      // changing the environment alone would not show. The setting is meant for this block only.
      consoletest::ScopedEnv us("LC_ALL", "en_US.UTF-8");
      info->UpdateControls();
      EXPECT_EQ(Find<QRadioButton>(info, CPrinterInfoPage::IDC_SIMPLE)->text(), QStringLiteral("Cost Per Inch:"));
    }
    // A standard printer is priced by the page, so the label no longer depends on centimetres or
    // inches.
    Find<QRadioButton>(info, CPrinterInfoPage::IDC_STANDARD)->click();
    EXPECT_EQ(Find<QRadioButton>(info, CPrinterInfoPage::IDC_SIMPLE)->text(), QStringLiteral("Cost Per Page:"));
  }

  // Several printers that ask different things show no option, and OK with nothing chosen
  // writes nothing; the tracking untouched asks nothing.
  consoletest::PromptScope prompts;
  const std::string inkjet = RowOf("Inkjet"), laserRow = RowOf("Laser");
  EditOnSheet({"Laser", "Inkjet"}, [&](CNSFlexPropertySheet& sheet) {
    // The stored actions are 2 and 19, so no single option is true of both printers and none may
    // appear chosen.
    for (int id : CPrinterClientActionPage::kOptionIds)
      EXPECT_FALSE(Find<QRadioButton>(PageOf<CPrinterClientActionPage>(sheet), id)->isChecked()) << id;
    EXPECT_TRUE(sheet.OnOK());
  });
  EXPECT_TRUE(prompts->Asks().empty());
  EXPECT_EQ(RowOf("Inkjet"), inkjet);
  EXPECT_EQ(RowOf("Laser"), laserRow);
}

}  // namespace

namespace {

TEST_F(PrinterPagesTest, PrintersPageSheetShowsThePagesOfEachKind) {
  PrinterSheetPages::Install();
  struct Case {
    PrinterSheetKind kind;
    QStringList captions;
    bool ok;
    std::uint32_t extra;
  };
  // Description is in the mask only for the kind that has the Printer Information page, while the
  // client action is there for every sheet closed with OK. The last case repeats the first with
  // Cancel, which must leave the mask at 0.
  const Case cases[] = {
      {PrinterSheetKind::OnePrinter,
       {"Settings", "Restrictions", "Advanced Attributes", "Printer Group", "Printer Information", "Authentication"},
       true, kPrinterMaskDescription | kPrinterMaskClientAction},
      {PrinterSheetKind::SeveralPrinters,
       {"Settings", "Restrictions", "Advanced Attributes", "Printer Group", "Authentication"}, true,
       kPrinterMaskClientAction},
      {PrinterSheetKind::Defaults, {"Settings", "Printer Group", "Authentication"}, true, kPrinterMaskClientAction},
      {PrinterSheetKind::OnePrinter,
       {"Settings", "Restrictions", "Advanced Attributes", "Printer Group", "Printer Information", "Authentication"},
       false, 0}};
  for (const Case& c : cases) {
    QStringList captions;
    settings::SetModalRunner([&](QDialog& d) {
      auto* sheet = dynamic_cast<CNSFlexPropertySheet*>(&d);
      if (!sheet) return int(CNSFlexPropertySheet::IDCANCEL);
      for (int i = 0; i < sheet->GetPageCount(); ++i) captions << sheet->GetPage(i)->Caption();
      VisitAll(*sheet);
      // Page 0 is Settings in each of the kinds above, so the check box can be found there without
      // a search by type.
      Find<QCheckBox>(sheet->GetPage(0), CPrinterInfoPage::IDC_LOG_JOBS)->setChecked(false);
      if (c.ok) sheet->OnOK();
      else sheet->OnCancel();
      return sheet->result();
    });
    // The edit holds a copy of the record, so the cached one keeps its LogJobs of 1 and the next
    // case starts from the same values.
    PrinterSheetEdit edit;
    edit.record = *Printer("Laser");
    EXPECT_EQ(CPrintersPage::Dialogs().sheet(nullptr, QStringLiteral("Edit Properties for Laser"), c.kind, {"Floor 1"},
                                             edit),
              c.ok);
    EXPECT_EQ(captions, c.captions);
    // The group bit stays clear even where the Printer Group page is shown, because nothing on
    // that page was changed.
    EXPECT_EQ(edit.extraMask & (kPrinterMaskGroup | kPrinterMaskDescription | kPrinterMaskClientAction), c.extra);
    EXPECT_EQ(edit.record.LogJobs, c.ok ? 0 : 1);
  }
}

}  // namespace
