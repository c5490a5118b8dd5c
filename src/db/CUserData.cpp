#include "db/CUserData.h"

#include <algorithm>
#include <ctime>

#include "db/CUserCreditSet.h"
#include "db/CUsersSet.h"
#include "db/CacheSupport.h"
#include "db/DbHelpers.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"
#include "platform/odbc/Timestamps.h"

namespace {
// Notices of the users cache.
constexpr std::uint32_t kNoticeSaved = 2;
constexpr std::uint32_t kNoticeNewUser = 3;
constexpr std::uint32_t kNoticeKnownUser = 4;
constexpr std::uint32_t kNoticeUserLeaves = 5;
constexpr std::uint32_t kNoticeLoadBegins = 6;
constexpr std::uint32_t kNoticeLoaded = 7;
constexpr std::uint32_t kNoticeSaveBegins = 9;
constexpr std::uint32_t kNoticeSaveProgress = 10;
constexpr std::uint32_t kNoticeSaveEnded = 11;
constexpr std::uint32_t kNoticeTableOpened = 12;
constexpr std::uint32_t kNoticeRow = 13;
constexpr std::uint32_t kNoticeRowsDone = 14;
constexpr std::uint32_t kNoticePage = 15;
constexpr std::uint32_t kNoticePageUser = 16;
constexpr std::uint32_t kNoticePageDone = 17;
constexpr std::uint32_t kNoticeWorkgroupServer = 18;
constexpr std::uint32_t kNoticeTrustedDomain = 19;
constexpr std::uint32_t kNoticePrintServer = 20;

constexpr unsigned kUsersPerPage = 1000;
constexpr const char* kRowGone = "The user's row is no longer in the database.";
constexpr const char* kNoDataSource = "No data source is set.";

std::atomic<int> gBlockSize{500};

// The transaction of a save. On SQLite it takes the write lock at once: one that read first and
// wrote later would be refused outright while the service commits a charge (SQLite breaks that
// deadlock by failing the reader), where one that writes from the start waits its turn.
void BeginSave(odbc::Database& db) {
  if (db.GetDialect() == odbc::Dialect::SQLite) db.ExecuteNative("BEGIN IMMEDIATE");
  else db.BeginTrans();
}

void CommitSave(odbc::Database& db) {
  if (db.GetDialect() == odbc::Dialect::SQLite) db.ExecuteNative("COMMIT");
  else db.CommitTrans();
}

void RollbackSave(odbc::Database& db) {
  if (!db.IsOpen()) return;
  if (db.GetDialect() != odbc::Dialect::SQLite) {
    db.Rollback();
    return;
  }
  try {
    db.ExecuteNative("ROLLBACK");
  } catch (const odbc::DbException&) {
    // Nothing was begun, or SQLite rolled it back itself.
  }
}

// On PostgreSQL the rows a save edits are locked before they are read: what is read is what the
// service left, and it cannot change them before the save ends (a row changed between the read
// and the write would fail the write). SQLite's save holds the write lock from its start.
void LockRows(odbc::Database& db, const std::string& filter) {
  if (db.GetDialect() == odbc::Dialect::PostgreSQL)
    db.ExecuteNative(odbc::RenderSql(db.GetDialect(), "SELECT [UserID] FROM [UserQuotas] WHERE " + filter) +
                     " FOR UPDATE");
}

constexpr int kUserFields = 24;

// The one row of a user: domain and name, so equal names of two domains stay two rows.
std::string UserFilter(const UserRecord& u) {
  // A row without a domain (one an administrator added by SQL) reads as an empty one, so an empty
  // domain finds it as well.
  const std::string domain = u.DomainName.empty() ? "([DomainName] = '' OR [DomainName] IS NULL)"
                                                  : "[DomainName] = '" + EscapeSqlQuote(u.DomainName) + "'";
  return domain + " AND [UserName] = '" + EscapeSqlQuote(u.UserName) + "'";
}

void FromSet(const CUsersSet& s, UserRecord& u) {
  u.UserID = s.m_UserID;
  u.DomainName = s.m_DomainName;
  u.UserName = s.m_UserName;
  cachesupport::QuotasFromSet(s, u);
  u.Group = s.m_Group;
  u.Password = s.m_Password;
  u.RowBalance = s.m_Balance;
  u.RowTotalPagesPrinted = s.m_TotalPagesPrinted;
  u.RowUpdateLastCompleted = s.m_UpdateLastCompleted;
}

// What FromSet reads of a row, from a record that holds a row to the cached record.
void TakeRow(const UserRecord& row, UserRecord& u) {
  u.UserID = row.UserID;
  u.DomainName = row.DomainName;
  u.UserName = row.UserName;
  static_cast<QuotaSettings&>(u) = static_cast<const QuotaSettings&>(row);
  u.Group = row.Group;
  u.Password = row.Password;
  u.RowBalance = row.RowBalance;
  u.RowTotalPagesPrinted = row.RowTotalPagesPrinted;
  u.RowUpdateLastCompleted = row.RowUpdateLastCompleted;
}

// The fields `mask` selects, from one record to another.
void CopyMasked(const UserRecord& from, UserRecord& to, std::uint32_t mask) {
  if (&from == &to) return;
  if (mask & kUserMaskSettings) cachesupport::CopySettings(from, to);
  if (mask & kUserMaskGroup) to.Group = from.Group;
  if (mask & kUserMaskTotalPages) to.TotalPagesPrinted = from.TotalPagesPrinted;
  if (mask & kUserMaskBalanceEnabled) to.BalanceEnabled = from.BalanceEnabled;
  if (mask & kUserMaskPassword) to.Password = from.Password;
}

// The record's values for the columns `mask` selects, into the row being edited.
void MaskedToSet(const UserRecord& u, CUsersSet& s, std::uint32_t mask) {
  if (mask & kUserMaskSettings) cachesupport::SettingsToSet(u, s);
  if (mask & kUserMaskGroup) s.m_Group = u.Group;
  if (mask & kUserMaskTotalPages) s.m_TotalPagesPrinted = u.TotalPagesPrinted;
  if (mask & kUserMaskBalanceEnabled) s.m_BalanceEnabled = u.BalanceEnabled;
  if (mask & kUserMaskPassword) s.m_Password = u.Password;
}

// Back to the defaults of a user the database does not hold; name, domain and kind stay.
void ResetUser(UserRecord& u) {
  u.ResetQuotas();
  u.UserID = 0;
  u.Group.clear();
  u.Password.clear();
  u.bStored = 0;
  u.RowBalance = u.Balance;
  u.RowTotalPagesPrinted = u.TotalPagesPrinted;
  u.RowUpdateLastCompleted = u.UpdateLastCompleted;
}

// The keys of a block's users that have rows, as an SQL list ("" when none has).
std::string StoredIds(const std::vector<UserRecord>& users) {
  std::string ids;
  for (const UserRecord& u : users)
    if (u.bStored) ids += (ids.empty() ? "" : ",") + odbc::FormatInt(u.UserID);
  return ids;
}

std::map<std::int32_t, UserRecord> RowsById(odbc::Database& db, const std::string& ids) {
  std::map<std::int32_t, UserRecord> rows;
  CUsersSet set(&db, kUserFields);
  set.m_strFilter = "[UserID] IN (" + ids + ")";
  set.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::readOnly);
  for (; !set.IsEOF(); set.MoveNext()) FromSet(set, rows[set.m_UserID]);
  return rows;
}

// Whether each stored user's key still names his own row: another console may have removed a row
// and made it again, and the old key then names another user's row or none.
bool RowsAreTheirs(const std::map<std::int32_t, UserRecord>& rows, const std::vector<UserRecord>& users) {
  const NoCaseLess less;
  auto same = [&](const std::string& a, const std::string& b) { return !less(a, b) && !less(b, a); };
  for (const UserRecord& u : users) {
    if (!u.bStored) continue;
    auto row = rows.find(u.UserID);
    if (row == rows.end() || !same(row->second.DomainName, u.DomainName) || !same(row->second.UserName, u.UserName))
      return false;
  }
  return true;
}

// A time as a literal both databases store as the recordsets do (local wall time and its offset).
std::string TimeLiteral(std::int64_t t) {
  std::string literal = "'";
  literal += odbc::ToOffsetText(static_cast<odbc::Time>(t));
  literal += "'";
  return literal;
}

// The start of the statement that logs the balance changes of the rows it selects.
std::string LogHead() {
  return "INSERT INTO [UserCreditLog] ([DomainName], [UserName], [Timestamp], [IngoingBalance], "
         "[OutgoingBalance]) SELECT [DomainName], [UserName], " +
         TimeLiteral(std::time(nullptr)) + ", ";
}
}  // namespace

void InitUserRecord(UserRecord& user) {
  ResetUser(user);
  user.dwFlags = 0;
  user.WindowsGroups.clear();
}

CUserData::~CUserData() {
  CScopedDbLock lock(&m_csData, true);
  m_pCallback = nullptr;  // no notices from a cache that is going away
  m_users.clear();
  m_retired.clear();
}

void CUserData::Retire(const std::string& key, std::shared_ptr<UserRecord> user) {
  m_retired.emplace(key, std::move(user));
}

std::shared_ptr<UserRecord> CUserData::Revive(const std::string& key) {
  auto it = m_retired.find(key);
  if (it == m_retired.end()) return std::make_shared<UserRecord>();
  std::shared_ptr<UserRecord> user = std::move(it->second);
  m_retired.erase(it);
  return user;
}

bool CUserData::Clear() {
  CScopedDbLock lock(&m_csData, true);
  m_bLoaded = false;
  // Each window hears of the user before the cache lets it go.
  for (auto& [key, user] : m_users) {
    Notify(kNoticeUserLeaves, user.get(), true);
    Retire(key, std::move(user));
  }
  m_users.clear();
  return true;
}

bool CUserData::Load() {
  CSingleLock loadLock(&m_csLoad);
  if (!loadLock.Lock(kCacheLoadTryMs)) return false;
  // Set only by the load that runs (the cache counts as not loaded meanwhile), and cleared
  // before its last notice, so a window that hears the load end finds the outcome.
  LoadingScope loading(*this);
  ClearError();
  Notify(kNoticeLoadBegins, std::uintptr_t{0}, true);
  {
    CScopedDbLock lock(&m_csData, true);
    m_earlierKeys.clear();
    m_reportedStored.clear();
    m_reported.clear();
    m_readDomains.clear();
    m_listedBy.clear();
    for (const auto& [key, user] : m_users) m_earlierKeys.insert(key);
  }

  // The directory and the table are read without the data lock, which each step takes only to
  // publish what it read: a window never waits for a slow directory.
  bool ok = ReadPrintServerNames(true) && ReadUsersFromOS() && ReadUsersFromDB();

  CSingleLock dataLock(&m_csData);
  dataLock.Lock();
  // Users neither read reported again leave, except the console's own custom users.
  for (const std::string& key : m_earlierKeys) {
    if (key.rfind(kCustomDomain, 0) == 0) continue;
    auto it = m_users.find(key);
    if (it == m_users.end()) continue;
    Notify(kNoticeUserLeaves, it->second.get(), true);
    Retire(it->first, std::move(it->second));
    m_users.erase(it);
  }
  m_earlierKeys.clear();
  m_reported.clear();

  if (!ok) {
    dataLock.Unlock();
    Clear();
    m_bLoaded = false;
  } else {
    m_bLoaded = true;
    dataLock.Unlock();
  }
  m_bLoading = false;
  // Every load ends with this notice, failed ones too: the window ends its wait on it.
  Notify(kNoticeLoaded, std::uintptr_t{0}, true);
  return ok;
}

bool CUserData::ReadPrintServerNames(bool force) {
  CScopedDbLock guard(m_pSync, true);
  {
    CScopedDbLock lock(&m_csData, true);
    if (!force && !m_printServers.empty()) return true;
  }
  std::vector<std::string> names;
  try {
    cachesupport::ReadPrintServerList(ConnectString(), names);
  } catch (const odbc::DbException& e) {
    KeepError("CUSerData::ReadPrintServerNames", e);
    return false;
  }
  CScopedDbLock lock(&m_csData, true);
  m_printServers = std::move(names);
  return true;
}

bool CUserData::ReadUsersFromOS() {
  bool result = ReadPrintServerNames(false);
  std::vector<std::string> servers;
  {
    CScopedDbLock lock(&m_csData, true);
    servers = m_printServers;
  }
  cachesupport::DirectoryWalk walk;
  walk.beforeServer = [this] { Notify(kNoticePrintServer, std::uintptr_t{0}, true); };
  walk.workgroupServer = [this](const std::string& server) {
    Notify(kNoticeWorkgroupServer, std::uintptr_t{0}, true);
    ReadComputerUsers(server, server, kKindLocal);
  };
  std::vector<std::string> trusted;
  if (m_readAllDomainUsers) {
    try {
      cachesupport::ReadTrustedDomains(ConnectString(), trusted);
    } catch (const odbc::DbException& e) {
      (void)FormatDbException("CUSerData::ReadUsersFromOS", e);  // the load goes on without them
      trusted.clear();
    }
    walk.domainController = [this](const std::string& domainText, const std::string& dc) {
      return ReadComputerUsers(dc, domainText, kKindDomain);
    };
    walk.beforeTrustedDomain = [this] { Notify(kNoticeTrustedDomain, std::uintptr_t{0}, true); };
  }
  cachesupport::WalkDirectory(servers, trusted, walk);
  return result;
}

bool CUserData::ReadComputerUsers(const std::string& computer, const std::string& domainText, std::uint32_t kind) {
  auto dir = platform::GetDirectory();
  const bool memberships = m_showGroupDefaults == 1;
  // Only a listing read to its end tells which users do not exist; one that broke off after some
  // pages leaves the rest of its users unchecked.
  bool whole = false;
  unsigned index = 0;
  for (;;) {
    // A page and its users' memberships are read without the lock, then published under it.
    std::vector<platform::DisplayUser> page;
    unsigned rc = dir->QueryDisplayUsers(computer, index, kUsersPerPage, page);
    if (rc != platform::kNetSuccess && rc != platform::kNetMoreData) break;
    std::vector<std::vector<std::string>> groups(page.size());
    if (memberships)
      for (size_t i = 0; i < page.size(); ++i) groups[i] = MembershipsOf(computer, domainText, page[i].name);
    CScopedDbLock lock(&m_csData, true);
    Notify(kNoticePage, static_cast<std::uintptr_t>(page.size()), true);
    for (size_t i = 0; i < page.size(); ++i) {
      const std::string key = domainText + "\\" + page[i].name;
      std::shared_ptr<UserRecord> user;
      std::uint32_t code;
      auto it = m_users.find(key);
      if (it != m_users.end()) {
        user = it->second;
        code = kNoticeKnownUser;
        if (user->bStored) m_reportedStored.insert(key);
      } else {
        user = Revive(key);
        InitUserRecord(*user);
        code = kNoticeNewUser;
      }
      user->DomainName = domainText;
      user->UserName = page[i].name;
      user->dwFlags = kind;
      // Memberships are kept only while the console shows group defaults; a list from an
      // earlier load with the setting on would otherwise stay.
      if (memberships) user->Group.clear();
      user->WindowsGroups = std::move(groups[i]);
      m_users[key] = user;  // keys compare without case: one entry per user
      m_earlierKeys.erase(key);
      m_reported.insert(key);
      Notify(code, user.get(), true);
      Notify(kNoticePageUser, static_cast<std::uintptr_t>(i), true);
    }
    Notify(kNoticePageDone, static_cast<std::uintptr_t>(page.size()), true);
    if (rc != platform::kNetMoreData) {
      whole = true;
      break;
    }
    // Go on only while the listing moves forward.
    if (page.empty() || page.back().nextIndex <= index) break;
    index = page.back().nextIndex;
  }
  if (whole) {
    CScopedDbLock lock(&m_csData, true);
    m_readDomains.insert(domainText);
    m_listedBy[domainText] = {computer, kind};
  }
  return whole;
}

std::map<std::string, std::uint32_t, NoCaseLess> CUserData::KindsOfUnlistedRows(const std::vector<UserRecord>& rows) {
  std::vector<const UserRecord*> unlisted;
  std::map<std::string, std::pair<std::string, std::uint32_t>, NoCaseLess> listedBy;
  std::set<std::string, NoCaseLess> readDomains;
  {
    CScopedDbLock lock(&m_csData, true);
    listedBy = m_listedBy;
    readDomains = m_readDomains;
    for (const UserRecord& row : rows)
      if (!m_reported.count(row.Key())) unlisted.push_back(&row);
  }
  // A listing leaves out accounts that exist (system accounts, users of a directory service that
  // does not enumerate its users), and the service charges whoever the system resolves: each is
  // asked for by name, without the data lock.
  auto dir = platform::GetDirectory();
  std::map<std::string, std::uint32_t, NoCaseLess> kinds;
  for (const UserRecord* row : unlisted) {
    std::uint32_t kind = KindOfUnreportedRow(row->DomainName, readDomains);
    auto by = listedBy.find(row->DomainName);
    if (kind == kKindOrphan && by != listedBy.end()) {
      const unsigned rc = dir->LookupUser(by->second.first, row->UserName);
      if (rc == platform::kNetSuccess) kind = by->second.second;
      else if (rc != platform::kNetUserNotFound) kind = kKindUnverified;
    }
    kinds[row->Key()] = kind;
  }
  return kinds;
}

std::vector<std::string> CUserData::MembershipsOf(const std::string& computer, const std::string& domainText,
                                                  const std::string& userName) {
  std::vector<std::string> out;
  auto dir = platform::GetDirectory();
  for (auto scope : {platform::GroupScope::Local, platform::GroupScope::Global}) {
    std::vector<std::string> names;
    if (dir->UserGroups(computer, userName, scope, names) != platform::kNetSuccess) continue;
    for (const auto& n : names) out.push_back(domainText + "\\" + n);
  }
  return out;
}

void CUserData::ReadUserGroups(UserRecord& user, const std::string& computer, const std::string& domainText) {
  user.WindowsGroups = MembershipsOf(computer, domainText, user.UserName);
  user.Group.clear();
}

bool CUserData::ReadUsersFromDB() {
  CScopedDbLock guard(m_pSync, true);
  // The rows are read without the data lock, then merged under it. A save meanwhile leaves its
  // user as the database holds him after the save, newer than the row read here: such users are
  // marked, and their rows read here are not taken.
  {
    CScopedDbLock lock(&m_csData, true);
    m_savedWhileReading.clear();
    m_readingRows = true;
  }
  std::vector<UserRecord> rows;
  bool result = false;
  try {
    CUsersSet set(nullptr, kUserFields);
    set.SetDefaultConnect(ConnectString());
    set.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::readOnly);
    result = true;
    while (!set.IsEOF()) {
      rows.emplace_back();
      FromSet(set, rows.back());
      set.MoveNext();
    }
  } catch (const odbc::DbException& e) {
    KeepError("CUSerData::ReadUsersFromDB", e);
    result = false;
  }
  const std::map<std::string, std::uint32_t, NoCaseLess> unlisted =
      result ? KindsOfUnlistedRows(rows) : std::map<std::string, std::uint32_t, NoCaseLess>{};
  std::function<void()> hook;
  {
    CScopedDbLock lock(&m_csData, true);
    hook = m_rowsReadHook;
  }
  if (hook) hook();
  CScopedDbLock lock(&m_csData, true);
  m_readingRows = false;
  if (result) {
    Notify(kNoticeTableOpened, std::uintptr_t{1}, true);
    std::uintptr_t index = 0;
    for (const UserRecord& row : rows) {
      Notify(kNoticeRow, index++, true);
      const std::string key = row.Key();
      std::shared_ptr<UserRecord> user;
      std::uint32_t code;
      auto it = m_users.find(key);
      if (auto saved = m_savedWhileReading.find(key); saved != m_savedWhileReading.end()) {
        // Saved after this row was read: the cache holds the newer state already (a user whose
        // row the save removed is not brought back).
        m_earlierKeys.erase(key);
        m_reportedStored.erase(key);
        if (it != m_users.end() || saved->second) continue;
      }
      if (it != m_users.end()) {
        user = it->second;
        code = kNoticeKnownUser;
        // A user the directory did not list this time takes what asking for him by name said,
        // whatever he was before.
        if (auto k = unlisted.find(key); k != unlisted.end()) user->dwFlags = k->second;
      } else {
        user = Revive(key);
        InitUserRecord(*user);
        auto k = unlisted.find(key);
        user->dwFlags = k != unlisted.end() ? k->second : KindOfUnreportedRow(row.DomainName, m_readDomains);
        code = kNoticeNewUser;
      }
      TakeRow(row, *user);
      user->bStored = 1;
      if (it == m_users.end()) m_users[key] = user;
      m_earlierKeys.erase(key);
      m_reportedStored.erase(key);
      Notify(code, user.get(), true);
    }
    Notify(kNoticeRowsDone, std::uintptr_t{1}, true);
  }
  m_savedWhileReading.clear();
  // Stored before and reported by the directory, but without a row now: back to the defaults.
  for (const std::string& key : m_reportedStored) {
    auto it = m_users.find(key);
    if (it != m_users.end()) ResetUser(*it->second);
  }
  m_reportedStored.clear();
  return result;
}

void CUserData::SetRowsReadHook(std::function<void()> hook) {
  CScopedDbLock lock(&m_csData, true);
  m_rowsReadHook = std::move(hook);
}

std::vector<std::string> CUserData::UnreadDomains() const {
  CScopedDbLock lock(&m_csData, true);
  std::set<std::string, NoCaseLess> domains;
  for (const auto& [key, user] : m_users)
    if (user->dwFlags & kKindUnverified) domains.insert(user->DomainName);
  return {domains.begin(), domains.end()};
}

int CUserData::GetUsers(std::vector<std::shared_ptr<UserRecord>>& list, std::uint32_t mask) const {
  CScopedDbLock lock(&m_csData, true);
  list.clear();
  if (!IsLoaded()) return 0;
  for (const auto& [key, user] : m_users)
    if (user->dwFlags & mask) list.push_back(user);
  return static_cast<int>(list.size());
}

bool CUserData::FindUser(const std::string& key, std::shared_ptr<UserRecord>& out) const {
  CScopedDbLock lock(&m_csData, true);
  auto it = m_users.find(key);
  if (key.empty() || it == m_users.end()) return false;
  out = it->second;
  return true;
}

bool CUserData::SaveUsers(UserRecord* const* users, int count, const UserRecord* source, std::uint32_t mask,
                          int mode) {
  CScopedDbLock lock(&m_csData, true);
  ClearError();
  Notify(kNoticeSaveBegins, static_cast<std::uintptr_t>(count), false);
  bool all = true;  // every user's row was written or removed
  odbc::Database db;  // one connection for the whole save, opened with the first user
  for (int i = 0; i < count; ++i) {
    UserRecord* user = users[i];
    if (!user) continue;
    Notify(kNoticeSaveProgress, static_cast<std::uintptr_t>(i), false);
    if (mode != 0 && mode != 1 && !(mode == 2 && user->bStored)) continue;
    // A reload reading the table now read this user's row before the save.
    if (m_readingRows) m_savedWhileReading.emplace(user->Key(), false);
    // Each user in a transaction of his own; a failed write leaves the record as it was, so the
    // list does not show what the row lacks.
    const UserRecord before = *user;
    bool saved = false;
    try {
      if (!db.IsOpen() && !db.OpenEx(odbc::StripOdbcPrefix(ConnectString()), odbc::Database::noOdbcDialog))
        throw odbc::DbException("", 0, kNoDataSource);
      BeginSave(db);
      saved = SaveOneIn(db, *user, source, mask, mode);
      if (saved) CommitSave(db);
      else RollbackSave(db);
    } catch (const odbc::DbException& e) {
      RollbackSave(db);
      KeepError("CUSerData::SaveUsers", e);
    }
    if (!saved) {
      *user = before;
      all = false;
      continue;
    }
    if (mode == 2) LeaveIfCustom(user);
  }
  Notify(kNoticeSaveEnded, static_cast<std::uintptr_t>(count), false);
  Notify(kNoticeSaved, std::uintptr_t{0}, true);
  return all;
}

void CUserData::LeaveIfCustom(UserRecord* user) {
  // A custom user without a row is gone; any other user stays, without an account.
  if (user->DomainName != kCustomDomain) return;
  auto it = m_users.find(user->Key());
  if (it == m_users.end() || it->second.get() != user) return;
  Notify(kNoticeUserLeaves, user, true);
  if (m_readingRows) m_savedWhileReading[it->first] = true;  // a reload must not bring him back
  Retire(it->first, std::move(it->second));
  m_users.erase(it);
}

bool CUserData::SaveOneIn(odbc::Database& db, UserRecord& user, const UserRecord* source, std::uint32_t mask,
                          int mode) {
  const UserRecord& from = source ? *source : user;
  if (mode == 2) {
    RemoveRowIn(db, user);
    return true;
  }
  if (user.bStored) return UpdateRowIn(db, user, from, mask);
  if (HasRowIn(db, user)) {
    // The row was made after the load (the service charged the user's first job, another
    // console added it) or belongs to a user of the same name: it is edited like a stored
    // user's row. What the record showed counts as unchanged, so only what the administrator
    // changed is written and the row's balance and pages stay.
    const UserRecord chosen = from;
    user.RowBalance = user.Balance;
    user.RowTotalPagesPrinted = user.TotalPagesPrinted;
    user.RowUpdateLastCompleted = user.UpdateLastCompleted;
    return UpdateRowIn(db, user, chosen, mask);
  }
  // A new row takes what the administrator chose, as a stored user's row would.
  const UserRecord chosen = from;
  CopyMasked(chosen, user, mask);
  if (mask & kUserMaskBalanceValue) user.Balance = chosen.Balance;
  AddRowIn(db, user);
  return true;
}

bool CUserData::_AddUserToDB(UserRecord& user) {
  CScopedDbLock guard(m_pSync, true);
  try {
    odbc::Database db;
    if (!db.OpenEx(odbc::StripOdbcPrefix(ConnectString()), odbc::Database::noOdbcDialog)) return false;
    AddRowIn(db, user);
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CUSerData::_AddUserToDB", e);
    return false;
  }
}

void CUserData::AddRowIn(odbc::Database& db, UserRecord& user) {
  CUsersSet set(&db, kUserFields);
  set.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::appendOnly);
  set.AddNew();
  set.m_DomainName = user.DomainName;
  set.m_UserName = user.UserName;
  cachesupport::QuotasToSet(user, set);
  set.m_Group = user.Group;
  set.m_Password = user.Password;
  set.Update();  // the database gives UserID; the row comes back with it
  FromSet(set, user);
  user.bStored = 1;
}

bool CUserData::_UpdateUserDBEntry(UserRecord& user, const UserRecord& source, std::uint32_t mask) {
  CScopedDbLock guard(m_pSync, true);
  odbc::Database db;
  try {
    if (!db.OpenEx(odbc::StripOdbcPrefix(ConnectString()), odbc::Database::noOdbcDialog)) return false;
    // One transaction: the row's figures read back are the ones this save left.
    BeginSave(db);
    if (!UpdateRowIn(db, user, source, mask)) {
      RollbackSave(db);
      return false;
    }
    CommitSave(db);
    return true;
  } catch (const odbc::DbException& e) {
    RollbackSave(db);
    KeepError("CUSerData::_UpdateUserDBEntry", e);
    return false;
  }
}

bool CUserData::UpdateRowIn(odbc::Database& db, UserRecord& user, const UserRecord& source, std::uint32_t mask) {
  LockRows(db, UserFilter(user));
  CUsersSet set(&db, kUserFields);
  set.m_strFilter = UserFilter(user);
  set.Open();
  if (set.IsEOF()) {
    KeepError(kRowGone);
    return false;
  }
  // The service charges balances and counts pages while the console shows them. A record
  // changed in place (Add Credit, Adjust Balance, a reset of one user) changed the figures it
  // last read: the change goes to the row as a change, so charges made since stay. A separate
  // source carries the values an administrator chose for the user: those are written as they
  // are, and the balance only when it differs from what the record showed.
  const bool inPlace = &source == &user;
  const double shownBalance = user.RowBalance;
  const std::int64_t shownPages = user.RowTotalPagesPrinted;
  CopyMasked(source, user, mask);
  const double rowBalance = set.m_Balance;
  // How the balance reaches the row, in one statement: set to a value, or changed by an amount
  // on top of whatever the row holds when the statement runs.
  enum class BalanceWrite { None, Set, Add } how = BalanceWrite::None;
  double value = 0;
  if (mask & kUserMaskCredit) {
    how = BalanceWrite::Add;
    value = source.Balance;
  } else if (mask & kUserMaskBalanceValue) {
    how = BalanceWrite::Set;
    value = source.Balance;
  } else if ((mask & kUserMaskSettings) && user.Balance != shownBalance) {
    how = inPlace ? BalanceWrite::Add : BalanceWrite::Set;
    value = inPlace ? user.Balance - shownBalance : user.Balance;
  }
  const bool pagesEdited = (mask & kUserMaskTotalPages) != 0;
  const bool stampEdited = (mask & kUserMaskSettings) && user.UpdateLastCompleted != user.RowUpdateLastCompleted;
  const std::int64_t pagesDelta = pagesEdited && inPlace ? std::int64_t{user.TotalPagesPrinted} - shownPages : 0;
  const std::int32_t rowPages = set.m_TotalPagesPrinted;
  const odbc::Time rowStamp = set.m_UpdateLastCompleted;
  set.Edit();
  MaskedToSet(user, set, mask);
  set.m_Balance = rowBalance;
  if (inPlace) set.m_TotalPagesPrinted = rowPages;
  if (!stampEdited) set.m_UpdateLastCompleted = rowStamp;
  set.Update();  // false only when nothing changed
  const std::string where = " WHERE " + UserFilter(user);
  if (how == BalanceWrite::Add && value != 0) {
    db.ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = COALESCE([Balance], 0) + " + odbc::FormatFixed(value, 5) +
                  where);
  } else if (how == BalanceWrite::Set) {
    db.ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = " + odbc::FormatFixed(value, 5) + where);
  }
  if (pagesDelta != 0) {
    // Held inside the column's range, as the service's own counting does.
    const std::string sum =
        "(CAST(COALESCE([TotalPagesPrinted], 0) AS BIGINT) + " + odbc::FormatInt(pagesDelta) + ")";
    db.ExecuteSQL("UPDATE [UserQuotas] SET [TotalPagesPrinted] = CASE WHEN " + sum + " < 0 THEN 0 WHEN " + sum +
                  " > 2147483647 THEN 2147483647 ELSE " + sum + " END" + where);
  }
  CUsersSet after(&db, kUserFields);
  after.m_strFilter = UserFilter(user);
  after.Open();
  if (after.IsEOF()) {
    KeepError(kRowGone);
    return false;
  }
  if (how != BalanceWrite::None && after.m_Balance != rowBalance) {
    CUserCreditSet log(&db);
    log.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::appendOnly);
    log.AddNew();
    log.m_DomainName = after.m_DomainName;
    log.m_UserName = after.m_UserName;
    log.m_Timestamp = Now();
    // What the row held just before, charges included, not the record's older copy.
    log.m_IngoingBalance = how == BalanceWrite::Add ? after.m_Balance - value : rowBalance;
    log.m_OutgoingBalance = after.m_Balance;
    log.Update();
  }
  FromSet(after, user);
  user.bStored = 1;
  return true;
}

bool CUserData::HasRowIn(odbc::Database& db, const UserRecord& user) {
  CUsersSet set(&db, kUserFields);
  set.m_strFilter = UserFilter(user);
  set.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::readOnly);
  return !set.IsEOF();
}

bool CUserData::_RemoveUserFromDB(UserRecord& user) {
  CScopedDbLock guard(m_pSync, true);
  try {
    odbc::Database db;
    if (!db.OpenEx(odbc::StripOdbcPrefix(ConnectString()), odbc::Database::noOdbcDialog)) return false;
    RemoveRowIn(db, user);
    return true;
  } catch (const odbc::DbException& e) {
    // The row is still there: so is the user's account.
    KeepError("CUSerData::_RemoveUserFromDB", e);
    return false;
  }
}

void CUserData::RemoveRowIn(odbc::Database& db, UserRecord& user) {
  LockRows(db, UserFilter(user));
  CUsersSet set(&db, kUserFields);
  set.m_strFilter = UserFilter(user);
  set.Open();
  if (!set.IsEOF()) set.Delete();
  user.bStored = 0;
}

void CUserData::SetBlockSize(int users) { gBlockSize = std::max(1, users); }

UserBlockResult CUserData::SaveUsersInBlocks(UserRecord* const* users, int count, const UserRecord* source,
                                             std::uint32_t mask, int mode, UserBlockProgress& progress) {
  CScopedDbLock guard(m_pSync, true);
  ClearError();
  UserBlockResult result;
  // A block's users are written by a statement for all of them where the save allows it: removed,
  // credited, given a balance, or given what a separate source holds; users without a row yet are
  // added one by one.
  constexpr std::uint32_t kBalanceMasks = kUserMaskCredit | kUserMaskBalanceValue;
  const bool balanceOnly = (mask & kBalanceMasks) && (mask & ~kBalanceMasks) == 0;
  const bool allAtOnce = mode == 2 || (source && (mode == 0 || mode == 1) && (balanceOnly || !(mask & kBalanceMasks)));
  auto writeAllAtOnce = [&](odbc::Database& on, std::vector<UserRecord>& block, std::vector<char>& done) {
    if (mode == 2) return RemoveBlockIn(on, block, done);
    if (balanceOnly) return BalanceBlockIn(on, block, done, *source, mask);
    if (!SourceBlockIn(on, block, done, *source, mask)) return false;
    for (std::size_t i = 0; i < block.size(); ++i)
      if (!done[i]) done[i] = SaveOneIn(on, block[i], source, mask, mode);
    return true;
  };
  odbc::Database db;
  const int block = gBlockSize.load();
  for (int first = 0; first < count && !result.failed; first += block) {
    if (progress.cancel) {
      result.cancelled = true;
      break;
    }
    const int n = std::min(block, count - first);
    // The transaction works on copies; a record takes what its row holds once the block is in.
    std::vector<UserRecord*> records;
    std::vector<UserRecord> copies;
    {
      CScopedDbLock lock(&m_csData, true);
      for (int i = first; i < first + n; ++i) {
        if (!users[i] || (mode == 2 && !users[i]->bStored) || (mode != 0 && mode != 1 && mode != 2)) continue;
        records.push_back(users[i]);
        copies.push_back(*users[i]);
      }
    }
    std::vector<char> saved(copies.size(), 0);
    // Each user as SaveUsers saves him; false when the database refused the block.
    auto oneByOne = [&] {
      for (std::size_t i = 0; i < copies.size(); ++i) saved[i] = SaveOneIn(db, copies[i], source, mask, mode);
    };
    try {
      if (!db.IsOpen() && !db.OpenEx(odbc::StripOdbcPrefix(ConnectString()), odbc::Database::noOdbcDialog))
        throw odbc::DbException("", 0, kNoDataSource);
      BeginSave(db);
      if (!allAtOnce) {
        oneByOne();
      } else if (const std::vector<UserRecord> read = copies; !writeAllAtOnce(db, copies, saved)) {
        // A row that is not its user's own any more (made again under another key): nothing of
        // the block stays, and each user is found by his name instead.
        RollbackSave(db);
        BeginSave(db);
        copies = read;
        oneByOne();
      }
      CommitSave(db);
    } catch (const odbc::DbException& e) {
      RollbackSave(db);
      KeepError("CUSerData::SaveUsers", e);
      result.failed = true;
      break;
    }
    {
      CScopedDbLock lock(&m_csData, true);
      for (std::size_t i = 0; i < copies.size(); ++i) {
        if (!saved[i]) continue;
        UserRecord* user = records[i];
        // A reload reading the table now may have read this user's row before the block.
        if (m_readingRows) m_savedWhileReading.emplace(user->Key(), false);
        TakeRow(copies[i], *user);
        user->bStored = copies[i].bStored;
        ++result.saved;
        if (mode == 2) LeaveIfCustom(user);
      }
    }
    result.settled += n;
    progress.done += n;
  }
  Notify(kNoticeSaved, std::uintptr_t{0}, true);
  return result;
}

bool CUserData::BalanceBlockIn(odbc::Database& db, std::vector<UserRecord>& users, std::vector<char>& saved,
                               const UserRecord& source, std::uint32_t mask) {
  const std::string ids = StoredIds(users);
  if (ids.empty()) return true;  // no account among them: nothing to write
  const std::string where = " WHERE [UserID] IN (" + ids + ")";
  const bool credit = (mask & kUserMaskCredit) != 0;
  const std::string value = odbc::FormatFixed(source.Balance, 5);
  // The first statement writes, so the rows are this transaction's from here on (row locks on
  // PostgreSQL, the write lock on SQLite): what is read below is what the service left, and it
  // cannot charge them before the block is in.
  if (credit)
    db.ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = COALESCE([Balance], 0) + " + value + where);
  else
    db.ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = COALESCE([Balance], 0)" + where);
  std::map<std::int32_t, UserRecord> rows = RowsById(db, ids);
  if (!RowsAreTheirs(rows, users)) return false;
  // One log row for each balance that changed, with what the row held just before.
  if (credit) {
    if (source.Balance != 0) db.ExecuteSQL(LogHead() + "[Balance] - " + value + ", [Balance] FROM [UserQuotas]" + where);
  } else {
    db.ExecuteSQL(LogHead() + "COALESCE([Balance], 0), " + value + " FROM [UserQuotas]" + where +
                  " AND COALESCE([Balance], 0) <> " + value);
    db.ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = " + value + where);
  }
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (!users[i].bStored) continue;
    UserRecord& row = rows[users[i].UserID];
    if (!credit) row.Balance = row.RowBalance = odbc::ParseDoubleC(value);
    TakeRow(row, users[i]);
    saved[i] = 1;
  }
  return true;
}

bool CUserData::SourceBlockIn(odbc::Database& db, std::vector<UserRecord>& users, std::vector<char>& saved,
                              const UserRecord& source, std::uint32_t mask) {
  const std::string ids = StoredIds(users);
  if (ids.empty()) return true;
  auto in = [](const std::vector<std::string>& keys) {
    std::string list;
    for (const std::string& k : keys) list += (list.empty() ? "" : ",") + k;
    return " WHERE [UserID] IN (" + list + ")";
  };
  // What every user of the block takes from the source, in the first statement, which writes (see
  // BalanceBlockIn). A separate source is written as it is, as SaveUsers writes it.
  std::string sets;
  auto set = [&sets](const char* column, const std::string& value) {
    sets += (sets.empty() ? "[" : ", [") + std::string(column) + "] = " + value;
  };
  auto text = [](const std::string& v) { return "'" + EscapeSqlQuote(v) + "'"; };
  auto number = [](long long v) { return odbc::FormatInt(v); };
  if (mask & kUserMaskSettings) {
    set("TrackPagesEnabled", number(source.TrackPagesEnabled));
    set("BalanceEnabled", number(source.BalanceEnabled));
    set("DenySizeEnabled", number(source.DenySizeEnabled));
    set("DenySizeBytes", number(source.DenySizeBytes));
    set("DenyExtensionsEnabled", number(source.DenyExtensionsEnabled));
    set("DenyExtensionsList", text(source.DenyExtensionsList));
    set("DenyPagesEnabled", number(source.DenyPagesEnabled));
    set("DenyPagesCount", number(source.DenyPagesCount));
    set("DenyColorEnabled", number(source.DenyColorEnabled));
    set("UpdateSchedule", number(source.UpdateSchedule));
    set("UpdateFrequency", number(source.UpdateFrequency));
    set("UpdateFrequencySpecific", number(source.UpdateFrequencySpecific));
    set("UpdateTimeOfDay", number(source.UpdateTimeOfDay));
    set("UpdateBalance", odbc::FormatGeneral(source.UpdateBalance, 17));
    set("UpdateBalanceAction", number(source.UpdateBalanceAction));
  }
  if (mask & kUserMaskGroup) set("Group", text(source.Group));
  if (mask & kUserMaskTotalPages) set("TotalPagesPrinted", number(source.TotalPagesPrinted));
  if (mask & kUserMaskBalanceEnabled) set("BalanceEnabled", number(source.BalanceEnabled));
  if (mask & kUserMaskPassword) set("Password", text(source.Password));
  if (sets.empty()) set("Balance", "[Balance]");
  db.ExecuteSQL("UPDATE [UserQuotas] SET " + sets + " WHERE [UserID] IN (" + ids + ")");
  if (!RowsAreTheirs(RowsById(db, ids), users)) return false;
  if (mask & kUserMaskSettings) {
    // The balance and the update stamp only of users whose shown value the administrator changed,
    // so what the service did to the others stays.
    std::vector<std::string> balance, stamp;
    for (const UserRecord& u : users) {
      if (!u.bStored) continue;
      if (source.Balance != u.RowBalance) balance.push_back(odbc::FormatInt(u.UserID));
      if (source.UpdateLastCompleted != u.RowUpdateLastCompleted) stamp.push_back(odbc::FormatInt(u.UserID));
    }
    const std::string value = odbc::FormatFixed(source.Balance, 5);
    if (!balance.empty()) {
      db.ExecuteSQL(LogHead() + "COALESCE([Balance], 0), " + value + " FROM [UserQuotas]" + in(balance) +
                    " AND COALESCE([Balance], 0) <> " + value);
      db.ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = " + value + in(balance));
    }
    if (!stamp.empty())
      db.ExecuteSQL("UPDATE [UserQuotas] SET [UpdateLastCompleted] = " + TimeLiteral(source.UpdateLastCompleted) +
                    in(stamp));
  }
  // The records take the rows as the block left them.
  std::map<std::int32_t, UserRecord> rows = RowsById(db, ids);
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (!users[i].bStored) continue;
    TakeRow(rows[users[i].UserID], users[i]);
    saved[i] = 1;
  }
  return true;
}

bool CUserData::RemoveBlockIn(odbc::Database& db, std::vector<UserRecord>& users, std::vector<char>& saved) {
  const std::string ids = StoredIds(users);
  if (ids.empty()) return true;
  if (!RowsAreTheirs(RowsById(db, ids), users)) return false;
  db.ExecuteSQL("DELETE FROM [UserQuotas] WHERE [UserID] IN (" + ids + ")");
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (!users[i].bStored) continue;
    users[i].bStored = 0;
    saved[i] = 1;
  }
  return true;
}

bool CUserData::_ReadUserFromDB(UserRecord& user) {
  CScopedDbLock guard(m_pSync, true);
  CScopedDbLock lock(&m_csData, true);
  try {
    CUsersSet set(nullptr, kUserFields);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = UserFilter(user);
    set.Open();
    if (set.IsEOF()) return false;
    FromSet(set, user);
    user.bStored = 1;
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CUSerData::_AddUserToDB", e);
    return false;
  }
}
