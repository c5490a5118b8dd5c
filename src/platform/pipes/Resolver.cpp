/*
 * Turns host names into IPv4 addresses and decides whether a name or address literal means this
 * computer. Overrides sit in one mutex-guarded map, and a lookup consults it before parsing a
 * literal or asking the system resolver. The test for this computer ignores that map: it compares
 * the text with loopback, interface addresses and the system's host name.
 */
#include "platform/pipes/Resolver.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

namespace platform::net {
namespace {
// Makes keys that differ only in case one entry, so mapping "HOST" and then "host" replaces the
// first address.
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
  // An override is followed once: its value may be a literal or another name, but is not looked up
  // in the map again.
  std::string name = host;
  {
    // The lock ends with this block, so a slow getaddrinfo below does not hold up other users of
    // the map.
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
  // The AF_INET hint makes this cast valid; only the first result is used.
  out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

std::string ShortHostName() {
  char buf[256] = "";
  // The zeroed last byte stays out of reach, so a truncated name is still terminated.
  gethostname(buf, sizeof buf - 1);
  std::string s(buf);
  auto dot = s.find('.');
  if (dot != std::string::npos) s.resize(dot);
  return s;
}

namespace {

// An address literal of this computer: loopback, or held by one of its interfaces.
bool IsOwnAddress(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  const bool isV4 = inet_pton(AF_INET, text.c_str(), &v4) == 1;
  const bool isV6 = !isV4 && inet_pton(AF_INET6, text.c_str(), &v6) == 1;
  if (!isV4 && !isV6) return false;
  if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  if (isV6 && (IN6_IS_ADDR_LOOPBACK(&v6) ||
               (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127)))
    return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* i = list; i && !own; i = i->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (!i->ifa_addr) continue;
    if (isV4 && i->ifa_addr->sa_family == AF_INET)
      own = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr;
    else if (isV6 && i->ifa_addr->sa_family == AF_INET6)
      own = std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, &v6, sizeof v6) == 0;
  }
  freeifaddrs(list);
  return own;
}

}  // namespace

bool IsThisComputer(const std::string& host) {
  if (host.empty()) return false;
  if (strcasecmp(host.c_str(), "localhost") == 0 || strcasecmp(host.c_str(), "localhost.localdomain") == 0) return true;
  if (IsOwnAddress(host)) return true;
  char buf[256] = "";
  gethostname(buf, sizeof buf - 1);
  const std::string full(buf), shortName = ShortHostName();
  if (strcasecmp(host.c_str(), full.c_str()) == 0 || strcasecmp(host.c_str(), shortName.c_str()) == 0) return true;
  // This computer's short name with any domain after it.
  return host.size() > shortName.size() && host[shortName.size()] == '.' &&
         strncasecmp(host.c_str(), shortName.c_str(), shortName.size()) == 0;
}

}  // namespace platform::net
