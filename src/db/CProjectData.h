#pragma once
// The console's cache of the accounts (Project rows) that jobs can be charged to, in row order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/CDataCache.h"

struct AccountRecord {
  std::int32_t ProjectID = 0;
  std::string ProjectName;
  std::string ProjectPassword;
  std::int32_t TotalPagesPrinted = 0;
  double Expense = 0;
  int bStored = 0;
  // Expense as the row held it when this record last read it: the account dialog's save (name
  // and expense) writes the expense only when the console changed it, so the charges the service
  // made since the load stay.
  double RowExpense = 0;
};

// Change masks of SaveProjects.
constexpr std::uint32_t kProjectMaskNameAndPassword = 0x10;
constexpr std::uint32_t kProjectMaskExpense = 0x20;
constexpr std::uint32_t kProjectMaskPages = 0x80;
constexpr std::uint32_t kProjectMaskNameAndExpense = 0x100;

class CProjectData : public CDataCache {
 public:
  CProjectData() = default;
  ~CProjectData() override;

  // The loader's body, also a reload. Notices: 38 then 37 when the accounts were read and replace
  // those read before; 41 (LastError() says why) when they could not be read, and the accounts
  // read before stay.
  bool Load();
  // Reads every Project row into `into`; false when the table could not be read.
  bool Initialize(std::vector<std::shared_ptr<AccountRecord>>& into);
  int GetProjects(std::vector<std::shared_ptr<AccountRecord>>& list) const;
  // The cached account of that key, or null.
  std::shared_ptr<AccountRecord> FindProject(std::int32_t projectId) const;

  // Mode 1 adds `source` (null: the entry) as a new account; mode 0 writes the fields `mask`
  // selects from `source` (null: each account's own) into each account's row; mode 2 removes
  // the accounts. False when a database step failed: that account is skipped and stays as its
  // row is (LastError() says why), the others are saved.
  bool SaveProjects(AccountRecord* const* accounts, int count, const AccountRecord* source, std::uint32_t mask,
                    int mode);
  bool _AddProjectToDB(const AccountRecord& source);
  bool _UpdateProjectDBEntry(AccountRecord& account, const AccountRecord& source, std::uint32_t mask);
  bool _RemoveProjectFromDB(AccountRecord& account);
  static void ResetProject(AccountRecord& account);
  // Whether an account of that name, compared without case, is in the database (not the cache,
  // which may be stale). False when the database could not say (LastError() says why).
  bool NameTaken(const std::string& name, bool& taken);

  bool Clear();

 private:
  std::vector<std::shared_ptr<AccountRecord>> m_projects;
  // Accounts announced with the posted notice 40, which carries the bare pointer: a window may
  // handle it after a reload or a removal let the cache's share go, so they stay allocated for
  // the life of the cache (one for each account added here).
  std::vector<std::shared_ptr<AccountRecord>> m_announced;
};
