/*
 * Carries what a record list page shares: the list, the task pane beside it, sorting, view
 * settings and their storage in the profile. A derived page describes itself in a Setup, calls
 * InitList once its dialog exists, and passes its records as opaque item pointers to ShowRows,
 * which appends, sorts and selects. Sorting and the pane's content come back to the derived page
 * through SortList and RefreshDetails, which finish in SortRows and FinishDetails. Cache notices
 * are ignored until InitList has set m_initialised.
 */
#include "console/users/CRecordListPage.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QTreeView>
#include <algorithm>
#include <map>

#include "console/Profile.h"
#include "console/users/UserTexts.h"
#include "console/widgets/CFlatHeaderCtrl.h"
#include "console/widgets/CFlatListCtrl.h"
#include "console/widgets/CTaskStackPanel.h"
#include "console/widgets/KeyboardPaths.h"

namespace {

constexpr QSize kPageSize(600, 380);
constexpr int kPaneWidth = 220;

}  // namespace

CRecordListPage::CRecordListPage(const Setup& setup, QWidget* parent)
    : CNSFlexPropertyPage(setup.templateId, setup.caption(), kPageSize, parent), m_setup(setup) {
  SetIconId(setup.iconId);
  m_view.ascending = console::GetProfileInt(setup.section, "SortDirection", 1) != 0;
  m_view.sortColumn = console::GetProfileInt(setup.section, "SortColumn", 0);
  // A stored column this list doesn't have, such as 12 in a list of 8, falls back to the first;
  // the style below is limited likewise before it is cast to the list's enum.
  if (m_view.sortColumn < 0 || m_view.sortColumn >= setup.columns) m_view.sortColumn = 0;
  m_view.style = console::GetProfileInt(setup.section, "ListStyle", 1);
  if (m_view.style < 0 || m_view.style > 3) m_view.style = 1;
  m_showServer = console::GetProfileInt(setup.section, "ShowServer", 1) != 0;

  m_pane = CTaskStackPanel::CreateScrolling(this, IDC_PANE, QRect(0, 0, kPaneWidth, kPageSize.height()));
  m_list = new CFlatListCtrl(this);
  m_list->setObjectName(QString::number(setup.listId));
  // The list takes what the pane and a gap of 4 leave: it starts at 224 and is 376 wide. The
  // constraints below give extra width to the list alone and extra height to both.
  m_list->setGeometry(kPaneWidth + 4, 0, kPageSize.width() - kPaneWidth - 4, kPageSize.height());
  AddConstraint(setup.listId, flexHorzStretch, flexVertStretch);
  AddConstraint(IDC_PANE, flexHorzFixed, flexVertStretch);

  CommandMap& c = Commands();
  c.On(ID_SHOW_DOMAIN, [this] {
    // Changes only how cells are shown, so a redraw is enough and nothing is read again.
    m_showServer = !m_showServer;
    m_list->Model()->RedrawItems();
  });
  c.OnUpdate(ID_SHOW_DOMAIN, [this](CmdUI& ui) {
    ui.enabled = true;
    ui.checked = m_showServer;
  });
  c.On(ID_SELECT_ALL, [this] {
    std::vector<int> all;
    for (int r = 0; r < m_list->Model()->rowCount(); ++r) all.push_back(r);
    SelectRows(all);
  });
  users::AddViewCommands(
      c, this, m_view, setup.columns,
      [this](int style) { m_list->SetStyle(static_cast<CFlatListCtrl::Style>(style)); }, [this] { SortList(); },
      setup.title);
}

CRecordListPage::~CRecordListPage() = default;

// Builds columns, connections and pane. It ends in the virtual RefreshDetails, so the derived page
// must be ready for that call.
void CRecordListPage::InitList() {
  FlatListModel* model = m_list->Model();
  for (int i = 0; i < m_setup.columns; ++i) model->InsertColumn(i, m_setup.title(i));
  // A column without a stored width is at least as wide as its title (our font is wider than the
  // one the widths were chosen for).
  const QFontMetrics metrics(m_list->GetHeaderCtrl()->font());
  for (int i = 0; i < m_setup.columns; ++i) {
    // A default width of 80 with a title 70 pixels wide gives 98. A stored width is taken as it
    // is, even when narrower than the title.
    const int fit = std::max(m_setup.width(i), metrics.horizontalAdvance(m_setup.title(i)) + 28);
    m_list->DetailsView()->setColumnWidth(
        i, console::GetProfileInt(m_setup.section, "Column" + std::to_string(i), fit));
  }
  m_list->SetStyle(static_cast<CFlatListCtrl::Style>(m_view.style));
  m_list->GetHeaderCtrl()->SetSortColumn(m_view.sortColumn, m_view.ascending);
  connect(m_list->GetHeaderCtrl(), &QHeaderView::sectionClicked, this, [this](int column) { ClickColumn(column); });
  connect(m_list, &CFlatListCtrl::itemActivated, this, [this](int) { Commands().Dispatch(ID_PROPERTIES); });
  connect(m_list->Selection(), &QItemSelectionModel::selectionChanged, this, [this] { RefreshDetails(); });
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_list->DetailsView()),
                                  static_cast<QAbstractItemView*>(m_list->IconView())}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // A list reports the pointer in its viewport's coordinates (below the header).
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& at) { ShowContextMenu(view->viewport()->mapToGlobal(at)); });
    console::EnableKeyboardContextMenu(view, [this](const QPoint& at) { ShowContextMenu(at); });
  }

  const QRect host = m_pane->rect();
  m_tasks = new CTaskLinkGroup(m_pane);
  m_tasks->Create(m_setup.tasksCaption(), QRect(host.left() + 12, host.top() + 15, 185, 24), m_pane);
  m_tasks->SetOwner(this);
  m_pane->AddChild(m_tasks);
  // The details start at 59 below the top, or at 104 when the second link group comes between.
  int top = host.top() + 59;
  if (m_setup.actionsTextId) {
    m_otherTasks = new CTaskLinkGroup(m_pane);
    m_otherTasks->Create(users::Text(57418), QRect(host.left() + 12, top, 185, 25), m_pane);
    m_otherTasks->SetOwner(this);
    m_otherTasks->AddLink(ID_CONFIGURE_ACTIONS, 156, users::Text(m_setup.actionsTextId));
    m_otherTasks->AddLink(ID_TRUSTED_DOMAINS, 132, users::Text(57420));
    m_otherTasks->ShowLinks();
    m_pane->AddChild(m_otherTasks);
    top += 45;
  }
  m_details = new CPageBanner(m_pane);
  m_details->Create(m_setup.detailsCaption(), QRect(host.left() + 12, top, 185, 25), m_pane);
  m_pane->AddChild(m_details);
  // Set once the list and pane exist, since notices handled from here on use them.
  m_initialised = true;
  RefreshDetails();
}

const void* CRecordListPage::RowItem(int row) const { return m_list->Model()->GetItemData(row); }

std::vector<const void*> CRecordListPage::SelectedItems() const {
  std::vector<const void*> out;
  for (int row : m_list->SelectedRows())
    if (const void* item = RowItem(row)) out.push_back(item);
  return out;
}

QString CRecordListPage::CellText(int row, int column) const {
  return m_list->Model()->data(m_list->Model()->index(row, column), Qt::DisplayRole).toString();
}

// Replaces the selection; rows out of range are skipped and an empty vector clears it. The rows
// are gathered first and selected in one call, so selectionChanged is not sent row by row.
void CRecordListPage::SelectRows(const std::vector<int>& rows) {
  FlatListModel* model = m_list->Model();
  QItemSelectionModel* sel = m_list->Selection();
  QItemSelection all;
  for (int r : rows)
    if (r >= 0 && r < model->rowCount()) all.select(model->index(r, 0), model->index(r, model->columnCount() - 1));
  sel->select(all, QItemSelectionModel::ClearAndSelect);
  // NoUpdate moves the keyboard position without touching the selection just made.
  if (!rows.empty()) sel->setCurrentIndex(model->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
  // Called directly too, because Qt sends no selectionChanged when the selection stays the same,
  // as from empty to empty.
  RefreshDetails();
}

// A click on the sorted column turns the direction round; another column starts ascending.
void CRecordListPage::ClickColumn(int column) {
  if (column < 0 || column >= m_setup.columns) return;
  if (column == m_view.sortColumn) {
    m_view.ascending = !m_view.ascending;
  } else {
    m_view.sortColumn = column;
    m_view.ascending = true;
  }
  SortList();
}

void CRecordListPage::SortRows(const std::function<void*(const void*)>& resolve,
                               const std::function<bool(void*, void*)>& less) {
  m_list->GetHeaderCtrl()->SetSortColumn(m_view.sortColumn, m_view.ascending);
  // Each item is resolved once before sorting, so the comparisons, far more numerous than the
  // rows, need no cache lookup.
  std::map<const void*, void*> found;
  FlatListModel* model = m_list->Model();
  for (int r = 0; r < model->rowCount(); ++r) found[RowItem(r)] = resolve(RowItem(r));
  model->SortItems([&](const void* a, const void* b) {
    void* ra = found[a];
    void* rb = found[b];
    // Items without a record go to the end in either direction, and two of them count as equal,
    // which keeps the order consistent.
    if (!ra || !rb) return ra && !rb;
    return less(ra, rb);
  });
}

void CRecordListPage::OnCacheNotice(quintptr hint, quintptr loaded, quintptr cleared, quintptr changed) {
  if (!m_initialised) return;
  if (hint == loaded) {
    // Queued, so the list is refilled after the notice has been handled, not in the middle of it.
    // Clearing below is done at once, so that the rows don't outlast the cleared cache.
    QMetaObject::invokeMethod(this, [this] { Refill(false); }, Qt::QueuedConnection);
  } else if (hint == cleared) {
    ClearRows();
  } else if (hint == changed) {
    // Rows keep their places after a change, even if the sorted column's value is now different.
    m_list->Model()->RedrawItems();
    RefreshDetails();
  }
}

void CRecordListPage::ClearRows() { m_list->Model()->DeleteAllItems(); }

void CRecordListPage::ShowRows(const std::vector<const void*>& items) {
  FlatListModel* model = m_list->Model();
  for (const void* item : items) model->InsertItem(model->rowCount(), item);
  // Sorted before selecting, so row 0 is the first in the shown order and not the first item
  // passed in. An empty list still goes through SelectRows, which refreshes the pane.
  SortList();
  SelectRows(items.empty() ? std::vector<int>{} : std::vector<int>{0});
}

// The last step of a derived page's RefreshDetails, after it has added its links. Contents are set
// before the two groups are resized, and Relayout comes after that because it places them by their
// new heights.
void CRecordListPage::FinishDetails(const QString& title, const QString& text) {
  m_tasks->ShowLinks();
  // Tab goes on from the list to the task links.
  QWidget::setTabOrder(m_list->DetailsView(), m_list->IconView());
  m_pane->ChainTabOrder(m_list->IconView());
  m_details->SetTitleAndText(title, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  m_tasks->ResizeToContent();
  m_details->ResizeToContent();
  m_pane->Relayout();
  m_pane->update();
}

void CRecordListPage::AddViewMenu(QMenu& menu) {
  QMenu* view = menu.addMenu(QStringLiteral("&View"));
  const CommandMap& c = Commands();
  users::AddCommandItem(view, c, 32803, QStringLiteral("&Large Icons"));
  users::AddCommandItem(view, c, 32804, QStringLiteral("&Small Icons"));
  users::AddCommandItem(view, c, 59410, QStringLiteral("L&ist"));
  users::AddCommandItem(view, c, 59411, QStringLiteral("&Details"));
  view->addSeparator();
  users::AddCommandItem(view, c, ID_SHOW_DOMAIN, QStringLiteral("Show Domai&n/Server Name"));
  menu.addSeparator();
}

void CRecordListPage::SaveProfile() {
  // Column widths are written only in style 1; in the others the stored widths stay as they were.
  if (m_view.style == 1)
    for (int i = 0; i < m_setup.columns; ++i)
      console::WriteProfileInt(m_setup.section, "Column" + std::to_string(i), m_list->DetailsView()->columnWidth(i));
  console::WriteProfileInt(m_setup.section, "ShowServer", m_showServer ? 1 : 0);
  console::WriteProfileInt(m_setup.section, "SortDirection", m_view.ascending ? 1 : 0);
  console::WriteProfileInt(m_setup.section, "SortColumn", m_view.sortColumn);
  console::WriteProfileInt(m_setup.section, "ListStyle", m_view.style);
}
