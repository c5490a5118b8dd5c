/*
 * Draws a calculator as a grid of buttons under a display line and turns mouse and keyboard input
 * into operation codes for m_engine, which does the arithmetic and supplies the display text. Both
 * Create methods call Prepare first, since the window size comes from the fonts and buttons made
 * there. Clicks and matched keys end in the virtual HandleOp, while the pop-up treats Enter and
 * Escape on its own. The pop-up sends its result to the owner as WM_SETTEXT before it goes, so any
 * path that closes it with a result must call NotifyResult first.
 */
#include "uikit/edits/TKCalculator.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKCalculator, TKWnd)
TK_IMPLEMENT_DYNCREATE(TKPopupCalculator, TKCalculator)

namespace {

constexpr COLORREF kOperatorColour = 0x800000;  // dark blue
constexpr COLORREF kDigitColour = 0x000080;     // dark red

// Scales a by b / c through a 64-bit product, so the multiplication cannot overflow an int. Adding
// c / 2 rounds to the nearest for non-negative input: MulDiv(14, 15, 8) is (210 + 4) / 8 = 26. A
// zero divisor gives 0.
int MulDiv(int a, int b, int c) { return c ? int((qint64(a) * b + c / 2) / c) : 0; }

// A button's caption colour on the face it is drawn on: on a dark face (a dark desktop theme) the
// dark red digits and dark blue operators are mirrored to their light forms, so they stay readable.
QColor CaptionColour(COLORREF caption, COLORREF face) {
  QColor c = TKColor(caption);
  if (TKColor(face).lightness() >= 128) return c;
  float h, sat, light, alpha;
  c.getHslF(&h, &sat, &light, &alpha);
  // Only the lightness is mirrored; hue and saturation stay. Dark blue has a lightness of about
  // 0.25 and becomes 0.75, and the black Enter caption becomes white.
  c.setHslF(h, sat, 1.0f - light, alpha);
  return c;
}

}  // namespace

// ---- buttons ----

void TKCalcBtn::Draw(QPainter& p) {
  const TKGlobals& g = TKGlobalData();
  QRect r = m_rect;
  TKDraw3dRect(p, r, g.clrBtnShadow, g.clrBtnHilite);
  r.adjust(1, 1, -1, -1);
  TKDraw3dRect(p, r, g.clrWindowFrame, g.clrWindowFrame);
  r.adjust(1, 1, -1, -1);
  QRect content = r;
  // A pressed button loses its raised edge, and its content moves two pixels right and down.
  if (m_flags & kBtnPressed) {
    TKDraw3dRect(p, r, g.clrBtnShadow, g.clrBtnShadow);
    TKFillSolidRect(p, r.adjusted(1, 1, -1, -1), g.clrBtnFace);
    content.translate(2, 2);
  } else {
    TKDraw3dRect(p, r, g.clrBtnHilite, g.clrBtnShadow);
    TKDraw3dRect(p, r.adjusted(1, 1, -1, -1), g.clr3DLight, g.clrBtnShadow);
    TKFillSolidRect(p, r.adjusted(2, 2, -2, -2), g.clrBtnFace);
  }
  p.save();
  // The clip keeps the shifted content or a wide caption off the button's frame. The surrounding
  // save and restore also stop the clip, font and pen from reaching the next button.
  p.setClipRect(r.adjusted(1, 1, -1, -1));
  if (m_bitmap && !m_bitmap->isNull()) {
    const int y = content.top() + (content.height() - m_bitmap->height()) / 2;
    if (m_caption.isEmpty()) {
      p.drawImage(QPoint(content.left() + (content.width() - m_bitmap->width()) / 2, y), *m_bitmap);
    } else {
      p.drawImage(QPoint(content.left() + 5, y), *m_bitmap);
      // With a picture present, the caption is centred in what remains to the right of it, not in
      // the whole button.
      content.setLeft(content.left() + 5 + m_bitmap->width());
    }
  }
  if (!m_caption.isEmpty()) {
    if (m_font) p.setFont(*m_font);
    p.setPen(CaptionColour(m_textColour, g.clrBtnFace));
    p.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, m_caption);
  }
  p.restore();
}

// ---- calculator ----

TKCalculator::TKCalculator() {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(TKGlobalData().hcurArrow);
}

TKCalculator::~TKCalculator() = default;

// Keeps one character; an empty string goes back to the system's separator. Call it before Create:
// the decimal button takes its caption and key from the separator when CreateButtons runs, and
// this method does not renew them.
void TKCalculator::SetDecimalSeparator(const QString& separator) {
  m_separator = separator.left(1);
  QString sep;
  GetDecimalSeparator(sep);
  m_engine.SetSeparator(sep);
}

void TKCalculator::GetDecimalSeparator(QString& separator) {
  if (!m_separator.isEmpty()) {
    separator = m_separator;
    return;
  }
  separator = QLocale::system().decimalPoint().left(1);
  if (separator.isEmpty()) separator = ".";
}

// Both fonts start from the source widget's font and differ in weight. The buttons point at
// m_buttonFont itself, and m_fontsMade makes a later Prepare keep these fonts.
void TKCalculator::CreateDisplayFont(QWidget* fontSource) {
  const QFont base = fontSource ? fontSource->font() : QApplication::font();
  m_buttonFont = base;
  m_buttonFont.setWeight(QFont::Bold);
  m_displayFont = base;
  m_displayFont.setWeight(QFont::Normal);
  m_fontsMade = true;
}

void TKCalculator::MakeEnterBitmap() {
  // A return arrow in the classic toolbar colours, mapped to the current ones.
  QImage picture(14, 10, QImage::Format_RGB32);
  picture.fill(qRgb(192, 192, 192));
  {
    // The inner block ends the painter before the picture is read for the colour mapping.
    QPainter p(&picture);
    const QColor ink(0, 0, 0);
    p.fillRect(QRect(11, 0, 2, 6), ink);  // down stroke
    p.fillRect(QRect(3, 5, 10, 2), ink);  // back to the left
    // Column i starts at row 5 - i and is 2 + 2 * i high, so the head grows from 2 pixels at x = 0
    // to 8 at x = 3, centred on the shaft in rows 5 and 6.
    for (int i = 0; i < 4; ++i) p.fillRect(QRect(i, 5 - i, 1, 2 + 2 * i), ink);  // the head
  }
  m_enterBitmap = TKMapBitmapColours(picture);
}

// Builds the buttons from a table whose order matters: LayOut places them in sequence, and
// keyPressEvent takes the first one that matches. The buttons hold pointers to this object's font
// and picture, so they must not outlive it.
void TKCalculator::CreateButtons(QWidget* fontSource) {
  m_buttons.clear();
  if (m_enterBitmap.isNull()) MakeEnterBitmap();
  QString sep;
  GetDecimalSeparator(sep);
  struct Spec {
    const char* caption;
    int op;
    bool newRow;
    const char* keys;  // null: the caption
    int extraKey;
    int cells;
  };
  // Buttons whose caption would claim wrong characters have their own keys. The "<-" caption
  // contains '-', and as that button comes before the subtract button it would catch the minus
  // key.
  const Spec specs[] = {
      {"C", CalcEngine::kClear, true, nullptr, 0, 1},
      {"CE", CalcEngine::kClearEntry, false, "E", 0, 1},
      {"<-", CalcEngine::kBackspace, false, "\b", Qt::Key_Delete, 1},
      {"%", CalcEngine::kPercent, false, nullptr, 0, 1},
      {"7", CalcEngine::kDigit0 + 7, true, nullptr, 0, 1},
      {"8", CalcEngine::kDigit0 + 8, false, nullptr, 0, 1},
      {"9", CalcEngine::kDigit0 + 9, false, nullptr, 0, 1},
      {"/", CalcEngine::kDivide, false, nullptr, 0, 1},
      {"4", CalcEngine::kDigit0 + 4, true, nullptr, 0, 1},
      {"5", CalcEngine::kDigit0 + 5, false, nullptr, 0, 1},
      {"6", CalcEngine::kDigit0 + 6, false, nullptr, 0, 1},
      {"*", CalcEngine::kMultiply, false, nullptr, 0, 1},
      {"1", CalcEngine::kDigit0 + 1, true, nullptr, 0, 1},
      {"2", CalcEngine::kDigit0 + 2, false, nullptr, 0, 1},
      {"3", CalcEngine::kDigit0 + 3, false, nullptr, 0, 1},
      {"-", CalcEngine::kSubtract, false, nullptr, 0, 1},
      {"0", CalcEngine::kDigit0, true, nullptr, 0, 2},
      {nullptr, CalcEngine::kDecimal, false, nullptr, 0, 1},
      {"+", CalcEngine::kAdd, false, nullptr, 0, 1},
      {"Enter", CalcEngine::kEquals, true, "=", Qt::Key_Return, 4},
  };
  for (const Spec& s : specs) {
    auto b = std::make_unique<TKCalcBtn>();
    b->m_font = &m_buttonFont;
    b->m_caption = s.caption ? QString::fromLatin1(s.caption) : sep;
    b->m_keys = (s.keys ? QString::fromLatin1(s.keys) : b->m_caption).toLower();
    b->m_extraKey = s.extraKey;
    b->m_cells = s.cells;
    b->m_op = s.op;
    b->m_flags = s.newRow ? kBtnNewRow : 0;
    // The colour choice relies on the digit codes and kDecimal lying in one range that holds no
    // operator code.
    const bool digit = s.op >= CalcEngine::kDigit0 && s.op <= CalcEngine::kDecimal;
    b->m_textColour = digit ? kDigitColour : kOperatorColour;
    if (s.op == CalcEngine::kEquals) {
      b->m_textColour = RGB(0, 0, 0);
      b->m_bitmap = &m_enterBitmap;
    }
    m_buttons.push_back(std::move(b));
  }
}

// Places the buttons row by row, stretches the display to the widest row, tells the engine how
// many digits fit, and returns the client size. The style must be set already, because the etched
// line moves everything down.
QSize TKCalculator::LayOut() {
  // The cell: 16 x 14 dialog units of the button font.
  const QFontMetrics fm(m_buttonFont);
  // The mean width of the 52 letters; adding 26, half of 52, rounds it to the nearest pixel.
  const int avgWidth =
      (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 26) / 52;
  const int height = fm.height() + fm.leading();
  // A horizontal dialog unit is a quarter of the average width and a vertical one an eighth of the
  // height. An average width of 7 and a height of 16 give a cell of 28 by 28 pixels.
  m_cellWidth = MulDiv(16, avgWidth, 4);
  m_cellHeight = MulDiv(14, height, 8);

  const QFontMetrics dm(m_displayFont);
  const int top = (GetStyle() & kCalcEtchedTop) ? 2 * m_topMargin + 6 : m_topMargin;
  m_rcDisplay = QRect(m_leftMargin, top, 0, dm.height() + 4);
  // Starts one row too high on purpose: the first button always opens a row, and that step brings
  // y to one row gap below the display.
  int x = m_leftMargin, y = m_rcDisplay.bottom() + 1 + m_rowGap - m_cellHeight - m_rowGap;
  int right = m_leftMargin, bottom = m_rcDisplay.bottom() + 1;
  bool first = true;
  for (auto& b : m_buttons) {
    if (first || (b->m_flags & kBtnNewRow)) {
      x = m_leftMargin;
      y += m_cellHeight + m_rowGap;
    } else {
      x += m_colGap;
    }
    first = false;
    b->m_rect = QRect(x, y, b->m_cells * m_cellWidth, m_cellHeight);
    x += b->m_rect.width();
    right = std::max(right, x);
    bottom = std::max(bottom, y + m_cellHeight);
  }
  // The variable right is the first pixel after the row, whereas QRect's right edge is inclusive.
  m_rcDisplay.setRight(right - 1);
  QString sep;
  GetDecimalSeparator(sep);
  const int zero = std::max(1, dm.horizontalAdvance('0'));
  // Room for the separator and 4 pixels is taken off first, then one more digit. A width of 112, a
  // separator of 4 and a zero of 8 give 104 / 8 - 1 = 12 digits.
  const int capacity = (m_rcDisplay.width() - dm.horizontalAdvance(sep) - 4) / zero - 1;
  m_engine.SetLimits(m_engine.DecimalPlaces(), capacity);
  return QSize(right + m_leftMargin, bottom + m_topMargin);
}

// Changes both style arguments in place, so the caller must pass the changed values on to
// CreateEx.
QSize TKCalculator::Prepare(DWORD& exStyle, DWORD& style, QWidget* parent) {
  QString sep;
  GetDecimalSeparator(sep);
  m_engine.SetSeparator(sep);
  TKRefreshSysColors();
  m_engine.Clear();
  // With its own border the calculator drops the standard ones, or two frames would be drawn and
  // counted.
  if (style & kCalcOwnBorder) {
    style &= ~WS_BORDER;
    exStyle &= ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE);
  }
  // The style is stored before the window exists because LayOut reads it through GetStyle.
  ModifyStyle(0xFFFFFFFF, style);
  ModifyStyleEx(0xFFFFFFFF, exStyle);
  if (!m_fontsMade) CreateDisplayFont(parent);
  if (m_buttons.empty()) CreateButtons(parent);
  QSize size = LayOut();
  // The 4 is the calculator's own border, 2 pixels on either side, and must match the inset in
  // OnNcCalcSize.
  const int frame = 2 * BorderWidth() + ((style & kCalcOwnBorder) ? 4 : 0);
  return size + QSize(frame, frame);
}

BOOL TKCalculator::Create(DWORD exStyle, DWORD style, int x, int y, QWidget* parent, UINT id) {
  const QSize size = Prepare(exStyle, style, parent);
  if (!TKWnd::CreateEx(exStyle, style, QRect(QPoint(x, y), size), parent, id)) return FALSE;
  // A value given before the window existed is shown again within the display's limits.
  if (m_engine.IsPreset()) m_engine.ShowAccumulator();
  m_engine.EndPreset();
  return TRUE;
}

void TKCalculator::SetValue(double value) {
  // The second argument marks a value set before the window exists; Create then shows it again
  // once LayOut has set the limits.
  m_engine.SetValue(value, !IsWindow());
  update();
}

void TKCalculator::HandleOp(int code) {
  if (!m_engine.HandleOp(code)) TKMessageBeep();
  update();
}

// Used for keys: shows the button down, runs its operation and lets it up again. It calls repaint,
// not update, so that the pressed look is painted before the operation starts.
void TKCalculator::PressButton(TKCalcBtn& button) {
  button.m_flags |= kBtnPressed;
  repaint();
  // HandleOp is virtual and may end with this calculator deleted, its buttons with it. The guarded
  // pointer decides whether the button may still be touched.
  QPointer<TKCalculator> self(this);
  HandleOp(button.m_op);
  if (!self) return;
  button.m_flags &= ~kBtnPressed;
  update();
}

int TKCalculator::ButtonAt(QPoint client) const {
  for (size_t i = 0; i < m_buttons.size(); ++i)
    if (m_buttons[i]->m_rect.contains(client)) return int(i);
  return -1;
}

void TKCalculator::OnNcCalcSize(QRect& rect) {
  if (GetStyle() & kCalcOwnBorder)
    rect.adjust(2, 2, -2, -2);
  else
    TKWnd::OnNcCalcSize(rect);
}

void TKCalculator::OnNcPaint(QPainter& p) {
  if (!(GetStyle() & kCalcOwnBorder)) {
    TKWnd::OnNcPaint(p);
    return;
  }
  const TKGlobals& g = TKGlobalData();
  TKDraw3dRect(p, rect(), g.clr3DLight, g.clr3DDkShadow);
  TKDraw3dRect(p, rect().adjusted(1, 1, -1, -1), g.clrBtnHilite, g.clrBtnShadow);
}

void TKCalculator::OnPaint(QPainter& p, const QRect& clip) { Draw(p); }

void TKCalculator::Draw(QPainter& p) {
  const TKGlobals& g = TKGlobalData();
  TKFillSolidRect(p, GetClientRect(), g.clrBtnFace);
  if (GetStyle() & kCalcEtchedTop) {
    // With a top margin of 1 the line takes rows 3 and 4, in the space LayOut leaves by starting
    // the display at row 8.
    const int y = m_topMargin + 2;
    TKFillSolidRect(p, QRect(0, y, GetClientRect().width(), 1), g.clrBtnShadow);
    TKFillSolidRect(p, QRect(0, y + 1, GetClientRect().width(), 1), g.clrBtnHilite);
  }
  TKDraw3dRect(p, m_rcDisplay, g.clrBtnShadow, g.clrBtnHilite);
  TKDraw3dRect(p, m_rcDisplay.adjusted(1, 1, -1, -1), g.clrWindowFrame, g.clrBtnFace);
  p.save();
  p.setFont(m_displayFont);
  p.setPen(TKColor(g.clrWindowText));
  // Two pixels clear the double frame; the right side has two more, so the last digit does not
  // touch it.
  p.drawText(m_rcDisplay.adjusted(2, 2, -4, -2),
             Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m_engine.DisplayText());
  p.restore();
  for (auto& b : m_buttons) b->Draw(p);
}

bool TKCalculator::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_SYSCOLORCHANGE:
      TKRefreshSysColors();
      // The Enter button points at m_enterBitmap, so refilling that member is enough to change its
      // picture.
      MakeEnterBitmap();
      return false;
    case WM_CANCELMODE:
      // Gives up a press in progress: the button comes up and the capture goes, but no operation
      // runs.
      if (m_tracking) {
        m_tracking = false;
        if (GetCapture() == this) ReleaseCapture();
        if (m_pressedButton >= 0) m_buttons[size_t(m_pressedButton)]->m_flags &= ~kBtnPressed;
        m_pressedButton = -1;
        update();
      }
      return false;
    default:
      return false;
  }
}

// Tab has to be caught here because QWidget::event uses it to move the focus before keyPressEvent
// would see it.
bool TKCalculator::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // The calculator wants every key. In a pop-up Tab does nothing; elsewhere it moves on to the
    // next control as in any dialog.
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && (GetStyle() & WS_POPUP)) {
      k->accept();
      return true;
    }
  }
  return TKWnd::event(e);
}

// Looks for a button by key code first, then by typed character in lower case, so 'C' and 'c' do
// the same. It returns straight after PressButton, since the button list may be gone by then.
void TKCalculator::keyPressEvent(QKeyEvent* e) {
  int key = e->key();
  if (key == Qt::Key_Enter) key = Qt::Key_Return;
  for (auto& b : m_buttons) {
    if (b->m_extraKey && b->m_extraKey == key) {
      PressButton(*b);
      return;
    }
  }
  const QString text = e->text().toLower();
  if (text.size() == 1) {
    for (auto& b : m_buttons) {
      if (b->m_keys.contains(text[0])) {
        PressButton(*b);
        return;
      }
    }
  }
  TKWnd::keyPressEvent(e);
}

void TKCalculator::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TKWnd::mousePressEvent(e);
    return;
  }
  const QPoint client = WidgetToClient(e->position());
  if (!hasFocus()) {
    if (!GetClientRect().contains(client)) return;
    setFocus(Qt::MouseFocusReason);
  }
  const int index = ButtonAt(client);
  if (index < 0) {
    TKWnd::mousePressEvent(e);
    return;
  }
  // The capture brings the release here even when the pointer has left the window. The operation
  // waits for that release.
  m_tracking = true;
  m_pressedButton = index;
  SetCapture();
  m_buttons[size_t(index)]->m_flags |= kBtnPressed;
  update();
}

void TKCalculator::mouseMoveEvent(QMouseEvent* e) {
  if (!m_tracking || m_pressedButton < 0) {
    TKWnd::mouseMoveEvent(e);
    return;
  }
  TKCalcBtn& b = *m_buttons[size_t(m_pressedButton)];
  const bool on = b.m_rect.contains(WidgetToClient(e->position()));
  // The button comes up when the pointer leaves it and goes down again on return; the flag is
  // flipped only when the two disagree.
  if (on != bool(b.m_flags & kBtnPressed)) {
    b.m_flags ^= kBtnPressed;
    update();
  }
}

void TKCalculator::mouseReleaseEvent(QMouseEvent* e) {
  if (!m_tracking || e->button() != Qt::LeftButton) {
    TKWnd::mouseReleaseEvent(e);
    return;
  }
  // All press state is cleared before HandleOp, which may close the window. A release outside the
  // button cancels the click.
  m_tracking = false;
  const int index = m_pressedButton;
  m_pressedButton = -1;
  if (GetCapture() == this) ReleaseCapture();
  if (index < 0) return;
  TKCalcBtn& b = *m_buttons[size_t(index)];
  b.m_flags &= ~kBtnPressed;
  update();
  if (b.m_rect.contains(WidgetToClient(e->position()))) HandleOp(b.m_op);
}

// ---- pop-up ----

TKPopupCalculator::TKPopupCalculator(BOOL autoDelete) : m_bAutoDelete(autoDelete) {}

BOOL TKPopupCalculator::Create(DWORD style, const QRect& below, QWidget* owner) {
  style |= WS_POPUP;
  DWORD exStyle = 0;
  const QSize size = Prepare(exStyle, style, owner);
  const QRect work = TKGetWorkArea();
  // Below the rectangle at its left; above it when the work area ends first; aligned to its
  // right when the work area's right edge is reached.
  int x = below.left(), y = below.bottom() + 1;
  // QRect edges are inclusive, hence the + 1. With a work area ending at 1079, a field from 980 to
  // 1000 and a height of 200, y would be 1001 and end at 1201, past 1080, so it becomes 780.
  if (y + size.height() > work.bottom() + 1) y = below.top() - size.height();
  if (x + size.width() > work.right() + 1) x = below.right() + 1 - size.width();
  if (!TKWnd::CreateEx(exStyle, style, QRect(QPoint(x, y), size), owner, 0)) return FALSE;
  if (m_engine.IsPreset()) m_engine.ShowAccumulator();
  m_engine.EndPreset();
  show();
  activateWindow();
  // The pop-up must hold the focus, because losing it is one of the ways it closes.
  setFocus(Qt::PopupFocusReason);
  return TRUE;
}

void TKPopupCalculator::NotifyResult() {
  QWidget* owner = GetOwner();
  if (!owner || m_engine.IsError()) return;
  const QString text = m_engine.DisplayText();
  // The message carries the address of a local string, so the receiver must take its copy during
  // the call.
  TKWnd::SendMessage(owner, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&text));
}

void TKPopupCalculator::HandleOp(int code) {
  TKCalculator::HandleOp(code);
  if (code == CalcEngine::kEquals && (GetStyle() & kCalcCloseOnEquals)) {
    NotifyResult();
    // The close is posted, not done at once, because PressButton or the mouse handler is still
    // running on this object. It is posted after an error too, though NotifyResult then sends
    // nothing.
    PostMessage(WM_CLOSE);
  }
}

void TKPopupCalculator::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    DestroyWindow();
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // Goes to the engine directly instead of through HandleOp, which with the close-on-equals
    // style would send the result a second time. Enter closes the pop-up whatever that style says.
    if (!m_engine.HandleOp(CalcEngine::kEquals)) TKMessageBeep();
    NotifyResult();
    DestroyWindow();
    return;
  }
  TKCalculator::keyPressEvent(e);
}

void TKPopupCalculator::focusOutEvent(QFocusEvent* e) {
  TKCalculator::focusOutEvent(e);
  // Destroying the pop-up moves the focus away from it: that is not a loss of focus to answer.
  if (!IsWindow() || IsDestroying()) return;
  // A sum left open is finished first: the amount is its result, never the half-typed entry; a sum
  // that ends in error hands nothing, so the amount stays as it was.
  m_engine.Complete();
  NotifyResult();
  DestroyWindow();
}

void TKPopupCalculator::PostNcDestroy() {
  // Deletion is deferred because the object is still inside its own window's destruction. Without
  // auto-delete the creator keeps ownership.
  if (m_bAutoDelete) deleteLater();
}
