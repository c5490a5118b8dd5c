#pragma once
// The printer sheet's attribute pages: how the service tracks the printer (or not at all), the
// printer group reports use, the descriptive texts, and what the authentication module on the
// workstation asks before a job prints. Each page only holds values; the sheet loads them from
// the printer record and copies them back after OK.
#include <QFont>
#include <QString>
#include <QStringList>

#include "console/flex/CNSFlexPropertyPage.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

class CExcludePrinter : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_ADVANCED = 1065;
  static constexpr int IDC_WINDOWS = 1067;
  static constexpr int IDC_EXCLUDE = 1066;
  CExcludePrinter();
  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  bool OnApply() override;

  int m_nOption = -1;
  bool m_bChanged = false;

 private:
  QAbstractButton* m_radios[3];
  QButtonGroup* m_group;
};

class CPrinterGroupPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_CHANGE = 1122;
  static constexpr int IDC_GROUP = 1012;
  CPrinterGroupPage();
  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  bool OnApply() override;

  QString m_strGroup;
  bool m_bChanged = false;
  QStringList m_groups;

 private:
  QCheckBox* m_change;
  QComboBox* m_combo;
};

class CPrinterCustomInfoPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_NAME = 1120;
  static constexpr int IDC_MANUFACTURE = 1122;
  static constexpr int IDC_DRIVER = 1123;
  static constexpr int IDC_SERIAL = 1124;
  static constexpr int IDC_NOTE = 1006;
  CPrinterCustomInfoPage();
  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  bool OnApply() override;

  QString m_strDisplayName, m_strManufacture, m_strDriverType, m_strSerial, m_strNote;

 private:
  QLineEdit* m_edits[4];
  QPlainTextEdit* m_note;
};

class CPrinterClientActionPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_CREATE_ACCOUNTS = 1133;
  // The option buttons by option value.
  static const int kOptionIds[8];
  CPrinterClientActionPage();
  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  bool OnApply() override;

  int m_nOption = -1;
  bool m_bCheck = false;
  // Several printers that differ in the check box: it shows neither state until clicked.
  bool m_bCheckMixed = false;
  // What the administrator set: an option, the check box.
  bool m_bOptionChosen = false;
  bool m_bCheckChosen = false;

 private:
  QAbstractButton* m_radios[8];
  QButtonGroup* m_group;
  QCheckBox* m_check;
  QFont m_font;
};
