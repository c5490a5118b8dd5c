#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/directory/Directory.h"
#include "support/TestUtil.h"

namespace {

using platform::GroupScope;

// The pages of a listing, put together, are the listing in one page.
TEST(SystemDirectory, PagesAddUpToTheWholeListing) {
  auto dir = platform::MakeSystemDirectory();
  std::vector<std::string> whole;
  std::size_t resume = 0;
  EXPECT_EQ(dir->EnumGroups("", GroupScope::Local, resume, 100000, whole), platform::kNetSuccess);
  std::vector<std::string> paged, page;
  resume = 0;
  unsigned rc;
  int pages = 0;
  do {
    rc = dir->EnumGroups("\\\\" + dir->ComputerName(), GroupScope::Local, resume, 2, page);
    paged.insert(paged.end(), page.begin(), page.end());
    ASSERT_LT(++pages, 100000);
  } while (rc == platform::kNetMoreData);
  EXPECT_EQ(rc, platform::kNetSuccess);
  EXPECT_EQ(paged, whole);
  // Only regular groups and groups with members (named, or regular users' primary groups).
  std::set<gid_t> primary;
  setpwent();
  while (passwd* pw = getpwent())
    if (pw->pw_uid >= 1000 && pw->pw_uid != 65534) primary.insert(pw->pw_gid);
  endpwent();
  for (const auto& name : whole) {
    group* g = getgrnam(name.c_str());
    ASSERT_NE(g, nullptr) << name;
    EXPECT_TRUE((g->gr_gid >= 1000 && g->gr_gid != 65534) || (g->gr_mem && g->gr_mem[0]) || primary.count(g->gr_gid))
        << name;
  }

  std::vector<platform::DisplayUser> users, one;
  EXPECT_EQ(dir->QueryDisplayUsers("", 0, 100000, users), platform::kNetSuccess);
  unsigned index = 0;
  std::vector<std::string> names;
  do {
    rc = dir->QueryDisplayUsers("localhost", index, 1, one);
    for (const auto& u : one) names.push_back(u.name), index = u.nextIndex;
  } while (rc == platform::kNetMoreData && !one.empty());
  ASSERT_EQ(names.size(), users.size());
  for (size_t i = 0; i < users.size(); ++i) EXPECT_EQ(names[i], users[i].name);
}

TEST(SystemDirectory, OtherComputersCannotBeAsked) {
  auto dir = platform::MakeSystemDirectory();
  std::vector<std::string> out;
  std::vector<platform::DisplayUser> users;
  std::size_t resume = 0;
  EXPECT_EQ(dir->EnumGroups("\\\\ELSEWHERE", GroupScope::Local, resume, 10, out), platform::kNetBadNetPath);
  EXPECT_EQ(dir->QueryDisplayUsers("ELSEWHERE", 0, 10, users), platform::kNetBadNetPath);
  EXPECT_EQ(dir->UserGroups("ELSEWHERE", "root", GroupScope::Local, out), platform::kNetBadNetPath);
  EXPECT_EQ(dir->LookupUser("ELSEWHERE", "root"), platform::kNetBadNetPath);
  EXPECT_EQ(dir->LookupGroup("ELSEWHERE", "root"), platform::kNetBadNetPath);
}

// Accounts are found by name as the system resolves them, whether the listing shows them or not
// (root is never listed); only a name the system does not know is not found.
TEST(SystemDirectory, AccountsAreFoundByNameListedOrNot) {
  auto dir = platform::MakeSystemDirectory();
  std::vector<platform::DisplayUser> users;
  ASSERT_EQ(dir->QueryDisplayUsers("", 0, 100000, users), platform::kNetSuccess);
  EXPECT_TRUE(std::none_of(users.begin(), users.end(), [](const auto& u) { return u.name == "root"; }));
  EXPECT_EQ(dir->LookupUser("", "root"), platform::kNetSuccess);
  EXPECT_EQ(dir->LookupGroup("\\\\" + dir->ComputerName(), "root"), platform::kNetSuccess);
  EXPECT_EQ(dir->LookupUser("", "no-such-user-x7q"), platform::kNetUserNotFound);
  EXPECT_EQ(dir->LookupGroup("", "no-such-group-x7q"), platform::kNetGroupNotFound);
}

TEST(SystemDirectory, MembershipsNameListedGroupsOnly) {
  auto dir = platform::MakeSystemDirectory();
  std::vector<std::string> groups, member;
  std::size_t resume = 0;
  dir->EnumGroups("", GroupScope::Local, resume, 100000, groups);
  // root is in no group of its own that the listing shows unless someone added it to one.
  EXPECT_EQ(dir->UserGroups("", "root", GroupScope::Local, member), platform::kNetSuccess);
  for (const auto& g : member) EXPECT_NE(std::find(groups.begin(), groups.end(), g), groups.end()) << g;
  EXPECT_EQ(dir->UserGroups("", "no-such-user-here", GroupScope::Local, member), platform::kNetUserNotFound);
}

// Runs `body` in a child process that sees `passwd` and `group` as /etc/passwd and /etc/group
// (a mount namespace of its own, which needs root) and gives back what it wrote; nullopt where no
// such namespace can be made.
std::optional<std::string> WithAccounts(const std::string& passwd, const std::string& group,
                                        const std::function<std::string()>& body) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.file("passwd"), passwd);
  testutil::WriteFile(dir.file("group"), group);
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir.file("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        mount(dir.file("group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    const std::string out = body();
    if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
  return out;
}

// A user in a group only by its primary group (useradd -g users) is a member, and the group is
// listed though it names no members; two accounts whose names differ only in case are two.
TEST(SystemDirectory, PrimaryGroupsCountAndAccountsDifferInCase) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/sh\n"
      "pruser:x:1500:100::/home/pruser:/bin/sh\n"
      "PrUpper:x:1501:1501::/home/PrUpper:/bin/sh\n"
      "prupper:x:1502:1502::/home/prupper:/bin/sh\n";
  const std::string group =
      "root:x:0:\nusers:x:100:\nPrUpper:x:1501:\nprupper:x:1502:\nstaff:x:50:\n";
  auto out = WithAccounts(passwd, group, [] {
    auto dir = platform::MakeSystemDirectory();
    std::ostringstream o;
    std::vector<std::string> names;
    std::size_t resume = 0;
    dir->EnumGroups("", GroupScope::Local, resume, 1000, names);
    o << "listed:";
    for (const auto& n : names) o << " " << n;
    o << "\nmember:";
    dir->UserGroups("", "pruser", GroupScope::Local, names);
    for (const auto& n : names) o << " " << n;
    o << "\naccounts:";
    for (const char* user : {"PrUpper", "prupper", "PRUPPER"}) {
      unsigned id = 0;
      o << " " << (dir->AccountId(user, id) ? std::to_string(id) : std::string("-"));
    }
    o << "\n";
    return o.str();
  });
  if (!out) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(*out,
            "listed: PrUpper prupper users\n"
            "member: users\n"
            "accounts: 1501 1502 -\n");
}

}  // namespace
