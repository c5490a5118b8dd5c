#pragma once
// The page "Orphaned Users and Groups" of the database maintenance sheet: the users and groups
// that have rows in the database but that no domain reported at the caches' last load (kind bit
// 0x10), without the console's own custom ones. Purging marks the selected ones; the sheet's OK
// removes their rows, Cancel keeps them all.
#include <memory>
#include <vector>

#include "console/flex/CNSFlexPropertyPage.h"

struct GroupRecord;
struct UserRecord;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

class CDBMaintenance : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 164;
  static constexpr int IDC_USERS = 1047;
  static constexpr int IDC_USER_COUNT = 1045;
  static constexpr int IDC_PURGE_USERS = 1042;
  static constexpr int IDC_GROUPS = 1048;
  static constexpr int IDC_GROUP_COUNT = 1046;
  static constexpr int IDC_PURGE_GROUPS = 1044;
  static constexpr int IDC_SHOW_DOMAIN = 1051;
  static constexpr int IDC_UNREAD = 1052;

  explicit CDBMaintenance(CHaldconDoc* document);
  ~CDBMaintenance() override;

  QTreeWidget* UsersList() const { return m_users; }
  QTreeWidget* GroupsList() const { return m_groups; }
  QLabel* UserCount() const { return m_userCount; }
  QLabel* GroupCount() const { return m_groupCount; }
  QPushButton* PurgeUsersButton() const { return m_purgeUsers; }
  QPushButton* PurgeGroupsButton() const { return m_purgeGroups; }
  QCheckBox* ShowDomain() const { return m_showDomain; }
  // Which domains and servers could not be read, so their accounts were not checked.
  QLabel* Unread() const { return m_unread; }

  void OnInitDialog() override;
  bool OnApply() override;
  void OnCancel() override;
  void OnPurgeUsers();
  void OnPurgeGroups();

 private:
  void FillUsers();
  void FillGroups();
  void UpdateCounts();

  QTreeWidget* m_users;
  QTreeWidget* m_groups;
  QLabel* m_userCount;
  QLabel* m_groupCount;
  QPushButton* m_purgeUsers;
  QPushButton* m_purgeGroups;
  QCheckBox* m_showDomain;
  QLabel* m_unread;
  std::vector<std::shared_ptr<UserRecord>> m_orphanUsers;
  std::vector<std::shared_ptr<GroupRecord>> m_orphanGroups;
  std::vector<UserRecord*> m_purgeUserList;
  std::vector<GroupRecord*> m_purgeGroupList;
};
