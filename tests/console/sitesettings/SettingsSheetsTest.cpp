// The advanced settings and actions sheets on a real database with the German locale in force:
// what each page shows for missing settings, that OK writes exactly the changed settings in the C
// locale and in their stored units, that values too large for their unit are refused, and
// pictures of every page.
// The currency edit comes before the database headers, whose BOOL is a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "console/CHaldconView.h"
#include "console/CommandIds.h"
#include "console/printerpages/CPrinterInfoPage.h"
#include "console/sitesettings/CAdvConfigPages.h"
#include "console/sitesettings/CPaperCostsDlg.h"
#include "console/sitesettings/CQuotaActionPages.h"
#include "console/sitesettings/SettingsLogic.h"
#include "console/sitesettings/SettingsFixture.h"

using settingstest::SettingsFixture;

namespace {

// These rows cover the three pages of the advanced sheet that store numbers or a yes/no choice. A
// test that wants missing settings removes them first, so it does not depend on what the fresh
// database came with.
const char* const kAdvancedKeys[] = {"nMaximumLogRecords", "nMainServiceSleepTimer", "bAllowNegativeBalance",
                                     "nPausedJobCleanupInterval", "nClientModuleTimeout"};

// Goes through the same factory as the console's commands, so the command id decides which sheet
// is built. Ownership passes to the caller, and the result is null when the command gave no
// property sheet.
std::unique_ptr<CNSFlexPropertySheet> Sheet(int command, CHaldconDoc* doc) {
  std::unique_ptr<QDialog> dlg = CHaldconView::MakeSettingsDialog(command, doc, nullptr);
  return std::unique_ptr<CNSFlexPropertySheet>(dynamic_cast<CNSFlexPropertySheet*>(dlg.release()));
}

// Qt emits textEdited only for a user's own editing, not for setText, so the signal is sent by
// hand. Without it, a page that listens to that signal would take the new text for its own filling
// of the field.
void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  emit edit->textEdited(text);
}

TEST(SettingsLogic, ConversionsRefuseOverflowAndKeepTheirRoundTrips) {
  struct Scale {
    long long shown;
    int factor;
    bool ok;
    int stored;
  };
  // The rows sit on both sides of the largest int, 2147483647. For milliseconds, 35791 x 60000 =
  // 2147460000 fits and 35792 x 60000 = 2147520000 does not. For seconds, 35791394 x 60 =
  // 2147483640 fits and one minute more gives 2147483700. Zero is a valid count, a negative one is
  // refused.
  const Scale scales[] = {{2, 60000, true, 120000},       {0, 60000, true, 0},
                          {35791, 60000, true, 2147460000}, {35792, 60000, false, 0},
                          {35791394, 60, true, 2147483640}, {35791395, 60, false, 0},
                          {-1, 60, false, 0}};
  for (const Scale& s : scales) {
    // No row expects -7, so a conversion that reports success without setting its result fails the
    // check below. After a refusal the result is not looked at.
    int stored = -7;
    EXPECT_EQ(settings::ToStoredUnits(s.shown, s.factor, stored), s.ok) << s.shown << "x" << s.factor;
    if (s.ok) {
      EXPECT_EQ(stored, s.stored);
    }
  }
  // 90000 / 60000 is 1.5 and the fraction is dropped. A sheet therefore can't get the stored value
  // back from the text it shows, which the test of changed settings relies on below.
  EXPECT_EQ(settings::ToShownUnits(90000, 60000), 1) << "a minute and a half shows as one";

  // The second argument is the largest count allowed and is itself accepted. Empty text, a decimal
  // comma, a count above the limit and digits beyond a long long are all refused, while spaces
  // around the number are ignored.
  long long v = 0;
  EXPECT_FALSE(settings::ParseCount("", 100, v));
  EXPECT_FALSE(settings::ParseCount("1,5", 100, v));
  EXPECT_FALSE(settings::ParseCount("101", 100, v));
  EXPECT_FALSE(settings::ParseCount("99999999999999999999999", 100, v));
  ASSERT_TRUE(settings::ParseCount(" 100 ", 100, v));
  EXPECT_EQ(v, 100);

  // A discount shown in percent goes back unchanged, however often it is shown and taken.
  for (double d : {0.29, 0.57, 0.295, 0.0, 1.0, 0.07}) {
    double stored = d;
    // Each round feeds its result into the next, so even a tiny drift would add up. The former
    // discount goes in beside the percent, and the comparison has no tolerance: the very same
    // double must come back.
    for (int i = 0; i < 10; ++i) stored = settings::DuplexDiscountFor(settings::DuplexPercent(stored), stored);
    EXPECT_EQ(stored, d);
  }
  // In binary, 0.29 * 100 comes out just below 29, so cutting off the fraction would show 28.
  EXPECT_EQ(settings::DuplexPercent(0.29), 29);
  // A percent that differs from the one shown for the former discount replaces it: 30 against 0.29
  // gives 0.3.
  EXPECT_EQ(settings::DuplexDiscountFor(30, 0.29), 0.3);

  using settings::PaperNameProblem;
  const std::vector<std::string> names{"Letter", "A4"};
  // Names are compared without regard to case, so "letter" clashes with "Letter", and a name of
  // spaces counts as empty. Semicolon, equals sign and comma are refused inside a name, but a
  // space between words is allowed.
  const std::pair<const char*, PaperNameProblem> papers[] = {
      {"", PaperNameProblem::Empty},          {"   ", PaperNameProblem::Empty},
      {"letter", PaperNameProblem::InUse},    {"A;5", PaperNameProblem::Separator},
      {"A=5", PaperNameProblem::Separator},   {"A,5", PaperNameProblem::Separator},
      {"A5", PaperNameProblem::None},         {"Tabloid 11x17", PaperNameProblem::None}};
  for (const auto& [name, problem] : papers) EXPECT_EQ(settings::CheckPaperName(name, names), problem) << name;

  // The port follows the last colon, so "fe80::1:631" gives host "fe80::1" and port "631". Without
  // a colon the port is 9100, even when the address is empty.
  const std::tuple<const char*, const char*, const char*> addresses[] = {
      {"mfp.example.org", "mfp.example.org", "9100"}, {"10.1.2.3:9101", "10.1.2.3", "9101"},
      {"", "", "9100"},                               {"fe80::1:631", "fe80::1", "631"}};
  for (const auto& [address, host, port] : addresses) {
    std::string h, p;
    settings::SplitAddress(address, h, p);
    EXPECT_EQ(h, host);
    EXPECT_EQ(p, port);
  }
  EXPECT_EQ(settings::JoinAddress("", "9100"), ":9100");

  // Hours, minutes and seconds are written without leading zeros, and "3:0:0" must survive reading
  // and writing as it is. An hour of 25 and a time without seconds are refused.
  int hh = 0, mm = 0, ss = 0;
  EXPECT_TRUE(settings::ParseStartTime("3:0:0", hh, mm, ss));
  EXPECT_EQ(settings::FormatStartTime(hh, mm, ss), "3:0:0");
  EXPECT_FALSE(settings::ParseStartTime("25:00:00", hh, mm, ss));
  EXPECT_FALSE(settings::ParseStartTime("3:00", hh, mm, ss));
}

class AdvancedSheetTest : public SettingsFixture {};

TEST_F(AdvancedSheetTest, MissingSettingsShowZeroAndOkWithoutChangeWritesNothing) {
  for (const char* k : kAdvancedKeys) Remove({k});
  // Taken after the rows are removed, so any row that the sheet adds later shows up as a
  // difference.
  const std::string before = AllRows();
  consoletest::PromptScope prompts;
  auto sheet = Sheet(cmd::ID_ADVANCED_SETTINGS, doc_.get());
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->GetPageCount(), 3);
  VisitAll(*sheet);
  for (int id : {CAdvConfigPage::IDC_MAX_LOG_RECORDS, CAdvConfigPage::IDC_SLEEP_TIMER,
                 CAdvConfigPage::IDC_CLEANUP_INTERVAL})
    EXPECT_EQ(Find<QLineEdit>(sheet.get(), id)->text(), QStringLiteral("0")) << id;
  EXPECT_TRUE(Find<QRadioButton>(sheet.get(), CAdvConfigPage::IDC_NEGATIVE_NO)->isChecked());
  EXPECT_EQ(Find<QLineEdit>(sheet.get(), CAdvConfigCBMPage::IDC_TIMEOUT)->text(), QStringLiteral("0"));
  consoletest::Screenshot(sheet.get(), "settings/advanced-settings");
  sheet->SetActivePage(1);
  consoletest::Screenshot(sheet.get(), "settings/advanced-authentication");
  sheet->SetActivePage(2);
  consoletest::Screenshot(sheet.get(), "settings/advanced-paper-types");
  // The paper types page opens the paper costs of all printers.
  QString heading;
  // The runner stands in for the modal loop, so the dialog is initialised by hand before its
  // heading is read. Returning IDCANCEL closes it without taking anything over. If some other
  // dialog came up, the heading would stay empty and the comparison below would fail.
  settings::SetModalRunner([&](QDialog& d) {
    if (auto* paper = dynamic_cast<CPaperCostsDlg*>(&d)) {
      paper->OnInitDialog();
      heading = qobject_cast<QLabel*>(settings::FindItem(paper, CPaperCostsDlg::IDC_HEADING))->text();
    }
    return int(CPaperCostsDlg::IDCANCEL);
  });
  Find<QPushButton>(sheet->GetPage(2), CAdvConfigPaperPage::IDC_CUSTOMIZE)->click();
  EXPECT_EQ(heading, settings::Text(settings::IDS_PAPER_HEADING_ALL));

  // "Reset Default Settings" then typing the old values back is no change either.
  sheet->SetActivePage(0);
  // Reset puts 120 and 10 into these two fields, which showed 0 before. They are the only ones
  // typed back, so Reset must leave nothing else for OK to write.
  Find<QPushButton>(sheet->GetPage(0), CAdvConfigPage::IDC_RESET)->click();
  EXPECT_EQ(Find<QLineEdit>(sheet.get(), CAdvConfigPage::IDC_SLEEP_TIMER)->text(), QStringLiteral("120"));
  EXPECT_EQ(Find<QLineEdit>(sheet.get(), CAdvConfigPage::IDC_CLEANUP_INTERVAL)->text(), QStringLiteral("10"));
  Type(Find<QLineEdit>(sheet.get(), CAdvConfigPage::IDC_SLEEP_TIMER), "0");
  Type(Find<QLineEdit>(sheet.get(), CAdvConfigPage::IDC_CLEANUP_INTERVAL), "0");
  ASSERT_TRUE(sheet->OnOK());
  // Comparing the whole table also catches a missing setting that gets stored as the 0 it was
  // shown as.
  EXPECT_EQ(AllRows(), before);
  EXPECT_TRUE(prompts->Asks().empty()) << "no restart notice without a change";
}

TEST_F(AdvancedSheetTest, OkWritesChangedSettingsInTheirUnitsAndRefusesOverflow) {
  consoletest::FixtureBuilder rows = Rows();
  // The rows hold stored units: 90000 ms is a minute and a half, 600000 ms is ten minutes and 300
  // seconds is five minutes. The sheet shows all three in minutes.
  rows.Setting("nMaximumLogRecords", "100000")
      .Setting("nMainServiceSleepTimer", "90000")
      .Setting("bAllowNegativeBalance", "0")
      .Setting("nPausedJobCleanupInterval", "600000")
      .Setting("nClientModuleTimeout", "300");
  // The rows were written through another connection, so whatever the document's configuration
  // already holds is dropped before the sheet reads it.
  doc_->Config().Clear();
  consoletest::PromptScope prompts;
  auto sheet = Sheet(cmd::ID_ADVANCED_SETTINGS, doc_.get());
  VisitAll(*sheet);
  EXPECT_EQ(Find<QLineEdit>(sheet.get(), CAdvConfigPage::IDC_SLEEP_TIMER)->text(), QStringLiteral("1"));
  EXPECT_EQ(Find<QLineEdit>(sheet.get(), CAdvConfigCBMPage::IDC_TIMEOUT)->text(), QStringLiteral("5"));

  // Too many minutes for milliseconds in an int: refused, the sheet stays, nothing is written.
  Type(Find<QLineEdit>(sheet.get(), CAdvConfigPage::IDC_CLEANUP_INTERVAL), "35792");
  // This change is valid but shares a page with the refused interval. That its row still holds 0
  // after OK shows that a page checks its fields before it writes any of them.
  Find<QRadioButton>(sheet.get(), CAdvConfigPage::IDC_NEGATIVE_YES)->click();
  sheet->SetActivePage(1);
  // 35791395 minutes x 60 is 2147483700 seconds, too large for an int. The first OK still gives a
  // single message, because it stops at the first page that refuses.
  Type(Find<QLineEdit>(sheet.get(), CAdvConfigCBMPage::IDC_TIMEOUT), "35791395");
  EXPECT_FALSE(sheet->OnOK());
  EXPECT_EQ(prompts->MessageIds(), std::vector<int>{settings::AFX_IDP_PARSE_INT_RANGE});
  EXPECT_EQ(prompts->Asks().back().text, QStringLiteral("Please enter an integer between 0 and 35791."));
  EXPECT_EQ(Row("bAllowNegativeBalance"), "0");
  EXPECT_EQ(Row("nPausedJobCleanupInterval"), "600000");

  Type(Find<QLineEdit>(sheet.get(), CAdvConfigPage::IDC_CLEANUP_INTERVAL), "35791");
  EXPECT_FALSE(sheet->OnOK()) << "the time-out is still too large for seconds";
  Type(Find<QLineEdit>(sheet.get(), CAdvConfigCBMPage::IDC_TIMEOUT), "2");
  ASSERT_TRUE(sheet->OnOK());
  // 35791 minutes x 60000 is 2147460000, the largest whole number of minutes that fits.
  EXPECT_EQ(Row("nPausedJobCleanupInterval"), "2147460000");
  EXPECT_EQ(Row("bAllowNegativeBalance"), "1");
  EXPECT_EQ(Row("nClientModuleTimeout"), "120");
  // The truncated minute that was not touched keeps its stored milliseconds.
  EXPECT_EQ(Row("nMainServiceSleepTimer"), "90000");
  EXPECT_EQ(Row("nMaximumLogRecords"), "100000");
  // The first page wrote its settings (and told when the service takes them) at the second OK,
  // which the second page then refused. A negative balance is allowed from the next job; the
  // clean-up interval of the queues watched takes a restart.
  EXPECT_EQ(prompts->MessageIds(), (std::vector<int>{settings::AFX_IDP_PARSE_INT_RANGE, settings::IDS_ADVANCED_APPLIED,
                                                     settings::AFX_IDP_PARSE_INT_RANGE}));
  // Index 1 is the notice between the two refusals. It lists just the two settings that changed on
  // the first page, not the log records or the refresh timer.
  EXPECT_EQ(prompts->Asks()[1].caption, QStringLiteral("Message"));
  EXPECT_EQ(prompts->Asks()[1].text.toStdString(),
            "The Varnholt Service applies these changes:\n\n"
            "Allow a Negative Balance: from the next print job.\n"
            "Pause Print Job Cleanup Interval: at once for jobs waiting for an answer at a workstation; for other "
            "paused jobs when the Varnholt Service is restarted.");

  // Apply on a second sheet: two minutes are stored as two minutes in milliseconds.
  auto again = Sheet(cmd::ID_ADVANCED_SETTINGS, doc_.get());
  VisitAll(*again);
  Type(Find<QLineEdit>(again.get(), CAdvConfigPage::IDC_SLEEP_TIMER), "2");
  Type(Find<QLineEdit>(again.get(), CAdvConfigPage::IDC_MAX_LOG_RECORDS), "5000");
  EXPECT_TRUE(again->Button(CNSFlexPropertySheet::ID_APPLY_NOW)->isEnabled());
  ASSERT_TRUE(again->OnApplyNow());
  EXPECT_EQ(Row("nMainServiceSleepTimer"), "120000");
  EXPECT_EQ(Row("nMaximumLogRecords"), "5000");
  EXPECT_EQ(Row("nClientModuleTimeout"), "120");
  // The notice names the log records first although the timer was typed first, so its order does
  // not follow the typing.
  EXPECT_EQ(prompts->Asks().back().text.toStdString(),
            "The Varnholt Service applies these changes:\n\n"
            "Maximum Log Records: at the master print server's next database refresh.\n"
            "Database Refresh Timer: when the Varnholt Service is restarted.");
}

// A sheet shows the settings as they are when it opens, not as the console first read them.
TEST_F(AdvancedSheetTest, EachOpeningShowsTheSettingsAsTheyAreNow) {
  consoletest::FixtureBuilder rows = Rows();
  rows.Setting("nMaximumLogRecords", "100000");
  auto first = Sheet(cmd::ID_ADVANCED_SETTINGS, doc_.get());
  VisitAll(*first);
  EXPECT_EQ(Find<QLineEdit>(first.get(), CAdvConfigPage::IDC_MAX_LOG_RECORDS)->text(), QStringLiteral("100000"));
  first->OnCancel();
  // Another console changes it meanwhile.
  db_->Exec("UPDATE \"Configuration\" SET \"Data\" = '250' WHERE \"Attribute\" = 'nMaximumLogRecords'");
  // Config().Clear() is deliberately not called after the update. Opening the sheet has to reread
  // the settings by itself, or it would still show 100000.
  auto second = Sheet(cmd::ID_ADVANCED_SETTINGS, doc_.get());
  VisitAll(*second);
  EXPECT_EQ(Find<QLineEdit>(second.get(), CAdvConfigPage::IDC_MAX_LOG_RECORDS)->text(), QStringLiteral("250"));
}

class ActionsSheetTest : public SettingsFixture {};

// The keys come in threes: an action, a popup switch and a popup text, with the pages left in
// place of the action for the threshold. That makes eight groups for seven pages, since the
// Account Balance page holds both the quota and the threshold. The odd spelling "Threshhold" is
// part of the stored keys and must stay.
const char* const kActionKeys[] = {
    "nFileQuotaAction",        "bFileQuotaPopupEnable",   "sFileQuotaPopupText",
    "bFileThreshholdPopupEnable", "nFileThreshholdPagesLeft", "sFileThreshholdPopupText",
    "nFileSizeAction",         "bFileSizePopupEnable",    "sFileSizePopupText",
    "nFileNameAction",         "bFileNamePopupEnable",    "sFileNamePopupText",
    "nDenyPagesAction",        "bDenyPagesPopupEnable",   "sDenyPagesPopupText",
    "nUnknownUserJobAction",   "bUnknownUserPopupEnable", "sUnknownUserPopupText",
    "nDenyColorAction",        "bDenyColorPopupEnable",   "sDenyColorPopupText",
    "nAuthenticationDefaultAction", "bAuthenticationDefaultPopupEnable", "sAuthenticationDefaultPopupText"};

TEST_F(ActionsSheetTest, MissingSettingsShowDeleteAndOnlyChangesAreWritten) {
  for (const char* k : kActionKeys) Remove({k});
  const std::string before = AllRows();
  consoletest::PromptScope prompts;
  auto sheet = Sheet(cmd::ID_CONFIGURE_ACTIONS, doc_.get());
  ASSERT_TRUE(sheet);
  // The order matters, because the test picks pages by index: 0 is the balance, 4 print security,
  // 5 colour and 6 authentication.
  const char* captions[] = {"Account Balance",     "File Size Exceeded", "File Name Restrictions",
                            "Page Count Exceeded", "Print Security",     "Color Restriction",
                            "Authentication Security"};
  ASSERT_EQ(sheet->GetPageCount(), 7);
  VisitAll(*sheet);
  for (int i = 0; i < 7; ++i) {
    CNSFlexPropertyPage* page = sheet->GetPage(i);
    EXPECT_EQ(page->Caption(), QString::fromUtf8(captions[i]));
    EXPECT_TRUE(Find<QRadioButton>(page, CActionPageBase::IDC_DELETE)->isChecked()) << i;
    // The first page has its check box and text field under ids of its own, 1061 and 1060, while
    // the other six share 1055 and 1068.
    const int check = i == 0 ? 1061 : 1055, text = i == 0 ? 1060 : 1068;
    EXPECT_FALSE(Find<QCheckBox>(page, check)->isChecked()) << i;
    EXPECT_TRUE(Find<QPlainTextEdit>(page, text)->toPlainText().isEmpty()) << i;
    sheet->SetActivePage(i);
    consoletest::Screenshot(sheet.get(), "settings/actions-" + std::to_string(i + 1));
  }
  ASSERT_TRUE(sheet->OnOK());
  EXPECT_EQ(AllRows(), before);

  // A second visit changes a few values on three pages.
  auto again = Sheet(cmd::ID_CONFIGURE_ACTIONS, doc_.get());
  VisitAll(*again);
  CNSFlexPropertyPage* balance = again->GetPage(0);
  Find<QRadioButton>(balance, CActionPageBase::IDC_PAUSE)->click();
  auto* quota = dynamic_cast<CQuotaActionPageQuota*>(balance);
  ASSERT_TRUE(quota);
  quota->m_Threshold->SetValue(2.5);
  Find<QCheckBox>(balance, CQuotaActionPageQuota::IDC_WARN_CHECK)->setChecked(true);
  Find<QPlainTextEdit>(balance, CQuotaActionPageQuota::IDC_WARN_TEXT)->setPlainText("Nur noch 2,50 \u20ac");
  CNSFlexPropertyPage* security = again->GetPage(4);
  Find<QRadioButton>(security, CSecurityPagePrintSecurity::IDC_ALLOW)->click();
  CNSFlexPropertyPage* color = again->GetPage(5);
  Find<QCheckBox>(color, 1055)->setChecked(true);
  ASSERT_TRUE(again->OnOK());
  EXPECT_EQ(Row("nFileQuotaAction"), "1");
  // The German locale would print 2,5, but the row must hold a decimal point. The comma in the
  // warning text below stays, because that is plain text and not a number.
  EXPECT_EQ(Row("nFileThreshholdPagesLeft"), "2.5");
  EXPECT_EQ(Row("bFileThreshholdPopupEnable"), "1");
  EXPECT_EQ(Row("sFileThreshholdPopupText"), "Nur noch 2,50 \u20ac");
  EXPECT_EQ(Row("nUnknownUserJobAction"), "2");
  EXPECT_EQ(Row("bDenyColorPopupEnable"), "1");
  // Writing goes by setting, not by page. The colour popup was switched on, yet nDenyColorAction
  // stays missing although its page shows Delete, and the pages nobody touched add no rows.
  for (const char* k : {"bFileQuotaPopupEnable", "sFileQuotaPopupText", "nDenyColorAction", "sDenyColorPopupText",
                        "nFileSizeAction", "nAuthenticationDefaultAction"})
    EXPECT_EQ(Row(k), "<missing>") << k;
  // Unlike the advanced sheet, this one gives no notice after writing changes.
  EXPECT_TRUE(prompts->Asks().empty());

  // The stored values come back on the next opening.
  auto third = Sheet(cmd::ID_CONFIGURE_ACTIONS, doc_.get());
  VisitAll(*third);
  EXPECT_TRUE(Find<QRadioButton>(third->GetPage(4), CSecurityPagePrintSecurity::IDC_ALLOW)->isChecked());
  double threshold = 0;
  dynamic_cast<CQuotaActionPageQuota*>(third->GetPage(0))->m_Threshold->GetValue(threshold);
  EXPECT_EQ(threshold, 2.5);
}

TEST_F(ActionsSheetTest, AuthenticationSecurityShowsTheStoredChoiceAndCancelWritesNothing) {
  consoletest::FixtureBuilder rows = Rows();
  rows.Setting("nAuthenticationDefaultAction", "2").Setting("bAuthenticationDefaultPopupEnable", "1");
  doc_->Config().Clear();
  auto sheet = Sheet(cmd::ID_CONFIGURE_ACTIONS, doc_.get());
  VisitAll(*sheet);
  CNSFlexPropertyPage* page = sheet->GetPage(6);
  EXPECT_TRUE(Find<QRadioButton>(page, CAuthenticationDefaultPage::IDC_ALLOW)->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(page, 1055)->isChecked());
  // Delete replaces the stored choice 2 on the page only. Cancel must drop it, so the row still
  // reads 2.
  Find<QRadioButton>(page, CActionPageBase::IDC_DELETE)->click();
  sheet->OnCancel();
  EXPECT_EQ(Row("nAuthenticationDefaultAction"), "2");
}

// The settings' reread before a sheet opens, while the database refuses it: the PostgreSQL server
// refuses connections, the SQLite file was moved away, or another program holds the SQLite file
// (and the data source tells the driver to wait two minutes for it). The sheets open without
// waiting for the database, say that the settings could not be read again, and show them as they
// were read before; once the database answers again they show what it holds.
// Shows the sheet and each of its pages once.
void ShowEveryPage(CNSFlexPropertySheet& sheet) {
  // The widgets are laid out and receive their show events, but no window appears on the screen.
  // The sheet ends on its first page again.
  sheet.setAttribute(Qt::WA_DontShowOnScreen, true);
  sheet.show();
  for (int i = 0; i < sheet.GetPageCount(); ++i) {
    sheet.SetActivePage(i);
    QApplication::processEvents();
  }
  sheet.SetActivePage(0);
}

// One way for the database to fail. The name becomes the ending of the test's name, so it may hold
// only letters, digits and underscores.
struct Outage {
  const char* name;
  testdb::Kind kind;
  enum How { Refused, Moved, Locked } how;
};
// GoogleTest finds this by its name and shows the outage's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const Outage& o, std::ostream* os) { *os << o.name; }

// Stands apart from SettingsFixture and sets no locale. SetUp stores known rows while the database
// still answers, and the test itself decides when the outage starts and ends.
class SettingsOutageTest : public ::testing::TestWithParam<Outage> {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    HALD_OPEN_TEST_DB(db_, GetParam().kind, testdb::Content::Current);
    db_->BindVarnholt();
    if (GetParam().how == Outage::Locked) {
      // An administrator's data source that lets the driver wait long for a locked file.
      const std::string ini = std::getenv("ODBCINI");
      std::ifstream in(ini);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // 13 is the length of "Timeout=10000". The file must contain that text, since replace throws
      // when find comes back with npos. This has to happen before a connection is opened, so that
      // the long wait applies to it.
      text.replace(text.find("Timeout=10000"), 13, "Timeout=120000");
      testutil::WriteFile(ini, text);
      consoletest::ForgetOdbcIniAnswers();
    }
    // The connection closes at the end of SetUp, so the fixture itself holds no handle on the file
    // when it is moved or locked later.
    auto conn = db_->Open();
    consoletest::FixtureBuilder(*conn)
        .Setting("nMaximumLogRecords", "4321")
        .Setting("nDenyColorAction", "1")
        .Setting("sMFPDownloadStartTime", "4:30:0")
        .Setting("nMFPDownloadRepeatMinutesInterval", "120");
  }
  // Puts the database back even when a failed assertion left the test early. After a normal run
  // the outage is already over and the call does nothing.
  void TearDown() override { EndOutage(); }

  std::string SqliteFile() const {
    const std::string& c = db_->ConnectString();
    // 9 is the length of "Database=". From "Database=/tmp/a.db;Timeout=5" this takes "/tmp/a.db".
    // When no semicolon follows, the count is huge and substr stops at the end of the string.
    const auto from = c.find("Database=") + 9;
    return c.substr(from, c.find(';', from) - from);
  }
  void StartOutage() {
    switch (GetParam().how) {
      case Outage::Refused: db_->SetReachable(false); break;
      case Outage::Moved: std::filesystem::rename(SqliteFile(), SqliteFile() + ".away"); break;
      case Outage::Locked:
        // The connection is kept in a member because the exclusive transaction lasts only as long
        // as it is open.
        holder_ = db_->Open();
        holder_->ExecuteNative("BEGIN EXCLUSIVE");
        break;
    }
    // Set last, so EndOutage undoes only an outage that was started completely.
    out_ = true;
  }
  void EndOutage() {
    if (!out_) return;
    out_ = false;
    switch (GetParam().how) {
      case Outage::Refused: db_->SetReachable(true); break;
      case Outage::Moved: std::filesystem::rename(SqliteFile() + ".away", SqliteFile()); break;
      case Outage::Locked:
        holder_->ExecuteNative("ROLLBACK");
        holder_.reset();
        break;
    }
  }
  // Each call builds a new sheet and so goes through the reread again. The sheet is destroyed
  // without OK, so looking at it writes nothing. The text for a missing sheet makes the comparison
  // fail readably instead of using a null pointer.
  static QString MaxLogShown(CHaldconDoc& doc) {
    auto sheet = Sheet(cmd::ID_ADVANCED_SETTINGS, &doc);
    if (!sheet) return QStringLiteral("<no sheet>");
    ShowEveryPage(*sheet);
    return qobject_cast<QLineEdit*>(settings::FindItem(sheet.get(), CAdvConfigPage::IDC_MAX_LOG_RECORDS))->text();
  }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> holder_;
  bool out_ = false;
  consoletest::TempProfile profile_;
};

TEST_P(SettingsOutageTest, SheetsOpenWithTheSettingsReadBeforeAndSaySo) {
  if (testdb::RanInOwnProcess()) return;  // the console opens "Varnholt" by its name
  CHaldconDoc doc;
  doc.Config().SetDataSource(CHaldconDoc::kConnect);
  // This first reading must succeed, since it gives the document the values it has to fall back on
  // during the outage.
  EXPECT_EQ(MaxLogShown(doc), QStringLiteral("4321"));

  consoletest::PromptScope prompts;
  StartOutage();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MaxLogShown(doc), QStringLiteral("4321"));
  auto actions = Sheet(cmd::ID_CONFIGURE_ACTIONS, &doc);
  ASSERT_TRUE(actions);
  ShowEveryPage(*actions);
  // The stored action 1 is Pause. Only the advanced sheet was opened before the outage, so that
  // reading must have brought in the settings of the other sheets too.
  EXPECT_TRUE(qobject_cast<QRadioButton*>(settings::FindItem(actions->GetPage(5), CActionPageBase::IDC_PAUSE))
                  ->isChecked());
  // The printers' download schedule, which a printer's sheet opens.
  doc.RereadSettings();
  // The dialog is built directly and not by the sheet factory, so the reread was called by hand
  // just before.
  CMfpScheduleDlg schedule(&doc, nullptr);
  EXPECT_EQ(qobject_cast<QTimeEdit*>(settings::FindItem(&schedule, CMfpScheduleDlg::IDC_START))->time(),
            QTime(4, 30, 0));
  // The row holds 120 minutes and the field shows them as 2 hours.
  EXPECT_EQ(qobject_cast<QLineEdit*>(settings::FindItem(&schedule, CMfpScheduleDlg::IDC_REPEAT))->text(),
            QStringLiteral("2"));
  // A console that never read the settings shows none.
  CHaldconDoc fresh;
  fresh.Config().SetDataSource(CHaldconDoc::kConnect);
  EXPECT_EQ(MaxLogShown(fresh), QStringLiteral("0"));
  // Measured before the outage ends, so the time to restore the database does not count. With the
  // locked file, a single full wait of two minutes would already break the limit of 30 seconds.
  const auto waited = std::chrono::steady_clock::now() - start;
  EndOutage();
  EXPECT_LT(waited, std::chrono::seconds(30)) << "the sheets waited for the database";
  const std::vector<int> asked = prompts->MessageIds();
  // One message for each reread during the outage: the advanced sheet, the actions sheet, the
  // direct RereadSettings call and the sheet of the fresh document.
  EXPECT_EQ(asked, std::vector<int>(4, console::kSettingsNotReadId));
  // The check above does not stop the test, and front() on an empty list would be undefined.
  if (!asked.empty()) {
    EXPECT_NE(prompts->Asks().front().text.indexOf(QStringLiteral("could not be read")), -1);
  }

  // The temporary connection lives until the end of this statement, long enough to write the row,
  // and is closed before the next sheet opens.
  consoletest::FixtureBuilder(*db_->Open()).Setting("nMaximumLogRecords", "555");
  EXPECT_EQ(MaxLogShown(doc), QStringLiteral("555"));
  EXPECT_EQ(MaxLogShown(fresh), QStringLiteral("555"));
  // Still four, so a reread that succeeds shows no message.
  EXPECT_EQ(prompts->MessageIds().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Outages, SettingsOutageTest,
                         ::testing::Values(Outage{"postgresql_refuses", testdb::Kind::PostgreSQL, Outage::Refused},
                                           Outage{"sqlite_file_moved", testdb::Kind::SQLite, Outage::Moved},
                                           Outage{"sqlite_file_locked", testdb::Kind::SQLite, Outage::Locked}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
