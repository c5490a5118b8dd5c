#pragma once
// A scripted workstation client for tests: it serves the client pipe and the client TCP port as a
// workstation does, answers each request the service sends from a script, sends quota queries and
// server searches, and records everything it got so that tests can assert on it.
//
// All traffic stays on loopback: the addresses it binds to or sends to must be in 127.0.0.0/8.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipes/Mailslot.h"
#include "platform/pipes/NamedPipe.h"
#include "service/client/CClientMessage.h"

namespace testclient {

using platform::DWORD;

enum class Channel { Pipe, Tcp };
// Where replies go: the service's peer pipe, its TCP reply port, or the pipe and then TCP when
// the pipe fails.
enum class ReplyRoute { Pipe, Tcp, PipeThenTcp };

// How the client answers one request. Fields the request kind does not use are sent as given.
struct Answer {
  bool reply = true;  // false: take the request and answer nothing
  int ok = 1;         // 0 declines the job
  std::string user, userpsw, project, projectpsw;
  std::optional<std::string> action;   // default: the answer that belongs to the request's action
  std::optional<int> uid;              // default: the request's uid
  int copies = 1;                      // the same reply sent this many times, one after the other
  std::optional<std::string> rawText;  // sent instead of a formatted reply (a NUL is appended)
  std::optional<ReplyRoute> route;     // default: the client's route

  // This answer is used only for a request that matches these (unset: any).
  std::optional<std::string> whenAction;
  std::optional<int> whenUid;
  std::optional<int> whenError;

  static Answer Accept() { return {}; }
  static Answer Decline();
  static Answer NoAnswer();
  static Answer Password(std::string password);                     // password only
  static Answer User(std::string user, std::string password);       // user name and password
  static Answer Account(std::string name, std::string password = {});  // account chosen
  Answer& WithAccount(std::string name, std::string password = {});
  Answer& WhenError(int error);
  Answer& WhenUid(int uid);
  Answer& WhenAction(std::string requestAction);
  Answer& Times(int n);
};

// Reads an answer written as comma-separated words, for the command-line tool:
// accept | decline | none | ok=N | user=U | psw=P | account=A | accpsw=P | action=A | uid=N |
// copies=N | raw=TEXT (must be last; takes the rest) | when-action=A | when-uid=N | when-error=N |
// route=pipe|tcp|pipe-tcp. False (and a reason) on an unknown word.
bool ParseAnswer(const std::string& text, Answer& out, std::string* why = nullptr);

// The answer action that belongs to a request action; empty for anything that is not a request
// (a pop-up, a quota answer, an unknown action).
std::string ReplyActionFor(const std::string& requestAction);

struct Account {
  bool hasPassword = false;
  std::string name;
};
// The accounts a request offers, in order.
std::vector<Account> OfferedAccounts(const CClientMessage& request);

struct ReceivedRequest {
  Channel channel = Channel::Pipe;
  std::string text;                 // as received, up to its NUL
  bool nulTerminated = false;       // a NUL ended the text (else the sender closed or went silent)
  std::vector<std::size_t> writes;  // sizes of the pipe messages it came in (pipe only)
  CClientMessage message;           // the parsed text
  bool popup = false;               // a pop-up (its text is message.Value("user"))
  std::size_t repliesSent = 0;      // replies written for it without error
};

struct SentReply {
  int uid = 0;  // of the request it answered (or the uid of the text sent)
  std::string text;
  Channel channel = Channel::Pipe;  // how it went (or was last tried)
  std::string target;               // pipe path or address:port
  DWORD error = 0;                  // 0 when delivered
};

struct ServerAnnouncement {
  std::string text;    // up to its NUL
  std::string server;  // the name after "1|"; empty when the text is not an answer
};

struct QuotaResult {
  DWORD error = 0;  // Win32 error of opening, writing or reading the peer pipe
  std::string text;
  CClientMessage message;  // the "UserQuota" answer, parsed
};

struct WorkstationConfig {
  std::string computerName = "WS1";  // sent in server searches

  bool servePipe = true;
  std::string pipeName = "ZelClientComPeer";  // in the current pipe folder

  bool serveTcp = true;
  std::string tcpAddress = "127.0.0.2";
  std::uint16_t tcpPort = 48100;  // 0: any free port, see WorkstationClient::tcpPort()

  // The client mailslot "ZelClientBroadcast" receives search answers and announcements on the
  // port the mailslot layer has for that name and its bind address.
  bool serveMailslot = false;

  ReplyRoute route = ReplyRoute::Pipe;
  std::string replyPipe;                    // empty: the pipe named in the request's respsrv
  std::string serverAddress = "127.0.0.1";  // TCP replies
  std::uint16_t serverPort = 48101;
  std::string quotaPipe = "\\\\.\\pipe\\ZelSrvComPeer";

  Answer defaultAnswer = Answer::NoAnswer();  // when no script entry matches
  DWORD readTimeoutMs = 5000;  // a connection silent this long is dropped
};

class WorkstationClient {
 public:
  explicit WorkstationClient(WorkstationConfig config = {});
  ~WorkstationClient();
  WorkstationClient(const WorkstationClient&) = delete;
  WorkstationClient& operator=(const WorkstationClient&) = delete;

  // Serves what the configuration asks for. 87 for an address outside 127.0.0.0/8; otherwise
  // the Win32 error of the first channel that could not be served (183: name or port in use).
  DWORD Start();
  // Stops serving, drops open connections and joins every thread. Safe to call twice.
  void Stop();
  std::uint16_t tcpPort() const { return boundTcpPort_; }
  const WorkstationConfig& config() const { return config_; }

  // Script: answers are taken in order, each by the first request it matches.
  void Push(Answer answer);
  void SetDefaultAnswer(Answer answer);
  std::size_t PendingAnswers() const;

  // Quota query on the service's peer pipe: sends "RequestUserQuota" for the user and reads the
  // "UserQuota" answer on the same connection.
  QuotaResult QueryQuota(const std::string& user, const std::string& pipePath = {});
  // Sends any text (a NUL is appended) by a route, as replies go; returns the Win32 error.
  DWORD SendText(const std::string& text, ReplyRoute route, const std::string& pipePath = {});
  // Server search "0|<computer name>" to the server mailslot of a host ("." this host).
  DWORD SearchServers(const std::string& host = ".");

  // Records, in the order the handling finished.
  std::vector<ReceivedRequest> Requests() const;
  std::vector<std::string> Popups() const;
  std::vector<SentReply> Replies() const;
  std::vector<ServerAnnouncement> Announcements() const;
  // Wait until at least n were recorded; false when the time ran out first.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForReplies(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForAnnouncements(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void ClearRecords();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void StartWorker(std::function<void()> work);
  void ReapLocked();
  void PipeAcceptLoop();
  void TcpAcceptLoop();
  void MailslotLoop();
  void ServePipe(std::unique_ptr<platform::pipes::Pipe> pipe);
  void ServeTcp(int fd);
  void Handle(ReceivedRequest request);
  Answer TakeAnswer(const CClientMessage& request);
  DWORD SendOne(const std::string& text, ReplyRoute route, const std::string& pipePath, SentReply& record);
  DWORD SendPipe(const std::string& path, const std::string& bytes);
  DWORD SendTcp(const std::string& bytes, std::string& target);
  template <class T>
  bool WaitFor(const std::vector<T>& list, std::size_t n, std::chrono::milliseconds timeout);

  WorkstationConfig config_;
  std::uint16_t boundTcpPort_ = 0;

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool started_ = false;
  bool stopping_ = false;
  std::deque<Answer> script_;
  std::vector<ReceivedRequest> requests_;
  std::vector<SentReply> replies_;
  std::vector<ServerAnnouncement> announcements_;

  std::unique_ptr<platform::pipes::PipeListener> pipeListener_;
  int tcpFd_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<int> liveFds_;
  std::unique_ptr<platform::pipes::Mailslot> mailslot_;
  std::thread pipeThread_, tcpThread_, mailslotThread_;
  std::vector<Worker> workers_;
};

}  // namespace testclient
