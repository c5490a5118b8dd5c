/*
 * Presents a list of record pointers through two views, a details tree and an icon list, which sit
 * on a stack and share one model and one selection. The model stores only pointers and column
 * titles; text, image and colour are fetched through callbacks when a view asks for them. Each
 * structural change runs between the model's begin and end calls, which keeps both views and the
 * selection in step. Changing the style reconfigures the icon list where needed and then brings
 * one of the two views to the front.
 */
#include "console/widgets/CFlatListCtrl.h"

#include <QListView>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "console/widgets/CFlatHeaderCtrl.h"

void FlatListModel::SetCallbacks(TextFn text, ImageFn image) {
  m_text = std::move(text);
  m_image = std::move(image);
  RedrawItems();
}

int FlatListModel::InsertColumn(int column, const QString& title, Qt::Alignment align) {
  // An index outside the range lands at the nearest end: with three columns, 99 appends at 3 and
  // -1 inserts at 0. The clamp comes before beginInsertColumns, which must announce the final
  // place.
  column = std::clamp(column, 0, static_cast<int>(m_columns.size()));
  beginInsertColumns({}, column, column);
  m_columns.insert(m_columns.begin() + column, Column{title, align});
  endInsertColumns();
  return column;
}

bool FlatListModel::DeleteColumn(int column) {
  if (column < 0 || column >= static_cast<int>(m_columns.size())) return false;
  beginRemoveColumns({}, column, column);
  m_columns.erase(m_columns.begin() + column);
  endRemoveColumns();
  return true;
}

int FlatListModel::InsertItem(int row, const void* record) {
  // Clamped like a column, so a row past the end appends; the return value is the place really
  // used.
  row = std::clamp(row, 0, static_cast<int>(m_rows.size()));
  beginInsertRows({}, row, row);
  m_rows.insert(m_rows.begin() + row, record);
  endInsertRows();
  return row;
}

bool FlatListModel::DeleteItem(int row) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  endRemoveRows();
  return true;
}

void FlatListModel::DeleteAllItems() {
  beginResetModel();
  m_rows.clear();
  endResetModel();
}

const void* FlatListModel::GetItemData(int row) const {
  // An invalid index has row -1 and so gives null here; data() relies on that to answer with an
  // empty value.
  return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<size_t>(row)] : nullptr;
}

int FlatListModel::FindItem(const void* record) const {
  // Compares pointers, not record contents, by a linear search that stops at the first match.
  auto it = std::find(m_rows.begin(), m_rows.end(), record);
  return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

void FlatListModel::RedrawItems() {
  // Without this test an empty model would ask for row or column -1 and send out invalid corner
  // indexes.
  if (m_rows.empty() || m_columns.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void FlatListModel::SortItems(const std::function<bool(const void*, const void*)>& less) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<const void*> records;
  records.reserve(static_cast<size_t>(before.size()));
  // Selection and current row hang on persistent indexes, so their records are noted before the
  // sort moves the rows.
  for (const QModelIndex& i : before) records.push_back(GetItemData(i.row()));
  std::stable_sort(m_rows.begin(), m_rows.end(), less);
  QModelIndexList after;
  after.reserve(before.size());
  for (int k = 0; k < before.size(); ++k) {
    const int row = FindItem(records[static_cast<size_t>(k)]);
    // The column is kept and only the row changes: if a record goes from row 2 to row 0, its index
    // (2, 1) becomes (0, 1).
    after.push_back(row < 0 ? QModelIndex() : index(row, before[k].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int FlatListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children; answering the row count here would make
  // the tree see nested rows.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FlatListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant FlatListModel::data(const QModelIndex& index, int role) const {
  const void* record = GetItemData(index.row());
  if (!record) return {};
  if (role == Qt::DisplayRole) return m_text ? m_text(record, index.column()) : QString();
  if (role == Qt::DecorationRole && index.column() == 0 && m_image) return m_image(record);
  if (role == Qt::ForegroundRole && m_colour) {
    const QColor c = m_colour(record);
    // An invalid colour falls through to the empty value at the end, which leaves the view's own
    // colour in force.
    if (c.isValid()) return c;
  }
  if (role == Qt::TextAlignmentRole && index.column() < columnCount())
    return QVariant::fromValue(int(m_columns[static_cast<size_t>(index.column())].align | Qt::AlignVCenter));
  return {};
}

QVariant FlatListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const Column& c = m_columns[static_cast<size_t>(section)];
  if (role == Qt::DisplayRole) return c.title;
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(int(c.align | Qt::AlignVCenter));
  return {};
}

CFlatListCtrl::CFlatListCtrl(QWidget* parent) : QWidget(parent) {
  // The model is owned through its parent; the views start without one and are adopted when they
  // are added to the stack.
  m_model = new FlatListModel(this);
  m_details = new QTreeView;
  m_details->setObjectName(QStringLiteral("Details"));
  m_header = new CFlatHeaderCtrl(m_details);
  m_details->setHeader(m_header);
  m_details->setModel(m_model);
  m_details->setRootIsDecorated(false);
  m_details->setUniformRowHeights(true);
  m_details->setItemsExpandable(false);
  m_details->setAllColumnsShowFocus(true);
  m_details->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_details->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_details->setIconSize(QSize(16, 16));
  m_header->setStretchLastSection(false);
  m_header->setSectionsMovable(false);
  m_icons = new QListView;
  m_icons->setObjectName(QStringLiteral("Icons"));
  m_icons->setModel(m_model);
  // Must follow both setModel calls, because setModel gives a view a new selection model and a
  // view accepts only one built over its own model.
  m_icons->setSelectionModel(m_details->selectionModel());
  m_icons->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_icons->setResizeMode(QListView::Adjust);
  m_icons->setMovement(QListView::Static);
  m_icons->setWrapping(true);
  m_stack = new QStackedWidget;
  m_stack->addWidget(m_details);
  m_stack->addWidget(m_icons);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_stack);
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(m_details), static_cast<QAbstractItemView*>(m_icons)})
    connect(v, &QAbstractItemView::activated, this, [this](const QModelIndex& i) { emit itemActivated(i.row()); });
  SetStyle(LVS_REPORT);
}

CFlatListCtrl::~CFlatListCtrl() = default;

QItemSelectionModel* CFlatListCtrl::Selection() const { return m_details->selectionModel(); }

QWidget* CFlatListCtrl::CurrentView() const { return m_stack->currentWidget(); }

void CFlatListCtrl::SetStyle(Style style) {
  m_style = style;
  if (style == LVS_REPORT) {
    m_stack->setCurrentWidget(m_details);
    return;
  }
  switch (style) {
    case LVS_ICON:
      m_icons->setViewMode(QListView::IconMode);
      m_icons->setIconSize(QSize(32, 32));
      m_icons->setFlow(QListView::LeftToRight);
      m_icons->setGridSize(QSize(80, 64));
      break;
    case LVS_SMALLICON:
      m_icons->setViewMode(QListView::ListMode);
      m_icons->setIconSize(QSize(16, 16));
      m_icons->setFlow(QListView::LeftToRight);
      m_icons->setGridSize(QSize(140, 20));
      break;
    // Takes LVS_LIST and any unlisted value. The empty grid size clears a grid left by an icon
    // style, so items are laid out by their own size.
    default:
      m_icons->setViewMode(QListView::ListMode);
      m_icons->setIconSize(QSize(16, 16));
      m_icons->setFlow(QListView::TopToBottom);
      m_icons->setGridSize(QSize());
      break;
  }
  m_icons->setWrapping(true);
  m_stack->setCurrentWidget(m_icons);
}

std::vector<int> CFlatListCtrl::SelectedRows() const {
  // Whole-row selection yields one index per column. With three columns, selecting rows 4 and 1
  // gives six indexes, which the set reduces to 1, 4 in ascending order.
  std::set<int> rows;
  for (const QModelIndex& i : Selection()->selectedIndexes()) rows.insert(i.row());
  return {rows.begin(), rows.end()};
}
