// The groups page over the document on a real database: the list and its orders, custom groups,
// and the commands' rows in GroupQuotas and, when passed on, in the members' UserQuotas rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <future>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/users/CGroupsPage.h"
#include "console/users/CUsersPage.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "db/DbHelpers.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"

using consoletest::FixtureBuilder;
using testdb::Kind;

namespace {

class GroupsPageTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    conn_ = db_->Open();
    dir_ = std::make_shared<platform::FakeDirectory>();
    platform::SetDirectory(dir_);
    ResetDomainControllerCacheForTesting();
    rows_ = std::make_unique<FixtureBuilder>(*conn_, dir_.get());
    rows_->PrintServer("PS1")
        .DirectoryGroup("PS1", "Zeta")
        .DirectoryGroup("PS1", "alpha")
        .DirectoryGroup("PS1", "Plain")
        .DirectoryUser("PS1", "amy", {"Zeta"})
        .DirectoryUser("PS1", "bob", {"Plain"});
    rows_->GroupRow("PS1", "Zeta", {.track = 1, .balanceEnabled = 1, .balance = 0})
        .GroupRow("PS1", "alpha", {.track = 1, .balanceEnabled = 0})
        .GroupRow("*Zel", "Visitors", {.track = 1, .balanceEnabled = 1, .balance = 4});
    rows_->UserRow("PS1", "amy", {.balanceEnabled = 1, .balance = 10, .group = "PS1\\Zeta"})
        .UserRow("PS1", "bob", {.balanceEnabled = 1, .balance = 2, .group = "*Zel\\Visitors"});
    CUsersPage::SetDialogs({});
  }
  void TearDown() override {
    CUsersPage::SetDialogs({});
    frame_.reset();
    doc_.reset();
    platform::SetDirectory(nullptr);
    ResetDomainControllerCacheForTesting();
  }

  // `users`: wait for the users' first load too.
  void Open(bool users = true) {
    doc_ = std::make_unique<CHaldconDoc>();
    doc_->SetConnectString(db_->RecordsetConnect());
    frame_ = std::make_unique<CMainFrame>(doc_.get());
    ASSERT_TRUE(doc_->OnNewDocument());
    frame_->resize(1000, 600);
    frame_->show();
    frame_->View()->GetSheet()->SetActivePage(CHaldconView::kGroups);
    page_ = static_cast<CGroupsPage*>(frame_->View()->Page(CHaldconView::kGroups));
    ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->IsInitialised(); }));
    // The users too: passing settings on to members needs them loaded.
    users_ = static_cast<CUsersPage*>(frame_->View()->Page(CHaldconView::kUsers));
    if (!users) return;
    ASSERT_TRUE(consoletest::WaitUntil([&] {
      return users_->List()->Model()->rowCount() == 2 && !users_->IsLoading() &&
             page_->List()->Model()->rowCount() == 4;
    }));
  }
  int Row(const std::string& name) const {
    for (int r = 0; r < page_->List()->Model()->rowCount(); ++r)
      if (page_->RowRecord(r)->GroupName == name) return r;
    return -1;
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> names;
    for (int r = 0; r < page_->List()->Model()->rowCount(); ++r) names.push_back(page_->RowRecord(r)->GroupName);
    return names;
  }
  void Select(std::initializer_list<const char*> names) {
    std::vector<int> rows;
    for (const char* n : names) rows.push_back(Row(n));
    page_->SelectRows(rows);
  }
  std::string Value(const std::string& table, const std::string& column, const std::string& where) {
    return db_->Scalar(odbc::RenderSql(conn_->GetDialect(), "SELECT [" + column + "] FROM [" + table + "] WHERE " + where));
  }
  bool Run(int id) { return page_->Commands().Dispatch(id); }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::shared_ptr<platform::FakeDirectory> dir_;
  std::unique_ptr<FixtureBuilder> rows_;
  consoletest::TempProfile profile_;
  std::unique_ptr<CHaldconDoc> doc_;
  std::unique_ptr<CMainFrame> frame_;
  CGroupsPage* page_ = nullptr;
  CUsersPage* users_ = nullptr;
};

TEST_P(GroupsPageTest, ListsAndOrdersTheGroups) {
  Open();
  // Names (with their domains) compare byte by byte: a capital Z comes before a small a.
  EXPECT_EQ(Order(), (std::vector<std::string>{"Plain", "Zeta", "alpha", "Visitors"}));
  EXPECT_EQ(page_->CellText(Row("Visitors"), 0).toStdString(), "Varnholt\\Visitors");
  EXPECT_EQ(page_->CellText(Row("Visitors"), 4).toStdString(), "Varnholt Custom");
  EXPECT_EQ(page_->CellText(Row("Zeta"), 4).toStdString(), "Windows");
  EXPECT_EQ(page_->CellText(Row("Plain"), 1).toStdString(), "No Account");
  EXPECT_EQ(page_->CellText(Row("alpha"), 1).toStdString(), "Unlimited");
  // Balances: groups without a limit (or without settings) count as -1, before a limit of 0.
  page_->ClickColumn(1);
  EXPECT_EQ(Order(), (std::vector<std::string>{"Plain", "alpha", "Zeta", "Visitors"}));

  Select({"Zeta"});
  EXPECT_EQ(page_->Details()->Title().toStdString(), "Zeta");
  consoletest::Screenshot(frame_.get(), "groups-page-group");  // every task link whole
  Select({"Plain"});
  EXPECT_NE(page_->Details()->Text().indexOf("does not have any defaults associated with the group Plain"), -1);
  consoletest::Screenshot(frame_.get(), "groups-page-details");
  Run(32803);
  consoletest::Screenshot(frame_.get(), "groups-page-icons");
}

TEST_P(GroupsPageTest, CustomGroupsAndCommandsWriteTheRows) {
  Open();
  consoletest::PromptScope prompts;
  auto& dialogs = CUsersPage::Dialogs();

  // A new custom group shows at once; cancelling its sheet leaves it listed without settings.
  dialogs.customGroup = [](QWidget*, QString& name) {
    name = "  Guests ";
    return true;
  };
  dialogs.groupSettings = [](QWidget*, const QString&, GroupRecord&) { return false; };
  Run(CGroupsPage::ID_CUSTOM_GROUP);
  ASSERT_TRUE(consoletest::WaitUntil([&] { return Row("Guests") != -1; }));
  EXPECT_EQ(page_->CellText(Row("Guests"), 4).toStdString(), "Varnholt Custom");
  EXPECT_EQ(page_->CellText(Row("Guests"), 1).toStdString(), "No Account");
  EXPECT_EQ(Value("GroupQuotas", "GroupID", "[GroupName] = 'Guests'"), "");

  // Adjusting a group without settings says so and writes nothing.
  Select({"Plain"});
  Run(CGroupsPage::ID_ADJUST_BALANCE);
  EXPECT_EQ(prompts->MessageIds().back(), 57431);

  // Settings for Zeta, passed on to its member amy.
  dialogs.groupSettings = [](QWidget*, const QString& title, GroupRecord& g) {
    EXPECT_EQ(title.toStdString(), "Edit Settings for Zeta");
    g.BalanceEnabled = 1;
    g.Balance = 6;
    g.DenyPagesEnabled = 1;
    g.DenyPagesCount = 20;
    return true;
  };
  Select({"Zeta"});
  prompts->Answer(console::IDYES);
  Run(CGroupsPage::ID_PROPERTIES);
  EXPECT_EQ(Value("GroupQuotas", "DenyPagesCount", "[GroupName] = 'Zeta'"), "20");
  EXPECT_EQ(Value("UserQuotas", "DenyPagesCount", "[UserName] = 'amy'"), "20");

  // Add credit to Zeta and Plain: Plain has no settings and is skipped; the members keep theirs.
  dialogs.amount = [](QWidget*, const QString&, const QString&, double& amount) {
    amount = 1.5;
    return true;
  };
  Select({"Zeta", "Plain"});
  Run(CGroupsPage::ID_ADD_CREDIT);
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(Value("GroupQuotas", "Balance", "[GroupName] = 'Zeta'")), 7.5);
  EXPECT_EQ(Value("GroupQuotas", "GroupID", "[GroupName] = 'Plain'"), "");

  // Unlimited for Zeta: only the group's switch.
  Select({"Zeta"});
  Run(CGroupsPage::ID_UNLIMITED);
  EXPECT_EQ(Value("GroupQuotas", "BalanceEnabled", "[GroupName] = 'Zeta'"), "0");
  EXPECT_EQ(Value("UserQuotas", "BalanceEnabled", "[UserName] = 'amy'"), "1");

  // Deleting the custom group Visitors and answering Yes removes its member's account; the
  // group leaves the cache while the command still uses it.
  Select({"Visitors"});
  prompts->Answer(console::IDYES).Answer(console::IDYES);
  Run(CGroupsPage::ID_DELETE);
  EXPECT_EQ(Value("GroupQuotas", "GroupID", "[GroupName] = 'Visitors'"), "");
  EXPECT_EQ(Value("UserQuotas", "UserID", "[UserName] = 'bob'"), "");
  EXPECT_TRUE(consoletest::WaitUntil([&] { return Row("Visitors") == -1; }));
  // No keeps the members' accounts.
  Select({"Zeta"});
  prompts->Answer(console::IDYES).Answer(console::IDNO);
  Run(CGroupsPage::ID_DELETE);
  EXPECT_EQ(Value("GroupQuotas", "GroupID", "[GroupName] = 'Zeta'"), "");
  EXPECT_NE(Value("UserQuotas", "UserID", "[UserName] = 'amy'"), "");
}

// Settings passed on to the members while the users' first load still runs: the page waits for
// that load and then changes the members, rather than changing none without a word.
TEST_P(GroupsPageTest, SettingsReachTheMembersWhenTheUsersAreStillBeingRead) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  dir_->beforeUserPage = [&](const std::string&, unsigned) {
    holding = true;
    released.wait_for(std::chrono::seconds(60));  // not for ever, should the test stop early
  };
  Open(false);
  ASSERT_TRUE(consoletest::WaitUntil([&] { return holding.load() && page_->List()->Model()->rowCount() == 4; }));
  ASSERT_FALSE(doc_->Users().IsLoaded());
  consoletest::PromptScope prompts;
  CUsersPage::Dialogs().groupSettings = [](QWidget*, const QString&, GroupRecord& g) {
    g.DenyPagesEnabled = 1;
    g.DenyPagesCount = 20;
    return true;
  };
  Select({"Zeta"});
  prompts->Answer(console::IDYES);
  QTimer::singleShot(50, [&] { release.set_value(); });  // the directory answers while the page waits
  Run(CGroupsPage::ID_PROPERTIES);
  dir_->beforeUserPage = nullptr;
  EXPECT_EQ(Value("GroupQuotas", "DenyPagesCount", "[GroupName] = 'Zeta'"), "20");
  EXPECT_EQ(Value("UserQuotas", "DenyPagesCount", "[UserName] = 'amy'"), "20");
  EXPECT_EQ(prompts->MessageIds(), std::vector<int>{57428});
}

// A new custom group may not take the name of one there is, compared without case as the service
// compares names, nor that of one made and not saved yet: it would take the other's place in the
// list (showing it "No Account") and its row at the save (its limit gone). The name is refused
// with a word and the dialog comes again with what was typed.
TEST_P(GroupsPageTest, NewCustomGroupCannotTakeANameInUse) {
  rows_->GroupRow("*Zel", "\xC3\x84rger", {.track = 1, .balanceEnabled = 1, .balance = 2});  // "Ärger"
  Open(false);
  ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->List()->Model()->rowCount() == 5; }));
  consoletest::PromptScope prompts;
  auto& dialogs = CUsersPage::Dialogs();
  // A group made and left without settings.
  dialogs.customGroup = [](QWidget*, QString& name) {
    name = "Guests";
    return true;
  };
  dialogs.groupSettings = [](QWidget*, const QString&, GroupRecord&) { return false; };
  Run(CGroupsPage::ID_CUSTOM_GROUP);
  ASSERT_TRUE(consoletest::WaitUntil([&] { return Row("Guests") != -1; }));
  auto rows = [&] { return db_->Scalar(odbc::RenderSql(conn_->GetDialect(), "SELECT COUNT(*) FROM [GroupQuotas]")); };
  const std::string before = rows();

  for (bool ok : {false, true})
    for (const char* typed : {"Visitors", " visitors ", "\xC3\xA4rger", "GUESTS"}) {  // "ärger"
      SCOPED_TRACE(std::string(typed) + (ok ? " OK" : " Cancel"));
      std::vector<QString> shown;
      dialogs.customGroup = [&](QWidget*, QString& name) {
        shown.push_back(name);
        if (shown.size() > 1) return false;  // the administrator gives up
        name = QString::fromUtf8(typed);
        return true;
      };
      bool sheet = false;
      dialogs.groupSettings = [&](QWidget*, const QString&, GroupRecord&) {
        sheet = true;
        return ok;
      };
      Run(CGroupsPage::ID_CUSTOM_GROUP);
      EXPECT_FALSE(sheet);
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1], QString::fromUtf8(typed).trimmed());
      const std::vector<int> ids = prompts->MessageIds();
      EXPECT_NE(std::count(ids.begin(), ids.end(), users::kNameInUseId), 0);
      QApplication::processEvents();
      ASSERT_NE(Row("Visitors"), -1);
      EXPECT_EQ(page_->CellText(Row("Visitors"), 1).toStdString(), "4.00");
      EXPECT_EQ(page_->CellText(Row("\xC3\x84rger"), 1).toStdString(), "2.00");
    }
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(Value("GroupQuotas", "BalanceEnabled", "[GroupName] = 'Visitors'"), "1");
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(Value("GroupQuotas", "Balance", "[GroupName] = 'Visitors'")), 4);
  EXPECT_EQ(Value("GroupQuotas", "BalanceEnabled", "[DomainName] = '*Zel' AND [GroupName] <> 'Visitors'"), "1");
}

// Settings passed on to the many members of a group run beside the window: while the service holds
// a member's row the window goes on drawing (the question does not stay on the screen) and shows
// the progress; every member has the settings once the row is free.
TEST_P(GroupsPageTest, SettingsReachManyMembersBesideTheWindow) {
  for (int i = 0; i < 30; ++i) {
    const std::string name = "m" + std::to_string(100 + i);
    rows_->DirectoryUser("PS1", name, {"Zeta"}).UserRow("PS1", name, {.balanceEnabled = 1, .balance = 3});
  }
  Open(false);
  ASSERT_TRUE(consoletest::WaitUntil([&] {
    return doc_->Users().IsLoaded() && !users_->IsLoading() && page_->List()->Model()->rowCount() == 4;
  }));
  consoletest::PromptScope prompts;
  CUsersPage::Dialogs().groupSettings = [](QWidget*, const QString&, GroupRecord& g) {
    g.DenyPagesEnabled = 1;
    g.DenyPagesCount = 20;
    return true;
  };
  // The service takes a member's row as the question is asked, after the group's own row is saved.
  std::unique_ptr<consoletest::HeldUserRow> held;
  prompts->OnAsk([&](const consoletest::ScriptedPrompter::Asked& asked) {
    if (asked.id == 57428) held = std::make_unique<consoletest::HeldUserRow>(db_->Open(), "m100", 0);
  });
  prompts->Answer(console::IDYES);
  int paintsWhileHeld = -1;
  std::unique_ptr<consoletest::BatchWatch> watch;
  watch = std::make_unique<consoletest::BatchWatch>(frame_.get(), [&](QWidget*) {
    paintsWhileHeld = watch->Paints();
    if (held) held->Release();
  });
  Select({"Zeta"});
  Run(CGroupsPage::ID_PROPERTIES);
  EXPECT_TRUE(watch->SawDialog());
  EXPECT_GT(paintsWhileHeld, 0);  // the window was drawn while the members' change waited
  held.reset();
  // amy and the thirty
  EXPECT_EQ(db_->Scalar(odbc::RenderSql(conn_->GetDialect(),
                                        "SELECT COUNT(*) FROM [UserQuotas] WHERE [DenyPagesCount] = 20")),
            "31");
  EXPECT_EQ(prompts->MessageIds(), std::vector<int>{57428}) << prompts->Asks().back().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Db, GroupsPageTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
