// The account settings page and the restrictions page driven through their controls inside the
// settings sheet: the values they hand back, the schedule lists, the unlimited case, the size
// units, the title-string dialogs and the data-exchange refusals; and their pictures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "uikit/edits/TKCurrencyEdit.h"

#include "console/accountsettings/CAccountSettings_Page.h"
#include "console/accountsettings/CAccountSettings_Sheet.h"
#include "console/accountsettings/CRestrictionsPage.h"
#include "console/accountsettings/DialogItems.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/accountsettings/ModalScript.h"

using namespace accountui;

namespace {

// Runs the two pages inside a real sheet, setting their controls as a user would and then calling
// OnOK to see what is handed back. The account page works directly in the record given to Attach,
// so many checks read that record before OK. The restrictions page takes its values through
// SetValues and returns them through GetValues, with ChangedFields telling which groups differ.
// The clock is fake, message boxes are recorded and nested dialogs are answered by a ModalScript,
// so nothing waits for a person or depends on the real time.
constexpr std::int64_t kNow = 1765000000;

class AccountPages : public ::testing::Test {
 protected:
  void SetUp() override { consoletest::EnsureApplication(); }
  static void Show(QWidget& w) {
    // Must be set before show. The widgets then count as visible and are laid out, which isVisible
    // and the focus checks need, but no window appears on the screen.
    w.setAttribute(Qt::WA_DontShowOnScreen, true);
    w.show();
    QCoreApplication::processEvents();
  }
  // A user's choice in a drop-down list (what CBN_SELCHANGE reports).
  static void Choose(QComboBox* c, int index) {
    // Changing the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the signal is sent by hand once the new index is in place.
    c->setCurrentIndex(index);
    emit c->activated(index);
  }
  template <typename W = QWidget>
  static W* Ctl(QWidget* page, int id) {
    W* w = Item<W>(page, id);
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value. A missing
    // control is therefore reported with its id, but the null pointer is still returned.
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  static QStringList Items(QComboBox* c) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return items;
  }
  consoletest::TempProfile profile_;
  consoletest::PromptScope prompts_;
  consoletest::FakeClock clock_{kNow};
};

using P = CAccountSettings_Page;

TEST_F(AccountPages, AccountPageGivesTheRecordAnAccountAndStartsUnlimited) {
  AccountSettings s;
  s.Balance = 12.5;
  s.TotalPagesPrinted = 77;
  CAccountSettings_Sheet sheet(QStringLiteral("User Settings"));
  // The page is declared after the sheet and so is destroyed first. A sheet that still had it as a
  // Qt child would try to delete an object on the stack.
  P page;
  // The page keeps the address and writes through it, so the record has to outlive the page.
  page.Attach(&s);
  sheet.AddPage(&page);
  Show(sheet);
  EXPECT_EQ(sheet.Button(CNSFlexPropertySheet::IDCANCEL)->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(sheet.Button(CNSFlexPropertySheet::ID_APPLY_NOW), nullptr);

  EXPECT_TRUE(Ctl<QRadioButton>(&page, P::IDC_UNLIMITED)->isChecked());
  EXPECT_FALSE(Ctl<QRadioButton>(&page, P::IDC_LIMITED)->isChecked());
  EXPECT_FALSE(Ctl<QCheckBox>(&page, P::IDC_SCHEDULE)->isChecked());
  for (int id : {P::IDC_BALANCE, P::IDC_SCHEDULE, P::IDC_HOW, P::IDC_UPDATE_AMOUNT, P::IDC_WHEN, P::IDC_FREQUENCY,
                 P::IDC_HOUR})
    EXPECT_FALSE(Ctl(&page, id)->isEnabled()) << id;
  EXPECT_TRUE(Ctl(&page, P::IDC_UNLIMITED)->isEnabled());
  double shown = 0;
  // The balance is shown even though the account is unlimited and its field is disabled.
  page.BalanceEdit().GetValue(shown);
  EXPECT_DOUBLE_EQ(shown, 12.5);

  ASSERT_TRUE(sheet.OnOK());
  EXPECT_EQ(sheet.result(), CNSFlexPropertySheet::IDOK);
  // Comparing the whole record proves that page tracking is switched on and the other fields keep
  // their values, including the pages printed, which this test looks for in no control.
  AccountSettings want;
  want.TrackPagesEnabled = 1;
  want.Balance = 12.5;
  want.TotalPagesPrinted = 77;
  EXPECT_EQ(s, want);
  // With tracking put back to 0, the only difference left from the saved record must be reported
  // as kAcctTrack.
  AccountSettings given = want;
  given.TrackPagesEnabled = 0;
  EXPECT_EQ(ChangedFields(given, s), kAcctTrack);
}

TEST_F(AccountPages, ScheduleCheckBoxAndWhenListFillTheLists) {
  AccountSettings s;
  s.TrackPagesEnabled = 1;
  // A limited account from the start, so the schedule check box can be used at once.
  s.BalanceEnabled = 1;
  CAccountSettings_Sheet sheet(QStringLiteral("User Settings"));
  P page;
  page.Attach(&s);
  sheet.AddPage(&page);
  Show(sheet);
  auto* check = Ctl<QCheckBox>(&page, P::IDC_SCHEDULE);
  auto* when = Ctl<QComboBox>(&page, P::IDC_WHEN);
  auto* freq = Ctl<QComboBox>(&page, P::IDC_FREQUENCY);
  auto* spec = Ctl<QComboBox>(&page, P::IDC_SPECIFIC);
  auto* hour = Ctl<QComboBox>(&page, P::IDC_HOUR);
  EXPECT_TRUE(check->isEnabled());
  EXPECT_FALSE(when->isEnabled());

  // Moves the clock on so that the time stamped by the click differs from the time the page was
  // opened.
  clock_.Set(kNow + 10);
  check->click();
  // Stored schedule values count from one because 0 means no schedule. Monthly is entry 2 in the
  // list and is stored as 3, and "Every Month" and "On the 1st Day" are entries 0 stored as 1.
  EXPECT_EQ(s.UpdateSchedule, 3);
  EXPECT_EQ(s.UpdateFrequency, 1);
  EXPECT_EQ(s.UpdateFrequencySpecific, 1);
  EXPECT_EQ(s.UpdateLastCompleted, kNow + 10);
  EXPECT_TRUE(when->isEnabled());
  EXPECT_EQ(when->currentText(), QStringLiteral("Monthly"));
  EXPECT_EQ(freq->currentText(), QStringLiteral("Every Month"));
  EXPECT_EQ(spec->currentText(), QStringLiteral("On the 1st Day"));
  EXPECT_EQ(hour->currentIndex(), 0);
  consoletest::Screenshot(&sheet, "console/account-settings-page");

  struct Case {
    int when;
    int frequencies;
    int days;
  };
  // Monthly comes last on purpose: it leaves 12 frequencies and 31 days in the lists for the
  // choices made after the loop.
  for (const Case& c : {Case{0, 31, 0}, Case{1, 8, 7}, Case{2, 12, 31}}) {
    Choose(freq, 1);  // "every 2": a new period starts again at every 1
    Choose(when, c.when);
    EXPECT_EQ(s.UpdateSchedule, c.when + 1);
    // The frequency was set to entry 1, stored as 2, just before. Choosing a period must bring
    // both the record and the list back to the first entry.
    EXPECT_EQ(s.UpdateFrequency, 1);
    EXPECT_EQ(freq->count(), c.frequencies);
    EXPECT_EQ(freq->currentIndex(), 0);
    EXPECT_EQ(spec->count(), c.days);
    EXPECT_EQ(spec->isVisible(), c.when != 0) << c.when;
    EXPECT_EQ(Items(freq), FrequencyItems(c.when));
  }
  // Entry 20 is the 21st day and is stored as 21, and frequency entry 2 is stored as 3. The hour
  // is the exception: entry 13 is stored as 13, since hours already start at zero.
  Choose(spec, 20);
  Choose(freq, 2);
  // Set after the day and frequency are chosen, so the stamp expected below can only come from one
  // of the later choices.
  clock_.Set(kNow + 20);
  Choose(hour, 13);
  Choose(Ctl<QComboBox>(&page, P::IDC_HOW), 1);
  EXPECT_EQ(s.UpdateFrequencySpecific, 21);
  EXPECT_EQ(s.UpdateFrequency, 3);
  EXPECT_EQ(s.UpdateTimeOfDay, 13);
  EXPECT_EQ(s.UpdateBalanceAction, 1);
  EXPECT_EQ(s.UpdateLastCompleted, kNow + 20);
  AccountSettings before;
  before.TrackPagesEnabled = 1;
  before.BalanceEnabled = 1;
  EXPECT_EQ(ChangedFields(before, s), kAcctSchedule | kAcctUpdateBalance | kAcctLastCompleted);

  check->click();
  // Clearing the check box sets the three values back to 0 and empties the frequency list, unlike
  // choosing unlimited, which keeps them.
  EXPECT_EQ(s.UpdateSchedule, 0);
  EXPECT_EQ(s.UpdateFrequency, 0);
  EXPECT_EQ(s.UpdateFrequencySpecific, 0);
  EXPECT_FALSE(when->isEnabled());
  EXPECT_EQ(freq->count(), 0);
}

TEST_F(AccountPages, UnlimitedDisablesButKeepsTheValuesAndOkTakesTheAmounts) {
  AccountSettings s;
  s.TrackPagesEnabled = 1;
  s.BalanceEnabled = 1;
  s.Balance = 3;
  // Stored values are one higher than list positions: schedule 2 is weekly, frequency 2 is "Every
  // 2 Weeks", and day 6 is entry 5, Friday. The old completion time of 100 makes a new stamp easy
  // to recognise.
  s.UpdateSchedule = 2;
  s.UpdateFrequency = 2;
  s.UpdateFrequencySpecific = 6;
  s.UpdateTimeOfDay = 8;
  s.UpdateBalance = 10;
  s.UpdateLastCompleted = 100;
  CAccountSettings_Sheet sheet(QStringLiteral("Group Settings"));
  P page;
  page.Attach(&s);
  sheet.AddPage(&page);
  Show(sheet);
  EXPECT_EQ(Ctl<QComboBox>(&page, P::IDC_FREQUENCY)->currentText(), QStringLiteral("Every 2 Weeks"));
  EXPECT_EQ(Ctl<QComboBox>(&page, P::IDC_SPECIFIC)->currentText(), QStringLiteral("On Friday"));
  EXPECT_EQ(Ctl<QComboBox>(&page, P::IDC_HOUR)->currentIndex(), 8);

  // Typing an update amount is a changed schedule; the balance typed is taken at once.
  page.UpdateAmountEdit().setFocus();
  // 0 to -1 selects the whole text, so the typed digits replace the old amount of 10 and are not
  // inserted into it.
  page.UpdateAmountEdit().SendMessage(TKCurrencyEdit::EM_SETSEL, 0, -1);
  QTest::keyClicks(&page.UpdateAmountEdit(), QStringLiteral("25"));
  // OK has not been pressed yet, so the amount has reached the record straight from typing.
  EXPECT_DOUBLE_EQ(s.UpdateBalance, 25);
  EXPECT_EQ(s.UpdateLastCompleted, kNow);

  Ctl<QRadioButton>(&page, P::IDC_UNLIMITED)->click();
  // Only this flag turns the limit off. The schedule stays in the record and on the disabled
  // controls, so it is still there if the limit is switched on again.
  EXPECT_EQ(s.BalanceEnabled, 0);
  for (int id : {P::IDC_BALANCE, P::IDC_SCHEDULE, P::IDC_WHEN, P::IDC_FREQUENCY, P::IDC_SPECIFIC, P::IDC_HOUR})
    EXPECT_FALSE(Ctl(&page, id)->isEnabled()) << id;
  EXPECT_TRUE(Ctl<QCheckBox>(&page, P::IDC_SCHEDULE)->isChecked());
  EXPECT_EQ(Ctl<QComboBox>(&page, P::IDC_SPECIFIC)->currentText(), QStringLiteral("On Friday"));
  consoletest::Screenshot(&sheet, "console/account-settings-unlimited");

  // Set from code while the field is disabled. OK must still read the amount from the field,
  // enabled or not.
  page.BalanceEdit().SetValue(7.25);
  ASSERT_TRUE(sheet.OnOK());
  EXPECT_DOUBLE_EQ(s.Balance, 7.25);
  EXPECT_DOUBLE_EQ(s.UpdateBalance, 25);
  EXPECT_EQ(s.UpdateSchedule, 2);
  EXPECT_EQ(s.UpdateFrequency, 2);
  EXPECT_EQ(s.UpdateFrequencySpecific, 6);
  EXPECT_EQ(s.UpdateTimeOfDay, 8);
}

using R = CRestrictionsPage;

// Opens a restrictions page the way the tests need it: values first, then the page added, then the
// sheet shown, so that the controls are filled from those values. The sheet member comes before
// the page, so the page is destroyed first.
struct RestrictionsSheet {
  explicit RestrictionsSheet(const RestrictionSettings& values) {
    page.SetValues(values);
    sheet.AddPage(&page);
    sheet.setAttribute(Qt::WA_DontShowOnScreen, true);
    sheet.show();
    QCoreApplication::processEvents();
  }
  QLineEdit* edit(int id) { return Item<QLineEdit>(&page, id); }
  QComboBox* units() { return Item<QComboBox>(&page, R::IDC_SIZE_UNIT); }
  CAccountSettings_Sheet sheet{QStringLiteral("Printer Properties")};
  CRestrictionsPage page;
};

TEST_F(AccountPages, RestrictionSizeOpensInItsUnit) {
  struct Case {
    std::int32_t bytes;
    const char* shown;
    const char* unit;
  };
  // 2048 bytes divide by 1024 and show as 2, while 1536 would be 1.5 and stays in bytes. 3145728
  // is 3 times 1048576.
  for (const Case& c : {Case{2048, "2", "Kilobytes"}, Case{1536, "1536", "Bytes"}, Case{3145728, "3", "Megabytes"},
                        Case{0, "0", "Bytes"}}) {
    RestrictionSettings v;
    v.DenySizeEnabled = 1;
    v.DenySizeBytes = c.bytes;
    RestrictionsSheet r(v);
    EXPECT_EQ(r.edit(R::IDC_SIZE)->text(), QLatin1String(c.shown)) << c.bytes;
    EXPECT_EQ(r.units()->currentText(), QLatin1String(c.unit)) << c.bytes;
    ASSERT_TRUE(r.sheet.OnOK());
    // Splitting a size into number and unit and multiplying it again must not change it, or merely
    // opening the sheet and pressing OK would count as an edit.
    EXPECT_EQ(r.page.GetValues(), v) << "opened and confirmed unchanged";
    EXPECT_EQ(r.page.ChangedFields(), 0u);
  }
}

TEST_F(AccountPages, RestrictionValuesComeBackFromTheControls) {
  RestrictionSettings v;
  RestrictionsSheet r(v);
  // With nothing denied, the detail fields are disabled but the check boxes themselves can still
  // be used.
  EXPECT_FALSE(r.edit(R::IDC_SIZE)->isEnabled());
  EXPECT_FALSE(r.edit(R::IDC_PAGES)->isEnabled());
  EXPECT_FALSE(Item(&r.page, R::IDC_TITLE_SETTINGS)->isEnabled());
  EXPECT_TRUE(Item(&r.page, R::IDC_DENY_COLOR)->isEnabled());

  Item<QCheckBox>(&r.page, R::IDC_DENY_SIZE)->click();
  EXPECT_TRUE(r.edit(R::IDC_SIZE)->isEnabled());
  EXPECT_TRUE(r.units()->isEnabled());
  r.edit(R::IDC_SIZE)->setText(QStringLiteral("2048"));
  // Changing the unit does not convert the number already typed: 2048 now means 2048 kilobytes.
  r.units()->setCurrentIndex(1);
  // A click elsewhere reads and refills the controls; number and unit keep their meaning.
  Item<QCheckBox>(&r.page, R::IDC_DENY_PAGES)->click();
  // 2048 kilobytes is also 2 megabytes, and choosing the largest unit again would show that. The
  // refill has to leave the user's own wording alone.
  EXPECT_EQ(r.edit(R::IDC_SIZE)->text(), QStringLiteral("2048"));
  EXPECT_EQ(r.units()->currentIndex(), 1);
  r.edit(R::IDC_PAGES)->setText(QStringLiteral("25"));
  Item<QCheckBox>(&r.page, R::IDC_DENY_COLOR)->click();
  consoletest::Screenshot(&r.sheet, "console/restrictions-page");
  ASSERT_TRUE(r.sheet.OnOK());
  const RestrictionSettings& got = r.page.GetValues();
  EXPECT_EQ(got.DenySizeEnabled, 1);
  // 2048 * 1024 bytes.
  EXPECT_EQ(got.DenySizeBytes, 2097152);
  EXPECT_EQ(got.DenyPagesEnabled, 1);
  EXPECT_EQ(got.DenyPagesCount, 25);
  EXPECT_EQ(got.DenyColorEnabled, 1);
  EXPECT_EQ(r.page.ChangedFields(), kDenySize | kDenyPages | kDenyColor);

  // "1.5 Megabytes" is stored as typed and reopens as the same size.
  RestrictionsSheet half(v);
  half.edit(R::IDC_SIZE)->setText(QStringLiteral("1.5"));
  half.units()->setCurrentIndex(2);
  ASSERT_TRUE(half.sheet.OnOK());
  EXPECT_EQ(half.page.GetValues().DenySizeBytes, 1572864);
  // Only the size is carried over. It is shown even though the restriction itself is switched off.
  RestrictionSettings reopened = v;
  reopened.DenySizeBytes = half.page.GetValues().DenySizeBytes;
  RestrictionsSheet again(reopened);
  // 1572864 is not a whole number of megabytes, but it is 1536 * 1024, so the same size comes back
  // in the smaller unit.
  EXPECT_EQ(again.edit(R::IDC_SIZE)->text().toStdString() + " " + again.units()->currentText().toStdString(),
            "1536 Kilobytes");
}

TEST_F(AccountPages, RestrictionRefusalsKeepTheSheetOpen) {
  struct Case {
    int control;
    const char* text;
    int unit;
    int message;
  };
  // 4294967297 is 2 to the power of 32 plus 1. 4096 megabytes is exactly 2 to the power of 32, and
  // 2097152 kilobytes is 2147483648, one past the largest 32-bit value. Text that is no number, a
  // size out of range and a fraction of a byte each have their own message.
  const Case cases[] = {
      {R::IDC_PAGES, "ten", 0, AFX_IDP_PARSE_INT},
      {R::IDC_PAGES, "2.5", 0, AFX_IDP_PARSE_INT},
      {R::IDC_PAGES, "4294967297", 0, AFX_IDP_PARSE_INT},  // would wrap to 1
      {R::IDC_SIZE, "big", 0, AFX_IDP_PARSE_REAL},
      {R::IDC_SIZE, "4096", 2, IDS_SIZE_TOO_LARGE},  // 4 GB would wrap to 0
      {R::IDC_SIZE, "2097152", 1, IDS_SIZE_TOO_LARGE},
      {R::IDC_SIZE, "0.1", 1, IDS_SIZE_NOT_WHOLE_BYTES},  // 102.4 bytes: never stored as 0 or 102
  };
  for (const Case& c : cases) {
    RestrictionSettings v;
    // Neither restriction is switched on here, so what stands in a disabled field is checked on OK
    // as well. 5 and 9 are recognisable old values.
    v.DenySizeBytes = 5;
    v.DenyPagesCount = 9;
    RestrictionsSheet r(v);
    r.edit(c.control)->setText(QLatin1String(c.text));
    r.units()->setCurrentIndex(c.unit);
    // The recorder keeps its entries over all the cases, so each case counts from where the one
    // before stopped.
    const size_t before = prompts_->Asks().size();
    EXPECT_FALSE(r.sheet.OnOK()) << c.text;
    EXPECT_TRUE(r.sheet.isVisible()) << c.text;
    // Exactly one message: the first refusal ends the exchange.
    ASSERT_EQ(prompts_->Asks().size(), before + 1) << c.text;
    EXPECT_EQ(prompts_->Asks().back().id, c.message) << c.text;
    EXPECT_EQ(prompts_->Asks().back().text, MessageText(c.message));
    EXPECT_EQ(r.page.GetValues().DenySizeBytes, 5) << c.text;
    // Corrected, the sheet closes.
    r.edit(c.control)->setText(QStringLiteral("1"));
    // The unit chosen for the case still applies, but 1 is whole and in range in each of them. A
    // refusal must leave the sheet able to try again.
    EXPECT_TRUE(r.sheet.OnOK()) << c.text;
  }
  // Zero and negative numbers are taken as typed.
  RestrictionsSheet r{RestrictionSettings()};
  r.edit(R::IDC_PAGES)->setText(QStringLiteral("-3"));
  r.edit(R::IDC_SIZE)->setText(QStringLiteral("-2"));
  r.units()->setCurrentIndex(1);
  ASSERT_TRUE(r.sheet.OnOK());
  // No lower bound of zero is enforced, and -2 kilobytes becomes -2048 bytes.
  EXPECT_EQ(r.page.GetValues().DenyPagesCount, -3);
  EXPECT_EQ(r.page.GetValues().DenySizeBytes, -2048);
}

TEST_F(AccountPages, RestrictionsNeverShownGiveBackWhatTheyWereGiven) {
  AccountSettings a;
  RestrictionSettings v;
  v.DenySizeEnabled = 1;
  v.DenySizeBytes = 1536;
  // A list with its closing semicolon, to show that the text is not split and joined again on the
  // way through.
  v.DenyExtensionsList = "A;B;";
  CAccountSettings_Sheet sheet(QStringLiteral("User Settings"));
  P account;
  account.Attach(&a);
  CRestrictionsPage restrictions;
  restrictions.SetValues(v);
  // The first page added is the one shown, so the restrictions page stays in the background for
  // the whole test.
  sheet.AddPage(&account);
  sheet.AddPage(&restrictions);
  Show(sheet);
  ASSERT_TRUE(sheet.OnOK());
  // A page that was never shown has no filled controls to read. OK must skip the exchange for it,
  // or the given values would be replaced by whatever the empty fields hold.
  EXPECT_FALSE(restrictions.WasShown());
  EXPECT_EQ(restrictions.GetValues(), v);
  EXPECT_EQ(restrictions.ChangedFields(), 0u);
}

TEST_F(AccountPages, TitleStringsAreKeptInUpperCase) {
  RestrictionSettings v;
  v.DenyExtensionsEnabled = 1;
  v.DenyExtensionsList = "OLD;";
  RestrictionsSheet r(v);
  ASSERT_TRUE(Item(&r.page, R::IDC_TITLE_SETTINGS)->isEnabled());
  ModalScript script;
  // Collected inside the dialog and compared after it closes.
  QStringList shownAtOpen;
  // One step answers the list dialog and three answer the text dialogs. A step ends its dialog
  // with OK unless false follows it, as it does for the last one.
  script
      .On<CDocTitleRestrictionDlg>(
          [&](CDocTitleRestrictionDlg& d) {
            for (int i = 0; i < d.List()->count(); ++i) shownAtOpen << d.List()->item(i)->text();
            // Remove with nothing selected: a message, nothing changes.
            d.List()->setCurrentRow(-1);
            Item<QPushButton>(&d, CDocTitleRestrictionDlg::IDC_REMOVE)->click();
            EXPECT_EQ(d.List()->count(), 1);
            d.List()->setCurrentRow(0);
            Item<QPushButton>(&d, CDocTitleRestrictionDlg::IDC_REMOVE)->click();
            EXPECT_EQ(d.List()->count(), 0);
            // Each click opens a text dialog and returns when its step is done. The first two add
            // "Report" and "memo", and the third is cancelled.
            Item<QPushButton>(&d, CDocTitleRestrictionDlg::IDC_ADD)->click();
            Item<QPushButton>(&d, CDocTitleRestrictionDlg::IDC_ADD)->click();
            Item<QPushButton>(&d, CDocTitleRestrictionDlg::IDC_ADD)->click();  // cancelled: nothing added
            consoletest::Screenshot(&d, "console/title-strings-dialog");
          })
      .On<CSearchStringDlg>([](CSearchStringDlg& d) {
        d.TextEdit()->setText(QStringLiteral("Report"));
        consoletest::Screenshot(&d, "console/search-string-dialog");
      })
      .On<CSearchStringDlg>([](CSearchStringDlg& d) { d.TextEdit()->setText(QStringLiteral("memo")); })
      .On<CSearchStringDlg>([](CSearchStringDlg& d) { d.TextEdit()->setText(QStringLiteral("lost")); }, false);
  // The steps run in the order the dialogs open: the list dialog's step runs first and opens the
  // search-string dialogs from inside it.
  r.page.OnTitleSettings();
  // The closing semicolon of "OLD;" does not produce an empty second entry.
  EXPECT_EQ(shownAtOpen, QStringList{"OLD"});
  EXPECT_EQ(prompts_->MessageIds(), std::vector<int>{IDS_SELECT_ITEM_TO_REMOVE});
  ASSERT_TRUE(r.sheet.OnOK());
  // Entries come back in upper case, in the order they were added, each closed by a semicolon.
  EXPECT_EQ(r.page.GetValues().DenyExtensionsList, "REPORT;MEMO;");
  EXPECT_EQ(r.page.ChangedFields(), kDenyTitles);

  // Cancel keeps the list; an empty list is an empty text.
  RestrictionsSheet again(v);
  {
    // Each script lives in its own block and is gone before the next one starts.
    ModalScript cancel;
    // The list is emptied before the dialog is cancelled, so the edit exists but must not reach
    // the page.
    cancel.On<CDocTitleRestrictionDlg>([](CDocTitleRestrictionDlg& d) { d.List()->clear(); }, false);
    again.page.OnTitleSettings();
  }
  EXPECT_EQ(again.page.GetValues().DenyExtensionsList, "OLD;");
  {
    ModalScript empty;
    empty.On<CDocTitleRestrictionDlg>([](CDocTitleRestrictionDlg& d) { d.List()->clear(); });
    again.page.OnTitleSettings();
  }
  ASSERT_TRUE(again.sheet.OnOK());
  EXPECT_EQ(again.page.GetValues().DenyExtensionsList, "");
}

TEST_F(AccountPages, TitleListKeepsToItsColumnWidth) {
  CDocTitleRestrictionDlg d;
  // The pieces are 200 letters, an empty one and "b"; the text after the last semicolon is empty
  // too.
  d.m_list = QString(200, QLatin1Char('a')) + QLatin1Char(';') + QLatin1String(";b;");
  // Called directly, as the dialog is never run modally here; it fills the list from m_list.
  d.OnInitDialog();
  EXPECT_EQ(d.List()->count(), 2) << "empty pieces are dropped";
  ModalScript script;
  // Each entry costs its length plus one semicolon. The 60 letters would bring the list to 264
  // characters, over the limit of 255, while 51 letters cost 52 and give 201 + 2 + 52 = 255.
  script.On<CSearchStringDlg>([](CSearchStringDlg& s) { s.TextEdit()->setText(QString(60, QLatin1Char('x'))); })
      .On<CSearchStringDlg>([](CSearchStringDlg& s) { s.TextEdit()->setText(QString(51, QLatin1Char('y'))); });
  d.OnAdd();  // 201 + 2 + 61 characters: refused
  EXPECT_EQ(d.List()->count(), 2);
  EXPECT_EQ(prompts_->MessageIds(), std::vector<int>{IDS_TITLE_LIST_TOO_LONG});
  d.OnAdd();  // exactly 255
  ASSERT_EQ(d.List()->count(), 3);
  // Accepting writes the entries back to m_list, where the full length can be measured.
  d.accept();
  EXPECT_EQ(d.m_list.size(), 255);
  CSearchStringDlg s;
  // One entry of 254 characters and its semicolon fill the 255 exactly, so a longer text could
  // never be added.
  EXPECT_EQ(s.TextEdit()->maxLength(), 254);
}

}  // namespace
