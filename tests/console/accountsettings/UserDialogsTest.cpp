// The user and group dialogs driven through their controls: the primary group chosen from a
// sorted list, the password, custom user and group names, the credit amount, and the users-page
// setting kept in the profile; and their pictures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "uikit/edits/TKCurrencyEdit.h"

#include "console/CHaldconDoc.h"
#include "console/CMainFrame.h"
#include "console/Profile.h"
#include "console/accountsettings/AccountLogic.h"
#include "console/accountsettings/AccountSheets.h"
#include "console/accountsettings/CRestrictionsPage.h"
#include "console/accountsettings/CAccountSettings_Sheet.h"
#include "console/accountsettings/CCustomUserDlg.h"
#include "console/accountsettings/CPrimaryGroupPage.h"
#include "console/accountsettings/CUsersPageSettings.h"
#include "console/accountsettings/DialogItems.h"
#include "console/accountsettings/ModalScript.h"
#include "console/support/ConsoleTestSupport.h"
#include "db/DbHelpers.h"
#include "support/TestDb.h"

using namespace accountui;

namespace {

// Drives the account pages and dialogs through their real controls, looked up by control id, and
// checks what OK takes over and what Cancel leaves alone. Pages are put on a sheet, shown off
// screen and closed by calling OnOK or OnCancel directly; dialogs run through DoModal, which a
// ModalScript step queued beforehand answers. The fixture's tests work on a temporary profile. The
// tests after it build their own surroundings: one follows the users-page setting into a
// document's user loads, the other runs the whole quota sheet on a record.
class AccountDialogs : public ::testing::Test {
 protected:
  void SetUp() override { consoletest::EnsureApplication(); }
  static void Show(QWidget& w) {
    // The attribute must be set before show(), or a real window would appear. Processing events
    // afterwards delivers what showing the widget has queued.
    w.setAttribute(Qt::WA_DontShowOnScreen, true);
    w.show();
    QCoreApplication::processEvents();
  }
  consoletest::TempProfile profile_;
  consoletest::PromptScope prompts_;
};

TEST_F(AccountDialogs, PrimaryGroupListIsSortedAndReturnsTheArrayIndex) {
  struct Case {
    int preselected;
    const char* choose;  // null: deselect everything
    bool reset;
    int want;
  };
  // The groups are Zeta 0, Alpha 1, Mid 2 in the array, but the list shows Alpha, Mid, Zeta.
  // Choosing Mid, the second line, must therefore give 2 and not 1; choosing nothing gives -1.
  const Case cases[] = {{0, "Zeta", false, 0}, {0, "Mid", true, 2}, {1, nullptr, false, -1}, {-1, "Alpha", false, 1}};
  for (const Case& c : cases) {
    CAccountSettings_Sheet sheet(QStringLiteral("Select primary group"));
    // Declared after the sheet, so it is destroyed first. A Qt parent that went first would delete
    // its children, and this page lives on the stack.
    CPrimaryGroupPage page;
    page.m_groups = {QStringLiteral("Zeta"), QStringLiteral("Alpha"), QStringLiteral("Mid")};
    page.m_nSelected = c.preselected;
    sheet.AddPage(&page);
    Show(sheet);
    QTreeWidget* list = page.List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Alpha"));
    EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("Zeta"));
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Group Name"));
    const QList<QTreeWidgetItem*> pre = list->selectedItems();
    // With -1 there is no group to compare with, so the preselection is checked only for a real
    // index.
    if (c.preselected >= 0) {
      ASSERT_EQ(pre.size(), 1);
      EXPECT_EQ(pre.first()->text(0), page.m_groups[c.preselected]);
    }
    // True for the first case only, so the picture is taken once.
    if (c.preselected == 0 && !c.reset) consoletest::Screenshot(&sheet, "console/primary-group-page");
    // The preselected line has to go first, or the case that chooses nothing would still return
    // it.
    list->clearSelection();
    if (c.choose)
      for (QTreeWidgetItem* item : list->findItems(QLatin1String(c.choose), Qt::MatchExactly)) item->setSelected(true);
    if (c.reset) Item<QCheckBox>(&page, CPrimaryGroupPage::IDC_RESET)->click();
    ASSERT_TRUE(sheet.OnOK());
    EXPECT_EQ(page.m_nSelected, c.want) << c.preselected;
    EXPECT_EQ(page.m_bReset, c.reset);
  }
}

TEST_F(AccountDialogs, PasswordPageShowsAndTakesThePasswordAsTyped) {
  CAccountSettings_Sheet sheet(QStringLiteral("User Settings"));
  CUserPasswordPage page;
  page.m_password = QStringLiteral("old one");
  sheet.AddPage(&page);
  Show(sheet);
  auto* edit = Item<QLineEdit>(&page, CUserPasswordPage::IDC_PASSWORD);
  EXPECT_EQ(edit->text(), QStringLiteral("old one"));
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);  // not shown while typed
  EXPECT_EQ(edit->maxLength(), kPasswordWidth);
  // The blanks at both ends are part of the password and must survive OK, unlike those of the
  // names in the next test.
  edit->setText(QStringLiteral(" s3cret "));
  consoletest::Screenshot(&sheet, "console/password-page");
  ASSERT_TRUE(sheet.OnOK());
  EXPECT_EQ(page.m_password, QStringLiteral(" s3cret "));
}

TEST_F(AccountDialogs, CustomNamesAreTrimmedAndKeepToTheirColumns) {
  struct Case {
    const char* typed;
    const char* name;
  };
  for (const Case& c : {Case{"  bob  ", "bob"}, Case{"   ", ""}, Case{"\tann lee ", "ann lee"}}) {
    ModalScript script;
    // Capturing by reference is sound because the step runs inside DoModal below, within the same
    // pass of the loop.
    script.On<CCustomUserDlg>([&](CCustomUserDlg& d) {
      Item<QLineEdit>(&d, CCustomUserDlg::IDC_USER_NAME)->setText(QLatin1String(c.typed));
      // Typed with blanks to show that only the name is trimmed.
      Item<QLineEdit>(&d, CCustomUserDlg::IDC_PASSWORD)->setText(QStringLiteral(" pw "));
    });
    CCustomUserDlg user;
    ASSERT_EQ(user.DoModal(), IDOK);
    EXPECT_EQ(user.m_userName, QLatin1String(c.name));
    EXPECT_EQ(user.m_password, QStringLiteral(" pw "));

    // The user step has been taken off the queue by now, so this one answers the group dialog.
    script.On<CCustomGroupDlg>(
        [&](CCustomGroupDlg& d) { Item<QLineEdit>(&d, CCustomGroupDlg::IDC_GROUP_NAME)->setText(QLatin1String(c.typed)); });
    CCustomGroupDlg group;
    ASSERT_EQ(group.DoModal(), IDOK);
    EXPECT_EQ(group.m_groupName, QLatin1String(c.name));
  }
  // These two dialogs are never run; they serve for the field limits and, at the end, the
  // pictures.
  CCustomUserDlg user;
  EXPECT_EQ(Item<QLineEdit>(&user, CCustomUserDlg::IDC_USER_NAME)->maxLength(), kUserNameWidth);
  EXPECT_EQ(Item<QLineEdit>(&user, CCustomUserDlg::IDC_PASSWORD)->maxLength(), kPasswordWidth);
  CCustomGroupDlg group;
  auto* name = Item<QLineEdit>(&group, CCustomGroupDlg::IDC_GROUP_NAME);
  // The line edit cuts the 100 letters to its maximum length. With the five characters of the
  // prefix in front, the result must be exactly kGroupKeyWidth long.
  name->setText(QString(100, QLatin1Char('g')));
  EXPECT_EQ(("*Zel\\" + name->text()).size(), kGroupKeyWidth) << "the group's key fits a user's Group column";
  // Cancel leaves the members empty.
  ModalScript script;
  // Each script in the loop cleared the modal runner when it was destroyed, so a new one is needed
  // here. The closing false makes the step reject the dialog.
  script.On<CCustomUserDlg>(
      [](CCustomUserDlg& d) { Item<QLineEdit>(&d, CCustomUserDlg::IDC_USER_NAME)->setText(QStringLiteral("x")); },
      false);
  CCustomUserDlg cancelled;
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  EXPECT_TRUE(cancelled.m_userName.isEmpty());
  consoletest::Screenshot(&user, "console/custom-user-dialog");
  consoletest::Screenshot(&group, "console/custom-group-dialog");
}

TEST_F(AccountDialogs, AddCreditTakesTheAmountOnOkOnly) {
  CAddCreditDlg d;
  EXPECT_DOUBLE_EQ(d.m_amount, 5.5);
  EXPECT_EQ(d.m_label, QStringLiteral("Add Credits to Account:"));
  ModalScript script;
  script.On<CAddCreditDlg>([](CAddCreditDlg& dlg) {
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Add Credit to Account"));
    // Read back from the control, so this checks that the default amount reached the field and not
    // just the member.
    double shown = 0;
    dlg.AmountEdit().GetValue(shown);
    EXPECT_DOUBLE_EQ(shown, 5.5);
    EXPECT_EQ(Item<QLabel>(&dlg, CAddCreditDlg::IDC_LABEL)->text(), QStringLiteral("Add Credits to Account:"));
    consoletest::Screenshot(&dlg, "console/add-credit-dialog");
    dlg.AmountEdit().SetValue(12.75);
  });
  ASSERT_EQ(d.DoModal(), IDOK);
  EXPECT_DOUBLE_EQ(d.m_amount, 12.75);

  CAddCreditDlg set;
  // Caption, label and amount are set before DoModal, because the step already sees the dialog
  // initialised with them.
  set.m_caption = QStringLiteral("Set Account Balance");
  set.m_label = QStringLiteral("New balance:");
  set.m_amount = 3;
  script.On<CAddCreditDlg>(
      [](CAddCreditDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Set Account Balance"));
        EXPECT_EQ(Item<QLabel>(&dlg, CAddCreditDlg::IDC_LABEL)->text(), QStringLiteral("New balance:"));
        // The 99 typed here is dropped on Cancel, and m_amount keeps its 3.
        dlg.AmountEdit().SetValue(99);
      },
      false);
  EXPECT_EQ(set.DoModal(), IDCANCEL);
  EXPECT_DOUBLE_EQ(set.m_amount, 3);
}

TEST_F(AccountDialogs, UsersPageSettingLivesInTheProfile) {
  {
    // A new object takes its value from the profile, so the checks below build a fresh one after
    // each write.
    CUsersPageSettings missing;
    EXPECT_TRUE(missing.m_bShowGroupDefaults) << "a missing value counts as 1";
  }
  console::WriteProfileInt("Settings", "ShowGroupDefaults", 7);
  EXPECT_FALSE(CUsersPageSettings().m_bShowGroupDefaults) << "only 1 switches it on";
  // Back to 1, so the box starts checked and the click below switches it off.
  console::WriteProfileInt("Settings", "ShowGroupDefaults", 1);

  CAccountSettings_Sheet sheet(QStringLiteral("User Interface Settings"));
  CUsersPageSettings page;
  sheet.AddPage(&page);
  Show(sheet);
  auto* box = Item<QCheckBox>(&page, CUsersPageSettings::IDC_SHOW_GROUP_DEFAULTS);
  EXPECT_TRUE(box->isChecked());
  consoletest::Screenshot(&sheet, "console/users-page-settings");
  box->click();
  ASSERT_TRUE(sheet.OnOK());
  // The default of -1 tells a stored 0 from a value that was never written.
  EXPECT_EQ(console::GetProfileInt("Settings", "ShowGroupDefaults", -1), 0);
  EXPECT_FALSE(CUsersPageSettings().m_bShowGroupDefaults);

  // Cancel writes nothing.
  CAccountSettings_Sheet again(QStringLiteral("User Interface Settings"));
  CUsersPageSettings second;
  again.AddPage(&second);
  Show(again);
  // The stored value is 0, so this click checks the box; if Cancel saved it, the profile would
  // hold 1.
  Item<QCheckBox>(&second, CUsersPageSettings::IDC_SHOW_GROUP_DEFAULTS)->click();
  again.OnCancel();
  EXPECT_EQ(console::GetProfileInt("Settings", "ShowGroupDefaults", -1), 0);
}

}  // namespace

namespace {

// The setting reaches the user loads: with it on, a load reads each user's groups; switched off on
// the page, the next load of the same document does not.
TEST(AccountDialogsLoad, TheNextUserLoadTakesTheSettingUp) {
  consoletest::EnsureApplication();
  consoletest::TempProfile profile;
  std::unique_ptr<testdb::TestDb> db;
  HALD_OPEN_TEST_DB(db, testdb::Kind::SQLite, testdb::Content::Current);
  auto conn = db->Open();
  auto dir = std::make_shared<platform::FakeDirectory>();
  // The directory is set for the whole process, so the end of the test takes it out again. The
  // controller cache is cleared both times, so that nothing cached carries over from one directory
  // to the other.
  platform::SetDirectory(dir);
  ResetDomainControllerCacheForTesting();
  consoletest::FixtureBuilder(*conn, dir.get()).PrintServer("PS1").DirectoryGroup("PS1", "Staff").DirectoryUser(
      "PS1", "ann", {"Staff"});
  {
    // The block destroys the frame and the document before the directory is removed.
    CHaldconDoc doc;
    doc.SetConnectString(db->RecordsetConnect());
    CMainFrame frame(&doc);
    int loads = 0;
    // Adds 1 for each notification with code 7 and 0 for others; groupsOf waits on this count.
    QObject::connect(&doc, &CHaldconDoc::dataChanged, [&](quint32 code, quintptr, QObject*) { loads += code == 7; });
    ASSERT_TRUE(doc.OnNewDocument());
    // Starts a refresh and returns how many groups ann has after it. The caller passes the running
    // number of the load, 1 and then 2, so that data left from the first load cannot satisfy the
    // second wait.
    auto groupsOf = [&](int load) {
      UserList users;
      doc.RefreshUsers(users, kAllKinds, true);
      EXPECT_TRUE(consoletest::WaitUntil([&] { return loads == load && doc.Users().IsLoaded(); }));
      std::shared_ptr<UserRecord> ann;
      EXPECT_TRUE(doc.Users().FindUser("PS1\\ann", ann));
      // If ann is missing the answer is 99, which matches neither expected count, so the test
      // fails without following a null pointer.
      return ann ? ann->WindowsGroups.size() : 99u;
    };
    EXPECT_EQ(groupsOf(1), 1u);

    CAccountSettings_Sheet sheet(QStringLiteral("User Interface Settings"));
    CUsersPageSettings page;
    sheet.AddPage(&page);
    sheet.setAttribute(Qt::WA_DontShowOnScreen, true);
    sheet.show();
    QCoreApplication::processEvents();
    // The fresh profile has no value yet, which counts as on, so one click switches the setting
    // off.
    Item<QCheckBox>(&page, CUsersPageSettings::IDC_SHOW_GROUP_DEFAULTS)->click();
    ASSERT_TRUE(sheet.OnOK());
    // The same document and frame are still in use, so the setting takes effect without a restart.
    EXPECT_EQ(groupsOf(2), 0u);
  }
  platform::SetDirectory(nullptr);
  ResetDomainControllerCacheForTesting();
}

}  // namespace

namespace {

// The user sheet as the Users page opens it: the record changes on OK only.
TEST(AccountSheets, UserSheetWritesTheRecordBackOnOkOnly) {
  consoletest::EnsureApplication();
  consoletest::TempProfile profile;
  consoletest::PromptScope prompts;
  UserRecord record;
  record.DenySizeEnabled = 1;
  record.DenySizeBytes = 2048;
  record.Balance = 4;
  record.Password = "pw";
  // Builds a step that edits two pages and then closes the sheet. The inner lambda copies `ok`,
  // because drive has returned long before the step runs.
  auto drive = [](bool ok) {
    return [ok](QDialog& d) {
      auto& sheet = dynamic_cast<CAccountSettings_Sheet&>(d);
      sheet.setAttribute(Qt::WA_DontShowOnScreen, true);
      sheet.show();
      EXPECT_EQ(sheet.GetPageCount(), 3);
      sheet.SetActivePage(1);
      QCoreApplication::processEvents();
      // The size 3 with the unit at index 2 is stored as 3 * 1024 * 1024 = 3145728 bytes.
      Item<QLineEdit>(sheet.GetPage(1), CRestrictionsPage::IDC_SIZE)->setText(QStringLiteral("3"));
      Item<QComboBox>(sheet.GetPage(1), CRestrictionsPage::IDC_SIZE_UNIT)->setCurrentIndex(2);
      sheet.SetActivePage(2);
      QCoreApplication::processEvents();
      Item<QLineEdit>(sheet.GetPage(2), CUserPasswordPage::IDC_PASSWORD)->setText(QStringLiteral("new"));
      if (ok) sheet.OnOK();
      else sheet.OnCancel();
      return sheet.result();
    };
  };
  ModalScript script;
  // Both runs make the same edits, so the way the sheet is closed is the only difference between
  // them.
  script.Then(drive(false)).Then(drive(true));
  const UserRecord before = record;
  // The password travels as a pointer of its own beside the record, so its being left alone on
  // Cancel is checked separately.
  EXPECT_FALSE(RunQuotaSettingsSheet(nullptr, QStringLiteral("Settings for ann"), record, &record.Password));
  EXPECT_EQ(record.DenySizeBytes, before.DenySizeBytes);
  EXPECT_EQ(record.TrackPagesEnabled, 0);
  EXPECT_EQ(record.Password, "pw");
  EXPECT_TRUE(RunQuotaSettingsSheet(nullptr, QStringLiteral("Settings for ann"), record, &record.Password));
  // No step touches this setting, yet it goes from 0 to 1 on OK; after Cancel it was still 0.
  EXPECT_EQ(record.TrackPagesEnabled, 1);
  EXPECT_EQ(record.DenySizeBytes, 3145728);
  // The steps leave the first page alone, and the balance comes back from OK unchanged.
  EXPECT_EQ(record.Balance, 4);
  EXPECT_EQ(record.Password, "new");
}

}  // namespace
