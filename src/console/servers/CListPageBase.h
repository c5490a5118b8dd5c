#pragma once
// What the accounts page and the print servers page share: a flat list on the right and the task
// pane on the left (a box of task links over the details box), the list's view styles, sort
// column and direction with the header arrow, the "Sort by" menu, the show-server toggle, the
// column widths, all kept in the profile section the page names, and the context menu. A page
// adds its columns, its rows, its commands and its details.
#include <QIcon>
#include <QString>
#include <vector>

#include "console/flex/CNSFlexPropertyPage.h"

class CFlatListCtrl;
class CPageBanner;
class CTaskLinkGroup;
class CTaskStackPanel;
class QMenu;

namespace listpage {
// Commands every list page takes.
constexpr int ID_SHOW_SERVER = 32796;
constexpr int ID_REFRESH = 32775;
constexpr int ID_SELECT_ALL = 32801;
constexpr int ID_VIEW_LARGEICON = 32803;
constexpr int ID_VIEW_SMALLICON = 32804;
constexpr int ID_VIEW_LIST = 59410;
constexpr int ID_VIEW_DETAILS = 59411;
constexpr int ID_CHANGE_VIEW = 32809;
constexpr int ID_SORT = 32812;
constexpr int ID_SORT_BY = 32813;
constexpr int ID_SORT_COLUMN0 = 32900;
constexpr int IDC_TASKPANE = 1013;

// The next style of the view cycle: large icons, small icons, list, details, large icons.
int NextStyle(int style);
// A column click: ascending for a new column or after a descending sort, else descending.
bool ClickSortsAscending(int clicked, int sortColumn, bool ascending);
}  // namespace listpage

class CListPageBase : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  struct Column {
    QString title;
    int width;       // default width
    QString widest;  // the longest text the column usually shows (the default width fits it)
  };
  struct MenuItem {
    int command;  // 0: a separator
    QString text;
  };

  CListPageBase(int templateId, const QString& caption, int iconId, const char* section, int listId,
                std::vector<Column> columns);
  ~CListPageBase() override;

  CFlatListCtrl* List() const { return m_list; }
  CTaskStackPanel* Pane() const { return m_pane; }
  CTaskLinkGroup* Tasks() const { return m_tasks; }
  CPageBanner* Details() const { return m_details; }
  int SortColumn() const { return m_sortColumn; }
  bool SortAscending() const { return m_sortAscending; }
  int ListStyle() const { return m_listStyle; }
  bool ShowServer() const { return m_showServer; }
  bool Initialised() const { return m_initialised; }

  // Rows by list position, as the list shows them now.
  std::vector<int> SelectedRows() const;
  void SelectRows(const std::vector<int>& rows);
  // The context menu as it would open now (commands enabled and checked by the page).
  QMenu* MakeContextMenu(QWidget* parent);
  // Shows that menu at a screen position.
  void PopupContextMenu(const QPoint& global);
  // Writes the profile values (the page does so when it is destroyed).
  void SaveProfile();

  virtual void Reload() = 0;
  virtual void RefreshDetails() = 0;

 protected:
  void OnInitDialog() override;
  // Builds the task pane with the link box and details titles, then reloads.
  void BuildTaskPane(const QString& tasksTitle, int expandedBitmap, int collapsedBitmap, const QString& detailsTitle);
  virtual void BuildPane() = 0;
  // Re-orders the rows for the sort column and direction (the default keeps their order).
  virtual void SortItems() {}
  virtual std::vector<MenuItem> ContextItems() const = 0;
  // Starts the details and the task links over: clears the links.
  void ClearLinks();
  void AddLink(int command, int icon, const QString& text);
  // Sets the details box and restacks the pane.
  void ShowDetails(const QString& title, const QString& text);
  void SetSort(int column, bool ascending);

 private:
  void SetListStyle(int style);
  void ShowSortMenu();

  QString m_section;
  std::vector<Column> m_columns;
  CFlatListCtrl* m_list;
  CTaskStackPanel* m_pane;
  CTaskLinkGroup* m_tasks = nullptr;
  CPageBanner* m_details = nullptr;
  int m_sortColumn = 0;
  bool m_sortAscending = true;
  int m_listStyle = 1;
  bool m_showServer = true;
  bool m_initialised = false;
  std::vector<int> m_widths;
};
