#pragma once
// The list pages' column header, drawn flat: etched dividers, a sort arrow, a pressed look while
// a column is held, per-column width limits, and columns reordered by dragging them, with a
// floating picture of the dragged column and a red two-arrow marker at the drop position.
#include <QHeaderView>
#include <QPointer>
#include <vector>

#include "console/widgets/FlatHeaderLogic.h"

class CFlatHeaderCtrl : public QHeaderView {
  Q_OBJECT

 public:
  enum Property { kSpacing = 1, kArrowSize = 2, kStaticBorder = 3, kDropCursor = 4, kDropTarget = 5 };

  explicit CFlatHeaderCtrl(QWidget* parent = nullptr);
  ~CFlatHeaderCtrl() override;

  // 1 spacing; 2 arrow size (low word width, high word height); 3 static border; 4 drop cursor
  // (a Qt::CursorShape, 0 for the forbidden sign); 5 drop-target window (a QWidget*). False for
  // another type.
  bool SetHeaderProperty(int type, quintptr value);
  bool GetItemProperties(int index, flathdr::ColumnProperties* out) const;
  bool SetItemProperties(int index, const flathdr::ColumnProperties& props);
  void SetSortColumn(int column, bool ascending);
  int GetSortColumn(bool* ascending = nullptr) const;
  int Spacing() const { return m_spacing; }
  bool StaticBorder() const { return m_staticBorder; }

  // Drag state, for the pages and tests: the drop position (-1 none), the marker window and the
  // floating picture while a column is dragged.
  bool IsDragging() const { return m_dragging; }
  int DropIndexNow() const { return m_dropIndex; }
  int DropResult() const { return m_dropResult; }
  QWidget* DropMarker() const { return m_marker; }
  QWidget* DragWindow() const { return m_dragWnd; }
  // Shows the marker at drop position `index` (0 to count; count + 1 counts as count); another
  // index removes it. Returns the index.
  int SetHotDivider(int index);
  // Draws one item as the header does (also the floating picture).
  void DrawFlatItem(class QPainter& p, const QRect& rect, int logical, bool sortColumn, bool ascending) const;

  QSize sizeHint() const override;
  void setModel(QAbstractItemModel* model) override;

 signals:
  // A column drag begins or ends; setting *veto stops the drag picture (begin) or the reorder (end).
  void beginDrag(int logical, bool* veto);
  void endDrag(int logical, bool* veto);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // The display position of the divider near x (the column left of it), or -1.
  int DividerAt(int x) const;
  void ReadColours();
  void SyncProperties();
  void EndDrag();

  int m_spacing = 6;
  QSize m_arrow{8, 8};
  bool m_staticBorder = false;
  int m_dropCursor = 0;
  QPointer<QWidget> m_dropTarget;
  QRect m_dropTargetRect;
  int m_dropResult = 0;
  std::vector<flathdr::ColumnProperties> m_props;
  int m_sortColumn = -1;
  bool m_sortAscending = false;
  int m_downItem = -1;
  QPoint m_downPoint;
  bool m_leftDown = false;
  bool m_onBody = false;
  bool m_dragging = false;
  int m_dropIndex = -1;
  QWidget* m_marker = nullptr;
  QWidget* m_dragWnd = nullptr;
  QColor m_hilight, m_shadow, m_face, m_text;
  QColor m_markerColour{255, 0, 0};
};
