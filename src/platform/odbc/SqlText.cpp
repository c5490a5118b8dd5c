/*
 * Turns values into SQL text and text back into numbers in the same way under any process locale.
 * Doubles are formatted by FormatC, which puts only the calling thread into a cached C locale
 * around snprintf; parsing goes digit by digit or through from_chars, which takes no notice of
 * locales.
 */
#include "platform/odbc/SqlText.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <locale.h>

namespace odbc {

namespace {

// A C locale object for the *_l formatting calls; created once, never freed.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Formats with the C locale in force on this thread only.
template <typename... Args>
std::string FormatC(const char* fmt, Args... args) {
  locale_t old = uselocale(CLocale());
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  uselocale(old);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // snprintf returned the full length without the terminator, so a second pass into n + 1 bytes
  // holds the whole result, and the resize then drops the terminator.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  old = uselocale(CLocale());
  std::snprintf(big.data(), big.size(), fmt, args...);
  uselocale(old);
  big.resize(static_cast<size_t>(n));
  return big;
}

size_t SkipBlanks(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  return i;
}

}  // namespace

std::string EscapeSqlText(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string FormatInt(long long value) { return std::to_string(value); }

std::string FormatFixed(double value, int decimals) { return FormatC("%.*f", decimals, value); }

std::string FormatGeneral(double value, int digits) { return FormatC("%.*g", digits, value); }

int ParseIntC(std::string_view text) {
  size_t i = SkipBlanks(text);
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Holds the value at 2147483648, one past INT_MAX, so that a long run of digits cannot
    // overflow while "-2147483648" still comes out exactly.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

double ParseDoubleC(std::string_view text) {
  size_t i = SkipBlanks(text);
  // from_chars accepts a minus but no plus, so a plus is skipped here.
  if (i < text.size() && text[i] == '+') ++i;
  double v = 0;
  auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
  if (r.ec != std::errc()) return 0.0;
  return v;
}

}  // namespace odbc
