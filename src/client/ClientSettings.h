#pragma once
// The workstation client's settings: one "key = value" a line, '#' starts a comment. The
// administrator's file (/etc/xdg/haldclient/haldclient.conf) is read first, then the user's own
// (~/.config/haldclient/haldclient.conf); a later value replaces an earlier one, except that a
// server list the administrator set cannot be widened by the user.
#include <cstdint>
#include <string>
#include <vector>

namespace haldclient {

struct ClientSettings {
  // Print servers whose requests and pop-ups are taken. Set by the administrator, the client
  // takes no others and does not search; empty, it searches and remembers the servers that answer.
  std::vector<std::string> servers;
  bool serversFixed = false;  // the list came from the administrator's file

  std::string listenAddress = "0.0.0.0";  // where requests and pop-ups arrive
  std::uint16_t clientTcpPort = 48100;
  std::uint16_t replyTcpPort = 48101;
  std::uint16_t pipeGatewayPort = 48104;
  std::uint16_t serverMailslotPort = 48102;
  std::uint16_t clientMailslotPort = 48103;
  // Where a server search goes (dotted addresses); empty: the limited broadcast.
  std::vector<std::string> searchTargets;
  // The local print service's pipe folder, for a print server on this computer.
  std::string servicePipeFolder = "/run/haldsvc";
  // The name servers answer a search to; empty: this computer's host name.
  std::string computerName;
  // The user whose balance the menu shows; empty: the login name.
  std::string user;

  // Applies one file's text; `administrator` marks the administrator's file. Lines that cannot be
  // taken are described in `problems` and leave the value as it was.
  void Apply(const std::string& text, bool administrator, std::vector<std::string>& problems);
};

}  // namespace haldclient
