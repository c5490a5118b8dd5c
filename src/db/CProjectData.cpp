#include "db/CProjectData.h"

#include "db/CaselessName.h"

#include <algorithm>

#include "db/CPrinterData.h"
#include "db/CProjectSet.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"

namespace {
constexpr std::uint32_t kNoticeLoaded = 37;
constexpr std::uint32_t kNoticeCleared = 38;
constexpr std::uint32_t kNoticeChanged = 39;
constexpr std::uint32_t kNoticeAdded = 40;
constexpr std::uint32_t kNoticeLoadFailed = 41;
constexpr int kProjectFields = 5;

// Accounts are found by their key: names need not be unique.
std::string KeyFilter(std::int32_t id) { return "[ProjectID] = " + odbc::FormatInt(id); }

void FromSet(const CProjectSet& s, AccountRecord& a) {
  a.ProjectID = s.m_ProjectID;
  a.ProjectName = s.m_ProjectName;
  a.ProjectPassword = s.m_ProjectPassword;
  a.TotalPagesPrinted = s.m_TotalPagesPrinted;
  a.Expense = s.m_Expense;
  a.RowExpense = s.m_Expense;
}
}  // namespace

CProjectData::~CProjectData() { Clear(); }

bool CProjectData::Clear() {
  CScopedDbLock lock(&m_csData, true);
  m_bLoaded = false;
  m_projects.clear();  // a window's list keeps its own share of each record
  return true;
}

void CProjectData::ResetProject(AccountRecord& a) {
  a.ProjectID = 0;
  a.TotalPagesPrinted = 0;
  a.Expense = 0;
}

bool CProjectData::Load() {
  CSingleLock loadLock(&m_csLoad);
  if (!loadLock.Lock(kCacheLoadTryMs)) return false;
  ClearError();
  // The accounts are read beside the cache, which takes them only when the whole table was read:
  // a reload the database refuses leaves the accounts read before.
  std::vector<std::shared_ptr<AccountRecord>> read;
  if (!Initialize(read)) {
    Notify(kNoticeLoadFailed, std::uintptr_t{0}, true);
    return false;
  }
  {
    CScopedDbLock lock(&m_csData, true);
    m_projects.swap(read);
    m_bLoaded = true;
  }
  // The records read before go with `read`; a window's list keeps its own share of those it shows.
  Notify(kNoticeCleared, std::uintptr_t{0}, true);
  Notify(kNoticeLoaded, std::uintptr_t{0}, true);
  return true;
}

bool CProjectData::Initialize(std::vector<std::shared_ptr<AccountRecord>>& into) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CProjectSet set(nullptr, kProjectFields);
    set.SetDefaultConnect(ConnectString());
    bool opened = set.Open();
    while (opened && !set.IsEOF()) {
      auto a = std::make_shared<AccountRecord>();
      FromSet(set, *a);
      a->bStored = 1;
      into.push_back(a);
      set.MoveNext();
    }
    return opened;
  } catch (const odbc::DbException& e) {
    KeepError("CProjectData::Initialize", e);
    return false;
  }
}

int CProjectData::GetProjects(std::vector<std::shared_ptr<AccountRecord>>& list) const {
  CScopedDbLock lock(&m_csData, true);
  list.clear();
  if (!IsLoaded()) return 0;
  list = m_projects;
  return static_cast<int>(list.size());
}

std::shared_ptr<AccountRecord> CProjectData::FindProject(std::int32_t projectId) const {
  CScopedDbLock lock(&m_csData, true);
  for (const auto& a : m_projects)
    if (a->ProjectID == projectId) return a;
  return nullptr;
}

bool CProjectData::SaveProjects(AccountRecord* const* accounts, int count, const AccountRecord* source,
                                std::uint32_t mask, int mode) {
  CScopedDbLock lock(&m_csData, true);
  ClearError();
  bool all = true;
  for (int i = 0; i < count; ++i) {
    if (mode == 1) {
      const AccountRecord* from = source ? source : accounts[i];
      if (from) all &= _AddProjectToDB(*from);
      continue;
    }
    AccountRecord* account = nullptr;
    if (!CPrinterData::CheckPrinter(accounts[i], &account) || !account->bStored) continue;
    if (mode == 2) {
      all &= _RemoveProjectFromDB(*account);
    } else if (mode == 0) {
      // A failed write leaves the record as it was, so the list does not show what the row lacks.
      const AccountRecord before = *account;
      if (!_UpdateProjectDBEntry(*account, source ? *source : *account, mask)) {
        *account = before;
        all = false;
      }
      Notify(kNoticeChanged, std::uintptr_t{0}, true);
    }
  }
  return all;
}

bool CProjectData::NameTaken(const std::string& name, bool& taken) {
  CScopedDbLock guard(m_pSync, true);
  std::string error;
  if (AccountNameInUse(ConnectString(), name, taken, error)) return true;
  KeepError(error);
  return false;
}

bool CProjectData::_AddProjectToDB(const AccountRecord& source) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CProjectSet set(nullptr, kProjectFields);
    set.SetDefaultConnect(ConnectString());
    set.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::appendOnly);
    set.AddNew();
    set.m_ProjectName = source.ProjectName;
    set.m_ProjectPassword = source.ProjectPassword;
    set.m_TotalPagesPrinted = source.TotalPagesPrinted;
    set.m_Expense = source.Expense;
    // The recordset stands on the new row as stored, with the key the database gave it on this
    // connection; looking the row up by name could find another account of the same name.
    set.Update();
    auto account = std::make_shared<AccountRecord>();
    FromSet(set, *account);
    account->bStored = 1;
    m_projects.push_back(account);
    m_announced.push_back(account);
    Notify(kNoticeAdded, account.get(), true);
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CProjectData::_AddProjectToDB", e);
    return false;
  }
}

bool CProjectData::_UpdateProjectDBEntry(AccountRecord& account, const AccountRecord& source, std::uint32_t mask) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CProjectSet set(nullptr, kProjectFields);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = KeyFilter(account.ProjectID);
    set.Open();
    if (set.IsEOF()) {
      KeepError("The account's row is no longer in the database.");
      return false;
    }
    set.Edit();
    if (mask & (kProjectMaskNameAndPassword | kProjectMaskNameAndExpense)) {
      account.ProjectName = source.ProjectName;
      set.m_ProjectName = account.ProjectName;
    }
    if (mask & kProjectMaskNameAndPassword) {
      account.ProjectPassword = source.ProjectPassword;
      set.m_ProjectPassword = account.ProjectPassword;
    }
    if (mask & (kProjectMaskExpense | kProjectMaskNameAndExpense)) {
      account.Expense = source.Expense;
      // The counters' reset (0x20) always writes; the edit dialog's save only an expense it changed.
      if ((mask & kProjectMaskExpense) || account.Expense != account.RowExpense) set.m_Expense = account.Expense;
    }
    if (mask & kProjectMaskPages) {
      account.TotalPagesPrinted = source.TotalPagesPrinted;
      set.m_TotalPagesPrinted = account.TotalPagesPrinted;
    }
    // Only the selected columns are written; the expense and pages the service charged
    // meanwhile stay, and come back into the record below.
    set.Update();  // false only when nothing changed
    FromSet(set, account);
    account.bStored = 1;
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CProjectData::_UpdateProjectDBEntry", e);
    return false;
  }
}

bool CProjectData::_RemoveProjectFromDB(AccountRecord& account) {
  CScopedDbLock guard(m_pSync, true);
  CScopedDbLock lock(&m_csData, true);
  try {
    CProjectSet set(nullptr, kProjectFields);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = KeyFilter(account.ProjectID);
    set.Open();
    if (!set.IsEOF()) {
      set.Delete();
      ResetProject(account);
      account.bStored = 0;
    }
  } catch (const odbc::DbException& e) {
    // The row is still there: the account stays in the cache and in the list.
    KeepError("CProjectsData::_RemoveProjectFromDB", e);
    return false;
  }
  // Gone from the database (also when it had gone before): it leaves the cache; the caller's
  // share keeps the record valid.
  account.bStored = 0;
  auto it = std::find_if(m_projects.begin(), m_projects.end(),
                         [&](const std::shared_ptr<AccountRecord>& a) { return a.get() == &account; });
  if (it != m_projects.end()) m_projects.erase(it);
  return true;
}
