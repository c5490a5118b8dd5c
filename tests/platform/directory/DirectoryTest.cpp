#include <gtest/gtest.h>

#include <grp.h>

#include <algorithm>

#include "platform/directory/Directory.h"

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
  // Only regular groups and groups with members are listed.
  for (const auto& name : whole) {
    group* g = getgrnam(name.c_str());
    ASSERT_NE(g, nullptr) << name;
    EXPECT_TRUE((g->gr_gid >= 1000 && g->gr_gid != 65534) || (g->gr_mem && g->gr_mem[0])) << name;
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

}  // namespace
