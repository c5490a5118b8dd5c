// The users page over the document on a real database: the list built by the loader's notices,
// the load and save progress, and each command's rows in the database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QScreen>
#include <atomic>
#include <chrono>
#include <thread>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/users/BatchSave.h"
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

class UsersPageTest : public ::testing::TestWithParam<Kind> {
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
        .DirectoryGroup("PS1", "Staff")
        .DirectoryUser("PS1", "amy", {"Staff"})
        .DirectoryUser("PS1", "bob")
        .DirectoryUser("PS1", "cid");
    rows_->UserRow("PS1", "amy", {.pages = 10, .balanceEnabled = 1, .balance = 10})
        .UserRow("PS1", "bob", {.pages = 4})
        .UserRow("*Zel", "guest", {.balanceEnabled = 1, .balance = 1});
    CUsersPage::SetDialogs({});
  }
  void TearDown() override {
    CUsersPage::SetDialogs({});
    CUsersPage::SetTickSource(nullptr);
    frame_.reset();
    doc_.reset();
    platform::SetDirectory(nullptr);
    ResetDomainControllerCacheForTesting();
  }

  // Opens the document and the main window and waits until the page has its first list.
  void Open(int rows = 4) {
    doc_ = std::make_unique<CHaldconDoc>();
    doc_->SetConnectString(db_->RecordsetConnect());
    frame_ = std::make_unique<CMainFrame>(doc_.get());
    ASSERT_TRUE(doc_->OnNewDocument());
    frame_->resize(1000, 600);
    frame_->show();
    page_ = static_cast<CUsersPage*>(frame_->View()->Page(CHaldconView::kUsers));
    ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->IsInitialised(); }));
    ASSERT_TRUE(Loaded(rows));
  }
  bool Loaded(int rows) {
    return consoletest::WaitUntil(
        [&] { return !page_->IsLoading() && page_->List()->Model()->rowCount() == rows && !doc_->Users().IsLoading(); });
  }
  int Row(const std::string& name) const {
    for (int r = 0; r < page_->List()->Model()->rowCount(); ++r)
      if (page_->RowRecord(r)->UserName == name) return r;
    return -1;
  }
  void Select(std::initializer_list<const char*> names) {
    std::vector<int> rows;
    for (const char* n : names) rows.push_back(Row(n));
    page_->SelectRows(rows);
  }
  std::string Value(const std::string& column, const std::string& domain, const std::string& name) {
    return db_->Scalar(odbc::RenderSql(conn_->GetDialect(), "SELECT [" + column + "] FROM [UserQuotas] WHERE [DomainName] = '" +
                                                                domain + "' AND [UserName] = '" + name + "'"));
  }
  double Number(const std::string& column, const std::string& domain, const std::string& name) {
    return odbc::ParseDoubleC(Value(column, domain, name));
  }
  std::string Count(const std::string& table) { return db_->Scalar("SELECT COUNT(*) FROM " + table); }
  bool Run(int id) { return page_->Commands().Dispatch(id); }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::shared_ptr<platform::FakeDirectory> dir_;
  std::unique_ptr<FixtureBuilder> rows_;
  consoletest::TempProfile profile_;
  std::unique_ptr<CHaldconDoc> doc_;
  std::unique_ptr<CMainFrame> frame_;
  CUsersPage* page_ = nullptr;
};

TEST_P(UsersPageTest, ListsTheUsersAndShowsTheSelection) {
  Open();
  // Sorted by name; a custom user shows under the program's name; a user without a row has none.
  std::vector<std::string> names;
  for (int r = 0; r < 4; ++r) names.push_back(page_->CellText(r, 0).toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"PS1\\amy", "PS1\\bob", "PS1\\cid", "Varnholt\\guest"}));
  EXPECT_EQ(page_->CellText(Row("amy"), 1).toStdString(), "10.00");
  EXPECT_EQ(page_->CellText(Row("bob"), 1).toStdString(), "Unlimited");
  EXPECT_EQ(page_->CellText(Row("cid"), 1).toStdString(), "No Account");
  EXPECT_EQ(page_->CellText(Row("cid"), 2).toStdString(), "");

  Select({"amy"});
  EXPECT_EQ(page_->Details()->Title().toStdString(), "amy");
  EXPECT_NE(page_->Details()->Text().indexOf("Limited by Account Balance"), -1);
  std::vector<int> links;
  for (auto* l : page_->Tasks()->Links()) links.push_back(l->Command());
  EXPECT_EQ(links, (std::vector<int>{32798, 32835, 32821, 32814, 32799, 32776, 32787, 32929}));
  Select({"cid"});
  EXPECT_NE(page_->Details()->Text().indexOf("not currently tracking the user cid"), -1);
  Select({"amy", "bob"});
  EXPECT_EQ(page_->Details()->Title().toStdString(), "2 Users Selected");
  consoletest::Screenshot(frame_.get(), "users-page-several");  // every task link whole
  page_->SelectRows({});
  EXPECT_EQ(page_->Details()->Title().toStdString(), "No User Selected");

  // A click on the balance column sorts limited users first; a second click turns it round,
  // leaving the users without an account last.
  page_->ClickColumn(1);
  EXPECT_EQ(page_->RowRecord(0)->UserName, "guest");
  EXPECT_EQ(page_->RowRecord(3)->UserName, "cid");
  page_->ClickColumn(1);
  EXPECT_EQ(page_->RowRecord(0)->UserName, "amy");
  EXPECT_EQ(page_->RowRecord(3)->UserName, "cid");

  Select({"amy"});
  consoletest::Screenshot(frame_.get(), "users-page-details");
  Run(CUsersPage::ID_LARGE_ICONS);
  consoletest::Screenshot(frame_.get(), "users-page-icons");
  Run(CUsersPage::ID_DETAILS);
}

TEST_P(UsersPageTest, CommandsWriteTheRowsAndKeepTheServiceCharges) {
  Open();
  consoletest::PromptScope prompts;

  // Nothing selected: the commands say so and write nothing.
  page_->SelectRows({});
  Run(CUsersPage::ID_ADD_CREDIT);
  Run(CUsersPage::ID_UNLIMITED);
  EXPECT_EQ(prompts->MessageIds(), (std::vector<int>{57454, 57564}));

  // Add credit to amy and cid: cid has no account and is skipped; a charge the service made
  // after the load is kept.
  double asked = 0;
  QString caption;
  CUsersPage::Dialogs().amount = [&](QWidget*, const QString& c, const QString&, double& amount) {
    asked = amount;
    caption = c;
    amount = 2.5;
    return true;
  };
  conn_->ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = [Balance] - 1 WHERE [UserName] = 'amy'");
  Select({"amy", "cid"});
  Run(CUsersPage::ID_ADD_CREDIT);
  EXPECT_EQ(asked, 5.0);
  EXPECT_EQ(caption.toStdString(), "Add Credit to Account for Selected Users");
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 11.5);
  EXPECT_EQ(Value("UserID", "PS1", "cid"), "");
  EXPECT_EQ(Count("UserCreditLog"), "1");
  EXPECT_FALSE(frame_->Progress()->isVisible());

  // Adjust balance of one user starts at her balance.
  Select({"amy"});
  CUsersPage::Dialogs().amount = [&](QWidget*, const QString& c, const QString&, double& amount) {
    asked = amount;
    caption = c;
    amount = 20;
    return true;
  };
  Run(CUsersPage::ID_ADJUST_BALANCE);
  EXPECT_DOUBLE_EQ(asked, 11.5);
  EXPECT_EQ(caption.toStdString(), "Adjust Balance for PS1\\amy");
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 20);
  // A user without an account cannot have a balance adjusted.
  Select({"cid"});
  Run(CUsersPage::ID_ADJUST_BALANCE);
  EXPECT_EQ(prompts->MessageIds().back(), 57541);

  // Reset pages printed: No leaves them, Yes clears them.
  Select({"amy"});
  prompts->Answer(console::IDNO).Answer(console::IDYES);
  Run(CUsersPage::ID_RESET);
  EXPECT_EQ(Value("TotalPagesPrinted", "PS1", "amy"), "10");
  Run(CUsersPage::ID_RESET);
  EXPECT_EQ(Value("TotalPagesPrinted", "PS1", "amy"), "0");
  EXPECT_EQ(prompts->Asks().back().caption.toStdString(), "Reset Info");

  // Unlimited printing and back.
  Run(CUsersPage::ID_UNLIMITED);
  EXPECT_EQ(Value("BalanceEnabled", "PS1", "amy"), "0");
  Run(CUsersPage::ID_LIMITED);
  EXPECT_EQ(Value("BalanceEnabled", "PS1", "amy"), "1");

  // Deleting accounts: the custom user leaves the list, bob stays without an account.
  Select({"bob", "guest"});
  prompts->Answer(console::IDYES);
  Run(CUsersPage::ID_DELETE);
  EXPECT_EQ(Value("UserID", "PS1", "bob"), "");
  EXPECT_EQ(Value("UserID", "*Zel", "guest"), "");
  EXPECT_TRUE(consoletest::WaitUntil([&] { return Row("guest") == -1; }));  // the cache's notice is posted
  ASSERT_NE(Row("bob"), -1);
  EXPECT_EQ(page_->CellText(Row("bob"), 1).toStdString(), "No Account");

  // The settings sheet on a user without an account makes one with the values it shows.
  CUsersPage::Dialogs().settings = [&](QWidget*, const QString& title, UserRecord& r, bool oneUser) {
    EXPECT_EQ(title.toStdString(), "Edit Settings for cid");
    EXPECT_TRUE(oneUser);
    r.TrackPagesEnabled = 1;
    r.BalanceEnabled = 1;
    r.Balance = 3;
    r.Password = "pw";
    return true;
  };
  Select({"cid"});
  Run(CUsersPage::ID_PROPERTIES);
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "cid"), 3);
  EXPECT_EQ(Value("BalanceEnabled", "PS1", "cid"), "1");
  EXPECT_EQ(Value("Password", "PS1", "cid"), "pw");
  // Primary group: the groups offered, the current one preselected, the choice written alone.
  QStringList offered;
  int preselected = -2;
  CUsersPage::Dialogs().primaryGroup = [&](QWidget*, const QString& title, const QStringList& groups, int& index,
                                           bool& reset) {
    EXPECT_EQ(title.toStdString(), "Set primary group for amy");
    offered = groups;
    preselected = index;
    index = static_cast<int>(groups.indexOf(QStringLiteral("PS1\\Staff")));
    reset = false;
    return true;
  };
  Select({"amy"});
  Run(CUsersPage::ID_PRIMARY_GROUP);
  EXPECT_TRUE(offered.contains(QStringLiteral("PS1\\Staff")));
  EXPECT_EQ(preselected, -1);
  EXPECT_EQ(Value("Group", "PS1", "amy"), "PS1\\Staff");
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 20);

  // Cancel writes nothing.
  CUsersPage::Dialogs().settings = [&](QWidget*, const QString&, UserRecord& r, bool) {
    r.Balance = 99;
    return false;
  };
  Run(CUsersPage::ID_PROPERTIES);
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "cid"), 3);
}

// What the administrator types is what the row holds after the save, though the service charged
// and counted since the list was read; Adjust Balance offers the balance the database holds.
// A new custom user may not take the name of one there is, compared without case as the service
// compares names: saving it would take over that user's row (its password, restrictions and
// limit). The name is refused with a word and the dialog comes again with what was typed.
TEST_P(UsersPageTest, NewCustomUserCannotTakeANameInUse) {
  conn_->ExecuteSQL("UPDATE [UserQuotas] SET [Password] = 'secret', [DenyColorEnabled] = 1 WHERE [UserName] = 'guest'");
  rows_->UserRow("*Zel", "\xC3\x84rger", {.balanceEnabled = 1, .balance = 3});  // "Ärger"
  Open(5);
  consoletest::PromptScope prompts;
  const std::string rows = Count("UserQuotas");
  for (const char* typed : {"guest", " GUEST ", "\xC3\xA4rger"}) {  // "ärger"
    SCOPED_TRACE(typed);
    std::vector<QString> shown;
    CUsersPage::Dialogs().customUser = [&](QWidget*, QString& name, QString& password) {
      shown.push_back(name);
      if (shown.size() > 1) return false;  // the administrator gives up
      name = QString::fromUtf8(typed);
      password = "new";
      return true;
    };
    bool sheet = false;
    CUsersPage::Dialogs().settings = [&](QWidget*, const QString&, UserRecord&, bool) { return sheet = true; };
    Run(CUsersPage::ID_CUSTOM_USER);
    EXPECT_FALSE(sheet);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], QString::fromUtf8(typed).trimmed());
    ASSERT_FALSE(prompts->MessageIds().empty());
    EXPECT_EQ(prompts->MessageIds().back(), users::kNameInUseId);
  }
  EXPECT_EQ(Count("UserQuotas"), rows);
  EXPECT_EQ(Value("Password", "*Zel", "guest"), "secret");
  EXPECT_EQ(Value("DenyColorEnabled", "*Zel", "guest"), "1");
  EXPECT_EQ(Value("BalanceEnabled", "*Zel", "guest"), "1");
  EXPECT_EQ(Value("BalanceEnabled", "*Zel", "\xC3\x84rger"), "1");

  // A name not in use is taken.
  CUsersPage::Dialogs().customUser = [&](QWidget*, QString& name, QString& password) {
    name = "visitor";
    password = "pw";
    return true;
  };
  CUsersPage::Dialogs().settings = [&](QWidget*, const QString&, UserRecord&, bool) { return true; };
  Run(CUsersPage::ID_CUSTOM_USER);
  EXPECT_EQ(Value("Password", "*Zel", "visitor"), "pw");
}

TEST_P(UsersPageTest, TypedValuesAreWhatTheRowsHoldAfterServiceCharges) {
  Open();
  consoletest::PromptScope prompts;
  conn_->ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = 9, [TotalPagesPrinted] = 12 WHERE [UserName] = 'amy'");
  double asked = 0;
  CUsersPage::Dialogs().amount = [&](QWidget*, const QString&, const QString&, double& amount) {
    asked = amount;
    amount = 20;
    return true;
  };
  Select({"amy"});
  Run(CUsersPage::ID_ADJUST_BALANCE);
  EXPECT_DOUBLE_EQ(asked, 9);
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 20);
  EXPECT_EQ(page_->CellText(Row("amy"), 1).toStdString(), "20.00");

  conn_->ExecuteSQL("UPDATE [UserQuotas] SET [TotalPagesPrinted] = 15 WHERE [UserName] = 'amy'");
  prompts->Answer(console::IDYES);
  Run(CUsersPage::ID_RESET);
  EXPECT_EQ(Value("TotalPagesPrinted", "PS1", "amy"), "0");
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 20);

  // The service made cid's row after the load and charged him: a primary-group save of several
  // users (which reads no row again) keeps it.
  rows_->UserRow("PS1", "cid", {.pages = 7, .balanceEnabled = 1, .balance = 4.5});
  CUsersPage::Dialogs().primaryGroup = [&](QWidget*, const QString&, const QStringList& groups, int& index,
                                           bool& reset) {
    index = static_cast<int>(groups.indexOf(QStringLiteral("PS1\\Staff")));
    reset = false;
    return true;
  };
  Select({"bob", "cid"});
  Run(CUsersPage::ID_PRIMARY_GROUP);
  EXPECT_EQ(Count("UserQuotas WHERE UserName = 'cid'"), "1");
  EXPECT_EQ(Value("Group", "PS1", "cid"), "PS1\\Staff");
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "cid"), 4.5);
  EXPECT_EQ(Value("TotalPagesPrinted", "PS1", "cid"), "7");
  EXPECT_TRUE(prompts->MessageIds() == std::vector<int>{57546});
}

// Credit for several users runs beside the window: while the service holds a row in the middle of
// a charge, the window goes on drawing and shows how far the change got, with Cancel; once the row
// is free every user is credited, the charge kept and each change logged.
TEST_P(UsersPageTest, CreditForSeveralUsersRunsBesideTheWindow) {
  Open();
  consoletest::PromptScope prompts;
  CUsersPage::Dialogs().amount = [](QWidget*, const QString&, const QString&, double& amount) {
    amount = 2.5;
    return true;
  };
  Select({"amy", "bob", "guest"});
  {
    consoletest::HeldUserRow held(db_->Open(), "amy", 1);
    bool cancelOffered = false;
    int paintsWhileHeld = -1;
    std::unique_ptr<consoletest::BatchWatch> watch;
    watch = std::make_unique<consoletest::BatchWatch>(frame_.get(), [&](QWidget* dialog) {
      auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
      cancelOffered = cancel && cancel->isVisible() && cancel->isEnabled();
      paintsWhileHeld = watch->Paints();
      consoletest::Screenshot(dialog, "users-batch-progress");
      held.Release();
    });
    Run(CUsersPage::ID_ADD_CREDIT);
    EXPECT_TRUE(watch->SawDialog());
    EXPECT_TRUE(cancelOffered);
    EXPECT_GT(paintsWhileHeld, 0);  // the window was drawn while the change waited for the row
  }
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 11.5);
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "bob"), 2.5);
  EXPECT_DOUBLE_EQ(Number("Balance", "*Zel", "guest"), 3.5);
  EXPECT_EQ(Count("UserCreditLog"), "3");
  EXPECT_EQ(Count("UserCreditLog WHERE IngoingBalance = 9 AND OutgoingBalance = 11.5"), "1");
  EXPECT_EQ(page_->CellText(Row("amy"), 1).toStdString(), "11.50");
  EXPECT_TRUE(prompts->MessageIds().empty());
  EXPECT_EQ(frame_->StatusText().toStdString(), "Ready");
}

// Cancel, or the main window closing (as SIGTERM closes it), stops a change of several users after
// the block in hand: what was written stays and Cancel says so; the other users are untouched.
TEST_P(UsersPageTest, CancelOrClosingStopsAfterTheBlockInHand) {
  CUserData::SetBlockSize(1);
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "window closed" : "cancelled");
    conn_->ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = 10 WHERE [UserName] = 'amy'");
    conn_->ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = 0 WHERE [UserName] = 'bob'");
    conn_->ExecuteSQL("DELETE FROM [UserCreditLog]");
    Open();
    consoletest::PromptScope prompts;
    CUsersPage::Dialogs().amount = [](QWidget*, const QString&, const QString&, double& amount) {
      amount = 2.5;
      return true;
    };
    Select({"amy", "bob", "guest"});
    {
      // amy's block waits for the held row while Cancel is pressed.
      consoletest::HeldUserRow held(db_->Open(), "amy", 0);
      consoletest::BatchWatch watch(frame_.get(), [&](QWidget* dialog) {
        if (closing)
          frame_->close();
        else
          dialog->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
        held.Release();
      });
      Run(CUsersPage::ID_ADD_CREDIT);
      EXPECT_TRUE(watch.SawDialog());
    }
    EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 12.5);
    EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "bob"), 0);
    EXPECT_DOUBLE_EQ(Number("Balance", "*Zel", "guest"), 1);
    EXPECT_EQ(Count("UserCreditLog"), "1");
    if (closing) {
      EXPECT_TRUE(prompts->MessageIds().empty());
      // It closes once the command has returned.
      EXPECT_TRUE(consoletest::WaitUntil([&] { return !frame_->isVisible(); }));
    } else {
      ASSERT_EQ(prompts->MessageIds(), std::vector<int>{users::kBatchCancelledId});
      EXPECT_EQ(prompts->Asks()[0].text.toStdString(),
                "Cancelled: 1 user was changed of the 3, and the others were left as they were.");
      EXPECT_EQ(page_->CellText(Row("amy"), 1).toStdString(), "12.50");
    }
    frame_.reset();
    doc_.reset();
  }
  CUserData::SetBlockSize(500);
}

// A save the database refuses is said, with the database's reason; the list goes on showing what
// the database holds, and the status bar does not say "Ready".
TEST_P(UsersPageTest, RefusedSaveIsShownAndTheListKeepsTheRow) {
  Open();
  consoletest::PromptScope prompts;
  CUsersPage::Dialogs().amount = [&](QWidget*, const QString&, const QString&, double& amount) {
    amount = 2.5;
    return true;
  };
  conn_->ExecuteNative("ALTER TABLE UserQuotas RENAME TO UserQuotasAway");
  Select({"amy"});
  Run(CUsersPage::ID_ADD_CREDIT);
  Run(CUsersPage::ID_RESET);  // asked, cancelled by the script: nothing
  Run(CUsersPage::ID_LIMITED);
  conn_->ExecuteNative("ALTER TABLE UserQuotasAway RENAME TO UserQuotas");
  const std::vector<int> ids = prompts->MessageIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], console::kSaveFailedId);
  EXPECT_EQ(ids[2], console::kSaveFailedId);
  EXPECT_NE(prompts->Asks()[0].text.indexOf(QStringLiteral("\n\n")), -1);  // the database's reason follows
  EXPECT_EQ(page_->CellText(Row("amy"), 1).toStdString(), "10.00");
  EXPECT_NE(frame_->StatusText().toStdString(), "Ready");
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 10);
}

// A load that fails ends the wait (the cursor comes back) and says why.
TEST_P(UsersPageTest, FailedLoadEndsTheWaitAndSaysWhy) {
  if (GetParam() != Kind::SQLite) GTEST_SKIP() << "the notices do not depend on the database";
  Open();
  consoletest::PromptScope prompts;
  conn_->ExecuteNative("ALTER TABLE UserQuotas RENAME TO UserQuotasAway");
  Run(CUsersPage::ID_REFRESH);
  EXPECT_TRUE(consoletest::WaitUntil([&] { return !page_->IsLoading(); }));
  conn_->ExecuteNative("ALTER TABLE UserQuotasAway RENAME TO UserQuotas");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_FALSE(prompts->MessageIds().empty());
  EXPECT_NE(prompts->Asks().back().text.indexOf(QStringLiteral("could not be read")), -1);
}

// While a load runs the cache counts as not loaded, and Refresh starts one loader, not two.
TEST_P(UsersPageTest, LoadRunsAloneAndCountsAsNotLoaded) {
  if (GetParam() != Kind::SQLite) GTEST_SKIP() << "the loading does not depend on the database";
  Open();
  std::atomic<bool> hold{true}, held{false};
  dir_->beforeUserPage = [&](const std::string&, unsigned) {
    held = true;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const int started = doc_->LoadersStarted();
  Run(CUsersPage::ID_REFRESH);
  const bool reached = consoletest::WaitUntil([&] { return held.load(); });
  const bool loading = doc_->Users().IsLoading(), loaded = doc_->Users().IsLoaded();
  hold = false;
  ASSERT_TRUE(reached);
  EXPECT_TRUE(loading);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(doc_->LoadersStarted() - started, 1);
  ASSERT_TRUE(Loaded(4));
  EXPECT_TRUE(doc_->Users().IsLoaded());
  dir_->beforeUserPage = nullptr;
}

// Saves made while a reload reads the users' table (after it read the rows, before it took them
// in) are not undone by the older rows it read: the list shows what the database holds.
TEST_P(UsersPageTest, SavesWhileAReloadReadsTheTableStay) {
  Open();
  consoletest::PromptScope prompts;
  std::atomic<int> step{0};  // 1: the reload has read the rows; 2: it may take them in
  doc_->Users().SetRowsReadHook([&] {
    step = 1;
    while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  Run(CUsersPage::ID_REFRESH);
  const bool read = consoletest::WaitUntil([&] { return step == 1; });
  if (read) {
    CUsersPage::Dialogs().amount = [&](QWidget*, const QString&, const QString&, double& amount) {
      amount = 42;
      return true;
    };
    Select({"amy"});
    Run(CUsersPage::ID_ADJUST_BALANCE);
    Select({"guest"});
    prompts->Answer(console::IDYES);
    Run(CUsersPage::ID_DELETE);
  }
  step = 2;
  ASSERT_TRUE(read);
  ASSERT_TRUE(consoletest::WaitUntil([&] { return !page_->IsLoading() && !doc_->Users().IsLoading(); }));
  QApplication::processEvents();
  doc_->Users().SetRowsReadHook(nullptr);
  EXPECT_DOUBLE_EQ(Number("Balance", "PS1", "amy"), 42);
  EXPECT_EQ(Value("UserID", "*Zel", "guest"), "");
  EXPECT_EQ(page_->CellText(Row("amy"), 1).toStdString(), "42.00");
  EXPECT_EQ(Row("guest"), -1);
  EXPECT_EQ(page_->List()->Model()->rowCount(), 3);
}

// While a load runs (F5 held up by a slow directory), the list is drawn as it is on the screen:
// its header and its rows, also after the window was made larger.
TEST_P(UsersPageTest, ListIsDrawnWhileALoadRuns) {
  if (GetParam() != Kind::SQLite) GTEST_SKIP() << "the drawing does not depend on the database";
  Open();
  std::atomic<bool> hold{true}, held{false};
  dir_->beforeUserPage = [&](const std::string&, unsigned) {
    held = true;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Run(CUsersPage::ID_REFRESH);
  const bool reached = consoletest::WaitUntil([&] { return held.load(); });
  frame_->resize(1200, 760);
  QApplication::processEvents();
  QApplication::processEvents();
  QTreeView* view = page_->List()->DetailsView();
  const QImage screen = frame_->screen()->grabWindow(frame_->winId()).toImage();
  const QRect where(view->mapTo(frame_.get(), QPoint(0, 0)), view->size());
  const QImage shown = screen.copy(where).convertToFormat(QImage::Format_RGB32);
  const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QString first = page_->CellText(0, 0);
  hold = false;
  ASSERT_TRUE(reached);
  consoletest::Screenshot(frame_.get(), "users-page-while-loading");
  shown.save(QString::fromStdString(std::string(HALD_CONSOLE_SCREENSHOT_DIR) + "/users-list-on-screen-while-loading.png"));
  EXPECT_TRUE(shown == drawn) << "the list's area on the screen is not what the list draws (see "
                              << "users-list-on-screen-while-loading.png)";
  EXPECT_EQ(first.toStdString(), "PS1\\amy");
  ASSERT_TRUE(Loaded(4));
  dir_->beforeUserPage = nullptr;
}

TEST_P(UsersPageTest, NoticesDriveTheLoadBarWithAThrottle) {
  if (GetParam() != Kind::SQLite) GTEST_SKIP() << "the notices do not depend on the database";
  Open();
  // After the real load's progress, on the same scale.
  std::int64_t tick = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count() + 100000;
  CUsersPage::SetTickSource([&] { return tick; });
  QProgressBar* bar = frame_->Progress();

  page_->OnDocumentUpdate(nullptr, 12, 250);
  EXPECT_FALSE(page_->LargeLoadBarShown());
  EXPECT_FALSE(bar->isVisible());
  page_->OnDocumentUpdate(nullptr, 12, 251);
  EXPECT_TRUE(page_->LargeLoadBarShown());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->maximum(), 251);
  page_->OnDocumentUpdate(nullptr, 13, 10);
  EXPECT_EQ(bar->value(), 10);
  tick += 1000;  // not more than a second: no move
  page_->OnDocumentUpdate(nullptr, 13, 20);
  EXPECT_EQ(bar->value(), 10);
  tick += 1;
  page_->OnDocumentUpdate(nullptr, 13, 30);
  EXPECT_EQ(bar->value(), 30);
  page_->OnDocumentUpdate(nullptr, 14, 0);
  EXPECT_FALSE(page_->LargeLoadBarShown());
  EXPECT_FALSE(bar->isVisible());
  page_->OnDocumentUpdate(nullptr, 13, 40);  // after the end: nothing
  EXPECT_FALSE(bar->isVisible());

  // The cache removes a record's row before it frees it, and may clear the whole list.
  const UserRecord* amy = page_->RowRecord(Row("amy"));
  page_->OnDocumentUpdate(nullptr, 5, reinterpret_cast<quintptr>(amy));
  EXPECT_EQ(Row("amy"), -1);
  page_->OnDocumentUpdate(nullptr, 5, reinterpret_cast<quintptr>(amy));  // not there any more
  EXPECT_EQ(page_->List()->Model()->rowCount(), 3);
  page_->OnDocumentUpdate(nullptr, 1, 0);
  EXPECT_EQ(page_->List()->Model()->rowCount(), 0);
}

TEST_P(UsersPageTest, ProfileKeepsTheViewChoices) {
  if (GetParam() != Kind::SQLite) GTEST_SKIP() << "the profile does not depend on the database";
  Open();
  page_->ClickColumn(2);
  page_->ClickColumn(2);
  Run(CUsersPage::ID_SHOW_DOMAIN);
  page_->List()->DetailsView()->setColumnWidth(0, 150);
  Select({"cid"});
  const int cid = Row("cid");
  page_->SaveProfile();
  frame_.reset();
  doc_.reset();
  Open();
  EXPECT_EQ(page_->SortColumn(), 2);
  EXPECT_FALSE(page_->SortAscending());
  EXPECT_FALSE(page_->ShowServer());
  EXPECT_EQ(page_->List()->DetailsView()->columnWidth(0), 150);
  EXPECT_EQ(page_->CellText(0, 0).toStdString().find('\\'), std::string::npos);
  EXPECT_EQ(page_->List()->SelectedRows(), std::vector<int>{cid});
}

INSTANTIATE_TEST_SUITE_P(Db, UsersPageTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

}  // namespace
