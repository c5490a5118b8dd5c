// The calculator's arithmetic, driven by key sequences: what the display shows and how many
// operations were refused (each one a beep in the window).
#include <gtest/gtest.h>

#include <string>

#include "uikit/edits/CalcEngine.h"

namespace {

struct Typed {
  QString display;
  int refused = 0;
};

// Digits, the operators + - * / % =, the separator ('.' or ','), C clear, E clear entry,
// < backspace.
Typed Type(CalcEngine& calc, const std::string& keys) {
  Typed run;
  for (char k : keys) {
    int op;
    switch (k) {
      case '+': op = CalcEngine::kAdd; break;
      case '-': op = CalcEngine::kSubtract; break;
      case '*': op = CalcEngine::kMultiply; break;
      case '/': op = CalcEngine::kDivide; break;
      case '%': op = CalcEngine::kPercent; break;
      case '=': op = CalcEngine::kEquals; break;
      case '.':
      case ',': op = CalcEngine::kDecimal; break;
      case 'C': op = CalcEngine::kClear; break;
      case 'E': op = CalcEngine::kClearEntry; break;
      case '<': op = CalcEngine::kBackspace; break;
      default: op = CalcEngine::kDigit0 + (k - '0'); break;
    }
    if (!calc.HandleOp(op)) ++run.refused;
  }
  run.display = calc.DisplayText();
  return run;
}

}  // namespace

TEST(CalcEngine, ArithmeticTable) {
  const struct {
    const char* keys;
    const char* display;
    int refused;
    int capacity = 14;
    int places = 15;
    const char* separator = ".";
  } cases[] = {
      {"", "0.", 0},
      {"7+5=", "12.", 0},
      {"5-8=", "-3.", 0},
      {"10/4=", "2.5", 0},
      {"2*3+4=", "10.", 0},
      {"1.5+1.25=", "2.75", 0},
      {"5=", "5.", 0},
      {"=", "0.", 0},
      // Division by zero: "Error " and every key but clear and clear entry refused.
      {"1/0=", "Error ", 0},
      {"1/0=5+=.<%", "Error ", 6},
      {"1/0=E", "0.", 0},
      {"1/0=C3", "3.", 0},
      {"1/0=C7+5=", "12.", 0},
      // Percent: of the accumulator after multiply or divide; after add or subtract that share of
      // the running total is added or taken; alone it is 0.
      {"200*5%", "10.", 0},
      {"200+5%", "210.", 0},
      {"200-5%", "190.", 0},
      {"200+5%=", "210.", 0},
      {"200+5%+1=", "211.", 0},
      {"5%", "0.", 0},
      {"50/10%", "5.", 0},
      {"200*5%=", "10.", 0},
      // No leading zeros; an empty entry shows 0 and the separator.
      {"0", "0.", 0},
      {"00012", "12.", 0},
      {".5", "0.5", 0},
      {"1..5", "1.5", 0},
      // 13 digits before the separator at most.
      {"1234567890123", "1234567890123.", 0},
      {"12345678901234", "1234567890123.", 1},
      {"123456789012345", "1234567890123.", 2},
      // A narrower display holds fewer.
      {"123456789", "12345678.", 1, 8},
      // Decimals up to the decimal places.
      {"1.234", "1.23", 1, 14, 2},
      // Backspace, clear entry.
      {"12<", "1.", 0},
      {"12<<<", "0.", 0},
      {"12+<", "12.", 0},
      {"3+12E4=", "7.", 0},
      {"12E", "0.", 0},
      // Results are cut to the display; too long a result is an error.
      {"1/3=", "0.3333333333333", 0},
      {"2/3=", "0.6666666666667", 0},
      {"9999999999999*9999999999999=", "Error ", 0},
      {"9999999999999+1=", "Error ", 0},
      {"9999999999999+0=", "9999999999999.", 0},
      // An operator reads what the display shows: a second + adds the accumulator to itself.
      {"7++", "14.", 0},
      // A negative result that rounds to nothing shows as 0.
      {"0-5=*0=", "0.", 0},
      // The separator of the calculator is the one read and shown.
      {"1,5+1=", "2,5", 0, 14, 15, ","},
      {"7+5=", "12,", 0, 14, 15, ","},
  };
  for (const auto& c : cases) {
    CalcEngine calc;
    calc.SetSeparator(c.separator);
    calc.SetLimits(c.places, c.capacity);
    const Typed run = Type(calc, c.keys);
    EXPECT_EQ(run.display.toStdString(), c.display) << c.keys;
    EXPECT_EQ(run.refused, c.refused) << c.keys;
  }
}

TEST(CalcEngine, PresetValueSurvivesTheClearAtCreation) {
  CalcEngine calc;
  calc.SetLimits(15, 14);
  calc.SetValue(12.5, true);
  EXPECT_EQ(calc.DisplayText().toStdString(), "12.5");
  calc.Clear();
  EXPECT_EQ(calc.DisplayText().toStdString(), "12.5");
  EXPECT_EQ(calc.Accumulator(), 12.5);
  calc.EndPreset();
  EXPECT_EQ(Type(calc, "+1=").display.toStdString(), "13.5");
  calc.Clear();
  EXPECT_EQ(calc.DisplayText().toStdString(), "0.");
  EXPECT_EQ(calc.Accumulator(), 0);

  // A value shown and then typed over.
  calc.SetValue(-4);
  EXPECT_EQ(calc.DisplayText().toStdString(), "-4.");
  EXPECT_EQ(Type(calc, "*2=").display.toStdString(), "-8.");
  EXPECT_EQ(Type(calc, "3").display.toStdString(), "3.");
}
