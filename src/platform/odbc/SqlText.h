#pragma once
// Text helpers for SQL that has to be built as text: the one escaping helper for text values in
// filters, and numbers written in the C locale whatever the process locale is.
#include <cstdint>
#include <string>
#include <string_view>

namespace odbc {

// Doubles every apostrophe, so the value can stand inside '...'.
std::string EscapeSqlText(std::string_view value);

// Numbers as text, always with "." and no grouping.
std::string FormatInt(long long value);
// printf-style "%.<decimals>f" in the C locale.
std::string FormatFixed(double value, int decimals);
// printf-style "%.<digits>g" in the C locale.
std::string FormatGeneral(double value, int significantDigits);

// atoi/atof in the C locale: leading blanks and a sign are taken, parsing stops at the first
// character that does not fit, no number gives 0. Integers are clamped to the int range.
int ParseIntC(std::string_view text);
double ParseDoubleC(std::string_view text);

}  // namespace odbc
