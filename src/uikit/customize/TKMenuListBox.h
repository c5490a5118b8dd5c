#pragma once
// TKMenuListBox: the list of menu commands on the customize dialog's buttons page. A left press on
// an item selects it, describes its command and drags a button for the command (always a copy);
// dropped on a toolbar the command becomes a button there, dropped into empty space outside the
// dialog a new user toolbar holds it.
#include <QListWidget>
#include <QPointer>

#include "uikit/wnd/TKTypes.h"

class TKToolBarManager;
class TKCustomToolBar;

class TKMenuListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TKMenuListBox(QWidget* parent = nullptr);
  ~TKMenuListBox() override;

  void SetManager(TKToolBarManager* manager) { m_pManager = manager; }
  TKToolBarManager* GetManager() const { return m_pManager; }
  // The row under a point of the list's viewport, -1 when none.
  int ItemFromPoint(QPoint point) const;
  void AddCommand(const QString& text, UINT id);
  UINT CommandAt(int row) const;

 signals:
  // A command was picked (before it is dragged), for the description.
  void commandPressed(UINT id);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void StartDrag(UINT id, QPoint point);

  TKToolBarManager* m_pManager = nullptr;
  // Holds the temporary button that a drag moves; never shown and no bar of the frame.
  QPointer<TKCustomToolBar> m_pSource;
};
