#pragma once
// TKCustomizeToolBar: the palette of command buttons on the customize dialog's buttons page. It is
// in customize mode from the start, keeps its rows as they fall, always drags a copy of a button
// and takes no buttons dropped on it (a button dragged onto it from a toolbar leaves that toolbar).
#include "uikit/toolbars/TKCustomToolBar.h"

class TKCustomizeToolBar : public TKCustomToolBar {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKCustomizeToolBar)

 public:
  TKCustomizeToolBar();

  BOOL IsCopyDrag() const override { return TRUE; }
  BOOL AcceptsDrops() const override { return FALSE; }
  BOOL BalancesRows() const override { return FALSE; }
  // The page places the palette: it does not follow its parent's width.
  void FitToParent() override {}
  // Lays the buttons out in rows as wide as `rect` and puts the window there.
  void LayoutIn(const QRect& rect);

 protected:
  // Inside its group box the palette has no etched line along its top.
  void OnPaint(QPainter& p, const QRect& clip) override;
};
