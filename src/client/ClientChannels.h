#pragma once
// The workstation client's network side. It serves what the print service sends to: the client
// pipe "ZelClientComPeer" (a local pipe that only this user and root may open, reachable from the
// servers through this workstation's pipe gateway), TCP port 48100 and the client mailslot
// (answers to server searches). Whatever arrives from a host that is not one of the user's print
// servers is dropped; what comes from a server is read within bounds, checked and handed on.
// It also sends: replies (the server's peer pipe, else its TCP reply port), quota queries and
// server searches. Thread-safe; the sinks are called on the channels' own threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

#include "client/ServerMessage.h"
#include "client/ServerDirectory.h"
#include "platform/pipes/Mailslot.h"
#include "platform/pipes/NamedPipe.h"

namespace haldclient {

using platform::DWORD;

struct ChannelOptions {
  bool servePipe = true;      // the client pipe and its gateway
  bool serveTcp = true;
  bool serveMailslot = true;  // search answers
  std::string pipeName = "ZelClientComPeer";
  std::string listenAddress = "0.0.0.0";
  std::uint16_t clientTcpPort = 48100;   // 0: any free port
  std::uint16_t gatewayPort = 48104;     // 0: any free port
  std::uint16_t replyTcpPort = 48101;
  // The local print service's pipe folder (its peer pipe, when a server is this computer).
  std::string servicePipeFolder = "/run/haldsvc";
  std::string computerName;  // sent in searches; empty: this computer's host name
  // A sender has this long for one whole message; a server this long to answer a quota query.
  DWORD readTimeoutMs = 5000;
  DWORD connectTimeoutMs = 3000;
  // Connections read at once; more are closed at once.
  int maxReaders = 16;
};

// Why a received message was not handed on; for the debug output.
using DropSink = std::function<void(const std::string& why)>;

struct QuotaResult {
  DWORD error = 0;  // Win32 error of the last server tried (0: answered)
  std::string server;
  QuotaAnswer answer;
};

class ClientChannels {
 public:
  using MessageSink = std::function<void(ServerMessage)>;
  using ServerSink = std::function<void(const std::string& server)>;

  ClientChannels(ChannelOptions options, ServerDirectory& servers);
  ~ClientChannels();
  ClientChannels(const ClientChannels&) = delete;
  ClientChannels& operator=(const ClientChannels&) = delete;

  // Starts serving; the Win32 error of the first channel that could not be served (183 when its
  // name or port is taken: another client runs). Serves nothing then.
  DWORD Start(MessageSink messages, ServerSink servers, DropSink dropped = {});
  void Stop();
  std::uint16_t TcpPort() const { return tcpPort_; }
  std::uint16_t GatewayPort() const { return gateway_ ? gateway_->port() : 0; }

  // Sends the reply to the request's server: its peer pipe, else its TCP reply port. 0 when
  // delivered. A request whose server is not one of the user's servers gets no reply (5).
  DWORD SendReply(const ServerMessage& request, const std::string& text);
  // Asks the servers in turn for the user's quota, until one answers.
  QuotaResult QueryQuota(const std::string& user);
  // Sends a server search; answers arrive at the server sink.
  DWORD Search();

 private:
  void PipeAcceptLoop();
  void TcpAcceptLoop();
  void MailslotLoop();
  void ReadPipe(std::unique_ptr<platform::pipes::Pipe> pipe);
  void ReadTcp(int fd, in_addr peer);
  void Deliver(const std::string& data, bool fromServer, const std::string& how);
  bool StartReader(std::function<void()> work);
  void Drop(const std::string& why);
  DWORD SendPipe(const std::string& serverHost, const std::string& bytes, std::string* answer);
  DWORD SendTcp(const std::string& serverHost, const std::string& bytes);
  DWORD ExchangeLocal(const std::string& bytes, std::string* answer);

  ChannelOptions options_;
  ServerDirectory& servers_;
  MessageSink messages_;
  ServerSink found_;
  DropSink dropped_;

  std::mutex m_;
  std::condition_variable cv_;
  bool started_ = false;
  bool stopping_ = false;
  int readers_ = 0;
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Reader> workers_;
  std::vector<int> liveFds_;

  std::unique_ptr<platform::pipes::PipeListener> listener_;
  std::unique_ptr<platform::pipes::PipeGateway> gateway_;
  std::unique_ptr<platform::pipes::Mailslot> mailslot_;
  int tcpFd_ = -1;
  std::uint16_t tcpPort_ = 0;
  int wake_[2] = {-1, -1};
  std::thread pipeThread_, tcpThread_, mailslotThread_;
};

}  // namespace haldclient
