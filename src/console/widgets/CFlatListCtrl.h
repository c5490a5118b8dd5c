#pragma once
// The list pages' list: one row per cache record, shown as large icons, small icons, a list or
// details with the flat header. Rows hold a pointer to their record; the page supplies each
// cell's text and the row's image from it when the list draws, so a changed record shows its new
// values at the next repaint. The list never owns the records.
#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <vector>

class CFlatHeaderCtrl;
class QListView;
class QStackedWidget;
class QTreeView;
class QItemSelectionModel;

// The rows over record pointers.
class FlatListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using TextFn = std::function<QString(const void* record, int column)>;
  using ImageFn = std::function<QIcon(const void* record)>;

  explicit FlatListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void SetCallbacks(TextFn text, ImageFn image);
  // The text colour of a row (an invalid colour: the view's own).
  void SetForegroundCallback(std::function<QColor(const void* record)> colour) { m_colour = std::move(colour); }

  int InsertColumn(int column, const QString& title, Qt::Alignment align = Qt::AlignLeft);
  bool DeleteColumn(int column);
  int InsertItem(int row, const void* record);
  bool DeleteItem(int row);
  void DeleteAllItems();
  const void* GetItemData(int row) const;
  // The row of a record, or -1.
  int FindItem(const void* record) const;
  // Redraws every row from its record.
  void RedrawItems();
  // Orders the rows by `less` (a strict weak order over records); rows it does not order keep
  // their places relative to each other. Selection and current row follow their records.
  void SortItems(const std::function<bool(const void*, const void*)>& less);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Column {
    QString title;
    Qt::Alignment align;
  };
  std::vector<Column> m_columns;
  std::vector<const void*> m_rows;
  TextFn m_text;
  ImageFn m_image;
  std::function<QColor(const void* record)> m_colour;
};

class CFlatListCtrl : public QWidget {
  Q_OBJECT

 public:
  // The list styles by the values the profile stores.
  enum Style { LVS_ICON = 0, LVS_REPORT = 1, LVS_SMALLICON = 2, LVS_LIST = 3 };

  explicit CFlatListCtrl(QWidget* parent = nullptr);
  ~CFlatListCtrl() override;

  FlatListModel* Model() const { return m_model; }
  CFlatHeaderCtrl* GetHeaderCtrl() const { return m_header; }
  QTreeView* DetailsView() const { return m_details; }
  QListView* IconView() const { return m_icons; }
  QItemSelectionModel* Selection() const;
  // The view that shows the rows now.
  QWidget* CurrentView() const;

  void SetStyle(Style style);
  Style GetStyle() const { return m_style; }
  std::vector<int> SelectedRows() const;

 signals:
  void itemActivated(int row);

 private:
  FlatListModel* m_model;
  CFlatHeaderCtrl* m_header;
  QTreeView* m_details;
  QListView* m_icons;
  QStackedWidget* m_stack;
  Style m_style = LVS_REPORT;
};
