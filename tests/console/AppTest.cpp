// The console's start: the data source "Varnholt" opened, set up on a first run or refused with
// one message, the main window with its title and commands, help, About, the profile, and the C
// locale for every number the console stores.
#include <gtest/gtest.h>

#include <QTest>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/CHaldconApp.h"
#include "console/CHaldconDoc.h"
#include "console/CMainFrame.h"
#include "console/CommandIds.h"
#include "console/ConsoleStrings.h"
#include "console/Profile.h"
#include "console/UrlOpener.h"
#include "console/mainframe/ToolbarArt.h"
#include "console/support/ConsoleTestSupport.h"
#include "db/CDBVer.h"
#include "db/DbHelpers.h"
#include "db/Upgrade.h"
#include "platform/odbc/DataSources.h"
#include "support/TestDb.h"

using consoletest::PromptScope;
using consoletest::TempOdbc;
using consoletest::TempProfile;

namespace {

// Starts the console's application object inside the test program and checks what the user would
// see. The fixture gives each test a private profile and a fake directory; TempOdbc adds a private
// driver configuration, and PromptScope records messages and plays the answers, so both have to
// exist before InitInstance runs. The parametrised suite prepares a missing or unusable data
// source, starts the console, compares the messages and, after a successful start, examines the
// new database. The last test asks about the database file from a child process, because the
// answer depends on the user who asks.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consoletest::EnsureApplication();
    dir_ = std::make_shared<platform::FakeDirectory>();
    platform::SetDirectory(dir_);
  }
  void TearDown() override { platform::SetDirectory(nullptr); }
  bool GroupsLoaded(CHaldconApp& app) {
    // The group list is loaded by another thread and may arrive after InitInstance has returned,
    // so the state is polled rather than read once.
    return consoletest::WaitUntil([&] { return app.Document()->Groups().IsLoaded(); });
  }
  TempProfile profile_;
  std::shared_ptr<platform::FakeDirectory> dir_;
};

TEST_F(AppTest, StartsOnTheDataSourceWithTitleAndCommands) {
  TempOdbc odbc;
  // Declared before the application, so that it catches the messages of the start and is still
  // there while the application is destroyed.
  PromptScope prompts;
  CHaldconApp app;
  ASSERT_TRUE(app.InitInstance());
  EXPECT_TRUE(prompts->Asks().empty());
  CMainFrame* frame = app.MainFrame();
  ASSERT_TRUE(frame && frame->isVisible());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Varnholt 6.0.0.107"));
  EXPECT_EQ(frame->geometry(), QRect(100, 100, 1009, 657));
  EXPECT_TRUE(GroupsLoaded(app));
  // The commands of the main menu and whether they are enabled on the users page.
  struct Command {
    int id;
    bool enabled;
  };
  const Command commands[] = {{cmd::ID_AUTOMATIC_UPDATE, true}, {cmd::ID_APP_EXIT, true},
                              {cmd::ID_HELP_FINDER, true},      {cmd::ID_APP_ABOUT, true},
                              {cmd::ID_VIEW_STATUS_BAR, true},  {cmd::ID_VIEW_TOOLBAR, true},
                              {cmd::ID_CUSTOMIZE_TOOLBAR, true}};
  for (const auto& c : commands) {
    EXPECT_TRUE(frame->HasMenuCommand(c.id)) << c.id;
    EXPECT_EQ(frame->CommandState(c.id).enabled, c.enabled) << c.id;
  }
  frame->ShowProgress(4);
  frame->SetProgressPos(2);
  consoletest::Screenshot(frame, "console/main-window");
  frame->HideProgress();
  // Help of every kind opens the one user guide.
  std::vector<QUrl> opened;
  // Takes the place of the browser. It holds a reference to the local vector, so it has to be
  // removed again before the test ends.
  console::SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  for (int id : {cmd::ID_HELP, cmd::ID_HELP_FINDER, cmd::ID_DEFAULT_HELP}) EXPECT_TRUE(app.OnCommand(id));
  QTest::keyClick(frame->GetView(), Qt::Key_F1);
  console::SetUrlOpener(nullptr);
  // Three commands and one press of F1, each opening the guide once.
  ASSERT_EQ(opened.size(), 4u);
  for (const auto& url : opened) EXPECT_EQ(url, CHaldconApp::UserGuideUrl());
  EXPECT_TRUE(CHaldconApp::UserGuideUrl().isValid());
  // Without a browser, help says so and where the guide is, instead of doing nothing.
  EXPECT_TRUE(prompts->Asks().empty());
  console::SetUrlOpener([](const QUrl&) { return false; });
  QTest::keyClick(frame->GetView(), Qt::Key_F1);
  console::SetUrlOpener(nullptr);
  ASSERT_EQ(prompts->MessageIds(), std::vector<int>{strings::IDS_NO_BROWSER});
  EXPECT_TRUE(prompts->Asks().back().text.contains(CHaldconApp::UserGuideUrl().toString()));
}

TEST_F(AppTest, AboutAndAutomaticUpdate) {
  // Made without a parent, so no Qt object would delete the dialog; the unique_ptr owns it.
  std::unique_ptr<QDialog> about(CHaldconApp::MakeAboutDialog(nullptr));
  EXPECT_EQ(about->windowTitle(), QStringLiteral("About Varnholt"));
  auto* line = about->findChild<QLabel*>(QStringLiteral("1101"));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text(), QStringLiteral("Varnholt Version 6.0.0.107"));
  consoletest::Screenshot(about.get(), "console/about");
  // The console's own icon, as its windows carry it.
  auto* icon = about->findChild<QLabel*>(QStringLiteral("icon"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->pixmap().toImage(), mainframe::DrawAppIcon().pixmap(32, 32).toImage());

  std::unique_ptr<QDialog> sheet(CHaldconApp::MakeAutomaticUpdateSheet(nullptr));
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Automatic Update"));
  auto* pages = sheet->findChild<QTabWidget*>(QStringLiteral("Pages"));
  ASSERT_TRUE(pages);
  // Fatal, because widget(0) of an empty tab widget is null and the next line would dereference
  // it.
  ASSERT_EQ(pages->count(), 1);
  EXPECT_EQ(pages->widget(0)->objectName(), QStringLiteral("CUpdateServerPage"));
}

TEST_F(AppTest, ProfileValuesUnderTheRootKey) {
  EXPECT_EQ(console::ProfileRoot(), "Software\\Brayfield\\Varnholt");
  EXPECT_EQ(console::GetProfileInt("UsersPage", "SortColumn", 3), 3);
  EXPECT_EQ(console::GetProfileString("UsersPage", "Missing", "dflt"), "dflt");
  ASSERT_TRUE(console::WriteProfileInt("UsersPage", "SortColumn", -2));
  ASSERT_TRUE(console::WriteProfileString("Settings", "Name", "Jürgen's"));
  // The zero byte at the front would end the value at once if it were handled as text, and 0xFF
  // can occur in no UTF-8 text.
  const std::vector<std::uint8_t> blob = {0, 1, 0xFF, 0x80};
  ASSERT_TRUE(console::WriteProfileBinary("Bf38092j6594-Summary", "Bars", blob));
  EXPECT_EQ(console::GetProfileInt("usersPAGE", "sortcolumn", 0), -2);  // names without case
  EXPECT_EQ(console::GetProfileString("Settings", "Name"), "Jürgen's");
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(console::GetProfileBinary("Bf38092j6594-Summary", "Bars", back));
  EXPECT_EQ(back, blob);
  // A value of another type reads as missing.
  EXPECT_EQ(console::GetProfileInt("Settings", "Name", 42), 42);
  EXPECT_FALSE(console::GetProfileBinary("UsersPage", "SortColumn", back));
  // Everything went to the private hive.
  EXPECT_FALSE(std::filesystem::is_empty(profile_.dir().path()));
}

// Qt took the locale of the environment; the numbers the console writes stay in the C locale.
TEST_F(AppTest, NumbersStoredInTheCLocale) {
  HALD_REQUIRE_LOCALE("de_DE.UTF-8");
  TempOdbc odbc;
  // German uses a comma as decimal sign, so 0.5 would print as "0,50". UseCLocaleForNumbers has to
  // come after this call, because LC_ALL sets the number category as well.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  UseCLocaleForNumbers();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 0.5);
  EXPECT_STREQ(text, "0.50");
  CHaldconDoc doc;
  ASSERT_TRUE(doc.OnNewDocument());
  // 0.125 is an exact binary fraction, so it goes to text and back without rounding and can be
  // compared for equality.
  ASSERT_TRUE(doc.Config().SetDouble("fTestRate", 0.125));
  EXPECT_EQ(doc.Config().GetString("fTestRate"), "0.125");
  EXPECT_EQ(doc.Config().GetDouble("fTestRate"), 0.125);
  std::setlocale(LC_ALL, "C");
}

// The start of a console whose data source is missing, refused or broken. Each case runs in a
// process of its own (the driver manager keeps what it read of the configuration).
struct StartCase {
  const char* name;
  // Missing, NoFolder and NotSqlite leave the data source undefined and differ in the file the
  // user is then offered to pick; the other four write a source to the user's ini file that the
  // console cannot work with.
  enum Setup { Missing, Unopenable, Broken, NotSqlite, NoFolder, Locked, NoDriver } setup;
  // NewFile accepts the offer of a set-up and picks a file, Cancel accepts it but leaves the file
  // dialog without a choice, and NoAnswer prepares nothing because no question is expected.
  enum Answer { NewFile, Cancel, NoAnswer } answer;
  bool started;
  std::vector<int> messages;
  const char* says = nullptr;  // the last message holds this (with $FILE for the database file)
};

// Adds WithParamInterface to the fixture, since TestWithParam would bring in a second
// ::testing::Test base beside the one of AppTest.
class DataSourceStartTest : public AppTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DataSourceStartTest, Start) {
  // True where the case has already run in its own process; the rest of the body is for that
  // process.
  if (testdb::RanInOwnProcess()) return;
  const StartCase& c = GetParam();
  TempOdbc odbc(TempOdbc::Varnholt::Missing);
  testutil::TempDir files;
  // For NoFolder the parent folder is never created, so no database can be made there. The other
  // name has a blank in it, which the ini entry and the connect string must both carry.
  const std::string newFile =
      files.file(c.setup == StartCase::NoFolder ? "no such folder/varnholt.db" : "new folder/varnholt.db");
  std::filesystem::create_directories(files.file("new folder"));
  if (c.setup == StartCase::Unopenable) {
    std::ofstream(odbc.UserIni()) << "[Varnholt]\nDriver=SQLite3\nDatabase=" << files.file("no/such/dir/x.db")
                                  << "\n";
  } else if (c.setup == StartCase::Broken) {
    // A database the upgrade cannot work on: no version and no PrintServers table.
    const std::string broken = files.file("broken.db");
    std::ofstream(odbc.UserIni()) << "[Varnholt]\nDriver=SQLite3\nDatabase=" << broken << "\n";
    odbc::Database db;
    // Opening the file creates it. This connection ends with the branch, unlike holder below,
    // which has to stay open throughout the start.
    ASSERT_TRUE(db.OpenEx("DRIVER=SQLite3;Database=" + broken, odbc::Database::noOdbcDialog));
    db.ExecuteNative("CREATE TABLE Junk (x INTEGER)");
  } else if (c.setup == StartCase::NotSqlite) {
    std::ofstream(newFile) << "just some text, not a database\n";
  } else if (c.setup == StartCase::NoDriver) {
    std::ofstream(odbc.UserIni()) << "[Varnholt]\nDriver=NoSuchDriver\nDatabase=" << files.file("x.db") << "\n";
  }
  // Another program holds the database for writing while the console starts.
  odbc::Database holder;
  const std::string lockedFile = files.file("locked.db");
  if (c.setup == StartCase::Locked) {
    std::ofstream(odbc.UserIni()) << "[Varnholt]\nDriver=SQLite3\nDatabase=" << lockedFile << "\n";
    ASSERT_TRUE(holder.OpenEx("DRIVER=SQLite3;Database=" + lockedFile, odbc::Database::noOdbcDialog));
    holder.ExecuteNative("CREATE TABLE Junk (x INTEGER)");
    // Takes SQLite's write lock at once instead of at the first write, and keeps it until the
    // ROLLBACK that follows the start.
    holder.ExecuteNative("BEGIN IMMEDIATE");
  }
  PromptScope prompts;
  prompts->GrabMessagesTo("console/start-" + std::string(c.name));
  if (c.answer == StartCase::NewFile) prompts->Answer(console::IDOK).AnswerFile(QString::fromStdString(newFile));
  if (c.answer == StartCase::Cancel) prompts->Answer(console::IDOK).AnswerFile(QString());

  auto app = std::make_unique<CHaldconApp>();
  EXPECT_EQ(app->InitInstance(), c.started);
  EXPECT_EQ(prompts->MessageIds(), c.messages);
  if (c.says && !prompts->Asks().empty()) {
    QString says = QString::fromUtf8(c.says);
    says.replace(QStringLiteral("$FILE"), QString::fromStdString(c.setup == StartCase::Locked ? lockedFile
                                                                    : files.file("no/such/dir/x.db")));
    EXPECT_NE(prompts->Asks().back().text.indexOf(says), -1) << prompts->Asks().back().text.toStdString();
  }
  if (c.setup == StartCase::Locked) holder.ExecuteNative("ROLLBACK");
  if (!c.started) {
    EXPECT_FALSE(app->MainFrame());
    // A set-up that failed leaves no data source behind.
    if (c.setup == StartCase::NoFolder || c.setup == StartCase::NotSqlite) {
      for (const std::string& path : {odbc.SystemIni(), odbc.UserIni()}) {
        std::ifstream f(path);
        // Reads the whole file; one that does not exist gives an empty text and passes the check.
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("[Varnholt]"), std::string::npos) << path;
      }
    }
    return;
  }
  // The new data source names the chosen file and the database is at the current version.
  std::ifstream system(odbc.SystemIni());
  // Only first-run gets this far, being the one case that expects the start to succeed.
  const std::string ini((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
  EXPECT_NE(ini.find("[Varnholt]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Database=" + newFile), std::string::npos) << ini;
  odbc::Database db;
  ASSERT_TRUE(db.OpenEx(SqliteConnectString(newFile), odbc::Database::noOdbcDialog));
  CDBVer version(&db);
  version.m_strFilter = "[Attribute] = 'DB_VERSION'";
  ASSERT_TRUE(version.Open());
  ASSERT_FALSE(version.IsEOF());
  EXPECT_EQ(version.m_Data, std::to_string(kCurrentDbVersion));
  // The first set-up a database made by haldsetup gets: what a site needs before its jobs are
  // priced (paper types, "Default" for any other size and "Plotter" among them) and let go.
  auto scalar = [&db](const std::string& sql) {
    odbc::Statement st(db);
    std::string out;
    if (SQL_SUCCEEDED(SQLExecDirect(st.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQLFetch(st.get()) == SQL_SUCCESS) {
      char buf[256] = {};
      SQLLEN len = 0;
      SQLGetData(st.get(), 1, SQL_C_CHAR, buf, sizeof buf, &len);
      out = buf;
    }
    return out;
  };
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PaperTypes WHERE Name IN ('Default', 'Plotter', 'A4', 'Letter')"), "4");
  // Equal counts mean that no paper type is left without a price above 0, in grey or in colour.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PaperTypes WHERE GreyscaleCost > 0 AND ColorCost > 0"),
            scalar("SELECT COUNT(*) FROM PaperTypes"));
  EXPECT_EQ(scalar("SELECT Data FROM Configuration WHERE Attribute = 'nPausedJobCleanupInterval'"), "600000");
  EXPECT_EQ(scalar("SELECT CostPerPage FROM Printers WHERE Printer = 'DefaultPrinter'"), "0.1");
  EXPECT_TRUE(GroupsLoaded(*app));
  EXPECT_EQ(app->MainFrame()->windowTitle(), CHaldconApp::Title());
}

// In first-run the second message names the paper types, in cancelled nothing more is said once
// the file dialog is left, and in not-sqlite and no-folder the second message reports the failed
// set-up.
const StartCase kStartCases[] = {
    {"first-run", StartCase::Missing, StartCase::NewFile, true,
     {strings::IDS_DATASOURCE_MISSING, strings::IDS_FIRST_SETUP}, "paper types (PaperTypes)"},
    {"cancelled", StartCase::Missing, StartCase::Cancel, false, {strings::IDS_DATASOURCE_MISSING}},
    {"unopenable", StartCase::Unopenable, StartCase::NoAnswer, false, {strings::IDS_DATASOURCE_UNUSABLE},
     "The database file $FILE does not exist."},
    {"locked", StartCase::Locked, StartCase::NoAnswer, false, {strings::IDS_DATABASE_LOCKED},
     "The Varnholt database $FILE is locked by another program"},
    {"no-driver", StartCase::NoDriver, StartCase::NoAnswer, false, {strings::IDS_DATASOURCE_UNUSABLE},
     "The ODBC driver of the data source could not be loaded"},
    {"upgrade-fails", StartCase::Broken, StartCase::NoAnswer, false, {strings::IDS_UPGRADE_FAILED}},
    {"not-sqlite", StartCase::NotSqlite, StartCase::NewFile, false,
     {strings::IDS_DATASOURCE_MISSING, strings::IDS_DATASOURCE_FAILED}},
    {"no-folder", StartCase::NoFolder, StartCase::NewFile, false,
     {strings::IDS_DATASOURCE_MISSING, strings::IDS_DATASOURCE_FAILED}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataSourceStartTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "first-run" becomes "first_run".
                           for (auto& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace

namespace {

// What a user who is not root is told about the database file, asked in a child that runs as
// "nobody" (root may read everything).
std::string ProblemForNobody(const std::string& file) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Giving up root cannot be taken back within a process, so it happens in a child that answers
  // through the pipe and ends.
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Stays as it is if giving up root fails. It matches no expected text, so the case then fails
    // instead of passing with root's view of the file.
    std::string said = "setuid failed";
    // The user id goes last, because without root the process may no longer change its groups. The
    // supplementary groups are dropped as well, since one of them could still open the file.
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0)
      said = DatabaseFileProblem(file).toStdString();
    (void)!write(fds[1], said.data(), said.size());
    // Skips the exit handlers and stream buffers inherited from the test program, which would
    // otherwise run or be written a second time.
    _exit(0);
  }
  // The read loop ends only when no write end is open any more, and this process holds a copy of
  // its own.
  close(fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return said;
}

TEST(DatabaseFileProblemTest, SaysWhatKeepsThisUserFromTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  testutil::TempDir files;
  namespace fs = std::filesystem;
  // For a user who is neither the owner nor in the group, the last digit of a mode counts. In
  // folder-closed the file has 6, read and write, but the folder has 5, without write, and SQLite
  // needs to create its journal beside the database.
  const struct {
    const char* name;
    fs::perms folder, file;
    bool exists;
    const char* says;  // "" when nothing stops the user
  } cases[] = {
      {"private", fs::perms(0750), fs::perms(0640), true, "may not read and write the database file"},
      {"read-only", fs::perms(0755), fs::perms(0644), true, "may not read and write the database file"},
      {"folder-closed", fs::perms(0755), fs::perms(0666), true, "or its folder"},
      {"open", fs::perms(0777), fs::perms(0666), true, ""},
      {"missing", fs::perms(0777), fs::perms(0666), false, "does not exist"},
  };
  // All the cases lie below this folder, so the other user must be able to pass through it;
  // otherwise the rights set for each case would not be what decides.
  fs::permissions(files.path(), fs::perms(0755));
  for (const auto& c : cases) {
    const fs::path folder = fs::path(files.path()) / c.name;
    fs::create_directories(folder);
    const fs::path db = folder / "varnholt.db";
    if (c.exists) std::ofstream(db) << "";
    if (c.exists) fs::permissions(db, c.file);
    // Set explicitly, as file, because the modes given at creation are narrowed by the umask.
    fs::permissions(folder, c.folder);
    const std::string said = ProblemForNobody(db.string());
    if (*c.says == 0)
      EXPECT_EQ(said, "") << c.name;
    else
      EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    if (*c.says && std::string(c.says) != "does not exist") EXPECT_NE(said.find(db.string()), std::string::npos);
  }
  // Root itself is never stopped.
  EXPECT_EQ(DatabaseFileProblem((fs::path(files.path()) / "private" / "varnholt.db").string()).toStdString(), "");
}

}  // namespace
