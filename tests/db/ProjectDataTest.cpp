#include <gtest/gtest.h>

#include "db/CProjectData.h"
#include "db/CacheTestSupport.h"

using cachetest::Notice;
using cachetest::Recorder;
using testdb::Kind;

namespace {

class ProjectDataTest : public cachetest::CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cache_ = std::make_unique<CProjectData>();
    cache_->SetDataSource(db_->RecordsetConnect());
    cache_->SetChangeCallback(&Recorder::Callback, this);
  }
  std::shared_ptr<AccountRecord> Add(const std::string& name, double expense = 0) {
    AccountRecord source;
    source.ProjectName = name;
    source.ProjectPassword = "pw";
    source.Expense = expense;
    Recorder::Get().Reset();
    EXPECT_TRUE(cache_->SaveProjects(nullptr, 1, &source, 0, 1));
    auto notices = Recorder::Get().Notices();
    if (notices.size() != 1 || notices[0].code != 40) return nullptr;
    std::vector<std::shared_ptr<AccountRecord>> all;
    cache_->GetProjects(all);
    for (auto& a : all)
      if (reinterpret_cast<std::uintptr_t>(a.get()) == notices[0].item) return a;
    return nullptr;
  }
  std::string Row(std::int32_t id) { return " FROM [Project] WHERE [ProjectID] = " + std::to_string(id); }
  std::unique_ptr<CProjectData> cache_;
};

TEST_P(ProjectDataTest, AccountsOfOneNameKeepTheirOwnKeys) {
  ASSERT_TRUE(cache_->Load());
  EXPECT_EQ(Recorder::Get().Codes(), (std::vector<std::uint32_t>{38, 37}));
  auto first = Add("Marketing's", 1.5);
  auto second = Add("Marketing's", 2.5);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->ProjectID, second->ProjectID);
  EXPECT_EQ(Number("SELECT [Expense]" + Row(first->ProjectID)), 1.5);
  EXPECT_EQ(Number("SELECT [Expense]" + Row(second->ProjectID)), 2.5);
  EXPECT_EQ(cache_->FindProject(second->ProjectID), second);

  // Removing one removes its own row.
  AccountRecord* list[] = {second.get()};
  EXPECT_TRUE(cache_->SaveProjects(list, 1, nullptr, 0, 2));
  EXPECT_EQ(Count("Project"), 1);
  EXPECT_EQ(Number("SELECT [Expense]" + Row(first->ProjectID)), 1.5);
  EXPECT_FALSE(cache_->FindProject(second->ProjectID) == second);
  EXPECT_EQ(second->bStored, 0);
  EXPECT_EQ(second->ProjectName, "Marketing's");  // reset keeps the texts, the caller's share is valid

  ASSERT_TRUE(cache_->Load());
  std::vector<std::shared_ptr<AccountRecord>> all;
  EXPECT_EQ(cache_->GetProjects(all), 1);
}

struct ProjectMaskCase {
  std::uint32_t mask;
  bool name, password, expense, pages;
};

TEST_P(ProjectDataTest, EveryMaskWritesOnlyItsColumnsAndServiceChargesSurvive) {
  const ProjectMaskCase cases[] = {
      {kProjectMaskNameAndPassword, true, true, false, false},
      {kProjectMaskExpense, false, false, true, false},
      {kProjectMaskPages, false, false, false, true},
      {kProjectMaskNameAndExpense, true, false, true, false},
  };
  ASSERT_TRUE(cache_->Load());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    auto a = Add("Acct", 1.0);
    ASSERT_TRUE(a);
    // The service charges a job to the account meanwhile.
    Exec("UPDATE [Project] SET [Expense] = 3.25, [TotalPagesPrinted] = 7 WHERE [ProjectID] = " +
         std::to_string(a->ProjectID));
    AccountRecord source = *a;
    source.ProjectName = "Renamed";
    source.ProjectPassword = "secret";
    source.Expense = 10;
    source.TotalPagesPrinted = 100;
    AccountRecord* list[] = {a.get()};
    Recorder::Get().Reset();
    EXPECT_TRUE(cache_->SaveProjects(list, 1, &source, c.mask, 0));
    const std::string w = Row(a->ProjectID);
    EXPECT_EQ(Scalar("SELECT [ProjectName]" + w), c.name ? "Renamed" : "Acct");
    EXPECT_EQ(Scalar("SELECT [ProjectPassword]" + w), c.password ? "secret" : "pw");
    EXPECT_EQ(Number("SELECT [Expense]" + w), c.expense ? 10 : 3.25);
    EXPECT_EQ(Number("SELECT [TotalPagesPrinted]" + w), c.pages ? 100 : 7);
    EXPECT_EQ(a->Expense, c.expense ? 10 : 3.25);  // read back
    EXPECT_EQ(Recorder::Get().Codes(), (std::vector<std::uint32_t>{39}));
  }
}

// The account dialog saves name and expense (0x100) with the record as its own source: an expense
// left as the dialog showed it must not undo the charges the service made since the load, while
// the counters' reset (0x20) writes its value even when the record already showed it.
TEST_P(ProjectDataTest, EditKeepsTheServicesChargesResetDoesNot) {
  ASSERT_TRUE(cache_->Load());
  auto a = Add("Acct", 1.0);
  ASSERT_TRUE(a);
  Exec("UPDATE [Project] SET [Expense] = 3.25 WHERE [ProjectID] = " + std::to_string(a->ProjectID));
  AccountRecord* list[] = {a.get()};
  a->ProjectName = "Renamed";
  EXPECT_TRUE(cache_->SaveProjects(list, 1, nullptr, kProjectMaskNameAndExpense, 0));
  const std::string w = Row(a->ProjectID);
  EXPECT_EQ(Scalar("SELECT [ProjectName]" + w), "Renamed");
  EXPECT_EQ(Number("SELECT [Expense]" + w), 3.25);
  EXPECT_EQ(a->Expense, 3.25);  // read back

  a->Expense = 5;  // changed in the dialog: written
  EXPECT_TRUE(cache_->SaveProjects(list, 1, nullptr, kProjectMaskNameAndExpense, 0));
  EXPECT_EQ(Number("SELECT [Expense]" + w), 5);

  AccountRecord zero = *a;
  zero.Expense = 0;
  zero.TotalPagesPrinted = 0;
  EXPECT_TRUE(cache_->SaveProjects(list, 1, &zero, kProjectMaskExpense | kProjectMaskPages, 0));
  Exec("UPDATE [Project] SET [Expense] = 2 WHERE [ProjectID] = " + std::to_string(a->ProjectID));
  EXPECT_TRUE(cache_->SaveProjects(list, 1, &zero, kProjectMaskExpense | kProjectMaskPages, 0));
  EXPECT_EQ(Number("SELECT [Expense]" + w), 0);
}

TEST_P(ProjectDataTest, AccountWhoseRowHasGoneStillLeavesTheCache) {
  auto a = std::make_shared<AccountRecord>();
  Exec("INSERT INTO [Project] ([ProjectName], [Expense], [TotalPagesPrinted]) VALUES ('Gone', 0, 0)");
  ASSERT_TRUE(cache_->Load());
  std::vector<std::shared_ptr<AccountRecord>> all;
  ASSERT_EQ(cache_->GetProjects(all), 1);
  Exec("DELETE FROM [Project]");
  AccountRecord* list[] = {all[0].get()};
  EXPECT_TRUE(cache_->SaveProjects(list, 1, nullptr, 0, 2));
  std::vector<std::shared_ptr<AccountRecord>> after;
  EXPECT_EQ(cache_->GetProjects(after), 0);
  EXPECT_EQ(all[0]->ProjectName, "Gone");
}

// Notice 40 is posted with the bare account: a window that handles it only after a reload let the
// cache's share go still reads the account.
TEST_P(ProjectDataTest, AnnouncedAccountOutlivesAReload) {
  ASSERT_TRUE(cache_->Load());
  AccountRecord source;
  source.ProjectName = "Late";
  Recorder::Get().Reset();
  EXPECT_TRUE(cache_->SaveProjects(nullptr, 1, &source, 0, 1));
  auto notices = Recorder::Get().Notices();
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_EQ(notices[0].code, 40u);
  ASSERT_TRUE(cache_->Load());
  auto lock = cache_->LockData();
  EXPECT_EQ(reinterpret_cast<const AccountRecord*>(notices[0].item)->ProjectName, "Late");
}

// A name is looked up in the database without case, folded as the service folds names (not
// only ASCII, on either database); a refused removal or update leaves the account in the cache
// as its row is, and says why.
TEST_P(ProjectDataTest, NameLookupAndRefusedChanges) {
  ASSERT_TRUE(cache_->Load());
  auto alpha = Add("Alpha's", 4);
  ASSERT_TRUE(alpha);
  ASSERT_TRUE(Add("\xC3\x84rger", 0));   // "Ärger"
  ASSERT_TRUE(Add("Stra\xC3\x9F" "e", 0));  // "Straße"
  const std::pair<const char*, bool> names[] = {
      {"alpha's", true},  {"ALPHA'S", true},  {"Alpha", false},
      {"\xC3\xA4rger", true},  // "ärger"
      {"\xC3\x84RGER", true},  // "ÄRGER"
      {"STRASSE", true},  {"strasse", true}, {"Strase", false}};
  for (const auto& [name, inUse] : names) {
    bool taken = !inUse;
    ASSERT_TRUE(cache_->NameTaken(name, taken));
    EXPECT_EQ(taken, inUse) << name;
  }
  conn_->ExecuteNative("ALTER TABLE Project RENAME TO ProjectAway");
  AccountRecord source = *alpha;
  source.Expense = 0;
  AccountRecord* list[] = {alpha.get()};
  EXPECT_FALSE(cache_->SaveProjects(list, 1, &source, kProjectMaskExpense, 0));
  EXPECT_EQ(alpha->Expense, 4);
  EXPECT_FALSE(cache_->SaveProjects(list, 1, nullptr, 0, 2));
  EXPECT_NE(cache_->LastError(), "");
  EXPECT_EQ(alpha->bStored, 1);
  EXPECT_EQ(cache_->FindProject(alpha->ProjectID), alpha);
  bool taken = false;
  EXPECT_FALSE(cache_->NameTaken("x", taken));
  conn_->ExecuteNative("ALTER TABLE ProjectAway RENAME TO Project");
  EXPECT_TRUE(cache_->SaveProjects(list, 1, nullptr, 0, 2));
  EXPECT_EQ(cache_->LastError(), "");
  EXPECT_EQ(Count("Project"), 2);  // the two other accounts
}

INSTANTIATE_TEST_SUITE_P(Db, ProjectDataTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
