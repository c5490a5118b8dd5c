// The document over its caches on a real database (SQLite and PostgreSQL): change notices from
// loader threads and saves reaching the UI thread in order, the group-default rules, the
// primary-group saves, applying a group to its members, and saves that keep the service's charges.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "console/CHaldconDoc.h"
#include "console/CMainFrame.h"
#include "console/WorkerThread.h"
#include "console/support/ConsoleTestSupport.h"
#include "db/CUserCreditSet.h"
#include "db/DbHelpers.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"

using consoletest::FixtureBuilder;
using testdb::Kind;

namespace {

struct Received {
  std::uint32_t code;
  std::uintptr_t item;
  bool onUiThread;
  bool duringSave;
};

class DocumentTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    conn_ = db_->Open();
    dir_ = std::make_shared<platform::FakeDirectory>();
    platform::SetDirectory(dir_);
    ResetDomainControllerCacheForTesting();
    rows_ = std::make_unique<FixtureBuilder>(*conn_, dir_.get());
    doc_ = std::make_unique<CHaldconDoc>();
    doc_->SetConnectString(db_->RecordsetConnect());
    frame_ = std::make_unique<CMainFrame>(doc_.get());
    QObject::connect(doc_.get(), &CHaldconDoc::dataChanged, [this](quint32 code, quintptr item, QObject*) {
      received_.push_back({code, item, QThread::currentThread() == qApp->thread(), inSave_});
    });
  }
  void TearDown() override {
    frame_.reset();
    doc_.reset();  // joins the loaders
    platform::SetDirectory(nullptr);
    ResetDomainControllerCacheForTesting();
  }

  // Opens the document and waits for its group load.
  void Open() {
    ASSERT_TRUE(doc_->OnNewDocument());
    ASSERT_TRUE(WaitFor(28));
  }
  bool WaitFor(std::uint32_t code) {
    return consoletest::WaitUntil([&] {
      for (const auto& r : received_)
        if (r.code == code) return true;
      return false;
    });
  }
  // Loads the users as the users page does: a refresh starts the load, its end (7) is awaited.
  UserList LoadUsers() {
    UserList users;
    received_.clear();
    EXPECT_EQ(doc_->RefreshUsers(users, kAllKinds, true), 0);
    EXPECT_TRUE(WaitFor(7));
    doc_->SetUsersLoadedOnce(true);
    EXPECT_GT(doc_->RefreshUsers(users, kAllKinds, false), 0);
    return users;
  }
  std::shared_ptr<UserRecord> User(const UserList& users, const std::string& key) {
    for (const auto& u : users)
      if (u->Key() == key) return u;
    return nullptr;
  }
  std::shared_ptr<GroupRecord> Group(const std::string& key) {
    std::shared_ptr<GroupRecord> g;
    doc_->Groups().FindGroup(key, g);
    return g;
  }
  std::string Row(const std::string& column, const std::string& domain, const std::string& name) {
    return db_->Scalar(odbc::RenderSql(conn_->GetDialect(),
                                       "SELECT [" + column + "] FROM [UserQuotas] WHERE [DomainName] = '" + domain +
                                           "' AND [UserName] = '" + name + "'"));
  }
  double Number(const std::string& column, const std::string& domain, const std::string& name) {
    return odbc::ParseDoubleC(Row(column, domain, name));
  }
  std::vector<std::uint32_t> Codes() const {
    std::vector<std::uint32_t> c;
    for (const auto& r : received_) c.push_back(r.code);
    return c;
  }
  bool Save(UserRecord* user, const UserRecord* source, std::uint32_t mask, int mode = 0) {
    UserRecord* list[] = {user};
    inSave_ = true;
    bool ok = doc_->SaveUserRecords(list, source, mask, 1, mode);
    inSave_ = false;
    return ok;
  }
  void Exec(const std::string& sql) { conn_->ExecuteSQL(sql); }

  // The main window's pages keep their layouts in the profile: a private one.
  consoletest::TempProfile profile_;
  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::shared_ptr<platform::FakeDirectory> dir_;
  std::unique_ptr<FixtureBuilder> rows_;
  std::unique_ptr<CHaldconDoc> doc_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<Received> received_;
  bool inSave_ = false;
};

TEST_P(DocumentTest, NoticesReachTheUiThreadInOrder) {
  rows_->PrintServer("PS1").DirectoryGroup("PS1", "Staff").DirectoryUser("PS1", "amy").DirectoryUser("PS1", "bob");
  rows_->UserRow("PS1", "bob", {.balance = 4});
  Open();
  // The group loader's notices, in the order it posted them, all handled on the UI thread.
  EXPECT_EQ(Codes(), (std::vector<std::uint32_t>{22, 27, 21, 28}));
  for (const auto& r : received_) EXPECT_TRUE(r.onUiThread);
  GroupList groups;
  EXPECT_EQ(doc_->RefreshGroups(groups, kAllKinds, false), 1);

  UserList users = LoadUsers();
  std::vector<std::uint32_t> codes = Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 6u);
  EXPECT_EQ(codes.back(), 7u);
  auto bob = User(users, "PS1\\bob");
  ASSERT_TRUE(bob);
  // Each user was announced with its record before the load ended.
  bool bobAnnounced = false;
  for (const auto& r : received_)
    if ((r.code == 3 || r.code == 4) && r.item == reinterpret_cast<std::uintptr_t>(bob.get())) bobAnnounced = true;
  EXPECT_TRUE(bobAnnounced);

  // A save sends 9, 10 and 11 (handled before the save goes on) and posts 2.
  received_.clear();
  UserRecord source = *bob;
  source.DenyPagesEnabled = 1;
  ASSERT_TRUE(Save(bob.get(), &source, kUserMaskSettings));
  ASSERT_TRUE(WaitFor(2));
  ASSERT_EQ(received_.size(), 4u);
  const std::uint32_t expected[] = {9, 10, 11, 2};
  const bool sent[] = {true, true, true, false};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(received_[i].code, expected[i]);
    EXPECT_EQ(received_[i].duringSave, sent[i]) << "notice " << expected[i];
  }

  // From another thread: a sent notice comes after what that thread posted before it, and the
  // thread goes on only once the UI thread has handled it.
  received_.clear();
  std::atomic<bool> returned{false};
  size_t seenWhenReturned = 0;
  std::thread worker([&] {
    CHaldconDoc::NotifyDataChanged(13, 1, 1);
    CHaldconDoc::NotifyDataChanged(14, 2, 0);
    returned = true;
  });
  ASSERT_TRUE(consoletest::WaitUntil([&] { return returned.load(); }));
  seenWhenReturned = received_.size();
  worker.join();
  EXPECT_EQ(seenWhenReturned, 2u);
  EXPECT_EQ(Codes(), (std::vector<std::uint32_t>{13, 14}));
  EXPECT_EQ(received_[1].item, 2u);
  for (const auto& r : received_) EXPECT_TRUE(r.onUiThread);
}

TEST_P(DocumentTest, LookupUserAppliesTheFirstGroupWithSettings) {
  rows_->PrintServer("PS1")
      .DirectoryGroup("PS1", "Plain")
      .DirectoryGroup("PS1", "Staff")
      .DirectoryGroup("PS1", "Other")
      .DirectoryUser("PS1", "amy", {"Plain", "Staff", "Other"})  // first group without a row
      .DirectoryUser("PS1", "cid", {"Plain"})                    // no group with a row
      .DirectoryUser("PS1", "bob", {"Staff"});                   // has a row of his own
  rows_->GroupRow("PS1", "Staff", {.track = 1, .balanceEnabled = 1, .balance = 7, .denyPages = 1, .denyPagesCount = 9})
      .GroupRow("PS1", "Other", {.track = 1, .balance = 99});
  rows_->UserRow("PS1", "bob", {.track = 1, .balance = 3});
  Open();
  UserList users;
  ASSERT_EQ(doc_->RefreshUsers(users, kAllKinds, false), 0);
  ASSERT_TRUE(WaitFor(7));
  ASSERT_EQ(doc_->RefreshUsers(users, kAllKinds, false), 3);

  struct Case {
    const char* key;
    bool loadedOnce;
    int track;
    double balance;
    const char* group;
  };
  const Case cases[] = {
      {"PS1\\amy", false, 1, 0, ""},  // before the first user load ended: nothing applies
      {"PS1\\amy", true, 1, 7, "PS1\\Staff"},
      {"PS1\\cid", true, 0, 0, ""},   // shows untracked
      {"PS1\\bob", true, 1, 3, ""},   // his own row decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.loadedOnce ? " loaded once" : " before"));
    auto user = User(users, c.key);
    ASSERT_TRUE(user);
    {
      auto lock = doc_->Users().LockData();
      if (!user->bStored) {
        user->ResetQuotas();  // the memberships stay
        user->Group.clear();
        user->TrackPagesEnabled = 1;  // so "untracked" shows
      }
    }
    doc_->SetUsersLoadedOnce(c.loadedOnce);
    UserRecord* out = nullptr;
    ASSERT_TRUE(doc_->LookupUser(user.get(), &out, false));
    EXPECT_EQ(out, user.get());
    EXPECT_EQ(user->TrackPagesEnabled, c.track);
    EXPECT_EQ(user->Balance, c.balance);
    if (!user->bStored) EXPECT_EQ(user->Group, c.group);
    if (c.group == std::string("PS1\\Staff")) {
      EXPECT_EQ(user->DenyPagesEnabled, 1);
      EXPECT_EQ(user->DenyPagesCount, 9);
      EXPECT_EQ(user->BalanceEnabled, 1);
    }
  }
  UserRecord* out = nullptr;
  EXPECT_FALSE(doc_->LookupUser(nullptr, &out, false));

  // A re-read takes the row as it is now.
  auto bob = User(users, "PS1\\bob");
  Exec("UPDATE [UserQuotas] SET [Balance] = 8.25 WHERE [UserName] = 'bob'");
  ASSERT_TRUE(doc_->LookupUser(bob.get(), &out, true));
  EXPECT_EQ(bob->Balance, 8.25);
}

TEST_P(DocumentTest, PrimaryGroupSaves) {
  rows_->PrintServer("PS1").DirectoryGroup("PS1", "Staff").DirectoryUser("PS1", "bob").DirectoryUser("PS1", "amy");
  rows_->GroupRow("PS1", "Staff", {.track = 1, .balanceEnabled = 1, .balance = 7, .denyPages = 1, .denyPagesCount = 9});
  Open();
  struct Case {
    const char* name;
    bool resetQuota;
    double balance;
    int denyPages;
  };
  const Case cases[] = {
      {"group only (0x200)", false, 10, 0},
      {"group and settings (0x220)", true, 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM [UserQuotas]");
    rows_->UserRow("PS1", "bob", {.track = 1, .balance = 10, .group = "PS1\\Old"});
    UserList users = LoadUsers();
    auto bob = User(users, "PS1\\bob"), amy = User(users, "PS1\\amy");
    ASSERT_TRUE(bob && amy);
    ASSERT_TRUE(bob->bStored);
    ASSERT_FALSE(amy->bStored);
    auto staff = Group("PS1\\Staff");
    ASSERT_TRUE(staff);
    UserRecord* list[] = {bob.get(), amy.get()};
    ASSERT_TRUE(c.resetQuota ? doc_->AssignPrimaryGroupResetQuota(list, staff.get(), 2, 0)
                             : doc_->AssignPrimaryGroup(list, staff.get(), 2, 0));
    EXPECT_EQ(Row("Group", "PS1", "bob"), "PS1\\Staff");
    EXPECT_EQ(Number("Balance", "PS1", "bob"), c.balance);
    EXPECT_EQ(Number("DenyPagesEnabled", "PS1", "bob"), c.denyPages);
    // A user without an account gets one, with the group as primary group.
    EXPECT_EQ(Row("Group", "PS1", "amy"), "PS1\\Staff");
    EXPECT_TRUE(amy->bStored);
  }
}

// Deleting custom groups and passing the change on to their members in the same step: every
// record the document reads belongs to a list still held, and each member is saved once per group.
TEST_P(DocumentTest, ApplyGroupToMembers) {
  rows_->PrintServer("PS1").DirectoryGroup("PS1", "Staff").DirectoryGroup("PS1", "Lab");
  rows_->DirectoryUser("PS1", "amy", {"Staff"}).DirectoryUser("PS1", "bob", {"Lab"}).DirectoryUser("PS1", "cid");
  struct Case {
    const char* name;
    int mode;
    bool severalGroups;  // a template source for several groups
  };
  const Case cases[] = {
      {"edit one group", 0, false},
      {"edit two groups through a template", 0, true},
      {"delete custom groups", 2, true},
  };
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM [UserQuotas]");
    Exec("DELETE FROM [GroupQuotas]");
    rows_->GroupRow("PS1", "Staff", {.balance = 5, .denyPages = 1})
        .GroupRow("PS1", "Lab", {.balance = 6})
        .GroupRow("*Zel", "Team", {.balance = 8})
        .GroupRow("*Zel", "Crew", {.balance = 9});
    // amy names Staff twice (primary group and Windows group); zed and zoe are custom users.
    rows_->UserRow("PS1", "amy", {.balance = 1, .group = "PS1\\Staff"})
        .UserRow("PS1", "bob", {.balance = 2})
        .UserRow("PS1", "cid", {.balance = 3, .group = "PS1\\Nothing"})
        .UserRow("*Zel", "zed", {.balance = 4, .group = "*Zel\\Team"})
        .UserRow("*Zel", "zoe", {.balance = 4, .group = "*Zel\\Crew"});
    GroupList groups;
    ASSERT_EQ(doc_->RefreshGroups(groups, kAllKinds, true), 0);
    received_.clear();
    ASSERT_TRUE(WaitFor(28));
    UserList users = LoadUsers();
    ASSERT_EQ(users.size(), 5u);
    ASSERT_GT(doc_->RefreshGroups(groups, kAllKinds, false), 0);
    auto pick = [&](const std::string& key) {
      for (const auto& g : groups)
        if (g->Key() == key) return g.get();
      return static_cast<GroupRecord*>(nullptr);
    };

    received_.clear();
    if (c.mode == 0 && !c.severalGroups) {
      GroupRecord* staff = pick("PS1\\Staff");
      ASSERT_TRUE(staff);
      ASSERT_TRUE(doc_->ApplyGroupToMembers(&staff, staff, 1, 0));
      EXPECT_EQ(Number("Balance", "PS1", "amy"), 5);
      EXPECT_EQ(Number("DenyPagesEnabled", "PS1", "amy"), 1);
      EXPECT_EQ(Number("Balance", "PS1", "bob"), 2);
      // One save over the members taken; amy once though she names the group twice.
      ASSERT_FALSE(received_.empty());
      EXPECT_EQ(received_.front().code, 9u);
      EXPECT_EQ(received_.front().item, 1u);
    } else if (c.mode == 0) {
      GroupRecord* picked[] = {pick("PS1\\Staff"), pick("PS1\\Lab")};
      ASSERT_TRUE(picked[0] && picked[1]);
      GroupRecord tmpl;
      InitGroupRecord(tmpl);
      tmpl.GroupName = "Selected Groups";
      tmpl.Balance = 11;
      ASSERT_TRUE(doc_->ApplyGroupToMembers(picked, &tmpl, 2, 0));
      EXPECT_EQ(Number("Balance", "PS1", "amy"), 11);
      EXPECT_EQ(Number("Balance", "PS1", "bob"), 11);
      // Each member keeps the key of the group it was taken through, never the template's.
      EXPECT_EQ(Row("Group", "PS1", "amy"), "PS1\\Staff");
      EXPECT_EQ(Row("Group", "PS1", "bob"), "PS1\\Lab");
      EXPECT_EQ(Number("Balance", "PS1", "cid"), 3);
    } else {
      GroupRecord* picked[] = {pick("*Zel\\Team"), pick("*Zel\\Crew")};
      ASSERT_TRUE(picked[0] && picked[1]);
      GroupRecord tmpl;
      InitGroupRecord(tmpl);
      tmpl.UpdateFrequency = 7;
      // The groups page removes the rows first; the custom groups leave the cache ...
      ASSERT_TRUE(doc_->Groups().SaveGroups(picked, 2, &tmpl, kUserMaskSettings, 2));
      EXPECT_FALSE(Group("*Zel\\Team"));
      // ... and then their members' accounts go.
      ASSERT_TRUE(doc_->ApplyGroupToMembers(picked, &tmpl, 2, 2));
      EXPECT_EQ(db_->Scalar(odbc::RenderSql(conn_->GetDialect(),
                                            "SELECT COUNT(*) FROM [UserQuotas] WHERE [DomainName] = '*Zel'")),
                "0");
      EXPECT_EQ(Number("Balance", "PS1", "amy"), 1);
      std::shared_ptr<UserRecord> gone;
      EXPECT_FALSE(doc_->Users().FindUser("*Zel\\zed", gone));
    }
  }
}

// The service charges users while the console shows them: a save made afterwards keeps the charge.
TEST_P(DocumentTest, SavesKeepChargesMadeSinceTheLoad) {
  rows_->PrintServer("PS1").DirectoryUser("PS1", "bob");
  Open();
  struct Case {
    const char* name;
    std::function<void(UserRecord&, UserRecord& copy)> edit;
    bool inPlace;
    std::uint32_t mask;
    double balance;
    int pages;
    bool logged;
  };
  const Case cases[] = {
      // Add Credit: the record's balance plus the amount, saved as its own source.
      {"add credit", [](UserRecord& u, UserRecord&) { u.Balance += 5; }, true, kUserMaskSettings, 12.5, 13, true},
      {"reset pages of one user", [](UserRecord& u, UserRecord&) { u.TotalPagesPrinted = 0; }, true,
       kUserMaskTotalPages, 7.5, 3, false},
      {"settings sheet leaving the balance", [](UserRecord&, UserRecord& c) { c.DenyPagesEnabled = 1; }, false,
       kUserMaskSettings, 7.5, 13, false},
      {"primary group", [](UserRecord&, UserRecord& c) { c.Group = "PS1\\Staff"; }, false, kUserMaskGroup, 7.5, 13,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM [UserQuotas]");
    Exec("DELETE FROM [UserCreditLog]");
    rows_->UserRow("PS1", "bob", {.pages = 10, .balanceEnabled = 1, .balance = 10});
    UserList users = LoadUsers();
    auto bob = User(users, "PS1\\bob");
    ASSERT_TRUE(bob && bob->bStored);
    // A job is charged between the load and the save, as the service does it.
    Exec("UPDATE [UserQuotas] SET [Balance] = [Balance] - 2.5, [TotalPagesPrinted] = [TotalPagesPrinted] + 3");
    UserRecord* user = nullptr;
    ASSERT_TRUE(doc_->LookupUser(bob.get(), &user, false));
    UserRecord copy = *user;
    c.edit(*user, copy);
    ASSERT_TRUE(Save(user, c.inPlace ? user : &copy, c.mask));
    EXPECT_EQ(Number("Balance", "PS1", "bob"), c.balance);
    EXPECT_EQ(Number("TotalPagesPrinted", "PS1", "bob"), c.pages);
    EXPECT_EQ(bob->Balance, c.balance);  // the record shows the row
    CUserCreditSet log(conn_.get());
    log.Open();
    EXPECT_EQ(!log.IsEOF(), c.logged);
    if (c.logged && !log.IsEOF()) {
      EXPECT_EQ(log.m_IngoingBalance, 7.5);
      EXPECT_EQ(log.m_OutgoingBalance, 12.5);
    }
  }
}

// The group load walks the directory deeply: its thread gets the stack size asked for.
TEST(WorkerThreadTest, RunsWithTheStackSizeAskedFor) {
  for (std::size_t asked : {std::size_t{0}, CHaldconDoc::kGroupLoaderStack}) {
    std::size_t got = 0;
    {
      console::WorkerThread t(
          [&] {
            pthread_attr_t attr;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            pthread_attr_getstacksize(&attr, &got);
            pthread_attr_destroy(&attr);
          },
          asked);
      EXPECT_TRUE(t.Started());
    }  // joined here
    if (asked) EXPECT_GE(got, asked);
    else EXPECT_GT(got, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Db, DocumentTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
