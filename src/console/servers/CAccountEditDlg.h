#pragma once
// The account dialog: the account's name (at most 50 characters) and its password. OK stores
// both into the record it was given; Cancel leaves the record alone.
#include <QDialog>
#include <functional>

struct AccountRecord;
class QLineEdit;

class CAccountEditDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 162;
  static constexpr int IDC_NAME = 1021;
  static constexpr int IDC_PASSWORD = 1022;
  static constexpr int kMaxName = 50;

  CAccountEditDlg(AccountRecord* record, QWidget* parent = nullptr);
  // 1 (OK) when the record took the edits, 2 (Cancel) otherwise; no record: 2 at once.
  int DoModal();
  // The OK button's work: the edits go into the record and the dialog ends with 1.
  void OnOK();
  QLineEdit* NameEdit() const { return m_name; }
  QLineEdit* PasswordEdit() const { return m_password; }

  // Runs the dialog in place of exec() (tests fill the edits and press a button); null restores exec().
  static void SetRunner(std::function<int(CAccountEditDlg&)> runner);

 private:
  AccountRecord* m_record;
  QLineEdit* m_name;
  QLineEdit* m_password;
};
