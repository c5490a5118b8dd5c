#include "db/CUserData.h"

#include "db/CUserCreditSet.h"
#include "db/CUsersSet.h"
#include "db/CacheSupport.h"
#include "db/DbHelpers.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"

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
constexpr int kUserFields = 24;

void Drop(const char* where, const odbc::DbException& e) { (void)FormatDbException(where, e); }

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
  CSingleLock dataLock(&m_csData);
  dataLock.Lock();
  Notify(kNoticeLoadBegins, std::uintptr_t{0}, true);
  m_earlierKeys.clear();
  m_reportedStored.clear();
  m_reported.clear();
  for (const auto& [key, user] : m_users) m_earlierKeys.insert(key);

  bool ok = ReadPrintServerNames(true) && ReadUsersFromOS() && ReadUsersFromDB();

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
    return false;
  }
  m_bLoaded = true;
  dataLock.Unlock();
  Notify(kNoticeLoaded, std::uintptr_t{0}, true);
  return true;
}

bool CUserData::ReadPrintServerNames(bool force) {
  CScopedDbLock guard(m_pSync, true);
  CScopedDbLock lock(&m_csData, true);
  if (!force && !m_printServers.empty()) return true;
  try {
    cachesupport::ReadPrintServerList(ConnectString(), m_printServers);
    return true;
  } catch (const odbc::DbException& e) {
    Drop("CUSerData::ReadPrintServerNames", e);
    return false;
  }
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
      Drop("CUSerData::ReadUsersFromOS", e);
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
  CScopedDbLock lock(&m_csData, true);
  auto dir = platform::GetDirectory();
  bool anyPage = false;
  unsigned index = 0;
  for (;;) {
    std::vector<platform::DisplayUser> page;
    unsigned rc = dir->QueryDisplayUsers(computer, index, kUsersPerPage, page);
    if (rc != platform::kNetSuccess && rc != platform::kNetMoreData) break;
    anyPage = true;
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
      if (m_showGroupDefaults == 1) ReadUserGroups(*user, computer, domainText);
      else user->WindowsGroups.clear();
      m_users[key] = user;  // keys compare without case: one entry per user
      m_earlierKeys.erase(key);
      m_reported.insert(key);
      Notify(code, user.get(), true);
      Notify(kNoticePageUser, static_cast<std::uintptr_t>(i), true);
    }
    Notify(kNoticePageDone, static_cast<std::uintptr_t>(page.size()), true);
    // Go on only while entries remain and the listing moves forward.
    if (rc != platform::kNetMoreData || page.empty() || page.back().nextIndex <= index) break;
    index = page.back().nextIndex;
  }
  return anyPage;
}

void CUserData::ReadUserGroups(UserRecord& user, const std::string& computer, const std::string& domainText) {
  user.WindowsGroups.clear();
  user.Group.clear();
  auto dir = platform::GetDirectory();
  for (auto scope : {platform::GroupScope::Local, platform::GroupScope::Global}) {
    std::vector<std::string> names;
    if (dir->UserGroups(computer, user.UserName, scope, names) != platform::kNetSuccess) continue;
    for (const auto& n : names) user.WindowsGroups.push_back(domainText + "\\" + n);
  }
}

bool CUserData::ReadUsersFromDB() {
  CScopedDbLock guard(m_pSync, true);
  CScopedDbLock lock(&m_csData, true);
  bool result = false;
  try {
    CUsersSet set(nullptr, kUserFields);
    set.SetDefaultConnect(ConnectString());
    result = set.Open();
    if (result) Notify(kNoticeTableOpened, std::uintptr_t{1}, true);
    std::uintptr_t row = 0;
    while (result && !set.IsEOF()) {
      Notify(kNoticeRow, row++, true);
      const std::string key = set.m_DomainName + "\\" + set.m_UserName;
      std::shared_ptr<UserRecord> user;
      std::uint32_t code;
      auto it = m_users.find(key);
      if (it != m_users.end()) {
        user = it->second;
        code = kNoticeKnownUser;
        // A user the directory did not report this time is an orphan, whatever it was before.
        if (!m_reported.count(key)) user->dwFlags = kKindOrphan;
      } else {
        user = Revive(key);
        InitUserRecord(*user);
        user->dwFlags = kKindOrphan;
        code = kNoticeNewUser;
      }
      FromSet(set, *user);
      user->bStored = 1;
      if (it == m_users.end()) m_users[key] = user;
      m_earlierKeys.erase(key);
      m_reportedStored.erase(key);
      Notify(code, user.get(), true);
      set.MoveNext();
    }
    Notify(kNoticeRowsDone, std::uintptr_t{1}, true);
  } catch (const odbc::DbException& e) {
    Drop("CUSerData::ReadUsersFromDB", e);
    result = false;
  }
  // Stored before and reported by the directory, but without a row now: back to the defaults.
  for (const std::string& key : m_reportedStored) {
    auto it = m_users.find(key);
    if (it != m_users.end()) ResetUser(*it->second);
  }
  m_reportedStored.clear();
  return result;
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
  Notify(kNoticeSaveBegins, static_cast<std::uintptr_t>(count), false);
  bool all = true;  // every user's row was written or removed
  for (int i = 0; i < count; ++i) {
    UserRecord* user = users[i];
    if (!user) continue;
    Notify(kNoticeSaveProgress, static_cast<std::uintptr_t>(i), false);
    const UserRecord& from = source ? *source : *user;
    if (user->bStored && mode == 2) {
      all &= _RemoveUserFromDB(*user);
      if (user->DomainName == kCustomDomain) {
        auto it = m_users.find(user->Key());
        if (it != m_users.end() && it->second.get() == user) {
          Notify(kNoticeUserLeaves, user, true);
          Retire(it->first, std::move(it->second));
          m_users.erase(it);
        }
      }
    } else if (user->bStored && (mode == 0 || mode == 1)) {
      all &= _UpdateUserDBEntry(*user, from, mask);
    } else if (!user->bStored && (mode == 0 || mode == 1)) {
      // A new row takes what the administrator chose, as a stored user's row would.
      CopyMasked(from, *user, mask);
      _RemoveUserFromDB(*user);
      all &= _AddUserToDB(*user);
    }
  }
  Notify(kNoticeSaveEnded, static_cast<std::uintptr_t>(count), false);
  Notify(kNoticeSaved, std::uintptr_t{0}, true);
  return all;
}

bool CUserData::_AddUserToDB(UserRecord& user) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CUsersSet set(nullptr, kUserFields);
    set.SetDefaultConnect(ConnectString());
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
    return true;
  } catch (const odbc::DbException& e) {
    Drop("CUSerData::_AddUserToDB", e);
    return false;
  }
}

bool CUserData::_UpdateUserDBEntry(UserRecord& user, const UserRecord& source, std::uint32_t mask) {
  CScopedDbLock guard(m_pSync, true);
  odbc::Database db;
  try {
    if (!db.OpenEx(odbc::StripOdbcPrefix(ConnectString()), odbc::Database::noOdbcDialog)) return false;
    // One transaction: the row's figures read back below are the ones this save left.
    db.BeginTrans();
    CUsersSet set(&db, kUserFields);
    set.m_strFilter = UserFilter(user);
    set.Open();
    if (set.IsEOF()) {
      db.Rollback();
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
    const bool balanceEdited = (mask & kUserMaskSettings) && user.Balance != shownBalance;
    const bool pagesEdited = (mask & kUserMaskTotalPages) != 0;
    const bool stampEdited = (mask & kUserMaskSettings) && user.UpdateLastCompleted != user.RowUpdateLastCompleted;
    const double balanceDelta = balanceEdited ? user.Balance - (inPlace ? shownBalance : set.m_Balance) : 0.0;
    const std::int64_t pagesDelta =
        pagesEdited && inPlace ? std::int64_t{user.TotalPagesPrinted} - shownPages : 0;
    const double rowBalance = set.m_Balance;
    const std::int32_t rowPages = set.m_TotalPagesPrinted;
    const odbc::Time rowStamp = set.m_UpdateLastCompleted;
    set.Edit();
    MaskedToSet(user, set, mask);
    set.m_Balance = rowBalance;
    if (inPlace) set.m_TotalPagesPrinted = rowPages;
    if (!stampEdited) set.m_UpdateLastCompleted = rowStamp;
    set.Update();  // false only when nothing changed
    const std::string where = " WHERE " + UserFilter(user);
    if (balanceDelta != 0) {
      // A chosen value is set as it is; a change in place adds to whatever the row holds now.
      db.ExecuteSQL(inPlace ? "UPDATE [UserQuotas] SET [Balance] = COALESCE([Balance], 0) + " +
                                  odbc::FormatFixed(balanceDelta, 5) + where
                            : "UPDATE [UserQuotas] SET [Balance] = " + odbc::FormatFixed(user.Balance, 5) + where);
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
      db.Rollback();
      return false;
    }
    if (balanceEdited && after.m_Balance != rowBalance) {
      CUserCreditSet log(&db);
      log.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::appendOnly);
      log.AddNew();
      log.m_DomainName = after.m_DomainName;
      log.m_UserName = after.m_UserName;
      log.m_Timestamp = Now();
      // What the row held just before, charges included, not the record's older copy.
      log.m_IngoingBalance = inPlace ? after.m_Balance - balanceDelta : rowBalance;
      log.m_OutgoingBalance = after.m_Balance;
      log.Update();
    }
    db.CommitTrans();
    FromSet(after, user);
    user.bStored = 1;
    return true;
  } catch (const odbc::DbException& e) {
    if (db.IsOpen()) db.Rollback();
    Drop("CUSerData::_UpdateUserDBEntry", e);
    return false;
  }
}

bool CUserData::_RemoveUserFromDB(UserRecord& user) {
  CScopedDbLock guard(m_pSync, true);
  bool deleted = false;
  try {
    CUsersSet set(nullptr, kUserFields);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = UserFilter(user);
    set.Open();
    if (!set.IsEOF()) {
      set.Delete();
      deleted = true;
    }
  } catch (const odbc::DbException& e) {
    Drop("CUSerData::_RemoveUserFromDB", e);
  }
  user.bStored = 0;
  return deleted;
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
    Drop("CUSerData::_AddUserToDB", e);
    return false;
  }
}
