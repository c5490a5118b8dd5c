/*
 * Turns calculator key codes into a running total and the text that shows it. Typed digits build
 * up m_entry; an operator key makes Operator read that text back as a number, apply the operation
 * chosen before it to m_accumulator and keep the new one pending. ShowAccumulator then writes the
 * total into m_entry through Format. From there m_newEntry marks the text as a result, which the
 * next digit replaces instead of extending.
 */
#include "uikit/edits/CalcEngine.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include <QRegularExpression>

bool CalcEngine::HandleOp(int code) {
  if (m_error && code != kClear && code != kClearEntry) return false;
  if (code >= kDigit0 && code <= kDigit0 + 9) return Digit(code - kDigit0);
  switch (code) {
    case kDecimal:
      Decimal();
      return true;
    case kBackspace:
      Backspace();
      return true;
    case kClear:
      Clear();
      return true;
    case kClearEntry:
      // ClearEntry leaves m_error set, so leaving the error state takes the full Clear.
      if (m_error)
        Clear();
      else
        ClearEntry();
      return true;
    case kMultiply:
    case kAdd:
    case kSubtract:
    case kDivide:
    case kPercent:
    case kEquals:
      Operator(code);
      return true;
    default:
      return true;
  }
}

void CalcEngine::Clear() {
  // A preset total and its text stay, but the error, the pending operation and the typing state
  // are still reset.
  if (!m_preset) {
    m_accumulator = 0;
    m_entry.clear();
  }
  m_error = false;
  m_pendingOp = kNone;
  m_newEntry = true;
}

void CalcEngine::SetValue(double value, bool preset) {
  Clear();
  m_accumulator = value;
  // Set only after Clear, which tests the old flag.
  m_preset = preset;
  ShowAccumulator();
}

void CalcEngine::SetLimits(int decimalPlaces, int capacity) {
  m_capacity = capacity;
  m_decimalPlaces = std::min(decimalPlaces, capacity);
}

bool CalcEngine::Digit(int digit) {
  if (m_newEntry) {
    m_entry.clear();
    m_newEntry = false;
  }
  if (m_entry.isEmpty() && digit == 0) return true;  // no leading zeros
  QString digits = m_entry;
  if (digits.startsWith('-')) digits.remove(0, 1);
  const int sep = m_separator.isEmpty() ? -1 : int(digits.indexOf(m_separator));
  const int before = sep < 0 ? int(digits.size()) : sep;
  const int after = sep < 0 ? 0 : int(digits.size()) - sep - int(m_separator.size());
  if (sep >= 0 && after >= m_decimalPlaces) return false;
  if (sep < 0 && before > 12) return false;
  // The zero in "0.5" counts in `before`, so such an entry gets one place more, if the capacity
  // allows it.
  const int room = std::min(m_capacity, m_entry.startsWith('0') ? 16 : 15);
  if (after + before >= room) return false;
  m_entry += QChar('0' + digit);
  return true;
}

bool CalcEngine::Complete() {
  if (m_error) return false;
  if (m_pendingOp == kNone) return true;
  // Must come before Operator, which would take the total still shown in m_entry as the second
  // operand: "5 +" would end as 10.
  if (m_newEntry) {
    // An operator with nothing typed after it: the running total stands.
    m_pendingOp = kNone;
    return true;
  }
  Operator(kEquals);
  return !m_error;
}

void CalcEngine::Decimal() {
  if (m_newEntry) {
    m_entry.clear();
    m_newEntry = false;
  }
  if (m_entry.contains(m_separator)) return;
  if (m_entry.isEmpty()) m_entry = "0";
  m_entry += m_separator;
}

void CalcEngine::Backspace() {
  if (m_newEntry || m_entry.isEmpty()) return;
  m_entry.chop(1);
}

void CalcEngine::ClearEntry() {
  // The total and the pending operation stay: 200 + 5, clear entry, 7, equals gives 207.
  m_entry.clear();
  m_newEntry = true;
}

void CalcEngine::Operator(int code) {
  double entry = 0;
  if (!m_entry.isEmpty()) {
    QString text = m_entry;
    // from_chars accepts only '.' as the decimal point, whatever the locale.
    if (!m_separator.isEmpty()) text.replace(m_separator, ".");
    const std::string s = text.toStdString();
    // Read as the leading number of the text; a text without one changes nothing.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), entry);
    if (ec != std::errc()) return;
  }
  double result;
  if (code == kPercent) {
    // "200 * 5 %" is 5 % of 200; "200 + 5 %" adds 5 % of 200 to it, "200 - 5 %" takes it off.
    const double share = entry * m_accumulator * 0.01;
    switch (m_pendingOp) {
      case kMultiply:
      case kDivide: result = share; break;
      case kAdd: result = m_accumulator + share; break;
      case kSubtract: result = m_accumulator - share; break;
      default: result = 0.0; break;
    }
    m_pendingOp = kNone;
  } else {
    switch (m_pendingOp) {
      case kMultiply: result = m_accumulator * entry; break;
      case kAdd: result = m_accumulator + entry; break;
      case kSubtract: result = m_accumulator - entry; break;
      case kDivide:
        if (entry == 0) {
          m_error = true;
          return;
        }
        result = m_accumulator / entry;
        break;
      // The entry becomes the total. After equals it is the rounded display text: with 2 decimals,
      // 1 / 3 = and then + goes on from 0.33, while 1 / 3 + keeps the full quotient.
      default: result = entry; break;
    }
  }
  m_accumulator = result;
  m_newEntry = true;
  m_pendingOp = (code == kEquals || code == kPercent) ? kNone : code;
  ShowAccumulator();
}

QString CalcEngine::Format(double value, int places) const {
  char buffer[512];
  // A negative precision would make printf fall back to 6 decimals, hence the floor of 0.
  std::snprintf(buffer, sizeof buffer, "%.*f", std::max(places, 0), value);
  QString text = QString::fromLatin1(buffer);
  // snprintf follows LC_NUMERIC, which Qt may have set from the environment.
  const int point = int(text.indexOf(QRegularExpression("[.,]")));
  if (point >= 0) {
    text.replace(point, 1, m_separator);
    // Trimming stops here, so "100.00" becomes "100." and keeps its integer zeros.
    const int sepEnd = point + int(m_separator.size());
    while (text.size() > sepEnd && text.endsWith('0')) text.chop(1);
  } else {
    text += m_separator;  // no decimals: the separator still ends the number
  }
  // A negative value that rounds to nothing is shown as 0, not "-0".
  if (text.startsWith('-') && !text.contains(QRegularExpression("[1-9]"))) text.remove(0, 1);
  return text;
}

void CalcEngine::ShowAccumulator() {
  const double value = m_accumulator;
  const int limit = std::min(m_capacity, (value > -1 && value < 1) ? 16 : 15);
  int places = m_decimalPlaces;
  QString text = Format(value, places);
  auto lengths = [&](const QString& t, int& before, int& after) {
    const int sep = m_separator.isEmpty() ? -1 : int(t.indexOf(m_separator));
    // A minus sign counts as a place, so a negative total has room for 12 integer digits, not 13.
    before = sep < 0 ? int(t.size()) : sep;
    after = sep < 0 ? 0 : int(t.size()) - sep - int(m_separator.size());
  };
  int before, after;
  lengths(text, before, after);
  if (before > limit || before > 13) {
    m_error = true;
    return;
  }
  // Fewer decimals until it fits; each pass drops at least one.
  while (after + before > limit && places > 0) {
    // With a limit of 10, 123456.7891234 goes straight to 4 decimals.
    places = std::min(places - 1, limit - before);
    text = Format(value, places);
    lengths(text, before, after);
  }
  // Rounding can add an integer digit: with a limit of 5, 99999.6 becomes "100000.", which no
  // longer fits.
  if (before > limit || before > 13) {
    m_error = true;
    return;
  }
  m_entry = text;
}

QString CalcEngine::DisplayText() const {
  if (m_error) return QStringLiteral("Error ");
  if (m_entry.isEmpty()) return "0" + m_separator;
  // The separator is added for display only; m_entry stays without it, so Decimal can still append
  // one.
  if (m_separator.isEmpty() || !m_entry.contains(m_separator)) return m_entry + m_separator;
  return m_entry;
}
