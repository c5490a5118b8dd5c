#pragma once
// The report viewer of the reports page: it runs an open report on the database and shows the
// rendered page in a QTextBrowser, with a bar for the report's parameters (date range, user),
// refresh, print and zoom. The page drives it through the members below; the numbers are the
// viewer's dispatch ids, which the page's code and tests name.
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "console/reports/Report.h"

class QLabel;
class QPrinter;
class QTextBrowser;
class QToolButton;

namespace odbc {
class Database;
}

class CReportViewer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int IDC_REPORT_VIEWER = 1111;
  static constexpr int kMinZoom = 25;
  static constexpr int kMaxZoom = 400;

  explicit CReportViewer(QWidget* parent = nullptr);
  ~CReportViewer() override;

  // The connect string reports run with ("ODBC;DSN=Varnholt" or a driver string).
  void SetConnect(const std::string& connect);

  // 250: the report to show (null: none); its parameters start at their defaults.
  void SetReportSource(std::shared_ptr<const reports::Report> report);
  const reports::Report* ReportSource() const { return m_report.get(); }
  // 256, 258, 365: show the bar of buttons, show a group tree (this viewer has none: the value
  // is kept), show the report's parameters.
  void SetDisplayToolbar(bool on);
  bool DisplayToolbar() const { return m_displayToolbar; }
  void SetDisplayGroupTree(bool on) { m_displayGroupTree = on; }
  bool DisplayGroupTree() const { return m_displayGroupTree; }
  void SetEnableParameterPrompting(bool on);
  bool EnableParameterPrompting() const { return m_parameterPrompting; }

  // 265: runs the report and shows it. False (the reason shown in the view and a message box)
  // when it cannot run.
  bool ViewReport();
  // 360: 1 is the normal size; 25 to 400 a percentage.
  void Zoom(int level);
  int ZoomPercent() const { return m_zoom; }
  // 352: asks where to print and prints; false when cancelled or nothing is shown.
  bool PrintReport();
  // 353: runs the query again with the parameters on the bar.
  bool RefreshReport();

  // Prints what is shown, at normal size, on `printer`.
  void PrintTo(QPrinter& printer) const;
  // Sets a parameter's value on the bar (dates as YYYY-MM-DD), as the user would type it.
  bool SetParameter(const std::string& name, const QString& value);
  std::map<std::string, std::string> ParameterValues() const;
  const reports::Result* LastResult() const { return m_result.get(); }
  QTextBrowser* Browser() const { return m_browser; }

  // Shows the print dialog; tests replace it (null restores the dialog). True prints.
  static void SetPrintDialogRunner(std::function<bool(QPrinter&, QWidget*)> runner);

 private:
  void BuildParameterBar();
  void ApplyZoom();
  void ShowError(const QString& what);
  bool Run();

  std::string m_connect;
  std::unique_ptr<odbc::Database> m_db;
  std::shared_ptr<const reports::Report> m_report;
  std::unique_ptr<reports::Result> m_result;
  bool m_displayToolbar = true;
  bool m_displayGroupTree = true;
  bool m_parameterPrompting = true;
  int m_zoom = 100;

  QWidget* m_toolbar;
  QWidget* m_parameterBar;
  std::map<std::string, QWidget*> m_editors;
  QToolButton* m_refresh;
  QToolButton* m_print;
  QLabel* m_zoomLabel;
  QTextBrowser* m_browser;
};
