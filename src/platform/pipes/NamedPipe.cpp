/*
 * Passes whole messages over two transports: SOCK_SEQPACKET Unix sockets on this computer, where
 * the kernel keeps the message bounds, and TCP to a gateway, where a 4-byte length goes before
 * each message. Pipe is one end of a connection, PipeListener accepts local ones, and PipeGateway
 * takes a TCP peer through a handshake and then copies messages between it and a local pipe. The
 * gateway and the listener of one process share g_origins, from which an accepted pipe learns
 * which remote peer it stands for. Stop in either class writes to a wake pipe that the poll loops
 * watch.
 */
#include "platform/pipes/NamedPipe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/pipes/FairPlaces.h"
#include "platform/pipes/Resolver.h"

namespace platform::pipes {
namespace {

std::mutex g_config;
std::string g_folder;
std::uint16_t g_gatewayPort = 48104;

// Who is behind a local connection made by a gateway. `uid` means nothing while `here` is false.
struct Origin {
  in_addr address{};
  bool here = false;  // the peer is a process of this computer, run by `uid`
  uid_t uid = 0;
};
// Local connections that a gateway of this process opened for another host, by the client
// socket's autobound abstract name (which the accepting end sees as its peer's name), so that the
// server can tell whose behalf a connection is on. A name is unregistered before its socket
// closes, so it is never taken for a later socket that happens to get the same name.
std::mutex g_originLock;
std::map<std::string, Origin> g_origins;

// The length reported by the kernel bounds the name, not a terminator: an abstract name begins
// with a zero byte and would look empty as a C string. An unnamed socket reports the family alone,
// which gives an empty result.
std::string SocketName(const sockaddr_un& addr, socklen_t len) {
  if (len <= sizeof(sa_family_t)) return {};
  return std::string(addr.sun_path, len - sizeof(sa_family_t));
}

// A missing socket file and one that nobody listens on both read as "no such pipe". EAGAIN is what
// a non-blocking connect to a Unix socket gives when the listener's queue is full, hence "busy".
DWORD ErrnoToPipeError(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED: return kErrorFileNotFound;
    case EAGAIN: return kErrorPipeBusy;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN: return kErrorBrokenPipe;
    case ETIMEDOUT: return kErrorTimeout;
    default: return platform::Win32FromErrno(err);
  }
}

// Failures of accept that pass once descriptors or memory are released.
bool OutOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Waits up to `ms` for the wake pipe (or just waits, without one).
void Pause(int wakeFd, int ms) {
  pollfd p{wakeFd, POLLIN, 0};
  while (poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
}

bool FillAddress(const std::string& name, sockaddr_un& addr, std::string& path) {
  path = PipeFolder() + "/" + name;
  // sun_path has 108 bytes on Linux and one is for the terminator: a path of 107 characters fits,
  // one of 108 does not.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The name is appended to the pipe folder, so slashes, "." and ".." are refused to keep the path
// inside it.
bool ValidPipeName(const std::string& name) {
  return !name.empty() && name.size() < 200 && name.find('/') == std::string::npos && name != "." && name != "..";
}

bool SendAll(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const std::uint8_t*>(data);
  while (size) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits until `fd` is readable or `deadline` has passed; false then.
bool ReadableBy(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounded up: with 0.4 ms left poll gets 1, where rounding down would give 0 and end the wait
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

bool RecvAllBy(int fd, void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size) {
    if (!ReadableBy(fd, deadline)) return false;
    // Even after poll reported data this read may find none, so it must not block past the
    // deadline; EAGAIN leads back to the wait.
    ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size) {
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Missing: not listed in that family, or no usable answer. Pending: listed without a usable owner
// yet, so worth asking again. Unknown: listed in a state where asking again would not help. Known:
// `uid` has been set.
enum class SocketOwner { Missing, Pending, Unknown, Known };

// Asks the kernel (sock_diag) for the TCP socket whose own address is `theirs` and whose peer's is
// `ours`, as an IPv4 socket or (`mapped`) as one listening on both families. Its owner is known
// when a process holds it. A socket still waiting to be accepted carries its listener's owner on
// newer kernels; older ones say root there, which is not taken (once accepted, the owner is
// known). A socket its process has closed is listed as root's: whose it was is unknown.
SocketOwner AskSocketOwner(const sockaddr_in& theirs, const sockaddr_in& ours, bool mapped, uid_t& uid) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return SocketOwner::Missing;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = mapped ? AF_INET6 : AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  inet_diag_sockid& id = query.request.id;
  // The socket sought is the other end of our connection, so the peer's address is its source and
  // ours its destination. Ports and addresses stay in network byte order, as both structures keep
  // them.
  id.idiag_sport = theirs.sin_port;
  id.idiag_dport = ours.sin_port;
  const int word = mapped ? 3 : 0;
  // An IPv6 socket shows an IPv4 address as ::ffff:a.b.c.d: words 0 and 1 are zero, word 2 is
  // 0x0000FFFF and word 3 is the IPv4 address.
  if (mapped) id.idiag_src[2] = id.idiag_dst[2] = htonl(0xFFFF);
  id.idiag_src[word] = theirs.sin_addr.s_addr;
  id.idiag_dst[word] = ours.sin_addr.s_addr;
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  alignas(nlmsghdr) char answer[1024];
  ssize_t n = -1;
  if (sendto(nl, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof query))
    n = recv(nl, answer, sizeof answer, MSG_DONTWAIT);
  close(nl);
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  // An error reply has another message type and so counts as Missing. The length is checked before
  // the data is read as an inet_diag_msg.
  if (n < 0 || !NLMSG_OK(header, static_cast<unsigned>(n)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return SocketOwner::Missing;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  constexpr unsigned kEstablished = 1, kSynReceived = 3;
  // An inode shows that a process holds the socket, so its uid counts even when it is 0. Without
  // one, only an established socket with a nonzero uid is taken: uid 1000 is Known, while uid 0
  // goes on to Pending.
  if (found->idiag_inode != 0 || (found->idiag_state == kEstablished && found->idiag_uid != 0)) {
    uid = found->idiag_uid;
    return SocketOwner::Known;
  }
  return found->idiag_state == kEstablished || found->idiag_state == kSynReceived ? SocketOwner::Pending
                                                                                  : SocketOwner::Unknown;
}

// Connects a TCP socket within `timeoutMs`.
// Waits for `events` on `fd` at most `timeoutMs` (no limit when negative), in short steps while
// `cancelled` is given, so that a caller who gives up is not kept waiting. 1 ready, 0 time-out or
// cancelled, -1 error.
int PollFor(int fd, short events, int timeoutMs, const std::function<bool()>& cancelled) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    // With `cancelled` given, no single wait exceeds 50 ms: of 3000 ms left, 50 pass before the
    // callback is asked again. Without a time limit the wait is 50 instead of -1.
    if (cancelled) wait = wait < 0 ? 50 : std::min(wait, 50);
    pollfd p{fd, events, 0};
    int rc;
    do rc = poll(&p, 1, wait);
    while (rc < 0 && errno == EINTR);
    if (rc != 0) return rc > 0 ? 1 : -1;
    if (cancelled && cancelled()) return 0;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

int ConnectTcp(const in_addr& address, std::uint16_t port, int timeoutMs, const std::function<bool()>& cancelled) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = address;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno == EINPROGRESS) {
    int err = 0;
    socklen_t len = sizeof err;
    // Being writable only says that the attempt has ended; SO_ERROR says how, with 0 for
    // connected.
    if (PollFor(fd, POLLOUT, timeoutMs, cancelled) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
        err == 0)
      rc = 0;
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  // Back to blocking mode, which SendAll and RecvAll count on: they would take EAGAIN for a
  // failure.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

// Finds the user at the other end of a TCP connection inside this computer by asking the kernel
// for the socket with our two addresses swapped. False for a peer elsewhere or when no owner turns
// up in time; `uid` may be used only after true.
bool TcpPeerOwner(int fd, uid_t& uid) {
  sockaddr_in own{}, peer{};
  socklen_t ownLen = sizeof own, peerLen = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 || own.sin_family != AF_INET ||
      peer.sin_family != AF_INET)
    return false;
  // Only an address of this computer can lead to a socket of this computer.
  char text[INET_ADDRSTRLEN] = "";
  if (!inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) || !platform::net::IsThisComputer(text)) return false;
  // Right after connecting, the other end may not be listed yet or not yet accepted: ask again
  // for a little while.
  for (int tries = 0; tries < 20; ++tries) {
    SocketOwner found = AskSocketOwner(peer, own, false, uid);
    if (found == SocketOwner::Missing) found = AskSocketOwner(peer, own, true, uid);
    if (found == SocketOwner::Known) return true;
    if (found == SocketOwner::Unknown) return false;
    usleep(5000);
  }
  return false;
}

// "\\.\pipe\demo" gives host ".", name "demo" and local set. `out` is written only once all checks
// have passed.
bool ParsePipePath(std::string_view path, PipePath& out) {
  if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return false;
  path.remove_prefix(2);
  auto slash = path.find('\\');
  if (slash == std::string_view::npos || slash == 0) return false;
  std::string host(path.substr(0, slash));
  path.remove_prefix(slash + 1);
  if (path.size() < 5 || strncasecmp(path.data(), "pipe\\", 5) != 0) return false;
  path.remove_prefix(5);
  std::string name(path);
  if (!ValidPipeName(name) || name.find('\\') != std::string::npos) return false;
  out.host = host;
  out.name = name;
  out.local = host == "." || strcasecmp(host.c_str(), platform::net::ShortHostName().c_str()) == 0;
  return true;
}

void SetPipeFolder(const std::string& folder) {
  std::lock_guard l(g_config);
  g_folder = folder;
}

// The first source that is set wins, from SetPipeFolder down to a folder in /tmp that has the user
// id in its name. Servers and clients must arrive at the same folder, or a client finds no socket.
std::string PipeFolder() {
  std::lock_guard l(g_config);
  if (!g_folder.empty()) return g_folder;
  if (const char* env = std::getenv("HALD_RUNTIME_DIR"); env && *env) return env;
  if (geteuid() == 0) return "/run/haldsvc";
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/haldsvc";
  return "/tmp/haldsvc-" + std::to_string(geteuid());
}

void SetGatewayPort(std::uint16_t port) {
  std::lock_guard l(g_config);
  g_gatewayPort = port;
}

std::uint16_t GatewayPort() {
  std::lock_guard l(g_config);
  return g_gatewayPort;
}

// The size goes low byte first whatever the machine's own order: 300 (0x12C) is sent as 2C 01 00
// 00. An empty message is the header alone.
bool SendFrame(int fd, const void* data, std::uint32_t size) {
  std::uint8_t header[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                            static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
  return SendAll(fd, header, 4) && (size == 0 || SendAll(fd, data, size));
}

bool RecvFrame(int fd, std::vector<std::uint8_t>& out, std::size_t limit) {
  std::uint8_t header[4];
  if (!RecvAll(fd, header, 4)) return false;
  std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  // Checked before the resize, so a header cannot make us allocate more than `limit`. The body
  // stays unread, which leaves the stream out of step: the connection is of no use after this.
  if (size > limit) return false;
  out.resize(size);
  return size == 0 || RecvAll(fd, out.data(), size);
}

bool RecvFrameBy(int fd, std::vector<std::uint8_t>& out, std::size_t limit,
                 std::chrono::steady_clock::time_point deadline) {
  std::uint8_t header[4];
  if (!RecvAllBy(fd, header, 4, deadline)) return false;
  std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (size > limit) return false;
  out.resize(size);
  return size == 0 || RecvAllBy(fd, out.data(), size, deadline);
}

// ---------------------------------------------------------------- Pipe

Pipe::Pipe(int fd, bool tcp) : shared_(std::make_shared<Shared>()), fd_(fd), tcp_(tcp) { shared_->fd = fd; }

Pipe::~Pipe() { Close(); }

DWORD Pipe::Open(const std::string& path, std::unique_ptr<Pipe>& out) {
  return OpenRemote(path, GatewayPort(), nullptr, out);
}

// A local path connects straight to the Unix socket and makes no use of `port`, `credential` or
// `cancelled`. Any other path goes through the host's gateway: send the pipe name, answer a
// challenge if one comes, then read a 4-byte result code. `out` is set only on success.
DWORD Pipe::OpenRemote(const std::string& path, std::uint16_t port, const GatewayCredential* credential,
                       std::unique_ptr<Pipe>& out, const std::function<bool()>& cancelled) {
  PipePath p;
  if (!ParsePipePath(path, p)) return kErrorInvalidParameter;
  if (p.local) {
    sockaddr_un addr;
    std::string socketPath;
    if (!FillAddress(p.name, addr, socketPath)) return kErrorFilenameExcedRange;
    // Non-blocking for the connect alone: a full queue then gives kErrorPipeBusy at once, where a
    // blocking connect would wait.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return platform::Win32FromErrno(errno);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      close(fd);
      return ErrnoToPipeError(err);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.reset(new Pipe(fd, false));
    return 0;
  }
  in_addr address{};
  if (!platform::net::ResolveHost(p.host, address)) return kErrorBadNetPath;
  int fd = ConnectTcp(address, port, 3000, cancelled);
  if (fd < 0) return cancelled && cancelled() ? kErrorCancelled : kErrorBadNetPath;
  // From here on the Pipe owns `fd`, so the early returns below close it.
  std::unique_ptr<Pipe> pipe(new Pipe(fd, true));
  pipe->SetReadTimeout(10000);
  // The greeting is waited for in short steps, so that a caller who gives up need not wait.
  pipe->cancelled_ = cancelled;
  const auto gaveUp = [&] { return cancelled && cancelled() ? kErrorCancelled : kErrorBadNetPath; };
  std::vector<std::uint8_t> answer;
  if (!SendFrame(fd, p.name.data(), static_cast<std::uint32_t>(p.name.size())) || !pipe->WaitReadable() ||
      !RecvFrame(fd, answer, 256))
    return gaveUp();
  // The length tells the two kinds of answer apart: exactly 4 bytes is a result code, anything
  // else a challenge. This is why Relay gives up on a challenge of 4 bytes rather than send it.
  if (answer.size() != 4) {
    // The gateway asks for proof of the site key first.
    if (!credential) return kErrorAccessDenied;
    std::vector<std::uint8_t> response;
    if (!credential->Respond(answer, p.name, response)) return kErrorAccessDenied;
    if (!SendFrame(fd, response.data(), static_cast<std::uint32_t>(response.size())) || !pipe->WaitReadable() ||
        !RecvFrame(fd, answer, 4) || answer.size() != 4)
      return gaveUp();
  }
  // The callback serves the opening only and may refer to the caller's locals, so the finished
  // pipe must not keep it.
  pipe->cancelled_ = nullptr;
  DWORD err = answer[0] | answer[1] << 8 | answer[2] << 16 | static_cast<DWORD>(answer[3]) << 24;
  if (err) return err;
  pipe->SetReadTimeout(0);
  out = std::move(pipe);
  return 0;
}

bool Pipe::WaitReadable() {
  if (readTimeoutMs_ == 0) return true;
  return PollFor(fd_, POLLIN, static_cast<int>(readTimeoutMs_), cancelled_) == 1;
}

// Fetches one whole message into rest_ and sets the position to its start. Read calls it when
// rest_ is used up, Relay to pass a message on in one piece.
DWORD Pipe::Fill() {
  if (fd_ < 0) return kErrorInvalidHandle;
  {
    std::lock_guard l(shared_->m);
    if (shared_->shut) return kErrorBrokenPipe;
  }
  if (!WaitReadable()) return kErrorTimeout;
  rest_.clear();
  restPos_ = 0;
  if (tcp_) {
    // The time-out bounds the whole message: a peer sending a byte now and then cannot stretch it.
    const bool whole = readTimeoutMs_ ? RecvFrameBy(fd_, rest_, kMaxMessage,
                                                    std::chrono::steady_clock::now() +
                                                        std::chrono::milliseconds(readTimeoutMs_))
                                      : RecvFrame(fd_, rest_);
    return whole ? 0 : kErrorBrokenPipe;
  }
  ssize_t len;
  // Peeking with MSG_TRUNC gives the real length of the next message without taking it. Read into
  // a buffer that is too small, the rest of a packet would be dropped.
  do len = recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
  while (len < 0 && errno == EINTR);
  if (len < 0) return ErrnoToPipeError(errno);
  if (len == 0) return kErrorBrokenPipe;  // the other end closed
  rest_.resize(static_cast<std::size_t>(len));
  ssize_t n;
  do n = recv(fd_, rest_.data(), rest_.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return n == 0 ? kErrorBrokenPipe : ErrnoToPipeError(errno);
  rest_.resize(static_cast<std::size_t>(n));
  return 0;
}

// Hands out the current message piece by piece: 10 bytes read with a buffer of 4 come as 4 and 4
// with kErrorMoreData, then 2 with 0. The next message is fetched only when this one is used up,
// so two are never joined in one call.
DWORD Pipe::Read(void* buffer, DWORD size, DWORD* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (restPos_ >= rest_.size()) {
    DWORD err = Fill();
    if (err) return err;
  }
  std::size_t left = rest_.size() - restPos_;
  std::size_t n = std::min<std::size_t>(left, size);
  if (n) std::memcpy(buffer, rest_.data() + restPos_, n);
  restPos_ += n;
  if (bytesRead) *bytesRead = static_cast<DWORD>(n);
  return restPos_ < rest_.size() ? kErrorMoreData : 0;
}

// Sends `data` as one message on either transport; `written` ends up as 0 or `size`, never a part.
DWORD Pipe::Write(const void* data, DWORD size, DWORD* written) {
  if (written) *written = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  {
    // The lock covers the flag only. Held over the send, it would keep Shutdown, which needs it
    // too, from ending a blocked write.
    std::lock_guard l(shared_->m);
    if (shared_->shut) return kErrorBrokenPipe;
  }
  if (size > kMaxMessage) return kErrorInvalidParameter;
  bool ok;
  if (tcp_) {
    ok = SendFrame(fd_, data, size);
  } else {
    ssize_t n;
    do n = send(fd_, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return ErrnoToPipeError(errno);
    ok = static_cast<DWORD>(n) == size;
  }
  if (!ok) return kErrorBrokenPipe;
  if (written) *written = size;
  return 0;
}

// Meant to be usable from another thread: shutting the socket down ends a read or write blocked on
// it, while the descriptor stays open, so its number cannot pass to a new file still mistaken for
// this one.
void Pipe::Shutdown() {
  std::lock_guard l(shared_->m);
  shared_->shut = true;
  if (shared_->fd >= 0) shutdown(shared_->fd, SHUT_RDWR);
}

void Pipe::Close() {
  if (!shared_) return;
  // Closing and setting fd to -1 under one lock keeps Shutdown and a listener's Stop from reaching
  // a number that has been reused. A second Close finds -1 and closes nothing.
  std::lock_guard l(shared_->m);
  if (shared_->fd >= 0) {
    close(shared_->fd);
    shared_->fd = -1;
  }
  fd_ = -1;
}

bool Pipe::GatewayOrigin(in_addr& address) const {
  if (!hasOrigin_) return false;
  address = origin_;
  return true;
}

// Names the user at the far end of the gateway's TCP connection, known only when that end is on
// this computer. PeerOwner on the same pipe gives the user of the gateway process instead.
bool Pipe::GatewayPeerOwner(uid_t& uid) const {
  if (!hasOrigin_ || !originHere_) return false;
  uid = originUid_;
  return true;
}

bool Pipe::PeerOwner(uid_t& uid) const {
  if (fd_ < 0) return false;
  if (tcp_) return TcpPeerOwner(fd_, uid);
  gid_t gid;
  return PeerCredentials(uid, gid);
}

bool Pipe::PeerCredentials(uid_t& uid, gid_t& gid) const {
  if (tcp_ || fd_ < 0) return false;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  uid = cred.uid;
  gid = cred.gid;
  return true;
}

// ---------------------------------------------------------------- PipeListener

PipeListener::PipeListener() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

PipeListener::~PipeListener() {
  Stop();
  // fd_ is set only by a Listen that succeeded, so a listener that failed to get a name does not
  // remove another server's socket file.
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
  for (int f : wake_)
    if (f >= 0) close(f);
}

DWORD PipeListener::Listen(const std::string& name, const Access& access) {
  if (!ValidPipeName(name)) return kErrorInvalidParameter;
  if (fd_ >= 0) return kErrorAlreadyExists;
  std::string folder = PipeFolder();
  // The folder is writable by the service only: nobody else can plant or replace a socket. One
  // that was there before (another user may have made it first in a shared temporary folder) is
  // taken only when it is a real folder of this user's, and nobody else may write to it.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return platform::Win32FromErrno(errno);
  struct stat st {};
  // lstat does not follow a link, so a symbolic link under this name fails the folder check below.
  if (lstat(folder.c_str(), &st) != 0) return platform::Win32FromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return platform::kErrorAccessDenied;
  // 022 is write permission for group and others: 0775 becomes 0755, while 0755 is left alone.
  if ((st.st_mode & 022) != 0 && chmod(folder.c_str(), st.st_mode & 0755) != 0) return platform::Win32FromErrno(errno);
  sockaddr_un addr;
  if (!FillAddress(name, addr, path_)) return kErrorFilenameExcedRange;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Win32FromErrno(errno);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE) {
      DWORD err = platform::Win32FromErrno(errno);
      close(fd);
      return err;
    }
    // Someone's socket file: a live server keeps the name, a dead one's file is reclaimed.
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A full queue (EAGAIN) shows a listener as well as a successful connect does; a refusal means
    // that only the file is left. The probe is non-blocking so that a busy server cannot hold us
    // up.
    bool live = probe >= 0 && (connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN);
    if (probe >= 0) close(probe);
    if (live) {
      close(fd);
      return kErrorAlreadyExists;
    }
    unlink(path_.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      DWORD err = errno == EADDRINUSE ? kErrorAlreadyExists : platform::Win32FromErrno(errno);
      close(fd);
      return err;
    }
  }
  if (access.group != static_cast<gid_t>(-1) && chown(path_.c_str(), static_cast<uid_t>(-1), access.group) != 0) {
    DWORD err = platform::Win32FromErrno(errno);
    close(fd);
    unlink(path_.c_str());
    return err;
  }
  chmod(path_.c_str(), access.mode);
  // Comes after chown and chmod: until listen is called clients are refused, so none gets in under
  // the permissions the file was created with.
  if (listen(fd, kBacklog) != 0) {
    DWORD err = platform::Win32FromErrno(errno);
    close(fd);
    unlink(path_.c_str());
    return err;
  }
  fd_ = fd;
  return 0;
}

DWORD PipeListener::Accept(std::unique_ptr<Pipe>& out) {
  for (;;) {
    {
      std::lock_guard l(m_);
      if (stopped_) return kErrorOperationAborted;
    }
    if (fd_ < 0) return kErrorInvalidHandle;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return platform::Win32FromErrno(errno);
    if (p[1].revents) continue;  // Stop: seen at the top
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (OutOfResources(errno)) {
        // The client stays queued; Stop still ends the wait.
        Pause(wake_[0], 100);
        continue;
      }
      return platform::Win32FromErrno(errno);
    }
    std::unique_ptr<Pipe> pipe(new Pipe(c, false));
    sockaddr_un peer{};
    socklen_t peerLen = sizeof peer;
    if (getpeername(c, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) {
      std::string name = SocketName(peer, peerLen);
      std::lock_guard ol(g_originLock);
      auto it = name.empty() ? g_origins.end() : g_origins.find(name);
      if (it != g_origins.end()) {
        pipe->hasOrigin_ = true;
        pipe->origin_ = it->second.address;
        pipe->originHere_ = it->second.here;
        pipe->originUid_ = it->second.uid;
      }
    }
    // Stop may have run while this pipe was being set up. The check and the entry in accepted_
    // share one lock, so either Stop finds the pipe in the list or this call finds stopped_ set.
    std::lock_guard l(m_);
    if (stopped_) return kErrorOperationAborted;
    accepted_.erase(std::remove_if(accepted_.begin(), accepted_.end(), [](auto& w) { return w.expired(); }),
                    accepted_.end());
    accepted_.push_back(pipe->shared_);
    out = std::move(pipe);
    return 0;
  }
}

void PipeListener::SetBacklog(int backlog) {
  if (fd_ >= 0) listen(fd_, backlog);
}

void PipeListener::Stop() {
  std::lock_guard l(m_);
  if (stopped_) return;
  stopped_ = true;
  if (wake_[1] >= 0) {
    // Accept and Pause leave this byte unread, so the wake pipe stays readable and later polls on
    // it return at once.
    char b = 1;
    (void)!write(wake_[1], &b, 1);
  }
  for (auto& w : accepted_) {
    if (auto s = w.lock()) {
      std::lock_guard sl(s->m);
      s->shut = true;
      if (s->fd >= 0) shutdown(s->fd, SHUT_RDWR);
    }
  }
}

// ---------------------------------------------------------------- PipeGateway

PipeGateway::PipeGateway() = default;

PipeGateway::~PipeGateway() { Stop(); }

DWORD PipeGateway::Start(const std::vector<std::string>& bindAddresses, std::uint16_t port,
                         std::vector<std::string> pipes, std::size_t maxConnections) {
  if (!listenFds_.empty()) return kErrorAlreadyExists;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return platform::Win32FromErrno(errno);
  pipes_ = std::move(pipes);
  maxConnections_ = maxConnections;
  // With two sets of places, peers that have not finished their handshake cannot use up the places
  // for working connections.
  handshakes_ = std::make_unique<FairPlaces>(kMaxHandshakes, maxPerAddress_);
  connections_ = std::make_unique<FairPlaces>(maxConnections_, maxPerAddress_);
  for (const auto& a : bindAddresses) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Port 0 lets the system choose: the port of the first bind is read back into port_ below, and
    // the remaining addresses then use that same one.
    sa.sin_port = htons(port_ ? port_ : port);
    if (inet_pton(AF_INET, a.c_str(), &sa.sin_addr) != 1) return kErrorInvalidParameter;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
      DWORD err = platform::Win32FromErrno(errno);
      if (fd >= 0) close(fd);
      Stop();
      return err;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listenFds_.push_back(fd);
  }
  std::lock_guard l(m_);
  for (int fd : listenFds_) acceptThreads_.emplace_back([this, fd] { AcceptLoop(fd); });
  return 0;
}

// Runs in one thread per listening socket and gives each admitted peer a thread of its own. It
// ends on the wake byte, which it leaves unread so that the other loops and the relays see it too.
void PipeGateway::AcceptLoop(int listenFd) {
  for (;;) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    int c = accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
    if (c < 0) {
      // Out of descriptors: the peer waits in the queue while we wait a little, rather than spin.
      if (OutOfResources(errno)) Pause(wake_[0], 100);
      continue;
    }
    std::lock_guard l(m_);
    ReapLocked();
    // Stop has ended the places first: none is taken after it.
    const FairPlaces::Ticket handshake = handshakes_->Take(from.sin_addr.s_addr, c);
    if (!handshake) {
      close(c);
      continue;
    }
    // Set as the worker's last act, so ReapLocked, which runs under m_, joins only threads that
    // are about to end.
    auto done = std::make_shared<std::atomic<bool>>(false);
    in_addr peer = from.sin_addr;
    workers_.push_back({std::thread([this, c, peer, handshake, done] {
                          Relay(c, peer, handshake);
                          *done = true;
                        }),
                        done});
  }
}

// Serves one TCP peer from start to end: the handshake, a connection place, the local pipe, the
// result code, then messages both ways until either side ends. Each way out runs finish, the one
// place where tcpFd is closed.
void PipeGateway::Relay(int tcpFd, in_addr peer, std::uint64_t handshake) {
  // A place is given back before its socket closes (see FairPlaces).
  FairPlaces::Ticket connection = 0;
  auto finish = [&] {
    if (handshake) handshakes_->Release(handshake);
    if (connection) connections_->Release(connection);
    close(tcpFd);
  };
  int one = 1;
  setsockopt(tcpFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The whole handshake has one deadline: a peer sending a byte now and then cannot stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(handshakeTimeoutMs_);
  std::vector<std::uint8_t> name;
  if (!RecvFrameBy(tcpFd, name, 256, deadline)) return finish();
  std::string pipeName(name.begin(), name.end());
  auto sendAnswer = [&](DWORD code) {
    std::uint8_t a[4] = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                         static_cast<std::uint8_t>(code >> 16), static_cast<std::uint8_t>(code >> 24)};
    return SendFrame(tcpFd, a, 4);
  };
  if (authenticator_) {
    // Proof first, for every name, so that a peer without the key learns nothing about the pipes.
    std::vector<std::uint8_t> challenge = authenticator_->Challenge();
    std::vector<std::uint8_t> response;
    if (challenge.empty() || challenge.size() == 4 ||
        !SendFrame(tcpFd, challenge.data(), static_cast<std::uint32_t>(challenge.size())) ||
        !RecvFrameBy(tcpFd, response, 256, deadline))
      return finish();
    if (!authenticator_->Verify(challenge, pipeName, response)) {
      sendAnswer(kErrorAccessDenied);
      return finish();
    }
  }
  // The handshake is done: its place goes back, and the peer needs a connection place now. A
  // handshake place given to another peer meanwhile ends this one.
  const bool stillOurs = handshakes_->Release(handshake);
  handshake = 0;
  if (!stillOurs) return finish();
  connection = connections_->Take(peer.s_addr, tcpFd);
  bool allowed = std::any_of(pipes_.begin(), pipes_.end(),
                             [&](const std::string& p) { return strcasecmp(p.c_str(), pipeName.c_str()) == 0; });
  std::unique_ptr<Pipe> local;
  std::string origin;
  // A name outside the list given to Start gets the same code as a listed pipe without a server,
  // so the answer does not tell the peer which it was.
  DWORD err = !connection ? kErrorPipeBusy
              : allowed   ? OpenLocalFor(pipeName, peer, tcpFd, local, origin)
                          : kErrorFileNotFound;
  auto forget = [&] {
    if (origin.empty()) return;
    std::lock_guard ol(g_originLock);
    g_origins.erase(origin);
  };
  if (!sendAnswer(err) || err) {
    forget();
    if (local) local->Close();
    return finish();
  }
  // poll takes -1 as no limit, so an idleTimeoutMs_ of 0 turns the idle limit off.
  const int idle = idleTimeoutMs_ ? static_cast<int>(idleTimeoutMs_) : -1;
  std::vector<std::uint8_t> buf;
  for (;;) {
    pollfd p[3] = {{tcpFd, POLLIN, 0}, {local->fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = poll(p, 3, idle);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 || p[2].revents) break;  // idle for too long, or stopped
    // Any event counts, a hang-up or an error too: the read then fails and ends the loop. With a
    // test for POLLIN alone, poll could return for them again and again.
    if (p[0].revents) {
      // The idle time bounds a whole frame too, however the peer spreads its bytes.
      const bool whole = idleTimeoutMs_ ? RecvFrameBy(tcpFd, buf, kMaxMessage,
                                                      std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(idleTimeoutMs_))
                                        : RecvFrame(tcpFd, buf);
      if (!whole) break;
      // The peer has said what it came for: its place is no longer given to a newcomer.
      connections_->Settle(connection);
      if (local->Write(buf.data(), static_cast<DWORD>(buf.size()), nullptr)) break;
    }
    if (p[1].revents) {
      // Fill leaves one whole message in rest_, which goes out as one frame, so the message bounds
      // survive the change of transport.
      if (local->Fill()) break;
      if (!SendFrame(tcpFd, local->rest_.data(), static_cast<std::uint32_t>(local->rest_.size()))) break;
      local->rest_.clear();
    }
  }
  forget();
  local->Close();
  finish();
}

// Opens the local pipe on behalf of `peer`. The origin is registered before connect, because the
// server may accept and look it up at once. On success `registered` holds the name, which Relay
// has to erase; on failure the entry is already gone and `registered` is empty.
DWORD PipeGateway::OpenLocalFor(const std::string& pipeName, in_addr peer, int tcpFd, std::unique_ptr<Pipe>& out,
                                 std::string& registered) {
  registered.clear();
  sockaddr_un addr;
  std::string socketPath;
  if (!ValidPipeName(pipeName)) return kErrorInvalidParameter;
  if (!FillAddress(pipeName, addr, socketPath)) return kErrorFilenameExcedRange;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return platform::Win32FromErrno(errno);
  // An autobound abstract name: unique while the socket lives, and what the server sees.
  sockaddr_un own{};
  own.sun_family = AF_UNIX;
  socklen_t ownLen = sizeof own;
  // Binding with the length of the family alone makes Linux pick a free abstract name, which
  // getsockname then reads back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(sa_family_t)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen) != 0 || SocketName(own, ownLen).empty()) {
    DWORD err = platform::Win32FromErrno(errno ? errno : EINVAL);
    close(fd);
    return err;
  }
  std::string name = SocketName(own, ownLen);
  Origin origin;
  origin.address = peer;
  origin.here = TcpPeerOwner(tcpFd, origin.uid);
  {
    std::lock_guard ol(g_originLock);
    g_origins[name] = origin;
  }
  auto unregister = [&] {
    std::lock_guard ol(g_originLock);
    g_origins.erase(name);
  };
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    unregister();
    close(fd);
    return ErrnoToPipeError(err);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.reset(new Pipe(fd, false));
  registered = name;
  return 0;
}

void PipeGateway::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Wakes the loops, joins the accept threads and then the relays, and closes the sockets last. m_
// is let go before the joins: an accept loop may be waiting for it to add a worker, and joining
// that loop with the lock held would never end.
void PipeGateway::Stop() {
  std::vector<std::thread> threads;
  std::vector<Worker> workers;
  {
    std::lock_guard l(m_);
    if (wake_[1] >= 0) {
      char b = 1;
      (void)!write(wake_[1], &b, 1);
    }
    // A relay still in its handshake waits on its TCP socket and not on the wake pipe, so shutting
    // that socket down is what ends it early. From here on Take also refuses new peers.
    for (auto* places : {handshakes_.get(), connections_.get()})
      if (places) places->ShutdownAll();
    threads.swap(acceptThreads_);
  }
  for (auto& t : threads) t.join();  // accept loops first: no new workers after this
  {
    std::lock_guard l(m_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
  for (int fd : listenFds_) close(fd);
  listenFds_.clear();
  // Closed only after the threads that poll these descriptors have ended, so none of them can meet
  // a reused number.
  for (int& f : wake_) {
    if (f >= 0) close(f);
    f = -1;
  }
}

}  // namespace platform::pipes
