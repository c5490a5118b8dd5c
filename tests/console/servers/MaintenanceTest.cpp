// The database maintenance sheet over a real database: orphaned users and groups listed without
// the custom ones, purged with OK and kept with Cancel; the job-log purge before a day or of
// everything, and the progress dialog on an empty log and on a purge that fails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <functional>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CMainFrame.h"
#include "console/CommandIds.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/servers/CDBMaintenance.h"
#include "console/servers/CDBMaintenanceLog.h"
#include "console/servers/CPurgeProgressDlg.h"
#include "console/support/ConsoleTestSupport.h"

using consoletest::FixtureBuilder;

namespace {

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    platform::SetDirectory(dir_);
    conn_.OpenEx(odbc_.DriverConnect(), odbc::Database::noOdbcDialog);
    CPurgeProgressDlg::SetCloseDelayMs(0);
  }
  void TearDown() override {
    CPurgeProgressDlg::SetCloseDelayMs(1000);
    frame_.reset();
    platform::SetDirectory(nullptr);
  }
  long Count(const std::string& sql) {
    odbc::Statement st(conn_);
    SQLExecDirect(st.get(), (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLINTEGER n = -1;
    SQLLEN len = 0;
    if (SQLFetch(st.get()) == SQL_SUCCESS) SQLGetData(st.get(), 1, SQL_C_LONG, &n, sizeof n, &len);
    return n;
  }
  // Opens the document and loads both caches, as the pages would have.
  void LoadCaches() {
    // The window that receives the caches' notices comes first.
    frame_ = std::make_unique<CMainFrame>(&doc_);
    QObject::connect(&doc_, &CHaldconDoc::dataChanged, [this](quint32 code, quintptr, QObject*) { seen_.push_back(code); });
    ASSERT_TRUE(doc_.OnNewDocument());
    auto saw = [this](quint32 code) { return std::find(seen_.begin(), seen_.end(), code) != seen_.end(); };
    ASSERT_TRUE(consoletest::WaitUntil([&] { return saw(28); }));
    UserList users;
    doc_.RefreshUsers(users, kAllKinds, true);
    ASSERT_TRUE(consoletest::WaitUntil([&] { return saw(7); }));
    doc_.SetUsersLoadedOnce(true);
  }
  std::unique_ptr<CNSFlexPropertySheet> Sheet() {
    auto dlg = CHaldconView::MakeSettingsDialog(cmd::ID_DATABASE_MAINTENANCE, &doc_, nullptr);
    auto* sheet = dynamic_cast<CNSFlexPropertySheet*>(dlg.release());
    sheet->setAttribute(Qt::WA_DontShowOnScreen);
    return std::unique_ptr<CNSFlexPropertySheet>(sheet);
  }
  static QStringList Texts(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
  }

  std::shared_ptr<platform::FakeDirectory> dir_ = std::make_shared<platform::FakeDirectory>();
  consoletest::TempProfile profile_;
  consoletest::TempOdbc odbc_;
  odbc::Database conn_;
  CHaldconDoc doc_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<quint32> seen_;
};

TEST_F(MaintenanceTest, OrphansListedPurgedWithOkKeptWithCancel) {
  FixtureBuilder(conn_, dir_.get())
      .PrintServer("PS1")
      .DirectoryUser("PS1", "ann")
      .DirectoryGroup("PS1", "Staff")
      .UserRow("PS1", "ann")
      .UserRow("PS1", "gone")
      .UserRow("*Zel", "custom")
      .GroupRow("PS1", "Staff")
      .GroupRow("PS1", "Old")
      .GroupRow("*Zel", "Mine");
  LoadCaches();
  consoletest::PromptScope prompts;

  auto sheet = Sheet();
  ASSERT_EQ(sheet->GetPageCount(), 2);
  sheet->show();
  auto* page = qobject_cast<CDBMaintenance*>(sheet->GetPage(0));
  ASSERT_TRUE(page);
  EXPECT_EQ(Texts(page->UsersList()), QStringList{"PS1\\gone"});
  EXPECT_EQ(Texts(page->GroupsList()), QStringList{"PS1\\Old"});
  EXPECT_EQ(page->UserCount()->text(), QStringLiteral("There are 1 orphaned users."));
  EXPECT_TRUE(page->PurgeUsersButton()->isEnabled());
  consoletest::Screenshot(sheet.get(), "maintenance-orphans");

  // Cancel in the question changes nothing; OK marks; the sheet's Cancel keeps every row.
  page->UsersList()->selectAll();
  page->OnPurgeUsers();
  EXPECT_EQ(page->UsersList()->topLevelItemCount(), 1);
  prompts->Answer(console::IDOK).Answer(console::IDOK);
  page->UsersList()->selectAll();
  page->OnPurgeUsers();
  page->GroupsList()->selectAll();
  page->OnPurgeGroups();
  EXPECT_EQ(prompts->MessageIds(), (std::vector<int>{57601, 57601, 57602}));
  EXPECT_EQ(page->UserCount()->text(), QStringLiteral("There are 0 orphaned users."));
  EXPECT_EQ(page->GroupCount()->text(), QStringLiteral("There are 0 orphaned groups."));
  EXPECT_FALSE(page->PurgeUsersButton()->isEnabled());
  EXPECT_FALSE(page->PurgeGroupsButton()->isEnabled());
  // Relisting keeps the marked ones out.
  page->ShowDomain()->setChecked(false);
  EXPECT_EQ(page->UsersList()->topLevelItemCount(), 0);
  sheet->OnCancel();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM UserQuotas WHERE UserName = 'gone'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM GroupQuotas WHERE GroupName = 'Old'"), 1);

  // Again, closed with OK: both rows go, the others stay.
  sheet = Sheet();
  sheet->show();
  page = qobject_cast<CDBMaintenance*>(sheet->GetPage(0));
  page->ShowDomain()->setChecked(false);
  EXPECT_EQ(Texts(page->UsersList()), QStringList{"gone"});
  prompts->Answer(console::IDOK).Answer(console::IDOK);
  page->UsersList()->selectAll();
  page->OnPurgeUsers();
  page->GroupsList()->selectAll();
  page->OnPurgeGroups();
  EXPECT_TRUE(sheet->OnOK());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM UserQuotas WHERE UserName = 'gone'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM GroupQuotas WHERE GroupName = 'Old'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM UserQuotas"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM GroupQuotas"), 2);
}

// Rows of a print server whose accounts could not be read are not orphans: the page lists only
// rows of servers that answered, and names the ones that did not.
TEST_F(MaintenanceTest, RowsOfServersThatCouldNotBeReadAreNoOrphans) {
  FixtureBuilder(conn_, dir_.get())
      .PrintServer("PS1")
      .PrintServer("PS2")
      .DirectoryUser("PS1", "ann")
      .UserRow("PS1", "gone")
      .UserRow("PS2", "alive", {.balanceEnabled = 1, .balance = 25})
      .GroupRow("PS1", "Old")
      .GroupRow("PS2", "Staff");
  dir_->failing.insert("PS2");  // another computer: this one's directory cannot list it
  LoadCaches();
  auto sheet = Sheet();
  sheet->show();
  auto* page = qobject_cast<CDBMaintenance*>(sheet->GetPage(0));
  ASSERT_TRUE(page);
  EXPECT_EQ(Texts(page->UsersList()), QStringList{"PS1\\gone"});
  EXPECT_EQ(Texts(page->GroupsList()), QStringList{"PS1\\Old"});
  EXPECT_NE(page->Unread()->text().indexOf(QStringLiteral("PS2")), -1) << page->Unread()->text().toStdString();
  EXPECT_EQ(page->Unread()->text().indexOf(QStringLiteral("PS1")), -1);
  // The users page still lists the user of PS2.
  UserList all;
  doc_.RefreshUsers(all, kAllKinds, false);
  EXPECT_EQ(all.size(), 3u);
}

// Only accounts that do not exist are offered: a user and a group the listing leaves out but the
// system knows by name stay off the lists, and a server whose user listing broke off after its
// first page is named, none of its rows offered.
TEST_F(MaintenanceTest, OnlyAccountsThatDoNotExistAreOffered) {
  FixtureBuilder(conn_, dir_.get())
      .PrintServer("PS1")
      .PrintServer("PS2")
      .DirectoryUser("PS1", "ann")
      .DirectoryUser("PS2", "a")
      .DirectoryUser("PS2", "b")
      .UserRow("PS1", "ann")
      .UserRow("PS1", "lp")
      .UserRow("PS1", "gone")
      .UserRow("PS2", "b")
      .UserRow("PS2", "gone")
      .GroupRow("PS1", "lp")
      .GroupRow("PS1", "Old");
  dir_->unlistedUsers["PS1"] = {"lp"};
  dir_->unlistedGroups["PS1"] = {"lp"};
  dir_->pageLimit = 1;
  dir_->beforeUserPage = [this](const std::string& computer, unsigned index) {
    if (computer == "PS2" && index > 0) dir_->failing.insert("PS2");
  };
  LoadCaches();
  auto sheet = Sheet();
  sheet->show();
  auto* page = qobject_cast<CDBMaintenance*>(sheet->GetPage(0));
  ASSERT_TRUE(page);
  EXPECT_EQ(Texts(page->UsersList()), QStringList{"PS1\\gone"});
  EXPECT_EQ(Texts(page->GroupsList()), QStringList{"PS1\\Old"});
  EXPECT_NE(page->Unread()->text().indexOf(QStringLiteral("PS2")), -1) << page->Unread()->text().toStdString();
}

TEST_F(MaintenanceTest, PurgeBeforeADayKeepsThatDayAndPurgeAllKeepsLaterJobs) {
  FixtureBuilder(conn_)
      .JobLog("ann", "P1", "2026-01-01 10:00:00", 1, 0.1)
      .JobLog("ann", "P1", "2026-03-09 23:59:59", 1, 0.1)
      .JobLog("ann", "P1", "2026-03-10 00:00:00", 1, 0.1)
      .JobLog("ann", "P1", "2026-03-10 08:30:00", 1, 0.1)
      .JobLog("ann", "P1", "2026-03-12 08:30:00", 1, 0.1);
  consoletest::PromptScope prompts;
  consoletest::FakeClock clock(QDateTime(QDate(2026, 3, 11), QTime(12, 0)).toSecsSinceEpoch());
  // The driver manager keeps what it read of a data source for the process: by file here.
  doc_.SetConnectString("ODBC;" + odbc_.DriverConnect());
  auto sheet = Sheet();
  sheet->show();
  auto* page = qobject_cast<CDBMaintenanceLog*>(sheet->GetPage(1));
  ASSERT_TRUE(page);
  sheet->SetActivePage(1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(page->PurgeBefore()->isChecked());
  EXPECT_EQ(page->DateEdit()->date(), QDate(2026, 3, 11));
  consoletest::Screenshot(sheet.get(), "maintenance-purge");

  page->DateEdit()->setDate(QDate(2026, 3, 10));
  EXPECT_EQ(page->OnPurge(), -1);  // the question cancelled
  EXPECT_EQ(Count("SELECT COUNT(*) FROM JobLog"), 5);
  prompts->Answer(console::IDOK);
  EXPECT_EQ(page->OnPurge(), QDateTime(QDate(2026, 3, 10), QTime(0, 0)).toSecsSinceEpoch());
  EXPECT_EQ(prompts->MessageIds(), (std::vector<int>{57604, 57604, CDBMaintenanceLog::kPurgedId}));
  EXPECT_TRUE(prompts->Asks()[1].text.contains(QLocale().toString(QDate(2026, 3, 10), QLocale::LongFormat)));
  EXPECT_EQ(prompts->Asks()[2].text, QStringLiteral("2 print transactions were purged."));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM JobLog"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM JobLog WHERE TimeSubmitted < '2026-03-10'"), 0);

  // Everything before the moment of confirmation; a job logged later stays.
  page->PurgeAll()->setChecked(true);
  prompts->Answer(console::IDOK);
  page->OnPurge();
  EXPECT_EQ(prompts->MessageIds().back(), CDBMaintenanceLog::kPurgedId);
  EXPECT_EQ(prompts->Asks().back().text, QStringLiteral("2 print transactions were purged."));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM JobLog"), 1);
}

// Answers the message boxes the program shows, one after another as they come, with the given
// actions, and keeps their texts.
class BoxAnswers {
 public:
  using Action = std::function<void(QMessageBox*)>;
  explicit BoxAnswers(std::vector<Action> actions) : actions_(std::move(actions)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box == last_) return;
      last_ = box;
      texts.push_back(box->text());
      if (texts.size() <= actions_.size()) actions_[texts.size() - 1](box);
    });
    timer_.start(20);
  }
  static Action Key(int key) {
    return [key](QMessageBox* box) { QTest::keyClick(box, static_cast<Qt::Key>(key)); };
  }
  static Action Click(QMessageBox::StandardButton which) {
    return [which](QMessageBox* box) { box->button(which)->click(); };
  }
  std::vector<QString> texts;

 private:
  std::vector<Action> actions_;
  QTimer timer_;
  QPointer<QMessageBox> last_;
};

// The purge questions as the console shows them: Enter and Escape both keep the job log (only a
// click on OK purges), and the purge then says how many rows went.
TEST_F(MaintenanceTest, PurgeQuestionsKeepTheLogOnEnterOrEscapeAndThePurgeSaysWhatWent) {
  // The console's real boxes, answered by BoxAnswers.
  const std::shared_ptr<console::Prompter> outer = console::CurrentPrompter();
  console::SetPrompter(nullptr);
  struct Restore {
    std::shared_ptr<console::Prompter> prompter;
    ~Restore() { console::SetPrompter(prompter); }
  } restore{outer};
  FixtureBuilder(conn_)
      .JobLog("ann", "P1", "2026-01-01 10:00:00", 1, 0.1)
      .JobLog("ann", "P1", "2026-01-02 10:00:00", 1, 0.1)
      .JobLog("ann", "P1", "2026-03-10 08:30:00", 1, 0.1);
  consoletest::FakeClock clock(QDateTime(QDate(2026, 3, 11), QTime(12, 0)).toSecsSinceEpoch());
  doc_.SetConnectString("ODBC;" + odbc_.DriverConnect());
  auto sheet = Sheet();
  sheet->show();
  auto* page = qobject_cast<CDBMaintenanceLog*>(sheet->GetPage(1));
  ASSERT_TRUE(page);
  sheet->SetActivePage(1);
  QCoreApplication::processEvents();
  page->DateEdit()->setDate(QDate(2026, 3, 1));
  for (QRadioButton* mode : {page->PurgeBefore(), page->PurgeAll()})
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      SCOPED_TRACE(mode->text().toStdString() + " key " + std::to_string(key));
      mode->setChecked(true);
      BoxAnswers answers({BoxAnswers::Key(key), BoxAnswers::Click(QMessageBox::Ok)});
      EXPECT_EQ(page->OnPurge(), -1);
      ASSERT_EQ(answers.texts.size(), 1u);
      EXPECT_TRUE(answers.texts[0].startsWith(QStringLiteral("Are"))) << answers.texts[0].toStdString();
      EXPECT_EQ(Count("SELECT COUNT(*) FROM JobLog"), 3);
    }
  page->PurgeBefore()->setChecked(true);
  BoxAnswers answers({BoxAnswers::Click(QMessageBox::Ok), BoxAnswers::Key(Qt::Key_Return)});
  EXPECT_NE(page->OnPurge(), -1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM JobLog"), 1);
  ASSERT_EQ(answers.texts.size(), 2u);
  EXPECT_EQ(answers.texts[1], QStringLiteral("2 print transactions were purged."));
}

TEST_F(MaintenanceTest, ProgressDialogOnAnEmptyLogClosesAtOnceAndCancelEndsIt) {
  CPurgeProgressDlg empty("ODBC;" + odbc_.DriverConnect(), 2000000000, nullptr);
  empty.setAttribute(Qt::WA_DontShowOnScreen);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(empty.exec(), QDialog::Accepted);
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_EQ(empty.Progress()->value(), 1000);

  // A failing purge (no such database) says what failed, with the database's reason, and stays
  // open until closed.
  CPurgeProgressDlg failing("ODBC;DRIVER=NoSuchDriver", 0, nullptr);
  failing.setAttribute(Qt::WA_DontShowOnScreen);
  QString how;
  QObject::connect(&failing, &CPurgeProgressDlg::purgeEnded, [&](const QString& h) {
    how = h;
    EXPECT_TRUE(failing.Status()->isVisibleTo(&failing));
    EXPECT_TRUE(failing.Status()->text().startsWith(QStringLiteral("The job log could not be purged")));
    EXPECT_GT(failing.Status()->text().indexOf(QStringLiteral("\n\n")), 0);
    EXPECT_FALSE(failing.Progress()->isVisibleTo(&failing));
    consoletest::Screenshot(&failing, "purge-progress");
    failing.CancelButton()->click();
  });
  EXPECT_EQ(failing.exec(), QDialog::Rejected);
  EXPECT_EQ(how, QStringLiteral("failed"));
  EXPECT_TRUE(failing.CancelRequested());
}

}  // namespace
