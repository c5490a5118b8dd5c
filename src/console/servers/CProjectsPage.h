#pragma once
// The accounts page ("Client Billing"): the accounts of the account cache, with their expense,
// pages and whether they have a password; new, edit, reset and delete through the cache, which
// tells the page of every change by its notices 37-40.
#include <memory>
#include <vector>

#include "console/servers/CListPageBase.h"

struct AccountRecord;

class CProjectsPage : public CListPageBase {
  Q_OBJECT

 public:
  static constexpr int IDD = 163;
  static constexpr int IDC_LIST = 1020;
  static constexpr int ID_PROPERTIES = 32798;
  static constexpr int ID_RESET = 32787;
  static constexpr int ID_NEW_ACCOUNT = 32819;
  static constexpr int ID_DELETE_ACCOUNT = 32820;

  CProjectsPage();
  ~CProjectsPage() override;

  void OnDocumentUpdate(QObject* sender, quintptr hint, quintptr item) override;
  void Reload() override;
  void RefreshDetails() override;

  // The record a row shows.
  AccountRecord* RecordAt(int row) const;
  int RowCount() const;

  void OnNewAccount();
  void OnEditAccount();
  void OnResetCounters();
  void OnDeleteAccount();

 protected:
  void BuildPane() override;
  void SortItems() override;
  std::vector<MenuItem> ContextItems() const override;

 private:
  QString Text(const AccountRecord* record, int column) const;
  // Shares of the selected rows' records, held for a whole command: a reload that arrives while
  // its dialog or question is open replaces the list's records but frees none of these.
  std::vector<std::shared_ptr<AccountRecord>> SelectedRecords() const;
  // The account the cache holds now for a record a command held (by its key), or the held one
  // when the cache has none (its row is gone, or the cache could not be read).
  std::shared_ptr<AccountRecord> Current(const std::shared_ptr<AccountRecord>& held) const;

  // Shares of the records the rows show, so a record the cache lets go stays valid for them.
  std::vector<std::shared_ptr<AccountRecord>> m_held;
};
