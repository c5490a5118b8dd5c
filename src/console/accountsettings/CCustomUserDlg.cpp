// The toolkit's types go before the ODBC headers, which define BOOL as a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include "console/accountsettings/CCustomUserDlg.h"

#include <QLabel>
#include <QLineEdit>

#include "console/accountsettings/AccountLogic.h"
#include "console/accountsettings/DialogItems.h"

using namespace accountui;

// The edits stop at kUserNameWidth and kPasswordWidth characters; QLineEdit also cuts longer text
// put in by OnInitDialog, so preset members must fit.
CCustomUserDlg::CCustomUserDlg(QWidget* parent)
    : ModalDialog(IDD, QStringLiteral("Custom user"), QSize(330, 128), parent) {
  QLabel* name = Label(this, IDC_STATIC, QStringLiteral("User Name:"), QRect(12, 14, 90, 22));
  m_name = Edit(this, IDC_USER_NAME, QRect(106, 14, 212, 22), kUserNameWidth);
  QLabel* pass = Label(this, IDC_STATIC, QStringLiteral("Password:"), QRect(12, 46, 90, 22));
  m_pass = Edit(this, IDC_PASSWORD, QRect(106, 46, 212, 22), kPasswordWidth);
  m_pass->setEchoMode(QLineEdit::Password);
  name->setBuddy(m_name);
  pass->setBuddy(m_pass);
  AddOkCancel(QRect(142, 90, 84, 25), QRect(234, 90, 84, 25));
}

void CCustomUserDlg::OnInitDialog() {
  m_name->setText(m_userName);
  m_pass->setText(m_password);
}

// A name of blanks alone leaves m_userName empty and OnOK still returns true, so the caller must
// expect an empty name.
bool CCustomUserDlg::OnOK() {
  m_userName = m_name->text().trimmed();
  m_password = m_pass->text();
  return true;
}

CCustomGroupDlg::CCustomGroupDlg(QWidget* parent)
    : ModalDialog(IDD, QStringLiteral("Custom group"), QSize(330, 110), parent) {
  Label(this, IDC_STATIC, QStringLiteral("Enter name of a new custom group"), QRect(12, 12, 306, 20));
  m_name = Edit(this, IDC_GROUP_NAME, QRect(12, 36, 306, 22), kCustomGroupNameWidth);
  AddOkCancel(QRect(142, 74, 84, 25), QRect(234, 74, 84, 25));
}

void CCustomGroupDlg::OnInitDialog() { m_name->setText(m_groupName); }

bool CCustomGroupDlg::OnOK() {
  m_groupName = m_name->text().trimmed();
  return true;
}

CAddCreditDlg::CAddCreditDlg(QWidget* parent)
    : ModalDialog(IDD, QStringLiteral("Add Credit to Account"), QSize(360, 96), parent),
      m_edit(std::make_unique<TKCurrencyEdit>()) {
  m_labelCtrl = Label(this, IDC_LABEL, QStringLiteral("Credits to add:"), QRect(8, 16, 196, 22),
                      Qt::AlignRight | Qt::AlignVCenter);
  // This plain edit only holds the place and id until OnInitDialog puts the currency edit there.
  Edit(this, IDC_AMOUNT, QRect(210, 16, 138, 22));
  AddOkCancel(QRect(172, 60, 84, 25), QRect(264, 60, 84, 25));
}

// Defined here, where TKCurrencyEdit is complete: the header only declares it, and unique_ptr
// needs the whole type to delete it.
CAddCreditDlg::~CAddCreditDlg() = default;

void CAddCreditDlg::OnInitDialog() {
  if (!m_caption.isEmpty()) setWindowTitle(m_caption);
  m_edit->SetValue(m_amount, FALSE);
  // The IsWindow test keeps a repeated run from replacing the item again. After a successful
  // replacement the edit is named by its id, "1023".
  if (!m_edit->IsWindow() && m_edit->ReplaceDialogItem(this, IDC_AMOUNT))
    m_edit->setObjectName(QString::number(IDC_AMOUNT));
  m_labelCtrl->setText(m_label);
  m_edit->setFocus();
}

// Writes the edit's value back to m_amount, the member OnInitDialog started from, so a reused
// dialog opens with the last amount.
bool CAddCreditDlg::OnOK() {
  m_edit->GetValue(m_amount);
  return true;
}
