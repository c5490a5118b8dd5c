/*
 * Reads the service program's settings file into a ServiceConfig that starts out with its
 * defaults. Load cleans each line, splits it into key and value, and checks addresses, ports and
 * folders with the small helpers before storing them. Problems are collected as warnings and do
 * not stop the reading. ApplyServiceFolder then puts the folder settings into effect for the whole
 * process, and SpoolFolderProblem checks separately whether spool files can be reached.
 */
#include "service/parts/ServiceConfig.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <sys/stat.h>

#include "service/kit/CQuorlog.h"
#include "service/kit/ServiceFolder.h"
#include "platform/win32/PrivateFiles.h"

namespace {

// Removing the carriage return as well lets files with Windows line ends load normally.
std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> List(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!Trim(item).empty()) out.push_back(Trim(item));
  return out;
}

// Only numeric dotted addresses pass; inet_pton does no name lookup, so a host name is refused.
bool IsIpv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// The whole text must be a number from 1 to 65535: "48100x", "0" and an empty value all fail. An
// overflowing number fails too, because strtol clamps it far outside the range. On failure out is
// untouched, which keeps the earlier setting.
bool Port(const std::string& s, std::uint16_t& out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end || v < 1 || v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

// An empty HALD_CONFIG counts as not set.
std::string ServiceConfig::DefaultPath() {
  const char* p = std::getenv("HALD_CONFIG");
  return p && *p ? p : "/etc/haldsvc/haldsvc.conf";
}

// Search permission is needed besides read permission: without it the folder could be listed but
// the files in it not opened.
std::string ServiceConfig::SpoolFolderProblem(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0)
    return "The spool folder " + folder + " (cups_spool_folder) does not exist: " + std::strerror(errno) + ".";
  if (!S_ISDIR(st.st_mode)) return "The spool folder " + folder + " (cups_spool_folder) is not a folder.";
  if (access(folder.c_str(), R_OK | X_OK) != 0)
    return "The spool folder " + folder + " (cups_spool_folder) cannot be read by this service: " +
           std::strerror(errno) + ".";
  return {};
}

ServiceConfig ServiceConfig::Load(const std::string& path, std::vector<std::string>* warnings) {
  ServiceConfig c;
  std::ifstream f(path);
  std::string line;
  int number = 0;
  // Captures the line counter by reference, so each warning carries the number of the line being
  // read at that moment.
  auto warn = [&](const std::string& what) {
    if (warnings) warnings->push_back(path + ":" + std::to_string(number) + ": " + what);
  };
  // A missing file is the ordinary case (every default); one that is there and cannot be read is not.
  if (!f && errno != ENOENT && warnings) warnings->push_back(path + ": cannot be read: " + std::strerror(errno));
  // Addresses are numeric IPv4 addresses; one that is not is dropped from its list.
  auto addresses = [&](const std::string& value) {
    std::vector<std::string> out;
    for (auto& a : List(value)) {
      if (IsIpv4(a)) out.push_back(a);
      else warn("not an IPv4 address: " + a);
    }
    return out;
  };
  while (std::getline(f, line)) {
    ++number;
    // The comment is cut before the line is split, so no value can contain "#", not even in
    // quotes.
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    // Splits at the first "=", so later ones belong to the value: "a = b=c" gives key a and value
    // b=c.
    auto eq = line.find('=');
    if (eq == std::string::npos) {
      warn("no '=' in the line");
      continue;
    }
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    // When a key occurs twice, the later valid value replaces the earlier one; lists are replaced
    // as well, not joined.
    if (key == "cups_server") c.cupsServer = value;
    else if (key == "cups_spool_folder") {
      if (!value.empty() && value[0] == '/') c.cupsRequestRoot = value;
      else warn("not an absolute folder: " + value);
    }
    else if (key == "update_admin_group") c.updateAdminGroup = value;
    else if (key == "update_remote_addresses") c.updateRemoteAddresses = addresses(value);
    else if (key == "update_remote_port") {
      if (!Port(value, c.updateRemotePort)) warn("not a port: " + value);
    } else if (key == "site_key_file") c.siteKeyFile = value;
    else if (key == "client_tcp_port" || key == "reply_tcp_port" || key == "server_mailslot_port" ||
             key == "client_mailslot_port") {
      // The reference picks the field to fill so that the four keys share one check. The last
      // choice needs no test, since the condition above admits only these four keys.
      std::uint16_t& target = key == "client_tcp_port" ? c.clientTcpPort
                              : key == "reply_tcp_port" ? c.replyTcpPort
                              : key == "server_mailslot_port" ? c.serverMailslotPort
                                                              : c.clientMailslotPort;
      if (!Port(value, target)) warn("not a port: " + value);
    } else if (key == "reply_bind_address" || key == "mailslot_bind_address") {
      if (IsIpv4(value)) (key == "reply_bind_address" ? c.replyBindAddress : c.mailslotBindAddress) = value;
      else warn("not an IPv4 address: " + value);
    }
    else if (key == "announcement_targets") c.announcementTargets = addresses(value);
    else if (key == "peer_gateway_addresses") c.peerGatewayAddresses = addresses(value);
    else if (key == "pipe_gateway_port") {
      if (!Port(value, c.pipeGatewayPort)) warn("not a port: " + value);
    }
    else if (key == "messenger_command") {
      std::stringstream words(value);
      // Cleared first so that a repeated key does not append to the earlier command. Words are
      // split at white space without regard to quotes, so a single argument cannot contain a
      // blank.
      c.messengerCommand.clear();
      for (std::string w; words >> w;) c.messengerCommand.push_back(w);
    }
    else if (key == "service_folder") {
      // A relative folder would depend on the directory the program happens to start in.
      if (!value.empty() && value[0] != '/') warn("not an absolute folder: " + value);
      else c.serviceFolder = value;
    }
    else if (key == "uncountable_jobs") {
      if (!c.uncountableJobs.Parse(value)) warn("not hold, cancel or charge and a number of pages: " + value);
    }
    else warn("unknown setting " + key);
  }
  return c;
}

void ApplyServiceFolder(const ServiceConfig& config, const std::string& settingsFile) {
  SetServiceFolder(config.serviceFolder);
  // For /etc/haldsvc/haldsvc.conf the settings folder is /etc/haldsvc; a bare file name means the
  // current directory.
  const std::size_t slash = settingsFile.find_last_of('/');
  SetSettingsFolder(slash == std::string::npos ? std::string(".") : settingsFile.substr(0, slash));
  // May fail; the debug log's open then reports it.
  if (!config.serviceFolder.empty()) platform::MakePrivateFolder(config.serviceFolder);
  CQuorlog::Instance().Load();
}
