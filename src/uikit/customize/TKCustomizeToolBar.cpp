#include "uikit/customize/TKCustomizeToolBar.h"

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKCustomizeToolBar, TKCustomToolBar)

TKCustomizeToolBar::TKCustomizeToolBar() { m_bCustomize = TRUE; }

void TKCustomizeToolBar::LayoutIn(const QRect& rect) {
  m_nMRUWidth = rect.width();
  MarkLayoutsDirty();
  CalcLayout(LM_HORZ | LM_MRUWIDTH | LM_COMMIT, -1);
  setGeometry(rect);
  update();
}

void TKCustomizeToolBar::OnPaint(QPainter& p, const QRect& clip) {
  TKCustomToolBar::OnPaint(p, clip);
  // The buttons start below the top border: the two lines there are the bar's own.
  TKFillSolidRect(p, QRect(0, 0, width(), 2), TKGlobalData().clrBtnFace);
}
