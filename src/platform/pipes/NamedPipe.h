#pragma once
// Named pipes as the service and its clients use them, on Linux.
//
// A local pipe "\\.\pipe\NAME" (or "\\<this computer>\pipe\NAME") is an AF_UNIX SOCK_SEQPACKET
// socket NAME in the pipe folder, so message boundaries hold as in message-mode pipes. A pipe on
// another host is reached through that host's pipe gateway: TCP, each message framed as a
// little-endian u32 length and its bytes, the first frame naming the pipe and the gateway
// answering with a u32 Win32 error. Errors are the Win32 numbers callers compare: 2 no such pipe,
// 5 access denied, 53 network path not found, 109 broken pipe, 231 pipe busy, 234 more data,
// 995 stopped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <netinet/in.h>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/win32/Win32Error.h"

namespace platform::pipes {

class FairPlaces;
using platform::DWORD;
constexpr DWORD kErrorOperationAborted = 995;
constexpr DWORD kErrorCancelled = 1223;  // the caller gave up waiting
// Largest message a pipe carries; a longer frame from the network is refused.
constexpr std::size_t kMaxMessage = 1u << 20;

struct PipePath {
  std::string host;  // "." for this computer
  std::string name;
  bool local = true;
};

// Parses "\\HOST\pipe\NAME"; HOST "." or this computer's name is local.
bool ParsePipePath(std::string_view path, PipePath& out);

// Folder of the local pipe sockets. Default: $HALD_RUNTIME_DIR, else /run/haldsvc for root,
// else $XDG_RUNTIME_DIR/haldsvc (or /tmp/haldsvc-<uid>).
void SetPipeFolder(const std::string& folder);
std::string PipeFolder();

// TCP port of the pipe gateways that clients contact on other hosts (default 48104).
void SetGatewayPort(std::uint16_t port);
std::uint16_t GatewayPort();

// A gateway that asks for proof of a shared secret sends, after the peer has named the pipe, a
// challenge frame (never 4 bytes long) in place of its answer; the peer answers it with one frame
// and then receives the usual u32 answer (5 when the proof is wrong). SiteKey.h implements both
// sides.
class GatewayAuthenticator {
 public:
  virtual ~GatewayAuthenticator() = default;
  // A fresh challenge for one connection.
  virtual std::vector<std::uint8_t> Challenge() const = 0;
  // True when `response` proves the secret for `challenge` and the pipe the peer named.
  virtual bool Verify(const std::vector<std::uint8_t>& challenge, const std::string& pipe,
                      const std::vector<std::uint8_t>& response) const = 0;
};

class GatewayCredential {
 public:
  virtual ~GatewayCredential() = default;
  // Fills the answer to a gateway's challenge; false when the challenge is not understood.
  virtual bool Respond(const std::vector<std::uint8_t>& challenge, const std::string& pipe,
                       std::vector<std::uint8_t>& response) const = 0;
};

// One connected end of a pipe: accepted by a listener, or opened as a client.
class Pipe {
 public:
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Opens a client end. Never waits for a busy pipe.
  static DWORD Open(const std::string& path, std::unique_ptr<Pipe>& out);
  // Opens a pipe through the gateway at `port` of the pipe's host, answering its challenge with
  // `credential` when it asks for one (a gateway that asks a peer without one gives 5). A local
  // path is opened as Open does. The connection and the gateway's answers are waited for in short
  // steps while `cancelled` answers false; once it answers true the open fails with 1223.
  static DWORD OpenRemote(const std::string& path, std::uint16_t port, const GatewayCredential* credential,
                          std::unique_ptr<Pipe>& out, const std::function<bool()>& cancelled = {});

  // Reads one message. When it is longer than `size`, the first `size` bytes are returned with
  // 234 and the rest comes with the next reads.
  DWORD Read(void* buffer, DWORD size, DWORD* bytesRead);
  // Writes one message, whole.
  DWORD Write(const void* data, DWORD size, DWORD* written);
  // Reads wait at most this long (0: no limit) and then fail with 1460.
  void SetReadTimeout(DWORD milliseconds) { readTimeoutMs_ = milliseconds; }
  // Wakes a read or write blocked on another thread; later calls fail with 109.
  void Shutdown();
  void Close();

  bool remote() const { return tcp_; }
  // The peer process of a local pipe (false for a remote one).
  bool PeerCredentials(uid_t& uid, gid_t& gid) const;
  // The user of the process at the other end, when it runs on this computer: a local pipe's
  // peer, or whoever owns the socket a remote pipe's connection reached here. False for a peer on
  // another computer.
  bool PeerOwner(uid_t& uid) const;
  // For a connection a pipe gateway of this process opened on behalf of another host: that
  // host's address (false for any other connection).
  bool GatewayOrigin(in_addr& address) const;
  // For such a connection whose peer was a process of this computer: that process's user.
  bool GatewayPeerOwner(uid_t& uid) const;

 private:
  friend class PipeListener;
  friend class PipeGateway;
  struct Shared {
    std::mutex m;
    int fd = -1;
    bool shut = false;
  };
  Pipe(int fd, bool tcp);
  DWORD Fill();  // reads the next whole message into rest_
  bool WaitReadable();

  std::shared_ptr<Shared> shared_;
  int fd_ = -1;
  bool tcp_ = false;
  DWORD readTimeoutMs_ = 0;
  std::function<bool()> cancelled_;  // while a remote open waits for the gateway
  std::vector<std::uint8_t> rest_;
  std::size_t restPos_ = 0;
  bool hasOrigin_ = false;
  in_addr origin_{};
  bool originHere_ = false;
  uid_t originUid_ = 0;
};

// The server end of a local pipe name.
class PipeListener {
 public:
  struct Access {
    mode_t mode = 0666;           // "open to everyone"
    gid_t group = static_cast<gid_t>(-1);  // owner group of the socket when set
  };
  PipeListener();
  ~PipeListener();
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // Clients that may wait to be accepted.
  static constexpr int kBacklog = 64;

  // Binds the name. 183 when a live server already holds it (a stale socket is reclaimed).
  DWORD Listen(const std::string& name, const Access& access);
  // Waits for the next client; 995 once Stop was called. Out of descriptors or memory, it waits a
  // little and tries again: the client stays queued and the pipe stays served.
  DWORD Accept(std::unique_ptr<Pipe>& out);
  // Sets how many clients may wait to be accepted. A server that takes no more sets 0, so that
  // later clients are told 231 at once (the system still queues one).
  void SetBacklog(int backlog);
  // Wakes Accept and shuts every connection it accepted down.
  void Stop();
  const std::string& socketPath() const { return path_; }

 private:
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  std::mutex m_;
  bool stopped_ = false;
  std::vector<std::weak_ptr<Pipe::Shared>> accepted_;
};

// Serves local pipes to other hosts over TCP. Off unless started; only the pipe names it is given
// are reachable through it. Peers first take one of many handshake places (a few per address at
// most) and, once they have named the pipe and proven the key, one of the connection places:
// peers that stall their handshake, from however many addresses, crowd out only each other (see
// FairPlaces) and never a peer that completes its handshake at once.
class PipeGateway {
 public:
  PipeGateway();
  ~PipeGateway();
  // Listens on every address of `bindAddresses` (dotted IPv4) at `port` (0: any free port).
  DWORD Start(const std::vector<std::string>& bindAddresses, std::uint16_t port, std::vector<std::string> pipes,
              std::size_t maxConnections = 64);
  void Stop();
  std::uint16_t port() const { return port_; }
  // A peer that has named its pipe and then sends nothing, and receives nothing, for this long is
  // dropped (0: never). Set before Start.
  void SetIdleTimeout(DWORD milliseconds) { idleTimeoutMs_ = milliseconds; }
  // The whole handshake (naming the pipe and, when asked, proving the key) must be done within
  // this time, however the peer spreads its bytes. Set before Start.
  void SetHandshakeTimeout(DWORD milliseconds) { handshakeTimeoutMs_ = milliseconds ? milliseconds : 1; }
  // At most this many connections from one peer address at once, in their handshake and after
  // it (more are closed at once), so that one host cannot take every place. Set before Start; 0:
  // only the overall caps.
  void SetMaxPerAddress(std::size_t count) { maxPerAddress_ = count; }
  // Every peer must answer this authenticator's challenge before it may name a pipe. Set before Start.
  void SetAuthenticator(std::shared_ptr<const GatewayAuthenticator> authenticator) {
    authenticator_ = std::move(authenticator);
  }

 private:
  void AcceptLoop(int listenFd);
  void Relay(int tcpFd, in_addr peer, std::uint64_t handshake);
  // Opens the local pipe as the peer's stand-in and registers the peer (its address, and its
  // user when it is a process of this computer) for it under `registered` (empty when nothing was
  // registered).
  static DWORD OpenLocalFor(const std::string& pipeName, in_addr peer, int tcpFd, std::unique_ptr<Pipe>& out,
                            std::string& registered);

  std::vector<int> listenFds_;
  std::vector<std::string> pipes_;
  std::shared_ptr<const GatewayAuthenticator> authenticator_;
  std::size_t maxConnections_ = 64;
  std::size_t maxPerAddress_ = 0;
  // Peers in their handshake at once: many more than the connection places, as a handshake is
  // short and holds nothing but its socket.
  static constexpr std::size_t kMaxHandshakes = 64;
  DWORD idleTimeoutMs_ = 0;
  DWORD handshakeTimeoutMs_ = 5000;
  std::uint16_t port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex m_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapLocked();
  std::vector<std::thread> acceptThreads_;
  std::vector<Worker> workers_;
  std::unique_ptr<FairPlaces> handshakes_, connections_;
};

// The user owning the socket at the other end of the TCP connection `fd`, when that socket is on
// this computer (in this network namespace); false when it is elsewhere.
bool TcpPeerOwner(int fd, uid_t& uid);

// Frames used on gateway connections (also by other TCP speakers of the system).
bool SendFrame(int fd, const void* data, std::uint32_t size);
// Reads one frame; false on end of stream, error, or a frame longer than `limit`.
bool RecvFrame(int fd, std::vector<std::uint8_t>& out, std::size_t limit = kMaxMessage);
// The same, but false too when the whole frame has not come by `deadline`.
bool RecvFrameBy(int fd, std::vector<std::uint8_t>& out, std::size_t limit,
                 std::chrono::steady_clock::time_point deadline);

}  // namespace platform::pipes
