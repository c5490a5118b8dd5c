#pragma once
// Mailslots as UDP datagrams. "\\.\mailslot\NAME" is a UDP port on this host, chosen per name;
// "\\HOST\mailslot\NAME" sends one datagram to that port of HOST (resolved through the host map);
// "\\*\mailslot\NAME" sends it to every announcement target (by default the limited broadcast);
// only these may be broadcast addresses.
// Wire contents are the callers' own bytes, unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Win32Error.h"

namespace platform::pipes {

using platform::DWORD;

// The UDP port of a mailslot name; defaults: ZelServerBroadcast 48102, ZelClientBroadcast 48103.
void SetMailslotPort(const std::string& name, std::uint16_t port);
std::uint16_t MailslotPort(const std::string& name);

// Local address the server mailslots bind to (default 0.0.0.0).
void SetMailslotBindAddress(const std::string& address);
// Where "\\*" sends (dotted IPv4 addresses). Empty list: the limited broadcast 255.255.255.255.
void SetAnnouncementTargets(std::vector<std::string> targets);

class Mailslot {
 public:
  Mailslot() = default;
  ~Mailslot();
  Mailslot(const Mailslot&) = delete;
  Mailslot& operator=(const Mailslot&) = delete;

  // Creates the server end "\\.\mailslot\NAME". Messages longer than maxMessage are dropped.
  DWORD Create(const std::string& path, DWORD maxMessage, DWORD readTimeoutMs);
  // Reads one message; kErrorTimeout (1460) when none came within the read time-out.
  DWORD Read(void* buffer, DWORD size, DWORD* bytesRead);
  void Close();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  DWORD maxMessage_ = 0, timeoutMs_ = 0;
  std::uint16_t port_ = 0;
};

// Writes one message to a mailslot on a host ("." is this host, "*" every announcement target).
DWORD WriteMailslot(const std::string& path, const void* data, DWORD size);

}  // namespace platform::pipes
