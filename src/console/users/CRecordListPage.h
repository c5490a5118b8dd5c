#pragma once
// What the users and groups pages have in common: the task pane on the left (tasks, other tasks,
// details), the list of cache records on the right with its columns, styles, sort order and
// selection, and the profile values that keep them. A page supplies its records' texts, its
// order and its details.
#include <QString>
#include <functional>
#include <vector>

#include "console/flex/CNSFlexPropertyPage.h"
#include "console/users/ListPageSupport.h"

class CFlatListCtrl;
class CPageBanner;
class CTaskLinkGroup;
class CTaskStackPanel;
class QMenu;

class CRecordListPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_PANE = 1013;
  static constexpr int ID_PROPERTIES = 32798, ID_SHOW_DOMAIN = 32796, ID_SELECT_ALL = 32801,
                       ID_CONFIGURE_ACTIONS = 57689, ID_TRUSTED_DOMAINS = 32825;

  struct Setup {
    int templateId;
    int listId;
    QString (*caption)();
    int iconId;
    const char* section;  // profile section
    int columns;
    QString (*title)(int column);
    int (*width)(int column);
    QString (*tasksCaption)();
    int actionsTextId;  // the "Configure Actions" link of the other tasks; 0: no other tasks
    QString (*detailsCaption)();
  };

  ~CRecordListPage() override;

  CFlatListCtrl* List() const { return m_list; }
  CTaskLinkGroup* Tasks() const { return m_tasks; }
  CPageBanner* Details() const { return m_details; }
  bool IsInitialised() const { return m_initialised; }
  int SortColumn() const { return m_view.sortColumn; }
  bool SortAscending() const { return m_view.ascending; }
  bool ShowServer() const { return m_showServer; }
  int ListStyle() const { return m_view.style; }

  // The text of a cell as the list shows it.
  QString CellText(int row, int column) const;
  void SelectRows(const std::vector<int>& rows);
  // Sorts by a column as a header click does.
  void ClickColumn(int column);
  virtual void SortList() = 0;
  virtual void RefreshDetails() = 0;
  // Saves the profile values as closing the page does.
  virtual void SaveProfile();
  // Fills the list from the cache again (reload: the cache reads its sources first). Pages that
  // follow their loader's notices instead do nothing here.
  virtual void Refill(bool reload) { (void)reload; }

 protected:
  CRecordListPage(const Setup& setup, QWidget* parent);
  // The list's columns, widths, style and signals and the pane; the page is initialised after.
  void InitList();
  virtual void ShowContextMenu(const QPoint& global) = 0;
  const void* RowItem(int row) const;
  std::vector<const void*> SelectedItems() const;
  // Orders the rows by `less` over their records; rows whose record cannot be had go last, in
  // the order they had.
  void SortRows(const std::function<void*(const void*)>& resolve, const std::function<bool(void*, void*)>& less);
  // Shows the details banner and the task links added since ClearLinks.
  void FinishDetails(const QString& title, const QString& text);
  // The notices of the cache the list shows: `loaded` refills it (posted), `cleared` empties it,
  // `changed` redraws it and the details.
  void OnCacheNotice(quintptr hint, quintptr loaded, quintptr cleared, quintptr changed);
  // Empties the list (rows go before the records they point at).
  virtual void ClearRows();
  // Shows `items` in the page's order with the first selected.
  void ShowRows(const std::vector<const void*>& items);
  // The "View" sub-menu of the context menu and the separator after it.
  void AddViewMenu(QMenu& menu);

  Setup m_setup;
  CFlatListCtrl* m_list = nullptr;
  CTaskStackPanel* m_pane = nullptr;
  CTaskLinkGroup* m_tasks = nullptr;
  CTaskLinkGroup* m_otherTasks = nullptr;
  CPageBanner* m_details = nullptr;
  users::ListPageView m_view;
  bool m_showServer = true;
  bool m_initialised = false;
};
