/*
 * Finds the administrators' group and hands files and folders over to it; failed group or mode
 * changes are dropped without a word to the caller.
 */
#include "platform/win32/PrivateFiles.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

gid_t AdminGroup() {
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  // ERANGE means the entry did not fit: the buffer doubles from 4096, and the last try is made
  // with 1 MiB.
  while (getgrnam_r(kAdminGroupName, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found ? found->gr_gid : static_cast<gid_t>(-1);
}

void MakePrivate(int fd, const std::string& path, mode_t mode) {
  const gid_t group = AdminGroup();
  if (group != static_cast<gid_t>(-1)) {
    if (fd >= 0) (void)!fchown(fd, static_cast<uid_t>(-1), group);
    else (void)!chown(path.c_str(), static_cast<uid_t>(-1), group);
  }
  // The mode follows the group change, so that its group bits open the file to the new group and
  // not the former one.
  if (fd >= 0) (void)!fchmod(fd, mode);
  else (void)!chmod(path.c_str(), mode);
}

bool MakePrivateFolder(const std::string& folder) {
  struct stat st {};
  if (folder.empty()) return false;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = folder.find_last_of('/');
  // For "/a/b/c" this tries "/a/b", then "/a", stopping at the first that exists.
  if (slash != std::string::npos && slash > 0 && !MakePrivateFolder(folder.substr(0, slash))) return false;
  // Made closed first, so nobody gets in before it is given to the group.
  if (mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST;
  MakePrivate(-1, folder, 0750);
  return true;
}

}  // namespace platform
