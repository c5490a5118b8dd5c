/*
 * Turns settings text into checked values. A line is trimmed, split at its first '=' and sent to
 * the branch for its key, which checks the value before storing it. A line that fails adds an
 * entry with its number to the problem list, and reading goes on. Apply builds on what earlier
 * calls left, so the administrator's text must be applied before the user's for the fixed server
 * list to hold.
 */
#include "client/ClientSettings.h"

#include <arpa/inet.h>

#include <charconv>
#include <sstream>

#include "client/ServerMessage.h"

namespace haldclient {
namespace {

// On an all-blank string the first erase empties it, and the second is then erase(0), because npos
// + 1 wraps to 0.
std::string Trim(std::string s) {
  const char* blanks = " \t\r";
  s.erase(0, s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> out;
  std::stringstream in(value);
  std::string item;
  while (std::getline(in, item, ',')) {
    item = Trim(item);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool Dotted(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// The whole text must be a number from 1 to 65535: "48100x", "0" and "70000" fail and leave out
// unchanged.
bool Port(const std::string& s, std::uint16_t& out) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

void ClientSettings::Apply(const std::string& text, bool administrator, std::vector<std::string>& problems) {
  std::stringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trim(line);
    // Only a '#' at the start of the trimmed line makes a comment; one after a value stays in the
    // value.
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    std::string where = "line " + std::to_string(number) + ": ";
    if (eq == std::string::npos) {
      problems.push_back(where + "no '=' in \"" + line + "\"");
      continue;
    }
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    bool good = true;
    if (key == "servers") {
      auto list = SplitList(value);
      for (auto& s : list) good = good && ValidHostName(s);
      if (!good) {
      } else if (serversFixed && !administrator) {
        problems.push_back(where + "the administrator has fixed the print servers");
        continue;
      } else {
        servers = list;
        // An empty administrator list fixes nothing, so the user's file may still name servers.
        serversFixed = administrator && !list.empty();
      }
    } else if (key == "listen_address") {
      if ((good = Dotted(value))) listenAddress = value;
    } else if (key == "client_tcp_port") {
      good = Port(value, clientTcpPort);
    } else if (key == "reply_tcp_port") {
      good = Port(value, replyTcpPort);
    } else if (key == "pipe_gateway_port") {
      good = Port(value, pipeGatewayPort);
    } else if (key == "server_mailslot_port") {
      good = Port(value, serverMailslotPort);
    } else if (key == "client_mailslot_port") {
      good = Port(value, clientMailslotPort);
    } else if (key == "search_targets") {
      auto list = SplitList(value);
      for (auto& s : list) good = good && Dotted(s);
      if (good) searchTargets = list;
    } else if (key == "service_pipe_folder") {
      if ((good = !value.empty() && value[0] == '/')) servicePipeFolder = value;
    } else if (key == "computer_name") {
      if ((good = ValidHostName(value))) computerName = value;
    } else if (key == "user") {
      if ((good = !value.empty() && value.size() <= kMaxTypedBytes)) user = value;
    } else {
      problems.push_back(where + "unknown key \"" + key + "\"");
      continue;
    }
    if (!good) problems.push_back(where + "\"" + value + "\" does not fit " + key);
  }
}

}  // namespace haldclient
