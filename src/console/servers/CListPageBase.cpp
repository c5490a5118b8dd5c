/*
 * Runs a list with a task pane beside it and leaves rows, commands and details to the derived page
 * through virtual methods. The constructor restores view settings from the profile and registers
 * the shared commands; OnInitDialog then creates the columns and queues BuildPane, whose call to
 * BuildTaskPane ends in the first Reload. Menus, header clicks and commands meet in SetSort and
 * SetListStyle, which update the members that the command states and SaveProfile read. Selection
 * changes lead back to RefreshDetails through the event queue.
 */
#include "console/servers/CListPageBase.h"

#include <QContextMenuEvent>
#include <algorithm>
#include <QCursor>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QTreeView>

#include "console/Profile.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatHeaderCtrl.h"
#include "console/widgets/CFlatListCtrl.h"
#include "console/widgets/KeyboardPaths.h"

namespace listpage {

// The default case closes the cycle: details, and a value outside the four styles, go on to large
// icons.
int NextStyle(int style) {
  switch (style) {
    case CFlatListCtrl::LVS_ICON: return CFlatListCtrl::LVS_SMALLICON;
    case CFlatListCtrl::LVS_SMALLICON: return CFlatListCtrl::LVS_LIST;
    case CFlatListCtrl::LVS_LIST: return CFlatListCtrl::LVS_REPORT;
    default: return CFlatListCtrl::LVS_ICON;
  }
}

// Sorted ascending on column 0, a click on column 2 gives true, and a click on column 0 gives
// false; a second click on 0 gives true again.
bool ClickSortsAscending(int clicked, int sortColumn, bool ascending) { return clicked != sortColumn || !ascending; }

}  // namespace listpage

using namespace listpage;

namespace {
constexpr QSize kPageSize(600, 380);
constexpr int kPaneWidth = 220;

// The view command of each style, by the style's profile value.
constexpr int kStyleCommands[] = {ID_VIEW_LARGEICON, ID_VIEW_DETAILS, ID_VIEW_SMALLICON, ID_VIEW_LIST};
}  // namespace

CListPageBase::CListPageBase(int templateId, const QString& caption, int iconId, const char* section, int listId,
                             std::vector<Column> columns)
    : CNSFlexPropertyPage(templateId, caption, kPageSize), m_section(QString::fromUtf8(section)),
      m_columns(std::move(columns)) {
  SetIconId(iconId);
  m_pane = CTaskStackPanel::CreateScrolling(this, IDC_TASKPANE, QRect(0, 0, kPaneWidth, kPageSize.height()));
  m_list = new CFlatListCtrl(this);
  m_list->setObjectName(QString::number(listId));
  // The list starts 4 pixels right of the pane and takes the rest: 600 - 220 - 4 = 376 wide. On
  // resizing, the list absorbs the extra width and the pane keeps its own.
  m_list->setGeometry(kPaneWidth + 4, 0, kPageSize.width() - kPaneWidth - 4, kPageSize.height());
  AddConstraint(listId, flexHorzStretch, flexVertStretch);
  AddConstraint(IDC_TASKPANE, flexHorzFixed, flexVertStretch);

  const std::string s = section;
  m_sortAscending = console::GetProfileInt(s, "SortDirection", 1) != 0;
  // A stored column may lie outside this page's columns: with four columns, 7 becomes 3 and -2
  // becomes 0. The page must have at least one column, since std::clamp needs an upper bound no
  // lower than the lower one.
  m_sortColumn = std::clamp(console::GetProfileInt(s, "SortColumn", 0), 0, static_cast<int>(m_columns.size()) - 1);
  m_listStyle = console::GetProfileInt(s, "ListStyle", 1);
  // The style later indexes kStyleCommands' range 0 to 3 and is cast to the list's enum, so a
  // stray profile value falls back to 1, the details view.
  if (m_listStyle < 0 || m_listStyle > 3) m_listStyle = 1;
  m_showServer = console::GetProfileInt(s, "ShowServer", 1) != 0;
  // -1: not stored yet; the default is fitted to the font once the list exists.
  for (size_t i = 0; i < m_columns.size(); ++i)
    m_widths.push_back(console::GetProfileInt(s, "Column" + std::to_string(i), -1));

  // Commands every list page takes.
  CommandMap& c = Commands();
  // The handler runs long after construction, so this virtual call reaches the derived page's
  // Reload.
  c.On(ID_REFRESH, [this] { Reload(); });
  c.On(ID_SELECT_ALL, [this] {
    std::vector<int> all(static_cast<size_t>(m_list->Model()->rowCount()));
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    SelectRows(all);
    // Called directly so that the details are right when the command returns; the selectionChanged
    // connection would refresh them only from the event loop.
    RefreshDetails();
  });
  c.On(ID_SHOW_SERVER, [this] {
    m_showServer = !m_showServer;
    m_list->Model()->RedrawItems();
  });
  c.OnUpdate(ID_SHOW_SERVER, [this](CmdUI& ui) {
    ui.enabled = true;
    ui.checked = m_showServer;
  });
  for (int style = 0; style < 4; ++style) {
    const int id = kStyleCommands[style];
    // The loop variable is captured by value, so each command keeps its own style number: index 1
    // is the details command and sets style 1.
    c.On(id, [this, style] { SetListStyle(style); });
    c.OnUpdate(id, [this, style](CmdUI& ui) {
      ui.enabled = true;
      ui.checked = m_listStyle == style;
    });
  }
  c.On(ID_CHANGE_VIEW, [this] { SetListStyle(NextStyle(m_listStyle)); });
  c.On(ID_SORT, [this] { SetSort(m_sortColumn, !m_sortAscending); });
  c.On(ID_SORT_BY, [this] { ShowSortMenu(); });
  for (int col = 0; col < static_cast<int>(m_columns.size()); ++col) {
    // The column is encoded in the command id, so 32902 sorts by column 2. The direction stays as
    // it is, unlike a header click, which may turn it.
    c.On(ID_SORT_COLUMN0 + col, [this, col] { SetSort(col, m_sortAscending); });
    c.OnUpdate(ID_SORT_COLUMN0 + col, [this, col](CmdUI& ui) {
      ui.enabled = true;
      ui.checked = m_sortColumn == col;
    });
  }
}

// Child widgets are destroyed later, in the QObject destructor, so SaveProfile can still read the
// header's column widths here.
CListPageBase::~CListPageBase() { SaveProfile(); }

// Before OnInitDialog the header has no columns and would report widths of 0, which is why
// m_initialised guards the width loop. The other four values come from members and are written in
// any case.
void CListPageBase::SaveProfile() {
  const std::string s = m_section.toStdString();
  // Widths are only real in the details view; another style keeps the stored ones.
  if (m_initialised && m_listStyle == CFlatListCtrl::LVS_REPORT)
    for (size_t i = 0; i < m_columns.size(); ++i)
      console::WriteProfileInt(s, "Column" + std::to_string(i),
                               m_list->DetailsView()->header()->sectionSize(static_cast<int>(i)));
  console::WriteProfileInt(s, "ShowServer", m_showServer ? 1 : 0);
  console::WriteProfileInt(s, "SortDirection", m_sortAscending ? 1 : 0);
  console::WriteProfileInt(s, "SortColumn", m_sortColumn);
  console::WriteProfileInt(s, "ListStyle", m_listStyle);
}

// Order matters: the columns must exist before their sections can be resized or the sort arrow
// placed, and the signals are connected after the initial setup.
void CListPageBase::OnInitDialog() {
  FlatListModel* model = m_list->Model();
  for (size_t i = 0; i < m_columns.size(); ++i) model->InsertColumn(static_cast<int>(i), m_columns[i].title);
  QTreeView* details = m_list->DetailsView();
  const QFontMetrics fm(details->font());
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (m_widths[i] < 0) {
      // The widths were chosen for a narrower font: a default never cuts its title or usual text.
      m_widths[i] = std::max({m_columns[i].width, fm.horizontalAdvance(m_columns[i].title) + 28,
                              fm.horizontalAdvance(m_columns[i].widest) + 16});
    }
    // m_widths holds either the stored width or the fitted default by now. With a default of 85, a
    // title 70 pixels wide needs 70 + 28 = 98, so 98 wins unless the usual text needs more.
    details->header()->resizeSection(static_cast<int>(i), m_widths[i]);
  }
  m_list->SetStyle(static_cast<CFlatListCtrl::Style>(m_listStyle));
  m_list->GetHeaderCtrl()->SetSortColumn(m_sortColumn, m_sortAscending);
  // The direction is worked out from the sort state before the click, which SetSort then
  // overwrites.
  connect(m_list->GetHeaderCtrl(), &QHeaderView::sectionClicked, this,
          [this](int col) { SetSort(col, ClickSortsAscending(col, m_sortColumn, m_sortAscending)); });
  connect(m_list->Selection(), &QItemSelectionModel::selectionChanged, this, [this] {
    // The details follow once the click or key has moved the whole selection.
    QMetaObject::invokeMethod(this, [this] { RefreshDetails(); }, Qt::QueuedConnection);
  });
  // The details view and the icon view are separate widgets, so each needs its own mouse and
  // keyboard menu hooks.
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(m_list->DetailsView()),
                               static_cast<QAbstractItemView*>(m_list->IconView())}) {
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt gives a scroll area's menu position in viewport coordinates, so the viewport does the
    // mapping; mapping from the view itself would be off by the header's height.
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint& at) { PopupContextMenu(v->viewport()->mapToGlobal(at)); });
    console::EnableKeyboardContextMenu(v, [this](const QPoint& at) { PopupContextMenu(at); });
  }
  // Set once columns and widths are real: SaveProfile may now store widths, and a page that tests
  // Initialised() starts to handle document notices.
  m_initialised = true;
  // The task pane and the first load come once the page is up.
  QMetaObject::invokeMethod(this, [this] { BuildPane(); }, Qt::QueuedConnection);
}

// The pane's widgets are created on the first call only; a further call keeps the old titles and
// pictures and just reloads.
void CListPageBase::BuildTaskPane(const QString& tasksTitle, int expandedBitmap, int collapsedBitmap,
                                  const QString& detailsTitle) {
  if (!m_tasks) {
    m_tasks = new CTaskLinkGroup;
    m_tasks->Create(tasksTitle, QRect(12, 15, 185, 24), m_pane);
    m_tasks->SetCaptionBitmaps(expandedBitmap, collapsedBitmap);
    m_tasks->SetCaptionHeight(32);
    m_tasks->SetFirstLinkTop(42);
    m_tasks->SetTextOffset(36, 12);
    // The caption pictures here are light: the toolkit's caption blue stays readable on them.
    m_tasks->SetCaptionColour(taskpane::kCaptionText);
    m_tasks->SetOwner(this);
    m_details = new CPageBanner;
    m_details->Create(detailsTitle, QRect(12, 15 + 24 + 20, 185, 25), m_pane);
    m_pane->AddChild(m_tasks);
    m_pane->AddChild(m_details);
    m_pane->Relayout();
  }
  // Comes after the boxes exist, because ClearLinks, AddLink and ShowDetails do nothing while
  // m_tasks is null.
  Reload();
}

std::vector<int> CListPageBase::SelectedRows() const { return m_list->SelectedRows(); }

// Replaces the selection. Rows out of range are skipped, so {0} on an empty list selects nothing,
// and an empty vector simply clears.
void CListPageBase::SelectRows(const std::vector<int>& rows) {
  QItemSelectionModel* sel = m_list->Selection();
  sel->clearSelection();
  FlatListModel* model = m_list->Model();
  for (int r : rows) {
    if (r < 0 || r >= model->rowCount()) continue;
    sel->select(model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The first row also becomes the current one, where keyboard movement starts. NoUpdate keeps
  // this from changing the selection just made.
  if (!rows.empty() && rows.front() >= 0 && rows.front() < model->rowCount())
    sel->setCurrentIndex(model->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
}

// popup returns at once, so the menu must live on the heap. It deletes itself on closing;
// otherwise the page, as its parent, would gather one menu per click.
void CListPageBase::PopupContextMenu(const QPoint& global) {
  QMenu* menu = MakeContextMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(global);
}

QMenu* CListPageBase::MakeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QMenu* view = menu->addMenu(QStringLiteral("&View"));
  const std::pair<int, const char*> styles[] = {{ID_VIEW_LARGEICON, "Lar&ge Icons"},
                                                {ID_VIEW_SMALLICON, "S&mall Icons"},
                                                {ID_VIEW_LIST, "&List"},
                                                {ID_VIEW_DETAILS, "&Details"}};
  // Asks the command's update handler for its state once, while the menu is built. An action is
  // checkable only if it is checked now, so the unchecked ones show no empty box; choosing one
  // dispatches the id rather than toggling the action.
  auto add = [this](QMenu* m, int id, const QString& text) {
    QAction* a = m->addAction(text);
    a->setObjectName(QString::number(id));
    CmdUI ui;
    Commands().Update(id, ui);
    a->setEnabled(ui.enabled);
    a->setCheckable(ui.checked);
    a->setChecked(ui.checked);
    connect(a, &QAction::triggered, this, [this, id] { Commands().Dispatch(id); });
  };
  for (const auto& [id, text] : styles) add(view, id, QString::fromUtf8(text));
  for (const MenuItem& item : ContextItems()) {
    if (item.command == 0)
      menu->addSeparator();
    else
      add(menu, item.command, item.text);
  }
  return menu;
}

void CListPageBase::SetListStyle(int style) {
  m_listStyle = style;
  m_list->SetStyle(static_cast<CFlatListCtrl::Style>(style));
}

// An unknown column is ignored. The members are set before SortItems because overrides read
// SortColumn() and SortAscending() from them.
void CListPageBase::SetSort(int column, bool ascending) {
  if (column < 0 || column >= static_cast<int>(m_columns.size())) return;
  m_sortColumn = column;
  m_sortAscending = ascending;
  m_list->GetHeaderCtrl()->SetSortColumn(column, ascending);
  SortItems();
}

// exec blocks until the menu closes, so it can live on the stack. A choice goes through the
// column's command and thereby keeps the current direction.
void CListPageBase::ShowSortMenu() {
  QMenu menu(this);
  for (int col = 0; col < static_cast<int>(m_columns.size()); ++col) {
    QAction* a = menu.addAction(QStringLiteral("Sort by %1").arg(m_columns[static_cast<size_t>(col)].title));
    a->setCheckable(true);
    a->setChecked(col == m_sortColumn);
    connect(a, &QAction::triggered, this, [this, col] { Commands().Dispatch(ID_SORT_COLUMN0 + col); });
  }
  menu.exec(QCursor::pos());
}

void CListPageBase::ClearLinks() {
  if (m_tasks) m_tasks->ClearLinks();
}

void CListPageBase::AddLink(int command, int icon, const QString& text) {
  if (m_tasks) m_tasks->AddLink(command, icon, text);
}

// Ends the sequence ClearLinks, AddLink for each link, ShowDetails. The links are shown before the
// tab chain is built through the pane, and Relayout runs last, when both boxes have their new
// content.
void CListPageBase::ShowDetails(const QString& title, const QString& text) {
  if (!m_tasks) return;
  m_tasks->ShowLinks();
  // Tab goes on from the list to the task links.
  QWidget::setTabOrder(m_list->DetailsView(), m_list->IconView());
  m_pane->ChainTabOrder(m_list->IconView());
  m_details->SetTitleAndText(title, text);
  m_pane->Relayout();
}
