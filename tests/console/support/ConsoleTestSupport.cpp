/*
 * Builds the surroundings a console test runs in and undoes them through destructors when the test
 * ends. Two pieces are ready before main: the process-wide driver folder, and a prompter that
 * fails the test on a question nobody scripted. The per-test classes sit on top of these: a
 * constructor swaps in an environment variable, a prompter or a clock and the destructor takes it
 * out again, so nested scopes must end in reverse order. The widget helpers run on the GUI thread,
 * where timers and paints advance only while events are processed; HeldUserRow alone starts a
 * thread of its own.
 */
#include "console/support/ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <odbcinst.h>

#include "console/CHaldconApp.h"
#include "console/Clock.h"
#include "console/support/TextFit.h"
#include "db/DbHelpers.h"
#include "db/EscapeSqlQuote.h"
#include "db/Schema.h"
#include "db/Upgrade.h"
#include "platform/odbc/SqlText.h"

#ifndef HALD_CONSOLE_SCREENSHOT_DIR
// Used when the build defines no folder: relative, so pictures then land under the current
// directory.
#define HALD_CONSOLE_SCREENSHOT_DIR "screenshots"
#endif

namespace consoletest {

namespace {

std::string Quote(const std::string& text) { return "'" + EscapeSqlQuote(text) + "'"; }
// Costs and balances are written with four decimals, so a test value finer than 0.0001 does not
// reach the database as given.
std::string Num(double v) { return odbc::FormatFixed(v, 4); }
std::string Int(long long v) { return odbc::FormatInt(v); }

// The driver library beside the one unixODBC knows, as scripts/lib.sh finds it.
std::string DriverPath(const char* name) {
  // The first folder that holds the library wins. When none does, the bare name is returned and
  // finding the library is left to the loader's own search path.
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc"}) {
    std::string p = std::string(dir) + "/" + name;
    if (std::filesystem::exists(p)) return p;
  }
  return name;
}

// unixODBC reads ODBCSYSINI once per process and keeps answers from odbc.ini for a while, so
// every test of a process shares one folder for the drivers and the system data sources, made
// before the first ODBC call and kept until the process ends; each test empties its odbc.ini.
struct ProcessOdbc {
  std::filesystem::path folder;
  ProcessOdbc() {
    // HALD_TEST_TMP counts only when it is set and not empty; otherwise the system's temporary
    // folder is used. The process id in the folder name keeps test programs running at the same
    // time apart.
    const char* base = std::getenv("HALD_TEST_TMP");
    folder = std::filesystem::path(base && *base ? base : std::filesystem::temp_directory_path().string()) /
             ("console-test-odbc-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ODBCSYSINI points anyone at it. The section names are what connection strings and
    // data sources refer to, as in DRIVER=SQLite3.
    std::ofstream((folder / "odbcinst.ini").string())
        << "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" << DriverPath("libsqlite3odbc.so")
        << "\nThreading=2\n\n"
        << "[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver\nDriver=" << DriverPath("psqlodbcw.so") << "\n";
    std::ofstream((folder / "odbc.ini").string()) << "";
    setenv("ODBCSYSINI", folder.string().c_str(), 1);
  }
  ~ProcessOdbc() {
    // The overload with an error code does not throw for a file system error, which would end the
    // process if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};
const ProcessOdbc& TheProcessOdbc() {
  // A function's static is built on the first call, so code that runs during static initialisation
  // gets a finished object whatever the order of the initialisers.
  static const ProcessOdbc odbc;
  return odbc;
}
// Before main, so that no ODBC call of any test can come first.
const bool kProcessOdbcReady = (TheProcessOdbc(), true);

// A message box or file dialog no test answered would wait for a person: it fails the test and
// is cancelled instead.
class UnexpectedPrompter : public console::Prompter {
 public:
  int Message(const console::MessageRequest& r) override {
    ADD_FAILURE() << "a message box nobody answers: " << r.text.toStdString();
    // The answer has to be one the box could give: a Yes/No box has no Cancel button, so it is
    // answered No.
    return r.buttons == console::Buttons::YesNo ? console::IDNO : console::IDCANCEL;
  }
  QString File(const console::FileRequest& r) override {
    ADD_FAILURE() << "a file dialog nobody answers: " << r.caption.toStdString();
    return QString();
  }
};
std::shared_ptr<console::Prompter> Unexpected() {
  static const std::shared_ptr<console::Prompter> prompter = std::make_shared<UnexpectedPrompter>();
  return prompter;
}
// Before main too: a fixture's prompter, made before the test calls EnsureApplication, stays.
const bool kUnexpectedReady = (console::SetPrompter(Unexpected()), true);

}  // namespace

void ForgetOdbcIniAnswers() {
  // Writing through the installer empties its cache of odbc.ini answers; the section written is
  // a scratch file's own.
  const std::string scratch = (TheProcessOdbc().folder / "forget.ini").string();
  // A null key together with a null value asks the installer to delete the section, so no entry is
  // left behind in the scratch file.
  SQLWritePrivateProfileString("Forget", nullptr, nullptr, scratch.c_str());
}

void EnsureApplication() {
  // The lambda runs on the first call only; later calls find the pointer set. The application is
  // not deleted, so no widget or static destroyed at exit depends on its order of destruction.
  static QApplication* app = [] {
    if (!getenv("QT_QPA_PLATFORM")) {
      // One 1280x1024 screen, a common desktop (and the whole-program check's display), rather
      // than the offscreen platform's 800x800, which is smaller than the console's window.
      static const std::string config =
          (std::filesystem::temp_directory_path() / ("console-test-screen-" + std::to_string(getpid()) + ".json"))
              .string();
      // The file must be complete before QApplication is constructed, because the platform plugin
      // reads it then. The temporary stream closes it at the end of the statement.
      std::ofstream(config) << R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1280, "height": 1024, )"
                            << R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
      // Registered after config was constructed, so the handler runs before that string is
      // destroyed. Being static, config needs no capture, which a handler passed as a plain
      // function pointer could not have.
      std::atexit([] { std::filesystem::remove(config); });
      setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // be static and not locals of the lambda.
    static int argc = 1;
    static char name[] = "console-test";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    // Comes after the constructor, because on Unix QApplication adopts the locale of the
    // environment and would undo an earlier choice.
    UseCLocaleForNumbers();
    // A fixed family and size keep text widths, and with them the results of the text fit check,
    // from following the desktop's settings.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return a;
  }();
  (void)app;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // had_ tells a variable that was unset from one set to an empty string, so the destructor can
  // restore either state. The value is copied before setenv, which may invalidate the pointer
  // getenv returned.
  if (const char* v = std::getenv(name)) {
    had_ = true;
    old_ = v;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

// dir_ is declared before env_, so the folder exists when the variable names it, and on
// destruction the variable is restored before the folder goes.
TempProfile::TempProfile() : env_("HALD_REGISTRY_USER_DIR", dir_.file("registry")) {}

TempOdbc::TempOdbc(Varnholt varnholt) {
  std::ofstream(SystemIni()) << "";
  // Opening the stream creates the file even for Varnholt::Missing, so ODBCINI then names an
  // existing, empty file.
  std::ofstream user(dir_.file("user-odbc.ini"));
  userIni_ = std::make_unique<ScopedEnv>("ODBCINI", dir_.file("user-odbc.ini"));
  if (varnholt == Varnholt::Fixture) {
    dbFile_ = dir_.file("varnholt.db");
    user << "[Varnholt]\nDriver=SQLite3\nDescription=Varnholt Database\nDatabase=" << dbFile_ << "\nTimeout=10000\n";
    // Closed explicitly so that the section is on disk before any lookup; the stream would
    // otherwise hold it in its buffer until the constructor returns.
    user.close();
    odbc::Database db;
    // Connects by driver and file, not through the data source just written, so an answer kept
    // from an earlier test's "Varnholt" cannot lead to the wrong database.
    db.OpenEx(DriverConnect(), odbc::Database::noOdbcDialog);
    // The delivered schema comes first and the upgrade then works on it, on the same connection;
    // db closes at the end of this block.
    ApplyDeliveredSchema(db);
    UpgradeDatabase(&db);
  }
  // Last, so that lookups after this point see both files as they were just written.
  ForgetOdbcIniAnswers();
}

TempOdbc::~TempOdbc() {
  // The data sources a test registered go with it.
  std::ofstream(SystemIni()) << "";
  // Reset here, not left to member destruction, so that ODBCINI has its old value by the time the
  // cached answers are dropped. dir_ still exists at this point and goes after the body.
  userIni_.reset();
  ForgetOdbcIniAnswers();
}

std::string TempOdbc::SystemIni() const { return (TheProcessOdbc().folder / "odbc.ini").string(); }

// With Varnholt::Missing no file was made and dbFile_ is empty, so the string names a database
// only for the fixture.
std::string TempOdbc::DriverConnect() const { return "DRIVER=SQLite3;Database=" + dbFile_ + ";Timeout=10000"; }

// Without a directory only the row is written. With one, the same name also becomes a key in three
// of its maps, which is why it must be spelled exactly as in the later DirectoryUser and
// DirectoryGroup calls.
FixtureBuilder& FixtureBuilder::PrintServer(const std::string& name, bool master) {
  Exec("INSERT INTO [PrintServers] ([ServerName], [Master]) VALUES (" + Quote(name) + ", " + (master ? "1" : "0") +
       ")");
  if (dir_) {
    dir_->lanGroups[name] = "WORKGROUP";
    dir_->localGroups[name];  // listed, with no groups or users yet
    dir_->users[name];
  }
  return *this;
}

// Touches the directory only; a quota row needs UserRow as well. For server PS1, user anna and
// group Staff, users["PS1"] gains anna and memberships["PS1\anna"] gains Staff. Groups are
// appended, so those of an earlier call stay.
FixtureBuilder& FixtureBuilder::DirectoryUser(const std::string& server, const std::string& name,
                                              const std::vector<std::string>& groups) {
  if (dir_) {
    dir_->users[server].push_back(name);
    auto& m = dir_->memberships[server + "\\" + name];
    m.insert(m.end(), groups.begin(), groups.end());
  }
  return *this;
}

FixtureBuilder& FixtureBuilder::DirectoryGroup(const std::string& server, const std::string& name) {
  if (dir_) dir_->localGroups[server].push_back(name);
  return *this;
}

FixtureBuilder& FixtureBuilder::UserRow(const std::string& domain, const std::string& name, const Quotas& q) {
  Exec("INSERT INTO [UserQuotas] ([DomainName], [UserName], [TrackPagesEnabled], [TotalPagesPrinted], "
       "[BalanceEnabled], [Balance], [DenyPagesEnabled], [DenyPagesCount], [Group]) VALUES (" +
       Quote(domain) + ", " + Quote(name) + ", " + Int(q.track) + ", " + Int(q.pages) + ", " +
       Int(q.balanceEnabled) + ", " + Num(q.balance) + ", " + Int(q.denyPages) + ", " + Int(q.denyPagesCount) +
       ", " + Quote(q.group) + ")");
  return *this;
}

// q.group is not used: the statement for a group row has no [Group] column.
FixtureBuilder& FixtureBuilder::GroupRow(const std::string& domain, const std::string& name, const Quotas& q) {
  Exec("INSERT INTO [GroupQuotas] ([DomainName], [GroupName], [TrackPagesEnabled], [TotalPagesPrinted], "
       "[BalanceEnabled], [Balance], [DenyPagesEnabled], [DenyPagesCount]) VALUES (" +
       Quote(domain) + ", " + Quote(name) + ", " + Int(q.track) + ", " + Int(q.pages) + ", " +
       Int(q.balanceEnabled) + ", " + Num(q.balance) + ", " + Int(q.denyPages) + ", " + Int(q.denyPagesCount) + ")");
  return *this;
}

// The arguments come server first, the columns printer first. Job logging and cost settings are
// fixed at 1; printer type, duplex discount and total expense at 0.
FixtureBuilder& FixtureBuilder::Printer(const std::string& server, const std::string& printer, double costPerPage,
                                        int pages) {
  Exec("INSERT INTO [Printers] ([Printer], [PrintServer], [CostPerPage], [TotalPagesPrinted], [LogJobs], "
       "[PrinterType], [CostSettings], [DuplexDiscount], [TotalExpense]) VALUES (" +
       Quote(printer) + ", " + Quote(server) + ", " + Num(costPerPage) + ", " + Int(pages) + ", 1, 0, 1, 0, 0)");
  return *this;
}

// Changes a row that must already exist. Where there is none for DefaultPrinter on *, the update
// matches nothing and adds nothing.
FixtureBuilder& FixtureBuilder::DefaultPrinter(double costPerPage) {
  Exec("UPDATE [Printers] SET [CostPerPage] = " + Num(costPerPage) +
       " WHERE [Printer] = 'DefaultPrinter' AND [PrintServer] = '*'");
  return *this;
}

FixtureBuilder& FixtureBuilder::Account(const std::string& name, double expense, int pages) {
  Exec("INSERT INTO [Project] ([ProjectName], [Expense], [TotalPagesPrinted]) VALUES (" + Quote(name) + ", " +
       Num(expense) + ", " + Int(pages) + ")");
  return *this;
}

FixtureBuilder& FixtureBuilder::JobLog(const std::string& user, const std::string& printer,
                                       const std::string& submitted, int pages, double cost) {
  // A job that printed (job state 1), as the reports count them.
  Exec("INSERT INTO [JobLog] ([UserName], [PrinterName], [TimeSubmitted], [TotalPages], [JobCost], [ZelJobState]) "
       "VALUES (" + Quote(user) + ", " + Quote(printer) + ", " + Quote(submitted) + ", " + Int(pages) + ", " +
       Num(cost) + ", 1)");
  return *this;
}

// The duplex discount is the same 0.5 for every paper type made here.
FixtureBuilder& FixtureBuilder::PaperType(const std::string& name, double width, double height, double grey,
                                          double color) {
  Exec("INSERT INTO [PaperTypes] ([Name], [Width], [Height], [GreyscaleCost], [ColorCost], [DuplexDiscount]) "
       "VALUES (" + Quote(name) + ", " + Num(width) + ", " + Num(height) + ", " + Num(grey) + ", " + Num(color) +
       ", 0.5)");
  return *this;
}

FixtureBuilder& FixtureBuilder::TrustedDomain(const std::string& domain) {
  Exec("INSERT INTO [TrustedDomains] ([DomainName]) VALUES (" + Quote(domain) + ")");
  return *this;
}

FixtureBuilder& FixtureBuilder::Setting(const std::string& attribute, const std::string& value) {
  // Deleting first lets a test set an attribute that the schema or an earlier call already filled,
  // without ending up with two rows for it.
  Exec("DELETE FROM [Configuration] WHERE [Attribute] = " + Quote(attribute));
  Exec("INSERT INTO [Configuration] ([Attribute], [Data]) VALUES (" + Quote(attribute) + ", " + Quote(value) + ")");
  return *this;
}

// Answers for messages and files share one queue and are used in the order they were given. A
// message answer is kept as its decimal number, a file answer with the prefix "file:", so each
// kind of prompt can tell whether the next one is meant for it.
ScriptedPrompter& ScriptedPrompter::Answer(int result) {
  answers_ << QString::number(result);
  return *this;
}

ScriptedPrompter& ScriptedPrompter::AnswerFile(const QString& path) {
  answers_ << (QStringLiteral("file:") + path);
  return *this;
}

// The question is recorded and both hooks run before the queue is looked at, so a hook can inspect
// the question and still queue its answer.
int ScriptedPrompter::Message(const console::MessageRequest& r) {
  asked_.push_back({false, r.id, r.text, r.caption, r.buttons, r.icon});
  if (onAsk_) onAsk_(asked_.back());
  if (whileAsking_) whileAsking_();
  if (!grabFolder_.empty()) {
    // The box is built only for its picture and is not executed, so nothing waits. A message with
    // id 12 is saved as message-12.png in the folder.
    auto box = console::MakeMessageBox(r);
    Screenshot(box.get(), grabFolder_ + "/message-" + std::to_string(r.id));
  }
  // A file answer at the head stays queued for the next file dialog while this message gets the
  // cancelling answer.
  if (answers_.isEmpty() || answers_.first().startsWith(QStringLiteral("file:")))
    return r.buttons == console::Buttons::YesNo ? console::IDNO : console::IDCANCEL;
  return answers_.takeFirst().toInt();
}

QString ScriptedPrompter::File(const console::FileRequest& r) {
  asked_.push_back({true, 0, QString(), r.caption, console::Buttons::Ok, console::Icon::None});
  // The mirror case: a message answer at the head is left in place and the dialog counts as
  // cancelled. The hooks of Message do not run for files.
  if (answers_.isEmpty() || !answers_.first().startsWith(QStringLiteral("file:"))) return QString();
  // Drops the five characters of "file:". An answer queued with an empty path leaves an empty
  // string, which reads as cancelled.
  return answers_.takeFirst().mid(5);
}

std::vector<int> ScriptedPrompter::MessageIds() const {
  std::vector<int> ids;
  for (const auto& a : asked_)
    if (!a.file) ids.push_back(a.id);
  return ids;
}

// The current prompter is read in the initialiser list, before the body replaces it, and is held
// by shared ownership until the destructor puts it back.
PromptScope::PromptScope() : prompter_(std::make_shared<ScriptedPrompter>()), outer_(console::CurrentPrompter()) {
  console::SetPrompter(prompter_);
}
// A scope inside another (a test's own inside its fixture's) gives the questions back to the outer one.
PromptScope::~PromptScope() { console::SetPrompter(outer_); }

// The installed function holds its own share of the number, so Set and Advance are seen at the
// next reading, and a copy of the function stays valid after this object is gone.
FakeClock::FakeClock(std::int64_t now) : now_(std::make_shared<std::int64_t>(now)) {
  auto n = now_;
  console::SetClock([n] { return *n; });
}
// No earlier clock is remembered, unlike in PromptScope, so use one FakeClock at a time.
FakeClock::~FakeClock() { console::SetClock(nullptr); }

std::string Screenshot(QWidget* widget, const std::string& name) {
  widget->ensurePolished();
  // A hidden widget has no final layout yet. It is sized to its contents and shown without
  // appearing on screen, and it stays shown afterwards; a visible one keeps the size the test gave
  // it.
  if (!widget->isVisible()) {
    widget->adjustSize();
    widget->setAttribute(Qt::WA_DontShowOnScreen, true);
    widget->show();
  }
  // Delivers the pending layout and resize events, without which both the picture and the text
  // check would work on old geometry.
  QApplication::processEvents();
  // Pictures at another scale (QT_SCALE_FACTOR) go beside the plain ones.
  const qreal scale = widget->devicePixelRatioF();
  // At scale 2 the folder is "screenshots-x2", at 1.5 "screenshots-x1.5".
  const std::string folder =
      std::string(HALD_CONSOLE_SCREENSHOT_DIR) + (scale == 1 ? "" : "-x" + QString::number(scale).toStdString());
  const std::string path = folder + "/" + name + ".png";
  // The parent of the whole path is created, not just the folder, because a name may contain a
  // slash.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  widget->grab().save(QString::fromStdString(path));
  // Whatever a picture is taken of must show its texts whole.
  const std::vector<picturecheck::Finding> cut = picturecheck::CutTexts(widget);
  if (!cut.empty())
    ADD_FAILURE() << "cut or covered text in " << name << ":\n" << picturecheck::Describe(cut).toStdString();
  return path;
}

// Shared by the holder and its fallback thread. The mutex guards released and the commit, so
// whichever side comes first commits and the other finds the work done.
struct HeldUserRow::State {
  std::unique_ptr<odbc::Database> conn;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::thread fallback;
  void Release() {
    std::lock_guard<std::mutex> lock(m);
    if (released) return;
    conn->CommitTrans();
    released = true;
    cv.notify_all();
  }
};

HeldUserRow::HeldUserRow(std::unique_ptr<odbc::Database> conn, const std::string& userName, double charge, int ms)
    : state_(std::make_shared<State>()) {
  state_->conn = std::move(conn);
  // The transaction must be open before the UPDATE; otherwise the change would be committed at
  // once and hold no lock. The condition is on the user name alone, so rows of that name in
  // several domains are all charged.
  state_->conn->BeginTrans();
  state_->conn->ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = [Balance] - " + odbc::FormatFixed(charge, 2) +
                           " WHERE [UserName] = '" + EscapeSqlQuote(userName) + "'");
  // Started last, so the constructor has finished with the connection before another thread may
  // commit on it.
  state_->fallback = std::thread([state = state_, ms] {
    {
      std::unique_lock<std::mutex> lock(state->m);
      // The predicate covers a Release that came before the wait began as well as spurious
      // wakeups. The inner block ends the lock before Release below, which takes the same
      // non-recursive mutex and would deadlock.
      if (state->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->released; })) return;
    }
    state->Release();
  });
}

HeldUserRow::~HeldUserRow() {
  // Releasing first wakes the thread, so the join does not sit out the rest of ms. The join is
  // required: destroying a joinable thread ends the process.
  state_->Release();
  state_->fallback.join();
}

void HeldUserRow::Release() { state_->Release(); }

struct BatchWatch::State : QObject {
  QWidget* window = nullptr;
  std::function<void(QWidget*)> onDialog;
  QTimer timer;
  int paints = 0;
  bool sawDialog = false;
  bool eventFilter(QObject*, QEvent* e) override {
    // Counts paints of the window itself, not of its children. Returning false lets every event go
    // on to the window.
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

BatchWatch::BatchWatch(QWidget* window, std::function<void(QWidget* dialog)> onDialog)
    : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->window = window;
  s->onDialog = std::move(onDialog);
  window->installEventFilter(s);
  QObject::connect(&s->timer, &QTimer::timeout, s, [s] {
    // update() only requests a paint. It arrives when the window's thread processes events, so a
    // blocked thread shows as a count that stands still.
    s->window->update();
    auto* dialog = s->window->findChild<QWidget*>(QStringLiteral("BatchProgress"));
    if (!s->sawDialog && dialog && dialog->isVisible()) {
      // Set before the callback, which may itself run an event loop in which this timer fires
      // again.
      s->sawDialog = true;
      if (s->onDialog) s->onDialog(dialog);
    }
  });
  s->timer.start(20);
}

// The window is used here, so it must outlive the watch. The timer stops with the state that owns
// it.
BatchWatch::~BatchWatch() { state_->window->removeEventFilter(state_.get()); }

int BatchWatch::Paints() const { return state_->paints; }

bool BatchWatch::SawDialog() const { return state_->sawDialog; }

bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  // The condition is tested before the time, so one that holds at once succeeds even with ms 0,
  // and one that came true during the last round still counts.
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Gives the processor up for a moment so that other threads can make the progress being waited
    // for.
    QThread::msleep(1);
  }
  return true;
}

std::optional<QPoint> LinkPoint(QTextBrowser* browser, const QString& href) {
  QTextDocument* doc = browser->document();
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorHref() != href) continue;
      QTextCursor c(doc);
      // One character into the link: a fragment at position 40 gives cursor position 41, whose
      // rectangle lies between the first and second characters. At the start itself the point
      // would sit on the link's edge. The first match wins, and it can lie outside the visible
      // part of a scrolled page.
      c.setPosition(it.fragment().position() + 1);
      return browser->cursorRect(c).center();
    }
  return std::nullopt;
}

}  // namespace consoletest
