#pragma once
// The server of the peer pipe "\\.\pipe\ZelSrvComPeer". It sends a job's owner the request the
// printer asks for (confirm, give a password, choose an account), keeps the request pending and
// decides the job when the workstation replies, on the peer pipe or over TCP. A workstation that
// cannot be reached is answered by the service itself, as the client-authentication settings say.
// It also answers quota queries. A request nobody answers is decided as the settings say once its
// time-out has passed, or, without one, let go by the paused-job clean-up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <netinet/in.h>
#include <sys/types.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/kit/KitTypes.h"  // before the ODBC headers, which define BOOL too
#include "db/CConfigData.h"
#include "platform/odbc/Database.h"
#include "platform/pipes/FairPlaces.h"
#include "platform/odbc/DbException.h"
#include "platform/pipes/NamedPipe.h"
#include "service/client/IClientRequestService.h"
#include "service/clientreq/CClientRequest.h"
#include "service/kit/KitTypes.h"
#include "service/pipes/CNamedPipeServer.h"

struct ZelPipeOptions {
  CString peerPipe = "\\\\.\\pipe\\ZelSrvComPeer";
  CString connect = "DSN=Varnholt";
  std::uint16_t clientTcpPort = 48100;      // workstations take requests and pop-ups here
  std::uint16_t replyTcpPort = 48101;       // workstations reply here
  std::uint16_t serverMailslotPort = 48102;
  std::uint16_t clientMailslotPort = 48103;
  // How long connecting to a workstation may take before the next way is tried.
  DWORD connectTimeoutMs = 3000;
  // The paused-job clean-up: a request without a time-out older than this is let go; 0 never.
  // By default the setting "nPausedJobCleanupInterval", read at each pass, as the printer
  // monitors let their paused jobs go.
  static constexpr DWORD kPausedIntervalFromSettings = 0xFFFFFFFFu;
  DWORD pausedJobInterval = kPausedIntervalFromSettings;
  DWORD sweepPeriodMs = 1000;
  // A request with a time-out (the one the workstation's dialog counts down) that nobody answers
  // is decided as the setting for unanswered requests says this long after it ran out.
  DWORD requestTimeoutGraceMs = 5000;
  // How the job's owner is told about a job decided without its client (host, user, text); unset:
  // PostPopup.
  std::function<void(const CString&, const CString&, const CString&)> sendPopup;

  // The peer pipe, open to every local user: a client has this long to send its one message (0:
  // no limit), and at most this many are served at once (more are told the pipe is busy). The
  // pipe gateway drops a peer idle for the same time.
  DWORD pipeReadTimeoutMs = 5000;
  LONG maxPipeConnections = CNamedPipeServer::kMaxInstances;
  // One local user holds at most this many of them (a client needs one or two).
  LONG maxPipeConnectionsPerUser = 8;

  // Replies over TCP: the address the listener binds to, how long a reader may take over one
  // whole reply, and how many readers may run at once (when all are busy, a newcomer takes the
  // place of a silent connection of the address that holds the most, see FairPlaces).
  CString replyBindAddress = "0.0.0.0";
  DWORD tcpReadTimeoutMs = 5000;
  int maxTcpReaders = 64;
  // At most this many connections from one peer address at once, on the reply port and on the
  // peer pipe's gateway (one host's flood leaves room for the others).
  int maxConnectionsPerAddress = 8;
  // The mailslot thread: read time-out of one pass, and the pass at which the server announces
  // itself to every host once (the count starts at 60, one pass a read time-out when idle).
  DWORD mailslotReadTimeoutMs = 1000;
  DWORD announcePass = 3600;
  // Workstations on other hosts reach the peer pipe through a pipe gateway listening on these
  // addresses (dotted IPv4; none: off) at this port (0: any free port).
  std::vector<std::string> peerGatewayAddresses;
  std::uint16_t peerGatewayPort = 48104;
  // The network messenger, the last way a pop-up is tried: a program run without a shell with
  // host, user and text as arguments (empty: off), or, when set, this function in its place.
  std::vector<std::string> messengerCommand;
  DWORD messengerTimeoutMs = 10000;
  std::function<DWORD(const CString&, const CString&, const CString&)> netMessageSend;
  // Pop-ups are delivered by at most this many threads; at most this many wait for them (more
  // are dropped and logged).
  int maxPopupWorkers = 4;
  std::size_t maxQueuedPopups = 256;
};

// Where a reply came from: the service itself (its own fallback and asking again), a local user
// on the peer pipe, or a host (over TCP, or through the peer pipe's gateway). A host connection
// whose peer is a process of this computer carries that process's user too.
struct ReplyOrigin {
  enum Kind { Service, LocalUser, Host } kind = Service;
  uid_t uid = static_cast<uid_t>(-1);
  in_addr address{};
  bool here = false;  // Host: the peer is a process of this computer, run by `uid`
};

class CZelPipeServer : public CNamedPipeServer, public IClientRequestService {
 public:
  explicit CZelPipeServer(ZelPipeOptions options = {});
  ~CZelPipeServer() override;

  // Serves the peer pipe and starts the clean-up.
  void StartServer();
  // Stops serving, waits for every request thread, and drops the pending requests.
  void StopServer();

  void OnConnection(CPipeConnection& connection) override;
  void RequestClientAction(CJobTrapHandler& handler, int jobLogId, long clientAction, CJob& job,
                           CProjectSet& accounts, const char* balance, const char* newBalance, int timeout,
                           int printerType) override;
  // Handles one reply. Without an origin it is the service's own (trusted); with one, a reply is
  // taken only from the host the request went to or, on the local pipe, from the job's owner (or
  // root). A job of this computer is answered on the local pipe only, and a process of this
  // computer counts only when it runs as the job's owner or root.
  void ProcessResponse(const CString& text, CPipeConnection* connection, const ReplyOrigin* origin = nullptr);
  void ProcessJob(int action, CJob& job);

  std::shared_ptr<CClientRequest> FindRequest(DWORD uid);
  void AddRequest(std::shared_ptr<CClientRequest> request);
  void RemoveRequest(DWORD uid);
  std::size_t PendingCount();
  // Forgets the requests a job handler asked for, before the handler goes; call after the
  // handler's Stop, so that replies being handled for it return from its command box.
  void ForgetHandler(CJobTrapHandler& handler);
  // One pass of the paused-job clean-up over the pending requests (the clean-up thread runs it).
  void SweepPendingRequests();

  const ZelPipeOptions& Options() const { return m_options; }

  // Starts the TCP reply listener and the mailslot thread; StopServer ends them.
  void StartBroadcastThreads();
  // Sends a pop-up to the user's workstation: client pipe, else TCP, else the network messenger.
  void PostPopup(const CString& host, const CString& user, const CString& text);
  // True while the TCP listener is bound and accepting.
  bool TcpListening() const { return m_bTcpListening.load(); }
  int ActiveTcpReaders() const { return m_nTcpReaders.load(); }
  // The port the peer pipe's gateway listens on; 0 when it does not run.
  std::uint16_t PeerGatewayPort() const { return m_gateway ? m_gateway->port() : 0; }

 private:
  void SendToClientThread(std::shared_ptr<CClientRequest> request);
  // Delivers the request by the client pipe, else TCP; false when neither reached the client.
  bool DeliverRequest(CClientRequest& request);
  // Sends the text to the host's client TCP port, if the client there may receive what concerns
  // `owner` (see MayReceive).
  bool SendTcp(const CString& host, const CString& text, const CString& owner);
  // Whether what concerns `owner`'s job from `host` may go to the other end of a connection: a
  // process of this computer only when it runs as the owner, root or this service; a job of this
  // computer only to such a process.
  static bool MayReceive(const CString& host, const CString& owner, bool here, uid_t uid);
  // A fresh, unpredictable uid that no pending request has.
  DWORD NewUid();
  bool ReplyAllowed(const CClientRequest& request, const ReplyOrigin& origin);
  int DefaultAction(CClientRequest& request);
  // Decides a claimed request with `action` (5: cancelled), as the reply of kind `kind` asks:
  // the user check, the account, the job-log row and the printer's totals or the charge back in
  // one transaction on the printer's handler, then the job let go, cancelled or left paused
  // (unless `jobLeft`: it is no longer held). A reply to correct asks again; a failure leaves
  // the request pending.
  void DecideRequest(std::shared_ptr<CClientRequest> request, const CClientMessage& reply, int kind, int action,
                     bool jobLeft);
  // The account's charge and the job-log row of a decided reply, on `db`; false when the account
  // is to be asked for again. Throws odbc::DbException.
  bool WriteReplyRows(odbc::Database& db, CClientRequest& request, const CClientMessage& reply, int kind, int action);
  void LogReplyFailure(const CClientRequest& request, bool accountReply, const CString& account,
                       const odbc::DbException& e);
  // Where the request's job stands in the spooler.
  enum class JobNow { Held, LetGo, Gone, Unknown };
  static JobNow JobStateNow(const CClientRequest& request);
  // The action nAuthenticationDefaultAction names: 1 allow, 2 delete, 3 leave paused.
  int ConfiguredDefaultAction(CClientRequest& request, bool withPopup);
  DWORD PausedJobInterval();
  void AnswerQuota(const CClientMessage& reply, CPipeConnection* connection, const ReplyOrigin* origin);
  // Claims the pending request of the uid so that one thread decides it; null when none is free.
  std::shared_ptr<CClientRequest> ClaimRequest(DWORD uid);
  void Unclaim(const std::shared_ptr<CClientRequest>& request);
  bool OpenDatabaseLocked();
  bool StartWorker(std::function<void()> work);
  void ReapWorkers(bool all);
  void SweepThread();
  void TcpListenerThread();
  void TcpReaderThread(int fd, in_addr peer, std::uint64_t place);
  void PopupWorker();
  void MailslotThread();
  void NetMessageThread(CString host, CString user, CString text);
  bool Stopping();

  ZelPipeOptions m_options;

  std::mutex m_dbLock;  // the one connection serves one reply at a time
  odbc::Database m_database;
  CConfigData m_config;

  std::mutex m_pendingLock;
  std::list<std::shared_ptr<CClientRequest>> m_pending;

  std::mutex m_workerLock;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> m_workers;
  std::condition_variable m_stopEvent;
  bool m_bStopping = false;  // under m_workerLock
  std::thread m_sweepThread;
  std::unique_ptr<platform::pipes::PipeGateway> m_gateway;

  BYTE m_bRunning = 0;
  std::atomic<BYTE> m_bStopFlag{0};
  std::thread m_tcpThread;
  std::thread m_mailslotThread;
  int m_wake[2] = {-1, -1};  // wakes the TCP listener at stop
  std::atomic<bool> m_bTcpListening{false};
  std::atomic<int> m_nTcpReaders{0};
  std::unique_ptr<platform::pipes::FairPlaces> m_tcpPlaces;  // the readers' sockets, by peer address

  struct Popup {
    CString host, user, text;
  };
  std::mutex m_popupLock;
  std::deque<Popup> m_popups;
  int m_popupWorkers = 0;  // under m_popupLock
};
