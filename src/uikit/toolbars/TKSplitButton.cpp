/*
 * Splits one toolbar button into a main part and an arrow part, each with its own pressed state,
 * command and drawing. A press picks the part by its x position and records it in the style bits;
 * Track and CommandOnRelease read those bits, so the mouse stays with the part it started on.
 * While the bar's orientation is not 0 the mouse and drawing methods hand over to the plain
 * button.
 */
#include "uikit/toolbars/TKSplitButton.h"

#include <QPainter>

#include "uikit/menus/TKBmpMgr.h"
#include "uikit/toolbars/TKCustomToolBar.h"

const TKButtonClass TKSplitButton::classTKSplitButton = {&TKSplitButton::CreateObject, "TKSplitButton"};

TKBarButton* TKSplitButton::CreateObject() { return new TKSplitButton; }

void TKSplitButton::Init(TKCustomToolBar* bar, const DWORD* words) {
  m_pBar = bar;
  if (words) {
    m_nArrowImageCmd = words[0];
    // A zero second word makes the arrow fire the command whose image it shows.
    m_nArrowCmd = words[1] ? words[1] : words[0];
  }
  m_iArrowImage = bar && bar->GetBmpMgr() ? bar->GetBmpMgr()->ImageIndex(m_nArrowImageCmd) : -1;
  RecalcSize();
}

void TKSplitButton::SetOrientation(DWORD orientation) {
  m_bTwoPart = orientation == 0;
  RecalcSize();
}

void TKSplitButton::RecalcSize() {
  TKBarButton::RecalcSize();
  const int w = ImageSize().width();
  // The parts share one column: with a 16-pixel image the main part covers 0 to 22 and the arrow
  // 22 to 36, so the whole is 16 + 21 = 37 wide. MainRect, ArrowRect and DrawButton use the same
  // offsets and must change together.
  if (m_bTwoPart) m_cx = w + 21;
  if (m_pBar) m_pBar->m_nMaxButtonWidth = std::max(m_pBar->m_nMaxButtonWidth, w + 21);
}

QRect TKSplitButton::MainRect() const {
  return QRect(m_x, m_y, ImageSize().width() + 7, m_cy);
}

QRect TKSplitButton::ArrowRect() const {
  return QRect(m_x + ImageSize().width() + 6, m_y, 15, m_cy);
}

UINT TKSplitButton::ToolHitTest(QPoint point, QRect* rect) const {
  if (!m_bTwoPart || !ArrowRect().contains(point)) {
    const UINT id = TKBarButton::ToolHitTest(point, rect);
    // The base answers for the whole button; the rectangle is narrowed so that the arrow is left
    // out.
    if (rect && m_bTwoPart) *rect = MainRect();
    return id;
  }
  if (rect) *rect = ArrowRect();
  return m_nArrowCmd;
}

BOOL TKSplitButton::Press(int x, int y) {
  if (!m_bTwoPart) return TKBarButton::Press(x, y);
  if (m_dwStyle & TKBBS_DISABLED) return FALSE;
  if (x < m_x + ImageSize().width() + 7) {
    m_dwStyle |= TKBBS_PRESSED;
    return TRUE;
  }
  // The drop-down style does its work within the press: the arrow looks pushed until the
  // notification returns, and FALSE means there is no press left to track.
  if (m_dwStyle & TKBBS_DROPDOWN) {
    m_dwStyle |= TKBBS_ARROWPRESSED;
    Invalidate();
    if (m_pBar) m_pBar->m_bCommandRunning = TRUE;
    SendNotification(TKBN_DROPDOWN);
    if (m_pBar) m_pBar->m_bCommandRunning = FALSE;
    m_dwStyle &= ~TKBBS_ARROWPRESSED;
    Invalidate();
    return FALSE;
  }
  // ARROWTRACKING stays set while the mouse wanders off the arrow, ARROWPRESSED follows the
  // pointer. Without the first bit, Track could not tell an arrow press from a main one.
  m_dwStyle |= TKBBS_ARROWTRACKING | TKBBS_ARROWPRESSED;
  Invalidate();
  return TRUE;
}

void TKSplitButton::Track(int x, int y) {
  if (!m_bTwoPart) {
    TKBarButton::Track(x, y);
    return;
  }
  const DWORD old = m_dwStyle;
  if (m_dwStyle & TKBBS_ARROWTRACKING) {
    if (ArrowRect().contains(x, y))
      m_dwStyle |= TKBBS_ARROWPRESSED;
    else
      m_dwStyle &= ~TKBBS_ARROWPRESSED;
  } else if (MainRect().contains(x, y)) {
    m_dwStyle |= TKBBS_PRESSED;
  } else {
    m_dwStyle &= ~TKBBS_PRESSED;
  }
  if (old != m_dwStyle) Invalidate();
}

UINT TKSplitButton::CommandOnRelease(int x, int y) {
  if (!m_bTwoPart) return TKBarButton::CommandOnRelease(x, y);
  m_dwStyle &= ~(TKBBS_PRESSED | TKBBS_ARROWPRESSED);
  if (m_dwStyle & TKBBS_ARROWTRACKING) {
    m_dwStyle &= ~TKBBS_ARROWTRACKING;
    return ArrowRect().contains(x, y) ? m_nArrowCmd : 0;
  }
  if (!MainRect().contains(x, y)) return 0;
  if ((m_dwStyle & TKBBS_CHECKBOX) && !(m_dwStyle & TKBBS_DISABLED)) {
    // An indeterminate button becomes checked when CHECKED is clear and unchecked when it is set;
    // either way the indeterminate bit goes.
    if (m_dwStyle & TKBBS_CHECKED)
      m_dwStyle &= ~(TKBBS_CHECKED | TKBBS_INDETERMINATE);
    else
      m_dwStyle = (m_dwStyle | TKBBS_CHECKED) & ~TKBBS_INDETERMINATE;
  }
  return m_nID;
}

void TKSplitButton::DrawButton(QPainter& p) {
  if (!m_bTwoPart) {
    TKBarButton::DrawButton(p);
    return;
  }
  const int w = ImageSize().width();
  // Coordinates here start at the button's own corner. In the cool look the main face gives up the
  // shared column, so the two faces meet without overlapping.
  const QRect main(0, 0, w + 7 - (IsCoolLook() ? 1 : 0), m_cy);
  DrawFace(p, main, m_nID, m_dwStyle & ~TKBBS_ARROWPRESSED, FALSE);
  // The arrow part is never shown checked; it is pushed while its part is pressed.
  DWORD arrow = m_dwStyle & ~(TKBBS_PRESSED | TKBBS_CHECKED | TKBBS_INDETERMINATE);
  if (m_dwStyle & TKBBS_ARROWPRESSED) arrow |= TKBBS_PRESSED;
  DrawFace(p, QRect(w + 6, 0, 15, m_cy), m_nArrowImageCmd, arrow, TRUE);
}
