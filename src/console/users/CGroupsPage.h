#pragma once
// The second tab: the directory's groups and the console's custom groups with the default
// settings each gives its users. The page holds a share of every record it lists, so a group that
// leaves the cache (a deleted custom group) stays readable until its row is gone.
#include <memory>
#include <vector>

#include "console/flex/CNSFlexPropertyPage.h"
#include "console/users/ListPageSupport.h"
#include "db/CGroupData.h"

class CFlatListCtrl;
class CPageBanner;
class CTaskLinkGroup;
class CTaskStackPanel;

class CGroupsPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 108;
  static constexpr int IDC_LIST = 1001;
  static constexpr int IDC_PANE = 1013;
  enum {
    ID_PROPERTIES = 32798, ID_CUSTOM_GROUP = 32777, ID_SHOW_DOMAIN = 32796, ID_REFRESH = 32775,
    ID_ADD_CREDIT = 32776, ID_ADJUST_BALANCE = 32799, ID_UNLIMITED = 32814, ID_LIMITED = 32815, ID_DELETE = 32821,
    ID_NOTHING_1 = 32787, ID_NOTHING_2 = 32819, ID_SELECT_ALL = 32801, ID_CONFIGURE_ACTIONS = 57689,
    ID_TRUSTED_DOMAINS = 32825
  };

  explicit CGroupsPage(QWidget* parent = nullptr);
  ~CGroupsPage() override;

  void OnInitDialog() override;
  void OnDocumentUpdate(QObject* sender, quintptr hint, quintptr item) override;

  CFlatListCtrl* List() const { return m_list; }
  CTaskLinkGroup* GroupTasks() const { return m_groupTasks; }
  CPageBanner* Details() const { return m_details; }
  bool IsInitialised() const { return m_initialised; }
  int SortColumn() const { return m_view.sortColumn; }
  bool SortAscending() const { return m_view.ascending; }
  bool ShowServer() const { return m_showServer; }

  GroupRecord* RowRecord(int row) const;
  QString CellText(int row, int column) const;
  void SelectRows(const std::vector<int>& rows);
  void ClickColumn(int column);
  // Fills the list from the cache again (reload: read the directory and the database first).
  void Refill(bool reload);
  void SortList();
  void RefreshDetails();
  void SaveProfile();

 private:
  void BuildPane();
  bool Check(const void* item, GroupRecord** out) const;
  std::vector<GroupRecord*> SelectedRecords() const;
  void ShowContextMenu(const QPoint& global);
  bool AskApplyToMembers();

  void OnProperties(const QString* newGroup = nullptr);
  void OnCustomGroup();
  void OnDelete();
  void OnBalanceSwitch(bool limited);
  void OnAddCredit(bool adjust);

  CFlatListCtrl* m_list = nullptr;
  CTaskStackPanel* m_pane = nullptr;
  CTaskLinkGroup* m_groupTasks = nullptr;
  CTaskLinkGroup* m_otherTasks = nullptr;
  CPageBanner* m_details = nullptr;

  users::ListPageView m_view;
  bool m_showServer = true;
  bool m_initialised = false;
  // The records the list shows, held while they are listed.
  std::vector<std::shared_ptr<GroupRecord>> m_rows;
  mutable const void* m_lastItem = nullptr;
  mutable GroupRecord* m_lastRecord = nullptr;
};
