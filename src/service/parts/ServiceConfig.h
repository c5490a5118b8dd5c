#pragma once
// Settings of the service program itself (not of the accounting): where CUPS is and keeps its
// spool files, the ports and addresses of the client channels, the update channel. They are read
// from /etc/haldsvc/haldsvc.conf ($HALD_CONFIG names another file): one "key = value" per line,
// "#" starts a comment. A missing file or key keeps the default.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/decide/UncountableJobs.h"

struct ServiceConfig {
  std::string cupsServer;                      // cups_server: socket or host[:port]; empty: libcups' default
  std::string cupsRequestRoot = "/var/spool/cups";  // cups_spool_folder
  std::string updateAdminGroup = "haldadmin";  // update_admin_group
  std::vector<std::string> updateRemoteAddresses;  // update_remote_addresses (comma separated; empty: off)
  std::uint16_t updateRemotePort = 48105;      // update_remote_port
  std::string siteKeyFile = "/etc/haldsvc/site.key";  // site_key_file
  std::uint16_t clientTcpPort = 48100;         // client_tcp_port
  std::uint16_t replyTcpPort = 48101;          // reply_tcp_port
  std::string replyBindAddress = "0.0.0.0";    // reply_bind_address
  std::uint16_t serverMailslotPort = 48102;    // server_mailslot_port
  std::uint16_t clientMailslotPort = 48103;    // client_mailslot_port
  std::string mailslotBindAddress = "0.0.0.0";  // mailslot_bind_address: where searches are taken
  std::vector<std::string> announcementTargets;  // announcement_targets (comma separated; empty: broadcast)
  std::vector<std::string> peerGatewayAddresses;  // peer_gateway_addresses (comma separated; empty: off)
  std::uint16_t pipeGatewayPort = 48104;       // pipe_gateway_port: ours, and the workstations' gateways
  std::vector<std::string> messengerCommand;   // messenger_command (program and arguments, blank separated)
  std::string serviceFolder;  // service_folder: debug log, vxexclude.txt, debug library; empty: the default
  UncountableJobs uncountableJobs;  // uncountable_jobs: hold (the default), cancel or charge N

  // Reads the file. Each problem (a file that cannot be read, a line without "=", an unknown key,
  // a value that does not fit its key) is told in `warnings`; the setting keeps its default.
  static ServiceConfig Load(const std::string& path, std::vector<std::string>* warnings = nullptr);
  static std::string DefaultPath();
  // Why the service cannot read spool files from `folder` (empty when it can).
  static std::string SpoolFolderProblem(const std::string& folder);
};

// Puts the service folder where the settings say (the default when they say nothing), creating it
// when it is missing, notes the settings file's folder (where an installed service reads its exclude
// file), then looks for the debug library. The program calls it before its first debug line.
void ApplyServiceFolder(const ServiceConfig& config, const std::string& settingsFile = ServiceConfig::DefaultPath());
