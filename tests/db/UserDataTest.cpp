#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "db/CUserCreditSet.h"
#include "db/CUserData.h"
#include "db/CUsersSet.h"
#include "db/CacheTestSupport.h"
#include "db/EscapeSqlQuote.h"

using cachetest::Notice;
using cachetest::Recorder;
using testdb::Kind;

namespace {

class UserDataTest : public cachetest::CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cache_ = std::make_unique<CUserData>();
    cache_->SetDataSource(db_->RecordsetConnect());
    cache_->SetChangeCallback(&Recorder::Callback, this);
  }
  void AddUserRow(const std::string& domain, const std::string& name, int pages = 0, double balance = 0) {
    Exec("INSERT INTO [UserQuotas] ([DomainName], [UserName], [TotalPagesPrinted], [Balance], [BalanceEnabled], "
         "[Group], [Password]) VALUES ('" + EscapeSqlQuote(domain) + "', '" + EscapeSqlQuote(name) + "', " +
         std::to_string(pages) + ", " + odbc::FormatFixed(balance, 2) + ", 0, 'old group', 'old pw')");
  }
  std::string Where(const std::string& domain, const std::string& name) {
    return "[DomainName] = '" + EscapeSqlQuote(domain) + "' AND [UserName] = '" + EscapeSqlQuote(name) + "'";
  }
  std::shared_ptr<UserRecord> Find(const std::string& key) {
    std::shared_ptr<UserRecord> u;
    cache_->FindUser(key, u);
    return u;
  }
  // The row as stored, read on the test's own connection.
  std::unique_ptr<CUsersSet> ReadRow(const std::string& domain, const std::string& name) {
    auto set = std::make_unique<CUsersSet>(conn_.get(), 24);
    set->m_strFilter = Where(domain, name);
    set->Open();
    EXPECT_FALSE(set->IsEOF());
    return set;
  }
  std::unique_ptr<CUserData> cache_;
};

TEST_P(UserDataTest, MergeOfRowsAndDirectoryUsers) {
  StandardDirectory();
  dir_->users["PS1"] = {"alice", "Bob"};
  dir_->users["PDC1"] = {"carol"};
  dir_->users["TBDC"] = {"dave"};
  dir_->memberships["PS1\\alice"] = {"Staff"};
  dir_->memberships["PDC1\\carol"] = {"Administrators"};
  dir_->globalMemberships["PDC1\\carol"] = {"Domain Users"};
  AddUserRow("PS1", "BOB", 5, 2.5);        // matches "Bob" without case: one record
  AddUserRow("\\\\CORP", "gone", 1, 1);    // no longer listed
  AddUserRow(kCustomDomain, "guest");

  ASSERT_TRUE(cache_->Load());
  EXPECT_TRUE(cache_->IsLoaded());
  struct Row {
    const char* key;
    bool stored;
    std::uint32_t kind;
  };
  const Row expected[] = {
      {"PS1\\alice", false, kKindLocal},      {"PS1\\Bob", true, kKindLocal},
      {"\\\\CORP\\carol", false, kKindDomain}, {"\\\\TRUST\\dave", false, kKindDomain},
      {"\\\\CORP\\gone", true, kKindOrphan},  {"*Zel\\guest", true, kKindOrphan},
  };
  std::vector<std::shared_ptr<UserRecord>> all;
  EXPECT_EQ(cache_->GetUsers(all, 0xFFFFFFFF), 6);
  for (const auto& row : expected) {
    SCOPED_TRACE(row.key);
    auto u = Find(row.key);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->bStored, row.stored ? 1 : 0);
    EXPECT_EQ(u->dwFlags, row.kind);
  }
  auto bob = Find("ps1\\bob");
  EXPECT_EQ(bob->TotalPagesPrinted, 5);
  EXPECT_EQ(bob->Password, "old pw");
  EXPECT_EQ(Find("PS1\\alice")->WindowsGroups, (std::vector<std::string>{"PS1\\Staff"}));
  EXPECT_EQ(Find("\\\\CORP\\carol")->WindowsGroups,
            (std::vector<std::string>{"\\\\CORP\\Administrators", "\\\\CORP\\Domain Users"}));
  EXPECT_EQ(Count("UserQuotas"), 3);  // directory users are not stored by a load

  // Without "ShowGroupDefaults" no memberships are asked for.
  int before = dir_->membershipCalls;
  cache_->SetShowGroupDefaults(0);
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(dir_->membershipCalls, before);
}

TEST_P(UserDataTest, NoticesOfALoadInOrder) {
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  dir_->users["PS1"] = {"a", "b", "c"};
  dir_->pageLimit = 2;
  AddUserRow("PS1", "b");
  ASSERT_TRUE(cache_->Load());
  auto a = Find("PS1\\a"), b = Find("PS1\\b"), c = Find("PS1\\c");
  auto A = reinterpret_cast<std::uintptr_t>(a.get());
  auto B = reinterpret_cast<std::uintptr_t>(b.get());
  auto C = reinterpret_cast<std::uintptr_t>(c.get());
  const std::vector<Notice> expected = {
      {6, 0, 1},  {20, 0, 1}, {18, 0, 1},                          // load, server, workgroup users
      {15, 2, 1}, {3, A, 1},  {16, 0, 1}, {3, B, 1}, {16, 1, 1}, {17, 2, 1},  // first page
      {15, 1, 1}, {3, C, 1},  {16, 0, 1}, {17, 1, 1},              // second page
      {12, 1, 1}, {13, 0, 1}, {4, B, 1},  {14, 1, 1},              // the rows
      {7, 0, 1},
  };
  EXPECT_EQ(Recorder::Get().Notices(), expected);
}

TEST_P(UserDataTest, ReloadKeepsCustomUsersDropsVanishedAndResetsDeletedRows) {
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  dir_->users["PS1"] = {"stay", "leave"};
  AddUserRow("PS1", "stay", 9, 4);
  AddUserRow(kCustomDomain, "guest");
  ASSERT_TRUE(cache_->Load());
  auto stay = Find("PS1\\stay"), leave = Find("PS1\\leave"), guest = Find("*Zel\\guest");
  ASSERT_TRUE(stay && leave && guest);

  dir_->users["PS1"] = {"stay"};                           // "leave" is gone from the directory
  Exec("DELETE FROM [UserQuotas] WHERE [UserName] = 'stay'");  // another console removed the row
  Exec("DELETE FROM [UserQuotas] WHERE [UserName] = 'guest'");
  Recorder::Get().Reset();
  ASSERT_TRUE(cache_->Load());
  EXPECT_FALSE(Find("PS1\\leave"));
  EXPECT_TRUE(Find("*Zel\\guest"));  // custom users stay even without a row
  EXPECT_EQ(stay->bStored, 0);
  EXPECT_EQ(stay->TotalPagesPrinted, 0);
  EXPECT_EQ(stay->Balance, 0);
  auto notices = Recorder::Get().Notices();
  const Notice left{5, reinterpret_cast<std::uintptr_t>(leave.get()), 1};
  EXPECT_EQ(std::count(notices.begin(), notices.end(), left), 1);
  EXPECT_EQ(notices.back().code, 7u);
  // The window's share of the user that left is still readable.
  EXPECT_EQ(leave->UserName, "leave");
}

TEST_P(UserDataTest, OrphanAfterTheDirectoryStopsListingAUser) {
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  dir_->users["PS1"] = {"bob"};
  AddUserRow("PS1", "bob");
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(Find("PS1\\bob")->dwFlags, kKindLocal);
  dir_->users["PS1"] = {};
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(Find("PS1\\bob")->dwFlags, kKindOrphan);
}

// A row the listings did not show is an orphan only when the computer that listed its domain
// does not know the user by name: a listing leaves out system accounts and the users of a
// directory service that does not enumerate them, whom the service charges all the same. A
// listing that broke off after its first page, or a computer that cannot say, flags nothing.
TEST_P(UserDataTest, OrphansAreOnlyUsersTheirComputerDoesNotKnow) {
  for (const char* server : {"PS1", "PS2", "PS3"}) dir_->lanGroups[server] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  AddPrintServer(2, "PS2");
  AddPrintServer(3, "PS3");
  dir_->users["PS1"] = {"ann"};
  dir_->unlistedUsers["PS1"] = {"lp", "sssd.user"};
  dir_->users["PS2"] = {"a", "b", "c"};
  dir_->users["PS3"] = {"x"};
  dir_->lookupFailing.insert("PS3");
  dir_->pageLimit = 2;
  dir_->beforeUserPage = [this](const std::string& computer, unsigned index) {
    if (computer == "PS2" && index > 0) dir_->failing.insert("PS2");  // the second page fails
  };
  for (const char* name : {"ann", "lp", "sssd.user", "gone"}) AddUserRow("PS1", name);
  for (const char* name : {"a", "c", "gone"}) AddUserRow("PS2", name);
  AddUserRow("PS3", "gone");
  ASSERT_TRUE(cache_->Load());

  struct Case {
    const char* key;
    std::uint32_t kind;
  };
  const Case cases[] = {
      {"PS1\\ann", kKindLocal},       {"PS1\\lp", kKindLocal},        {"PS1\\sssd.user", kKindLocal},
      {"PS1\\gone", kKindOrphan},     {"PS2\\a", kKindLocal},         {"PS2\\c", kKindUnverified},
      {"PS2\\gone", kKindUnverified}, {"PS3\\gone", kKindUnverified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto u = Find(c.key);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->dwFlags, c.kind);
  }
  EXPECT_EQ(cache_->UnreadDomains(), (std::vector<std::string>{"PS2", "PS3"}));
}

// The same on this computer's own accounts: root (uid 0) is never listed, but it exists.
TEST_P(UserDataTest, SystemAccountsOfThisComputerAreNoOrphans) {
  platform::SetDirectory(platform::MakeSystemDirectory());
  const std::string server = "\\\\" + platform::GetDirectory()->ComputerName();
  std::vector<platform::DisplayUser> listed;
  platform::GetDirectory()->QueryDisplayUsers(server, 0, 100000, listed);
  for (const auto& u : listed) ASSERT_NE(u.name, "root");
  AddPrintServer(1, server);
  AddUserRow(server, "root");
  AddUserRow(server, "no-such-user.hald");
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(Find(server + "\\root")->dwFlags, kKindLocal);
  EXPECT_EQ(Find(server + "\\no-such-user.hald")->dwFlags, kKindOrphan);
}

// One save of a stored user whose row the service changed after the load (pages and balance):
// the columns the mask selects come from the source, the rest keep the row's values.
struct UserSaveCase {
  const char* name;
  std::uint32_t mask;
  bool settings, group, pages, balanceEnabled, password;
};

TEST_P(UserDataTest, EveryMaskWritesOnlyItsColumns) {
  const UserSaveCase cases[] = {
      {"settings", kUserMaskSettings, true, false, false, true, false},
      {"group", kUserMaskGroup, false, true, false, false, false},
      {"pages", kUserMaskTotalPages, false, false, true, false, false},
      {"balance enabled", kUserMaskBalanceEnabled, false, false, false, true, false},
      {"password", kUserMaskPassword, false, false, false, false, true},
      {"group and password", kUserMaskGroup | kUserMaskPassword, false, true, false, false, true},
  };
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  dir_->users["PS1"] = {"bob"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM [UserQuotas]");
    Exec("DELETE FROM [UserCreditLog]");
    AddUserRow("PS1", "bob", 10, 10.0);
    AddUserRow("\\\\CORP", "bob", 50, 50.0);  // same name, other domain: never touched
    ASSERT_TRUE(cache_->Load());
    auto bob = Find("PS1\\bob");
    ASSERT_TRUE(bob && bob->bStored);
    // The service charges a job meanwhile: the cached balance and total are now stale.
    Exec("UPDATE [UserQuotas] SET [Balance] = 7.5, [TotalPagesPrinted] = 13 WHERE " + Where("PS1", "bob"));

    UserRecord source = *bob;
    source.Balance = 20;
    source.BalanceEnabled = 1;
    source.DenyColorEnabled = 1;
    source.TotalPagesPrinted = 0;
    source.Group = "PS1\\Staff";
    source.Password = "new pw";
    UserRecord* list[] = {bob.get()};
    Recorder::Get().Reset();
    EXPECT_TRUE(cache_->SaveUsers(list, 1, &source, c.mask, 0));

    auto row = ReadRow("PS1", "bob");
    EXPECT_EQ(row->m_Balance, c.settings ? 20 : 7.5);
    EXPECT_EQ(row->m_DenyColorEnabled, c.settings ? 1 : 0);
    EXPECT_EQ(row->m_BalanceEnabled, c.balanceEnabled ? 1 : 0);
    EXPECT_EQ(row->m_TotalPagesPrinted, c.pages ? 0 : 13);
    EXPECT_EQ(row->m_Group, c.group ? "PS1\\Staff" : "old group");
    EXPECT_EQ(row->m_Password, c.password ? "new pw" : "old pw");
    // The record reads the row back, so it shows the service's values too.
    EXPECT_EQ(bob->Balance, c.settings ? 20 : 7.5);
    EXPECT_EQ(bob->TotalPagesPrinted, c.pages ? 0 : 13);
    EXPECT_EQ(ReadRow("\\\\CORP", "bob")->m_Balance, 50);
    // A balance change logs the row's balance before it (not the cache's stale 10) and after.
    CUserCreditSet log(conn_.get());
    log.Open();
    EXPECT_EQ(log.GetRecordCount(), c.settings ? 1 : 0);
    if (c.settings && !log.IsEOF()) {
      EXPECT_EQ(log.m_IngoingBalance, 7.5);
      EXPECT_EQ(log.m_OutgoingBalance, 20);
      EXPECT_EQ(log.m_DomainName, "PS1");
      EXPECT_EQ(log.m_UserName, "bob");
    }
    EXPECT_EQ(Recorder::Get().Notices(),
              (std::vector<Notice>{{9, 1, 0}, {10, 0, 0}, {11, 1, 0}, {2, 0, 1}}));
  }
}

TEST_P(UserDataTest, SettingsSaveWithUnchangedBalanceLogsNothing) {
  AddUserRow(kCustomDomain, "guest", 0, 3);
  ASSERT_TRUE(cache_->Load());
  auto guest = Find("*Zel\\guest");
  UserRecord source = *guest;
  source.DenyPagesEnabled = 1;
  UserRecord* list[] = {guest.get()};
  EXPECT_TRUE(cache_->SaveUsers(list, 1, &source, kUserMaskSettings, 1));
  EXPECT_EQ(Count("UserCreditLog"), 0);
  EXPECT_EQ(Number("SELECT [DenyPagesEnabled] FROM [UserQuotas]"), 1);
}

// A settings save that leaves the balance and the schedule stamp as the console showed them keeps
// what the service wrote meanwhile (a charge, a scheduled balance update): written back, the stale
// values would undo the charge and let the scheduled update run twice.
TEST_P(UserDataTest, SettingsSaveKeepsTheServicesBalanceAndStamp) {
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  dir_->users["PS1"] = {"bob", "amy"};
  for (const char* name : {"bob", "amy"}) {
    SCOPED_TRACE(name);
    Exec("DELETE FROM [UserCreditLog]");
    AddUserRow("PS1", name, 10, 10.0);
    Exec("UPDATE [UserQuotas] SET [UpdateLastCompleted] = '2026-01-02 03:04:05' WHERE " + Where("PS1", name));
    ASSERT_TRUE(cache_->Load());
    auto user = Find(std::string("PS1\\") + name);
    ASSERT_TRUE(user && user->bStored);
    Exec("UPDATE [UserQuotas] SET [Balance] = 7.5, [UpdateLastCompleted] = '2026-02-03 04:05:06' WHERE " +
         Where("PS1", name));
    const odbc::Time serviceStamp = ReadRow("PS1", name)->m_UpdateLastCompleted;
    UserRecord* list[] = {user.get()};
    if (std::string(name) == "bob") {
      user->DenyPagesCount = 4;  // edited in place, the record is its own source
      EXPECT_TRUE(cache_->SaveUsers(list, 1, nullptr, kUserMaskSettings, 0));
    } else {
      UserRecord source = *user;  // a copy edited by a property sheet
      source.DenyPagesCount = 4;
      EXPECT_TRUE(cache_->SaveUsers(list, 1, &source, kUserMaskSettings, 0));
    }
    auto row = ReadRow("PS1", name);
    EXPECT_EQ(row->m_DenyPagesCount, 4);
    EXPECT_EQ(row->m_Balance, 7.5);
    EXPECT_EQ(row->m_UpdateLastCompleted, serviceStamp);
    EXPECT_EQ(user->Balance, 7.5);  // read back
    EXPECT_EQ(Count("UserCreditLog"), 0);

    // Changed by the console, the balance is written and logged against the row's balance.
    UserRecord source = *user;
    source.Balance = 12;
    EXPECT_TRUE(cache_->SaveUsers(list, 1, &source, kUserMaskSettings, 0));
    EXPECT_EQ(ReadRow("PS1", name)->m_Balance, 12);
    EXPECT_EQ(Count("UserCreditLog"), 1);
  }
}

TEST_P(UserDataTest, ModesAddAndRemove) {
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  dir_->users["PS1"] = {"new'user", "bob"};
  AddUserRow("PS1", "bob");
  AddUserRow("\\\\CORP", "new'user", 4, 4);  // same name elsewhere: survives the add
  AddUserRow(kCustomDomain, "guest");
  ASSERT_TRUE(cache_->Load());
  auto fresh = Find("PS1\\new'user"), bob = Find("PS1\\bob"), guest = Find("*Zel\\guest");
  ASSERT_TRUE(fresh && bob && guest);
  ASSERT_EQ(fresh->bStored, 0);

  UserRecord source = *fresh;
  source.Balance = 12;
  source.BalanceEnabled = 1;
  UserRecord* add[] = {fresh.get()};
  EXPECT_TRUE(cache_->SaveUsers(add, 1, &source, kUserMaskSettings, 0));
  EXPECT_EQ(fresh->bStored, 1);
  EXPECT_GT(fresh->UserID, 0);
  EXPECT_EQ(Count("UserQuotas", Where("PS1", "new'user")), 1);
  EXPECT_EQ(Number("SELECT [Balance] FROM [UserQuotas] WHERE " + Where("PS1", "new'user")), 12);
  EXPECT_EQ(Number("SELECT [UserID] FROM [UserQuotas] WHERE " + Where("PS1", "new'user")), fresh->UserID);
  EXPECT_EQ(Count("UserQuotas", Where("\\\\CORP", "new'user")), 1);

  Recorder::Get().Reset();
  UserRecord* remove[] = {bob.get(), guest.get()};
  EXPECT_TRUE(cache_->SaveUsers(remove, 2, nullptr, 0, 2));
  EXPECT_EQ(Count("UserQuotas", Where("PS1", "bob")), 0);
  EXPECT_EQ(Count("UserQuotas", Where(kCustomDomain, "guest")), 0);
  EXPECT_TRUE(Find("PS1\\bob"));     // a directory user stays, now without a row
  EXPECT_FALSE(Find("*Zel\\guest"));  // a custom user leaves the cache
  EXPECT_EQ(bob->bStored, 0);
  const auto G = reinterpret_cast<std::uintptr_t>(guest.get());
  EXPECT_EQ(Recorder::Get().Notices(), (std::vector<Notice>{{9, 2, 0}, {10, 0, 0}, {10, 1, 0}, {5, G, 1},
                                                            {11, 2, 0}, {2, 0, 1}}));
  EXPECT_EQ(guest->UserName, "guest");  // the caller's share is still valid
}

// A user the cache holds without a row whose row appeared since the load (the service made it
// when it charged the user's first job, or a custom user is named like one that has a row): the
// save edits that row, writing only what the administrator changed, so its balance and pages stay.
TEST_P(UserDataTest, SaveOfAUserWithoutARowEditsTheRowMadeMeanwhile) {
  struct Case {
    const char* name;
    const char* domain;
    const char* user;
    std::uint32_t mask;
    bool typedBalance;  // the administrator typed a balance of 6
  };
  const Case cases[] = {
      {"primary group of a directory user", "PS1", "dan", kUserMaskGroup, false},
      {"settings of a directory user", "PS1", "dan", kUserMaskSettings, false},
      {"custom user named like one with a row", kCustomDomain, "guest", kUserMaskSettings | kUserMaskPassword,
       false},
      {"balance typed on the sheet", "PS1", "dan", kUserMaskSettings, true},
  };
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  dir_->users["PS1"] = {"dan"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM [UserQuotas]");
    Exec("DELETE FROM [UserCreditLog]");
    ASSERT_TRUE(cache_->Load());
    std::shared_ptr<UserRecord> user;
    UserRecord custom;
    UserRecord* record = nullptr;
    if (std::string(c.domain) == kCustomDomain) {
      InitUserRecord(custom);
      custom.DomainName = kCustomDomain;
      custom.UserName = c.user;
      custom.dwFlags = 0x80;
      record = &custom;
    } else {
      user = Find(std::string(c.domain) + "\\" + c.user);
      ASSERT_TRUE(user && !user->bStored);
      record = user.get();
    }
    // Made and charged after the load.
    AddUserRow(c.domain, c.user, 9, 30);
    UserRecord source = *record;
    source.Group = "PS1\\Staff";
    source.DenyColorEnabled = 1;
    source.Password = "pw";
    if (c.typedBalance) source.Balance = 6;
    UserRecord* list[] = {record};
    EXPECT_TRUE(cache_->SaveUsers(list, 1, &source, c.mask, 0));
    EXPECT_EQ(Count("UserQuotas", Where(c.domain, c.user)), 1);
    auto row = ReadRow(c.domain, c.user);
    EXPECT_EQ(row->m_TotalPagesPrinted, 9);
    EXPECT_EQ(row->m_Balance, c.typedBalance ? 6 : 30);
    EXPECT_EQ(row->m_Group, (c.mask & kUserMaskGroup) ? "PS1\\Staff" : "old group");
    EXPECT_EQ(row->m_DenyColorEnabled, (c.mask & kUserMaskSettings) ? 1 : 0);
    EXPECT_EQ(row->m_Password, (c.mask & kUserMaskPassword) ? "pw" : "old pw");
    EXPECT_EQ(record->bStored, 1);
    EXPECT_EQ(record->Balance, row->m_Balance);  // read back
    EXPECT_EQ(Count("UserCreditLog"), c.typedBalance ? 1 : 0);
  }
}

// A new balance typed for a user is what the row holds afterwards, and a credit is added to what
// the row holds, whatever the service charged since the console read the row; each in one
// statement, logged with the row's balance before and after.
TEST_P(UserDataTest, TypedBalanceAndCreditAgainstTheRowNotTheCachedCopy) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    double amount, expected;
  };
  const Case cases[] = {
      {"new balance", kUserMaskBalanceValue, 20, 20},
      {"new balance equal to the cached one", kUserMaskBalanceValue, 10, 10},
      {"credit", kUserMaskCredit, 2.5, 11.5},
  };
  AddUserRow(kCustomDomain, "amy", 0, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("UPDATE [UserQuotas] SET [Balance] = 10");
    Exec("DELETE FROM [UserCreditLog]");
    ASSERT_TRUE(cache_->Load());
    auto amy = Find("*Zel\\amy");
    ASSERT_TRUE(amy);
    Exec("UPDATE [UserQuotas] SET [Balance] = 9");  // the service charged 1.00
    UserRecord source = *amy;
    source.Balance = c.amount;
    UserRecord* list[] = {amy.get()};
    EXPECT_TRUE(cache_->SaveUsers(list, 1, &source, c.mask, 0));
    EXPECT_EQ(Number("SELECT [Balance] FROM [UserQuotas]"), c.expected);
    EXPECT_EQ(amy->Balance, c.expected);
    CUserCreditSet log(conn_.get());
    log.Open();
    ASSERT_FALSE(log.IsEOF());
    EXPECT_EQ(log.m_IngoingBalance, 9);
    EXPECT_EQ(log.m_OutgoingBalance, c.expected);
  }
}

// Many users saved in blocks, each block one transaction on one connection. A credit or a new
// balance goes to the rows of a block at once, against what the rows hold: the charges the
// service made since the load stay, and each change is logged with the balance before it. A
// settings save of several users writes what SaveUsers writes.
TEST_P(UserDataTest, BlocksWriteAgainstTheRowsOneTransactionEach) {
  CUserData::SetBlockSize(2);
  struct Case {
    const char* name;
    std::uint32_t mask;
    double amount;
    double expected[3];  // balances after
    bool settings;       // the other settings written too
  };
  const Case cases[] = {
      {"credit", kUserMaskCredit, 2.5, {11.5, 21.5, 31.5}, false},
      {"new balance", kUserMaskBalanceValue, 20, {20, 20, 20}, false},
      {"settings", kUserMaskSettings, 5, {5, 5, 5}, true},
      {"pages", kUserMaskTotalPages, 5, {9, 19, 29}, false},
  };
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) AddUserRow(kCustomDomain, names[i], 7, 10.0 * (i + 1));
  std::vector<UserRecord*> list;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i)
      Exec("UPDATE [UserQuotas] SET [TotalPagesPrinted] = 7, [DenyPagesEnabled] = 0, [Balance] = " +
           odbc::FormatFixed(10.0 * (i + 1), 2) + " WHERE " + Where(kCustomDomain, names[i]));
    Exec("DELETE FROM [UserCreditLog]");
    ASSERT_TRUE(cache_->Load());
    Exec("UPDATE [UserQuotas] SET [Balance] = [Balance] - 1");  // the service charged each 1.00
    list.clear();
    for (const char* n : names) list.push_back(Find(std::string("*Zel\\") + n).get());
    UserRecord source;
    InitUserRecord(source);
    source.Balance = c.amount;
    source.DenyPagesEnabled = 1;
    UserBlockProgress progress;
    const UserBlockResult r = cache_->SaveUsersInBlocks(list.data(), 3, &source, c.mask, 0, progress);
    EXPECT_FALSE(r.failed || r.cancelled);
    EXPECT_EQ(r.saved, 3);
    EXPECT_EQ(progress.done, 3);
    const bool logged = c.mask != kUserMaskTotalPages;
    for (int i = 0; i < 3; ++i) {
      auto row = ReadRow(kCustomDomain, names[i]);
      EXPECT_EQ(row->m_Balance, c.expected[i]) << names[i];
      EXPECT_EQ(list[i]->Balance, c.expected[i]) << names[i];  // the records read their rows back
      EXPECT_EQ(row->m_DenyPagesEnabled, c.settings ? 1 : 0);
      EXPECT_EQ(row->m_TotalPagesPrinted, c.mask == kUserMaskTotalPages ? 0 : 7);
      if (logged)
        EXPECT_EQ(Number("SELECT [IngoingBalance] FROM [UserCreditLog] WHERE [UserName] = '" + std::string(names[i]) +
                         "'"),
                  10.0 * (i + 1) - 1);
    }
    EXPECT_EQ(Count("UserCreditLog"), logged ? 3 : 0);
  }
  // Removed a block at a time too: the rows go, and the console's custom users leave the cache.
  UserBlockProgress removal;
  EXPECT_EQ(cache_->SaveUsersInBlocks(list.data(), 3, nullptr, 0, 2, removal).saved, 3);
  EXPECT_EQ(Count("UserQuotas"), 0);
  EXPECT_FALSE(Find("*Zel\\a"));
  EXPECT_EQ(list[0]->bStored, 0);
  CUserData::SetBlockSize(500);
}

// A block the database refuses is rolled back whole and ends the save, with the database's
// reason; a row made again under another key is found by its user's name, and the row that took
// the old key is left alone.
TEST_P(UserDataTest, RefusedBlockWritesNothingAndRemadeRowsAreFoundByName) {
  CUserData::SetBlockSize(2);
  for (const char* n : {"a", "b", "c"}) AddUserRow(kCustomDomain, n, 0, 10);
  ASSERT_TRUE(cache_->Load());
  std::vector<UserRecord*> list;
  for (const char* n : {"a", "b", "c"}) list.push_back(Find(std::string("*Zel\\") + n).get());
  UserRecord source;
  InitUserRecord(source);
  source.Balance = 2.5;

  conn_->ExecuteNative("ALTER TABLE UserCreditLog RENAME TO UserCreditLogAway");
  UserBlockProgress progress;
  UserBlockResult r = cache_->SaveUsersInBlocks(list.data(), 3, &source, kUserMaskCredit, 0, progress);
  conn_->ExecuteNative("ALTER TABLE UserCreditLogAway RENAME TO UserCreditLog");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.saved, 0);
  EXPECT_NE(cache_->LastError(), "");
  EXPECT_EQ(Count("UserQuotas", "[Balance] = 10"), 3);
  for (UserRecord* u : list) EXPECT_EQ(u->Balance, 10);

  // Another console removed a's row and made it again; the row of another user took a's old key.
  const std::string oldId = Scalar("SELECT [UserID] FROM [UserQuotas] WHERE [UserName] = 'a'");
  Exec("DELETE FROM [UserQuotas] WHERE [UserName] = 'a'");
  Exec("INSERT INTO [UserQuotas] ([UserID], [DomainName], [UserName], [Balance]) VALUES (" + oldId +
       ", 'PS9', 'other', 1)");
  AddUserRow(kCustomDomain, "a", 0, 4);
  UserBlockProgress again;
  r = cache_->SaveUsersInBlocks(list.data(), 2, &source, kUserMaskCredit, 0, again);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.saved, 2);
  EXPECT_EQ(ReadRow(kCustomDomain, "a")->m_Balance, 6.5);
  EXPECT_EQ(ReadRow(kCustomDomain, "b")->m_Balance, 12.5);
  EXPECT_EQ(ReadRow("PS9", "other")->m_Balance, 1);
  EXPECT_EQ(list[0]->Balance, 6.5);
  CUserData::SetBlockSize(500);
}

// A save the database refuses says so with the database's reason and leaves the record as the
// row is; a removal that fails keeps the account.
TEST_P(UserDataTest, RefusedSavesSayWhyAndLeaveTheRecords) {
  AddUserRow(kCustomDomain, "amy", 3, 10);
  ASSERT_TRUE(cache_->Load());
  auto amy = Find("*Zel\\amy");
  ASSERT_TRUE(amy);
  conn_->ExecuteNative("ALTER TABLE UserQuotas RENAME TO UserQuotasAway");
  UserRecord source = *amy;
  source.Balance = 2.5;
  source.DenyPagesEnabled = 1;
  UserRecord* list[] = {amy.get()};
  EXPECT_FALSE(cache_->SaveUsers(list, 1, &source, kUserMaskCredit, 0));
  EXPECT_NE(cache_->LastError(), "");
  EXPECT_FALSE(cache_->SaveUsers(list, 1, &source, kUserMaskSettings, 0));
  EXPECT_EQ(amy->Balance, 10);
  EXPECT_EQ(amy->DenyPagesEnabled, 0);
  EXPECT_FALSE(cache_->SaveUsers(list, 1, nullptr, 0, 2));
  EXPECT_EQ(amy->bStored, 1);
  EXPECT_TRUE(Find("*Zel\\amy"));
  conn_->ExecuteNative("ALTER TABLE UserQuotasAway RENAME TO UserQuotas");
  EXPECT_TRUE(cache_->SaveUsers(list, 1, &source, kUserMaskCredit, 0));
  EXPECT_EQ(cache_->LastError(), "");
  EXPECT_EQ(amy->Balance, 12.5);
}

// A failed load still ends with notice 7, which is what ends the window's wait.
TEST_P(UserDataTest, AFailedLoadEndsWithItsNotice) {
  conn_->ExecuteNative("ALTER TABLE UserQuotas RENAME TO UserQuotasAway");
  EXPECT_FALSE(cache_->Load());
  conn_->ExecuteNative("ALTER TABLE UserQuotasAway RENAME TO UserQuotas");
  EXPECT_FALSE(cache_->IsLoaded());
  EXPECT_NE(cache_->LastError(), "");
  auto codes = Recorder::Get().Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 6u);
  EXPECT_EQ(codes.back(), 7u);
}

// While the loader waits for the directory, the window reads and saves users: the loader holds
// the data lock only to publish what it read.
TEST_P(UserDataTest, WindowNeverWaitsForTheDirectory) {
  dir_->lanGroups["PS1"] = "WORKGROUP";
  dir_->users["PS1"] = {"amy", "bob"};
  dir_->pageLimit = 1;
  AddPrintServer(1, "PS1");
  AddUserRow(kCustomDomain, "guest", 0, 2);
  ASSERT_TRUE(cache_->Load());
  auto guest = Find("*Zel\\guest");
  ASSERT_TRUE(guest);

  // The second page of users comes only when the test lets it.
  std::promise<void> reached, release;
  std::shared_future<void> released = release.get_future().share();
  dir_->beforeUserPage = [&](const std::string&, unsigned index) {
    if (index == 0) return;
    reached.set_value();
    released.wait();
  };
  std::thread loader([&] { EXPECT_TRUE(cache_->Load()); });
  EXPECT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The window's work, on a thread of its own so a blocked lock shows as a time-out.
  auto window = std::async(std::launch::async, [&] {
    { auto lock = cache_->LockData(); }
    UserRecord source = *guest;
    source.Balance = 1;
    UserRecord* list[] = {guest.get()};
    return cache_->SaveUsers(list, 1, &source, kUserMaskCredit, 0);
  });
  const bool answered = window.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  loader.join();
  dir_->beforeUserPage = nullptr;
  EXPECT_TRUE(answered) << "the window waited for the directory";
  EXPECT_TRUE(window.get());
  EXPECT_EQ(Number("SELECT [Balance] FROM [UserQuotas]"), 3);
  EXPECT_TRUE(cache_->IsLoaded());
  EXPECT_TRUE(Find("PS1\\bob"));
}

// A user row without a domain (added by an administrator in SQL) is saved and removed like any
// other; a save whose row has gone says so.
TEST_P(UserDataTest, RowsWithoutADomainAreSavedAndRemoved) {
  Exec("INSERT INTO [UserQuotas] ([UserName], [Balance], [BalanceEnabled]) VALUES ('by-sql', 3, 1)");
  ASSERT_TRUE(cache_->Load());
  auto user = Find("\\by-sql");
  ASSERT_TRUE(user);
  ASSERT_EQ(user->bStored, 1);
  UserRecord source = *user;
  source.Balance = 9;
  UserRecord* one[] = {user.get()};
  EXPECT_TRUE(cache_->SaveUsers(one, 1, &source, kUserMaskSettings, 1));
  EXPECT_EQ(Number("SELECT [Balance] FROM [UserQuotas] WHERE [UserName] = 'by-sql'"), 9);
  EXPECT_TRUE(cache_->SaveUsers(one, 1, nullptr, 0, 2));
  EXPECT_EQ(Count("UserQuotas", "[UserName] = 'by-sql'"), 0);

  Exec("INSERT INTO [UserQuotas] ([UserName], [Balance], [BalanceEnabled]) VALUES ('gone', 3, 1)");
  ASSERT_TRUE(cache_->Load());
  auto gone = Find("\\gone");
  ASSERT_TRUE(gone);
  Exec("DELETE FROM [UserQuotas] WHERE [UserName] = 'gone'");
  UserRecord* two[] = {gone.get()};
  source = *gone;
  source.Balance = 5;
  EXPECT_FALSE(cache_->SaveUsers(two, 1, &source, kUserMaskSettings, 1));
  EXPECT_EQ(Count("UserQuotas", "[UserName] = 'gone'"), 0);
}

TEST_P(UserDataTest, ReadUserFromDbAndClear) {
  AddUserRow(kCustomDomain, "guest", 3, 1);
  ASSERT_TRUE(cache_->Load());
  auto guest = Find("*ZEL\\GUEST");
  ASSERT_TRUE(guest);
  Exec("UPDATE [UserQuotas] SET [TotalPagesPrinted] = 30");
  EXPECT_TRUE(cache_->_ReadUserFromDB(*guest));
  EXPECT_EQ(guest->TotalPagesPrinted, 30);

  std::vector<std::shared_ptr<UserRecord>> window;
  cache_->GetUsers(window, 0xFFFFFFFF);
  Recorder::Get().Reset();
  std::atomic<int> readable{0};
  Recorder::Get().SetHook([&](const Notice& n) {
    // The notice comes while the record is still held by the cache.
    if (n.code == 5 && reinterpret_cast<UserRecord*>(n.item)->UserName == "guest") ++readable;
  });
  cache_->Clear();
  EXPECT_EQ(readable, 1);
  EXPECT_FALSE(cache_->IsLoaded());
  EXPECT_EQ(cache_->GetUsers(window, 0xFFFFFFFF), 0);
}

// Loads and saves of both caches from eight threads; AddressSanitizer watches every record.
TEST_P(UserDataTest, EightLoadersAndSaversAtOnce) {
  // Every database routine opens its own connection; on PostgreSQL that makes this run long
  // without testing anything the SQLite run does not.
  if (GetParam() == Kind::PostgreSQL) GTEST_SKIP() << "run on SQLite";
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  for (int i = 0; i < 20; ++i) dir_->users["PS1"].push_back("u" + std::to_string(i));
  dir_->localGroups["PS1"] = {"g1", "g2"};
  for (int i = 0; i < 5; ++i) AddUserRow("PS1", "u" + std::to_string(i), i, i);
  AddUserRow(kCustomDomain, "guest");
  CGroupData groups;
  groups.SetDataSource(db_->RecordsetConnect());
  groups.SetChangeCallback(&Recorder::Callback, nullptr);
  ASSERT_TRUE(cache_->Load());
  ASSERT_TRUE(groups.Load());
  // The savers keep what a window listed at the start, while loads and clears replace the
  // caches' own records under them.
  std::vector<std::shared_ptr<UserRecord>> userList;
  std::vector<std::shared_ptr<GroupRecord>> groupList;
  ASSERT_EQ(cache_->GetUsers(userList, 0xFFFFFFFF), 21);
  ASSERT_EQ(groups.GetGroups(groupList, 0xFFFFFFFF), 2);
  std::vector<UserRecord*> rawUsers;
  for (auto& u : userList) rawUsers.push_back(u.get());
  std::vector<GroupRecord*> rawGroups;
  for (auto& g : groupList) rawGroups.push_back(g.get());
  const int rounds = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        switch (t % 4) {
          case 0: cache_->Load(); break;
          case 1: groups.Load(); break;
          case 2: {
            UserRecord source;
            source.Password = "p" + std::to_string(r);
            cache_->SaveUsers(rawUsers.data(), static_cast<int>(rawUsers.size()), &source, kUserMaskPassword, 0);
            std::vector<std::shared_ptr<UserRecord>> list;
            cache_->GetUsers(list, 0xFFFFFFFF);
            for (auto& u : list) EXPECT_FALSE(u->UserName.empty());
            break;
          }
          default: {
            groups.SaveGroups(rawGroups.data(), static_cast<int>(rawGroups.size()), nullptr, 0x20, 0);
            cache_->Clear();
            break;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(groups.IsLoading());
  ASSERT_TRUE(cache_->Load());
  ASSERT_TRUE(groups.Load());
  std::vector<std::shared_ptr<UserRecord>> users;
  EXPECT_EQ(cache_->GetUsers(users, 0xFFFFFFFF), 21);
  for (auto& u : userList) EXPECT_EQ(u->bStored, 1) << u->Key();
  // One row per user and group however the saves interleaved.
  EXPECT_EQ(Count("UserQuotas"), 21);
  EXPECT_EQ(Count("GroupQuotas"), 2);
}

// With "Show All Domain Users" off a load reads the workgroup servers' users and the rows, and asks
// no domain or trusted domain for users.
TEST_P(UserDataTest, DomainUsersOnlyWithTheAllDomainUsersSwitch) {
  StandardDirectory();
  dir_->users["PS1"] = {"alice"};
  dir_->users["PDC1"] = {"carol"};
  dir_->users["TBDC"] = {"dave"};
  AddUserRow("\\\\CORP", "gone");
  std::vector<std::shared_ptr<UserRecord>> all;
  cache_->SetReadAllDomainUsers(false);
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(cache_->GetUsers(all, 0xFFFFFFFF), 2);
  EXPECT_TRUE(Find("PS1\\alice"));
  // CORP was not read: its row is not known to be gone.
  EXPECT_EQ(Find("\\\\CORP\\gone")->dwFlags, kKindUnverified);
  EXPECT_EQ(dir_->userPages, 1);
  auto codes = Recorder::Get().Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 19u), 0);

  cache_->SetReadAllDomainUsers(true);
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(cache_->GetUsers(all, 0xFFFFFFFF), 4);
  EXPECT_TRUE(Find("\\\\CORP\\carol") && Find("\\\\TRUST\\dave"));
}

// The window's message queue: the loader (one thread) posts, the window (another) takes. Only
// the queue's own indices are shared between them; records are read under the cache's lock.
struct PostedQueue {
  static constexpr std::size_t kSize = 1 << 14;
  std::vector<Notice> slots = std::vector<Notice>(kSize);
  std::atomic<std::size_t> head{0}, tail{0};
  std::atomic<bool> overflow{false};
  void Post(const Notice& n) {
    std::size_t t = tail.load(std::memory_order_relaxed);
    if (t - head.load(std::memory_order_acquire) == kSize) {
      overflow = true;
      return;
    }
    slots[t % kSize] = n;
    tail.store(t + 1, std::memory_order_release);
  }
  bool Take(Notice& n) {
    std::size_t h = head.load(std::memory_order_relaxed);
    if (h == tail.load(std::memory_order_acquire)) return false;
    n = slots[h % kSize];
    head.store(h + 1, std::memory_order_release);
    return true;
  }
};
PostedQueue* gWindowQueue = nullptr;
void PostToWindow(std::uint32_t code, std::uintptr_t item, std::uint8_t post) {
  if (post) gWindowQueue->Post({code, item, post});
}

// A window on a second thread handles the posted notices late, while loads rewrite the records it
// shares (memberships grow and shrink) and failed loads clear the cache. It reads every record a
// notice names, and its own list, under LockData() alone; AddressSanitizer watches the records.
TEST_P(UserDataTest, WindowReadsRecordsOfLateNoticesWhileLoadsRun) {
  dir_->lanGroups["PS1"] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("u" + std::to_string(i));
  dir_->users["PS1"] = names;
  for (int i = 0; i < 5; ++i) AddUserRow("PS1", names[i]);
  auto memberships = [&](int count) {
    for (const auto& n : names) {
      auto& groups = dir_->memberships["PS1\\" + n];
      groups.clear();
      for (int g = 0; g < count; ++g) groups.push_back("group" + std::to_string(g));
    }
  };
  // A load that fails after it announced its users: the user table is out of reach.
  auto failingLoad = [&] {
    conn_->ExecuteNative("ALTER TABLE UserQuotas RENAME TO UserQuotasAway");
    EXPECT_FALSE(cache_->Load());
    conn_->ExecuteNative("ALTER TABLE UserQuotasAway RENAME TO UserQuotas");
  };
  auto queue = std::make_unique<PostedQueue>();
  gWindowQueue = queue.get();
  cache_->SetChangeCallback(&PostToWindow, nullptr);

  // Before the window gets to its queue: a load, then one that announces a new user and clears.
  memberships(1);
  ASSERT_TRUE(cache_->Load());
  names.push_back("late");
  dir_->users["PS1"] = names;
  failingLoad();

  std::atomic<bool> loadsDone{false};
  std::atomic<int> recordsRead{0}, badReads{0}, lateRead{0};
  std::thread window([&] {
    std::vector<std::shared_ptr<UserRecord>> list;
    auto check = [&](const UserRecord& u) {
      bool ok = std::find(names.begin(), names.end(), u.UserName) != names.end();
      for (const auto& g : u.WindowsGroups) ok = ok && g.rfind("PS1\\group", 0) == 0;
      if (!ok) ++badReads;
      if (u.UserName == "late") ++lateRead;
      ++recordsRead;
    };
    Notice n;
    for (;;) {
      if (!queue->Take(n)) {
        if (loadsDone) {
          if (!queue->Take(n)) break;  // the last notices were posted before the flag was set
        } else {
          // Nothing queued: the window repaints its list.
          auto lock = cache_->LockData();
          for (const auto& u : list) check(*u);
          lock.unlock();
          std::this_thread::yield();
          continue;
        }
      }
      if (n.code == 3 || n.code == 4 || n.code == 5) {
        auto lock = cache_->LockData();
        check(*reinterpret_cast<const UserRecord*>(n.item));
      } else if (n.code == 7) {
        cache_->GetUsers(list, 0xFFFFFFFF);
      }
    }
  });
  for (int round = 0; round < 9; ++round) {
    memberships(round % 4 * 3);
    if (round % 3 == 2) failingLoad();
    else EXPECT_TRUE(cache_->Load());
  }
  loadsDone = true;
  window.join();
  cache_->SetChangeCallback(nullptr, nullptr);
  EXPECT_FALSE(queue->overflow);
  EXPECT_EQ(badReads, 0);
  EXPECT_GT(lateRead, 0);
  EXPECT_GT(recordsRead, 0);
}

INSTANTIATE_TEST_SUITE_P(Db, UserDataTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
