// The accounts page over a real database: new (refused names, the dialog coming back with what
// was typed), edit (name and password written), reset and delete leave the Project rows as
// asked; the cell texts and the sort order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QTreeView>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>
#include <deque>
#include <filesystem>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/Profile.h"
#include "console/Prompts.h"
#include "console/servers/CAccountEditDlg.h"
#include "console/servers/CProjectsPage.h"
#include "console/servers/ProjectsPageLogic.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "db/CProjectData.h"

using consoletest::FixtureBuilder;

namespace {

struct Typed {
  QString name, password;
  bool ok = true;
};

class AccountsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    platform::SetDirectory(dir_);
    conn_.OpenEx(odbc_.DriverConnect(), odbc::Database::noOdbcDialog);
    FixtureBuilder(conn_).Account("Alpha", 12.5, 30).Account("beta", 3, 7);
    ASSERT_TRUE(doc_.OnNewDocument());
    frame_ = std::make_unique<CMainFrame>(&doc_);
    frame_->show();
    frame_->View()->GetSheet()->SetActivePage(CHaldconView::kProjects);
    page_ = qobject_cast<CProjectsPage*>(frame_->View()->Page(CHaldconView::kProjects));
    ASSERT_TRUE(page_);
    ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->RowCount() == 2 && page_->Details(); }));
    CAccountEditDlg::SetRunner([this](CAccountEditDlg& dlg) {
      shown_.push_back(dlg.NameEdit()->text());
      if (typed_.empty()) return 2;
      Typed t = typed_.front();
      typed_.pop_front();
      if (!t.ok) return 2;
      dlg.NameEdit()->setText(t.name);
      dlg.PasswordEdit()->setText(t.password);
      dlg.OnOK();
      return dlg.result();
    });
  }
  void TearDown() override {
    CAccountEditDlg::SetRunner(nullptr);
    frame_.reset();
    platform::SetDirectory(nullptr);
  }
  int Row(const std::string& name) {
    for (int i = 0; i < page_->RowCount(); ++i)
      if (page_->RecordAt(i)->ProjectName == name) return i;
    return -1;
  }
  // "name|password|expense|pages" of every Project row, by name.
  std::vector<std::string> Rows() {
    odbc::Statement st(conn_);
    const char* sql =
        "SELECT ProjectName, COALESCE(ProjectPassword, ''), Expense, TotalPagesPrinted FROM Project ORDER BY "
        "ProjectName";
    SQLExecDirect(st.get(), (SQLCHAR*)sql, SQL_NTS);
    std::vector<std::string> out;
    while (SQLFetch(st.get()) == SQL_SUCCESS) {
      std::string row;
      for (int c = 1; c <= 4; ++c) {
        char buf[128] = {};
        SQLLEN len = 0;
        SQLGetData(st.get(), static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf, sizeof buf, &len);
        std::string v = buf;
        if (c == 3) v = std::to_string(std::atof(buf)).substr(0, std::to_string(std::atof(buf)).find('.') + 3);
        row += (c > 1 ? "|" : "") + v;
      }
      out.push_back(row);
    }
    std::sort(out.begin(), out.end());  // byte order, whatever the column's collation
    return out;
  }

  std::shared_ptr<platform::FakeDirectory> dir_ = std::make_shared<platform::FakeDirectory>();
  consoletest::TempProfile profile_;
  consoletest::TempOdbc odbc_;
  odbc::Database conn_;
  CHaldconDoc doc_;
  std::unique_ptr<CMainFrame> frame_;
  CProjectsPage* page_ = nullptr;
  std::deque<Typed> typed_;
  std::vector<QString> shown_;
};

TEST_F(AccountsPageTest, NewEditResetAndDeleteLeaveTheRows) {
  consoletest::PromptScope prompts;
  EXPECT_EQ(page_->Details()->Title(), QStringLiteral("Alpha"));  // sorted by name, first selected

  // New: the default name, an empty one and one that differs only in case are refused, and the
  // dialog comes back with what was typed.
  typed_ = {{"  New Account  ", ""}, {" ", ""}, {"ALPHA", "x"}, {"  Gamma ", "pw"}};
  page_->Commands().Dispatch(CProjectsPage::ID_NEW_ACCOUNT);
  EXPECT_EQ(prompts->MessageIds(), (std::vector<int>{57410, 57410, 57411}));
  EXPECT_EQ(shown_, (std::vector<QString>{"New Account", "  New Account  ", " ", "ALPHA"}));
  ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->RowCount() == 3; }));
  EXPECT_EQ(page_->RecordAt(0)->ProjectName, "Gamma");  // added on top, selected
  EXPECT_EQ(page_->SelectedRows(), std::vector<int>{0});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha||12.50|30", "Gamma|pw|0.00|0", "beta||3.00|7"}));

  // Cancel leaves everything; edit writes the name and the password.
  page_->SelectRows({Row("Alpha")});
  typed_ = {{"", "", false}};
  page_->Commands().Dispatch(CProjectsPage::ID_PROPERTIES);
  typed_ = {{"Alpha 2", "secret"}};
  page_->Commands().Dispatch(CProjectsPage::ID_PROPERTIES);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha 2|secret|12.50|30", "Gamma|pw|0.00|0", "beta||3.00|7"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(page_->Details()->Title(), QStringLiteral("Alpha 2"));

  // Reset of two, after a "No".
  page_->SelectRows({Row("Alpha 2"), Row("beta")});
  page_->Commands().Dispatch(CProjectsPage::ID_RESET);
  prompts->Answer(console::IDYES);
  page_->Commands().Dispatch(CProjectsPage::ID_RESET);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha 2|secret|0.00|0", "Gamma|pw|0.00|0", "beta||0.00|0"}));

  // Delete one.
  page_->SelectRows({Row("Gamma")});
  prompts->Answer(console::IDYES);
  page_->Commands().Dispatch(CProjectsPage::ID_DELETE_ACCOUNT);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha 2|secret|0.00|0", "beta||0.00|0"}));
  EXPECT_EQ(page_->RowCount(), 2);
  EXPECT_EQ(Row("Gamma"), -1);
  const std::vector<int> asked = prompts->MessageIds();
  EXPECT_EQ(std::vector<int>(asked.begin() + 3, asked.end()), (std::vector<int>{57494, 57494, 32822}));

  // Nothing selected: Reset says so and is greyed in the context menu.
  page_->SelectRows({});
  page_->Commands().Dispatch(CProjectsPage::ID_RESET);
  EXPECT_EQ(prompts->MessageIds().back(), 57454);
  std::unique_ptr<QMenu> menu(page_->MakeContextMenu(nullptr));
  QAction* reset = menu->findChild<QAction*>(QString::number(CProjectsPage::ID_RESET));
  ASSERT_TRUE(reset);
  EXPECT_FALSE(reset->isEnabled());
  page_->SelectRows({0});
  QCoreApplication::processEvents();
  consoletest::Screenshot(frame_.get(), "accounts-page");
}

// The accounts change under the console (the service charges them, another console adds one):
// a new name is checked against the database, Refresh reads the accounts again, and a reset or
// delete the database refuses is said and leaves the list as the database is.
TEST_F(AccountsPageTest, NamesCheckedInTheDatabaseRefreshRereadsRefusalsAreSaid) {
  consoletest::PromptScope prompts;
  conn_.ExecuteSQL("INSERT INTO [Project] ([ProjectName], [Expense], [TotalPagesPrinted]) VALUES ('Gamma', 0, 0)");
  typed_ = {{"gamma", ""}, {"Delta", ""}};
  page_->Commands().Dispatch(CProjectsPage::ID_NEW_ACCOUNT);
  EXPECT_EQ(prompts->MessageIds(), std::vector<int>{57411});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha||12.50|30", "Delta||0.00|0", "Gamma||0.00|0", "beta||3.00|7"}));

  conn_.ExecuteSQL("UPDATE [Project] SET [Expense] = 20, [TotalPagesPrinted] = 31 WHERE [ProjectName] = 'Alpha'");
  page_->Commands().Dispatch(listpage::ID_REFRESH);
  ASSERT_TRUE(consoletest::WaitUntil([&] { return page_->RowCount() == 4 && Row("Alpha") >= 0; }));
  EXPECT_EQ(accounts::CellText(*page_->RecordAt(Row("Alpha")), accounts::kExpense), QStringLiteral("20.00"));

  conn_.ExecuteNative("ALTER TABLE Project RENAME TO ProjectAway");
  page_->SelectRows({Row("Alpha"), Row("beta")});
  prompts->Answer(console::IDYES).Answer(console::IDOK).Answer(console::IDYES);
  page_->Commands().Dispatch(CProjectsPage::ID_RESET);
  page_->Commands().Dispatch(CProjectsPage::ID_DELETE_ACCOUNT);
  conn_.ExecuteNative("ALTER TABLE ProjectAway RENAME TO Project");
  const std::vector<int> asked = prompts->MessageIds();
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[2], console::kSaveFailedId);
  EXPECT_EQ(asked[4], console::kSaveFailedId);
  EXPECT_EQ(page_->RowCount(), 4);
  EXPECT_EQ(accounts::CellText(*page_->RecordAt(Row("Alpha")), accounts::kExpense), QStringLiteral("20.00"));
  EXPECT_EQ(accounts::CellText(*page_->RecordAt(Row("beta")), accounts::kPages), QStringLiteral("7"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha||20.00|31", "Delta||0.00|0", "Gamma||0.00|0", "beta||3.00|7"}));
}

// Refresh (F5) and then Enter, a reset or Del at once: the reload arrives while the command's
// dialog or question is open. The command changes the row the database holds, and the list shows
// what it did.
struct ReloadCase {
  const char* name;
  int command;
  std::vector<std::string> rows;  // the Project rows afterwards
  std::vector<std::string> listed;  // "name expense" of each list row afterwards
};
void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.name; }

class AccountsReloadTest : public AccountsPageTest, public ::testing::WithParamInterface<ReloadCase> {
 protected:
  // Names and expenses as the list shows them, in list order.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    for (int i = 0; i < page_->RowCount(); ++i)
      out.push_back(accounts::CellText(*page_->RecordAt(i), accounts::kName).toStdString() + " " +
                    accounts::CellText(*page_->RecordAt(i), accounts::kExpense).toStdString());
    return out;
  }
};

TEST_P(AccountsReloadTest, ReloadDuringTheCommand) {
  const ReloadCase& c = GetParam();
  consoletest::PromptScope prompts;
  // The records shown before the reload stay allocated while the test holds them, so a command
  // that kept them changes what no row shows any more (instead of memory that was freed).
  ProjectList before;
  doc_.Projects().GetProjects(before);
  ASSERT_EQ(before.size(), 2u);
  const auto reloaded = [&] {
    ProjectList now;
    doc_.Projects().GetProjects(now);
    if (now.size() != 2 || page_->RowCount() != 2) return false;
    for (int i = 0; i < page_->RowCount(); ++i) {
      const AccountRecord* r = page_->RecordAt(i);
      if (std::none_of(now.begin(), now.end(), [&](const auto& a) { return a.get() == r; })) return false;
      if (std::any_of(before.begin(), before.end(), [&](const auto& a) { return a.get() == r; })) return false;
    }
    return true;
  };
  bool arrived = false;
  const auto waitForTheReload = [&] { arrived = consoletest::WaitUntil(reloaded); };
  CAccountEditDlg::SetRunner([&](CAccountEditDlg& dlg) {
    waitForTheReload();
    dlg.NameEdit()->setText(QStringLiteral("Alpha 2"));
    dlg.PasswordEdit()->setText(QStringLiteral("pw"));
    dlg.OnOK();
    return dlg.result();
  });
  prompts->WhileAsking(waitForTheReload);
  prompts->Answer(console::IDYES);

  page_->SelectRows({Row("Alpha")});
  page_->Commands().Dispatch(listpage::ID_REFRESH);
  page_->Commands().Dispatch(c.command);
  EXPECT_TRUE(arrived) << "the reload did not arrive while the command waited";
  QCoreApplication::processEvents();
  EXPECT_EQ(Rows(), c.rows);
  EXPECT_EQ(Listed(), c.listed);
  EXPECT_EQ(prompts->MessageIds().size(), c.command == CProjectsPage::ID_PROPERTIES ? 0u : 1u);
}

const ReloadCase kReloadCases[] = {
    {"edit", CProjectsPage::ID_PROPERTIES, {"Alpha 2|pw|12.50|30", "beta||3.00|7"}, {"Alpha 2 12.50", "beta 3.00"}},
    {"reset", CProjectsPage::ID_RESET, {"Alpha||0.00|0", "beta||3.00|7"}, {"Alpha 0.00", "beta 3.00"}},
    {"delete", CProjectsPage::ID_DELETE_ACCOUNT, {"beta||3.00|7"}, {"beta 3.00"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, AccountsReloadTest, ::testing::ValuesIn(kReloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Refresh the database refuses (its file was moved away) says so and keeps the list and the
// details as they were; once the file is back, Refresh reads the accounts again.
TEST_F(AccountsPageTest, FailedRefreshSaysSoAndKeepsTheList) {
  consoletest::PromptScope prompts;
  page_->SelectRows({Row("beta")});
  page_->RefreshDetails();
  const std::string moved = odbc_.DatabaseFile() + ".away";
  std::filesystem::rename(odbc_.DatabaseFile(), moved);
  page_->Commands().Dispatch(listpage::ID_REFRESH);
  const bool said = consoletest::WaitUntil([&] { return !prompts->MessageIds().empty(); });
  std::filesystem::rename(moved, odbc_.DatabaseFile());
  ASSERT_TRUE(said) << "a failed refresh said nothing";
  EXPECT_EQ(prompts->MessageIds(), std::vector<int>{console::kLoadFailedId});
  EXPECT_NE(prompts->Asks().front().text.indexOf(QStringLiteral("could not be read")), -1);
  EXPECT_EQ(page_->RowCount(), 2);
  EXPECT_NE(Row("Alpha"), -1);
  EXPECT_NE(Row("beta"), -1);
  EXPECT_EQ(page_->Details()->Title(), QStringLiteral("beta"));

  conn_.ExecuteSQL("UPDATE [Project] SET [Expense] = 20 WHERE [ProjectName] = 'Alpha'");
  page_->Commands().Dispatch(listpage::ID_REFRESH);
  ASSERT_TRUE(consoletest::WaitUntil([&] {
    const int row = Row("Alpha");
    return row >= 0 && accounts::CellText(*page_->RecordAt(row), accounts::kExpense) == QStringLiteral("20.00");
  }));
  EXPECT_EQ(page_->RowCount(), 2);
  EXPECT_EQ(prompts->MessageIds().size(), 1u);
}

TEST(AccountsLogic, CellTextsAndSortOrder) {
  consoletest::EnsureApplication();
  auto account = [](const char* name, double expense, int pages, const char* password, int stored = 1) {
    AccountRecord a;
    a.ProjectName = name;
    a.Expense = expense;
    a.TotalPagesPrinted = pages;
    a.ProjectPassword = password;
    a.bStored = stored;
    return a;
  };
  const AccountRecord locked = account("b", 2, 5, "pw"), open = account("a", 2, 9, ""),
                      fresh = account("c", 0, 0, "", 0);
  EXPECT_EQ(accounts::CellText(locked, accounts::kSecurity), QStringLiteral("Password enabled"));
  EXPECT_EQ(accounts::CellText(open, accounts::kSecurity), QString());
  EXPECT_EQ(accounts::CellText(fresh, accounts::kExpense), QStringLiteral("No Account"));
  EXPECT_EQ(accounts::CellText(open, accounts::kPages), QStringLiteral("9"));
  struct Case {
    const AccountRecord *x, *y;
    int column;
    bool ascending;
    int want;
  };
  const Case cases[] = {
      {&locked, &open, accounts::kSecurity, true, -1},  // an empty cell goes last
      {&locked, &open, accounts::kSecurity, false, 1},
      {&open, &locked, accounts::kExpense, true, -1},   // equal expense: by name
      {&open, &locked, accounts::kExpense, false, 1},   // reversed together
      {&locked, &open, accounts::kPages, true, -1},
      {&fresh, &open, accounts::kName, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(accounts::Compare(*c.x, *c.y, c.column, c.ascending), c.want) << c.column << c.ascending;
}

TEST(AccountEditDlg, NoRecordCancelsAndScreenshot) {
  consoletest::EnsureApplication();
  EXPECT_EQ(CAccountEditDlg(nullptr).DoModal(), 2);
  AccountRecord a;
  a.ProjectName = "Marketing";
  a.ProjectPassword = "pw";
  CAccountEditDlg dlg(&a);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Edit Account for Marketing"));
  EXPECT_EQ(dlg.NameEdit()->maxLength(), 50);
  dlg.NameEdit()->setText(QStringLiteral("Sales"));
  dlg.reject();
  EXPECT_EQ(a.ProjectName, "Marketing");
  dlg.show();
  consoletest::Screenshot(&dlg, "account-edit-dialog");
}

TEST(AccountsProfile, WidthsAreStoredOnlyFromTheDetailsView) {
  consoletest::EnsureApplication();
  consoletest::TempProfile profile;
  console::WriteProfileInt("ProjectsPage", "Column0", 150);
  auto run = [](int styleCommand) {
    CProjectsPage page;
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(page.List()->DetailsView()->header()->sectionSize(0), 150);
    page.List()->DetailsView()->header()->resizeSection(0, 300);
    page.Commands().Dispatch(styleCommand);
  };
  run(listpage::ID_VIEW_LARGEICON);  // closed in icon view: the stored widths stay
  EXPECT_EQ(console::GetProfileInt("ProjectsPage", "Column0", -1), 150);
  EXPECT_EQ(console::GetProfileInt("ProjectsPage", "ListStyle", -1), 0);
  console::WriteProfileInt("ProjectsPage", "ListStyle", 1);
  run(listpage::ID_SORT);  // details, sort reversed
  EXPECT_EQ(console::GetProfileInt("ProjectsPage", "Column0", -1), 300);
  EXPECT_EQ(console::GetProfileInt("ProjectsPage", "SortDirection", -1), 0);
}

}  // namespace
