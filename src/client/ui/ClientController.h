#pragma once
// The workstation client's desktop side: a tray icon with its menu (or, where the desktop has no
// tray, a small window with the same menu), one dialog per waiting request, the servers' messages
// as desktop notifications (or in the one message window), and the user's balance in the menu.
// Network work runs off the GUI thread; its results come back as queued calls.
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "client/ClientChannels.h"
#include "client/ServerDirectory.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace haldclient {

class NoticeWindow;
class RequestDialog;

class ClientController : public QObject {
  Q_OBJECT
 public:
  ClientController(ChannelOptions options, ServerDirectory& servers, std::string user, QObject* parent = nullptr);
  ~ClientController() override;

  // Serves the channels and shows the tray icon or the small window; the channels' error, if any.
  DWORD Start();
  void Stop();

  // Asks a server for the user's balance; the menu shows it when the answer comes.
  void RefreshBalance();
  void SearchServers();

  QMenu* Menu() const { return menu_; }
  QString BalanceText() const;
  NoticeWindow* Notices() const { return notices_; }
  QWidget* StatusWindow() const { return window_; }
  // The open request dialogs, by uid.
  std::vector<RequestDialog*> Dialogs() const;
  RequestDialog* DialogFor(int uid) const;
  ClientChannels& Channels() { return *channels_; }
  // Debug output of dropped messages and sent replies (stderr).
  void SetVerbose(bool on) { verbose_ = on; }

 signals:
  void RequestShown(haldclient::RequestDialog* dialog);
  void ReplySent(int uid, unsigned error);
  void BalanceChanged(const QString& text);
  void NoticeShown(const QString& text);
  void ServerFound(const QString& name);

 private:
  void OnMessage(const ServerMessage& message);
  void ShowRequest(const ServerMessage& request);
  void Notify(const QString& text);
  void Background(std::function<void()> work);
  void Debug(const std::string& text) const;

  ChannelOptions options_;
  ServerDirectory& servers_;
  std::string user_;
  std::unique_ptr<ClientChannels> channels_;
  bool verbose_ = false;
  QMenu* menu_ = nullptr;
  QAction* balance_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QWidget* window_ = nullptr;
  QLabel* windowBalance_ = nullptr;
  NoticeWindow* notices_ = nullptr;
  std::map<int, QPointer<QObject>> dialogs_;
  std::map<int, UserAnswer> lastAnswers_;
  int quotaQueries_ = 0;  // the balance shown is the answer to the latest question  // without passwords, by uid  // RequestDialogs
  std::mutex workLock_;
  struct Work {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Work> work_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace haldclient
