#pragma once
// The report viewer of the reports page: it runs an open report on the database and shows the
// result in a QTextBrowser a page of lines at a time, with a bar for the report's parameters (date
// range, user), refresh, print, zoom and the page buttons. Queries and printing run on a worker
// thread of their own, so the window keeps answering however large the report is: meanwhile a bar
// says how far the work got and offers Cancel. The page drives it through the members below; the
// numbers are the viewer's dispatch ids, which the page's code and tests name.
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/reports/Report.h"

class QLabel;
class QPrinter;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;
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
  // Lines shown at a time: a page the browser lays out in a few milliseconds.
  static constexpr int kLinesPerPage = 100;

  explicit CReportViewer(QWidget* parent = nullptr);
  // Cancels what runs and waits for its threads (a query SQLite is still working out, a few
  // seconds at most).
  ~CReportViewer() override;

  // The connect string reports run with ("ODBC;DSN=Varnholt" or a driver string).
  void SetConnect(const std::string& connect);

  // 250: the report to show (null: none); its parameters start at their defaults. What runs for
  // the report shown before is cancelled.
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

  // 265: starts the report's query; the first page shows when it has run. False when there is no
  // report or a parameter is not valid (said in the view and a message box); a failing query is
  // said the same way when it ends.
  bool ViewReport();
  // 360: 1 is the normal size; 25 to 400 a percentage.
  void Zoom(int level);
  int ZoomPercent() const { return m_zoom; }
  // 352: asks where to print and prints the whole report; false when cancelled or nothing is
  // shown. The pages are drawn on the worker; IsBusy() holds until they are done.
  bool PrintReport();
  // 353: runs the query again with the parameters on the bar (what still runs is cancelled).
  bool RefreshReport();

  // A query or a print runs now.
  bool IsBusy() const;
  // What Cancel on the busy bar does: the work stops; the report shown before stays.
  void Cancel();

  // The page shown (from 0) and the number of pages of the result.
  int PageIndex() const { return m_page; }
  int PageCount() const;
  void ShowPage(int index);
  // Another page length (tests).
  void SetLinesPerPage(int lines);

  // Prints the whole result, at normal size, on `printer`, on the caller's thread.
  bool PrintTo(QPrinter& printer) const;
  // Sets a parameter's value on the bar (dates as YYYY-MM-DD), as the user would type it.
  bool SetParameter(const std::string& name, const QString& value);
  std::map<std::string, std::string> ParameterValues() const;
  const reports::Result* LastResult() const { return m_result.get(); }
  QTextBrowser* Browser() const { return m_browser; }
  QWidget* BusyBar() const { return m_busy; }

  // Shows the print dialog; tests replace it (null restores the dialog). True prints.
  static void SetPrintDialogRunner(std::function<bool(QPrinter&, QWidget*)> runner);

 signals:
  // A query or print ended: done, failed or cancelled.
  void finished();
  // A page of the report is shown (the first one already while the rest is read).
  void pageShown();

 private:
  struct Task;
  struct Connections;
  struct Link;

  void BuildParameterBar();
  void ApplyZoom();
  // The report's title and one message in the view; ShowError also says it in a message box.
  void ShowMessage(const QString& what);
  void ShowError(const QString& what);
  bool Run();
  void Start(std::shared_ptr<Task> task);
  void OnFirstLines(const std::shared_ptr<Task>& task, std::shared_ptr<const reports::Result> first);
  void OnQueryDone(const std::shared_ptr<Task>& task, std::shared_ptr<const reports::Result> result,
                   const QString& error);
  void OnPrintDone(const std::shared_ptr<Task>& task, const QString& error);
  void StopCurrent();
  void Reap(bool all);
  void ShowProgress();
  void SetIdle();
  void UpdatePageBar();

  std::string m_connect;
  std::shared_ptr<Connections> m_connections;
  std::shared_ptr<Link> m_link;
  std::shared_ptr<const reports::Report> m_report;
  std::shared_ptr<const reports::Result> m_result;
  bool m_partial = false;  // m_result holds only the first lines of a query that still runs
  QString m_shownHtml;
  std::shared_ptr<Task> m_task;                // the work the window follows
  std::vector<std::shared_ptr<Task>> m_tasks;  // every thread not yet joined
  bool m_displayToolbar = true;
  bool m_displayGroupTree = true;
  bool m_parameterPrompting = true;
  int m_zoom = 100;
  int m_page = 0;
  int m_linesPerPage = kLinesPerPage;

  QWidget* m_toolbar;
  QWidget* m_parameterBar;
  std::map<std::string, QWidget*> m_editors;
  QToolButton* m_refresh;
  QToolButton* m_print;
  QLabel* m_zoomLabel;
  QWidget* m_pageBar;
  QToolButton* m_firstPage;
  QToolButton* m_previousPage;
  QLabel* m_pageLabel;
  QToolButton* m_nextPage;
  QToolButton* m_lastPage;
  QWidget* m_busy;
  QLabel* m_busyText;
  QProgressBar* m_progress;
  QPushButton* m_cancel;
  QTimer* m_progressTimer;
  QTextBrowser* m_browser;
};
