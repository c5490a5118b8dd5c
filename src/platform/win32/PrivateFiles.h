#pragma once
// Files that only root and the administrators' group may read: the embedded database, the
// service's state (held jobs, decision journal) and its logs hold job titles, owners and balances.
#include <string>
#include <sys/types.h>

namespace platform {

// Besides root, the members of this group administer the system.
inline constexpr const char* kAdminGroupName = "haldadmin";

// The administrators' group, or -1 when this machine has none.
gid_t AdminGroup();

// Gives a file or folder (by descriptor when fd >= 0, else by path) to the administrators' group
// with `mode`. A process that may not change the group still narrows the mode.
void MakePrivate(int fd, const std::string& path, mode_t mode);

// Makes a missing folder (and missing folders above it) with mode 0750 in the administrators'
// group; an existing one is left as it is. True when the folder exists afterwards.
bool MakePrivateFolder(const std::string& folder);

}  // namespace platform
