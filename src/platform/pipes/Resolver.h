#pragma once
// One place where host names become addresses, so that tests can map workstation names onto
// loopback addresses (WS1 -> 127.0.0.2) without touching the machine's resolver.
#include <netinet/in.h>
#include <string>

namespace platform::net {

// Maps `host` (compared without case) to `address` for this process; an empty address removes it.
void MapHost(const std::string& host, const std::string& address);
void ClearHostMap();

// Resolves a host name or dotted address to an IPv4 address. False when it cannot be resolved.
bool ResolveHost(const std::string& host, in_addr& out);

// This computer's short host name (without domain), as the system compares host names.
std::string ShortHostName();

}  // namespace platform::net
