#pragma once
// Property pages of the user sheets: the primary group chosen from a list of groups (with the
// choice of taking over that group's settings), and the user's password. The caller fills the
// members before the sheet runs and reads them after OK; neither page touches the database.
#include <QStringList>

#include "console/flex/CNSFlexPropertyPage.h"

class QCheckBox;
class QLineEdit;
class QTreeWidget;

class CPrimaryGroupPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 206;
  static constexpr int IDC_GROUPS = 1093;
  static constexpr int IDC_RESET = 1117;
  static constexpr int IDS_GROUP_NAME = 57360;

  explicit CPrimaryGroupPage(QWidget* parent = nullptr);

  // The groups' display texts (index = item data) and the chosen index (-1: none).
  QStringList m_groups;
  int m_nSelected = -1;
  // Take the chosen group's settings over into the user.
  bool m_bReset = false;

  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  bool OnApply() override;
  QTreeWidget* List() const { return m_list; }

 private:
  QTreeWidget* m_list;
  QCheckBox* m_reset;
};

class CUserPasswordPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 215;
  static constexpr int IDC_PASSWORD = 1131;

  explicit CUserPasswordPage(QWidget* parent = nullptr);

  QString m_password;

  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  bool OnApply() override { return UpdateData(true); }

 private:
  QLineEdit* m_edit;
};
