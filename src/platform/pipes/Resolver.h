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

// True when `host` names this computer: "localhost", a loopback address, an address of one of
// its interfaces, or its host name with or without the domain (case does not matter). Other
// names are not resolved: a name is taken for another computer, wherever it points.
bool IsThisComputer(const std::string& host);

}  // namespace platform::net
