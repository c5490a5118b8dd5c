#include "db/CGroupData.h"

#include "db/CGroupsSet.h"
#include "db/CacheSupport.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"

namespace {
// Notices of the groups cache; item 0, always posted.
constexpr std::uint32_t kNoticeLoaded = 21;   // a load succeeded, a group was added, a custom group left
constexpr std::uint32_t kNoticeCleared = 22;
constexpr std::uint32_t kNoticeChanged = 23;
constexpr std::uint32_t kNoticeLoadBegins = 27;
constexpr std::uint32_t kNoticeLoadEnded = 28;

// Database failures are noted and dropped: the routine answers false.

// The one row of a group: domain and name, so equal names of two domains stay two rows.
std::string GroupFilter(const GroupRecord& g) {
  // A row without a domain (one added by SQL) reads as an empty one, so an empty domain finds it.
  const std::string domain = g.DomainName.empty() ? "([DomainName] = '' OR [DomainName] IS NULL)"
                                                  : "[DomainName] = '" + EscapeSqlQuote(g.DomainName) + "'";
  return domain + " AND [GroupName] = '" + EscapeSqlQuote(g.GroupName) + "'";
}

void FromSet(const CGroupsSet& s, GroupRecord& g) {
  g.GroupID = s.m_GroupID;
  g.DomainName = s.m_DomainName;
  g.GroupName = s.m_GroupName;
  cachesupport::QuotasFromSet(s, g);
}
}  // namespace

void QuotaSettings::ResetQuotas() {
  *this = QuotaSettings{};
  UpdateLastCompleted = static_cast<std::int64_t>(std::time(nullptr));
}

void InitGroupRecord(GroupRecord& group) {
  group.ResetQuotas();
  group.GroupID = 0;
  group.bStored = 0;
  group.dwFlags = 0;
}

CGroupData::~CGroupData() { Clear(); }

bool CGroupData::Clear() {
  CScopedDbLock lock(&m_csData, true);
  m_bLoaded = false;
  m_groups.clear();  // a window's list keeps its own share of each record
  return true;
}

std::uint32_t KindOfUnreportedRow(const std::string& domainName, const std::set<std::string, NoCaseLess>& read) {
  return domainName == kCustomDomain || read.count(domainName) ? kKindOrphan : kKindUnverified;
}

std::vector<std::string> CGroupData::UnreadDomains() const {
  CScopedDbLock lock(&m_csData, true);
  std::set<std::string, NoCaseLess> domains;
  for (const auto& [key, group] : m_groups)
    if (group->dwFlags & kKindUnverified) domains.insert(group->DomainName);
  return {domains.begin(), domains.end()};
}

std::vector<std::string> CGroupData::PrintServerNames() const {
  CScopedDbLock lock(&m_csData, true);
  return m_printServers;
}

bool CGroupData::Load() {
  CSingleLock loadLock(&m_csLoad);
  if (!loadLock.Lock(kCacheLoadTryMs)) return false;  // the running load does the work
  // Set only by the load that runs, and cleared on every way out, so it cannot stick.
  LoadingScope loading(*this);
  Clear();
  Notify(kNoticeCleared, std::uintptr_t{0}, true);
  Notify(kNoticeLoadBegins, std::uintptr_t{0}, true);

  ClearError();
  // Each step takes the data lock only for what it changes in the cache: the directory is read
  // into a map of its own, so a window never waits for it.
  bool ok = ReadPrintServerNames(true) && Initialize();
  if (ok) {
    GroupMap os;
    ok = ReadGroupsFromOS(os) && MergeWithOS(os);
  }
  if (!ok) Clear();
  m_bLoaded = ok;
  m_bLoading = false;
  if (ok) Notify(kNoticeLoaded, std::uintptr_t{0}, true);
  Notify(kNoticeLoadEnded, std::uintptr_t{0}, true);
  return ok;
}

bool CGroupData::ReadPrintServerNames(bool force) {
  CScopedDbLock guard(m_pSync, true);
  CScopedDbLock lock(&m_csData, true);
  if (!force && !m_printServers.empty()) return true;
  try {
    cachesupport::ReadPrintServerList(ConnectString(), m_printServers);
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CGroupData::ReadPrintServerNames", e);
    return false;
  }
}

bool CGroupData::Initialize() {
  CScopedDbLock guard(m_pSync, true);
  CScopedDbLock lock(&m_csData, true);
  try {
    CGroupsSet set(nullptr);
    set.SetDefaultConnect(ConnectString());
    bool opened = set.Open();
    while (opened && !set.IsEOF()) {
      auto g = std::make_shared<GroupRecord>();
      FromSet(set, *g);
      g->bStored = 1;
      m_groups[g->Key()] = g;
      set.MoveNext();
    }
    return opened;
  } catch (const odbc::DbException& e) {
    KeepError("CGroupData::Initialize", e);
    return false;
  }
}

bool CGroupData::ReadGroupsFromOS(GroupMap& map) {
  bool result = ReadPrintServerNames(false);
  std::vector<std::string> servers = PrintServerNames();
  std::vector<std::string> trusted;
  try {
    cachesupport::ReadTrustedDomains(ConnectString(), trusted);
  } catch (const odbc::DbException& e) {
    (void)FormatDbException("CUSerData::ReadGroupsFromOS", e);  // the load goes on without them
    trusted.clear();
  }
  // Only a listing read to its end tells which groups do not exist.
  std::set<std::string, NoCaseLess> read;
  std::map<std::string, std::pair<std::string, std::uint32_t>, NoCaseLess> listedBy;
  auto put = [&map](const std::string& domain, const std::string& name, std::uint32_t kind) {
    auto g = std::make_shared<GroupRecord>();
    InitGroupRecord(*g);
    g->DomainName = domain;
    g->GroupName = name;
    g->dwFlags = kind;
    map[g->Key()] = g;
  };
  cachesupport::DirectoryWalk walk;
  using cachesupport::Listing;
  walk.workgroupServer = [&](const std::string& server) {
    std::vector<std::string> names;
    if (cachesupport::EnumAllGroups(server, platform::GroupScope::Local, names) == Listing::Whole) {
      read.insert(server);
      listedBy[server] = {server, kKindLocal};
    }
    for (const auto& n : names) put(server, n, kKindLocal);
  };
  walk.domainController = [&](const std::string& domainText, const std::string& dc) {
    std::vector<std::string> names;
    const Listing global = cachesupport::EnumAllGroups(dc, platform::GroupScope::Global, names);
    const Listing local = cachesupport::EnumAllGroups(dc, platform::GroupScope::Local, names);
    for (const auto& n : names) put(domainText, n, kKindDomain);
    // A controller that lists one kind of its groups answers; one whose listing broke off does
    // not, and the backup is asked.
    const bool answered = (global == Listing::Whole || local == Listing::Whole) && global != Listing::BrokenOff &&
                          local != Listing::BrokenOff;
    if (answered) {
      read.insert(domainText);
      listedBy[domainText] = {dc, kKindDomain};
    }
    return answered;
  };
  cachesupport::WalkDirectory(servers, trusted, walk);
  CScopedDbLock lock(&m_csData, true);
  m_readDomains = std::move(read);
  m_listedBy = std::move(listedBy);
  return result;
}

bool CGroupData::MergeWithOS(GroupMap& os) {
  // Rows the listings did not show, of domains listed whole: a listing leaves out groups that
  // exist (system groups without members), so each is asked for by name, without the data lock.
  struct Unlisted {
    std::string key, computer, name;
    std::uint32_t kind;
  };
  std::vector<Unlisted> unlisted;
  std::map<std::string, std::uint32_t, NoCaseLess> kinds;
  {
    CScopedDbLock lock(&m_csData, true);
    for (const auto& [key, group] : m_groups) {
      if (os.count(key)) continue;
      kinds[key] = KindOfUnreportedRow(group->DomainName, m_readDomains);
      auto by = m_listedBy.find(group->DomainName);
      if (kinds[key] == kKindOrphan && by != m_listedBy.end())
        unlisted.push_back({key, by->second.first, group->GroupName, by->second.second});
    }
  }
  auto dir = platform::GetDirectory();
  for (const Unlisted& u : unlisted) {
    const unsigned rc = dir->LookupGroup(u.computer, u.name);
    if (rc == platform::kNetSuccess) kinds[u.key] = u.kind;
    else if (rc != platform::kNetGroupNotFound) kinds[u.key] = kKindUnverified;
  }
  CScopedDbLock lock(&m_csData, true);
  for (auto& [key, group] : m_groups) {
    auto hit = os.find(key);  // the maps compare keys without case
    if (hit != os.end()) {
      group->dwFlags = hit->second->dwFlags;
      os.erase(hit);
    } else {
      auto k = kinds.find(key);
      group->dwFlags = k != kinds.end() ? k->second : KindOfUnreportedRow(group->DomainName, m_readDomains);
    }
  }
  for (auto& [key, group] : os) {
    std::uint32_t kind = group->dwFlags;
    InitGroupRecord(*group);
    group->dwFlags = kind;
    m_groups[group->Key()] = group;
  }
  return true;
}

int CGroupData::GetGroups(std::vector<std::shared_ptr<GroupRecord>>& list, std::uint32_t mask) const {
  CScopedDbLock lock(&m_csData, true);
  list.clear();
  if (!IsLoaded()) return 0;
  for (const auto& [key, group] : m_groups)
    if (group->dwFlags & mask) list.push_back(group);
  return static_cast<int>(list.size());
}

bool CGroupData::CheckGroup(GroupRecord* group, GroupRecord** out) const {
  CScopedDbLock lock(&m_csData, true);
  if (!group) return false;
  if (out) *out = group;
  return true;
}

bool CGroupData::FindGroup(const std::string& key, std::shared_ptr<GroupRecord>& out) const {
  CScopedDbLock lock(&m_csData, true);
  if (key.empty()) return false;
  auto it = m_groups.find(key);
  if (it == m_groups.end()) return false;
  out = it->second;
  return true;
}

void CGroupData::AddGroup(std::shared_ptr<GroupRecord> group) {
  if (!group) return;
  {
    CScopedDbLock lock(&m_csData, true);
    m_groups[group->Key()] = std::move(group);
  }
  Notify(kNoticeLoaded, std::uintptr_t{0}, true);
}

bool CGroupData::SaveGroups(GroupRecord* const* groups, int count, const GroupRecord* source, std::uint32_t mask,
                            int mode) {
  CScopedDbLock lock(&m_csData, true);
  ClearError();
  bool customRemoved = false;
  bool all = true;  // every group's row was written or removed
  for (int i = 0; i < count; ++i) {
    GroupRecord* group = nullptr;
    if (!CheckGroup(groups[i], &group)) continue;
    const GroupRecord& from = source ? *source : *group;
    if (group->bStored && mode == 2) {
      // A group leaves the cache only once its row has left the database.
      if (!_RemoveGroupFromDB(*group)) {
        all = false;
        continue;
      }
      if (group->DomainName == kCustomDomain) {
        auto it = m_groups.find(group->Key());
        if (it != m_groups.end() && it->second.get() == group) {
          m_groups.erase(it);  // the caller's share keeps the record valid
          customRemoved = true;
        }
      }
    } else if (group->bStored && (mode == 0 || mode == 1)) {
      // A failed write leaves the record as it was, so the list does not show what the row lacks.
      const GroupRecord before = *group;
      if (!_UpdateGroupDBEntry(*group, from, mask)) {
        *group = before;
        all = false;
      }
    } else if (!group->bStored && (mode == 0 || mode == 1)) {
      all &= _AddGroupToDB(*group, from);
    }
  }
  Notify(customRemoved ? kNoticeLoaded : kNoticeChanged, std::uintptr_t{0}, true);
  return all;
}

bool CGroupData::_AddGroupToDB(GroupRecord& group, const GroupRecord& source) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CGroupsSet set(nullptr);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = GroupFilter(group);
    set.Open();
    GroupRecord next = group;
    if (&source != &group) static_cast<QuotaSettings&>(next) = source;
    if (set.IsEOF()) {
      set.AddNew();
      set.m_DomainName = next.DomainName;
      set.m_GroupName = next.GroupName;
      cachesupport::QuotasToSet(next, set);
    } else {
      // Another console (or an older copy of this record) stored the group meanwhile: its row
      // takes the settings, so one group never has two rows.
      set.Edit();
      cachesupport::SettingsToSet(next, set);
    }
    set.Update();  // a new row comes back with the GroupID the database gave it
    FromSet(set, group);
    group.bStored = 1;
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CGroupData::_AddGroupToDB", e);
    return false;
  }
}

bool CGroupData::_UpdateGroupDBEntry(GroupRecord& group, const GroupRecord& source, std::uint32_t mask) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CGroupsSet set(nullptr);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = GroupFilter(group);
    set.Open();
    if (set.IsEOF()) {
      KeepError("The group's row is no longer in the database.");
      return false;
    }
    set.Edit();
    // Only the columns the mask selects are written; the row's other values (a total the
    // service counted meanwhile) stay and come back into the record below.
    if (mask == kGroupMaskBalanceEnabled) {
      group.BalanceEnabled = source.BalanceEnabled;
      set.m_BalanceEnabled = group.BalanceEnabled;
    } else {
      cachesupport::CopySettings(source, group);
      cachesupport::SettingsToSet(group, set);
    }
    set.Update();  // false only when nothing changed
    FromSet(set, group);
    group.bStored = 1;
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CGroupData::_AddGroupToDB", e);
    return false;
  }
}

bool CGroupData::_RemoveGroupFromDB(GroupRecord& group) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CGroupsSet set(nullptr);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = GroupFilter(group);
    set.Open();
    if (!set.IsEOF()) set.Delete();
  } catch (const odbc::DbException& e) {
    // The row is still there: so are the group's settings.
    KeepError("CGroupData::_RemoveGroupFromDB", e);
    return false;
  }
  group.bStored = 0;
  return true;
}
