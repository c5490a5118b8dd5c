#include "console/users/BatchSave.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <thread>

#include "console/Prompts.h"

namespace users {

namespace {

// Short work ends before the dialog would show: no flash.
constexpr int kShowAfterMs = 300;
constexpr int kTickMs = 100;

// Keeps the user's input from every window but the progress dialog while the work runs, and
// stops the work when the main window closes.
class Guard : public QObject {
 public:
  Guard(QWidget* dialog, QWidget* mainWindow, std::function<void()> closing)
      : dialog_(dialog), main_(mainWindow), closing_(std::move(closing)) {
    qApp->installEventFilter(this);
  }
  ~Guard() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* target, QEvent* e) override {
    if (target == main_ && e->type() == QEvent::Close) {
      // The window closes once the work has stopped and the command that runs it has returned:
      // closing it now would free the page that waits here.
      closing_();
      e->ignore();
      return true;
    }
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ContextMenu: {
        // Input reaches the widgets through their windows: widgets are what is held back.
        auto* w = qobject_cast<QWidget*>(target);
        return w && w->window() != dialog_;
      }
      default: return false;
    }
  }

 private:
  QPointer<QWidget> dialog_;
  QWidget* main_;
  std::function<void()> closing_;
};

}  // namespace

BatchProgressDlg::BatchProgressDlg(const QString& title, int total, QWidget* parent)
    : QDialog(parent), m_total(std::max(total, 1)) {
  setObjectName(QString::fromLatin1(kObjectName));
  setWindowTitle(title);
  setWindowModality(Qt::WindowModal);
  m_text = new QLabel(this);
  m_bar = new QProgressBar(this);
  m_bar->setRange(0, m_total);
  m_bar->setTextVisible(false);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancel->setObjectName(QStringLiteral("Cancel"));
  connect(m_cancel, &QPushButton::clicked, this, &BatchProgressDlg::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text);
  layout->addWidget(m_bar);
  layout->addLayout(buttons);
  Show(0);
  resize(std::max(360, sizeHint().width()), sizeHint().height());
}

void BatchProgressDlg::Show(int done) {
  m_bar->setValue(std::min(done, m_total));
  if (m_cancel->isEnabled())
    m_text->setText(QStringLiteral("%1 of %2 users done").arg(std::min(done, m_total)).arg(m_total));
}

void BatchProgressDlg::Stopping() {
  m_cancel->setEnabled(false);
  m_text->setText(QStringLiteral("Stopping after the users in hand..."));
}

void BatchProgressDlg::reject() {
  // The dialog goes when the work has ended, not before.
  if (m_cancel->isEnabled()) {
    Stopping();
    emit cancelAsked();
  }
}

BatchOutcome RunBatch(QWidget* parent, const QString& title, int total,
                      std::function<UserBlockResult(UserBlockProgress&)> work, std::function<void(int)> moved) {
  BatchOutcome outcome;
  outcome.total = total;
  UserBlockProgress progress;
  std::atomic<bool> finished{false};
  QEventLoop loop;
  QWidget* mainWindow = parent ? parent->window() : nullptr;
  BatchProgressDlg dialog(title, total, mainWindow);
  QObject::connect(&dialog, &BatchProgressDlg::cancelAsked, [&] { progress.cancel = true; });
  Guard guard(&dialog, mainWindow, [&] {
    progress.cancel = true;
    outcome.closing = true;
    dialog.Stopping();
  });
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    dialog.Show(progress.done);
    if (moved) moved(progress.done);
  });
  tick.start(kTickMs);
  QTimer::singleShot(kShowAfterMs, &dialog, [&] {
    if (!finished) dialog.show();
  });

  std::thread worker([&] {
    outcome.result = work(progress);
    finished = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // Ends when the work has, or when the program is asked to end: then the work stops after the
  // block in hand, which is waited for.
  if (!finished) loop.exec();
  if (!finished) {
    progress.cancel = true;
    outcome.closing = true;
  }
  worker.join();
  tick.stop();
  if (moved) moved(progress.done);
  dialog.hide();
  if (outcome.closing && mainWindow)
    QTimer::singleShot(0, mainWindow, [window = QPointer<QWidget>(mainWindow)] {
      if (window) window->close();
    });
  return outcome;
}

bool SayHowBatchEnded(QWidget* parent, const BatchOutcome& outcome, const std::string& why) {
  const UserBlockResult& r = outcome.result;
  if (!r.cancelled && !r.failed) return true;
  if (outcome.closing) return false;
  const QString done = r.saved == 1 ? QStringLiteral("1 user was changed") : QStringLiteral("%1 users were changed").arg(r.saved);
  const QString rest = QStringLiteral("%1 of the %2, and the others were left as they were.").arg(done).arg(outcome.total);
  if (r.failed)
    console::ShowSaveFailure(parent, why + (why.empty() ? "" : "\n\n") + rest.toStdString());
  else
    console::MessageBox(parent, kBatchCancelledId, QStringLiteral("Cancelled: ") + rest, console::Buttons::Ok,
                        console::Icon::Information);
  return false;
}

}  // namespace users
