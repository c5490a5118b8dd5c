// The currency format on its own: texts for amounts in every layout, amounts read back from
// texts, and the formats that locales give.
#include "uikit/edits/CurrencyFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/TestUtil.h"

namespace {

// Leaves out the user's locale, so the expected texts hold on any machine: symbol $, comma and
// point as separators, two decimals and negatives in parentheses.
CurrencyFormat Defaults() { return CurrencyFormat(false); }

// The sign travels beside the amount, not in it, because an amount of 0 can still be negative in
// an edit field.
std::string Format(const CurrencyFormat& f, double v, bool negative = false) {
  std::string out;
  f.FormatValue(v, out, negative);
  return out;
}

// A locale that answers from a table; items it does not list are not given.
class TableLocale : public MonetaryLocaleProvider {
 public:
  explicit TableLocale(std::map<MonetaryItem, std::string> items) : m_Items(std::move(items)) {}
  std::string GetItem(MonetaryItem item) const override {
    auto it = m_Items.find(item);
    // An empty string stands for an item that is not given; the format then keeps its default for
    // it.
    return it == m_Items.end() ? std::string() : it->second;
  }

 private:
  std::map<MonetaryItem, std::string> m_Items;
};

TEST(CurrencyFormat, NegativeAndPositiveLayouts) {
  // The position in the table is the value of m_NegativeFormat that gives the text, so the order
  // must not change. The same holds for the four positive layouts below.
  const char* negative[16] = {"($1,234.50)", "-$1,234.50",  "$-1,234.50",  "$1,234.50-",
                              "(1,234.50$)", "-1,234.50$",  "1,234.50-$",  "1,234.50$-",
                              "-1,234.50 $", "-$ 1,234.50", "1,234.50 $-", "$ 1,234.50-",
                              "$ -1,234.50", "1,234.50- $", "($ 1,234.50)", "(1,234.50 $)"};
  const char* positive[4] = {"$1,234.50", "1,234.50$", "$ 1,234.50", "1,234.50 $"};
  for (int n = 0; n < 16; ++n) {
    SCOPED_TRACE(n);
    CurrencyFormat f = Defaults();
    f.m_NegativeFormat = n;
    // There are 16 negative but four positive layouts, so each positive one is met four times,
    // beside different negative ones.
    f.m_PositiveFormat = n % 4;
    EXPECT_EQ(Format(f, 1234.5, true), negative[n]);
    EXPECT_EQ(Format(f, 1234.5, false), positive[n % 4]);
    // Each layout reads back with its sign.
    double v = 0;
    bool neg = false;
    // The amount comes back without its sign: "-$1,234.50" gives 1234.5 and a set flag.
    ASSERT_TRUE(f.ParseValue(std::string(negative[n]), &v, &neg));
    EXPECT_DOUBLE_EQ(v, 1234.5);
    EXPECT_TRUE(neg);
    ASSERT_TRUE(f.ParseValue(std::string(positive[n % 4]), &v, &neg));
    EXPECT_DOUBLE_EQ(v, 1234.5);
    EXPECT_FALSE(neg);
  }
}

TEST(CurrencyFormat, FormatTable) {
  struct Case {
    const char* name;
    double value;
    // Combined with the sign of the value: -2 with the flag clear still shows as ($2.00).
    bool negative;
    // The number before the semicolon is the group size: "2;0" turns 1234567 into 1,23,45,67. A
    // size of 0 or a text without a number switches grouping off.
    std::string grouping;
    char32_t thousands;
    char32_t decimal;
    // With -1 the integer part takes the room it needs. Otherwise it is the exact width: 4 pads 12
    // with two blanks and cuts 123456 to 3456, and 0 shows no integer digit at all.
    int positions;
    int digits;
    bool leadingZero;
    const char* want;
  };
  // Two rows need a second look. Padding counts as digits for grouping: 12 in four places is two
  // blanks, 1 and 2, and the comma goes before the last three, giving " , 12". And 1234.5 without
  // decimals lies exactly halfway, so it goes to the even neighbour 1,234 and not to 1,235.
  const Case cases[] = {
      {"zero", 0, false, "3;0", U',', U'.', -1, 2, true, "$0.00"},
      {"grouped millions", 1234567.891, false, "3;0", U',', U'.', -1, 2, true, "$1,234,567.89"},
      {"three digits need no group", 999, false, "3;0", U',', U'.', -1, 2, true, "$999.00"},
      {"groups of two", 1234567, false, "2;0", U',', U'.', -1, 0, true, "$1,23,45,67"},
      {"group size 0", 1234567, false, "0;0", U',', U'.', -1, 2, true, "$1234567.00"},
      {"no thousands separator", 1234567, false, "3;0", 0, U'.', -1, 2, true, "$1234567.00"},
      {"unreadable grouping", 1234567, false, "x", U',', U'.', -1, 2, true, "$1234567.00"},
      {"no decimal separator shows a blank", 12.5, false, "3;0", U',', 0, -1, 2, true, "$12 50"},
      {"padded to four", 12.5, false, "3;0", 0, U'.', 4, 2, true, "$  12.50"},
      {"padding grouped like digits", 12.5, false, "3;0", U',', U'.', 4, 2, true, "$ , 12.50"},
      {"long integer part cut on the left", 123456.5, false, "3;0", 0, U'.', 4, 2, true, "$3456.50"},
      {"integer positions 0", 0.5, false, "3;0", U',', U'.', 0, 2, true, "$.50"},
      {"leading zero dropped", 0.5, false, "3;0", U',', U'.', -1, 2, false, "$.50"},
      {"leading zero dropped, negative", 0.5, true, "3;0", U',', U'.', -1, 2, false, "($.50)"},
      {"rounds up to 1: keeps its digit", 0.996, false, "3;0", U',', U'.', -1, 2, false, "$1.00"},
      {"no decimals keeps the 0", 0.3, false, "3;0", U',', U'.', -1, 0, false, "$0"},
      {"no decimals", 1234.5, false, "3;0", U',', U'.', -1, 0, true, "$1,234"},
      {"three decimals round", 1.23456, false, "3;0", U',', U'.', -1, 3, true, "$1.235"},
      {"rounding carries into a new group", 999.999, false, "3;0", U',', U'.', -1, 2, true, "$1,000.00"},
      {"negative magnitude flips the sign", -2, false, "3;0", U',', U'.', -1, 2, true, "($2.00)"},
      // What shows no digit shows no sign: a zero reads back as a zero.
      {"negative below a cent", 0.004, true, "3;0", U',', U'.', -1, 2, true, "$0.00"},
      {"negative magnitude below a cent", -0.004, false, "3;0", U',', U'.', -1, 2, true, "$0.00"},
      {"negative below a tenth of a cent", 0.0004, true, "3;0", U',', U'.', -1, 3, true, "$0.000"},
      {"negative showing its tenths of a cent", 0.004, true, "3;0", U',', U'.', -1, 3, true, "($0.004)"},
      {"negative below a unit without decimals", 0.3, true, "3;0", U',', U'.', -1, 0, true, "$0"},
      {"negative half a cent rounds to a cent", 0.005001, true, "3;0", U',', U'.', -1, 2, true, "($0.01)"},
      {"negative below a cent without leading zero", 0.004, true, "3;0", U',', U'.', -1, 2, false, "$.00"},
      // A zero the user made negative keeps its sign for the digits that follow.
      {"negative zero", 0, true, "3;0", U',', U'.', -1, 2, true, "($0.00)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh format for each row, so no setting leaks into the next. The layouts stay at their
    // defaults, which is why negative rows expect parentheses.
    CurrencyFormat f = Defaults();
    f.m_Grouping = c.grouping;
    f.m_ThousandsSeparator = c.thousands;
    f.m_DecimalSeparator = c.decimal;
    f.m_IntegerPositions = c.positions;
    f.m_DecimalDigits = c.digits;
    f.m_bLeadingZero = c.leadingZero;
    EXPECT_EQ(Format(f, c.value, c.negative), c.want);
  }
}

TEST(CurrencyFormat, ParseTable) {
  struct Case {
    std::string text;
    bool ok;
    double value;
    bool negative;
  };
  // The limit in the long rows is 15 digits, counted with at most the two decimals in force.
  // 1,234,567,890,123.45 has 13 + 2 and passes; with .456 it still counts as 15, and the third
  // decimal does come back in the value. 12,345,678,901,234.56 has 14 + 2 = 16 and is refused.
  const Case cases[] = {
      {"", true, 0, false},
      {"$0.00", true, 0, false},
      {"(12.50)", true, 12.5, true},
      {"12.50-", true, 12.5, true},
      {"-$3", true, 3, true},
      {"$-3", true, 3, true},
      {"  $ 7.25  ", true, 7.25, false},
      {"1,234.56", true, 1234.56, false},
      {"1,2,3", true, 123, false},
      {",5", true, 5, false},
      {".5", true, 0.5, false},
      {"12.", true, 12, false},
      {"(12.50", false, 0, false},
      {"12.50)", false, 0, false},
      {".", false, 0, false},
      {"$", false, 0, false},
      {"   ", false, 0, false},
      {"abc", false, 0, false},
      // Digits outside the number that is read: another layout, refused instead of read in part.
      {"1.234,56", false, 0, false},
      {"12.3.4", false, 0, false},
      {"1e5", false, 0, false},
      {"1 234", false, 0, false},
      {"$1.23 (2)", false, 0, false},
      // Beyond the digits a double keeps: refused rather than shown as other digits. Decimals
      // past those in force are rounded away and do not count.
      {std::string(400, '9'), false, 0, false},
      {"12345678901234567", false, 0, false},
      {"1,234,567,890,123.45", true, 1234567890123.45, false},
      {"1,234,567,890,123.456", true, 1234567890123.456, false},
      {"12,345,678,901,234.56", false, 0, false},
      {"0.000000000000000000001", true, 1e-21, false},
  };
  CurrencyFormat f = Defaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Start values that a positive row does not expect, so a parser that reports success without
    // writing its outputs fails the test.
    double v = -99;
    bool neg = true;
    EXPECT_EQ(f.ParseValue(c.text, &v, &neg), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
      EXPECT_EQ(neg, c.negative);
    } else {
      // Compared exactly, since the variable must not have been written. The sign flag is not
      // checked after a refusal.
      EXPECT_EQ(v, -99) << "a refused text leaves the value";
    }
  }
}

TEST(CurrencyFormat, BlankDecimalSeparatorReadsBack) {
  CurrencyFormat f = Defaults();
  // Zero means no separator. The text then shows a blank in its place, and the parser has to take
  // that blank as the decimal point, although the default format refuses "1 234".
  f.m_DecimalSeparator = 0;
  std::string text = Format(f, 1234.56);
  EXPECT_EQ(text, "$1,234 56");
  double v = 0;
  bool neg = false;
  ASSERT_TRUE(f.ParseValue(text, &v, &neg));
  EXPECT_DOUBLE_EQ(v, 1234.56);
}

TEST(CurrencyFormat, FindNumberAndSeparator) {
  struct Case {
    std::u32string text;
    // Zero-based positions, with last being the final character of the number itself and not one
    // past it. A missing number or separator is -1.
    int first, last, decimal;
  };
  // In "1.234,56" the point at 1 is the decimal separator in force, yet the number found starts at
  // 2. The leading 1 stays outside it, which is why the parse table refuses this text.
  const Case cases[] = {
      {U"$1,234.50", 1, 8, 6},  {U"($0.07)", 2, 5, 3},  {U"1.234,56", 2, 7, 1},
      {U"no digits", -1, -1, -1}, {U"7", 0, 0, -1},     {U"12.50- $", 0, 4, 2},
      {U".5", 0, 1, 0},
  };
  CurrencyFormat f = Defaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf32ToUtf8(c.text));
    // Start at 0 so that the row without digits shows both being set to -1.
    int first = 0, last = 0;
    EXPECT_EQ(f.FindNumber(c.text, &first, &last), c.first >= 0);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(f.FindDecimalSeparator(c.text), c.decimal);
  }
  // The separator can be passed in instead of taken from the format. Of the commas at 1 and 5 the
  // last one counts.
  EXPECT_EQ(f.FindDecimalSeparator(U"1,234,5", U','), 5);
}

// Whatever a format shows, it reads back as the amount rounded to its digits.
TEST(CurrencyFormat, ShownTextReadsBackAsTheRoundedAmount) {
  // Amounts on both sides of a rounding step, some of which carry into a new digit or group. The
  // largest has 12 integer digits, so with three decimals it just fits the 15 digits the parser
  // accepts.
  const double values[] = {0, 0.004, 0.005, 0.5, 0.996, 1, 9.995, 12.345, 999.999, 1234567.891, 1e11 + 0.25};
  for (int digits : {0, 2, 3}) {
    for (bool leadingZero : {true, false}) {
      for (int neg = 0; neg < 16; ++neg) {
        CurrencyFormat f = Defaults();
        f.m_DecimalDigits = digits;
        f.m_bLeadingZero = leadingZero;
        f.m_NegativeFormat = neg;
        f.m_PositiveFormat = neg % 4;
        for (double v : values) {
          for (bool negative : {false, true}) {
            std::string text = Format(f, v, negative);
            SCOPED_TRACE(text);
            double back = -1;
            // Starts as the opposite of the sign asked for, so a flag the parser leaves unwritten
            // is noticed wherever the sign is kept.
            bool backNeg = !negative;
            ASSERT_TRUE(f.ParseValue(text, &back, &backNeg));
            char shown[64];
            // printf supplies the expected rounding: 999.999 with two digits becomes "1000.00", so
            // 1000 must come back. Both sides are read from the same decimal digits, so they can
            // be compared exactly.
            std::snprintf(shown, sizeof shown, "%.*f", digits, v);
            EXPECT_EQ(back, std::strtod(shown, nullptr));
            // An amount that shows no digit but zeros reads back as a zero without sign.
            EXPECT_EQ(backNeg, negative && (v == 0 || std::strtod(shown, nullptr) != 0));
          }
        }
      }
    }
  }
}

TEST(CurrencyFormat, LocalesOfTheCLibrary) {
  struct Case {
    const char* locale;
    const char* positive;
    const char* negative;
    const char* foreign;  // an amount laid out for the other separators
  };
  // The foreign text of the French row differs from the right one in its group separator alone: a
  // plain space in place of the narrow no-break space is enough for a refusal.
  const Case cases[] = {
      {"en_US.UTF-8", "$1,234.50", "-$1,234.50", "1.234,50"},
      {"de_DE.UTF-8", "1.234,50 €", "-1.234,50 €", "1,234.50"},
      // French money groups with a narrow no-break space.
      {"fr_FR.UTF-8", "1\u202F234,50 €", "-1\u202F234,50 €", "1 234,50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    HALD_REQUIRE_LOCALE(c.locale);
    CLibMonetaryLocale locale(c.locale);
    ASSERT_TRUE(locale.Loaded());
    CurrencyFormat f = Defaults();
    // The locale is laid over the defaults, so items it does not supply still have a value.
    f.InitFromLocale(locale);
    EXPECT_EQ(Format(f, 1234.5), c.positive);
    EXPECT_EQ(Format(f, 1234.5, true), c.negative);
    for (const char* text : {c.positive, c.negative}) {
      double v = 0;
      bool neg = false;
      ASSERT_TRUE(f.ParseValue(std::string(text), &v, &neg)) << text;
      EXPECT_DOUBLE_EQ(v, 1234.5);
      // This compares pointers, not texts. It works because the loop runs over the very pointers
      // held in the case.
      EXPECT_EQ(neg, text == c.negative);
    }
    double v = 7;
    bool neg = false;
    // Reading part of the text would be worse than refusing it, as the amount would be wrong by a
    // large factor. The 7 shows that the old value survives.
    EXPECT_FALSE(f.ParseValue(std::string(c.foreign), &v, &neg));
    EXPECT_EQ(v, 7);
  }
}

TEST(CurrencyFormat, LocaleItemsFillOnlyWhatTheyGive) {
  CurrencyFormat f = Defaults();
  // This setting must not survive: the expected format has the default here, and five places would
  // pad the text checked below with blanks. InitFromLocale therefore starts again from the
  // defaults, not from the current fields.
  f.m_IntegerPositions = 5;
  // Items are read leniently: the leading number of "3x" gives 3, and the first character of "::"
  // is the separator.
  f.InitFromLocale(TableLocale({{MonetaryItem::DecimalDigits, "3x"},
                                {MonetaryItem::DecimalSeparator, "::"},
                                {MonetaryItem::LeadingZero, "0"}}));
  CurrencyFormat want = Defaults();
  want.m_DecimalDigits = 3;
  want.m_DecimalSeparator = U':';
  want.m_bLeadingZero = false;
  EXPECT_TRUE(f.IsEqual(want)) << Format(f, 1234.5);
  // All three items show at once: no zero before the separator, the colon, and three decimals for
  // 0.25.
  EXPECT_EQ(Format(f, 0.25), "$:250");

  // The C locale has no money items: the defaults stand.
  CurrencyFormat c = Defaults();
  c.InitFromLocale(CLibMonetaryLocale("C"));
  EXPECT_TRUE(c.IsEqual(Defaults()));

  // A locale that cannot be loaded changes nothing either.
  CLibMonetaryLocale missing("xx_NOWHERE.UTF-8");
  EXPECT_FALSE(missing.Loaded());
}

TEST(CurrencyFormat, UserLocaleProviderIsInjectable) {
  // The provider is global to the process, so the previous one is kept and put back.
  auto before = SetUserMonetaryLocale(std::make_shared<TableLocale>(std::map<MonetaryItem, std::string>{
      {MonetaryItem::CurrencySymbol, "kr"},
      {MonetaryItem::PositiveFormat, "3"},
      {MonetaryItem::ThousandsSeparator, "\u202F"},
      {MonetaryItem::DecimalSeparator, ","}}));
  CurrencyFormat f;  // from the user's locale
  // Put back before the checks: the format took its items when it was built and no longer needs
  // the table.
  SetUserMonetaryLocale(before);
  // Layout 3 puts the symbol last, after a blank. Grouping and the number of decimals are not in
  // the table and come from the defaults.
  EXPECT_EQ(Format(f, 1234.5), "1\u202F234,50 kr");
  EXPECT_EQ(f.m_ThousandsSeparator, U'\u202F');
}

TEST(CurrencyFormat, AssignAndCompare) {
  CurrencyFormat a = Defaults(), b = Defaults();
  EXPECT_TRUE(a.IsEqual(b));
  b.m_CurrencySymbol = "$ ";
  EXPECT_TRUE(a.Differs(b));
  // Undoes the first change, so that the colour alone makes the difference in the next check. A
  // field that does not affect the text still counts in the comparison.
  b.m_CurrencySymbol = "$";
  b.m_DecimalLineColor = 1;
  EXPECT_TRUE(a.Differs(b));
  a.Assign(b);
  EXPECT_TRUE(a.IsEqual(b));
  // Assigning a format to itself must leave its fields intact.
  a.Assign(a);
  EXPECT_TRUE(a.IsEqual(b));
}

TEST(CurrencyFormat, Utf8Conversion) {
  // Covers characters of one, two or more bytes in UTF-8, the last one lying beyond U+FFFF, where
  // a 16-bit character would not hold it.
  const std::string texts[] = {"1\u202F234,50 €", "plain", "\U0001F4B6"};
  for (const std::string& t : texts) EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(t)), t);
  // A sequence cut short gives one replacement character for each of its bytes, not one for the
  // whole.
  EXPECT_EQ(Utf8ToUtf32("a\xE2\x82"), U"a\uFFFD\uFFFD");
  // These two bytes are an overlong form of the slash, which UTF-8 forbids. They must become
  // replacement characters and not a slash.
  EXPECT_EQ(Utf8ToUtf32("\xC0\xAF"), U"\uFFFD\uFFFD");
}

}  // namespace
