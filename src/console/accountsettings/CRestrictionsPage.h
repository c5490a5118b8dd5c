#pragma once
// The "Restrictions" page of the printer, user and group sheets: deny jobs over a page count,
// over a document size (entered in Bytes, Kilobytes or Megabytes), whose title contains one of a
// list of strings, or in colour. The sheet hands it the record's values before it runs and takes
// them back after OK; a page never shown gives back what it was given. With it, the title-string
// list dialog and the search-string dialog.
#include <QStringList>

#include "console/accountsettings/AccountLogic.h"
#include "console/accountsettings/ModalDialog.h"
#include "console/flex/CNSFlexPropertyPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class CRestrictionsPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 189;
  enum : int {
    IDC_DENY_PAGES = 1078,
    IDC_PAGES = 1079,
    IDC_PAGES_LABEL = 1080,
    IDC_DENY_SIZE = 1031,
    IDC_SIZE = 1033,
    IDC_SIZE_UNIT = 1051,
    IDC_DENY_TITLES = 1032,
    IDC_TITLE_SETTINGS = 1036,
    IDC_DENY_COLOR = 1034,
  };

  explicit CRestrictionsPage(QWidget* parent = nullptr);
  ~CRestrictionsPage() override;

  // Before the sheet runs: the record's seven values.
  void SetValues(const accountui::RestrictionSettings& values);
  // After OK: the values as the page leaves them.
  const accountui::RestrictionSettings& GetValues() const { return m_values; }
  // Which fields differ from those given (accountui::RestrictionField bits).
  std::uint32_t ChangedFields() const { return accountui::ChangedFields(m_given, m_values); }
  // For several records: the controls (accountui::RestrictionControl bits) in which they differ
  // show blank until the administrator sets them. Before the page is shown.
  void SetMixed(std::uint32_t controls) { m_mixed = controls; }
  // The controls the administrator set (accountui::RestrictionControl bits).
  std::uint32_t Chosen() const { return m_chosen; }

  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  // The sheet's OK: the controls read and the size converted to bytes; false keeps it open.
  bool OnApply() override;

  // The title-string dialog on the page's list; on OK the list is kept in upper case.
  void OnTitleSettings();

 private:
  void UpdateControls();
  // Whether a control still shows the blank of records that differ.
  bool Blank(std::uint32_t control) const { return (m_mixed & control) && !(m_chosen & control); }

  accountui::RestrictionSettings m_given;
  accountui::RestrictionSettings m_values;
  // The size while the page is open: a number in the selected unit.
  double m_sizeNumber = 0;
  int m_unit = 0;
  std::uint32_t m_mixed = 0;
  std::uint32_t m_chosen = 0;

  QCheckBox* m_denyPages;
  QLineEdit* m_pages;
  QCheckBox* m_denySize;
  QLineEdit* m_size;
  QComboBox* m_sizeUnit;
  QCheckBox* m_denyTitles;
  QPushButton* m_titleSettings;
  QCheckBox* m_denyColor;
};

// The list of title strings ("Deny Printing based on the document title").
class CDocTitleRestrictionDlg : public accountui::ModalDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 146;
  enum : int { IDC_LIST = 1038, IDC_ADD = 1037, IDC_REMOVE = 1039 };

  explicit CDocTitleRestrictionDlg(QWidget* parent = nullptr);

  // The ";"-ended list: set before DoModal, rebuilt from the list box on OK.
  QString m_list;

  void OnInitDialog() override;
  bool OnOK() override;
  void OnAdd();
  void OnRemove();
  QListWidget* List() const { return m_listBox; }

 private:
  QListWidget* m_listBox;
};

// One search string ("Enter Search String").
class CSearchStringDlg : public accountui::ModalDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 149;
  static constexpr int IDC_TEXT = 1052;

  explicit CSearchStringDlg(QWidget* parent = nullptr);

  QString m_text;

  void OnInitDialog() override;
  bool OnOK() override;
  QLineEdit* TextEdit() const { return m_edit; }

 private:
  QLineEdit* m_edit;
};
