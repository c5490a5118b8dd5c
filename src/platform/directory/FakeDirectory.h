#pragma once
// A directory whose answers a test sets, and which counts the questions it was asked.
#include <atomic>
#include <map>
#include <mutex>

#include "platform/directory/Directory.h"

namespace platform {

class FakeDirectory : public Directory {
 public:
  std::string computerName = "TESTHOST";
  std::map<std::string, std::string> lanGroups;                  // computer -> group
  std::map<std::string, std::vector<ServerEntry>> servers;       // domain -> entries
  std::map<std::string, std::string> dcNames;                    // domain -> name
  std::atomic<int> enumCalls{0}, dcNameCalls{0}, lanGroupCalls{0};

  std::string ComputerName() override { return computerName; }
  bool WorkstationLanGroup(const std::string& computer, std::string& group) override {
    ++lanGroupCalls;
    std::lock_guard<std::mutex> lock(m_);
    auto it = lanGroups.find(computer);
    if (it == lanGroups.end()) return false;
    group = it->second;
    return true;
  }
  bool EnumServers(const std::string& domain, unsigned typeMask, std::vector<ServerEntry>& out) override {
    ++enumCalls;
    std::lock_guard<std::mutex> lock(m_);
    auto it = servers.find(domain);
    if (it == servers.end()) return false;
    out.clear();
    for (const auto& e : it->second)
      if (e.type & typeMask) out.push_back(e);
    return true;
  }
  bool GetDcName(const std::string& domain, std::string& name) override {
    ++dcNameCalls;
    std::lock_guard<std::mutex> lock(m_);
    auto it = dcNames.find(domain);
    if (it == dcNames.end()) return false;
    name = it->second;
    return true;
  }

 private:
  std::mutex m_;
};

}  // namespace platform
