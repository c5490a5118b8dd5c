#include "console/reports/CReportViewer.h"

#include <QDate>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "console/Prompts.h"
#include "console/widgets/KeyboardPaths.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"

namespace {

constexpr qreal kBasePointSize = 10;
constexpr int kZoomSteps[] = {25, 50, 75, 100, 125, 150, 200, 300, 400};
const char* const kDateFormat = "yyyy-MM-dd";

std::function<bool(QPrinter&, QWidget*)>& PrintRunner() {
  static std::function<bool(QPrinter&, QWidget*)> runner;
  return runner;
}

QString ErrorPage(const QString& title, const QString& what) {
  return QStringLiteral("<html><body><h2>%1</h2><p>%2</p></body></html>")
      .arg(title.toHtmlEscaped(), what.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

}  // namespace

CReportViewer::CReportViewer(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(IDC_REPORT_VIEWER));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  m_toolbar = new QWidget(this);
  auto* bar = new QHBoxLayout(m_toolbar);
  bar->setContentsMargins(2, 2, 2, 2);
  auto button = [&](const QString& text, const QString& name) {
    auto* b = new QToolButton(m_toolbar);
    b->setText(text);
    b->setObjectName(name);
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
  };
  m_refresh = button(tr("Refresh"), QStringLiteral("refresh"));
  m_print = button(tr("Print..."), QStringLiteral("print"));
  QToolButton* zoomOut = button(tr("Zoom out"), QStringLiteral("zoomOut"));
  QToolButton* zoomIn = button(tr("Zoom in"), QStringLiteral("zoomIn"));
  m_zoomLabel = new QLabel(m_toolbar);
  m_zoomLabel->setObjectName(QStringLiteral("zoom"));
  bar->addWidget(m_zoomLabel);
  bar->addStretch(1);
  connect(m_refresh, &QToolButton::clicked, this, [this] { RefreshReport(); });
  connect(m_print, &QToolButton::clicked, this, [this] { PrintReport(); });
  connect(zoomIn, &QToolButton::clicked, this, [this] {
    for (int z : kZoomSteps)
      if (z > m_zoom) return Zoom(z);
  });
  connect(zoomOut, &QToolButton::clicked, this, [this] {
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
      if (*it < m_zoom) return Zoom(*it);
  });
  layout->addWidget(m_toolbar);

  m_parameterBar = new QWidget(this);
  m_parameterBar->setObjectName(QStringLiteral("parameters"));
  new QHBoxLayout(m_parameterBar);
  m_parameterBar->layout()->setContentsMargins(4, 0, 4, 2);
  layout->addWidget(m_parameterBar);

  m_browser = new QTextBrowser(this);
  m_browser->setObjectName(QStringLiteral("report"));
  // A report's page has no links of its own to follow.
  m_browser->setOpenLinks(false);
  layout->addWidget(m_browser, 1);

  m_refresh->setEnabled(false);
  m_print->setEnabled(false);
  m_parameterBar->hide();
  ApplyZoom();
}

CReportViewer::~CReportViewer() = default;

void CReportViewer::SetConnect(const std::string& connect) {
  if (connect == m_connect) return;
  m_connect = connect;
  m_db.reset();
}

void CReportViewer::SetReportSource(std::shared_ptr<const reports::Report> report) {
  m_report = std::move(report);
  m_result.reset();
  m_browser->clear();
  BuildParameterBar();
  m_refresh->setEnabled(m_report != nullptr);
  m_print->setEnabled(false);
}

void CReportViewer::SetDisplayToolbar(bool on) {
  m_displayToolbar = on;
  m_toolbar->setVisible(on);
}

void CReportViewer::SetEnableParameterPrompting(bool on) {
  m_parameterPrompting = on;
  m_parameterBar->setVisible(on && !m_editors.empty());
}

void CReportViewer::BuildParameterBar() {
  QLayout* layout = m_parameterBar->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_editors.clear();
  if (m_report) {
    auto* row = static_cast<QHBoxLayout*>(layout);
    for (const reports::Parameter& p : m_report->Parameters()) {
      auto* label = new QLabel(QString::fromStdString(p.label) + QLatin1Char(':'), m_parameterBar);
      row->addWidget(label);
      const QString value = QString::fromStdString(reports::DefaultValue(p));
      QWidget* editor;
      if (p.type == reports::ParamType::Text) {
        auto* edit = new QLineEdit(value, m_parameterBar);
        edit->setMinimumWidth(100);
        editor = edit;
      } else {
        auto* edit = new QDateEdit(QDate::fromString(value, QLatin1String(kDateFormat)), m_parameterBar);
        edit->setDisplayFormat(QLatin1String(kDateFormat));
        edit->setCalendarPopup(true);
        editor = edit;
      }
      editor->setObjectName(QString::fromStdString(p.name));
      // Enter in a field runs the report with what was typed.
      console::RunOnEnter(editor, [this] { RefreshReport(); });
      label->setBuddy(editor);
      row->addWidget(editor);
      m_editors[p.name] = editor;
    }
    row->addStretch(1);
  }
  m_parameterBar->setVisible(m_parameterPrompting && !m_editors.empty());
}

bool CReportViewer::SetParameter(const std::string& name, const QString& value) {
  auto it = m_editors.find(name);
  if (it == m_editors.end()) return false;
  if (auto* line = qobject_cast<QLineEdit*>(it->second)) {
    line->setText(value);
    return true;
  }
  const QDate date = QDate::fromString(value, QLatin1String(kDateFormat));
  if (!date.isValid()) return false;
  static_cast<QDateEdit*>(it->second)->setDate(date);
  return true;
}

std::map<std::string, std::string> CReportViewer::ParameterValues() const {
  std::map<std::string, std::string> values;
  for (const auto& [name, editor] : m_editors) {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      values[name] = line->text().toStdString();
    else
      values[name] = static_cast<QDateEdit*>(editor)->date().toString(QLatin1String(kDateFormat)).toStdString();
  }
  return values;
}

bool CReportViewer::Run() {
  if (!m_report) return false;
  try {
    if (!m_db) {
      auto db = std::make_unique<odbc::Database>();
      if (!db->OpenEx(odbc::StripOdbcPrefix(m_connect), odbc::Database::noOdbcDialog))
        throw reports::ReportError("No database is set up for the reports.");
      m_db = std::move(db);
    }
    auto result = std::make_unique<reports::Result>(m_report->Run(*m_db, ParameterValues()));
    m_browser->setHtml(QString::fromStdString(m_report->RenderHtml(*result)));
    m_result = std::move(result);
    m_print->setEnabled(true);
    return true;
  } catch (const odbc::DbException& e) {
    // The connection may be what failed: the next run opens a new one.
    m_db.reset();
    ShowError(tr("The report could not be read from the database:\n%1").arg(QString::fromStdString(e.what())));
  } catch (const reports::ReportError& e) {
    ShowError(QString::fromStdString(e.what()));
  }
  m_result.reset();
  m_print->setEnabled(false);
  return false;
}

void CReportViewer::ShowError(const QString& what) {
  const QString title = m_report ? QString::fromStdString(m_report->Title()) : QString();
  m_browser->setHtml(ErrorPage(title, what));
  console::MessageBox(this, 0, what, console::Buttons::Ok, console::Icon::Error);
}

bool CReportViewer::ViewReport() { return Run(); }

bool CReportViewer::RefreshReport() { return Run(); }

void CReportViewer::Zoom(int level) {
  m_zoom = level == 1 ? 100 : std::clamp(level, kMinZoom, kMaxZoom);
  ApplyZoom();
}

void CReportViewer::ApplyZoom() {
  QFont f = m_browser->document()->defaultFont();
  f.setPointSizeF(kBasePointSize * m_zoom / 100);
  m_browser->document()->setDefaultFont(f);
  m_zoomLabel->setText(QStringLiteral("%1%").arg(m_zoom));
}

void CReportViewer::PrintTo(QPrinter& printer) const {
  std::unique_ptr<QTextDocument> copy(m_browser->document()->clone());
  QFont f = copy->defaultFont();
  f.setPointSizeF(kBasePointSize);
  copy->setDefaultFont(f);
  copy->print(&printer);
}

bool CReportViewer::PrintReport() {
  if (!m_result) return false;
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString::fromStdString(m_result->title));
  const bool go = PrintRunner() ? PrintRunner()(printer, this) : [&] {
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
  }();
  if (!go) return false;
  PrintTo(printer);
  return true;
}

void CReportViewer::SetPrintDialogRunner(std::function<bool(QPrinter&, QWidget*)> runner) {
  PrintRunner() = std::move(runner);
}
