#pragma once
// "Define Trusted Domains": the rows of TrustedDomains, the domains beyond the print servers' own
// whose users and groups the console and the service list. Each Add and Remove goes to the table
// at once; the dialog ends with IDOK when a row was added or removed, else IDCANCEL.
#include <memory>
#include <string>

#include "console/accountsettings/ModalDialog.h"

class CTrustedDomainsSet;
class QLineEdit;
class QListWidget;
class QPushButton;

class TrustedDomainsDlg : public accountui::ModalDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 183;
  enum : int { IDC_LIST = 1054, IDC_ADD = 1055, IDC_REMOVE = 1056, IDC_CLOSE = 1057 };

  explicit TrustedDomainsDlg(QWidget* parent = nullptr, const std::string& connect = "ODBC;DSN=Varnholt");
  ~TrustedDomainsDlg() override;

  void OnInitDialog() override;
  void OnAdd();
  void OnRemove();
  void OnClose();
  // Closing the window or Escape close as the Close button does.
  void reject() override { OnClose(); }

  bool IsChanged() const { return m_changed; }
  QListWidget* List() const { return m_list; }

 private:
  void OnSelChange();

  std::unique_ptr<CTrustedDomainsSet> m_set;
  bool m_changed = false;
  QListWidget* m_list;
  QPushButton* m_remove;
};

// "Enter New Domain Name": one domain name, at most 50 characters.
class CDomainNameDlg : public accountui::ModalDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 184;
  static constexpr int IDC_NAME = 1059;

  explicit CDomainNameDlg(QWidget* parent = nullptr);

  // After OK: the name without leading backslashes (and blanks around it).
  QString m_name;

  bool OnOK() override;
  QLineEdit* NameEdit() const { return m_edit; }

 private:
  QLineEdit* m_edit;
};
