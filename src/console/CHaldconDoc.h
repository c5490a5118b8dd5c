#pragma once
// The console's one document. It is never stored to a file: opening it opens the shared database
// (setting up the data source "Varnholt" on a first run), brings the schema up to date and hands
// the data source to the five data caches it owns. It turns every cache change into a notice for
// the main window, which passes it to the views, starts the threads that load the caches, and
// carries the rules that copy a group's default settings into its users. Pages reach the data
// only through this document.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/CConfigData.h"
#include "db/CGroupData.h"
#include "db/CPrinterData.h"
#include "db/CProjectData.h"
#include "db/CScopedDbLock.h"
#include "db/CUserData.h"
#include "db/DataChange.h"

class QWidget;

namespace console {
class WorkerThread;
}

// One cache change on its way to the main window. It carries the code and the item by value; a
// record an item names stays allocated for the life of the cache that sent it.
class DataChangedEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  DataChangedEvent(std::uint32_t code, std::uintptr_t item) : QEvent(EventType()), code_(code), item_(item) {}
  std::uint32_t code() const { return code_; }
  std::uintptr_t item() const { return item_; }

 private:
  std::uint32_t code_;
  std::uintptr_t item_;
};

using UserList = std::vector<std::shared_ptr<UserRecord>>;
using GroupList = std::vector<std::shared_ptr<GroupRecord>>;
using PrinterList = std::vector<std::shared_ptr<PrinterRecord>>;
using ProjectList = std::vector<std::shared_ptr<AccountRecord>>;

// What keeps this user from working on the SQLite database file (it is missing, or this user may
// not read and write it or the folder its journal goes to), in the administrator's words; "" when
// nothing does.
QString DatabaseFileProblem(const std::string& file);

// Every kind bit of user and group records.
constexpr std::uint32_t kAllKinds = 0xFFFFFFFFu;

class CHaldconDoc : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kConnect = "ODBC;DSN=Varnholt";
  static constexpr std::size_t kGroupLoaderStack = 0xA00000;

  explicit CHaldconDoc(QObject* parent = nullptr);
  // Waits for the loader threads, then destroys the caches.
  ~CHaldconDoc() override;

  // Another connect string than "ODBC;DSN=Varnholt" (tests open their own databases).
  void SetConnectString(const std::string& connect) { m_connect = connect; }
  const std::string& ConnectString() const { return m_connect; }
  // The window that owns the data-source dialogs (none: centred on the screen).
  void SetDialogParent(QWidget* parent) { m_dialogParent = parent; }

  // Opens the database and the caches and starts the group load. False ends the program.
  bool OnNewDocument();
  bool OpenAndUpgradeDatabase(const std::string& connect);
  // Lets the administrator choose or create a database file and registers "Varnholt" for it.
  // False when cancelled or failed; `databaseFile` (optional) receives the file.
  bool SetUpDataSource(std::string* databaseFile = nullptr);

  bool IsModified() const { return m_modified; }
  void SetModifiedFlag(bool modified = true) { m_modified = modified; }

  int RefreshUsers(UserList& list, std::uint32_t mask, bool reload);
  int RefreshGroups(GroupList& list, std::uint32_t mask, bool reload);
  int RefreshPrinters(PrinterList& list, bool reload);
  int RefreshProjects(ProjectList& list, bool reload);
  bool StartUserLoader();
  bool StartGroupLoader();
  bool StartPrinterLoader();
  bool StartProjectLoader();
  // How many loader threads this document started.
  int LoadersStarted() const { return m_loadersStarted; }
  void SetReadAllDomainUsers(bool on) { m_users.SetReadAllDomainUsers(on); }

  bool LookupUser(UserRecord* user, UserRecord** out, bool reread);
  bool CopyGroupDefaultsToUser(UserRecord& user, const GroupRecord& group);
  bool AssignPrimaryGroup(UserRecord* const* users, const GroupRecord* group, int count, int mode);
  bool AssignPrimaryGroupResetQuota(UserRecord* const* users, const GroupRecord* group, int count, int mode);
  bool ApplyGroupToMembers(GroupRecord* const* groups, const GroupRecord* source, int count, int mode);
  bool SaveUserRecords(UserRecord* const* users, const UserRecord* source, std::uint32_t mask, int count, int mode);
  // The same save a block of users per transaction, for a thread beside the window: progress and
  // a stop between blocks (CUserData::SaveUsersInBlocks).
  UserBlockResult SaveUserRecordsInBlocks(UserRecord* const* users, const UserRecord* source, std::uint32_t mask,
                                          int count, int mode, UserBlockProgress& progress);

  // The group's settings and key as a user record, the source of a primary-group save.
  bool GroupAsUserSource(const GroupRecord* group, UserRecord& source);
  // What passing a group's settings on to its members writes (with mask group and settings):
  // every user with an account whose primary group or Windows groups name one of the groups, with
  // the source's settings and the key of the group he was found through.
  struct MemberSave {
    std::vector<UserRecord*> users;
    UserRecord source;
  };
  std::vector<MemberSave> GroupMemberSaves(GroupRecord* const* groups, const GroupRecord* source, int count);

  // The caches' change callback: posts (post non-zero) or sends the change to the main window.
  // A sent notice is handled before this returns, whichever thread calls.
  static bool NotifyDataChanged(std::uint32_t code, std::uintptr_t item, std::uint8_t post);
  // The window that receives the notices; null while there is none.
  static void SetMainWindow(QObject* window);
  static QObject* MainWindow();

  // The main window passes each notice here; the views listen to dataChanged.
  void UpdateAllViews(QObject* sender, std::uint32_t code, std::uintptr_t item);

  // Set by the users page when a user load has ended; group defaults apply only then.
  void SetUsersLoadedOnce(bool loaded) { usersLoadedOnce = loaded ? 1 : 0; }
  bool UsersLoadedOnce() const { return usersLoadedOnce != 0; }

  // The document lock: held while a page reads or changes [PrintServers] and while the
  // database is opened and upgraded.
  CCriticalSection& DocLock() { return m_lock; }
  CUserData& Users() { return m_users; }
  CGroupData& Groups() { return m_groups; }
  CPrinterData& Printers() { return m_printers; }
  CProjectData& Projects() { return m_projects; }
  CConfigData& Config() { return m_config; }
  // Reads the settings again, before a sheet shows them: the service and other consoles change
  // them while this one runs. When they could not be read (within a second), says so and answers
  // false; the cache keeps the values read before.
  bool RereadSettings();
  // A text setting of the configuration cache ("" when missing).
  std::string GetConfigString(const std::string& name) { return m_config.GetString(name); }

 signals:
  void dataChanged(quint32 code, quintptr item, QObject* sender);

 private:
  static void ChangeCallback(std::uint32_t code, std::uintptr_t item, std::uint8_t post);
  bool StartLoader(void (*body)(CHaldconDoc*), std::size_t stackSize);
  bool AssignGroup(UserRecord* const* users, const GroupRecord* group, int count, int mode, std::uint32_t mask);
  // The group's settings and key, copied under the group cache's lock.
  bool CopyGroup(const GroupRecord* group, GroupRecord& copy);

  CCriticalSection m_lock;
  CUserData m_users;
  CGroupData m_groups;
  CPrinterData m_printers;
  CProjectData m_projects;
  CConfigData m_config;
  std::atomic<int> usersLoadedOnce{0};

  std::string m_connect = kConnect;
  QPointer<QWidget> m_dialogParent;
  bool m_modified = false;
  std::mutex m_loaderLock;
  std::vector<std::unique_ptr<console::WorkerThread>> m_loaders;
  std::atomic<int> m_loadersStarted{0};
};
