#pragma once
// The small dialogs of the Users and Groups pages: a new custom user (name and password), a new
// custom group, and the amount to credit to an account or to set as its balance. The caller reads
// the members after IDOK; none of them touches the database.
#include "console/accountsettings/ModalDialog.h"
#include <memory>

class QLabel;
class TKCurrencyEdit;
class QLineEdit;

class CCustomUserDlg : public accountui::ModalDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 214;
  static constexpr int IDC_USER_NAME = 1130;
  static constexpr int IDC_PASSWORD = 1131;

  explicit CCustomUserDlg(QWidget* parent = nullptr);

  QString m_userName;
  QString m_password;

  void OnInitDialog() override;
  // The name without blanks around it; the password as typed.
  bool OnOK() override;

 private:
  QLineEdit* m_name;
  QLineEdit* m_pass;
};

class CCustomGroupDlg : public accountui::ModalDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 205;
  static constexpr int IDC_GROUP_NAME = 1116;

  explicit CCustomGroupDlg(QWidget* parent = nullptr);

  QString m_groupName;

  void OnInitDialog() override;
  bool OnOK() override;

 private:
  QLineEdit* m_name;
};

class CAddCreditDlg : public accountui::ModalDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 142;
  static constexpr int IDC_LABEL = 1007;
  static constexpr int IDC_AMOUNT = 1023;
  static constexpr int IDS_ADD_CREDITS = 57391;

  explicit CAddCreditDlg(QWidget* parent = nullptr);
  ~CAddCreditDlg() override;

  double m_amount = 5.5;
  QString m_caption;  // empty: "Add Credit to Account"
  QString m_label = QStringLiteral("Add Credits to Account:");

  void OnInitDialog() override;
  bool OnOK() override;
  TKCurrencyEdit& AmountEdit() { return *m_edit; }

 private:
  std::unique_ptr<TKCurrencyEdit> m_edit;  // goes before the dialog's children
  QLabel* m_labelCtrl;
};
