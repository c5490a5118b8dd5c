#include "console/CHaldconDoc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <set>

#include <unistd.h>

#include "console/ConsoleStrings.h"
#include "console/Profile.h"
#include "console/Prompts.h"
#include "console/WorkerThread.h"
#include "db/DbHelpers.h"
#include "db/FirstSetUp.h"
#include "db/Upgrade.h"
#include "platform/debugchannel/DebugChannel.h"
#include "platform/odbc/DataSources.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"

namespace {

// The main window that receives the notices, guarded so a loader thread never posts to a window
// that is being destroyed.
std::mutex gTargetLock;
QObject* gTarget = nullptr;

// A notice sent from another thread: the sender waits until the main window handled it (or the
// window went away and Qt discarded the event).
class SentDataChangedEvent : public DataChangedEvent {
 public:
  SentDataChangedEvent(std::uint32_t code, std::uintptr_t item, std::shared_ptr<QSemaphore> done)
      : DataChangedEvent(code, item), done_(std::move(done)) {}
  ~SentDataChangedEvent() override { done_->release(); }

 private:
  std::shared_ptr<QSemaphore> done_;
};

bool EqualNoCase(const std::string& a, const std::string& b) {
  NoCaseLess less;
  return !less(a, b) && !less(b, a);
}

// Whether the connect string names the data source "Varnholt".
bool NamesVarnholt(const std::string& connect) {
  return EqualNoCase(odbc::StripOdbcPrefix(connect), std::string("DSN=") + kDataSourceName);
}

// A file that holds data but is no SQLite database must not become the data source.
bool LooksLikeSqliteOrEmpty(const QString& path) {
  QFile f(path);
  if (!f.exists() || f.size() == 0) return true;
  if (!f.open(QIODevice::ReadOnly)) return false;
  return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

// The SQLite file a connect string reaches ("DSN=..." through the data source), or "".
std::string SqliteFileOf(const std::string& connect) {
  const std::string plain = odbc::StripOdbcPrefix(connect);
  std::string file;
  const QStringList parts = QString::fromStdString(plain).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  for (const QString& p : parts) {
    const QString key = p.section(QLatin1Char('='), 0, 0).trimmed();
    const QString value = p.section(QLatin1Char('='), 1).trimmed();
    if (key.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0 &&
        odbc::IsSqliteDataSource(value.toStdString(), &file))
      return file;
    if (key.compare(QLatin1String("Database"), Qt::CaseInsensitive) == 0) file = value.toStdString();
  }
  return file;
}

bool SaysLocked(const std::string& text) {
  const QString t = QString::fromStdString(text);
  return t.contains(QLatin1String("locked"), Qt::CaseInsensitive) ||
         t.contains(QLatin1String("busy"), Qt::CaseInsensitive);
}

// What is wrong, in the administrator's words, with the driver's own text after it.
QString DescribeOpenFailure(const std::string& connect, const odbc::DbException& e) {
  const QString text = QString::fromStdString(e.Text().empty() ? e.SqlState() : e.Text());
  const std::string file = SqliteFileOf(connect);
  if (e.SqlState() == "IM002" || e.SqlState() == "IM003" ||
      text.contains(QLatin1String("can't open lib"), Qt::CaseInsensitive) ||
      text.contains(QLatin1String("not found, and no default driver"), Qt::CaseInsensitive))
    return QStringLiteral("The ODBC driver of the data source could not be loaded: check that it is installed "
                          "and named in odbcinst.ini.\n(%1)").arg(text);
  if (const QString problem = DatabaseFileProblem(file); !problem.isEmpty())
    return QStringLiteral("%1\n(%2)").arg(problem, text);
  return text;
}

// Whether another program holds the SQLite database for writing: a write transaction is begun
// and ended at once on a connection of its own that waits at most a second for the lock (the
// driver's own wait is long).
bool HeldByAnother(const std::string& connect) {
  try {
    odbc::Database probe;
    if (!probe.OpenEx(odbc::StripOdbcPrefix(connect) + ";Timeout=1000", odbc::Database::noOdbcDialog)) return false;
    probe.ExecuteNative("BEGIN IMMEDIATE");
    probe.ExecuteNative("ROLLBACK");
    return false;
  } catch (const odbc::DbException& e) {
    return SaysLocked(e.Text());
  }
}

template <class Cache>
void LoadBody(Cache& cache) {
  cache.Load();
}

}  // namespace

QString DatabaseFileProblem(const std::string& file) {
  if (file.empty()) return {};
  const QString name = QString::fromStdString(file);
  const std::string folder = QFileInfo(name).absolutePath().toStdString();
  // access() answers for the real user, who runs the console; a folder this user may not enter
  // hides the file as well, and says EACCES rather than ENOENT.
  if (::access(file.c_str(), F_OK) != 0 && errno != EACCES)
    return QStringLiteral("The database file %1 does not exist.").arg(name);
  if (::access(file.c_str(), R_OK | W_OK) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
    return QStringLiteral("This user may not read and write the database file %1 or its folder: the "
                          "database of a print server is root's, and readable only by the group %2. "
                          "Start the console as root.")
        .arg(name, QString::fromLatin1(kAdminGroupName));
  return {};
}

QEvent::Type DataChangedEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + kWmDataChanged));
  return type;
}

CHaldconDoc::CHaldconDoc(QObject* parent) : QObject(parent) {
  // A page that shows settings while the database is away shows those read before, or none.
  m_config.KeepValuesOnFailure(true);
}

CHaldconDoc::~CHaldconDoc() {
  // The caches go after the threads that load them.
  std::vector<std::unique_ptr<console::WorkerThread>> loaders;
  {
    std::lock_guard<std::mutex> lock(m_loaderLock);
    loaders.swap(m_loaders);
  }
  loaders.clear();
}

bool CHaldconDoc::OnNewDocument() {
  m_modified = false;
  if (!OpenAndUpgradeDatabase(m_connect)) return false;
  for (CDataCache* cache : std::initializer_list<CDataCache*>{&m_users, &m_groups, &m_printers, &m_projects}) {
    cache->SetDataSource(m_connect);
    cache->SetChangeCallback(&CHaldconDoc::ChangeCallback, this);
  }
  m_config.SetDataSource(m_connect);
  m_users.SetShowGroupDefaults(console::GetProfileInt("Settings", "ShowGroupDefaults", 1));
  usersLoadedOnce = 0;
  StartGroupLoader();
  return true;
}

bool CHaldconDoc::OpenAndUpgradeDatabase(const std::string& connect) {
  CScopedDbLock lock(&m_lock, true);
  odbc::Database db;
  QString why;
  bool locked = false;
  auto open = [&](const std::string& how) {
    try {
      return db.OpenEx(odbc::StripOdbcPrefix(how), odbc::Database::noOdbcDialog);
    } catch (const odbc::DbException& e) {
      why = DescribeOpenFailure(how, e);
      locked = SaysLocked(e.Text());
      return false;
    }
  };
  std::string opened = connect;
  bool madeHere = false;  // the data source and its database were set up in this run
  const auto sayLocked = [&](const std::string& how) {
    const std::string file = SqliteFileOf(how);
    console::MessageBox(m_dialogParent, strings::IDS_DATABASE_LOCKED,
                        strings::Load(strings::IDS_DATABASE_LOCKED).arg(QString::fromStdString(file)));
    return false;
  };
  if (!open(connect)) {
    if (locked) return sayLocked(connect);
    // A data source an administrator set up is never replaced from here: say why it failed.
    if (!NamesVarnholt(connect) || odbc::DataSourceExists(kDataSourceName)) {
      console::MessageBox(m_dialogParent, strings::IDS_DATASOURCE_UNUSABLE,
                          strings::Load(strings::IDS_DATASOURCE_UNUSABLE).arg(why));
      return false;
    }
    console::MessageBox(m_dialogParent, strings::IDS_DATASOURCE_MISSING, console::Buttons::Ok,
                        console::Icon::Information);
    std::string file;
    if (!SetUpDataSource(&file)) return false;
    madeHere = true;
    // This run reaches the new database by its file: the driver manager may go on answering
    // from what it read before the data source existed. The new database is brought to the
    // current schema now, before any cache reads it.
    m_connect = "ODBC;" + SqliteConnectString(file) + ";NoCreat=1";
    opened = m_connect;
    if (!open(m_connect)) {
      console::MessageBox(m_dialogParent, strings::IDS_DATASOURCE_UNUSABLE,
                          strings::Load(strings::IDS_DATASOURCE_UNUSABLE).arg(why));
      return false;
    }
  }
  // A database another program holds for writing would let the upgrade try and pause for a long
  // while and then fail as if the schema were broken: it is asked first, briefly.
  if (db.GetDialect() == odbc::Dialect::SQLite && HeldByAnother(opened)) return sayLocked(opened);
  // SQLite opens a file it may only read without a word; every save would then fail.
  if (db.GetDialect() == odbc::Dialect::SQLite) {
    if (const QString problem = DatabaseFileProblem(SqliteFileOf(opened)); !problem.isEmpty()) {
      console::MessageBox(m_dialogParent, strings::IDS_DATASOURCE_UNUSABLE,
                          strings::Load(strings::IDS_DATASOURCE_UNUSABLE).arg(problem));
      return false;
    }
  }
  if (!UpgradeDatabase(&db)) {
    console::MessageBox(m_dialogParent, strings::IDS_UPGRADE_FAILED);
    return false;
  }
  // A database made here gets the first set-up haldsetup gives one, so that its jobs are priced
  // and let go as on any other site.
  if (madeHere) {
    try {
      const std::vector<std::string> lines = DescribeFirstSetUp(SetUpNewSite(db));
      QStringList text;
      for (const std::string& line : lines) text << QString::fromStdString(line).trimmed();
      if (!text.isEmpty())
        console::MessageBox(m_dialogParent, strings::IDS_FIRST_SETUP, text.join(QLatin1Char('\n')),
                            console::Buttons::Ok, console::Icon::Information);
    } catch (const odbc::DbException& e) {
      console::MessageBox(m_dialogParent, strings::IDS_DATASOURCE_UNUSABLE,
                          strings::Load(strings::IDS_DATASOURCE_UNUSABLE).arg(QString::fromStdString(e.Text())));
      return false;
    }
  }
  db.Close();
  return true;
}

bool CHaldconDoc::SetUpDataSource(std::string* databaseFile) {
  console::FileRequest request;
  request.parent = m_dialogParent;
  request.save = true;
  request.caption = QStringLiteral("Choose or Create the Varnholt Database");
  request.directory = QDir::homePath();
  request.filter = QStringLiteral("SQLite databases (*.db *.sqlite *.sqlite3);;All files (*)");
  const QString chosen = console::AskFile(request);
  if (chosen.isEmpty()) return false;
  const QString path = QFileInfo(chosen).absoluteFilePath();
  const auto fail = [&](const QString& reason) {
    console::MessageBox(m_dialogParent, strings::IDS_DATASOURCE_FAILED,
                        strings::Load(strings::IDS_DATASOURCE_FAILED).arg(path, reason));
    return false;
  };
  const QFileInfo info(path);
  if (!info.exists() && !info.absoluteDir().exists()) return fail(QStringLiteral("The folder does not exist."));
  if (!LooksLikeSqliteOrEmpty(path)) return fail(QStringLiteral("The file is not an SQLite database."));
  if (!CreateDataSource(path.toStdString()))
    return fail(QStringLiteral("The data source or the database could not be written."));
  if (databaseFile) *databaseFile = path.toStdString();
  return true;
}

int CHaldconDoc::RefreshUsers(UserList& list, std::uint32_t mask, bool reload) {
  if (!reload && m_users.IsLoaded()) return m_users.GetUsers(list, mask);
  list.clear();
  StartUserLoader();
  return 0;
}

int CHaldconDoc::RefreshGroups(GroupList& list, std::uint32_t mask, bool reload) {
  list.clear();
  if (m_groups.IsLoading()) return 0;
  if (!reload && m_groups.IsLoaded()) return m_groups.GetGroups(list, mask);
  StartGroupLoader();
  return 0;
}

int CHaldconDoc::RefreshPrinters(PrinterList& list, bool reload) {
  if (!reload && m_printers.IsLoaded()) return m_printers.GetPrinters(list);
  list.clear();
  StartPrinterLoader();
  return 0;
}

int CHaldconDoc::RefreshProjects(ProjectList& list, bool reload) {
  if (!reload && m_projects.IsLoaded()) return m_projects.GetProjects(list);
  list.clear();
  StartProjectLoader();
  return 0;
}

bool CHaldconDoc::StartLoader(void (*body)(CHaldconDoc*), std::size_t stackSize) {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  // Threads whose load has returned are joined here, so they do not pile up.
  m_loaders.erase(std::remove_if(m_loaders.begin(), m_loaders.end(), [](const auto& t) { return t->Finished(); }),
                  m_loaders.end());
  m_loaders.push_back(std::make_unique<console::WorkerThread>([this, body] { body(this); }, stackSize));
  ++m_loadersStarted;
  return true;
}

bool CHaldconDoc::StartUserLoader() {
  // The users-page setting may have changed since the last load; each load takes it up.
  m_users.SetShowGroupDefaults(console::GetProfileInt("Settings", "ShowGroupDefaults", 1));
  return StartLoader([](CHaldconDoc* d) { LoadBody(d->m_users); }, 0);
}

bool CHaldconDoc::StartGroupLoader() {
  return StartLoader([](CHaldconDoc* d) { LoadBody(d->m_groups); }, kGroupLoaderStack);
}

bool CHaldconDoc::StartPrinterLoader() {
  return StartLoader([](CHaldconDoc* d) { LoadBody(d->m_printers); }, 0);
}

bool CHaldconDoc::StartProjectLoader() {
  return StartLoader([](CHaldconDoc* d) { LoadBody(d->m_projects); }, 0);
}

bool CHaldconDoc::CopyGroup(const GroupRecord* group, GroupRecord& copy) {
  if (!group) return false;
  auto lock = m_groups.LockData();
  copy = *group;
  return true;
}

bool CHaldconDoc::LookupUser(UserRecord* user, UserRecord** out, bool reread) {
  if (reread && user) m_users._ReadUserFromDB(*user);
  const bool result = CPrinterData::CheckPrinter(user, out);
  if (!usersLoadedOnce || !result) return result;
  std::vector<std::string> windowsGroups;
  {
    auto lock = m_users.LockData();
    if (user->bStored) return result;
    windowsGroups = user->WindowsGroups;
  }
  for (const std::string& key : windowsGroups) {
    std::shared_ptr<GroupRecord> group;
    if (!m_groups.FindGroup(key, group)) continue;
    GroupRecord values;
    {
      // A group load may rewrite the record: its values are copied while the cache is held.
      auto lock = m_groups.LockData();
      if (!group->bStored) continue;
      values = *group;
    }
    auto lock = m_users.LockData();
    CopyGroupDefaultsToUser(*user, values);
    return result;
  }
  auto lock = m_users.LockData();
  user->TrackPagesEnabled = 0;
  return result;
}

bool CHaldconDoc::CopyGroupDefaultsToUser(UserRecord& user, const GroupRecord& group) {
  user.Group = group.DomainName + "\\" + group.GroupName;
  user.Balance = group.Balance;
  user.TrackPagesEnabled = group.TrackPagesEnabled;
  user.BalanceEnabled = group.BalanceEnabled;
  user.DenySizeEnabled = group.DenySizeEnabled;
  user.DenySizeBytes = group.DenySizeBytes;
  user.DenyExtensionsEnabled = group.DenyExtensionsEnabled;
  user.DenyExtensionsList = group.DenyExtensionsList;
  user.DenyPagesEnabled = group.DenyPagesEnabled;
  user.DenyPagesCount = group.DenyPagesCount;
  user.DenyColorEnabled = group.DenyColorEnabled;
  user.UpdateBalance = group.UpdateBalance;
  user.UpdateBalanceAction = group.UpdateBalanceAction;
  user.UpdateFrequency = group.UpdateFrequency;
  user.UpdateFrequencySpecific = group.UpdateFrequencySpecific;
  user.UpdateLastCompleted = group.UpdateLastCompleted;
  user.UpdateSchedule = group.UpdateSchedule;
  user.UpdateTimeOfDay = group.UpdateTimeOfDay;
  return true;
}

bool CHaldconDoc::GroupAsUserSource(const GroupRecord* group, UserRecord& source) {
  GroupRecord values;
  if (!CopyGroup(group, values)) return false;
  InitUserRecord(source);
  CopyGroupDefaultsToUser(source, values);
  return true;
}

bool CHaldconDoc::AssignGroup(UserRecord* const* users, const GroupRecord* group, int count, int mode,
                              std::uint32_t mask) {
  UserRecord scratch;
  if (!GroupAsUserSource(group, scratch)) return false;
  return SaveUserRecords(users, &scratch, mask, count, mode);
}

bool CHaldconDoc::AssignPrimaryGroup(UserRecord* const* users, const GroupRecord* group, int count, int mode) {
  return AssignGroup(users, group, count, mode, kUserMaskGroup);
}

bool CHaldconDoc::AssignPrimaryGroupResetQuota(UserRecord* const* users, const GroupRecord* group, int count,
                                               int mode) {
  return AssignGroup(users, group, count, mode, kUserMaskGroup | kUserMaskSettings);
}

std::vector<CHaldconDoc::MemberSave> CHaldconDoc::GroupMemberSaves(GroupRecord* const* groups,
                                                                   const GroupRecord* source, int count) {
  std::vector<MemberSave> saves;
  UserList users;
  if (RefreshUsers(users, kAllKinds, false) == 0) return saves;

  // Keys and values first: the groups may have just been deleted, and custom ones left the cache.
  UserRecord scratch;
  if (!GroupAsUserSource(source, scratch)) return saves;
  GroupRecord values;
  CopyGroup(source, values);
  std::vector<std::string> keys;
  bool sourceIsGroup = false;
  for (int i = 0; i < count; ++i) {
    GroupRecord* group = nullptr;
    if (!m_groups.CheckGroup(groups[i], &group)) continue;
    auto lock = m_groups.LockData();
    keys.push_back(group->Key());
    if (group == source) sourceIsGroup = true;
  }
  std::shared_ptr<GroupRecord> cached;
  if (!sourceIsGroup && m_groups.FindGroup(values.Key(), cached)) sourceIsGroup = true;

  // Members per group, each user at most once per group.
  std::vector<std::vector<UserRecord*>> members(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    std::set<UserRecord*> seen;
    for (const auto& shared : users) {
      UserRecord* user = nullptr;
      if (!LookupUser(shared.get(), &user, false)) continue;
      auto lock = m_users.LockData();
      if (!user->bStored) continue;
      bool member = EqualNoCase(user->Group, keys[k]);
      for (size_t g = 0; !member && g < user->WindowsGroups.size(); ++g)
        member = EqualNoCase(user->WindowsGroups[g], keys[k]);
      if (member && seen.insert(user).second) members[k].push_back(user);
    }
  }
  if (sourceIsGroup) {
    MemberSave all{{}, scratch};
    for (const auto& m : members) all.users.insert(all.users.end(), m.begin(), m.end());
    if (!all.users.empty()) saves.push_back(std::move(all));
    return saves;
  }
  // A source standing for several groups names no real group: each member gets the settings and
  // the key of the group it was taken through.
  for (size_t k = 0; k < keys.size(); ++k) {
    if (members[k].empty()) continue;
    scratch.Group = keys[k];
    saves.push_back({members[k], scratch});
  }
  return saves;
}

bool CHaldconDoc::ApplyGroupToMembers(GroupRecord* const* groups, const GroupRecord* source, int count, int mode) {
  bool ok = true;
  for (MemberSave& save : GroupMemberSaves(groups, source, count))
    ok = SaveUserRecords(save.users.data(), &save.source, kUserMaskGroup | kUserMaskSettings,
                         static_cast<int>(save.users.size()), mode) &&
         ok;
  return ok;
}

bool CHaldconDoc::SaveUserRecords(UserRecord* const* users, const UserRecord* source, std::uint32_t mask, int count,
                                  int mode) {
  // False when a user's row could not be written; the cache's LastError() says why.
  return m_users.SaveUsers(users, count, source, mask, mode);
}

UserBlockResult CHaldconDoc::SaveUserRecordsInBlocks(UserRecord* const* users, const UserRecord* source,
                                                     std::uint32_t mask, int count, int mode,
                                                     UserBlockProgress& progress) {
  return m_users.SaveUsersInBlocks(users, count, source, mask, mode, progress);
}

bool CHaldconDoc::RereadSettings() {
  if (m_config.Load()) return true;
  // The read waits at most a second for the database; the sheet then opens with what the cache
  // holds, and the administrator is told so.
  const QString why = QString::fromStdString(m_config.LastError());
  const QString text =
      (m_config.IsLoaded()
           ? QStringLiteral("The settings could not be read again from the database. They are shown as they were "
                            "read before: a change made since then by the service or another console is not shown.")
           : QStringLiteral("The settings could not be read from the database, so none of them are shown.")) +
      (why.isEmpty() ? QString() : QStringLiteral("\n\n") + why);
  console::MessageBox(m_dialogParent, console::kSettingsNotReadId, text, console::Buttons::Ok,
                      console::Icon::Warning);
  return false;
}

void CHaldconDoc::ChangeCallback(std::uint32_t code, std::uintptr_t item, std::uint8_t post) {
  NotifyDataChanged(code, item, post);
}

bool CHaldconDoc::NotifyDataChanged(std::uint32_t code, std::uintptr_t item, std::uint8_t post) {
  std::unique_lock<std::mutex> lock(gTargetLock);
  QObject* target = gTarget;
  if (!target) return false;
  if (post) {
    QCoreApplication::postEvent(target, new DataChangedEvent(code, item));
    return true;
  }
  if (QThread::currentThread() == target->thread()) {
    // The window is destroyed only on this thread, so it outlives the call.
    lock.unlock();
    DataChangedEvent event(code, item);
    QCoreApplication::sendEvent(target, &event);
    return true;
  }
  // Behind every notice posted before it, and handled before the sender goes on.
  auto done = std::make_shared<QSemaphore>(0);
  QCoreApplication::postEvent(target, new SentDataChangedEvent(code, item, done));
  lock.unlock();
  done->acquire();
  return true;
}

void CHaldconDoc::SetMainWindow(QObject* window) {
  std::lock_guard<std::mutex> lock(gTargetLock);
  gTarget = window;
}

QObject* CHaldconDoc::MainWindow() {
  std::lock_guard<std::mutex> lock(gTargetLock);
  return gTarget;
}

void CHaldconDoc::UpdateAllViews(QObject* sender, std::uint32_t code, std::uintptr_t item) {
  platform::OutputDebugStringF("CHaldconDoc::UpdateAllViews %u\n", static_cast<unsigned>(code));
  emit dataChanged(code, item, sender);
}
