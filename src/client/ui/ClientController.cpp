#include "client/ui/ClientController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>
#include <strings.h>

#include "client/ui/NoticeWindow.h"
#include "client/ui/RequestDialog.h"
#include "platform/win32/ErrorWords.h"

namespace haldclient {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// A small printer drawn in code, so the client needs no icon theme.
QIcon PrinterIcon() {
  QIcon themed = QIcon::fromTheme("printer");
  if (!themed.isNull()) return themed;
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 1.5));
  p.setBrush(Qt::white);
  p.drawRect(9, 3, 14, 10);                // paper in
  p.setBrush(QColor(70, 110, 170));
  p.drawRoundedRect(3, 12, 26, 12, 3, 3);  // body
  p.setBrush(Qt::white);
  p.drawRect(9, 20, 14, 9);                // paper out
  return QIcon(pm);
}

// Whether two requests are about one job: a request carries no job number, so the job is what it
// says of itself (server, printer, owner, document, when it was sent, its size).
bool SameJob(const ServerMessage& a, const ServerMessage& b) {
  auto same = [](const std::string& x, const std::string& y) { return strcasecmp(x.c_str(), y.c_str()) == 0; };
  return same(a.serverHost, b.serverHost) && a.printer == b.printer && same(a.user, b.user) && a.doc == b.doc &&
         a.date == b.date && a.time == b.time && a.size == b.size;
}

QString QuotaText(const QuotaResult& q) {
  if (q.error) return ClientController::tr("Balance: no print server answered");
  if (!q.answer.known) return ClientController::tr("Balance: no account on the print server");
  QString text;
  if (!q.answer.balance.empty()) text = ClientController::tr("Balance: %1").arg(Q(q.answer.balance));
  if (q.answer.pages >= 0) {
    QString pages = q.answer.pages == 1 ? ClientController::tr("1 page printed")
                                        : ClientController::tr("%1 pages printed").arg(q.answer.pages);
    text = text.isEmpty() ? pages : text + " (" + pages + ")";
  }
  return text.isEmpty() ? ClientController::tr("Balance: not kept") : text;
}

// The small window that stands in for the tray icon. Closing it keeps the client running (its
// menu has Quit): the window only goes down to the task bar.
class TrayStandIn : public QWidget {
 public:
  TrayStandIn() : QWidget(nullptr, Qt::Window) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    showMinimized();
  }
};

}  // namespace

ClientController::ClientController(ChannelOptions options, ServerDirectory& servers, std::string user, QObject* parent)
    : QObject(parent), options_(std::move(options)), servers_(servers), user_(std::move(user)) {
  channels_ = std::make_unique<ClientChannels>(options_, servers_);
  notices_ = new NoticeWindow;
  menu_ = new QMenu;
  menu_->setObjectName("clientMenu");
  balance_ = menu_->addAction(tr("Balance: not asked yet"));
  balance_->setObjectName("balanceAction");
  balance_->setEnabled(false);
  QAction* refresh = menu_->addAction(tr("Refresh balance"));
  connect(refresh, &QAction::triggered, this, &ClientController::RefreshBalance);
  menu_->addSeparator();
  QAction* messages = menu_->addAction(tr("Messages..."));
  connect(messages, &QAction::triggered, this, [this] {
    notices_->show();
    notices_->raise();
  });
  QAction* search = menu_->addAction(tr("Search for print servers"));
  search->setEnabled(!servers_.Fixed());
  connect(search, &QAction::triggered, this, &ClientController::SearchServers);
  menu_->addSeparator();
  QAction* quit = menu_->addAction(tr("Quit"));
  // exit, not quit: quit asks every window to close first, and the window standing in for the
  // tray refuses (closing it only minimises it), which would keep the client running.
  connect(quit, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); });
  // The balance is asked for whenever the menu opens, so it is never old when read.
  connect(menu_, &QMenu::aboutToShow, this, &ClientController::RefreshBalance);
}

ClientController::~ClientController() {
  Stop();
  auto dialogs = std::move(dialogs_);
  dialogs_.clear();
  for (auto& [uid, d] : dialogs) {
    if (!d) continue;
    d->disconnect(this);
    delete d.data();
  }
  delete tray_;
  delete window_;
  delete notices_;
  delete menu_;
}

DWORD ClientController::Start() {
  auto alive = alive_;
  DWORD err = channels_->Start(
      [this, alive](ServerMessage m) {
        if (!*alive) return;
        QMetaObject::invokeMethod(this, [this, m = std::move(m)] { OnMessage(m); }, Qt::QueuedConnection);
      },
      [this, alive](const std::string& server) {
        if (!*alive) return;
        QString name = Q(server);
        QMetaObject::invokeMethod(this, [this, name] { emit ServerFound(name); }, Qt::QueuedConnection);
      },
      [this](const std::string& why) { Debug("dropped: " + why); });
  if (err) return err;

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(PrinterIcon());
    tray_->setToolTip(tr("Print client"));
    tray_->setContextMenu(menu_);
    // A plain click opens the same menu, as a right click does.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    tray_->show();
  } else {
    // No tray on this desktop: a small window carries the balance and the same menu.
    window_ = new TrayStandIn;
    window_->setObjectName("statusWindow");
    window_->setWindowTitle(tr("Print client"));
    window_->setWindowIcon(PrinterIcon());
    window_->setMinimumWidth(280);
    auto* top = new QVBoxLayout(window_);
    windowBalance_ = new QLabel(balance_->text());
    windowBalance_->setObjectName("statusBalance");
    top->addWidget(windowBalance_);
    auto* row = new QHBoxLayout;
    auto* refresh = new QPushButton(tr("Refresh"));
    auto* more = new QPushButton(tr("Menu"));
    more->setMenu(menu_);
    row->addWidget(refresh);
    row->addWidget(more);
    top->addLayout(row);
    connect(refresh, &QPushButton::clicked, this, &ClientController::RefreshBalance);
    window_->show();
  }
  if (!servers_.Fixed()) SearchServers();
  RefreshBalance();
  return 0;
}

void ClientController::Stop() {
  *alive_ = false;
  channels_->Stop();
  std::vector<Work> work;
  {
    std::lock_guard l(workLock_);
    work.swap(work_);
  }
  for (auto& w : work) w.thread.join();
}

void ClientController::Background(std::function<void()> work) {
  std::lock_guard l(workLock_);
  std::erase_if(work_, [](Work& w) {
    if (!*w.done) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  work_.push_back({std::thread([work = std::move(work), done] {
                     work();
                     *done = true;
                   }),
                   done});
}

void ClientController::Debug(const std::string& text) const {
  if (verbose_) std::fprintf(stderr, "haldclient: %s\n", text.c_str());
}

QString ClientController::BalanceText() const { return balance_->text(); }

void ClientController::RefreshBalance() {
  auto alive = alive_;
  const int asked = ++quotaQueries_;
  Background([this, alive, asked] {
    QuotaResult q = channels_->QueryQuota(user_);
    if (!*alive) return;
    QString text = QuotaText(q);
    QMetaObject::invokeMethod(
        this,
        [this, text, asked] {
          if (asked != quotaQueries_) return;  // a later question's answer counts
          balance_->setText(text);
          if (windowBalance_) {
            windowBalance_->setText(text);
            window_->adjustSize();
          }
          emit BalanceChanged(text);
        },
        Qt::QueuedConnection);
  });
}

void ClientController::SearchServers() {
  DWORD err = channels_->Search();
  if (err) Debug("server search failed: " + platform::Win32ErrorWords(err));
}

std::vector<RequestDialog*> ClientController::Dialogs() const {
  std::vector<RequestDialog*> out;
  for (auto& [uid, d] : dialogs_)
    if (d) out.push_back(static_cast<RequestDialog*>(d.data()));
  return out;
}

RequestDialog* ClientController::DialogFor(int uid) const {
  auto it = dialogs_.find(uid);
  return it == dialogs_.end() || !it->second ? nullptr : static_cast<RequestDialog*>(it->second.data());
}

void ClientController::OnMessage(const ServerMessage& message) {
  if (message.kind == RequestKind::Popup) return Notify(Q(message.popupText));
  if (!message.IsRequest()) return;
  // One client serves the whole workstation: another user's job is not shown here.
  if (!RequestIsFor(message, user_)) return Debug("request " + std::to_string(message.uid) + " about a job of " +
                                                  message.user + ", not of " + user_ + ": not shown");
  ShowRequest(message);
}

void ClientController::ShowRequest(const ServerMessage& request) {
  // The same request again: sent twice, it keeps its open dialog and what was typed there; asked
  // again for another reason, the dialog is made anew with that reason.
  if (RequestDialog* old = DialogFor(request.uid)) {
    if (old->isVisible() && old->Request().error == request.error) {
      old->raise();
      old->activateWindow();
      return;
    }
    old->blockSignals(true);
    old->close();
  }
  // The same job asked about under a new uid (its service restarted and asks again): the dialog of
  // the old request goes, as an answer to it would change nothing; what was chosen there is kept.
  std::optional<UserAnswer> typed;
  for (auto& [uid, open] : dialogs_) {
    auto* other = static_cast<RequestDialog*>(open.data());
    if (!other || uid == request.uid || !SameJob(other->Request(), request)) continue;
    if (other->isVisible()) typed = other->CurrentAnswer(true);
    other->blockSignals(true);
    other->close();
  }
  auto* dialog = new RequestDialog(request);
  dialogs_[request.uid] = dialog;
  const int uid = request.uid;
  if (typed && request.error == 0) dialog->FillIn(*typed);
  // Asked again after a wrong answer: the account and user name given before stay filled in.
  if (request.error != 0) {
    auto it = lastAnswers_.find(uid);
    if (it != lastAnswers_.end()) dialog->FillIn(it->second);
  }
  lastAnswers_.erase(uid);
  const QPointer<RequestDialog> asked = dialog;
  connect(dialog, &RequestDialog::Answered, this, [this, request, asked](UserAnswer answer) {
    if (answer.accept) {
      UserAnswer kept = answer;
      kept.password.clear();
      kept.accountPassword.clear();
      if (lastAnswers_.size() >= 64) lastAnswers_.erase(lastAnswers_.begin());
      lastAnswers_[request.uid] = kept;
    }
    const std::string text = FormatReply(request, answer);
    auto alive = alive_;
    Background([this, alive, request, text, asked] {
      DWORD err = channels_->SendReply(request, text);
      if (!*alive) return;
      Debug("reply " + std::to_string(request.uid) + " to " + request.serverHost + ": " +
            (err ? platform::Win32ErrorWords(err) : std::string("delivered")));
      QMetaObject::invokeMethod(
          this,
          [this, uid = request.uid, err, asked] {
            // The dialog that was answered, if it is still there (asked again, it was replaced).
            if (asked) err ? asked->NotDelivered(err) : asked->Delivered();
            emit ReplySent(uid, err);
          },
          Qt::QueuedConnection);
    });
  });
  connect(dialog, &RequestDialog::Unanswered, this, [this, uid](bool timedOut) {
    Debug("request " + std::to_string(uid) + (timedOut ? " timed out" : " closed") + " without an answer");
  });
  connect(dialog, &QObject::destroyed, this, [this, uid](QObject* gone) {
    auto it = dialogs_.find(uid);
    if (it != dialogs_.end() && (!it->second || it->second.data() == gone)) dialogs_.erase(it);
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  emit RequestShown(dialog);
}

void ClientController::Notify(const QString& text) {
  notices_->Add(text);
  if (tray_ && QSystemTrayIcon::supportsMessages()) {
    tray_->showMessage(tr("Print server"), text, QSystemTrayIcon::Information, 15000);
  } else {
    notices_->show();
    notices_->raise();
  }
  emit NoticeShown(text);
}

}  // namespace haldclient
