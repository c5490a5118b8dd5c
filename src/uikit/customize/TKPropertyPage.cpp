/*
 * Gives pages their size and control positions by converting dialog units with the page's current
 * font, and finds controls by ID. A control is converted once, when it is added, so the font must
 * be set before that.
 */
#include "uikit/customize/TKPropertyPage.h"

#include <QFontMetrics>
#include <QPainter>

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNAMIC(TKPropertyPage, TKWnd)

TKDialogUnits::TKDialogUnits(const QFont& font) {
  const QFontMetrics fm(font);
  const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Adding 26, half of 52, rounds to the nearest pixel: a width of 338 averages 6.5 and gives 7.
  cx = (letters + 26) / 52;
  cy = fm.height() + fm.leading();
  if (cx <= 0 || cy <= 0) cx = 6, cy = 13;
}

QRect TKDialogUnits::Map(const QRect& dlu) const {
  // Both edges are converted, not the width, so neighbours meet without gaps. With cx 6, left 1
  // and width 1 cover pixels 1 to 2. The -1 is there because QRect's corner points are inclusive.
  return QRect(QPoint(X(dlu.left()), Y(dlu.top())), QPoint(X(dlu.left() + dlu.width()) - 1, Y(dlu.top() + dlu.height()) - 1));
}

TKPropertyPage::TKPropertyPage(UINT templateId, const QString& caption, QSize sizeDlu)
    : m_nTemplateID(templateId), m_strCaption(caption), m_sizeDlu(sizeDlu) {
  SetDlgCtrlID(templateId);
  setAutoFillBackground(false);
}

QSize TKPropertyPage::PageSize() const {
  const TKDialogUnits u(font());
  return QSize(u.X(m_sizeDlu.width()), u.Y(m_sizeDlu.height()));
}

QWidget* TKPropertyPage::GetControl(UINT id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

BOOL TKPropertyPage::OnInitDialog() {
  m_bInit = TRUE;
  return TRUE;
}

QWidget* TKPropertyPage::AddControl(UINT id, QWidget* control, const QRect& dlu) {
  control->setParent(this);
  control->setFont(font());
  control->setGeometry(MapDialogRect(dlu));
  if (id) {
    control->setObjectName(QStringLiteral("ctl%1").arg(id));
    m_controls[id] = control;
  }
  control->show();
  return control;
}

void TKPropertyPage::OnPaint(QPainter& p, const QRect& clip) {
  TKFillSolidRect(p, clip, TKGlobalData().clrBtnFace);
}
