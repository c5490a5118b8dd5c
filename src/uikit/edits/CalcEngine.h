#pragma once
// The arithmetic of the toolkit's calculator, apart from its window so that it can be tested by
// tables: an accumulator, a pending operation and the entry being typed, shown as text with the
// decimal separator of the calculator. Entries are limited to what the display holds (13 digits
// before the separator at most); results too long for it, and division by zero, are errors that
// only clear and clear entry leave.
#include <QString>

class CalcEngine {
 public:
  // Operation codes of the calculator's buttons.
  enum Op {
    kNone = 0,
    kMultiply = 1,
    kAdd = 2,
    kSubtract = 3,
    kDivide = 4,
    kPercent = 5,
    kEquals = 6,
    kClear = 7,
    kClearEntry = 8,
    kDigit0 = 9,  // to kDigit0 + 9
    kDecimal = 19,
    kBackspace = 20,
  };

  // Runs one operation; false when it is refused, which the calculator answers with a beep.
  bool HandleOp(int code);
  // Finishes a sum left open: the pending operation applied to the entry typed after it (as
  // equals does); with nothing typed after the operator the running total stands. False in error.
  bool Complete();
  // Clear; a preset value (see SetValue) stays.
  void Clear();
  // Resets and puts the value in the accumulator, shown as the entry. `preset`: the value was given
  // before the calculator's window existed and survives the clear done at creation.
  void SetValue(double value, bool preset = false);
  void EndPreset() { m_preset = false; }
  // Shows the accumulator again (after the limits changed).
  void ShowAccumulator();

  void SetSeparator(const QString& separator) { m_separator = separator; }
  const QString& Separator() const { return m_separator; }
  // Most digits after the separator (lowered to the capacity), and characters the display holds.
  void SetLimits(int decimalPlaces, int capacity);
  int DecimalPlaces() const { return m_decimalPlaces; }
  int Capacity() const { return m_capacity; }

  bool IsError() const { return m_error; }
  bool IsPreset() const { return m_preset; }
  double Accumulator() const { return m_accumulator; }
  int PendingOp() const { return m_pendingOp; }
  const QString& Entry() const { return m_entry; }
  // What the display shows: "Error " in error, else the entry with its separator.
  QString DisplayText() const;

 private:
  bool Digit(int digit);
  void Decimal();
  void Backspace();
  void ClearEntry();
  void Operator(int code);
  QString Format(double value, int places) const;

  double m_accumulator = 0;
  int m_pendingOp = kNone;
  bool m_newEntry = true;
  bool m_error = false;
  bool m_preset = false;
  int m_decimalPlaces = 15;
  int m_capacity = 15;
  QString m_entry;
  QString m_separator = ".";
};
