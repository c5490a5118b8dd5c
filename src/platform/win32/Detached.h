#pragma once
// Starts a program that outlives its starter (an updater replacing the program that starts it):
// no shell, in `folder`, in a session of its own, with default signal handling and only the
// standard descriptors inherited.
#include <string>
#include <vector>

namespace platform {

// `args[0]` is the program. Returns 0 or the error number posix_spawn gave.
int StartDetached(const std::vector<std::string>& args, const std::string& folder);

}  // namespace platform
