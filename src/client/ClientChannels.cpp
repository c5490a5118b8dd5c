/*
 * Carries messages between this workstation and its print servers. Incoming ones arrive on a pipe
 * or a TCP port, are read by short-lived reader threads and pass through Deliver, which checks the
 * sender before the message callback sees them; a mailslot loop collects the servers that answer a
 * search. Replies and quota queries go out on the caller's thread, replies by pipe first and then
 * by TCP where that is allowed. The mutex m_ guards the start and stop flags, the reader count,
 * the worker list and the open TCP sockets. Start sets the callbacks before it creates a thread,
 * and Stop joins every thread before it frees what they use.
 */
#include "client/ClientChannels.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/pipes/Resolver.h"

namespace haldclient {
namespace {

namespace pipes = platform::pipes;
using platform::kErrorAccessDenied;
using platform::kErrorBadNetPath;
using platform::kErrorInvalidParameter;
using platform::kErrorMoreData;

// One name for two routes: a socket file in the service's folder on this computer, and
// \\host\pipe\ZelSrvComPeer on another.
constexpr const char* kPeerPipe = "ZelSrvComPeer";
// An answer is taken with a single read of this size; whatever exceeds it is not fetched.
constexpr std::size_t kMaxQuotaAnswer = 8192;
// Reported by QueryQuota when a server answered but the answer could not be parsed.
constexpr DWORD kErrorInvalidData = 13;

// Sends everything or returns false. The time-out applies to each wait for buffer space, not to
// the whole transfer, so a slow receiver that keeps taking data can hold the caller longer than
// timeoutMs. MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would
// end the process.
bool SendAll(int fd, const char* p, std::size_t size, int timeoutMs) {
  while (size) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd w{fd, POLLOUT, 0};
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && poll(&w, 1, timeoutMs) == 1) continue;
    return false;
  }
  return true;
}

// Connects within the time; -1 on failure (errno set).
int Connect(in_addr to, std::uint16_t port, const std::string& from, int timeoutMs) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below sets the
  // time limit. The socket stays non-blocking for the caller, which SendAll allows for.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Replies leave from the address requests arrive at, which is the one the server knows.
  in_addr own{};
  if (inet_pton(AF_INET, from.c_str(), &own) == 1 && own.s_addr != htonl(INADDR_ANY)) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr = own;
    // The source port is left at 0, so the system picks a free one and only the address is fixed.
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = to;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int err = rc == 0 ? 0 : errno;
  if (rc != 0 && err == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    socklen_t len = sizeof err;
    // The socket becomes writable on failure as well as on success; only SO_ERROR tells which. A
    // poll that times out or fails is reported as ETIMEDOUT.
    if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = ETIMEDOUT;
  }
  if (err) {
    close(fd);
    // Set after close, which may change errno; SendTcp turns this value into its return code.
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

ClientChannels::ClientChannels(ChannelOptions options, ServerDirectory& servers)
    : options_(std::move(options)), servers_(servers) {
  if (options_.computerName.empty()) options_.computerName = platform::net::ShortHostName();
  // The same path that ExchangeLocal connects to, so the directory's check for a local service and
  // the actual exchange refer to one socket.
  servers_.SetLocalServicePipe(options_.servicePipeFolder + "/" + kPeerPipe);
}

ClientChannels::~ClientChannels() { Stop(); }

// Opens the channels the options ask for and returns 0 or an error code. Any failure goes through
// Stop, so either all requested channels run or none does. A call while already started returns 0
// and ignores the new callbacks. The callbacks run on threads that Stop joins, so they must not
// call Stop themselves.
DWORD ClientChannels::Start(MessageSink messages, ServerSink servers, DropSink dropped) {
  {
    std::lock_guard l(m_);
    if (started_) return 0;
    // Set before anything is opened, because Stop returns at once when this is false and would
    // then clean up nothing after a failed start.
    started_ = true;
    stopping_ = false;
  }
  messages_ = std::move(messages);
  found_ = std::move(servers);
  dropped_ = std::move(dropped);
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    Stop();
    return platform::Win32FromErrno(errno);
  }
  in_addr bindAddr{};
  // Checked even when TCP is off: the gateway listens on the same address, and replies use it as
  // their source.
  if (inet_pton(AF_INET, options_.listenAddress.c_str(), &bindAddr) != 1) {
    Stop();
    return kErrorInvalidParameter;
  }
  if (options_.servePipe) {
    listener_ = std::make_unique<pipes::PipeListener>();
    // Only this user (its own gateway) and root (a print service on this computer) may write.
    pipes::PipeListener::Access access;
    access.mode = 0600;
    if (DWORD err = listener_->Listen(options_.pipeName, access)) {
      Stop();
      return err;
    }
    pipeThread_ = std::thread([this] { PipeAcceptLoop(); });
    // Started after the pipe listener, since the gateway passes remote connections on to that
    // pipe.
    gateway_ = std::make_unique<pipes::PipeGateway>();
    gateway_->SetIdleTimeout(options_.readTimeoutMs);
    gateway_->SetMaxPerAddress(4);
    if (DWORD err = gateway_->Start({options_.listenAddress}, options_.gatewayPort, {options_.pipeName},
                                    static_cast<std::size_t>(options_.maxReaders))) {
      gateway_.reset();
      Stop();
      return err;
    }
  }
  if (options_.serveTcp) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(options_.clientTcpPort);
    sa.sin_addr = bindAddr;
    int one = 1;
    // Lets a restarted client bind the port while connections of its previous run are still in
    // TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
      DWORD err = errno == EADDRINUSE ? platform::kErrorAlreadyExists : platform::Win32FromErrno(errno);
      if (fd >= 0) close(fd);
      Stop();
      return err;
    }
    socklen_t len = sizeof sa;
    // Reads back the port really bound, which differs from the option when that is 0 and the
    // system chose one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    tcpPort_ = ntohs(sa.sin_port);
    tcpFd_ = fd;
    tcpThread_ = std::thread([this] { TcpAcceptLoop(); });
  }
  if (options_.serveMailslot) {
    mailslot_ = std::make_unique<pipes::Mailslot>();
    // A short read time-out: the loop looks at the stop flag between reads.
    if (DWORD err = mailslot_->Create("\\\\.\\mailslot\\ZelClientBroadcast", 256, 200)) {
      Stop();
      return err;
    }
    mailslotThread_ = std::thread([this] { MailslotLoop(); });
  }
  return 0;
}

// Ends all threads and then releases what they used. The order matters: flag and wake-ups first,
// then the accept loops, which are the ones that add readers, then the readers, and the
// descriptors last. Pipe readers are not in liveFds_, so Stop may have to wait until their read
// ends or times out. A second call finds started_ false and does nothing.
void ClientChannels::Stop() {
  {
    std::lock_guard l(m_);
    if (!started_) return;
    stopping_ = true;
    // shutdown, not close: it wakes a reader waiting in poll or recv, while the descriptor stays
    // valid until ReadTcp closes it.
    for (int fd : liveFds_) shutdown(fd, SHUT_RDWR);
  }
  if (listener_) listener_->Stop();
  if (gateway_) gateway_->Stop();
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!write(wake_[1], &b, 1);
  }
  for (auto* t : {&pipeThread_, &tcpThread_, &mailslotThread_})
    if (t->joinable()) t->join();
  std::list<Reader> workers;
  {
    std::lock_guard l(m_);
    for (int fd : liveFds_) shutdown(fd, SHUT_RDWR);
    // Taken out of the shared list so the joins below run without m_. Each reader locks m_ before
    // it ends, so joining under the lock would deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
  gateway_.reset();
  listener_.reset();
  mailslot_.reset();
  if (tcpFd_ >= 0) close(tcpFd_);
  tcpFd_ = -1;
  for (int& f : wake_) {
    if (f >= 0) close(f);
    f = -1;
  }
  std::lock_guard l(m_);
  started_ = false;
}

// Runs work on a new thread, or returns false without running it when stopping or when maxReaders
// are busy; the caller then still owns the connection. Finished threads are joined here, on the
// next call, or at the latest in Stop.
bool ClientChannels::StartReader(std::function<void()> work) {
  std::lock_guard l(m_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    // Joining under m_ is possible here because a reader sets done only after its last use of the
    // lock, so the join waits just for the thread to return.
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  if (stopping_ || readers_ >= options_.maxReaders) return false;
  // Counted before the thread exists, so a burst of connections cannot pass the limit while new
  // threads are still starting.
  ++readers_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([this, work = std::move(work), done] {
                        work();
                        {
                          std::lock_guard l(m_);
                          --readers_;
                        }
                        *done = true;
                      }),
                      done});
  return true;
}

// Runs the callback on the calling thread, be it a reader or an accept loop, so a slow callback
// holds up that thread.
void ClientChannels::Drop(const std::string& why) {
  if (dropped_) dropped_(why);
}

void ClientChannels::PipeAcceptLoop() {
  for (;;) {
    std::unique_ptr<pipes::Pipe> pipe;
    DWORD err = listener_->Accept(pipe);
    if (err == pipes::kErrorOperationAborted) return;
    if (err) {
      std::lock_guard l(m_);
      if (stopping_) return;
      continue;
    }
    // std::function needs a copyable callable and a unique_ptr is not one, hence the shared
    // holder. If StartReader refuses, the holder goes out of scope and the pipe with it.
    auto shared = std::make_shared<std::unique_ptr<pipes::Pipe>>(std::move(pipe));
    if (!StartReader([this, shared] { ReadPipe(std::move(*shared)); })) Drop("too many senders at once");
  }
}

void ClientChannels::ReadPipe(std::unique_ptr<pipes::Pipe> pipe) {
  // Who sent it: a server through this workstation's gateway, or root on this computer (a print
  // service here). The pipe's mode lets nobody else in, this user's own programs aside.
  bool fromServer = false;
  std::string how;
  in_addr origin{};
  uid_t uid = 0;
  gid_t gid = 0;
  // Asked before the credentials: the gateway runs in this process, so a forwarded connection
  // would otherwise count as this user's own and pass the uid test whatever host it came from.
  if (pipe->GatewayOrigin(origin)) {
    fromServer = servers_.IsServerAddress(origin);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &origin, text, sizeof text);
    how = std::string("pipe gateway from ") + text;
  } else if (pipe->PeerCredentials(uid, gid)) {
    fromServer = uid == 0 || uid == geteuid();
    // Deliver tests for the leading "local pipe", so the wording is part of the check and not just
    // log text.
    how = "local pipe from uid " + std::to_string(uid);
  }
  pipe->SetReadTimeout(options_.readTimeoutMs);
  std::string data;
  std::vector<char> buf(32 * 1024);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.readTimeoutMs);
  // A request comes in pieces and ends with a NUL; a pop-up is one piece with its NUL. A sender
  // that closes has sent all it had; one that falls silent first has sent half a message.
  bool complete = false;
  for (;;) {
    DWORD got = 0;
    DWORD err = pipe->Read(buf.data(), static_cast<DWORD>(buf.size()), &got);
    // Only the new bytes are searched for the NUL; the earlier ones were searched in previous
    // rounds.
    std::size_t before = data.size();
    data.append(buf.data(), got);
    if (data.size() > kMaxMessageBytes) break;
    if (data.find('\0', before) != std::string::npos) {
      complete = true;
      break;
    }
    if (err == platform::kErrorBrokenPipe) {
      complete = true;
      break;
    }
    // kErrorMoreData only means the message is larger than the buffer, so reading goes on. The
    // deadline also stops a sender that keeps each read short of its time-out by trickling bytes.
    if ((err && err != kErrorMoreData) || std::chrono::steady_clock::now() > deadline) break;
  }
  // Closed before delivery, so the sender does not stay connected while the callback runs.
  pipe->Close();
  if (!complete || data.size() > kMaxMessageBytes) return Drop("incomplete or too long message (" + how + ")");
  if (!data.empty()) Deliver(data, fromServer, how);
}

// Accepts connections until the wake pipe becomes readable. Hosts that are not print servers are
// turned away here, before they take up a reader thread.
void ClientChannels::TcpAcceptLoop() {
  for (;;) {
    pollfd p[2] = {{tcpFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // The byte Stop writes is never read, so the wake pipe stays readable and no later poll can
    // miss it.
    if (rc < 0 || p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int c = accept4(tcpFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c < 0) {
      // Out of descriptors: wait a little rather than spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd w{wake_[0], POLLIN, 0};
        // Stop's byte ends this wait early. Without the pause the pending connection would keep
        // poll returning at once.
        poll(&w, 1, 100);
      }
      continue;
    }
    if (!servers_.IsServerAddress(peer.sin_addr)) {
      close(c);
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      Drop(std::string("TCP connection from ") + text + ", not a print server");
      continue;
    }
    {
      std::lock_guard l(m_);
      // Flag and list are handled under one lock: either Stop finds this socket in liveFds_ and
      // shuts it down, or this loop sees stopping_ and closes it.
      if (stopping_) {
        close(c);
        return;
      }
      liveFds_.push_back(c);
    }
    in_addr from = peer.sin_addr;
    // On success ReadTcp owns the socket and closes it; on refusal it is closed here.
    if (!StartReader([this, c, from] { ReadTcp(c, from); })) {
      std::lock_guard l(m_);
      std::erase(liveFds_, c);
      close(c);
    }
  }
}

// Reads one message, ended by a NUL or by the sender closing, then hands it to Deliver. The time
// limit covers the whole message.
void ClientChannels::ReadTcp(int fd, in_addr peer) {
  std::string data;
  char buf[16 * 1024];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.readTimeoutMs);
  bool complete = false;
  for (;;) {
    // Each wait gets only what is left: with a limit of 5000 ms and 3000 ms used, poll waits at
    // most 2000 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // An orderly close counts as the end of the message even without a NUL; a receive error does
      // not.
      complete = n == 0;
      break;
    }
    std::size_t before = data.size();
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxMessageBytes) break;
    if (data.find('\0', before) != std::string::npos) {
      complete = true;
      break;
    }
  }
  {
    std::lock_guard l(m_);
    // Removed and closed under one lock. Otherwise Stop could shut down an unrelated descriptor
    // that had been given the same number in between.
    std::erase(liveFds_, fd);
    close(fd);
  }
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer, text, sizeof text);
  if (!complete || data.size() > kMaxMessageBytes) return Drop(std::string("incomplete or too long message from ") + text);
  // Passed as true because TcpAcceptLoop has already checked the peer's address.
  Deliver(data, true, std::string("TCP from ") + text);
}

// The common gate for both reading paths. A request must also name a listed server, or this
// computer if it came by the local pipe; other messages need only the sender check. Several
// readers can be here at once, so the message callback must cope with concurrent calls.
void ClientChannels::Deliver(const std::string& data, bool fromServer, const std::string& how) {
  if (!fromServer) return Drop("message from a host that is not a print server (" + how + ")");
  ServerMessage msg;
  std::string why;
  if (!ParseServerMessage(data, msg, &why)) return Drop(why + " (" + how + ")");
  // Replies (with what the user types) go only to one of the user's servers.
  if (msg.IsRequest() && !servers_.IsServerName(msg.serverHost) &&
      !(platform::net::IsThisComputer(msg.serverHost) && how.rfind("local pipe", 0) == 0))
    return Drop("request naming " + msg.serverHost + ", not a print server (" + how + ")");
  if (messages_) messages_(std::move(msg));
}

void ClientChannels::MailslotLoop() {
  char buf[256];
  for (;;) {
    {
      std::lock_guard l(m_);
      if (stopping_) return;
    }
    DWORD n = 0;
    DWORD err = mailslot_->Read(buf, sizeof buf, &n);
    if (err == platform::kErrorInvalidHandle) return;
    // A read time-out ends up here too, which brings the loop back to the stop flag.
    if (err) continue;
    std::string server;
    if (!ParseServerAnswer(std::string_view(buf, n), server)) continue;
    // AddFound comes first so that the server is recorded even when no callback is set.
    if (servers_.AddFound(server) && found_) found_(server);
  }
}

// ------------------------------------------------------------------------------- sending

DWORD ClientChannels::ExchangeLocal(const std::string& bytes, std::string* answer) {
  // The print service on this computer keeps its pipes in its own folder.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = options_.servicePipeFolder + "/" + kPeerPipe;
  // Equality is refused too, because the terminating NUL needs the last byte of sun_path.
  if (path.size() >= sizeof addr.sun_path) return platform::kErrorFilenameExcedRange;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps message boundaries, so one send is one request and one recv returns one
  // answer, with no loop or length field.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Win32FromErrno(errno);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    // Refused access is kept apart; every other connect error is reported as if the service's pipe
    // did not exist.
    return err == EACCES || err == EPERM ? kErrorAccessDenied : platform::kErrorFileNotFound;
  }
  DWORD result = 0;
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    result = platform::kErrorBrokenPipe;
  } else if (answer) {
    pollfd p{fd, POLLIN, 0};
    std::vector<char> buf(kMaxQuotaAnswer);
    if (poll(&p, 1, static_cast<int>(options_.readTimeoutMs)) != 1) {
      result = platform::kErrorTimeout;
    } else {
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) result = platform::kErrorBrokenPipe;
      else answer->assign(buf.data(), static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return result;
}

// Sends one message and, if answer is not null, waits for one reply. With null, a return of 0
// means only that the message was written.
DWORD ClientChannels::SendPipe(const std::string& serverHost, const std::string& bytes, std::string* answer) {
  if (platform::net::IsThisComputer(serverHost)) return ExchangeLocal(bytes, answer);
  std::unique_ptr<pipes::Pipe> pipe;
  const std::string path = "\\\\" + serverHost + "\\pipe\\" + kPeerPipe;
  if (DWORD err = pipes::Pipe::Open(path, pipe)) return err;
  DWORD written = 0;
  if (DWORD err = pipe->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &written)) return err;
  if (answer) {
    pipe->SetReadTimeout(options_.readTimeoutMs);
    std::vector<char> buf(kMaxQuotaAnswer);
    DWORD got = 0;
    DWORD err = pipe->Read(buf.data(), static_cast<DWORD>(buf.size()), &got);
    // kErrorMoreData is accepted, so an answer beyond 8192 bytes is cut to the first 8192 and left
    // for the parser to judge.
    if (err && err != kErrorMoreData) return err;
    answer->assign(buf.data(), got);
  }
  pipe->Close();
  return 0;
}

DWORD ClientChannels::SendTcp(const std::string& serverHost, const std::string& bytes) {
  in_addr to{};
  if (platform::net::IsThisComputer(serverHost)) to.s_addr = htonl(INADDR_LOOPBACK);
  else if (!platform::net::ResolveHost(serverHost, to)) return kErrorBadNetPath;
  int fd = Connect(to, options_.replyTcpPort, options_.listenAddress, static_cast<int>(options_.connectTimeoutMs));
  if (fd < 0) return platform::Win32FromErrno(errno);
  // Success means the system took all bytes, not that the server has read or accepted them.
  bool ok = SendAll(fd, bytes.data(), bytes.size(), static_cast<int>(options_.connectTimeoutMs));
  shutdown(fd, SHUT_WR);
  close(fd);
  return ok ? 0 : platform::kErrorBrokenPipe;
}

DWORD ClientChannels::SendReply(const ServerMessage& request, const std::string& text) {
  // Checked again at sending time, because the list of servers may have changed since the request
  // was delivered.
  if (!servers_.IsServerName(request.serverHost) && !platform::net::IsThisComputer(request.serverHost))
    return kErrorAccessDenied;
  std::string bytes = text;
  bytes.push_back('\0');
  DWORD err = SendPipe(request.serverHost, bytes, nullptr);
  // A server on this computer takes answers about its jobs on its local pipe only, where it can
  // tell who answers; its TCP port would ignore them.
  if (err == 0 || platform::net::IsThisComputer(request.serverHost)) return err;
  return SendTcp(request.serverHost, bytes);
}

// Asks the servers in turn and returns the first answer that parses. Otherwise server and error
// describe the last attempt: if the first server times out and the second sends something
// unreadable, the result names the second with error 13. It blocks the caller, and each silent
// server can cost a full read time-out.
QuotaResult ClientChannels::QueryQuota(const std::string& user) {
  QuotaResult result;
  // What the caller gets when there is no server to ask.
  result.error = kErrorBadNetPath;
  std::string bytes = FormatQuotaQuery(user);
  bytes.push_back('\0');
  std::vector<std::string> servers = servers_.Servers();
  // The service of this computer answers first, listed or not.
  if (servers_.LocalServiceRuns() &&
      std::none_of(servers.begin(), servers.end(), [](const std::string& s) { return platform::net::IsThisComputer(s); }))
    servers.insert(servers.begin(), "localhost");
  for (const auto& server : servers) {
    std::string answer;
    result.server = server;
    result.error = SendPipe(server, bytes, &answer);
    if (result.error) continue;
    if (ParseQuotaAnswer(answer, result.answer)) return result;
    result.error = kErrorInvalidData;
  }
  return result;
}

// Broadcasts a search and returns without waiting. Answers arrive later in MailslotLoop, so they
// are seen only while the mailslot channel runs.
DWORD ClientChannels::Search() {
  std::string text = "0|" + options_.computerName;
  // The prefix takes two bytes, so a computer name keeps at most 252 characters.
  if (text.size() > 254) text.resize(254);  // with its NUL at most 255 bytes
  text.push_back('\0');
  return pipes::WriteMailslot("\\\\*\\mailslot\\ZelServerBroadcast", text.data(), static_cast<DWORD>(text.size()));
}

}  // namespace haldclient
