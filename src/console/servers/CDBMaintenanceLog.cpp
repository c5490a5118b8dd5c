/*
 * Builds a page with two exclusive choices, a date and a purge button, and turns the choice into
 * one cutoff time in epoch seconds. A click leads to OnPurge, which asks for confirmation, runs
 * the modal progress dialog with that cutoff and then reports the dialog's outcome and row count.
 * OnInitDialog sets the starting choice and date that OnPurge later reads straight from the
 * widgets.
 */
#include "console/servers/CDBMaintenanceLog.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>

#include "console/CHaldconDoc.h"
#include "console/Clock.h"
#include "console/Prompts.h"
#include "console/servers/CPurgeProgressDlg.h"
#include "console/servers/PageStrings.h"

namespace {
constexpr QSize kPageSize(480, 250);
QString Str(int id) { return pagestr::Load(id); }
}  // namespace

CDBMaintenanceLog::CDBMaintenanceLog(CHaldconDoc* document)
    : CNSFlexPropertyPage(IDD, QStringLiteral("Add Purge Database Options"), kPageSize) {
  SetDocument(document);
  m_all = new QRadioButton(QStringLiteral("Purge ALL Print Transactions in my Varnholt database. "), this);
  m_all->setObjectName(QString::number(IDC_PURGE_ALL));
  m_before = new QRadioButton(QStringLiteral("Purge ALL Print Transactions in my Varnholt database before:"), this);
  m_before->setObjectName(QString::number(IDC_PURGE_BEFORE));
  // The group keeps exactly one of the two checked once OnInitDialog has set one, so OnPurge tests
  // m_before alone and takes its else branch as "all".
  auto* group = new QButtonGroup(this);
  group->addButton(m_all);
  group->addButton(m_before);
  m_date = new QDateEdit(this);
  m_date->setObjectName(QString::number(IDC_DATE));
  m_date->setCalendarPopup(true);
  // OnPurge formats the day with the same long locale format, so the question shows the date as
  // the field does.
  m_date->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
  m_purge = new QPushButton(QStringLiteral("Purge Database"), this);
  m_purge->setObjectName(QString::number(IDC_PURGE));
  connect(m_purge, &QPushButton::clicked, this, [this] { OnPurge(); });

  auto* grid = new QGridLayout(this);
  grid->setColumnMinimumWidth(0, 24);
  grid->addWidget(m_all, 0, 0, 1, 3);
  grid->addWidget(m_before, 1, 0, 1, 3);
  grid->addWidget(m_date, 2, 1);
  grid->addWidget(m_purge, 4, 1, Qt::AlignLeft);
  grid->setRowMinimumHeight(3, 16);
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(2, 1);
}

void CDBMaintenanceLog::OnInitDialog() {
  // Today in local time. Together with the "before" choice, an untouched page purges up to last
  // midnight and keeps today's rows.
  m_date->setDate(QDateTime::fromSecsSinceEpoch(console::Now()).date());
  m_before->setChecked(true);
}

std::int64_t CDBMaintenanceLog::OnPurge() {
  std::int64_t cutoff = 0;
  if (m_before->isChecked()) {
    const QDate day = m_date->date();
    const QString text = Str(57604).arg(QLocale().toString(day, QLocale::LongFormat));
    if (console::MessageBox(this, 57604, text, console::Buttons::OkCancel, console::Icon::Warning, Str(57600)) !=
        console::IDOK)
      return -1;
    // Local midnight at the start of the chosen day, so that day is kept: for 10 March the cutoff
    // is 10 March 00:00, and 9 March is the last day to go.
    cutoff = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
  } else {
    if (console::MessageBox(this, 57603, Str(57603), console::Buttons::OkCancel, console::Icon::Warning,
                            Str(57600)) != console::IDOK)
      return -1;
    // Purging everything is a cutoff too: the present moment, read after the question is answered,
    // not when it was opened.
    cutoff = console::Now();
  }
  CHaldconDoc* doc = GetDocument();
  CPurgeProgressDlg dlg(doc ? doc->ConnectString() : std::string(CHaldconDoc::kConnect), cutoff, this);
  dlg.exec();
  // A cancel stops the worker after the batch in hand; it has ended once the dialog has.
  const QString outcome = dlg.Outcome().isEmpty() ? QStringLiteral("cancelled") : dlg.Outcome();
  console::MessageBox(this, kPurgedId, PurgedText(outcome, dlg.Deleted()), console::Buttons::Ok,
                      outcome == QLatin1String("done") ? console::Icon::Information : console::Icon::Warning,
                      Str(57600));
  return cutoff;
}

// Joins a count phrase and an outcome sentence. ("done", 1) gives "1 print transaction was
// purged."; ("failed", 0) gives "The purge failed. 0 print transactions were purged before it
// failed." An outcome other than "done" or "failed" reads as cancelled.
QString CDBMaintenanceLog::PurgedText(const QString& outcome, long rows) {
  const QString count = rows == 1 ? QStringLiteral("1 print transaction was")
                                  : QStringLiteral("%1 print transactions were")
                                        .arg(QLocale().toString(static_cast<qlonglong>(rows)));
  if (outcome == QLatin1String("done")) return QStringLiteral("%1 purged.").arg(count);
  if (outcome == QLatin1String("failed"))
    return QStringLiteral("The purge failed. %1 purged before it failed.").arg(count);
  return QStringLiteral("The purge was cancelled. %1 purged before it stopped.").arg(count);
}
