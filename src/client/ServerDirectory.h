#pragma once
// The print servers this workstation takes requests and pop-ups from: the administrator's fixed
// list, or the servers that answered a search (remembered in a file between sessions). Messages
// from any other host are ignored, and replies and quota queries go only to these servers.
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace haldclient {

class ServerDirectory {
 public:
  // At most this many servers are remembered; the oldest found ones make room.
  static constexpr std::size_t kMaxServers = 32;

  // The administrator's list: only these, and no search.
  void SetFixed(std::vector<std::string> servers);
  bool Fixed() const;
  // Remembered servers are read from and written to this file (empty: not kept).
  void SetStore(std::string path);
  void Load();
  // Takes a server found by a search; true when it was new. Refused when the list is fixed.
  bool AddFound(const std::string& name);
  std::vector<std::string> Servers() const;

  // Whether a print service runs on this computer (its local pipe folder holds its peer pipe).
  // This computer is then always one of the servers, whatever the list says: the client on a print
  // server hears its own service without a search or a setting.
  void SetLocalServicePipe(std::string path);
  bool LocalServiceRuns() const;

  // True when `address` is one of the servers' addresses. A loopback address counts when a server
  // is this computer.
  bool IsServerAddress(in_addr address) const;
  // True when `host` names one of the servers (without case), or resolves to one's address.
  bool IsServerName(const std::string& host) const;

 private:
  void SaveLocked() const;
  mutable std::mutex m_;
  std::vector<std::string> servers_;
  bool fixed_ = false;
  std::string store_;
  std::string localServicePipe_;
};

}  // namespace haldclient
