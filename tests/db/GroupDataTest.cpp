/*
 * Runs the group cache against a SQLite or PostgreSQL test database and a fake directory, which
 * one test swaps for the system's own. The tests put rows in GroupQuotas and names in the
 * directory, then call Load, which merges both into shared records found by the key domain,
 * backslash, group name. They then compare the records, the rows left by SaveGroups and the codes
 * sent to the change callback. The order matters: rows and directory names must be in place before
 * Load, and the process-wide Recorder is reset after Load where only a later step's notices count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "db/CGroupData.h"
#include "db/EscapeSqlQuote.h"
#include "db/CacheTestSupport.h"

using cachetest::Recorder;
using testdb::Kind;

namespace {

// Adds a cache on the same database to the shared fixture. The cache opens its own connection from
// the connect string, so rows written through conn_ reach it as another program's would.
class GroupDataTest : public cachetest::CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // A skip or fatal failure in the base SetUp ends only that call, not this one. Without this
    // check the next lines could use a db_ that was not opened.
    if (IsSkipped() || HasFatalFailure()) return;
    cache_ = std::make_unique<CGroupData>();
    cache_->SetDataSource(db_->RecordsetConnect());
    cache_->SetChangeCallback(&Recorder::Callback, this);
  }
  // Writes the row straight to the table, past the cache, so it must come before the Load that is
  // to see it. BalanceEnabled starts at 0, which lets the save tests notice when it becomes 1.
  void AddGroupRow(const std::string& domain, const std::string& name, int pages = 0, double balance = 0) {
    Exec("INSERT INTO [GroupQuotas] ([DomainName], [GroupName], [TotalPagesPrinted], [Balance], [BalanceEnabled]) "
         "VALUES ('" + EscapeSqlQuote(domain) + "', '" + EscapeSqlQuote(name) + "', " + std::to_string(pages) + ", " +
         odbc::FormatFixed(balance, 2) + ", 0)");
  }
  // Drops FindGroup's result and relies on g staying empty for an unknown key, so a test must
  // check the pointer before reading through it. The shared pointer also keeps a record readable
  // after it has left the cache.
  std::shared_ptr<GroupRecord> Find(const std::string& key) {
    std::shared_ptr<GroupRecord> g;
    cache_->FindGroup(key, g);
    return g;
  }
  // Destroyed before the base fixture's database members, since a derived class's members go
  // first.
  std::unique_ptr<CGroupData> cache_;
};

TEST(EscapeSqlQuoteTest, DoublesEveryApostrophe) {
  EXPECT_EQ(EscapeSqlQuote("O'Neil's"), "O''Neil''s");
  EXPECT_EQ(EscapeSqlQuote("plain"), "plain");
  EXPECT_EQ(EscapeSqlQuote(""), "");
}

TEST_P(GroupDataTest, MergeOfRowsAndDirectoryGroups) {
  StandardDirectory();
  dir_->localGroups["PS1"] = {"Staff", "Print Ops"};
  dir_->globalGroups["PDC1"] = {"Domain Users"};
  dir_->localGroups["PDC1"] = {"Administrators"};
  // TPDC is set to fail, so the groups of TRUST have to come from its backup controller TBDC.
  dir_->globalGroups["TBDC"] = {"Partners"};
  dir_->localGroups["TBDC"] = {};
  AddGroupRow("PS1", "STAFF", 12, 3.5);          // matches "Staff" without case
  AddGroupRow("\\\\CORP", "Gone");                // the directory no longer lists it
  AddGroupRow(kCustomDomain, "Custom");

  ASSERT_TRUE(cache_->Load());
  EXPECT_TRUE(cache_->IsLoaded());
  EXPECT_FALSE(cache_->IsLoading());

  struct Row {
    const char* key;
    bool stored;
    std::uint32_t kind;
  };
  const Row expected[] = {
      {"PS1\\Staff", true, kKindLocal},
      {"PS1\\Print Ops", false, kKindLocal},
      {"\\\\CORP\\Domain Users", false, kKindDomain},
      {"\\\\CORP\\Administrators", false, kKindDomain},
      {"\\\\TRUST\\Partners", false, kKindDomain},
      {"\\\\CORP\\Gone", true, kKindOrphan},
      {"*Zel\\Custom", true, kKindOrphan},
  };
  std::vector<std::shared_ptr<GroupRecord>> all;
  // Five directory groups and three rows give 7 records, not 8, because the row STAFF and the
  // directory's Staff become one. The mask with all bits set selects every kind.
  EXPECT_EQ(cache_->GetGroups(all, 0xFFFFFFFF), 7);
  for (const auto& row : expected) {
    SCOPED_TRACE(row.key);
    auto g = Find(row.key);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->bStored, row.stored ? 1 : 0);
    EXPECT_EQ(g->dwFlags, row.kind);
  }
  auto staff = Find("ps1\\staff");
  ASSERT_TRUE(staff);
  EXPECT_EQ(staff->TotalPagesPrinted, 12);
  EXPECT_DOUBLE_EQ(staff->Balance, 3.5);
  auto ops = Find("PS1\\Print Ops");
  EXPECT_EQ(ops->Balance, 0);
  EXPECT_GT(ops->UpdateLastCompleted, 0);
  // Directory groups without a row are not stored by the load.
  EXPECT_EQ(Count("GroupQuotas"), 3);

  std::vector<std::shared_ptr<GroupRecord>> orphans;
  EXPECT_EQ(cache_->GetGroups(orphans, kKindOrphan), 2);
  // The notices of a load that succeeds, in order. The failed load further down sends the same
  // codes without 21.
  EXPECT_EQ(Recorder::Get().Codes(), (std::vector<std::uint32_t>{22, 27, 21, 28}));
  for (const auto& n : Recorder::Get().Notices()) {
    EXPECT_EQ(n.item, 0u);
    EXPECT_EQ(n.post, 1);
  }
}

// Both print servers lead to the domain CORP, so a cache that read the domain once per server
// would double the page count checked at the end.
TEST_P(GroupDataTest, DomainReachedTwiceIsReadOnceAndPagesAreFollowed) {
  dir_->AddDomain("CORP", "PDC1", "BDC1", {"PS2", "PS3"});
  AddPrintServer(1, "PS2");
  AddPrintServer(2, "PS3");
  dir_->pageLimit = 2;
  dir_->globalGroups["PDC1"] = {"g1", "g2", "g3", "g4", "g5"};
  dir_->localGroups["PDC1"] = {"l1"};
  dir_->globalGroups["BDC1"] = {"never"};  // the primary answered
  ASSERT_TRUE(cache_->Load());
  std::vector<std::shared_ptr<GroupRecord>> all;
  EXPECT_EQ(cache_->GetGroups(all, kKindDomain), 6);
  EXPECT_FALSE(Find("\\\\CORP\\never"));
  // With two names a page, the five global groups take 3 pages (2 + 2 + 1) and the one local group
  // takes 1.
  EXPECT_EQ(dir_->groupPages, 3 + 1);
}

// As for users: a group row is an orphan only when the computer that listed its domain does not
// know the group by name (system groups without members are not listed), and a listing that
// broke off after some pages, or a computer that cannot say, flags nothing.
TEST_P(GroupDataTest, OrphansAreOnlyGroupsTheirComputerDoesNotKnow) {
  for (const char* server : {"PS1", "PS2", "PS3"}) dir_->lanGroups[server] = "WORKGROUP";
  AddPrintServer(1, "PS1");
  AddPrintServer(2, "PS2");
  AddPrintServer(3, "PS3");
  dir_->localGroups["PS1"] = {"Staff"};
  // The computer knows lp by name but leaves it out of its listing, so only the lookup by name can
  // keep the row from being an orphan.
  dir_->unlistedGroups["PS1"] = {"lp"};
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("g" + std::to_string(i));  // more than one page
  dir_->localGroups["PS2"] = many;
  dir_->localGroups["PS3"] = {"x"};
  // PS3 still lists its groups, but asking it for a single name fails, so the missing row cannot
  // be judged.
  dir_->lookupFailing.insert("PS3");
  // Lets the first page of PS2 through (resume is 0) and makes the computer fail from the second
  // page on.
  dir_->beforeGroupPage = [this](const std::string& computer, std::size_t resume) {
    if (computer == "PS2" && resume > 0) dir_->failing.insert("PS2");
  };
  for (const char* name : {"Staff", "lp", "Gone"}) AddGroupRow("PS1", name);
  for (const char* name : {"g1", "g299", "Gone"}) AddGroupRow("PS2", name);
  AddGroupRow("PS3", "Gone");
  ASSERT_TRUE(cache_->Load());

  struct Case {
    const char* key;
    std::uint32_t kind;
  };
  // On PS2, g1 was in the page that arrived and counts as local. g299 exists but was never
  // reached, and Gone does not exist; the cache cannot tell these two apart, so both are
  // unverified.
  const Case cases[] = {
      {"PS1\\Staff", kKindLocal},  {"PS1\\lp", kKindLocal},          {"PS1\\Gone", kKindOrphan},
      {"PS2\\g1", kKindLocal},     {"PS2\\g299", kKindUnverified},   {"PS2\\Gone", kKindUnverified},
      {"PS3\\Gone", kKindUnverified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto g = Find(c.key);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->dwFlags, c.kind);
  }
  EXPECT_EQ(cache_->UnreadDomains(), (std::vector<std::string>{"PS2", "PS3"}));

  // This computer's own root group (gid 0, no members listed) exists though it is not listed.
  platform::SetDirectory(platform::MakeSystemDirectory());
  const std::string server = "\\\\" + platform::GetDirectory()->ComputerName();
  // Removes PS1 to PS3, which the system's directory is not meant to be asked about.
  Exec("DELETE FROM [PrintServers]");
  AddPrintServer(1, server);
  AddGroupRow(server, "root");
  AddGroupRow(server, "no-such-group.hald");
  std::size_t resume = 0;
  std::vector<std::string> listed;
  platform::GetDirectory()->EnumGroups(server, platform::GroupScope::Local, resume, 100000, listed);
  // If root is listed, the load finds it without a lookup by name and the check below would prove
  // nothing. The checks above have already run by then.
  if (std::find(listed.begin(), listed.end(), "root") != listed.end()) GTEST_SKIP() << "root's group lists members";
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(Find(server + "\\root")->dwFlags, kKindLocal);
  EXPECT_EQ(Find(server + "\\no-such-group.hald")->dwFlags, kKindOrphan);
}

TEST_P(GroupDataTest, PrintServerNamesInKeyOrderAndAppended) {
  // Inserted in the order 7, 2, 5, so the expected order 2, 5, 7 cannot come from insertion order.
  AddPrintServer(7, "LAST");
  AddPrintServer(2, "FIRST");
  AddPrintServer(5, "MIDDLE");
  ASSERT_TRUE(cache_->ReadPrintServerNames(true));
  EXPECT_EQ(cache_->PrintServerNames(), (std::vector<std::string>{"FIRST", "MIDDLE", "LAST"}));
  Exec("DELETE FROM [PrintServers]");
  EXPECT_TRUE(cache_->ReadPrintServerNames(false));  // a filled list stays unless forced
  EXPECT_EQ(cache_->PrintServerNames().size(), 3u);
  EXPECT_TRUE(cache_->ReadPrintServerNames(true));
  EXPECT_TRUE(cache_->PrintServerNames().empty());
}

// Code 28 must arrive even when the database cannot be opened, and the loading flag must drop, or
// a later load would be turned away as a second one.
TEST_P(GroupDataTest, FailedLoadLeavesEmptyCacheAndStillEnds) {
  AddGroupRow("PS1", "Staff");
  cache_->SetDataSource("ODBC;DRIVER={SQLite3};Database=/nonexistent/dir/x.db");
  EXPECT_FALSE(cache_->Load());
  EXPECT_FALSE(cache_->IsLoaded());
  EXPECT_FALSE(cache_->IsLoading());
  std::vector<std::shared_ptr<GroupRecord>> all;
  EXPECT_EQ(cache_->GetGroups(all, 0xFFFFFFFF), 0);
  EXPECT_EQ(Recorder::Get().Codes(), (std::vector<std::uint32_t>{22, 27, 28}));
}

TEST_P(GroupDataTest, SecondLoadReturnsAtOnceAndLoadingFlagDoesNotStick) {
  AddGroupRow("PS1", "Staff");
  std::mutex m;
  std::condition_variable cv;
  bool firstInside = false, release = false;
  // Holds the first load inside its notice 27. The Recorder calls the hook after releasing its own
  // lock, so the waiting thread does not block other notices.
  Recorder::Get().SetHook([&](const cachetest::Notice& n) {
    if (n.code != 27) return;
    std::unique_lock<std::mutex> lock(m);
    if (firstInside) return;  // only the first load waits
    firstInside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::thread first([&] { EXPECT_TRUE(cache_->Load()); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return firstInside; });
  }
  EXPECT_TRUE(cache_->IsLoading());
  EXPECT_FALSE(cache_->IsLoaded());
  EXPECT_FALSE(cache_->Load());  // the running load does the work
  EXPECT_TRUE(cache_->IsLoading());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_FALSE(cache_->IsLoading());
  EXPECT_TRUE(cache_->IsLoaded());
}

// Each row: mode, mask, whether the group is stored before; what the rows hold after.
struct GroupSaveCase {
  const char* name;
  int mode;
  std::uint32_t mask;
  // Picks the group's domain: kCustomDomain when true, \\CORP when false.
  bool custom;
  // expected
  int rowsOfGroup;
  bool settingsWritten;
  bool balanceEnabledWritten;
  std::uint32_t notice;
  bool leavesCache;
};


TEST_P(GroupDataTest, SaveModesAndMasks) {
  const GroupSaveCase cases[] = {
      {"update all settings", 0, 0x20, false, 1, true, true, 23, false},
      {"update mode 1", 1, 0x20, false, 1, true, true, 23, false},
      {"update BalanceEnabled only", 0, 0x80, false, 1, false, true, 23, false},
      {"remove", 2, 0x20, false, 0, false, false, 23, false},
      {"remove custom", 2, 0x20, true, 0, false, false, 21, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM [GroupQuotas]");
    const std::string domain = c.custom ? kCustomDomain : "\\\\CORP";
    AddGroupRow(domain, "Sales", 10, 1.0);
    AddGroupRow("\\\\OTHER", "Sales", 20, 2.0);  // same name, other domain: never touched
    ASSERT_TRUE(cache_->Load());
    auto g = Find(domain + "\\Sales");
    ASSERT_TRUE(g);
    // The service counts pages meanwhile; no save may take them back.
    Exec("UPDATE [GroupQuotas] SET [TotalPagesPrinted] = 99 WHERE [DomainName] = '" + domain + "'");
    // A copy, so the new values reach the cached record only through the save. The page total now
    // has three values: 10 in the cache, 0 in the source and 99 in the row; only 99 may survive.
    GroupRecord source = *g;
    source.Balance = 42.25;
    source.BalanceEnabled = 1;
    source.DenyPagesEnabled = 1;
    source.DenyPagesCount = 7;
    source.TotalPagesPrinted = 0;
    Recorder::Get().Reset();
    // The null entry is counted in the length of 2, and the save must pass over it and still
    // succeed.
    GroupRecord* list[] = {g.get(), nullptr};
    EXPECT_TRUE(cache_->SaveGroups(list, 2, &source, c.mask, c.mode));

    const std::string where = "[DomainName] = '" + domain + "' AND [GroupName] = 'Sales'";
    EXPECT_EQ(Count("GroupQuotas", where), c.rowsOfGroup);
    EXPECT_EQ(Count("GroupQuotas", "[DomainName] = '\\\\OTHER'"), 1);
    EXPECT_EQ(Number("SELECT [Balance] FROM [GroupQuotas] WHERE [DomainName] = '\\\\OTHER'"), 2.0);
    if (c.rowsOfGroup) {
      EXPECT_EQ(Number("SELECT [Balance] FROM [GroupQuotas] WHERE " + where), c.settingsWritten ? 42.25 : 1.0);
      EXPECT_EQ(Number("SELECT [DenyPagesCount] FROM [GroupQuotas] WHERE " + where), c.settingsWritten ? 7 : 0);
      EXPECT_EQ(Number("SELECT [BalanceEnabled] FROM [GroupQuotas] WHERE " + where), c.balanceEnabledWritten ? 1 : 0);
      EXPECT_EQ(Number("SELECT [TotalPagesPrinted] FROM [GroupQuotas] WHERE " + where), 99);
      EXPECT_EQ(g->TotalPagesPrinted, 99);  // read back
      EXPECT_EQ(g->bStored, 1);
    } else {
      EXPECT_EQ(g->bStored, 0);
    }
    // A removed custom group has nothing but its row and leaves the cache, with notice 21. A
    // removed domain group stays as an unstored record, with notice 23.
    EXPECT_EQ(static_cast<bool>(Find(domain + "\\Sales")), !c.leavesCache);
    EXPECT_EQ(Recorder::Get().Codes(), (std::vector<std::uint32_t>{c.notice}));
  }
}

// A group row without a domain (added by SQL) is saved and removed like any other; a save whose
// row has gone says so.
TEST_P(GroupDataTest, RowsWithoutADomainAreSavedAndRemoved) {
  // DomainName is left out, so the key has nothing before its backslash.
  Exec("INSERT INTO [GroupQuotas] ([GroupName], [Balance], [BalanceEnabled]) VALUES ('by-sql', 1, 0)");
  ASSERT_TRUE(cache_->Load());
  auto g = Find("\\by-sql");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->bStored, 1);
  GroupRecord source = *g;
  source.Balance = 6;
  GroupRecord* list[] = {g.get()};
  EXPECT_TRUE(cache_->SaveGroups(list, 1, &source, 0x20, 1));
  EXPECT_EQ(Number("SELECT [Balance] FROM [GroupQuotas] WHERE [GroupName] = 'by-sql'"), 6);
  EXPECT_EQ(Count("GroupQuotas", "[GroupName] = 'by-sql'"), 1);
  EXPECT_TRUE(cache_->SaveGroups(list, 1, nullptr, 0x20, 2));
  EXPECT_EQ(Count("GroupQuotas", "[GroupName] = 'by-sql'"), 0);
}

TEST_P(GroupDataTest, UnstoredGroupIsAddedWithItsKeyFromTheDatabase) {
  dir_->lanGroups["PS1"] = "WORKGROUP";
  // The name holds one apostrophe and then two together. Escaped for SQL these become two and
  // four, as in the query below.
  dir_->localGroups["PS1"] = {"O'Brien''s"};
  AddPrintServer(1, "PS1");
  AddGroupRow("PS1", "Other");
  ASSERT_TRUE(cache_->Load());
  auto g = Find("PS1\\O'Brien''s");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->bStored, 0);
  GroupRecord source = *g;
  source.Balance = 5;
  GroupRecord* list[] = {g.get()};
  EXPECT_TRUE(cache_->SaveGroups(list, 1, &source, 0x20, 0));
  EXPECT_EQ(g->bStored, 1);
  EXPECT_GT(g->GroupID, 0);
  EXPECT_EQ(Scalar("SELECT [GroupID] FROM [GroupQuotas] WHERE [GroupName] = 'O''Brien''''s'"),
            std::to_string(g->GroupID));
  EXPECT_EQ(g->Balance, 5);
  // The apostrophes go through the filters too.
  EXPECT_TRUE(cache_->SaveGroups(list, 1, nullptr, 0x20, 2));
  EXPECT_EQ(Count("GroupQuotas"), 1);
}

TEST_P(GroupDataTest, AddGroupAndChecks) {
  ASSERT_TRUE(cache_->Load());
  Recorder::Get().Reset();
  auto g = std::make_shared<GroupRecord>();
  InitGroupRecord(*g);
  g->DomainName = kCustomDomain;
  g->GroupName = "Mine";
  cache_->AddGroup(g);
  // Compares pointers: the cache must hand back the very record that was added, found without
  // regard to case.
  EXPECT_EQ(Find("*zel\\MINE"), g);
  EXPECT_EQ(Recorder::Get().Codes(), (std::vector<std::uint32_t>{21}));
  GroupRecord* out = nullptr;
  EXPECT_FALSE(cache_->CheckGroup(nullptr, &out));
  EXPECT_TRUE(cache_->CheckGroup(g.get(), &out));
  EXPECT_EQ(out, g.get());
  std::shared_ptr<GroupRecord> none;
  EXPECT_FALSE(cache_->FindGroup("", none));
}

TEST_P(GroupDataTest, HeldRecordsOutliveClearAndReload) {
  AddGroupRow("PS1", "Staff", 3);
  ASSERT_TRUE(cache_->Load());
  std::vector<std::shared_ptr<GroupRecord>> window;
  ASSERT_EQ(cache_->GetGroups(window, 0xFFFFFFFF), 1);
  // The reload, the Clear and the end of the cache each drop the cache's hold on records, leaving
  // the window list as the owner of the old one.
  ASSERT_TRUE(cache_->Load());
  cache_->Clear();
  cache_.reset();
  // A window's list still reads its records (AddressSanitizer checks this).
  EXPECT_EQ(window[0]->GroupName, "Staff");
  EXPECT_EQ(window[0]->TotalPagesPrinted, 3);
}

INSTANTIATE_TEST_SUITE_P(Db, GroupDataTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
