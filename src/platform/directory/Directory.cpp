#include "platform/directory/Directory.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

namespace platform {

namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class SystemDirectory : public Directory {
 public:
  explicit SystemDirectory(DirectoryConfig c) : config_(std::move(c)) {}

  std::string ComputerName() override {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name(buf);
    auto dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return Upper(name);
  }

  bool WorkstationLanGroup(const std::string& computer, std::string& group) override {
    // Only this computer can be asked; another host's group is not known here.
    if (!computer.empty() && Upper(computer) != ComputerName()) return false;
    group = config_.domain.empty() ? "WORKGROUP" : config_.domain;
    return true;
  }

  bool EnumServers(const std::string& domain, unsigned typeMask, std::vector<ServerEntry>& out) override {
    out.clear();
    if (config_.domain.empty() || Upper(domain) != Upper(config_.domain)) return false;
    if ((typeMask & kSvTypeDomainCtrl) && !config_.primaryController.empty())
      out.push_back({config_.primaryController, kSvTypeDomainCtrl});
    if (typeMask & kSvTypeDomainBakCtrl)
      for (const auto& b : config_.backupControllers) out.push_back({b, kSvTypeDomainBakCtrl});
    return true;
  }

  bool GetDcName(const std::string& domain, std::string& name) override {
    if (config_.domain.empty() || Upper(domain) != Upper(config_.domain) || config_.primaryController.empty())
      return false;
    name = "\\\\" + config_.primaryController;
    return true;
  }

 private:
  DirectoryConfig config_;
};

std::mutex gLock;
std::shared_ptr<Directory> gDirectory;

}  // namespace

std::shared_ptr<Directory> MakeSystemDirectory(DirectoryConfig config) {
  return std::make_shared<SystemDirectory>(std::move(config));
}

std::shared_ptr<Directory> GetDirectory() {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gDirectory) gDirectory = MakeSystemDirectory();
  return gDirectory;
}

void SetDirectory(std::shared_ptr<Directory> directory) {
  std::lock_guard<std::mutex> lock(gLock);
  gDirectory = std::move(directory);
}

}  // namespace platform
