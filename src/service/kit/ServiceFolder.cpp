#include "service/kit/ServiceFolder.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/PrivateFiles.h"
#include "service/kit/CModulePath.h"

namespace {
std::mutex g_folderMutex;
std::string g_configured;
std::string g_settings;
// The program's own folder when it runs from a build tree, else empty; found once.
bool g_programKnown = false;
std::string g_programFolder;
// Default folders already made this run, so a debug line costs no system call for them.
std::string g_madeData, g_madeLog;

std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return WithoutSlash(value && *value ? value : fallback);
}

// The folder, made private when missing (a failure shows when the caller opens a file there).
std::string Made(std::string folder, std::string& made) {
  if (made != folder && platform::MakePrivateFolder(folder)) made = folder;
  return folder;
}
}  // namespace

bool InBuildTree(const std::string& programFolder) {
  std::string folder = WithoutSlash(programFolder);
  while (!folder.empty() && folder != "/") {
    struct stat st {};
    if (stat((folder + "/CMakeCache.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    const std::size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) break;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
  return false;
}

void SetServiceFolder(const std::string& folder) {
  std::lock_guard lock(g_folderMutex);
  g_configured = WithoutSlash(folder);
}

void SetSettingsFolder(const std::string& folder) {
  std::lock_guard lock(g_folderMutex);
  g_settings = WithoutSlash(folder);
}

std::string GetServiceFolder(ServiceFileKind kind) {
  std::lock_guard lock(g_folderMutex);
  if (!g_configured.empty()) return g_configured;
  if (!g_programKnown) {
    const std::string own = WithoutSlash(CModulePath().GetFolder());
    if (!own.empty() && InBuildTree(own)) g_programFolder = own;
    g_programKnown = true;
  }
  if (!g_programFolder.empty()) return g_programFolder;
  switch (kind) {
    case ServiceFileKind::Log: return Made(FromEnvironment("HALD_LOG_DIR", "/var/log/haldsvc"), g_madeLog);
    case ServiceFileKind::Config: return g_settings.empty() ? std::string("/etc/haldsvc") : g_settings;
    case ServiceFileKind::Data: break;
  }
  return Made(FromEnvironment("HALD_STATE_DIR", "/var/lib/haldsvc"), g_madeData);
}
