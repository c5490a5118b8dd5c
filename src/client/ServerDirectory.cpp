/*
 * Keeps the list of print servers and decides whether an address or a name belongs to one. The
 * list is filled either by SetFixed, after which Load and AddFound change nothing, or by SetStore,
 * then Load, then AddFound as servers are found. One mutex guards the fields. It is not recursive,
 * so the two checks hold no lock when they call Servers and LocalServiceRuns, and they resolve
 * names on a copy without blocking other threads.
 */
#include "client/ServerDirectory.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/ServerMessage.h"
#include "platform/pipes/Resolver.h"

namespace haldclient {
namespace {

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// Invalid names and those past the 32nd are dropped. The list counts as fixed even if nothing is
// left.
void ServerDirectory::SetFixed(std::vector<std::string> servers) {
  std::lock_guard l(m_);
  servers_.clear();
  for (auto& s : servers)
    if (ValidHostName(s) && servers_.size() < kMaxServers) servers_.push_back(s);
  fixed_ = true;
}

bool ServerDirectory::Fixed() const {
  std::lock_guard l(m_);
  return fixed_;
}

void ServerDirectory::SetStore(std::string path) {
  std::lock_guard l(m_);
  store_ = std::move(path);
}

void ServerDirectory::Load() {
  std::lock_guard l(m_);
  if (fixed_ || store_.empty()) return;
  std::ifstream in(store_);
  std::string line;
  while (std::getline(in, line) && servers_.size() < kMaxServers) {
    if (!ValidHostName(line)) continue;
    bool known = false;
    for (auto& s : servers_) known = known || SameName(s, line);
    if (!known) servers_.push_back(line);
  }
}

bool ServerDirectory::AddFound(const std::string& name) {
  std::lock_guard l(m_);
  if (fixed_ || !ValidHostName(name)) return false;
  // A server already known keeps its place and the file is not rewritten, so the front entry is
  // the one added longest ago.
  for (auto& s : servers_)
    if (SameName(s, name)) return false;
  if (servers_.size() >= kMaxServers) servers_.erase(servers_.begin());
  servers_.push_back(name);
  SaveLocked();
  return true;
}

// The caller must hold m_.
void ServerDirectory::SaveLocked() const {
  if (store_.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(store_).parent_path(), ec);
  // Written beside and renamed over, so a crash never leaves half a list.
  std::string tmp = store_ + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (auto& s : servers_) out << s << "\n";
    if (!out) return;
  }
  // The end of the scope above closed the stream, so its buffer is flushed before the new file
  // takes the name. A failed rename is ignored and the old file stays.
  std::filesystem::rename(tmp, store_, ec);
}

std::vector<std::string> ServerDirectory::Servers() const {
  std::lock_guard l(m_);
  return servers_;
}

void ServerDirectory::SetLocalServicePipe(std::string path) {
  std::lock_guard l(m_);
  localServicePipe_ = std::move(path);
}

bool ServerDirectory::LocalServiceRuns() const {
  std::string path;
  {
    std::lock_guard l(m_);
    path = localServicePipe_;
  }
  // Looked up on each call, outside the lock, so a service started later is noticed.
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool ServerDirectory::IsServerAddress(in_addr address) const {
  // The service of this computer connects from the loopback address.
  if (address.s_addr == htonl(INADDR_LOOPBACK) && LocalServiceRuns()) return true;
  for (const auto& s : Servers()) {
    in_addr a{};
    if (platform::net::ResolveHost(s, a) && a.s_addr == address.s_addr) return true;
    // A server on this computer connects from the loopback address; other local addresses are
    // other programs of this computer's users.
    if (address.s_addr == htonl(INADDR_LOOPBACK) && platform::net::IsThisComputer(s)) return true;
  }
  return false;
}

bool ServerDirectory::IsServerName(const std::string& host) const {
  if (platform::net::IsThisComputer(host) && LocalServiceRuns()) return true;
  auto servers = Servers();
  for (const auto& s : servers)
    if (SameName(s, host)) return true;
  // An alias counts too: with "print1" listed, a longer name that resolves to the same address is
  // accepted.
  in_addr wanted{};
  if (!platform::net::ResolveHost(host, wanted)) return false;
  for (const auto& s : servers) {
    in_addr a{};
    if (platform::net::ResolveHost(s, a) && a.s_addr == wanted.s_addr) return true;
  }
  return false;
}

}  // namespace haldclient
