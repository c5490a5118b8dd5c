/*
 * Runs each settings sheet or dialog as one blocking call: the caller's values are loaded before
 * it opens and taken back after it closes with IDOK. Any other result returns false before the
 * first write, so the caller's arguments stay as they were. The account page edits an attached
 * block in place, while the other pages and dialogs carry their values in members. The last
 * function binds these calls into the table the Users page shares.
 */
#include "console/accountsettings/AccountSheets.h"

#include "console/accountsettings/CAccountSettings_Page.h"
#include "console/accountsettings/CAccountSettings_Sheet.h"
#include "console/accountsettings/CCustomUserDlg.h"
#include "console/accountsettings/CPrimaryGroupPage.h"
#include "console/accountsettings/CRestrictionsPage.h"
#include "console/accountsettings/DialogItems.h"
#include "console/users/CUsersPage.h"

namespace accountui {

bool RunQuotaSettingsSheet(QWidget* parent, const QString& title, QuotaSettings& settings, std::string* password) {
  // The account page writes into this copy while the user edits, so a cancelled sheet leaves
  // `settings` alone. It is declared before the page and so outlives the pointer given to Attach.
  AccountSettings account = AccountSettings::From(settings);
  // Declared first, the sheet is destroyed last: the pages leave it before it goes.
  CAccountSettings_Sheet sheet(title, parent);
  CAccountSettings_Page accountPage;
  CRestrictionsPage restrictionsPage;
  CUserPasswordPage passwordPage;
  accountPage.Attach(&account);
  restrictionsPage.SetValues(RestrictionSettings::From(settings));
  sheet.AddPage(&accountPage);
  sheet.AddPage(&restrictionsPage);
  // Without `password` the page is built but not added, so the sheet does not show it.
  if (password) {
    passwordPage.m_password = QString::fromStdString(*password);
    sheet.AddPage(&passwordPage);
  }
  if (RunModal(sheet) != IDOK) return false;
  account.To(settings);
  restrictionsPage.GetValues().To(settings);
  // `password` may point into the very record behind `settings`; neither To writes a password, so
  // nothing is overwritten.
  if (password) *password = passwordPage.m_password.toStdString();
  return true;
}

// `reset` is only an output: its incoming value is not shown, and after a cancel it is unchanged.
bool RunPrimaryGroupSheet(QWidget* parent, const QString& title, const QStringList& groups, int& index, bool& reset) {
  CAccountSettings_Sheet sheet(title, parent);
  CPrimaryGroupPage page;
  page.m_groups = groups;
  page.m_nSelected = index;
  sheet.AddPage(&page);
  if (RunModal(sheet) != IDOK) return false;
  index = page.m_nSelected;
  reset = page.m_bReset;
  return true;
}

bool RunAmountDialog(QWidget* parent, const QString& caption, const QString& label, double& amount) {
  CAddCreditDlg dlg(parent);
  dlg.m_caption = caption;
  dlg.m_label = label;
  dlg.m_amount = amount;
  if (dlg.DoModal() != IDOK) return false;
  amount = dlg.m_amount;
  return true;
}

bool RunCustomUserDialog(QWidget* parent, QString& name, QString& password) {
  CCustomUserDlg dlg(parent);
  dlg.m_userName = name;
  dlg.m_password = password;
  if (dlg.DoModal() != IDOK) return false;
  name = dlg.m_userName;
  password = dlg.m_password;
  return true;
}

bool RunCustomGroupDialog(QWidget* parent, QString& name) {
  CCustomGroupDlg dlg(parent);
  dlg.m_groupName = name;
  if (dlg.DoModal() != IDOK) return false;
  name = dlg.m_groupName;
  return true;
}

// Only empty slots are filled, so a second call changes nothing.
void InstallUsersPageDialogs() {
  UsersPageDialogs& d = CUsersPage::Dialogs();
  if (!d.amount) d.amount = RunAmountDialog;
  if (!d.settings)
    d.settings = [](QWidget* parent, const QString& title, UserRecord& record, bool oneUser) {
      // The record is edited through its quota settings part. The password page appears only for a
      // single user, since one password cannot stand for several.
      return RunQuotaSettingsSheet(parent, title, record, oneUser ? &record.Password : nullptr);
    };
  if (!d.primaryGroup) d.primaryGroup = RunPrimaryGroupSheet;
  if (!d.customUser) d.customUser = RunCustomUserDialog;
  // The groups page opens the same sheet without the password page.
  if (!d.groupSettings)
    d.groupSettings = [](QWidget* parent, const QString& title, GroupRecord& record) {
      return RunQuotaSettingsSheet(parent, title, record, nullptr);
    };
  if (!d.customGroup) d.customGroup = RunCustomGroupDialog;
}

}  // namespace accountui
