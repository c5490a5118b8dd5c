#include "console/reports/CReportViewer.h"

#include <QDate>
#include <QDateTime>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include "console/Prompts.h"
#include "console/reports/ReportPrint.h"
#include "db/DbHelpers.h"
#include "console/widgets/KeyboardPaths.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"

namespace {

constexpr qreal kBasePointSize = 10;
constexpr int kZoomSteps[] = {25, 50, 75, 100, 125, 150, 200, 300, 400};
const char* const kDateFormat = "yyyy-MM-dd";

// The user's short date, with the year in full.
QString ShownDateFormat() {
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return format;
}

// Figures, amounts and dates as the user's locale writes them, as the console's tabs show them.
reports::CellFormats LocaleFormats() {
  reports::CellFormats f;
  f.integer = [](long long n) { return QLocale().toString(static_cast<qlonglong>(n)).toStdString(); };
  f.money = [](double amount) { return FormatCurrency(amount); };
  f.dateTime = [](long long instant) {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(instant), ShownDateFormat() + QLatin1Char(' ') +
                                                                       QLocale().timeFormat(QLocale::ShortFormat))
        .toStdString();
  };
  f.day = [](const std::string& day) {
    const QDate d = QDate::fromString(QString::fromStdString(day), QLatin1String(kDateFormat));
    return d.isValid() ? QLocale().toString(d, ShownDateFormat()).toStdString() : day;
  };
  return f;
}

// How often the busy bar shows how far the work got.
constexpr int kProgressMs = 100;

std::function<bool(QPrinter&, QWidget*)>& PrintRunner() {
  static std::function<bool(QPrinter&, QWidget*)> runner;
  return runner;
}

// A page with the report's title and one message.
QString MessagePage(const QString& title, const QString& what) {
  return QStringLiteral("<html><body><h2>%1</h2><p>%2</p></body></html>")
      .arg(title.toHtmlEscaped(), what.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

}  // namespace

// One query or print on its worker thread. The window follows it through these fields and is told
// the outcome by a queued call; the thread is joined by the viewer.
struct CReportViewer::Task {
  enum class Kind { Query, Print } kind = Kind::Query;
  reports::RunControl control;
  std::atomic<int> pagesDone{0}, pages{0};
  std::atomic<bool> ended{false};
  std::thread thread;
};

// The way back from the workers to the viewer. The viewer cuts it when it goes, so a worker that
// outlives it (a statement SQLite cannot stop) posts to nobody.
struct CReportViewer::Link {
  std::mutex lock;
  CReportViewer* viewer = nullptr;

  // Runs `f` on the window's thread, if the viewer is still there.
  void Post(std::function<void()> f) {
    std::lock_guard<std::mutex> l(lock);
    if (viewer) QMetaObject::invokeMethod(viewer, std::move(f), Qt::QueuedConnection);
  }
};

// The connection reports run on, kept between runs; a run that finds none (or another run using
// it) opens its own.
struct CReportViewer::Connections {
  std::mutex lock;
  std::string connect;
  std::unique_ptr<odbc::Database> idle;

  std::unique_ptr<odbc::Database> Take() {
    std::string c;
    {
      std::lock_guard<std::mutex> l(lock);
      if (idle) return std::move(idle);
      c = connect;
    }
    auto db = std::make_unique<odbc::Database>();
    if (!db->OpenEx(reports::ReportConnectString(c), odbc::Database::noOdbcDialog))
      throw reports::ReportError("No database is set up for the reports.");
    return db;
  }
  void GiveBack(std::unique_ptr<odbc::Database> db, const std::string& connectUsed) {
    std::lock_guard<std::mutex> l(lock);
    if (!idle && connect == connectUsed) idle = std::move(db);
  }
};

CReportViewer::CReportViewer(QWidget* parent)
    : QWidget(parent), m_connections(std::make_shared<Connections>()), m_link(std::make_shared<Link>()) {
  m_link->viewer = this;
  setObjectName(QString::number(IDC_REPORT_VIEWER));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  m_toolbar = new QWidget(this);
  auto* bar = new QHBoxLayout(m_toolbar);
  bar->setContentsMargins(2, 2, 2, 2);
  auto button = [&](QWidget* owner, QHBoxLayout* row, const QString& text, const QString& name) {
    auto* b = new QToolButton(owner);
    b->setText(text);
    b->setObjectName(name);
    b->setAutoRaise(true);
    row->addWidget(b);
    return b;
  };
  m_refresh = button(m_toolbar, bar, tr("Refresh"), QStringLiteral("refresh"));
  m_print = button(m_toolbar, bar, tr("Print..."), QStringLiteral("print"));
  QToolButton* zoomOut = button(m_toolbar, bar, tr("Zoom out"), QStringLiteral("zoomOut"));
  QToolButton* zoomIn = button(m_toolbar, bar, tr("Zoom in"), QStringLiteral("zoomIn"));
  m_zoomLabel = new QLabel(m_toolbar);
  m_zoomLabel->setObjectName(QStringLiteral("zoom"));
  bar->addWidget(m_zoomLabel);
  bar->addStretch(1);
  // The page buttons show once a result has more than one page.
  m_pageBar = new QWidget(m_toolbar);
  m_pageBar->setObjectName(QStringLiteral("pages"));
  auto* pages = new QHBoxLayout(m_pageBar);
  pages->setContentsMargins(0, 0, 0, 0);
  // Arrows keep the bar narrow enough for the page's own width; the tips name them.
  auto arrow = [&](const QString& text, const QString& tip, const QString& name) {
    QToolButton* b = button(m_pageBar, pages, text, name);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
  };
  m_firstPage = arrow(QStringLiteral("\u00AB"), tr("First page"), QStringLiteral("firstPage"));
  m_previousPage = arrow(QStringLiteral("\u2039"), tr("Previous page"), QStringLiteral("previousPage"));
  m_pageLabel = new QLabel(m_pageBar);
  m_pageLabel->setObjectName(QStringLiteral("page"));
  pages->addWidget(m_pageLabel);
  m_nextPage = arrow(QStringLiteral("\u203A"), tr("Next page"), QStringLiteral("nextPage"));
  m_lastPage = arrow(QStringLiteral("\u00BB"), tr("Last page"), QStringLiteral("lastPage"));
  bar->addWidget(m_pageBar);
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
  connect(m_firstPage, &QToolButton::clicked, this, [this] { ShowPage(0); });
  connect(m_previousPage, &QToolButton::clicked, this, [this] { ShowPage(m_page - 1); });
  connect(m_nextPage, &QToolButton::clicked, this, [this] { ShowPage(m_page + 1); });
  connect(m_lastPage, &QToolButton::clicked, this, [this] { ShowPage(PageCount() - 1); });
  layout->addWidget(m_toolbar);

  m_parameterBar = new QWidget(this);
  m_parameterBar->setObjectName(QStringLiteral("parameters"));
  new QHBoxLayout(m_parameterBar);
  m_parameterBar->layout()->setContentsMargins(4, 0, 4, 2);
  layout->addWidget(m_parameterBar);

  // While a query or a print runs: what it does, how far it got, and Cancel.
  m_busy = new QWidget(this);
  m_busy->setObjectName(QStringLiteral("busy"));
  auto* busy = new QHBoxLayout(m_busy);
  busy->setContentsMargins(4, 2, 4, 2);
  m_busyText = new QLabel(m_busy);
  m_busyText->setObjectName(QStringLiteral("busyText"));
  busy->addWidget(m_busyText, 1);
  m_progress = new QProgressBar(m_busy);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setFixedWidth(160);
  busy->addWidget(m_progress);
  m_cancel = new QPushButton(tr("Cancel"), m_busy);
  m_cancel->setObjectName(QStringLiteral("cancel"));
  busy->addWidget(m_cancel);
  connect(m_cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  layout->addWidget(m_busy);
  m_progressTimer = new QTimer(this);
  m_progressTimer->setInterval(kProgressMs);
  connect(m_progressTimer, &QTimer::timeout, this, [this] { ShowProgress(); });

  m_browser = new QTextBrowser(this);
  m_browser->setObjectName(QStringLiteral("report"));
  // A report's page has no links of its own to follow.
  m_browser->setOpenLinks(false);
  layout->addWidget(m_browser, 1);

  m_refresh->setEnabled(false);
  m_print->setEnabled(false);
  m_parameterBar->hide();
  m_busy->hide();
  m_pageBar->hide();
  ApplyZoom();
}

CReportViewer::~CReportViewer() {
  StopCurrent();
  for (const auto& task : m_tasks) task->control.Cancel();
  // Cancelled work ends at its next block of rows or page; SQLite may still be working out a
  // query, which is left to finish on its own when it takes longer than a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const auto& task : m_tasks)
    while (!task->ended && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard<std::mutex> l(m_link->lock);
    m_link->viewer = nullptr;
  }
  for (const auto& task : m_tasks)
    if (task->thread.joinable()) {
      if (task->ended) task->thread.join();
      else task->thread.detach();
    }
}

void CReportViewer::SetConnect(const std::string& connect) {
  if (connect == m_connect) return;
  m_connect = connect;
  std::lock_guard<std::mutex> l(m_connections->lock);
  m_connections->connect = connect;
  m_connections->idle.reset();
}

void CReportViewer::SetReportSource(std::shared_ptr<const reports::Report> report) {
  StopCurrent();
  SetIdle();
  if (report) {
    // The report shows its figures and dates as the rest of the window does: in the user's locale.
    auto shown = std::make_shared<reports::Report>(*report);
    shown->SetCellFormats(LocaleFormats());
    report = std::move(shown);
  }
  m_report = std::move(report);
  m_result.reset();
  m_partial = false;
  m_page = 0;
  m_browser->clear();
  m_shownHtml.clear();
  BuildParameterBar();
  m_refresh->setEnabled(m_report != nullptr);
  m_print->setEnabled(false);
  UpdatePageBar();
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
        edit->setDisplayFormat(ShownDateFormat());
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

bool CReportViewer::IsBusy() const { return m_task != nullptr; }

bool CReportViewer::Run() {
  if (!m_report) return false;
  StopCurrent();
  const std::map<std::string, std::string> values = ParameterValues();
  try {
    // A value the query cannot take is said at once, before any thread starts.
    (void)m_report->BoundSql(values, nullptr);
  } catch (const reports::ReportError& e) {
    SetIdle();
    ShowError(QString::fromStdString(e.what()));
    return false;
  }
  auto task = std::make_shared<Task>();
  task->kind = Task::Kind::Query;
  Start(task);
  std::shared_ptr<const reports::Report> report = m_report;
  std::shared_ptr<Connections> connections = m_connections;
  const std::string connect = m_connect;
  // The first page shows as soon as its lines are read; the rest follows.
  std::shared_ptr<Link> link = m_link;
  // (The task holds this callback: it names the task weakly.)
  std::weak_ptr<Task> weak = task;
  task->control.SetFirstLines(static_cast<size_t>(m_linesPerPage), [this, weak, link](reports::Result first) {
    auto shared = std::make_shared<const reports::Result>(std::move(first));
    link->Post([this, task = weak.lock(), shared] { OnFirstLines(task, shared); });
  });
  task->thread = std::thread([this, task, report, connections, connect, values, link] {
    std::shared_ptr<const reports::Result> result;
    QString error;
    try {
      std::unique_ptr<odbc::Database> db = connections->Take();
      try {
        result = std::make_shared<const reports::Result>(report->Run(*db, values, &task->control));
      } catch (const odbc::DbException&) {
        // The connection may be what failed: it is not kept.
        throw;
      } catch (...) {
        connections->GiveBack(std::move(db), connect);
        throw;
      }
      connections->GiveBack(std::move(db), connect);
    } catch (const reports::ReportCancelled&) {
    } catch (const odbc::DbException& e) {
      error = tr("The report could not be read from the database:\n%1").arg(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    }
    task->ended = true;
    link->Post([this, task, result, error] { OnQueryDone(task, result, error); });
  });
  return true;
}

void CReportViewer::Start(std::shared_ptr<Task> task) {
  Reap(false);
  m_tasks.push_back(task);
  m_task = std::move(task);
  m_progress->setRange(0, 0);
  m_busyText->setText(m_task->kind == Task::Kind::Print ? tr("Printing the report...")
                                                        : tr("Running the report's query..."));
  m_busy->show();
  m_print->setEnabled(false);
  m_progressTimer->start();
  // A report not shown yet says what it waits for; one shown stays until the new result is in.
  if (!m_result && m_report)
    ShowMessage(tr("The report is being read from the database."));
}

void CReportViewer::ShowProgress() {
  if (!m_task) return;
  if (m_task->kind == Task::Kind::Print) {
    const int pages = m_task->pages, done = m_task->pagesDone;
    if (pages > 0) {
      m_progress->setRange(0, pages);
      m_progress->setValue(done);
      m_busyText->setText(tr("Printing page %1 of %2...").arg(done + 1 > pages ? pages : done + 1).arg(pages));
    }
    return;
  }
  const long long rows = m_task->control.RowsRead();
  if (rows > 0) m_busyText->setText(tr("Reading the report's rows: %1").arg(QLocale().toString(rows)));
}

void CReportViewer::SetIdle() {
  m_progressTimer->stop();
  m_busy->hide();
  m_task.reset();
  m_print->setEnabled(m_result != nullptr);
}

void CReportViewer::StopCurrent() {
  if (m_task) m_task->control.Cancel();
  m_task.reset();
}

void CReportViewer::Reap(bool all) {
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    if (all || (*it)->ended) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = m_tasks.erase(it);
    } else {
      ++it;
    }
  }
}

void CReportViewer::Cancel() {
  if (!m_task) return;
  StopCurrent();
  // The first lines of a report not read to its end are no report to print.
  if (m_partial) m_result.reset();
  m_partial = false;
  SetIdle();
  // The report shown before stays; with none, the view says why it is empty.
  if (!m_result && m_report)
    ShowMessage(tr("The report was cancelled. Refresh runs it again."));
  emit finished();
}

void CReportViewer::OnFirstLines(const std::shared_ptr<Task>& task, std::shared_ptr<const reports::Result> first) {
  if (task != m_task) return;
  m_result = std::move(first);
  m_partial = true;
  ShowPage(0);
}

void CReportViewer::OnQueryDone(const std::shared_ptr<Task>& task, std::shared_ptr<const reports::Result> result,
                                const QString& error) {
  Reap(false);
  if (task != m_task) return;  // cancelled or replaced meanwhile
  m_partial = false;
  if (result) {
    m_result = std::move(result);
    SetIdle();
    ShowPage(m_page);
  } else {
    m_result.reset();
    SetIdle();
    UpdatePageBar();
    if (!error.isEmpty()) ShowError(error);
  }
  emit finished();
}

int CReportViewer::PageCount() const {
  return m_result ? static_cast<int>(reports::PageCount(*m_result, static_cast<size_t>(m_linesPerPage))) : 0;
}

void CReportViewer::ShowPage(int index) {
  if (!m_result || !m_report) return;
  m_page = std::clamp(index, 0, PageCount() - 1);
  const QString html = QString::fromStdString(
      m_report->RenderHtml(*m_result, static_cast<size_t>(m_page), static_cast<size_t>(m_linesPerPage)));
  // The page already shown from the first lines stays as it is, where the user scrolled it.
  if (html != m_shownHtml || m_browser->document()->isEmpty()) {
    m_browser->setHtml(html);
    m_shownHtml = html;
  }
  UpdatePageBar();
  emit pageShown();
}

void CReportViewer::SetLinesPerPage(int lines) {
  m_linesPerPage = std::max(1, lines);
  if (m_result) ShowPage(0);
}

void CReportViewer::UpdatePageBar() {
  const int count = PageCount();
  m_pageBar->setVisible(count > 1 && !m_partial);
  m_pageLabel->setText(tr("Page %1 of %2").arg(m_page + 1).arg(count));
  m_firstPage->setEnabled(m_page > 0);
  m_previousPage->setEnabled(m_page > 0);
  m_nextPage->setEnabled(m_page + 1 < count);
  m_lastPage->setEnabled(m_page + 1 < count);
}

void CReportViewer::ShowMessage(const QString& what) {
  const QString title = m_report ? QString::fromStdString(m_report->Title()) : QString();
  m_browser->setHtml(MessagePage(title, what));
  m_shownHtml.clear();
}

void CReportViewer::ShowError(const QString& what) {
  ShowMessage(what);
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

bool CReportViewer::PrintTo(QPrinter& printer) const {
  if (!m_result || !m_report) return false;
  return reports::ReportPrint(*m_report, *m_result).Print(printer);
}

bool CReportViewer::PrintReport() {
  if (!m_result || !m_report || m_task) return false;
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setDocName(QString::fromStdString(m_result->title));
  const bool go = PrintRunner() ? PrintRunner()(*printer, this) : [&] {
    QPrintDialog dialog(printer.get(), this);
    return dialog.exec() == QDialog::Accepted;
  }();
  if (!go) return false;
  auto task = std::make_shared<Task>();
  task->kind = Task::Kind::Print;
  Start(task);
  std::shared_ptr<const reports::Report> report = m_report;
  std::shared_ptr<const reports::Result> result = m_result;
  // The printer is the worker's until it is done: the window does not touch it meanwhile.
  std::shared_ptr<Link> link = m_link;
  task->thread = std::thread([this, task, report, result, printer, link] {
    const bool printed = reports::ReportPrint(*report, *result).Print(*printer, [&task](int done, int pages) {
      task->pages = pages;
      task->pagesDone = done;
      return !task->control.Cancelled();
    });
    const QString error = printed || task->control.Cancelled() ? QString() : tr("The report could not be printed.");
    task->ended = true;
    link->Post([this, task, error] { OnPrintDone(task, error); });
  });
  return true;
}

void CReportViewer::OnPrintDone(const std::shared_ptr<Task>& task, const QString& error) {
  Reap(false);
  if (task != m_task) return;
  SetIdle();
  if (!error.isEmpty()) console::MessageBox(this, 0, error, console::Buttons::Ok, console::Icon::Error);
  emit finished();
}

void CReportViewer::SetPrintDialogRunner(std::function<bool(QPrinter&, QWidget*)> runner) {
  PrintRunner() = std::move(runner);
}
