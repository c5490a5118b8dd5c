#pragma once
// The first tab: every user the console knows, filled as the user loader reports them, with the
// task and details pane for the selection and the commands that change the users' accounts.
// Rows point at the user cache's records; the cache removes a row (notice 5) before it frees its
// record and clears the list (notice 1) before it frees them all. Every change is saved through
// the document, which writes balances and totals as changes of what it read, so a charge the
// service made meanwhile is kept.
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "console/users/CRecordListPage.h"
#include "console/users/UserTexts.h"
#include "db/CUserData.h"

class CMainFrame;

// The dialogs the page opens, replaceable by tests. Each answers true for OK.
struct UsersPageDialogs {
  // An amount with a caption and a label (add credit, adjust balance); `amount` comes in with
  // the value to show.
  std::function<bool(QWidget* parent, const QString& caption, const QString& label, double& amount)> amount;
  // The account settings of one user or of the template for several, edited in place; `oneUser`
  // adds the password page.
  std::function<bool(QWidget* parent, const QString& title, UserRecord& record, bool oneUser)> settings;
  // The primary group from `groups` (display texts); `index` comes in preselected (-1: none)
  // and goes out chosen; `reset` whether the users' settings are taken from the group.
  std::function<bool(QWidget* parent, const QString& title, const QStringList& groups, int& index, bool& reset)>
      primaryGroup;
  // A new custom user's name and password (shown as they are when the dialog opens).
  std::function<bool(QWidget* parent, QString& name, QString& password)> customUser;
  // A group's default settings (or the template for several), edited in place.
  std::function<bool(QWidget* parent, const QString& title, GroupRecord& record)> groupSettings;
  // A new custom group's name (shown as it is when the dialog opens).
  std::function<bool(QWidget* parent, QString& name)> customGroup;
};

class CUsersPage : public CRecordListPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 107;
  static constexpr int IDC_LIST = 1000;
  static constexpr int kLargeLoad = 250;  // more rows than this show the load's progress
  // The page's commands.
  enum {
    ID_REFRESH = 32775, ID_RESET = 32787, ID_ADD_CREDIT = 32776, ID_ADJUST_BALANCE = 32799, ID_UNLIMITED = 32814,
    ID_LIMITED = 32815, ID_DELETE = 32821, ID_PRIMARY_GROUP = 32835, ID_SHOW_ALL_DOMAIN_USERS = 32830,
    ID_CUSTOM_USER = 32929, ID_NOTHING = 32829, ID_LARGE_ICONS = 32803, ID_DETAILS = 59411
  };

  explicit CUsersPage(QWidget* parent = nullptr);
  ~CUsersPage() override;

  void OnInitDialog() override;
  void OnDocumentUpdate(QObject* sender, quintptr hint, quintptr item) override;

  static void SetDialogs(UsersPageDialogs dialogs);
  static UsersPageDialogs& Dialogs();
  // The millisecond tick the progress throttle reads (null: the steady clock).
  static void SetTickSource(std::function<std::int64_t()> tick);

  bool IsLoading() const { return m_loading; }
  bool LargeLoadBarShown() const { return m_largeLoadBar; }
  bool ShowAllDomainUsers() const { return m_showAllDomainUsers; }

  // The record of a row (null when the row is gone).
  UserRecord* RowRecord(int row) const;
  void SortList() override;
  void RefreshDetails() override;
  void SaveProfile() override;

 protected:
  void ShowContextMenu(const QPoint& global) override;

 private:
  void StartLoad();
  bool Lookup(const void* item, UserRecord** out, bool reread = false) const;
  // Runs `use` on the item's record when the caches are free now (the list's drawing never waits
  // for a load); false otherwise, and the list is drawn again shortly.
  bool WithRecord(const void* item, const std::function<void(UserRecord&)>& use) const;
  // What the list drew last for an item (all items: null), kept for the moments a load holds the
  // caches; forgotten when the item leaves.
  void ForgetDrawn(const void* item);
  std::vector<UserRecord*> SelectedRecords() const;
  std::unique_ptr<UserRecord> MakeTemplate(bool forSettings) const;
  // False when a row could not be written; the failure is shown. Several users are saved beside
  // the window, with progress and Cancel.
  bool Save(const std::vector<UserRecord*>& users, const UserRecord* source, std::uint32_t mask, int mode);
  bool SaveBesideTheWindow(const std::vector<UserRecord*>& users, const UserRecord* source, std::uint32_t mask,
                           int mode);
  // The record's fields, read under the cache's lock.
  UserRecord Copy(const UserRecord& user) const;
  void SetStatus(const QString& text);
  void ShowBar(int range);
  void MoveBar(int pos);
  void HideBar();
  void Progress(int pos);
  CMainFrame* Frame() const;

  void OnReset();
  void OnBalanceSwitch(bool limited);
  void OnDelete();
  void OnAddCredit(bool adjust);
  void OnProperties(const QString* newUser = nullptr, const QString* password = nullptr);
  void OnCustomUser();
  void OnPrimaryGroup();

  int m_lastSelected = 0;
  bool m_showAllDomainUsers = true;

  bool m_loading = false;
  bool m_busy = false;
  bool m_largeLoadBar = false;
  bool m_firstLoadPending = true;
  bool m_detailsPending = false;  // the selection changed while a load held the cache
  users::ProgressThrottle m_throttle{1000};

  // The display callback's one-entry cache: the item looked up last and its record.
  mutable const void* m_lastItem = nullptr;
  mutable UserRecord* m_lastRecord = nullptr;
  mutable QHash<const void*, QStringList> m_drawn;
  mutable QHash<const void*, int> m_drawnIcon;
  mutable bool m_redrawPending = false;
};
