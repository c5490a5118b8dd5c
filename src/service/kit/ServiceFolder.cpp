#include "service/kit/ServiceFolder.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "service/kit/CModulePath.h"

namespace {
std::mutex g_folderMutex;
std::string& Configured() {
  static std::string folder;
  return folder;
}

std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}
}  // namespace

void SetServiceFolder(const std::string& folder) {
  std::lock_guard lock(g_folderMutex);
  Configured() = WithoutSlash(folder);
}

std::string GetServiceFolder(ServiceFileKind kind) {
  {
    std::lock_guard lock(g_folderMutex);
    if (!Configured().empty()) return Configured();
  }
  std::string own = WithoutSlash(CModulePath().GetFolder());
  if (!own.empty() && access(own.c_str(), W_OK) == 0) return own;
  std::string folder = kind == ServiceFileKind::Log ? "/var/log/haldsvc" : "/var/lib/haldsvc";
  mkdir(folder.c_str(), 0755);  // may fail; the caller's open then reports it
  return folder;
}
