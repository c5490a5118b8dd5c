/*
 * Carries each mailslot message as one UDP datagram. A name leads to a port through a table shared
 * by the whole process: Create binds that port and Read waits on it, while WriteMailslot opens a
 * socket for a single call and sends to one host or to the announcement targets. The table, the
 * bind address and the targets are guarded by g_mutex and read when a call needs them, so a change
 * made later does not move a mailslot already created.
 */
#include "platform/pipes/Mailslot.h"

#include <arpa/inet.h>
#include <cerrno>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/pipes/Resolver.h"

namespace platform::pipes {
namespace {

// Orders names without regard to case, so "zelserverbroadcast" finds the port stored for
// "ZelServerBroadcast".
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

std::mutex g_mutex;
std::map<std::string, std::uint16_t, NoCase> g_ports = {{"ZelServerBroadcast", 48102}, {"ZelClientBroadcast", 48103}};
std::string g_bind = "0.0.0.0";
std::vector<std::string> g_targets;

// "\\HOST\mailslot\NAME" -> host, name.
bool ParseMailslotPath(const std::string& path, std::string& host, std::string& name) {
  if (path.size() < 3 || path[0] != '\\' || path[1] != '\\') return false;
  auto slash = path.find('\\', 2);
  if (slash == std::string::npos || slash == 2) return false;
  host = path.substr(2, slash - 2);
  std::string rest = path.substr(slash + 1);
  // "mailslot\" has 9 characters, so 10 is the least length that leaves a name.
  if (rest.size() < 10 || strncasecmp(rest.c_str(), "mailslot\\", 9) != 0) return false;
  name = rest.substr(9);
  return !name.empty() && name.find('\\') == std::string::npos;
}

}  // namespace

void SetMailslotPort(const std::string& name, std::uint16_t port) {
  std::lock_guard l(g_mutex);
  g_ports[name] = port;
}

std::uint16_t MailslotPort(const std::string& name) {
  std::lock_guard l(g_mutex);
  auto it = g_ports.find(name);
  // 0 stands for an unknown name; Create and WriteMailslot turn it into an error.
  return it == g_ports.end() ? 0 : it->second;
}

void SetMailslotBindAddress(const std::string& address) {
  std::lock_guard l(g_mutex);
  g_bind = address;
}

void SetAnnouncementTargets(std::vector<std::string> targets) {
  std::lock_guard l(g_mutex);
  g_targets = std::move(targets);
}

Mailslot::~Mailslot() { Close(); }

DWORD Mailslot::Create(const std::string& path, DWORD maxMessage, DWORD readTimeoutMs) {
  std::string host, name;
  if (!ParseMailslotPath(path, host, name) || host != ".") return kErrorInvalidParameter;
  std::uint16_t port = MailslotPort(name);
  if (!port) return kErrorInvalidParameter;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  {
    // MailslotPort above takes g_mutex itself, and one thread cannot lock a std::mutex twice, so
    // this lock comes only afterwards.
    std::lock_guard l(g_mutex);
    if (inet_pton(AF_INET, g_bind.c_str(), &sa.sin_addr) != 1) return kErrorInvalidParameter;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Win32FromErrno(errno);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    DWORD err = errno == EADDRINUSE ? kErrorAlreadyExists : platform::Win32FromErrno(errno);
    close(fd);
    return err;
  }
  // The old socket goes only once the new one is bound, so a failed Create leaves the mailslot as
  // it was.
  Close();
  fd_ = fd;
  maxMessage_ = maxMessage;
  timeoutMs_ = readTimeoutMs;
  port_ = port;
  return 0;
}

DWORD Mailslot::Read(void* buffer, DWORD size, DWORD* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(timeoutMs_));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return rc == 0 ? kErrorTimeout : platform::Win32FromErrno(errno);
    // Holds the largest UDP datagram IPv4 can carry, so recv cuts none short and n is the true
    // length for the checks below.
    char datagram[65536];
    ssize_t n = recv(fd_, datagram, sizeof datagram, 0);
    if (n < 0) return platform::Win32FromErrno(errno);
    if (maxMessage_ && static_cast<DWORD>(n) > maxMessage_) continue;  // too long for this mailslot
    if (static_cast<DWORD>(n) > size) return kErrorInsufficientBuffer;
    std::copy(datagram, datagram + n, static_cast<char*>(buffer));
    if (bytesRead) *bytesRead = static_cast<DWORD>(n);
    return 0;
  }
}

void Mailslot::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

DWORD WriteMailslot(const std::string& path, const void* data, DWORD size) {
  std::string host, name;
  if (!ParseMailslotPath(path, host, name)) return kErrorInvalidParameter;
  std::uint16_t port = MailslotPort(name);
  if (!port) return kErrorFileNotFound;
  std::vector<in_addr> targets;
  if (host == "*") {
    std::vector<std::string> list;
    {
      std::lock_guard l(g_mutex);
      // Copied so that the lock is free again before anything is parsed or sent.
      list = g_targets;
    }
    if (list.empty()) list.push_back("255.255.255.255");
    for (auto& t : list) {
      in_addr a{};
      if (inet_pton(AF_INET, t.c_str(), &a) == 1) targets.push_back(a);
    }
  } else {
    // One host only: a name that stands for a broadcast or multicast address reaches none.
    in_addr a{};
    if (!platform::net::ResolveHost(host == "." ? "127.0.0.1" : host, a)) return kErrorBadNetPath;
    if (a.s_addr == htonl(INADDR_BROADCAST) || IN_MULTICAST(ntohl(a.s_addr))) return kErrorBadNetPath;
    targets.push_back(a);
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Win32FromErrno(errno);
  if (host == "*") {
    // Only the announcement may broadcast; without it the system refuses a subnet's broadcast
    // address too.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  }
  // Entries that are not dotted IPv4 addresses were left out above; when none remains, nothing is
  // sent and this error is returned.
  DWORD result = targets.empty() ? kErrorBadNetPath : 0;
  for (auto& a : targets) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = a;
    // One failed target does not stop the others; the caller gets the last failure even when some
    // targets were reached.
    if (sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != static_cast<ssize_t>(size))
      result = platform::Win32FromErrno(errno);
  }
  close(fd);
  return result;
}

}  // namespace platform::pipes
