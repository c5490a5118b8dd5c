/*
 * Carves a push button out of an edit control's frame and runs one drop action from mouse or
 * keyboard. OnNcCalcSize sets the button rectangle, which painting, hit testing and invalidation
 * then read, so a change of picture or position has to go through RecalcFrame. A mouse press sets
 * the pressed and tracking flags, moves toggle the pressed one, and release or WM_CANCELMODE ends
 * both. The optional line edit fills the remaining client area and supplies the control's text.
 */
#include "uikit/edits/TKDropEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKDropEdit, TKWnd)

TKDropEdit::TKDropEdit() = default;

TKDropEdit::~TKDropEdit() {
  // QObject deletes child widgets in its own destructor, after this body, so the field is normally
  // still alive here and must stop calling a filter whose derived part is gone.
  if (m_edit) m_edit->removeEventFilter(this);
}

BOOL TKDropEdit::Create(DWORD style, const QRect& rect, QWidget* parent, UINT id) {
  return CreateEx(0, style, rect, parent, id);
}

BOOL TKDropEdit::CreateEx(DWORD exStyle, DWORD style, const QRect& rect, QWidget* parent, UINT id) {
  return CreateControl(exStyle, style, rect, parent, id, true);
}

BOOL TKDropEdit::CreateControl(DWORD exStyle, DWORD style, const QRect& rect, QWidget* parent,
                               UINT id, bool textField) {
  TKRefreshSysColors();
  // The field is made before the window, so a ClientRectChanged during creation can already place
  // it. If creation fails the field stays, and the next attempt reuses it.
  if (textField && !m_edit) {
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setTextMargins(1, 0, 1, 0);
    m_edit->setReadOnly(style & ES_READONLY);
    m_edit->installEventFilter(this);
    setFocusProxy(m_edit);
    ApplyPalette();
  }
  if (!TKWnd::CreateEx(exStyle, style, rect, parent, id)) return FALSE;
  if (m_edit) m_edit->clear();
  if (HasBitmap()) RecalcFrame();
  return TRUE;
}

void TKDropEdit::ApplyPalette() {
  if (!m_edit) return;
  QPalette pal = m_edit->palette();
  pal.setColor(QPalette::Base, TKColor(TKGetSysColor(COLOR_WINDOW)));
  pal.setColor(QPalette::Text, TKColor(TKGetSysColor(COLOR_WINDOWTEXT)));
  pal.setColor(QPalette::Highlight, TKColor(TKGetSysColor(COLOR_HIGHLIGHT)));
  pal.setColor(QPalette::HighlightedText, TKColor(TKGetSysColor(COLOR_HIGHLIGHTTEXT)));
  // Must follow the plain calls: setColor without a group writes every group, the disabled one
  // included.
  pal.setColor(QPalette::Disabled, QPalette::Base, TKColor(TKGetSysColor(COLOR_BTNFACE)));
  pal.setColor(QPalette::Disabled, QPalette::Text, TKColor(TKGetSysColor(COLOR_GRAYTEXT)));
  m_edit->setPalette(pal);
}

void TKDropEdit::SetButtonBitmap(const QImage& picture) {
  m_bitmapSource = picture;
  // The mapped copy is drawn, while the unmapped source is kept for WM_SYSCOLORCHANGE. Before the
  // window exists no frame is calculated here; CreateControl does that.
  m_bitmap = picture.isNull() ? QImage() : TKMapBitmapColours(picture);
  if (IsWindow()) RecalcFrame();
}

void TKDropEdit::OnDropButton() { NotifyParent(0); }

void TKDropEdit::DrawButton(QPainter& p, const QRect& r) {
  const TKGlobals& g = TKGlobalData();
  const bool pressed = m_nFlags & kPressed;
  if (pressed) {
    TKDraw3dRect(p, r, g.clrBtnShadow, g.clrBtnShadow);
    TKFillSolidRect(p, r.adjusted(1, 1, -1, -1), g.clrBtnFace);
  } else {
    TKDraw3dRect(p, r, g.clrBtnFace, g.clrWindowFrame);
    TKDraw3dRect(p, r.adjusted(1, 1, -1, -1), g.clrBtnHilite, g.clrBtnShadow);
    TKFillSolidRect(p, r.adjusted(2, 2, -2, -2), g.clrBtnFace);
  }
  if (m_bitmap.isNull()) return;
  // A pressed picture moves one pixel right and down. In a 20-pixel-high button a 10-pixel-high
  // picture starts 5 down, or 6 when pressed.
  const int shift = pressed ? 1 : 0;
  p.drawImage(QPoint(r.left() + m_nLeftGap + shift,
                     r.top() + (r.height() - m_bitmap.height()) / 2 + shift),
              m_bitmap);
}

BOOL TKDropEdit::HitTestButton(QPoint point, BOOL clientCoordinates) {
  if (m_rcButton.isEmpty()) return FALSE;
  // Goes through screen coordinates because the stored rectangle is relative to the parent, not to
  // this control.
  const QPoint screen = clientCoordinates ? ClientToScreen(point) : point;
  return m_rcButton.contains(ScreenToParentClient(screen));
}

QRect TKDropEdit::ButtonRectInWidget() const {
  if (m_rcButton.isEmpty()) return QRect();
  return QRect(mapFromGlobal(ParentClientToScreen(m_rcButton.topLeft())), m_rcButton.size());
}

void TKDropEdit::InvalidateButton() {
  if (!m_rcButton.isEmpty()) update(ButtonRectInWidget());
}

bool TKDropEdit::IsDropKey(const QKeyEvent* e) {
  const bool alt = e->modifiers() & Qt::AltModifier;
  // Alt+F4 is excluded, leaving it to close the window. Shift and Ctrl are not looked at.
  return (e->key() == Qt::Key_F4 && !alt) || (e->key() == Qt::Key_Down && alt);
}

void TKDropEdit::OnNcCalcSize(QRect& rect) {
  TKWnd::OnNcCalcSize(rect);
  if (m_bitmap.isNull()) {
    m_rcButton = QRect();
    return;
  }
  // A 16-pixel picture with both gaps at 1 needs 1 + 1 + 16 + 4 = 22 pixels. The cap keeps the
  // client width from going negative in a narrow control.
  const int width = std::min(int(m_nLeftGap + m_nRightGap + m_bitmap.width() + 4), rect.width());
  if (m_nFlags & kRightEdge) {
    // QRect::right() is the last pixel inside, hence the + 1: for x 0 to 99 and width 22 the
    // button covers 78 to 99 and the client keeps 0 to 77.
    m_rcButton = QRect(rect.right() - width + 1, rect.top(), width, rect.height());
    rect.setRight(rect.right() - width);
  } else {
    m_rcButton = QRect(rect.left(), rect.top(), width, rect.height());
    rect.setLeft(rect.left() + width);
  }
}

int TKDropEdit::OnNcHitTest(QPoint screen) {
  const int hit = TKWnd::OnNcHitTest(screen);
  if (hit == HTNOWHERE && HitTestButton(screen, FALSE)) return HTBORDER;
  return hit;
}

bool TKDropEdit::OnNcLButtonDown(int hitTest, QPoint screen) {
  if ((m_nFlags & kPressed) || !HitTestButton(screen, FALSE)) return false;
  m_nFlags |= kPressed | kTracking;
  InvalidateButton();
  repaint();
  // With the capture, moves and the release still arrive here once the pointer has left the
  // button.
  SetCapture();
  return true;
}

void TKDropEdit::mouseMoveEvent(QMouseEvent* e) {
  if (!(m_nFlags & kTracking)) {
    TKWnd::mouseMoveEvent(e);
    return;
  }
  const bool on = HitTestButton(WidgetToClient(e->position()), TRUE);
  if (on != bool(m_nFlags & kPressed)) {
    // The flag is known to differ from the pointer's state, so flipping it makes them agree, and
    // only real changes repaint.
    m_nFlags ^= kPressed;
    InvalidateButton();
  }
}

void TKDropEdit::EndTracking() {
  // Cleared before the capture is released, so a WM_CANCELMODE arriving meanwhile finds nothing
  // left to end.
  m_nFlags &= ~kTracking;
  if (GetCapture() == this) ReleaseCapture();
  if (m_nFlags & kPressed) {
    m_nFlags &= ~kPressed;
    InvalidateButton();
  }
}

void TKDropEdit::mouseReleaseEvent(QMouseEvent* e) {
  if (!(m_nFlags & kTracking) || e->button() != Qt::LeftButton) {
    TKWnd::mouseReleaseEvent(e);
    return;
  }
  // Tracking ends before the drop action, which may be overridden to open a pop-up: by then the
  // button is up and the capture free. A release off the button runs nothing.
  EndTracking();
  if (HitTestButton(WidgetToClient(e->position()), TRUE)) OnDropButton();
}

void TKDropEdit::keyPressEvent(QKeyEvent* e) {
  if (IsDropKey(e)) {
    OnDropButton();
    return;
  }
  TKWnd::keyPressEvent(e);
}

bool TKDropEdit::eventFilter(QObject* watched, QEvent* e) {
  // The field is the focus proxy, so keys reach it rather than keyPressEvent. Returning true keeps
  // the drop key from the line edit.
  if (watched == m_edit && e->type() == QEvent::KeyPress &&
      IsDropKey(static_cast<QKeyEvent*>(e))) {
    OnDropButton();
    return true;
  }
  return TKWnd::eventFilter(watched, e);
}

void TKDropEdit::ClientRectChanged() {
  if (m_edit) m_edit->setGeometry(ClientRectInWidget());
}

void TKDropEdit::OnNcPaint(QPainter& p) {
  TKWnd::OnNcPaint(p);
  if (m_bitmap.isNull() || m_rcButton.isEmpty()) return;
  const QRect r = ButtonRectInWidget();
  QImage buffer(r.size(), QImage::Format_RGB32);
  if (buffer.isNull()) {
    DrawButton(p, r);
    return;
  }
  {
    // The inner block ends this painter before the buffer is changed or drawn.
    QPainter bp(&buffer);
    DrawButton(bp, QRect(QPoint(0, 0), r.size()));
  }
  // The disabled look leaves out the 2-pixel edge: a 22 by 20 button has its inner 18 by 16
  // treated.
  if (!isEnabled()) TKDrawDisabled(buffer, QRect(2, 2, r.width() - 4, r.height() - 4));
  p.drawImage(r.topLeft(), buffer);
}

bool TKDropEdit::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_CANCELMODE:
      if (m_nFlags & kTracking) EndTracking();
      return false;
    case WM_MOVE:
      // The button rectangle is kept in the parent's coordinates.
      RecalcFrame();
      return false;
    case WM_ENABLE:
      if (HasBitmap()) InvalidateButton();
      return false;
    case WM_SYSCOLORCHANGE:
      TKRefreshSysColors();
      ApplyPalette();
      if (HasBitmap()) {
        // Mapped from the source again, since the current picture already carries the old colours.
        m_bitmap = TKMapBitmapColours(m_bitmapSource);
        RecalcFrame();
      }
      return false;
    default:
      return false;
  }
}

LRESULT TKDropEdit::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Text messages pass a QString pointer in lParam. A null one clears the field on WM_SETTEXT; on
  // WM_GETTEXT it copies nothing and still returns the length. Without a field both go to the base
  // class.
  if (m_edit && message == WM_SETTEXT) {
    m_edit->setText(lParam ? *reinterpret_cast<const QString*>(lParam) : QString());
    return TRUE;
  }
  if (m_edit && message == WM_GETTEXT) {
    if (lParam) *reinterpret_cast<QString*>(lParam) = m_edit->text();
    return m_edit->text().size();
  }
  return TKWnd::DefWindowProc(message, wParam, lParam);
}
