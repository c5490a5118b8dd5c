/*
 * Implements an edit field for a formatted amount, keeping the shown text in m_Text, the magnitude
 * in m_Value and the sign in m_bNegative. An edit builds a candidate text and sends it to the
 * control itself as WM_SETTEXT; OnSetText parses it, ApplyValue stores the amount, and the newly
 * formatted text returns through WriteOwnText with parsing switched off. The editing methods then
 * find the caret's place in the new text, because formatting may have moved the digits. A
 * selection of (0, -1) means everything and (-1, 0) none. The pop-up calculator returns its result
 * through the same WM_SETTEXT path.
 */
#include "uikit/edits/TKCurrencyEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "uikit/edits/TKCalculator.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

constexpr UINT kCaretTimer = 1;

// Accepts the ASCII digits only, so digits of other scripts count as ordinary characters.
bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The editing code works on UTF-32 so that one index is one code point, even for a symbol that
// takes two QString units.
std::u32string ToU32(const QString& s) { return s.toStdU32String(); }
QString ToQ(const std::u32string& s) { return QString::fromStdU32String(s); }

bool HasDigit(const std::u32string& s) { return std::any_of(s.begin(), s.end(), IsDigit); }

// Counts the digits among the first `upto` characters; a bound past the end is harmless. With
// IndexOfDigit it carries a caret across regrouping: in "1,234" there are 2 digits before index 3,
// and the digit with 2 before it is the '3'.
int CountDigits(const std::u32string& s, int upto) {
  int n = 0;
  for (int i = 0; i < upto && i < static_cast<int>(s.size()); ++i)
    if (IsDigit(s[static_cast<size_t>(i)])) ++n;
  return n;
}

// Index of the digit that has `k` digits before it; -1 when there are not that many.
int IndexOfDigit(const std::u32string& s, int k) {
  for (int i = 0; i < static_cast<int>(s.size()); ++i) {
    if (!IsDigit(s[static_cast<size_t>(i)])) continue;
    if (k-- == 0) return i;
  }
  return -1;
}

}  // namespace

TKCurrencyEdit::TKCurrencyEdit() : m_pFormat(std::make_unique<CurrencyFormat>(true)) {
  setCursor(Qt::IBeamCursor);
  // The control opens its own menu from the right button's release, so Qt's context menu event is
  // not wanted.
  setContextMenuPolicy(Qt::PreventContextMenu);
  // Each key press must arrive by itself, because keyPressEvent looks only at the first character
  // of the event's text.
  setAttribute(Qt::WA_KeyCompression, false);
}

TKCurrencyEdit::~TKCurrencyEdit() {
  // An open pop-up goes without handing a result to a control that is going.
  if (m_pCalculator) m_pCalculator->DestroyWindow();
  delete m_pContextMenu.data();
}

// ---- creation ----

QWidget* TKCurrencyEdit::FindDialogItem(QWidget* parent, UINT id) {
  if (!parent) return nullptr;
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    QVariant v = child->property(kDlgCtrlIdProperty);
    if (v.isValid() && v.toUInt() == id) return child;
    if (auto* wnd = qobject_cast<TKWnd*>(child); wnd && wnd->IsWindow() && wnd->GetDlgCtrlID() == id)
      return child;
  }
  return nullptr;
}

// Turns a placeholder line edit into this control: reads its look and position, creates the window
// there, then deletes it. Returns FALSE and changes nothing when the id is not a QLineEdit or this
// control already has a window.
BOOL TKCurrencyEdit::ReplaceDialogItem(QWidget* parent, UINT id) {
  auto* item = qobject_cast<QLineEdit*>(FindDialogItem(parent, id));
  if (!item || IsWindow()) return FALSE;

  // What the item was: font, place, style and rectangle in the parent's client coordinates.
  const QFont font = item->font();
  DWORD style = WS_CHILD;
  if (!item->isHidden()) style |= WS_VISIBLE;
  if (!item->isEnabled()) style |= WS_DISABLED;
  if (item->focusPolicy() & Qt::TabFocus) style |= WS_TABSTOP;
  if (item->isReadOnly()) style |= ES_READONLY;
  // Left alignment needs no bit of its own; it is what remains when neither right nor centre is
  // set.
  const Qt::Alignment align = item->alignment() & Qt::AlignHorizontal_Mask;
  if (align & Qt::AlignRight) style |= ES_RIGHT;
  else if (align & Qt::AlignHCenter) style |= ES_CENTER;
  style |= ES_AUTOHSCROLL;
  const DWORD exStyle = item->hasFrame() ? WS_EX_CLIENTEDGE : 0;
  // The geometry is relative to the parent widget, while CreateControl takes client coordinates.
  const QRect rect = item->geometry().translated(-ClientOffsetOf(parent));

  // The initial text is the formatted amount, and the amount the one it shows.
  std::u32string text = Formatted();
  double v = m_Value;
  bool neg = m_bNegative;
  if (m_pFormat->ParseValue(text, &v, &neg)) m_Value = v;

  if (!CreateControl(exStyle, style, rect, parent, id, false)) return FALSE;
  // The property lets FindDialogItem find this control under the id the deleted item had.
  setProperty(kDlgCtrlIdProperty, id);
  setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  // Set directly, not through WM_SETTEXT, so that creation neither parses the text again nor fills
  // the undo state.
  m_Text = text;
  // The address of a local font is enough, because the WM_SETFONT handler copies the font into
  // m_Font.
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(&font), TRUE);

  // Take the item's place in drawing order and in the tab chain, then let it go.
  stackUnder(item);
  QWidget::setTabOrder(item, this);
  // The item must live until here: both stackUnder and setTabOrder need it as their reference.
  delete item;
  return TRUE;
}

// ---- format, value, text ----

std::u32string TKCurrencyEdit::Formatted() const {
  std::u32string text;
  m_pFormat->FormatValue(m_Value, text, m_bNegative);
  return text;
}

// Shows the amount again in the new format and keeps it as rounded there. This is not an edit, so
// it saves no undo state. Without a window only the format changes, and ReplaceDialogItem makes
// the text later.
void TKCurrencyEdit::SetFormat(const CurrencyFormat& format) {
  if (!m_pFormat->Differs(format)) return;
  m_pFormat->Assign(format);
  if (IsWindow()) {
    std::u32string text = Formatted();
    double v = m_Value;
    bool neg = m_bNegative;
    if (m_pFormat->ParseValue(text, &v, &neg)) m_Value = v;
    WriteOwnText(text);
  }
  Invalidate();
}

void TKCurrencyEdit::SetValue(double value, BOOL redraw) {
  // NaN and the infinities are ignored, and the old amount stays.
  if (!std::isfinite(value)) return;
  ApplyValue(std::fabs(value), value < 0, redraw);
}

// The one place where a parsed or given amount is stored and turned into text. An unchanged amount
// returns early and leaves the text as it is, so a candidate of "0" over a shown "0.00" changes
// nothing. Before the window exists the amount is stored unrounded.
void TKCurrencyEdit::ApplyValue(double magnitude, bool negative, bool redraw) {
  if (magnitude == m_Value && negative == m_bNegative) return;
  m_Value = magnitude;
  m_bNegative = negative;
  if (!IsWindow()) return;
  std::u32string text = Formatted();
  double v = 0;
  bool neg = false;
  // The amount kept is the one shown, rounded to the digits in force (an amount that rounds to
  // zero loses its sign with its digits).
  if (m_pFormat->ParseValue(text, &v, &neg)) {
    m_Value = v;
    // With two digits, -0.004 is shown as zero, so the sign is dropped as well.
    if (v == 0 && magnitude != 0) m_bNegative = false;
  }
  // Must come before WriteOwnText, while m_Text still holds the old text. After a user's edit,
  // TextChangedByUser replaces this state with one that has the caret from before the edit.
  SaveUndoState(nullptr, -1);
  WriteOwnText(text);
  if (redraw) Invalidate();
}

void TKCurrencyEdit::GetValue(double& value) const {
  // A zero shown with a sign is still zero, not minus zero.
  value = m_bNegative && m_Value != 0 ? -m_Value : m_Value;
}

void TKCurrencyEdit::SetReadOnly(BOOL readOnly) {
  if (bool(readOnly) == bool(IsReadOnly())) return;
  ModifyStyle(readOnly ? 0 : ES_READONLY, readOnly ? ES_READONLY : 0);
  Invalidate();
}

// Stores a text that is already formatted. With m_bParseSetText off, OnSetText takes it as it is;
// parsed again, it would lead back through ApplyValue to here.
void TKCurrencyEdit::WriteOwnText(const std::u32string& text) {
  QString q = ToQ(text);
  m_bParseSetText = false;
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&q));
  m_bParseSetText = true;
}

// Offers an edited text to the parser. Returns false when it is refused, and amount and text then
// stay as they were. Repainting is off meanwhile, so the caller has to invalidate afterwards.
bool TKCurrencyEdit::WriteParsedText(const std::u32string& text) {
  QString q = ToQ(text);
  const bool repaint = m_bRepaint;
  m_bRepaint = false;
  // Tells the WM_SETTEXT handler that this text is the control's own edit, which the calling
  // method reports itself, and not a result from the calculator.
  m_bOwnCandidate = true;
  LRESULT taken = SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&q));
  m_bOwnCandidate = false;
  m_bRepaint = repaint;
  return taken != FALSE;
}

LRESULT TKCurrencyEdit::OnSetText(const std::u32string& text) {
  // The control's own formatted text: stored without touching the amount.
  if (!m_bParseSetText) {
    m_Text = text;
    // Caret and selection stay within the new text.
    const int len = static_cast<int>(m_Text.size());
    if (m_nCaret > len) m_nCaret = len;
    if (m_nSelStart > len || m_nSelEnd > len) ClearSelection();
    Invalidate();
    return TRUE;
  }
  double v = 0;
  bool neg = false;
  // Text that is no amount is refused, and nothing changes.
  if (!m_pFormat->ParseValue(text, &v, &neg)) return FALSE;
  ApplyValue(v, neg && v != 0, true);
  return TRUE;
}

// Ends a user's edit: nothing happens when the text is the same, otherwise it saves undo and tells
// the parent, EN_UPDATE before the repaint request and EN_CHANGE after it. Call it before the
// selection is cleared, because the undo state records the selection.
void TKCurrencyEdit::TextChangedByUser(const std::u32string& before, int caretBefore) {
  if (m_Text == before) return;
  SaveUndoState(&before, caretBefore);
  NotifyParent(EN_UPDATE);
  Invalidate();
  NotifyParent(EN_CHANGE);
}

// ---- selection and caret ----

void TKCurrencyEdit::NormalisedSelection(int& start, int& end) const {
  // The pair (0, -1) stands for the whole text, whatever its length.
  if (m_nSelStart == 0 && m_nSelEnd == -1) {
    start = 0;
    end = static_cast<int>(m_Text.size());
    return;
  }
  // A selection made from right to left has its end before its start. The result is half-open,
  // with end one past the last selected character. Callers check HasSelection first, since "no
  // selection" would give a start of -1.
  start = std::min(m_nSelStart, m_nSelEnd);
  end = std::max(m_nSelStart, m_nSelEnd);
}

// Tells whether the selection holds the whole number, and through extendsBeyond whether it also
// holds something around it. If "$12.50" has its number at 1 to 5, selecting 0 to 6 covers it and
// goes beyond, while 1 to 6 covers just the number.
bool TKCurrencyEdit::SelectionCoversNumber(bool* extendsBeyond) const {
  if (extendsBeyond) *extendsBeyond = false;
  int first = -1, last = -1;
  if (!HasSelection() || !m_pFormat->FindNumber(m_Text, &first, &last)) return false;
  int s = 0, e = 0;
  NormalisedSelection(s, e);
  // The index last is inclusive and e exclusive, so e must be greater than last.
  if (s > first || last >= e) return false;
  if (extendsBeyond) *extendsBeyond = s < first || last < e - 1;
  return true;
}

// Follows the EM_SETSEL convention: (-1, 0) removes the selection and leaves the caret, (0, -1)
// takes everything. Any other range must lie within the text, or FALSE is returned with nothing
// changed. The caret goes to `end`, which may be the lower one.
BOOL TKCurrencyEdit::SetSel(int start, int end) {
  const int len = static_cast<int>(m_Text.size());
  if (start == -1 && end == 0) {
    ClearSelection();
  } else if (start == 0 && end == -1) {
    m_nSelStart = 0;
    m_nSelEnd = -1;
    m_nCaret = len;
  } else {
    if (std::min(start, end) < 0 || std::max(start, end) > len) return FALSE;
    m_nSelStart = start;
    m_nSelEnd = end;
    m_nCaret = end;
  }
  RestartCaretBlink();
  Invalidate();
  return TRUE;
}

// Moves the caret for keys and mouse. With extendSelection the move acts on the selection: Shift
// or a drag stretches it, and any other move removes it. Without it the selection is left alone.
void TKCurrencyEdit::SetCaret(int pos, bool extendSelection) {
  const bool extend = extendSelection && (m_bShiftHeld || m_bMouseSelecting);
  // A move past either end leaves the caret, but a plain one still drops the selection, as when
  // Left is pressed at position 0 with everything selected.
  if (pos < 0 || pos > static_cast<int>(m_Text.size())) {
    if (extendSelection && !extend && HasSelection()) {
      ClearSelection();
      Invalidate();
    }
    return;
  }
  const int old = m_nCaret;
  m_nCaret = pos;
  if (extendSelection) {
    if (HasSelection()) {
      if (extend) {
        int s = 0, e = 0;
        // The shorthand for "everything" becomes a real start before its end is replaced.
        if (m_nSelStart == 0 && m_nSelEnd == -1) NormalisedSelection(s, e), m_nSelStart = s;
        m_nSelEnd = pos;
      } else {
        ClearSelection();
      }
    } else if (extend) {
      // The caret's old position becomes the fixed end; later moves change only m_nSelEnd, which
      // may pass to the other side.
      m_nSelStart = old;
      m_nSelEnd = pos;
    }
  }
  RestartCaretBlink();
  Invalidate();
}

// Brings a caret from the text around the number to where typing should start. For "$12.50" with
// the caret at 0 that is 3, before the separator, so digits join the integer part. A format
// without integer positions starts after the separator instead.
void TKCurrencyEdit::KeepCaretInNumber() {
  int first = -1, last = -1;
  if (!m_pFormat->FindNumber(m_Text, &first, &last)) return;
  if (m_nCaret >= first && m_nCaret <= last + 1) return;
  const int d = m_pFormat->FindDecimalSeparator(m_Text);
  if (m_pFormat->m_IntegerPositions == 0 && d != -1)
    m_nCaret = d + 1;
  else
    m_nCaret = d != -1 ? d : last + 1;
}

// The caret's place once the amount has become zero: at the separator, where new digits enter the
// integer part, or at the number's end when there is no separator. With no number either, it is 0.
int TKCurrencyEdit::ZeroCaret(bool afterSeparatorForNoIntegers) const {
  const int d = m_pFormat->FindDecimalSeparator(m_Text);
  if (d != -1) return d + (afterSeparatorForNoIntegers && m_pFormat->m_IntegerPositions == 0 ? 1 : 0);
  int first = -1, last = -1;
  m_pFormat->FindNumber(m_Text, &first, &last);
  return last + 1;
}

// ---- editing ----

void TKCurrencyEdit::InsertText(const std::u32string& ins) {
  if (IsReadOnly() || ins.empty()) return;
  const std::u32string before = m_Text;
  // Taken before KeepCaretInNumber moves the caret, so undo returns it to where the user had it.
  const int caretBefore = m_nCaret;
  KeepCaretInNumber();
  // T, L, d, c and the selection bounds all refer to the old text; m_Text changes in
  // WriteParsedText.
  const std::u32string& T = before;
  const int L = static_cast<int>(T.size());
  const int D = m_pFormat->m_DecimalDigits;
  const int P = m_pFormat->m_IntegerPositions;
  const int d = m_pFormat->FindDecimalSeparator(T);
  const int k = static_cast<int>(ins.size());
  int first = -1, last = -1;
  m_pFormat->FindNumber(T, &first, &last);
  int c = m_nCaret;
  const bool hadSelection = HasSelection();
  const bool coveredNumber = SelectionCoversNumber();
  int selLow = 0, selHigh = 0;
  if (hadSelection) NormalisedSelection(selLow, selHigh);

  // Overwriting steps over a separator instead of replacing it: in "12.50" with the caret at 2, c
  // becomes 3 and the digit replaces the 5.
  if (m_bOverwrite && !hadSelection && d != -1 && c <= d &&
      (c == d || (c < L && m_pFormat->m_ThousandsSeparator && T[static_cast<size_t>(c)] == m_pFormat->m_ThousandsSeparator)))
    ++c;

  std::u32string cand = T;
  // A caret right before the separator still counts as the integer part, so digits typed there
  // extend it.
  const bool inInteger = d == -1 || c <= d;
  const bool pastFraction = !inInteger && c > last;
  if (hadSelection) {
    cand.replace(static_cast<size_t>(selLow), static_cast<size_t>(selHigh - selLow), ins);
  } else if (inInteger) {
    // Before the separator, a format whose integer positions are not -1 is overwritten even in
    // insert mode. With -1 the text grows: "7" at 1 in "12.50" gives "172.50".
    if (m_bOverwrite || (c < d && P != -1)) {
      if (c < L)
        cand[static_cast<size_t>(c)] = ins[0];
      else
        cand.insert(cand.end(), ins[0]);
      ++c;
    } else {
      cand.insert(static_cast<size_t>(c), ins);
    }
  } else if (pastFraction) {
    // Digits enter from the right and push the fraction to the left; what follows the number
    // (a closing parenthesis, a sign, the symbol) stays.
    std::u32string fraction = T.substr(static_cast<size_t>(d) + 1, static_cast<size_t>(last - d));
    std::u32string digits;
    // With two decimals, typing 7 at the end of "1.25" drops the 2 and gives "1.57". When more
    // characters arrive than there are decimals, only the last of them are kept, so "123" leaves
    // "23".
    if (k > D)
      digits = ins.substr(static_cast<size_t>(k - D));
    else
      digits = fraction.substr(std::min(static_cast<size_t>(k), fraction.size())) + ins;
    cand = T.substr(0, static_cast<size_t>(d) + 1) + digits + T.substr(static_cast<size_t>(last) + 1);
  } else {
    // Inside the fraction the insert replaces as many digits; the text keeps its length.
    const int n = std::min(k, last + 1 - c);
    // Typing 7 at index 2 of "1.25" gives "1.75".
    cand.replace(static_cast<size_t>(c), static_cast<size_t>(n), ins.substr(0, static_cast<size_t>(n)));
  }

  WriteParsedText(cand);

  const std::u32string& N = m_Text;
  const int nd = m_pFormat->FindDecimalSeparator(N);
  int nFirst = -1, nLast = -1;
  m_pFormat->FindNumber(N, &nFirst, &nLast);
  int caret = c;
  // In the integer part the caret keeps its distance from the end, which allows for new thousands
  // separators: 1 typed before the point of "999.00" gives "9,991.00", and the caret goes from 3
  // to 3 + 8 - 6 = 5, again before the point. In the fraction it moves on by the inserted length.
  if (!hadSelection) {
    if (nd == -1 || inInteger)
      caret = c + static_cast<int>(N.size()) - L;
    else if (c < static_cast<int>(N.size()))
      caret = std::min(c + k, static_cast<int>(N.size()));
  } else if (coveredNumber) {
    // After the whole number is replaced, the caret stands at the separator so that typing goes on
    // in the integer part: "5" over everything may show "5.00" with the caret at 1.
    caret = nd != -1 ? nd + (P == 0 ? 1 : 0) : static_cast<int>(N.size());
  } else {
    caret = selLow + 1;
  }
  // The caret never ends up behind the number; when there is none, nLast is -1 and the caret goes
  // to 0.
  caret = std::clamp(caret, 0, nLast + 1);
  m_nCaret = caret;
  // Undo brings back the selection that the typing replaced.
  TextChangedByUser(before, caretBefore);
  ClearSelection();
  RestartCaretBlink();
  Invalidate();
}

// Removes the nearest digit to the left of the caret within the number. Separators in between are
// skipped, so with the caret after the comma of "1,234" it is the 1 that goes.
void TKCurrencyEdit::Backspace() {
  if (IsReadOnly()) return;
  if (HasSelection()) {
    DeleteChar();
    return;
  }
  const std::u32string before = m_Text;
  const int caretBefore = m_nCaret;
  int first = -1, last = -1;
  if (!m_pFormat->FindNumber(before, &first, &last) || first >= m_nCaret) return;
  int target = -1;
  for (int i = std::min(m_nCaret, static_cast<int>(before.size())) - 1; i >= first; --i) {
    if (IsDigit(before[static_cast<size_t>(i)])) {
      target = i;
      break;
    }
  }
  if (target < 0) return;
  const int d = m_pFormat->FindDecimalSeparator(before);
  const int P = m_pFormat->m_IntegerPositions;
  std::u32string cand = before;
  const bool integer = d == -1 || target < d;
  const int digitsBefore = CountDigits(before, target);
  // An integer digit is taken out, but a fraction digit only becomes 0, so the number of decimals
  // stays: Backspace at the end of "1.25" gives "1.20" with the caret before the 0.
  if (integer)
    cand.erase(static_cast<size_t>(target), 1);
  else
    cand[static_cast<size_t>(target)] = U'0';
  // Once the last digit is gone, a 0 is added so that the text still parses, as zero.
  if (!HasDigit(cand)) cand += U'0';
  WriteParsedText(cand);

  const std::u32string& N = m_Text;
  int caret;
  if (integer && P == -1) {
    // Just after the digit that came before the removed one (counted, so regrouping does not
    // move it), or at the first digit when none did.
    const int at = IndexOfDigit(N, digitsBefore == 0 ? 0 : digitsBefore - 1);
    caret = at < 0 ? 0 : at + (digitsBefore == 0 ? 0 : 1);
  } else if (integer) {
    caret = target + 1;
  } else {
    caret = target;
  }
  if (m_Value == 0) caret = ZeroCaret(true);
  m_nCaret = std::clamp(caret, 0, static_cast<int>(N.size()));
  TextChangedByUser(before, caretBefore);
  RestartCaretBlink();
  Invalidate();
}

// Deletes the selection, or else the next digit at or after the caret, skipping separators. The
// caret's new place is held as a count of digits, because formatting may move the indices.
void TKCurrencyEdit::DeleteChar() {
  if (IsReadOnly()) return;
  const std::u32string before = m_Text;
  const int caretBefore = m_nCaret;
  int caretDigits = -1;  // digits before the caret's new place, when it follows them
  if (HasSelection()) {
    int s = 0, e = 0;
    NormalisedSelection(s, e);
    std::u32string cand = before;
    cand.erase(static_cast<size_t>(s), static_cast<size_t>(e - s));
    // Deleting everything is meant to give zero, not a text without digits that the parser might
    // refuse.
    if (!HasDigit(cand)) cand += U'0';
    caretDigits = CountDigits(before, s);
    WriteParsedText(cand);
  } else {
    int c = m_nCaret;
    const int L = static_cast<int>(before.size());
    if (c >= L) return;
    while (c < L && !IsDigit(before[static_cast<size_t>(c)])) ++c;
    if (c >= L) return;
    const int d = m_pFormat->FindDecimalSeparator(before);
    std::u32string cand = before;
    // A fraction digit becomes 0 and the caret passes it, so repeated Delete works through the
    // decimals: at index 2 of "1.25" the text becomes "1.05" and the caret 3.
    if (d == -1 || c < d) {
      cand.erase(static_cast<size_t>(c), 1);
      caretDigits = CountDigits(before, c);
    } else {
      cand[static_cast<size_t>(c)] = U'0';
      caretDigits = CountDigits(before, c + 1);
    }
    if (!HasDigit(cand)) cand += U'0';
    WriteParsedText(cand);
  }
  const std::u32string& N = m_Text;
  int caret;
  if (m_Value == 0) {
    caret = ZeroCaret(false);
  } else {
    int first = -1, last = -1;
    m_pFormat->FindNumber(N, &first, &last);
    const int at = IndexOfDigit(N, caretDigits);
    // When no digit follows the deleted part, the caret goes to the number's end.
    caret = at < 0 ? last + 1 : at;
  }
  m_nCaret = std::clamp(caret, 0, static_cast<int>(N.size()));
  TextChangedByUser(before, caretBefore);
  ClearSelection();
  RestartCaretBlink();
  Invalidate();
}

// Changes only the sign and formats the amount again. It does not go through ApplyValue, so a zero
// can carry a sign here. It does not check for read-only itself; keyPressEvent does that before
// calling it.
void TKCurrencyEdit::ToggleSign() {
  const std::u32string before = m_Text;
  int first = -1, last = -1;
  const bool hasNumber = m_pFormat->FindNumber(before, &first, &last);
  bool beyond = false;
  // The whole text selected (after the focus came, say) covers and goes beyond the number:
  // '-' then makes the amount negative, and the next '-' (on the number alone) flips it back.
  const bool covers = SelectionCoversNumber(&beyond);
  const bool negative = covers && beyond ? true : !m_bNegative;
  // Measured from the number's end, because a sign in front moves the indices: with the caret at 2
  // in "12.50" the distance is 3, and in "-12.50" that gives 3, still before the point.
  const int fromEnd = hasNumber ? last + 1 - m_nCaret : 0;
  m_bNegative = negative;
  std::u32string text = Formatted();
  // The sign has changed already, but m_Text still holds the old text, and that is what undo
  // needs.
  SaveUndoState(nullptr, -1);
  WriteOwnText(text);
  int nFirst = -1, nLast = -1;
  m_pFormat->FindNumber(m_Text, &nFirst, &nLast);
  if (covers) {
    m_nSelStart = nFirst;
    m_nSelEnd = nLast + 1;
    m_nCaret = nLast + 1;
  } else {
    ClearSelection();
    m_nCaret = std::clamp(nLast + 1 - fromEnd, 0, static_cast<int>(m_Text.size()));
  }
  if (m_Text != before) {
    NotifyParent(EN_UPDATE);
    NotifyParent(EN_CHANGE);
  }
  RestartCaretBlink();
  Invalidate();
}

void TKCurrencyEdit::ToggleInsertMode() { m_bOverwrite = !m_bOverwrite; }

// A paste over the whole number keeps its separators and sign for the parser. Anywhere else only
// the digits enter, so "1,234.5" is inserted as "12345".
void TKCurrencyEdit::FilterPasteText(std::u32string& text) {
  if (SelectionCoversNumber()) return;
  text.erase(std::remove_if(text.begin(), text.end(), [](char32_t c) { return !IsDigit(c); }), text.end());
}

// Keeps a single step: text, caret and selection. A null text or a caret of -1 means the current
// one. The stored pair (-1, 0) is what SetSel takes as "no selection".
void TKCurrencyEdit::SaveUndoState(const std::u32string* text, int caret) {
  m_UndoText = text ? *text : m_Text;
  m_nUndoCaret = caret != -1 ? caret : m_nCaret;
  if (HasSelection()) {
    m_nUndoSelStart = m_nSelStart;
    m_nUndoSelEnd = m_nSelEnd;
  } else {
    m_nUndoSelStart = -1;
    m_nUndoSelEnd = 0;
  }
  m_bCanUndo = true;
}

// Goes back to the saved state and saves the current one in its place, so a second Undo works as a
// redo.
void TKCurrencyEdit::Undo() {
  if (IsReadOnly() || !m_bCanUndo) return;
  // Copied first, because SaveUndoState and the ApplyValue call below overwrite these members.
  const std::u32string text = m_UndoText;
  const int caret = m_nUndoCaret, selStart = m_nUndoSelStart, selEnd = m_nUndoSelEnd;
  const std::u32string before = m_Text;
  SaveUndoState(nullptr, -1);
  WriteParsedText(text);
  if (!SetSel(selStart, selEnd)) ClearSelection();
  // SetSel leaves the caret at the selection's end; the saved caret may have been elsewhere.
  if (hasFocus() && caret >= 0 && caret <= static_cast<int>(m_Text.size())) m_nCaret = caret;
  if (m_Text != before) {
    NotifyParent(EN_UPDATE);
    NotifyParent(EN_CHANGE);
  }
  RestartCaretBlink();
  Invalidate();
}

// ---- clipboard and commands ----

void TKCurrencyEdit::Copy() {
  if (!HasSelection()) return;
  int s = 0, e = 0;
  NormalisedSelection(s, e);
  if (QClipboard* cb = QGuiApplication::clipboard())
    cb->setText(ToQ(m_Text.substr(static_cast<size_t>(s), static_cast<size_t>(e - s))));
}

void TKCurrencyEdit::Cut() {
  if (IsReadOnly() || !HasSelection()) return;
  Copy();
  DeleteChar();
}

void TKCurrencyEdit::Paste() {
  if (IsReadOnly()) return;
  QClipboard* cb = QGuiApplication::clipboard();
  const QMimeData* data = cb ? cb->mimeData() : nullptr;
  if (!data || !data->hasText()) return;
  std::u32string text = ToU32(data->text());
  // Filtering may leave nothing, and InsertText then returns without a change.
  FilterPasteText(text);
  InsertText(text);
}

// Decides only whether the menu offers Paste; the clipboard's whole text has to read as an amount.
bool TKCurrencyEdit::ClipboardTextParses() const {
  QClipboard* cb = QGuiApplication::clipboard();
  const QMimeData* data = cb ? cb->mimeData() : nullptr;
  if (!data || !data->hasText()) return false;
  double v = 0;
  bool neg = false;
  return m_pFormat->ParseValue(ToU32(data->text()), &v, &neg);
}

// Sets the amount to zero, or removes just the selection if there is one. Either way the text
// changes through ApplyValue, which saves the undo state before it writes.
void TKCurrencyEdit::ClearCommand() {
  if (IsReadOnly()) return;
  const std::u32string before = m_Text;
  if (!HasSelection()) {
    SetValue(0, TRUE);
  } else {
    int s = 0, e = 0;
    NormalisedSelection(s, e);
    std::u32string cand = m_Text;
    cand.erase(static_cast<size_t>(s), static_cast<size_t>(e - s));
    WriteParsedText(cand);
    ClearSelection();
  }
  if (hasFocus()) m_nCaret = 0;
  if (m_Text != before) {
    NotifyParent(EN_UPDATE);
    NotifyParent(EN_CHANGE);
  }
  RestartCaretBlink();
  Invalidate();
}

void TKCurrencyEdit::SelectAll() { SetSel(0, -1); }

// Each action carries its command id as data, which ShowContextMenuAt sends back as WM_COMMAND.
// The states are worked out once, so a menu has to be built anew each time it is opened.
QMenu* TKCurrencyEdit::CreateContextMenu() {
  auto* menu = new QMenu(this);
  const bool empty = m_Text.empty();
  const bool sel = HasSelection();
  const bool ro = IsReadOnly();
  auto add = [&](const char* text, UINT id, bool grayed) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setData(id);
    a->setEnabled(!grayed);
  };
  add("&Undo\tCtrl+Z", ID_EDIT_UNDO, !m_bCanUndo || ro);
  menu->addSeparator();
  add("Cu&t\tCtrl+X", ID_EDIT_CUT, empty || !sel || ro);
  add("&Copy\tCtrl+C", ID_EDIT_COPY, empty || !sel);
  add("&Paste\tCtrl+V", ID_EDIT_PASTE, !ClipboardTextParses() || ro);
  add("&Delete\tDelete", ID_EDIT_CLEAR, empty || !sel || ro);
  menu->addSeparator();
  add("Select &All", ID_EDIT_SELECT_ALL, empty);
  return menu;
}

void TKCurrencyEdit::DestroyContextMenu(QMenu* menu) {
  // Called while the menu is still hiding, so the deletion waits for the event loop.
  if (menu) menu->deleteLater();
}

void TKCurrencyEdit::ShowContextMenuAt(QPoint client) {
  if (m_pContextMenu) return;
  QMenu* menu = CreateContextMenu();
  m_pContextMenu = menu;
  // The chosen command comes back to this control as WM_COMMAND; the menu goes when it closes.
  connect(menu, &QMenu::triggered, this, [this](QAction* a) {
    SendMessage(WM_COMMAND, MAKEWPARAM(WORD(a->data().toUInt()), 0), 0);
  });
  connect(menu, &QMenu::aboutToHide, this, [this, menu] { DestroyContextMenu(menu); });
  // popup returns at once, so the choice can only come back through the signals connected above.
  menu->popup(ClientToScreen(client));
}

// ---- calculator ----

void TKCurrencyEdit::OnDropButton() { ShowCalculator(); }

// In a read-only control the button is never hit, so a click there cannot open the calculator.
BOOL TKCurrencyEdit::HitTestButton(QPoint point, BOOL clientCoordinates) {
  if (IsReadOnly()) return FALSE;
  return TKDropEdit::HitTestButton(point, clientCoordinates);
}

void TKCurrencyEdit::ShowCalculator() {
  // A read-only amount is not to be changed by a result either.
  if (IsReadOnly() || (m_pCalculator && m_pCalculator->IsWindow()) || !IsWindow()) return;
  // Passing TRUE makes the calculator delete itself when its window is destroyed. The separator
  // has to be set before Create, which fixes the decimal button's caption and key.
  auto* calc = new TKPopupCalculator(TRUE);
  // The calculator shows and hands back the separator this control reads.
  calc->SetDecimalSeparator(ToQ(std::u32string(1, m_pFormat->DecimalChar())));
  m_pCalculator = calc;
  if (!calc->Create(kCalculatorStyle, GetWindowRect(), this)) {
    // No window was made whose destruction would delete the calculator, so it is deleted here.
    delete calc;
    return;
  }
  double value = 0;
  GetValue(value);
  // Set once the window exists, so it is an ordinary value for the calculator, not a preset one.
  calc->SetValue(value);
}

// ---- painting ----

QFont TKCurrencyEdit::CurrentFont() const { return m_Font ? *m_Font : font(); }

// Works out the start from the current text width, so text and font changes need no stored offset.
// Right-aligned text that is too wide runs out on the left.
int TKCurrencyEdit::TextLeft() const {
  const QRect client = GetClientRect();
  const int left = client.left() + m_nLeftMargin;
  const int right = client.right() + 1 - m_nRightMargin;
  const int width = QFontMetrics(CurrentFont()).horizontalAdvance(ToQ(m_Text));
  const int border = TKGetSystemMetrics(SM_CXBORDER);
  if (GetStyle() & ES_RIGHT) return right - border - width;
  if (GetStyle() & ES_CENTER) return left + (right - left - width) / 2;
  return left + border;
}

int TKCurrencyEdit::TextTop() const { return TKGetSystemMetrics(SM_CYBORDER); }

// Measures the whole prefix instead of adding up single widths, so that kerning is included. The
// index is clamped to the text.
int TKCurrencyEdit::CharPosX(int index) const {
  index = std::clamp(index, 0, static_cast<int>(m_Text.size()));
  return TextLeft() + QFontMetrics(CurrentFont()).horizontalAdvance(ToQ(m_Text.substr(0, static_cast<size_t>(index))));
}

// The character's middle decides which side the caret takes: for one from x = 10 to 18, a click at
// 13 goes before it and one at 14 after it.
int TKCurrencyEdit::CharFromPoint(int x) const {
  const int n = static_cast<int>(m_Text.size());
  for (int i = 0; i < n; ++i) {
    const int middle = (CharPosX(i) + CharPosX(i + 1)) / 2;
    if (middle > x) return i;
  }
  return n;
}

void TKCurrencyEdit::PaintBackground(QPainter& p) {
  COLORREF colour;
  // The first match wins: disabled, then the format's colour, even for a read-only control, then
  // the system colour for the state.
  if (!isEnabled())
    colour = TKGetSysColor(COLOR_BTNFACE);
  else if (m_pFormat->m_ColorFlags & CurrencyFormat::kBackgroundColorSet)
    colour = m_pFormat->m_BackgroundColor;
  else
    colour = TKGetSysColor(IsReadOnly() ? COLOR_BTNFACE : COLOR_WINDOW);
  TKFillSolidRect(p, GetClientRect().adjusted(-1, -1, 1, 1), colour);
}

void TKCurrencyEdit::DrawDecimalLine(QPainter& p, int x) {
  const COLORREF colour = IsReadOnly() ? TKGetSysColor(COLOR_BTNSHADOW) : m_pFormat->m_DecimalLineColor;
  p.setPen(QPen(TKColor(colour), 1));
  p.drawLine(x, 0, x, GetClientRect().bottom() + 1);
}

void TKCurrencyEdit::OnPaint(QPainter& p, const QRect& clip) {
  // The repaint flag holds back invalidation; a paint that comes anyway fills its whole image.
  PaintBackground(p);
  const QFont f = CurrentFont();
  p.setFont(f);
  const QFontMetrics fm(f);
  COLORREF textColour;
  if (isEnabled()) {
    const int flags = m_pFormat->m_ColorFlags;
    if (m_bNegative && (flags & CurrencyFormat::kNegativeColorSet))
      textColour = m_pFormat->m_NegativeColor;
    else if (!m_bNegative && (flags & CurrencyFormat::kPositiveColorSet))
      textColour = m_pFormat->m_PositiveColor;
    else
      textColour = TKGetSysColor(COLOR_WINDOWTEXT);
  } else {
    textColour = TKGetSysColor(GetExStyle() ? COLOR_BTNSHADOW : COLOR_GRAYTEXT);
  }

  std::u32string shown = m_Text;
  int lineX = -1;
  const int sep = m_pFormat->FindDecimalSeparator(m_Text);
  // In this mode a space replaces the separator in the painted copy, and the line runs through the
  // middle of it. m_Text keeps the separator.
  if (m_pFormat->m_bDecimalLine && sep != -1) {
    shown[static_cast<size_t>(sep)] = U' ';
    lineX = TextLeft() + fm.horizontalAdvance(ToQ(m_Text.substr(0, static_cast<size_t>(sep)))) +
            fm.horizontalAdvance(QLatin1Char(' ')) / 2;
  }
  const int top = TextTop();
  const int baseline = top + fm.ascent();
  const QString text = ToQ(shown);
  auto xAt = [&](int i) { return TextLeft() + fm.horizontalAdvance(ToQ(shown.substr(0, static_cast<size_t>(i)))); };

  p.setPen(TKColor(textColour));
  if (!HasSelection()) {
    p.drawText(QPoint(TextLeft(), baseline), text);
  } else {
    int s = 0, e = 0;
    NormalisedSelection(s, e);
    const QString head = ToQ(shown.substr(0, static_cast<size_t>(s)));
    const QString body = ToQ(shown.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)));
    const QString tail = ToQ(shown.substr(static_cast<size_t>(e)));
    p.drawText(QPoint(TextLeft(), baseline), head);
    // The part after the selection is placed back from the right end of the full text. The
    // highlight is filled after both outer parts, so anything of theirs that reaches into it is
    // covered before the selected part is drawn.
    const int end = xAt(static_cast<int>(shown.size()));
    p.drawText(QPoint(end - fm.horizontalAdvance(tail), baseline), tail);
    const int x0 = xAt(s), x1 = xAt(e);
    p.fillRect(QRect(x0, top, x1 - x0, fm.height()), TKColor(TKGetSysColor(COLOR_HIGHLIGHT)));
    p.setPen(TKColor(TKGetSysColor(COLOR_HIGHLIGHTTEXT)));
    p.drawText(QPoint(x0, baseline), body);
  }
  if (lineX >= 0) DrawDecimalLine(p, lineX);

  if (m_bCaretCreated && m_bCaretOn && hasFocus()) {
    // The caret inverts what is under it, as a system caret does.
    const int x = CharPosX(m_nCaret);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(QRect(x, top, std::max(1, TKGetSystemMetrics(SM_CXBORDER)), fm.height()), Qt::white);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

// While m_bRepaint is off the request is dropped, not put off, so code that turns it off must
// invalidate later.
void TKCurrencyEdit::Invalidate() {
  if (m_bRepaint) InvalidateClient();
}

void TKCurrencyEdit::CreateEditCaret() {
  m_bCaretCreated = true;
  RestartCaretBlink();
}

void TKCurrencyEdit::DestroyEditCaret() {
  m_bCaretCreated = false;
  m_bCaretOn = false;
  KillTimer(kCaretTimer);
  Invalidate();
}

// Shows the caret at once and starts the interval again, so it stays visible while it moves.
// Without a caret, that is without the focus, it does nothing.
void TKCurrencyEdit::RestartCaretBlink() {
  if (!m_bCaretCreated) return;
  m_bCaretOn = true;
  const int flash = QApplication::cursorFlashTime();
  // The flash time covers a whole on-and-off cycle, so each half is a toggle: 1000 ms gives a 500
  // ms timer. With zero or less the caret stays on.
  if (flash > 0)
    SetTimer(kCaretTimer, UINT(flash / 2));
  else
    KillTimer(kCaretTimer);
  Invalidate();
}

// ---- messages and input ----

bool TKCurrencyEdit::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_SETTEXT: {
      const std::u32string before = m_Text;
      const int caretBefore = m_nCaret;
      // A null pointer counts as empty text. The nested message from WriteOwnText arrives with
      // m_bParseSetText off, so a calculator result is reported once, by the outer call.
      result = OnSetText(lParam ? ToU32(*reinterpret_cast<const QString*>(lParam)) : std::u32string());
      // A result that the pop-up calculator hands back is the user's change.
      if (m_pCalculator && m_pCalculator->IsWindow() && m_bParseSetText && !m_bOwnCandidate)
        TextChangedByUser(before, caretBefore);
      return true;
    }
    case WM_GETTEXT:
      if (lParam) *reinterpret_cast<QString*>(lParam) = GetText();
      result = static_cast<LRESULT>(GetText().size());
      return true;
    case WM_SETFONT:
      if (wParam)
        m_Font = *reinterpret_cast<const QFont*>(wParam);
      else
        m_Font.reset();
      if (lParam) Invalidate();
      return true;
    case WM_GETFONT:
      result = m_Font ? reinterpret_cast<LRESULT>(&*m_Font) : 0;
      return true;
    case WM_TIMER:
      // Other timers are not this control's and are reported as not handled.
      if (wParam != kCaretTimer) return false;
      m_bCaretOn = !m_bCaretOn;
      Invalidate();
      return true;
    case WM_RBUTTONUP:
      // The halves are read as signed 16-bit values, so a point left of or above the client area
      // stays negative.
      ShowContextMenuAt(QPoint(int(std::int16_t(LOWORD(lParam))), int(std::int16_t(HIWORD(lParam)))));
      return true;
    case WM_CUT:
      Cut();
      return true;
    case WM_COPY:
      Copy();
      return true;
    case WM_PASTE:
      Paste();
      return true;
    case WM_UNDO:
    case EM_UNDO:
      Undo();
      result = TRUE;
      return true;
    case EM_GETSEL: {
      if (wParam) *reinterpret_cast<int*>(wParam) = m_nSelStart;
      if (lParam) *reinterpret_cast<int*>(lParam) = m_nSelEnd;
      // The pointers get the stored pair as it is. The packed result has 16 bits for each end, so
      // as unsigned numbers both (0, -1) and (-1, 0) are too large and give -1.
      const unsigned s = unsigned(m_nSelStart), e = unsigned(m_nSelEnd);
      result = s >= 65535 || e >= 65535 ? -1 : LRESULT(MAKELONG(WORD(s), WORD(e)));
      return true;
    }
    case EM_SETSEL:
      SetSel(int(wParam), int(lParam));
      result = 0;
      return true;
    case EM_SETREADONLY:
      SetReadOnly(BOOL(wParam));
      result = TRUE;
      return true;
    case EM_CANUNDO:
      result = m_bCanUndo;
      return true;
    case EM_EMPTYUNDOBUFFER:
      m_bCanUndo = false;
      return true;
    case EM_SETMARGINS:
      // Tested first, because EC_USEFONTINFO has the bits of both margin flags set.
      if (wParam == EC_USEFONTINFO) {
        m_nLeftMargin = m_nRightMargin = QFontMetrics(CurrentFont()).averageCharWidth();
      } else {
        if (wParam & EC_LEFTMARGIN) m_nLeftMargin = LOWORD(lParam);
        if (wParam & EC_RIGHTMARGIN) m_nRightMargin = HIWORD(lParam);
      }
      Invalidate();
      return true;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ID_EDIT_UNDO:
          Undo();
          return true;
        case ID_EDIT_CUT:
          Cut();
          return true;
        case ID_EDIT_COPY:
          Copy();
          return true;
        case ID_EDIT_PASTE:
          Paste();
          return true;
        case ID_EDIT_CLEAR:
          ClearCommand();
          return true;
        case ID_EDIT_SELECT_ALL:
          SelectAll();
          return true;
        default:
          return false;
      }
    default:
      return TKDropEdit::OnMessage(message, wParam, lParam, result);
  }
}

// Works in two steps: the key code first, for moving and commands, then the typed character. The
// flag handledChar stops the second step, and `handled` decides whether the base class sees the
// key.
void TKCurrencyEdit::keyPressEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const bool alt = mods & Qt::AltModifier;
  // SetCaret reads this to tell a selecting move from a plain one. It holds only during this call
  // and is reset below.
  m_bShiftHeld = shift;
  const int len = static_cast<int>(m_Text.size());
  bool handledChar = false;  // keys whose character does nothing further
  bool handled = true;       // keys this control takes (the rest go on to the dialog)

  if (alt) {
    handled = e->key() == Qt::Key_Backspace;
    if (handled) PostMessage(WM_UNDO);
    handledChar = true;
  } else {
    switch (e->key()) {
      case Qt::Key_Backspace:
        Backspace();
        handledChar = true;
        break;
      case Qt::Key_End:
        SetCaret(len, true);
        break;
      case Qt::Key_Home:
        SetCaret(0, true);
        break;
      case Qt::Key_Left:
        // May be -1 at the start of the text; SetCaret then only drops the selection.
        SetCaret(m_nCaret - 1, true);
        break;
      case Qt::Key_Right:
        SetCaret(m_nCaret + 1, true);
        break;
      case Qt::Key_Insert:
        if (ctrl)
          PostMessage(WM_COPY);
        else if (shift)
          PostMessage(WM_PASTE);
        else
          ToggleInsertMode();
        break;
      case Qt::Key_Delete:
        if (shift)
          PostMessage(WM_CUT);
        else
          DeleteChar();
        handledChar = true;
        break;
      case Qt::Key_F2:
        if (HasBitmap()) ShowCalculator();
        break;
      case Qt::Key_F4:
        handled = false;
        break;
      case Qt::Key_F10:
        // The keyboard's way to the context menu.
        if (shift) {
          const QPoint centre = GetClientRect().center();
          PostMessage(WM_RBUTTONUP, 0, LPARAM(MAKELONG(WORD(centre.x()), WORD(centre.y()))));
        }
        break;
      case Qt::Key_C:
      case Qt::Key_V:
      case Qt::Key_X:
      case Qt::Key_Z:
        if (ctrl) {
          static const std::pair<int, UINT> keys[] = {
              {Qt::Key_C, WM_COPY}, {Qt::Key_V, WM_PASTE}, {Qt::Key_X, WM_CUT}, {Qt::Key_Z, WM_UNDO}};
          for (auto [key, msg] : keys)
            if (e->key() == key) PostMessage(msg);
          handledChar = true;
        }
        break;
      default:
        handled = false;
        break;
    }
  }

  // The typed character, as the keyboard layout gives it.
  const QString typed = e->text();
  // The read-only check here covers all three cases below, including ToggleSign, which has none of
  // its own.
  if (!handledChar && !ctrl && !alt && typed.size() >= 1 && !IsReadOnly()) {
    const std::u32string chars = ToU32(typed);
    const char32_t ch = chars.empty() ? 0 : chars[0];
    // The decimal character is not inserted but moves the caret behind the separator, or to the
    // number's end when the text has none.
    if (ch == m_pFormat->DecimalChar() && HasDigit(m_Text)) {
      ClearSelection();
      const int d = m_pFormat->FindDecimalSeparator(m_Text);
      int first = -1, last = -1;
      m_pFormat->FindNumber(m_Text, &first, &last);
      m_nCaret = d != -1 ? d + 1 : last + 1;
      RestartCaretBlink();
      Invalidate();
      handled = true;
    } else if (ch == U'-') {
      ToggleSign();
      handled = true;
    } else if (IsDigit(ch)) {
      InsertText(std::u32string(1, ch));
      handled = true;
    }
  }
  m_bShiftHeld = false;
  // The drop keys run the drop action; Enter, Escape and the like go on to the dialog.
  if (!handled || IsDropKey(e))
    TKDropEdit::keyPressEvent(e);
  else
    e->accept();
}

bool TKCurrencyEdit::event(QEvent* e) {
  // The editing keys belong to this control, not to shortcuts of the window around it.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Shift is left out of the mask, so Shift+Home or Shift+Delete count as editing keys too.
    const Qt::KeyboardModifiers mods = k->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    const int key = k->key();
    const bool editKey = key == Qt::Key_Backspace || key == Qt::Key_Delete || key == Qt::Key_Home ||
                         key == Qt::Key_End || key == Qt::Key_Left || key == Qt::Key_Right ||
                         key == Qt::Key_Insert;
    const bool ctrlKey = mods == Qt::ControlModifier &&
                         (key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X || key == Qt::Key_Z);
    const bool typed = mods == Qt::NoModifier && !k->text().isEmpty() && k->text()[0].isPrint();
    if ((mods == Qt::NoModifier && editKey) || ctrlKey || typed) {
      // Accepting the override makes Qt deliver the key as a normal key press instead of running a
      // shortcut.
      e->accept();
      return true;
    }
  }
  return TKDropEdit::event(e);
}

void TKCurrencyEdit::focusInEvent(QFocusEvent* e) {
  TKDropEdit::focusInEvent(e);
  // A menu of this control closing gives the focus back: the selection it worked on stays.
  if (e->reason() == Qt::PopupFocusReason) return;
  CreateEditCaret();
  // With everything selected, the first digit typed replaces the whole amount.
  SelectAll();
  NotifyParent(EN_SETFOCUS);
}

void TKCurrencyEdit::focusOutEvent(QFocusEvent* e) {
  TKDropEdit::focusOutEvent(e);
  // Matches focusInEvent: while a menu or the calculator takes the focus, the selection and caret
  // stay and the parent gets no EN_KILLFOCUS.
  if (e->reason() == Qt::PopupFocusReason) return;
  ClearSelection();
  DestroyEditCaret();
  NotifyParent(EN_KILLFOCUS);
}

void TKCurrencyEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TKDropEdit::mousePressEvent(e);
    e->accept();
    return;
  }
  // Taking the focus selects everything; with repainting off, that selection does not flash up
  // before the click clears it.
  m_bRepaint = false;
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  m_bRepaint = true;
  ClearSelection();
  SetCaret(CharFromPoint(WidgetToClient(e->position()).x()), false);
  // From here until the release, SetCaret stretches the selection as if Shift were held, with the
  // clicked position as its fixed end.
  m_bMouseSelecting = true;
  SetCapture();
  TKDropEdit::mousePressEvent(e);
  // Taken here: a press that went on to the parent would come back through the capture.
  e->accept();
}

void TKCurrencyEdit::mouseMoveEvent(QMouseEvent* e) {
  if (m_bMouseSelecting) SetCaret(CharFromPoint(WidgetToClient(e->position()).x()), true);
  TKDropEdit::mouseMoveEvent(e);
  e->accept();
}

void TKCurrencyEdit::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    const QPoint at = WidgetToClient(e->position());
    // The point is packed the way OnMessage unpacks it, so the mouse and Shift+F10 open the menu
    // by the same path.
    SendMessage(WM_RBUTTONUP, 0, LPARAM(MAKELONG(WORD(at.x()), WORD(at.y()))));
    e->accept();
    return;
  }
  if (e->button() == Qt::LeftButton && m_bMouseSelecting) {
    m_bMouseSelecting = false;
    if (GetCapture() == this) ReleaseCapture();
    // A click beside the number takes all of it, ready to be typed over.
    int first = -1, last = -1;
    if (!HasSelection() && m_pFormat->FindNumber(m_Text, &first, &last) &&
        (m_nCaret < first || m_nCaret > last + 1))
      SelectAll();
  }
  TKDropEdit::mouseReleaseEvent(e);
  e->accept();
}

void TKCurrencyEdit::mouseDoubleClickEvent(QMouseEvent* e) {
  // Takes the whole text with everything around the number, not a single word.
  SelectAll();
  TKDropEdit::mouseDoubleClickEvent(e);
  e->accept();
}
