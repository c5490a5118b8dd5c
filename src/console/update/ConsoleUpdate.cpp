/*
 * Turns a downloaded package into a running updater process. The steps run in a fixed order: make
 * the folder, unpack, delete the package, start the updater. The first step that fails decides the
 * result, and a failed start leaves the unpacked folder in place.
 */
#include "console/update/ConsoleUpdate.h"

#include <cctype>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/archive/Unzip.h"
#include "platform/debugchannel/DebugChannel.h"
#include "platform/win32/Detached.h"

extern char** environ;

namespace update {

std::vector<std::string> RelaydockArguments(const std::string& folder, pid_t pid, const std::string& consoleFolder) {
  // Trailing slashes go, but the root stays: "/opt/x//" becomes "/opt/x" and "/" is kept.
  std::string own = consoleFolder;
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  return {folder + "/" + kUpdaterName, std::to_string(pid), folder, own};
}

int StartRelaydock(const std::string& folder, const std::string& consoleFolder) {
  std::vector<std::string> args = RelaydockArguments(folder, getpid(), consoleFolder);
  // Packages made elsewhere may not carry the execute bit.
  struct stat st {};
  if (lstat(args[0].c_str(), &st) != 0) return errno;
  // lstat does not follow links, so a symbolic link under the updater's name is refused here too.
  if (!S_ISREG(st.st_mode)) return EACCES;
  chmod(args[0].c_str(), st.st_mode | S_IXUSR);
  // Its own session: the updater outlives the console it replaces.
  const int rc = platform::StartDetached(args, folder);
  if (rc != 0) platform::OutputDebugStringF("StartRelaydock %s: %s\n", args[0].c_str(), std::strerror(rc));
  return rc;
}

std::string ConsoleFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable link the working directory serves instead.
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

InstallResult InstallConsoleUpdate(const std::string& package, const std::string& folder,
                                   const std::string& consoleFolder) {
  // mkdir fails on an existing name, so the removal below only reaches a folder made by this call.
  if (mkdir(folder.c_str(), 0700) != 0) return InstallResult::UnpackFailed;
  if (!UnzipPackage(package, folder)) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return InstallResult::UnpackFailed;
  }
  unlink(package.c_str());
  return StartRelaydock(folder, consoleFolder) == 0 ? InstallResult::Started : InstallResult::StartFailed;
}

}  // namespace update
