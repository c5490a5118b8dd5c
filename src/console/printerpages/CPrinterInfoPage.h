#pragma once
// The printer's Settings page: its type (standard, plotter, multifunctional), how it is charged
// (the defaults, a simple cost per page or inch, or per paper type) and whether its jobs are kept
// in the history; with the address of a multifunctional printer and the schedule on which the
// service fetches the job logs of all such printers. The page and its dialogs edit the record
// the sheet hands them (a copy of the cached one), so a cancelled sheet changes nothing.
#include <QDateTime>
#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

#include "console/flex/CNSFlexPropertyPage.h"

class CHaldconDoc;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
struct PrinterRecord;
class TKCurrencyEdit;

class CMfpScheduleDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int IDC_START = 1067;
  static constexpr int IDC_REPEAT = 1066;
  explicit CMfpScheduleDlg(CHaldconDoc* document, QWidget* parent = nullptr);
  // Writes the start time and the interval at once; false (after the refusal) keeps it open.
  bool OnOK();

  int m_nHour = 3, m_nMinute = 0, m_nSecond = 0;
  unsigned m_nRepeatHours = 24;
  QTimeEdit* StartPicker() const { return m_start; }
  QLineEdit* RepeatEdit() const { return m_repeat; }

 private:
  CHaldconDoc* m_document;
  QTimeEdit* m_start;
  QLineEdit* m_repeat;
};

class CPrinterAddressDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int IDC_HOST = 1066;
  static constexpr int IDC_PORT = 1143;
  static constexpr int IDC_SCHEDULE = 1094;
  CPrinterAddressDlg(CHaldconDoc* document, PrinterRecord* record, QWidget* parent = nullptr);
  void OnOK();
  void OnSchedule();

  QString m_strHost;
  QString m_strPort;

 private:
  CHaldconDoc* m_document;
  PrinterRecord* m_pRecord;
  QLineEdit* m_host;
  QLineEdit* m_port;
};

class CPrinterInfoPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_STANDARD = 1085;
  static constexpr int IDC_PLOTTER = 1086;
  static constexpr int IDC_MFP = 1089;
  static constexpr int IDC_PIC_STANDARD = 1091;
  static constexpr int IDC_PIC_PLOTTER = 1092;
  static constexpr int IDC_PIC_MFP = 1093;
  static constexpr int IDC_TEXT_STANDARD = 1088;
  static constexpr int IDC_TEXT_PLOTTER = 1087;
  static constexpr int IDC_TEXT_MFP = 1090;
  static constexpr int IDC_EDIT_ADDRESS = 1142;
  static constexpr int IDC_USE_DEFAULTS = 1098;
  static constexpr int IDC_SIMPLE = 1064;
  static constexpr int IDC_COST = 1005;
  static constexpr int IDC_ADVANCED = 1065;
  static constexpr int IDC_CUSTOMIZE = 1097;
  static constexpr int IDC_LOG_JOBS = 1011;
  // The blank that stands in the price's place while several printers differ in it.
  static constexpr int IDC_COST_BLANK = 1099;

  CPrinterInfoPage();
  ~CPrinterInfoPage() override;
  void SetRecord(PrinterRecord* record);
  void SetRealPrinter(bool real) { m_bRealPrinter = real; }
  // For several printers: the printers::SheetField bits in which they differ show blank until
  // the administrator sets them. Before the page is shown.
  void SetMixed(std::uint32_t fields) { m_mixed = fields; }
  // The printers::SheetField bits of this page that the administrator set.
  std::uint32_t Chosen() const;

  void OnInitDialog() override;
  bool OnApply() override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void OnTypeClicked(int type);
  void OnCostClicked();
  void OnCustomize();
  void OnEditAddress();
  // The enabled states, pictures and cost label for the current choices.
  void UpdateControls();
  // The price as the page shows it: in the currency edit, or blank.
  bool CostShownBlank() const;

  double m_dCost = 0;
  bool m_bLogJobs = false;
  int m_nPrinterType = 0;
  int m_nCostSettings = 0;
  std::unique_ptr<TKCurrencyEdit> m_Cost;

 private:
  PrinterRecord* m_pRecord = nullptr;
  bool m_bRealPrinter = true;
  std::uint32_t m_mixed = 0;
  std::uint32_t m_chosen = 0;
  bool Blank(std::uint32_t field) const { return (m_mixed & field) && !(m_chosen & field); }
  // Shows the blank or the currency edit in the price's place.
  void ShowCostBlank(bool blank);
  QAbstractButton* m_types[3];
  QAbstractButton* m_costs[3];
  QButtonGroup* m_typeGroup;
  QButtonGroup* m_costGroup;
  QLabel* m_pictures[3];
  QLabel* m_texts[3];
  QPushButton* m_address;
  QPushButton* m_customize;
  QCheckBox* m_logJobs;
  QWidget* m_costHolder;
  QLineEdit* m_costBlank = nullptr;
};
