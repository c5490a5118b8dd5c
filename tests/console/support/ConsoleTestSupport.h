#pragma once
// What every console test shares: one offscreen QApplication for the process, a temporary
// profile hive, a temporary ODBC configuration with the data source "Varnholt" on an SQLite
// database of the current schema, a builder for database rows and directory entries, a prompter
// that answers message boxes and file dialogs from a script, and a clock a test sets.
#include <QPoint>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/Prompts.h"
#include "platform/directory/FakeDirectory.h"
#include "platform/odbc/Database.h"
#include "support/TestUtil.h"

class QWidget;

class QTextBrowser;

namespace consoletest {

// The process's QApplication (offscreen unless QT_QPA_PLATFORM says otherwise, DejaVu fonts,
// numbers in the C locale), made on first use and kept for the life of the process.
void EnsureApplication();

// Sets an environment variable for a test's lifetime and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// The user hive in a private folder (HALD_REGISTRY_USER_DIR) for the test's lifetime.
class TempProfile {
 public:
  TempProfile();
  const testutil::TempDir& dir() const { return dir_; }

 private:
  testutil::TempDir dir_;
  ScopedEnv env_;
};

// A private ODBC configuration for one test: ODBCINI names a file of the test's own, which holds
// the data source "Varnholt" on an SQLite database of the current schema, or no data source at
// all. The drivers and the system data sources are the process's (ODBCSYSINI is read once per
// process); the system file is emptied when the test starts and ends.
class TempOdbc {
 public:
  enum class Varnholt { Missing, Fixture };
  explicit TempOdbc(Varnholt varnholt = Varnholt::Fixture);
  ~TempOdbc();
  TempOdbc(const TempOdbc&) = delete;
  TempOdbc& operator=(const TempOdbc&) = delete;
  // The SQLite file of the fixture data source (made with the current schema).
  const std::string& DatabaseFile() const { return dbFile_; }
  std::string SystemIni() const;
  std::string UserIni() const { return dir_.file("user-odbc.ini"); }
  // "DRIVER=SQLite3;Database=...": the fixture database without the data source.
  std::string DriverConnect() const;

 private:
  testutil::TempDir dir_;
  std::string dbFile_;
  std::unique_ptr<ScopedEnv> userIni_;
};

// unixODBC's installer answers from what it read of odbc.ini for a while; a test that points
// ODBCINI at another file or rewrites one calls this, so the next lookup of a data source reads the
// file as it is now. The driver manager keeps answers of its own that this does not reach: a
// connection to a data source named in an earlier test of the process may still find the old one.
void ForgetOdbcIniAnswers();

// The values of a UserQuotas or GroupQuotas row that tests set.
struct Quotas {
  int track = 1;
  int pages = 0;
  int balanceEnabled = 0;
  double balance = 0;
  int denyPages = 0;
  int denyPagesCount = 0;
  std::string group;  // users: the primary group's key
};

// Rows of the database and entries of the fake directory, written at once. Text values are
// escaped; numbers go in the C locale. Server names are plain and upper case ("PS1"), as the
// fake directory keys them; a workgroup server's users and groups are keyed "PS1\\name".
class FixtureBuilder {
 public:
  explicit FixtureBuilder(odbc::Database& db, platform::FakeDirectory* directory = nullptr)
      : db_(db), dir_(directory) {}

  // A [PrintServers] row; with a directory, the server is in the workgroup.
  FixtureBuilder& PrintServer(const std::string& name, bool master = false);
  // A user the directory lists on `server`, member of the server's local `groups`.
  FixtureBuilder& DirectoryUser(const std::string& server, const std::string& name,
                                const std::vector<std::string>& groups = {});
  // A local group the directory lists on `server`.
  FixtureBuilder& DirectoryGroup(const std::string& server, const std::string& name);
  FixtureBuilder& UserRow(const std::string& domain, const std::string& name, const Quotas& q = Quotas());
  FixtureBuilder& GroupRow(const std::string& domain, const std::string& name, const Quotas& q = Quotas());
  // A [Printers] row; "DefaultPrinter" on "*" holds the defaults for new printers.
  FixtureBuilder& Printer(const std::string& server, const std::string& printer, double costPerPage = 0.1,
                          int pages = 0);
  FixtureBuilder& DefaultPrinter(double costPerPage);
  FixtureBuilder& Account(const std::string& name, double expense = 0, int pages = 0);
  FixtureBuilder& JobLog(const std::string& user, const std::string& printer, const std::string& submitted,
                         int pages, double cost);
  FixtureBuilder& PaperType(const std::string& name, double width, double height, double grey, double color);
  FixtureBuilder& TrustedDomain(const std::string& domain);
  FixtureBuilder& Setting(const std::string& attribute, const std::string& value);

 private:
  void Exec(const std::string& sql) { db_.ExecuteSQL(sql); }
  odbc::Database& db_;
  platform::FakeDirectory* dir_;
};

// Answers prompts from a queue and keeps what was asked. An unexpected prompt is cancelled.
class ScriptedPrompter : public console::Prompter {
 public:
  struct Asked {
    bool file = false;
    int id = 0;
    QString text;
    QString caption;
    console::Buttons buttons = console::Buttons::Ok;
    console::Icon icon = console::Icon::None;
  };
  ScriptedPrompter& Answer(int result);
  ScriptedPrompter& AnswerFile(const QString& path);  // empty: cancelled
  // Runs before each message is answered, as the event loop of a real message box would run
  // while the question waits (posted notices arrive then).
  void WhileAsking(std::function<void()> work) { whileAsking_ = std::move(work); }
  int Message(const console::MessageRequest& r) override;
  QString File(const console::FileRequest& r) override;
  const std::vector<Asked>& Asks() const { return asked_; }
  std::vector<int> MessageIds() const;
  // A screenshot of each message box as the real prompter would show it, into the build tree.
  void GrabMessagesTo(const std::string& folder) { grabFolder_ = folder; }
  // Called with each message as it is asked, before it is answered.
  void OnAsk(std::function<void(const Asked&)> hook) { onAsk_ = std::move(hook); }

 private:
  QStringList answers_;
  std::vector<Asked> asked_;
  std::function<void()> whileAsking_;
  std::string grabFolder_;
  std::function<void(const Asked&)> onAsk_;
};

// Installs a scripted prompter for the test's lifetime. Outside one, a prompt fails the test and is
// cancelled (no test waits on a real message box).
class PromptScope {
 public:
  PromptScope();
  ~PromptScope();
  ScriptedPrompter& operator*() { return *prompter_; }
  ScriptedPrompter* operator->() { return prompter_.get(); }

 private:
  std::shared_ptr<ScriptedPrompter> prompter_;
  std::shared_ptr<console::Prompter> outer_;
};

// The console's clock at a time the test sets and moves.
class FakeClock {
 public:
  explicit FakeClock(std::int64_t now);
  ~FakeClock();
  void Set(std::int64_t now) { *now_ = now; }
  void Advance(std::int64_t seconds) { *now_ += seconds; }

 private:
  std::shared_ptr<std::int64_t> now_;
};

// Saves a picture of the widget as <build tree>/screenshots/<name>.png; returns the path.
std::string Screenshot(QWidget* widget, const std::string& name);

// A charge the service has begun and not yet committed: a UserQuotas row changed in a transaction
// on a connection of its own (on SQLite that holds the database's write lock), so the console's
// writes to it wait. Release() commits it; so does the holder itself after `ms`, should the test
// never get that far (a console that waits on its window's thread).
class HeldUserRow {
 public:
  HeldUserRow(std::unique_ptr<odbc::Database> conn, const std::string& userName, double charge, int ms = 8000);
  ~HeldUserRow();
  HeldUserRow(const HeldUserRow&) = delete;
  HeldUserRow& operator=(const HeldUserRow&) = delete;
  void Release();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Watches a console window while a command runs: asks it to repaint every 20 ms and counts the
// paints it gets, and calls `onDialog` once when the progress dialog of a change made beside the
// window (a "BatchProgress" dialog) is first shown.
class BatchWatch {
 public:
  BatchWatch(QWidget* window, std::function<void(QWidget* dialog)> onDialog);
  ~BatchWatch();
  int Paints() const;
  bool SawDialog() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs the event loop until `done` answers true or `ms` pass; true when it answered true.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000);

// Where the browser draws its link to `href`, in its viewport's coordinates; none when the shown
// page has no such link.
std::optional<QPoint> LinkPoint(QTextBrowser* browser, const QString& href);

}  // namespace consoletest
