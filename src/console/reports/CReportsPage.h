#pragma once
// The Reports tab. Without an open report it shows the reports home page, whose "report:" links
// open the report files (a report name with ".rpt") kept in the console's own folder; an open
// report is shown in the report viewer. A task pane offers the home page, refresh and print of
// the open report, and the last five reports opened, which the profile keeps.
#include <memory>
#include <string>

#include "console/flex/CNSFlexPropertyPage.h"
#include "console/reports/LastReports.h"

class CHtmlCtrl;
class CReportViewer;
class CTaskLinkGroup;
class CTaskStackPanel;

namespace reports {
class Report;
}

class CReportsPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 109;
  static constexpr int IDS_CAPTION = 57401;
  static constexpr int IDC_FRAME = 1039;  // the area the viewer and the home page fill
  static constexpr int IDC_TASKPANE = 1013;
  static constexpr int IDC_VIEWER = 1111;
  static constexpr int IDC_HTML = 1119;  // where the home page's control goes
  static constexpr int IDC_NOTHING = 1012;

  static constexpr int ID_REFRESH_REPORT = 32775;
  static constexpr int ID_PRINT_REPORT = 32822;
  static constexpr int ID_NOTHING = 32823;
  static constexpr int ID_REPORTS_HOME = 32901;
  static constexpr int ID_LAST_REPORT_FIRST = 32902;
  static constexpr int ID_LAST_REPORT_LAST = 32911;

  static constexpr const char* kHomePage = "zel_clientbilling.htm";

  explicit CReportsPage(QWidget* parent = nullptr);
  ~CReportsPage() override;

  // The folder of the report files and the home page, ending in "/"; by default the console
  // program's own folder, taken when the page is first shown.
  void SetReportFolder(const QString& folder);
  // Where the shipped reports and their home page are: beside the program, else the data folder.
  static QString DefaultReportFolder();
  QString ReportFolder() const { return m_folder; }
  // The connect string reports run with; by default the document's.
  void SetConnect(const std::string& connect) { m_connect = connect; }

  bool IsReady() const { return m_ready; }
  bool IsReportOpen() const { return m_report != nullptr; }
  QString OpenReportName() const { return m_reportName; }
  const reports::LastReports& LastReportList() const { return m_last; }

  void ShowHome();
  // Opens the report file of that name and shows it; a missing file does nothing, a damaged
  // one is described in a message box.
  void OpenReport(const QString& name);

  CReportViewer* Viewer() const { return m_viewer; }
  CHtmlCtrl* Html() const { return m_html; }
  CTaskStackPanel* TaskPane() const { return m_pane; }
  CTaskLinkGroup* HomeLinks() const { return m_homeLinks; }
  CTaskLinkGroup* TaskLinks() const { return m_taskLinks; }
  CTaskLinkGroup* LastLinks() const { return m_lastLinks; }

 protected:
  void OnInitDialog() override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void OnStart();
  void BuildTaskPane();
  void RebuildLinks(bool withReport);
  void FitToFrame();
  std::string Connect() const;
  QString ReportPath(const QString& name) const;

  QString m_folder;
  std::string m_connect;
  reports::LastReports m_last;
  QString m_lastStored;
  std::shared_ptr<const reports::Report> m_report;
  QString m_reportName;
  bool m_ready = false;

  QWidget* m_frame;
  CTaskStackPanel* m_pane;
  CReportViewer* m_viewer;
  CHtmlCtrl* m_html = nullptr;  // made when the page starts
  CTaskLinkGroup* m_homeLinks = nullptr;
  CTaskLinkGroup* m_taskLinks = nullptr;
  CTaskLinkGroup* m_lastLinks = nullptr;
};
