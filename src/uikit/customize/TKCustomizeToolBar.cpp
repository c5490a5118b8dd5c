#include "uikit/customize/TKCustomizeToolBar.h"

TK_IMPLEMENT_DYNCREATE(TKCustomizeToolBar, TKCustomToolBar)

TKCustomizeToolBar::TKCustomizeToolBar() { m_bCustomize = TRUE; }

void TKCustomizeToolBar::LayoutIn(const QRect& rect) {
  m_nMRUWidth = rect.width();
  MarkLayoutsDirty();
  CalcLayout(LM_HORZ | LM_MRUWIDTH | LM_COMMIT, -1);
  setGeometry(rect);
  update();
}
