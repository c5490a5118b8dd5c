#include "platform/pipes/Resolver.h"

#include <arpa/inet.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

namespace platform::net {
namespace {
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
std::mutex g_mutex;
std::map<std::string, std::string, NoCase> g_map;
}  // namespace

void MapHost(const std::string& host, const std::string& address) {
  std::lock_guard l(g_mutex);
  if (address.empty()) g_map.erase(host);
  else g_map[host] = address;
}

void ClearHostMap() {
  std::lock_guard l(g_mutex);
  g_map.clear();
}

bool ResolveHost(const std::string& host, in_addr& out) {
  std::string name = host;
  {
    std::lock_guard l(g_mutex);
    auto it = g_map.find(host);
    if (it != g_map.end()) name = it->second;
  }
  if (inet_pton(AF_INET, name.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

std::string ShortHostName() {
  char buf[256] = "";
  gethostname(buf, sizeof buf - 1);
  std::string s(buf);
  auto dot = s.find('.');
  if (dot != std::string::npos) s.resize(dot);
  return s;
}

}  // namespace platform::net
