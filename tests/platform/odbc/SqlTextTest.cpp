/*
 * Checks the helpers that turn values into SQL text and back: apostrophe doubling,
 * locale-independent number formatting, and lenient parsing.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/odbc/SqlText.h"
#include "support/TestUtil.h"

namespace {

TEST(SqlText, EscapesApostrophesOnly) {
  EXPECT_EQ(odbc::EscapeSqlText("O'Brien"), "O''Brien");
  EXPECT_EQ(odbc::EscapeSqlText("''"), "''''");
  EXPECT_EQ(odbc::EscapeSqlText("a\"b;--c"), "a\"b;--c");
  EXPECT_EQ(odbc::EscapeSqlText(""), "");
}

// Numbers written into SQL or settings must not follow a comma-decimal process locale.
TEST(SqlText, NumbersIgnoreTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string returned here.
  std::string saved = old ? old : "C";
  HALD_REQUIRE_LOCALE("de_DE.UTF-8");
  ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
  EXPECT_EQ(odbc::FormatFixed(8.5, 2), "8.50");
  EXPECT_EQ(odbc::FormatGeneral(0.1, 7), "0.1");
  // The integer part uses up all seven significant digits, so .25 is dropped.
  EXPECT_EQ(odbc::FormatGeneral(1234567.25, 7), "1234567");
  EXPECT_DOUBLE_EQ(odbc::ParseDoubleC("2.75"), 2.75);
  std::setlocale(LC_ALL, saved.c_str());
}

// Parsing stops at the first character that does not fit, so "+3.5" gives 3 as an int; 99999999999
// clamps to 2147483647, and text without a number gives 0.
TEST(SqlText, ParsesLikeTheRuntime) {
  struct {
    const char* in;
    int i;
    double d;
  } cases[] = {
      {"42", 42, 42}, {"  -7x", -7, -7}, {"+3.5", 3, 3.5}, {"", 0, 0}, {"abc", 0, 0},
      {"99999999999", 2147483647, 99999999999.0}, {"-99999999999", -2147483647 - 1, -99999999999.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(odbc::ParseIntC(c.in), c.i);
    EXPECT_DOUBLE_EQ(odbc::ParseDoubleC(c.in), c.d);
  }
}

}  // namespace
