#pragma once
// The second tab: the directory's groups and the console's custom groups with the default
// settings each gives its users. The page holds a share of every record it lists, so a group that
// leaves the cache (a deleted custom group) stays readable until its row is gone.
#include <memory>
#include <vector>

#include "console/users/CRecordListPage.h"
#include "db/CGroupData.h"

class CGroupsPage : public CRecordListPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 108;
  static constexpr int IDC_LIST = 1001;
  enum {
    ID_CUSTOM_GROUP = 32777, ID_REFRESH = 32775, ID_ADD_CREDIT = 32776, ID_ADJUST_BALANCE = 32799,
    ID_UNLIMITED = 32814, ID_LIMITED = 32815, ID_DELETE = 32821, ID_NOTHING_1 = 32787
  };

  explicit CGroupsPage(QWidget* parent = nullptr);
  ~CGroupsPage() override;

  void OnInitDialog() override;
  void OnDocumentUpdate(QObject* sender, quintptr hint, quintptr item) override;

  GroupRecord* RowRecord(int row) const;
  // Fills the list from the cache again (reload: read the directory and the database first).
  void Refill(bool reload) override;
  void SortList() override;
  void RefreshDetails() override;

 protected:
  void ShowContextMenu(const QPoint& global) override;
  void ClearRows() override;

 private:
  bool Check(const void* item, GroupRecord** out) const;
  std::vector<GroupRecord*> SelectedRecords() const;
  bool AskApplyToMembers();
  // Passes a group's settings on to its members once the users are read, or says why not.
  void ApplyToMembers(GroupRecord* const* groups, const GroupRecord* source, int count, int mode);
  // True once the users are read; waits for a running (or new) load with a progress dialog.
  bool WaitForUsers();

  void OnProperties(const QString* newGroup = nullptr);
  void OnCustomGroup();
  void OnDelete();
  void OnBalanceSwitch(bool limited);
  void OnAddCredit(bool adjust);

  // The records the list shows, held while they are listed.
  std::vector<std::shared_ptr<GroupRecord>> m_rows;
  mutable const void* m_lastItem = nullptr;
  mutable GroupRecord* m_lastRecord = nullptr;
};
