#include "service/counter/CountFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/win32/FileIo.h"

namespace counter {
namespace {

// Deeper than any count nests its files; a deeper tree is planted and is cut off there.
constexpr int kMaxDepth = 32;
// More entries than a count makes (documents, outputs, the filters' temporary files).
constexpr std::uint64_t kMaxEntries = 100000;

std::vector<std::string> Names(int dir) {
  std::vector<std::string> names;
  const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = fdopendir(copy);
  if (!d) {
    close(copy);
    return names;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
    if (names.size() > kMaxEntries) break;
  }
  closedir(d);
  return names;
}

// Calls `visit(dir, name, st)` for every entry under `dir`, children before their folder, never
// following a link: each folder is opened relative to the descriptor of the one above it.
template <class Visit>
void Walk(int dir, int depth, std::uint64_t& entries, Visit& visit) {
  for (const std::string& name : Names(dir)) {
    if (++entries > kMaxEntries) return;
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
      const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        Walk(sub, depth + 1, entries, visit);
        close(sub);
      }
    }
    visit(dir, name, st);
  }
}

void EmptyFolder(int dir) {
  // A program that is still ending may add a file meanwhile: a few rounds until it is empty.
  for (int round = 0; round < 3; ++round) {
    std::uint64_t entries = 0;
    bool left = false;
    auto remove = [&](int parent, const std::string& name, const struct stat& st) {
      if (unlinkat(parent, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) left = true;
    };
    Walk(dir, 0, entries, remove);
    if (!left && Names(dir).empty()) return;
  }
}

// The process that made a count's folder, from its name ("haldcount.<pid>.XXXXXX"); 0 when the
// name is not such a folder's.
pid_t MakerOf(const std::string& name) {
  constexpr std::string_view prefix = "haldcount.";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  std::size_t at = prefix.size();
  long long pid = 0;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < (1ll << 31); ++at)
    pid = pid * 10 + (name[at] - '0');
  return at > prefix.size() && at < name.size() && name[at] == '.' && pid < (1ll << 31) ? static_cast<pid_t>(pid) : 0;
}

// Removes the folders of counts whose service ended without removing them (it was killed, or the
// machine stopped): they hold copies of users' documents. Only folders this user made, of a
// process that is gone; once for each temporary folder in the life of this process.
void RemoveLeftFolders(const std::string& base) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!done.insert(base).second) return;
  }
  const int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (const std::string& name : Names(dir)) {
    const pid_t maker = MakerOf(name);
    if (maker <= 0 || maker == getpid() || kill(maker, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    const int top = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) continue;
    EmptyFolder(top);
    close(top);
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  close(dir);
}

}  // namespace

std::uint64_t InflateLimit(std::uint64_t compressed) {
  const std::uint64_t byRatio = compressed > kInflateLimit / kInflateRatio ? kInflateLimit : compressed * kInflateRatio;
  return std::min(kInflateLimit, std::max(kInflateFloor, byRatio));
}

void Limit(int resource, std::uint64_t value) {
  rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  setrlimit(resource, &r);
}

bool CountingUser(unsigned& uid, unsigned& gid) {
  // Asked from several counts at once: the reentrant lookup.
  for (const char* name : {"lp", "nobody"}) {
    passwd entry{};
    passwd* pw = nullptr;
    char buf[4096];
    if (getpwnam_r(name, &entry, buf, sizeof buf, &pw) == 0 && pw) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
      return true;
    }
  }
  return false;
}

bool BecomeCountingUser(unsigned uid, unsigned gid) {
  // The library's wrappers would signal every thread of the process; between the child's start and
  // exec there is only this one, and the raw calls change just it.
  if (syscall(SYS_setgroups, 0, nullptr) != 0) return false;
  if (syscall(SYS_setresgid, gid, gid, gid) != 0) return false;
  if (syscall(SYS_setresuid, uid, uid, uid) != 0) return false;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

CountFolder::CountFolder() {
  const char* env = std::getenv("TMPDIR");
  const std::string base = env && *env ? env : "/tmp";
  RemoveLeftFolders(base);
  std::string tmpl = base + "/haldcount." + std::to_string(getpid()) + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) return;
  path_ = tmpl;
  top_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top_ < 0 || fchmod(top_, 0711) != 0 || mkdirat(top_, "work", 0700) != 0) return;
  const int work = openat(top_, "work", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (work < 0) return;
  if (mkdirat(work, "tmp", 0700) != 0 ||
      (tmp_ = openat(work, "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    close(work);
    return;
  }
  work_ = work;
}

CountFolder::~CountFolder() {
  if (tmp_ >= 0) close(tmp_);
  if (work_ >= 0) {
    EmptyFolder(work_);
    close(work_);
  }
  if (top_ >= 0) {
    unlinkat(top_, "work", AT_REMOVEDIR);
    close(top_);
  }
  if (!path_.empty()) rmdir(path_.c_str());
}

bool CountFolder::Put(const std::string& name, const std::string& text) {
  if (work_ < 0) return false;
  const int fd = openat(work_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The umask may have taken the read bits the counting user needs.
  const bool ok = platform::WriteAll(fd, text.data(), text.size()) && fchmod(fd, 0644) == 0;
  close(fd);
  return ok;
}

bool CountFolder::HandOver() {
  if (work_ < 0) return false;
  if (geteuid() != 0) return true;
  unsigned uid = 0, gid = 0;
  return CountingUser(uid, gid) && fchown(tmp_, uid, gid) == 0 && fchown(work_, uid, gid) == 0;
}

std::uint64_t CountFolder::Usage(std::uint64_t cap) const {
  if (work_ < 0) return 0;
  std::uint64_t entries = 0, bytes = 0;
  auto add = [&](int, const std::string&, const struct stat& st) { bytes += static_cast<std::uint64_t>(st.st_blocks) * 512; };
  Walk(work_, 0, entries, add);
  return entries > kMaxEntries ? cap + 1 : bytes;
}

}  // namespace counter
