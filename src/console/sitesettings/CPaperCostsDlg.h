#pragma once
// Paper costs. One dialog serves both uses: for all printers it edits the paper types in the
// database at once; for one printer it edits that printer's own prices per paper type and its
// duplex discount in the printer record, and only when OK is pressed. Two small dialogs ask for
// a pair of page costs and for a new paper type.
#include <QDialog>
#include <memory>
#include <string>
#include <vector>


class CHaldconDoc;
class CPageCostData;
class CPaperTypesSet;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKCurrencyEdit;
struct PrinterRecord;

class CSetPageCostsDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int IDC_GREYSCALE = 1066;
  static constexpr int IDC_COLOR = 1102;
  CSetPageCostsDlg(double greyscale, double colour, QWidget* parent = nullptr);
  ~CSetPageCostsDlg() override;
  void OnOK();

  double m_dGreyscale;
  double m_dColor;
  std::unique_ptr<TKCurrencyEdit> m_Greyscale;
  std::unique_ptr<TKCurrencyEdit> m_Color;
};

class CAddPaperTypeDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int IDC_NAME = 1120;
  static constexpr int IDC_WIDTH = 1121;
  static constexpr int IDC_HEIGHT = 1122;
  static constexpr int IDC_GREYSCALE = 1066;
  static constexpr int IDC_COLOR = 1102;
  // `existing`: the names in use, which a new type may not take.
  explicit CAddPaperTypeDlg(std::vector<std::string> existing, QWidget* parent = nullptr);
  ~CAddPaperTypeDlg() override;
  // Takes the fields; false (after telling why) keeps the dialog open.
  bool OnOK();

  std::string m_strName;
  double m_dWidth = 0;
  double m_dHeight = 0;
  double m_dGreyscale = 0;
  double m_dColor = 0;
  std::unique_ptr<TKCurrencyEdit> m_Greyscale;
  std::unique_ptr<TKCurrencyEdit> m_Color;

 private:
  std::vector<std::string> m_existing;
  QLineEdit* m_name;
  QLineEdit* m_width;
  QLineEdit* m_height;
};

class CPaperCostsDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int IDOK = 1;
  static constexpr int IDCANCEL = 2;
  static constexpr int IDC_LIST = 1093;
  static constexpr int IDC_HEADING = 1123;
  static constexpr int IDC_EDIT = 1094;
  static constexpr int IDC_ADD = 1055;
  static constexpr int IDC_DELETE = 1056;
  static constexpr int IDC_DUPLEX = 1096;

  explicit CPaperCostsDlg(CHaldconDoc* document, QWidget* parent = nullptr);
  ~CPaperCostsDlg() override;

  // All printers (the paper types themselves) or one printer's own prices.
  void SetGlobal(bool global) { m_bGlobal = global; }
  // The printer whose prices are edited (null is ignored).
  void SetRecord(PrinterRecord* record);

  // Runs the dialog (the first call fills it) and returns IDOK or IDCANCEL.
  int exec() override;
  void OnInitDialog();
  void OnEdit();
  void OnAdd();
  void OnDeleteOrRestore();
  // Takes the duplex discount and, for a printer, stores the edited prices in its record;
  // false keeps the dialog open.
  bool OnOK();
  void OnCancel();

  QTreeWidget* List() const { return m_list; }
  // Selects the rows of these names only.
  void SelectNames(const std::vector<std::string>& names);

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override { OnCancel(); }
  // Enter on the list edits the selected rows, as a double click does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill();
  std::vector<QTreeWidgetItem*> Selected() const;
  void ShowRow(QTreeWidgetItem* item, double width, double height, double greyscale, double colour);

  CHaldconDoc* m_document;
  bool m_bGlobal = false;
  PrinterRecord* m_pRecord = nullptr;
  int m_nDuplex = 0;
  bool m_initialised = false;
  std::unique_ptr<CPageCostData> m_costs;
  std::unique_ptr<CPaperTypesSet> m_types;
  QLabel* m_heading;
  QTreeWidget* m_list;
  QPushButton* m_edit;
  QPushButton* m_add;
  QPushButton* m_delete;
  QLineEdit* m_duplex;
};
