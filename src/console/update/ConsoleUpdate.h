#pragma once
// The console's update of itself: a downloaded package is unpacked into a fresh private folder and
// the updater "Relaydock" from that folder is started with the console's process id, the folder
// and the console's own folder, so that it can replace the console's files once the console has
// ended. Package entries are untrusted: only plain files and folders inside the target folder are
// written.
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/archive/Unzip.h"

namespace update {

constexpr const char* kUpdaterName = "Relaydock";

// Packages unpack with the platform's bounded, contained unpacking.
using platform::UnzipPackage;

// The updater's argument vector: its path, the process id, the unpacked folder and the console's
// folder (without a trailing slash).
std::vector<std::string> RelaydockArguments(const std::string& folder, pid_t pid, const std::string& consoleFolder);

// Starts the updater of `folder` in that folder, in a session of its own, without waiting for
// it. 0, or the error number of the start.
int StartRelaydock(const std::string& folder, const std::string& consoleFolder);

// The folder of the running program.
std::string ConsoleFolder();

enum class InstallResult { Started, UnpackFailed, StartFailed };
// Makes the folder `folder` (a fresh name), unpacks the package into it, deletes the package and
// starts the updater. A package that does not unpack is kept and the folder removed again.
InstallResult InstallConsoleUpdate(const std::string& package, const std::string& folder,
                                   const std::string& consoleFolder);

}  // namespace update
