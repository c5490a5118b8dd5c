/*
 * Runs a JobLogPurger on a std::thread and shows how far it is and how it ended. showEvent starts
 * the worker, which touches no widget itself: progress and the final result reach the UI thread as
 * queued calls. The threads share m_cancel and m_deleted, both atomic, while m_outcome is written
 * on the UI thread alone, just before purgeEnded is emitted. The destructor sets m_cancel and
 * joins, so the captured this outlives the worker.
 */
#include "console/servers/CPurgeProgressDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "console/servers/JobLogPurger.h"

namespace {
// One value for the whole process, read when a purge finishes, so a change made during a run still
// counts.
std::atomic<int> gCloseDelayMs{1000};
}

void CPurgeProgressDlg::SetCloseDelayMs(int ms) { gCloseDelayMs = ms; }

CPurgeProgressDlg::CPurgeProgressDlg(std::string connectString, std::int64_t cutoff, QWidget* parent)
    : QDialog(parent), m_connect(std::move(connectString)), m_cutoff(cutoff) {
  setObjectName(QString::number(IDD));
  setWindowTitle(QStringLiteral("Purging Job Log.. please wait"));
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QString::number(IDC_PROGRESS));
  m_progress->setRange(0, 1000);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_status = new QLabel(this);
  m_status->setObjectName(QString::number(IDC_STATUS));
  m_status->setWordWrap(true);
  m_status->hide();
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  connect(m_cancelButton, &QPushButton::clicked, this, &CPurgeProgressDlg::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_progress);
  layout->addWidget(m_status);
  layout->addLayout(buttons);
  resize(320, 90);
}

CPurgeProgressDlg::~CPurgeProgressDlg() {
  m_cancel = true;
  if (m_worker.joinable()) m_worker.join();
}

void CPurgeProgressDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A dialog hidden and shown again gets another showEvent. m_worker stays joinable after its
  // function returns, until the destructor joins it, so one dialog purges once.
  if (!m_worker.joinable()) StartWorker();
}

void CPurgeProgressDlg::reject() {
  // Raises the flag without waiting; the wait is left to the join in the destructor.
  m_cancel = true;
  QDialog::reject();
}

void CPurgeProgressDlg::StartWorker() {
  m_cancel = false;
  m_worker = std::thread([this] {
    // Values are posted to the dialog; the dialog joins this thread before it goes, and Qt drops
    // what is still queued for it then.
    JobLogPurger purger(m_connect, m_cutoff, m_cancel, [this](int thousandths) {
      QMetaObject::invokeMethod(this, [this, thousandths] { m_progress->setValue(thousandths); },
                                Qt::QueuedConnection);
    });
    const JobLogPurger::Result result = purger.Run();
    // Stored before the final call is posted, so a purgeEnded handler reads the finished count,
    // also after a cancel or failure.
    m_deleted = purger.Deleted();
    const QString error = QString::fromStdString(purger.Error());
    QMetaObject::invokeMethod(
        this,
        [this, result, error] {
          switch (result) {
            case JobLogPurger::Result::Done:
              m_outcome = QStringLiteral("done");
              emit purgeEnded(m_outcome);
              // With the dialog as context object, the timer's call is dropped if the dialog is
              // destroyed during the delay.
              QTimer::singleShot(gCloseDelayMs.load(), this, [this] {
                m_cancel = true;
                done(QDialog::Accepted);
              });
              break;
            case JobLogPurger::Result::Cancelled:
              m_outcome = QStringLiteral("cancelled");
              emit purgeEnded(m_outcome);
              break;
            case JobLogPurger::Result::Failed:
              // Said in the dialog, which stays until closed: an empty bar would look like work.
              m_progress->hide();
              m_status->setText(QStringLiteral("The job log could not be purged; nothing more was deleted.") +
                                (error.isEmpty() ? QString() : QStringLiteral("\n\n") + error));
              m_status->show();
              m_cancelButton->setText(QStringLiteral("Close"));
              {
                // The database's text wraps: the dialog grows to show all of it.
                const int w = std::max(width(), 420);
                // The label has just been shown, so the layout is recomputed before it is asked
                // for a height.
                layout()->activate();
                resize(w, std::max(height(), layout()->totalHeightForWidth(w)));
              }
              m_outcome = QStringLiteral("failed");
              emit purgeEnded(m_outcome);
              break;
          }
        },
        Qt::QueuedConnection);
  });
}
