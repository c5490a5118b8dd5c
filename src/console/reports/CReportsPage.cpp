/*
 * Switches one area of the page between an HTML home page and the report viewer, and keeps the
 * task pane's links and the stored list of recent reports in step. The constructor makes the
 * widgets and command handlers; OnInitDialog settles the folder and queues OnStart, which creates
 * the HTML control and the link groups and then calls ShowHome. After that, links lead to ShowHome
 * or OpenReport, or hand a refresh or print to the viewer. m_report is the state they share: null
 * means no report is open, and whoever changes it ends with RebuildLinks.
 */
#include "console/reports/CReportsPage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QResizeEvent>
#include <QUrl>

#include "console/CHaldconDoc.h"
#include "console/CommandIds.h"
#include "console/Prompts.h"
#include "console/reports/CHtmlCtrl.h"
#include "console/reports/CReportViewer.h"
#include "console/reports/Report.h"
#include "console/widgets/CTaskStackPanel.h"

namespace {

constexpr QSize kPageSize(600, 380);
constexpr int kPaneWidth = 220;
constexpr int kReportIcon = 133;
constexpr int kPrintIcon = 134;

// The task pane's link groups: the first at (12, 15)-(197, 39), each next one 20 pixels below
// the one before and 25 high, until the panel restacks them by their heights.
QRect GroupRect(int index) {
  // QRect built from two points includes both corners, so the first box is 185 wide and 24 high.
  // The step of 45 is the height of 25 plus the gap of 20: index 1 starts at 59 and index 2 at
  // 104.
  return index == 0 ? QRect(QPoint(12, 15), QPoint(196, 38)) : QRect(12, 39 + 20 + (index - 1) * 45, 185, 25);
}

const char* const kReportsHome = "Reports home";      // 57612, also the link 32901
const char* const kReportTasks = "Report Tasks";      // 57511
const char* const kLastReportsCaption = "Last reports";  // 57613
const char* const kRefreshReport = "Refresh Report";  // 57512
const char* const kPrintReport = "Print Report";      // 57513

}  // namespace

CReportsPage::CReportsPage(QWidget* parent) : CNSFlexPropertyPage(IDD, QStringLiteral("Reports"), kPageSize, parent) {
  SetIconId(kReportIcon);
  // The area starts 4 pixels right of the pane: x is 224 and the width 376 on the 600 pixel page.
  const QRect area(kPaneWidth + 4, 0, kPageSize.width() - kPaneWidth - 4, kPageSize.height());
  auto* frame = new QGroupBox(this);
  frame->setObjectName(QString::number(IDC_FRAME));
  frame->setGeometry(area);
  m_frame = frame;
  m_pane = new CTaskStackPanel(this);
  m_pane->setObjectName(QString::number(IDC_TASKPANE));
  m_pane->setGeometry(0, 0, kPaneWidth, kPageSize.height());
  m_viewer = new CReportViewer(this);
  m_viewer->setGeometry(area);
  m_viewer->hide();
  // Stays hidden and only holds the place, under IDC_HTML, that OnStart hands to CreateFromStatic.
  auto* placeholder = new QLabel(this);
  placeholder->setObjectName(QString::number(IDC_HTML));
  placeholder->setGeometry(area);
  placeholder->hide();

  // Only the frame and the pane get constraints; the viewer and the home page copy the frame's
  // geometry in FitToFrame.
  AddConstraint(IDC_FRAME, CNSFlexHorzConstraint(0, 1), flexVertStretch);
  AddConstraint(IDC_TASKPANE, CNSFlexHorzConstraint(0, 0), flexVertStretch);

  m_last = reports::LastReports::Load();
  // Taken right after loading, so the destructor can tell whether the list changed.
  m_lastStored = m_last.Format();

  CommandMap& c = Commands();
  c.On(ID_PRINT_REPORT, [this] {
    if (m_report) m_viewer->PrintReport();
  });
  c.OnUpdate(ID_PRINT_REPORT, [this](CmdUI& ui) { ui.enabled = m_report != nullptr; });
  c.On(ID_REFRESH_REPORT, [this] {
    if (m_report) m_viewer->RefreshReport();
  });
  // These rebuild the task pane's links, so they run once the link that asked has returned.
  c.On(ID_REPORTS_HOME, [this] { QMetaObject::invokeMethod(this, [this] { ShowHome(); }, Qt::QueuedConnection); });
  // The ids cover ten entries, 32902 to 32911, while the list may be shorter, so an index past its
  // end is ignored. The name is copied at the click: the queued call opens that report even if the
  // list is reordered before it runs.
  for (int id = ID_LAST_REPORT_FIRST; id <= ID_LAST_REPORT_LAST; ++id)
    c.On(id, [this, id] {
      const int i = id - ID_LAST_REPORT_FIRST;
      if (i >= m_last.Names().size()) return;
      QMetaObject::invokeMethod(
          this, [this, name = m_last.Names()[i]] { OpenReport(name); }, Qt::QueuedConnection);
    });
  c.On(ID_NOTHING, [] {});
  for (int id : {ID_REFRESH_REPORT, 32812, 32813, cmd::ID_SHOW_DOMAIN})
    c.OnUpdate(id, [](CmdUI& ui) { ui.enabled = true; });
}

CReportsPage::~CReportsPage() {
  // Only a list that changed is written, so a console that opened no report leaves the profile
  // as it found it.
  if (m_last.Format() != m_lastStored) m_last.Save();
}

#ifndef HALD_DATA_FOLDER
// Has to be a string literal, since QStringLiteral builds its data from it at compile time.
#define HALD_DATA_FOLDER "/usr/share/varnholt"
#endif

QString CReportsPage::DefaultReportFolder() {
  // Beside the program when it runs from a build; an installed console finds them in its data folder.
  const QString beside = QCoreApplication::applicationDirPath();
  // The home page stands for the whole set of reports here; its name must stay the same as
  // kHomePage.
  return QFileInfo::exists(beside + QStringLiteral("/zel_clientbilling.htm")) ? beside
                                                                               : QStringLiteral(HALD_DATA_FOLDER);
}

void CReportsPage::SetReportFolder(const QString& folder) {
  m_folder = folder;
  // Paths are made by plain concatenation, so "/srv/reports" is kept as "/srv/reports/". An empty
  // folder stays empty, which OnInitDialog reads as not set.
  if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/'))) m_folder += QLatin1Char('/');
}

void CReportsPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  if (m_folder.isEmpty()) SetReportFolder(DefaultReportFolder());
  QMetaObject::invokeMethod(this, [this] { OnStart(); }, Qt::QueuedConnection);
}

// If the control can't be created, m_html stays null and m_ready false, so a later call tries
// again. m_html is set before FitToFrame so that it gets sized, and the groups are built before
// ShowHome because RebuildLinks does nothing without them.
void CReportsPage::OnStart() {
  if (m_ready) return;
  auto* html = new CHtmlCtrl;
  if (!html->CreateFromStatic(IDC_HTML, this)) {
    delete html;
    return;
  }
  m_html = html;
  connect(html, &CHtmlCtrl::reportRequested, this, [this](const QString& name) { OpenReport(name); });
  FitToFrame();
  m_ready = true;
  BuildTaskPane();
  ShowHome();
}

void CReportsPage::BuildTaskPane() {
  auto group = [this](const char* caption, int index) {
    auto* g = new CTaskLinkGroup;
    g->Create(QString::fromUtf8(caption), GroupRect(index), m_pane);
    g->SetOwner(this);
    m_pane->AddChild(g);
    return g;
  };
  m_homeLinks = group(kReportsHome, 0);
  m_homeLinks->SetCaptionBitmaps(206, 208);
  m_homeLinks->SetCaptionHeight(32);
  m_homeLinks->SetFirstLinkTop(42);
  m_homeLinks->SetTextOffset(40, 12);
  // The caption pictures are light: the toolkit's caption blue stays readable on them, as on the
  // other tabs' first boxes.
  m_homeLinks->SetCaptionColour(taskpane::kCaptionText);
  m_taskLinks = group(kReportTasks, 1);
  m_lastLinks = group(kLastReportsCaption, 2);
}

// Clears and refills all three groups, leaving the task group empty when no report is open. The
// link for names[i] gets ID_LAST_REPORT_FIRST + i, which the command handler turns back into the
// index: the third name has 32904. Titles are read from the report files again at each rebuild.
void CReportsPage::RebuildLinks(bool withReport) {
  if (!m_homeLinks) return;
  for (CTaskLinkGroup* g : {m_homeLinks, m_taskLinks, m_lastLinks}) g->ClearLinks();
  m_homeLinks->AddLink(ID_REPORTS_HOME, kReportIcon, QString::fromUtf8(kReportsHome));
  if (withReport) {
    m_taskLinks->AddLink(ID_REFRESH_REPORT, kReportIcon, QString::fromUtf8(kRefreshReport));
    m_taskLinks->AddLink(ID_PRINT_REPORT, kPrintIcon, QString::fromUtf8(kPrintReport));
  }
  const QStringList& names = m_last.Names();
  for (int i = 0; i < names.size(); ++i)
    m_lastLinks->AddLink(ID_LAST_REPORT_FIRST + i, kReportIcon,
                         QString::fromStdString(reports::ReadReportTitle(ReportPath(names[i]).toStdString())));
  for (CTaskLinkGroup* g : {m_homeLinks, m_taskLinks, m_lastLinks}) g->ShowLinks();
  m_pane->Relayout();
}

QString CReportsPage::ReportPath(const QString& name) const { return m_folder + name + QStringLiteral(".rpt"); }

// A string given to SetConnect wins over the document's, and kConnect serves when there is no
// document. OpenReport asks anew each time, so a change reaches the next report opened.
std::string CReportsPage::Connect() const {
  if (!m_connect.empty()) return m_connect;
  return GetDocument() ? GetDocument()->ConnectString() : std::string(CHaldconDoc::kConnect);
}

void CReportsPage::ShowHome() {
  m_viewer->hide();
  // The report is closed: print and refresh have nothing to act on until one is opened.
  m_report.reset();
  m_reportName.clear();
  // The viewer holds its own reference to the report, so resetting m_report alone would neither
  // release it nor cancel a query still running.
  m_viewer->SetReportSource(nullptr);
  if (m_html) {
    m_html->show();
    const QString home = m_folder + QString::fromUtf8(kHomePage);
    if (QFileInfo::exists(home)) {
      m_html->Navigate(QUrl::fromLocalFile(home));
    } else {
      m_html->setHtml(tr("<p>The reports home page %1 is missing. Reinstall the console to get it back.</p>")
                          .arg(home.toHtmlEscaped()));
    }
  }
  RebuildLinks(false);
}

void CReportsPage::OpenReport(const QString& name) {
  // A report is a file of the report folder: a name that leads elsewhere finds no file.
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return;
  const QString path = ReportPath(name);
  if (!QFileInfo::exists(path)) return;
  std::shared_ptr<const reports::Report> report;
  // The file is read before any member or widget changes, which is what lets a failure leave the
  // page as it was.
  try {
    report = std::make_shared<const reports::Report>(reports::Report::Open(path.toStdString()));
  } catch (const std::exception& e) {
    // What was on show stays; the page goes on working.
    console::MessageBox(this, 0, QString::fromStdString(e.what()), console::Buttons::Ok, console::Icon::Error);
    return;
  }
  if (m_html) m_html->hide();
  m_viewer->show();
  m_report.reset();
  m_viewer->SetDisplayToolbar(true);
  m_viewer->SetDisplayGroupTree(false);
  m_viewer->SetEnableParameterPrompting(true);
  m_report = report;
  m_reportName = name;
  // The connect string and the source must be in place before ViewReport starts the query. Its
  // result is not needed here: the viewer tells the user about a failure itself, and the report
  // counts as open and enters the list either way.
  m_viewer->SetConnect(Connect());
  m_viewer->SetReportSource(m_report);
  m_viewer->ViewReport();
  m_viewer->Zoom(1);
  // Pushed before the links are rebuilt, so the new entry shows at once.
  m_last.Push(name);
  RebuildLinks(true);
}

void CReportsPage::resizeEvent(QResizeEvent* e) {
  // The base class goes first because it lays out the frame, whose new geometry FitToFrame then
  // copies.
  CNSFlexPropertyPage::resizeEvent(e);
  FitToFrame();
}

void CReportsPage::FitToFrame() {
  const QRect area = m_frame->geometry();
  m_viewer->setGeometry(area);
  // Resizes can arrive before OnStart has made the HTML control.
  if (m_html) m_html->setGeometry(area);
}
