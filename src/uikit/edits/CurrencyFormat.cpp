#include "uikit/edits/CurrencyFormat.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <system_error>

namespace {

struct Layout {
  const char* prefix;
  const char* suffix;
};

// "%s" stands for the currency symbol.
constexpr Layout kPositive[4] = {{"%s", ""}, {"", "%s"}, {"%s ", ""}, {"", " %s"}};

constexpr Layout kNegative[16] = {
    {"(%s", ")"}, {"-%s", ""},   {"%s-", ""},   {"%s", "-"},   {"(", "%s)"},   {"-", "%s"},
    {"", "-%s"},  {"", "%s-"},   {"-", " %s"},  {"-%s ", ""},  {"", " %s-"},   {"%s ", "-"},
    {"%s -", ""}, {"", "- %s"},  {"(%s ", ")"}, {"(", " %s)"},
};

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

constexpr size_t kMaxSignificantDigits = 15;

bool IsBlank(char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r'); }

std::u32string Expand(const char* part, const std::u32string& symbol) {
  std::u32string out;
  for (const char* p = part; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += symbol;
      ++p;
    } else {
      out += static_cast<char32_t>(static_cast<unsigned char>(*p));
    }
  }
  return out;
}

// Whole-number reading as the runtime's atoi does: leading blanks, a sign, digits; 0 otherwise.
int AtoI(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

std::mutex g_ProviderLock;
std::shared_ptr<const MonetaryLocaleProvider> g_Provider;

std::shared_ptr<const MonetaryLocaleProvider> UserProvider() {
  {
    std::lock_guard<std::mutex> lock(g_ProviderLock);
    if (g_Provider) return g_Provider;
  }
  return std::make_shared<CLibMonetaryLocale>();
}

// Text of the locale's own codeset in UTF-8; unchanged when it already is or cannot be converted.
std::string ToUtf8(const char* text, const char* codeset) {
  if (!text) return {};
  std::string in(text);
  if (in.empty() || !codeset || !*codeset || strcasecmp(codeset, "UTF-8") == 0 ||
      strcasecmp(codeset, "UTF8") == 0)
    return in;
  iconv_t cd = iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return in;
  out.resize(out.size() - dstLeft);
  return out;
}

// A byte item that the locale leaves unset: CHAR_MAX, which glibc's C locale stores as 0xFF.
bool Unset(int v) { return v == CHAR_MAX || v == UCHAR_MAX; }

// A small number item of the locale; "" when the locale leaves it unset.
std::string SmallNumber(int v) { return Unset(v) ? std::string() : std::to_string(v); }

}  // namespace

std::u32string Utf8ToUtf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (ok && ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000) ||
               (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF))
      ok = false;
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += c;
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string Utf32ToUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

CLibMonetaryLocale::CLibMonetaryLocale(const std::string& localeName) {
  locale_t loc = newlocale(LC_ALL_MASK, localeName.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return;
  m_Loaded = true;
  const char* codeset = nl_langinfo_l(CODESET, loc);
  auto item = [&](MonetaryItem i) -> std::string& { return m_Items[static_cast<int>(i)]; };
  auto byte = [&](nl_item i) {
    const char* v = nl_langinfo_l(i, loc);
    return v ? static_cast<int>(static_cast<unsigned char>(v[0])) : CHAR_MAX;
  };

  item(MonetaryItem::CurrencySymbol) = ToUtf8(nl_langinfo_l(__CURRENCY_SYMBOL, loc), codeset);
  item(MonetaryItem::ThousandsSeparator) = ToUtf8(nl_langinfo_l(__MON_THOUSANDS_SEP, loc), codeset);
  item(MonetaryItem::DecimalSeparator) = ToUtf8(nl_langinfo_l(__MON_DECIMAL_POINT, loc), codeset);
  item(MonetaryItem::DecimalDigits) = SmallNumber(byte(__FRAC_DIGITS));

  // The group sizes come as bytes; only the first one counts. An unset one (the C locale's)
  // says nothing.
  const char* grouping = nl_langinfo_l(__MON_GROUPING, loc);
  if (grouping && grouping[0] && !Unset(static_cast<unsigned char>(grouping[0])))
    item(MonetaryItem::Grouping) = std::to_string(static_cast<unsigned char>(grouping[0])) + ";0";

  // Symbol before or after the amount, with or without a blank between them.
  int pPre = byte(__P_CS_PRECEDES), pSep = byte(__P_SEP_BY_SPACE);
  if (!Unset(pPre) && !Unset(pSep))
    item(MonetaryItem::PositiveFormat) = std::to_string(pPre ? (pSep ? 2 : 0) : (pSep ? 3 : 1));

  // The negative layouts by symbol place, blank and sign place (0 parentheses, 1 before all,
  // 2 after all, 3 just before the symbol, 4 just after it). A blank between the sign and the
  // symbol alone (sep_by_space 2) is taken as a blank between symbol and number.
  static constexpr int kNeg[2][2][5] = {
      {{4, 5, 7, 6, 7}, {15, 8, 10, 13, 10}},  // symbol after the number
      {{0, 1, 3, 1, 2}, {14, 9, 11, 9, 12}},   // symbol before it
  };
  int nPre = byte(__N_CS_PRECEDES), nSep = byte(__N_SEP_BY_SPACE), nPos = byte(__N_SIGN_POSN);
  if (!Unset(nPre) && !Unset(nSep) && nPos >= 0 && nPos <= 4)
    item(MonetaryItem::NegativeFormat) = std::to_string(kNeg[nPre ? 1 : 0][nSep ? 1 : 0][nPos]);

  // The C library has no leading-zero item for money: amounts below 1 keep their "0".
  item(MonetaryItem::LeadingZero) = "1";
  freelocale(loc);
}

std::string CLibMonetaryLocale::GetItem(MonetaryItem item) const {
  int i = static_cast<int>(item);
  return i >= 0 && i < 8 ? m_Items[i] : std::string();
}

std::shared_ptr<const MonetaryLocaleProvider> SetUserMonetaryLocale(
    std::shared_ptr<const MonetaryLocaleProvider> provider) {
  std::lock_guard<std::mutex> lock(g_ProviderLock);
  std::swap(g_Provider, provider);
  return provider;
}

CurrencyFormat::CurrencyFormat(bool fromUserLocale) {
  if (fromUserLocale) InitFromLocale();
}

void CurrencyFormat::InitFromLocale() { InitFromLocale(*UserProvider()); }

void CurrencyFormat::InitFromLocale(const MonetaryLocaleProvider& provider) {
  auto text = [&](MonetaryItem i, std::string& field) {
    std::string v = provider.GetItem(i);
    if (!v.empty()) field = v;
  };
  auto number = [&](MonetaryItem i, int& field) {
    std::string v = provider.GetItem(i);
    if (!v.empty()) field = AtoI(v);
  };
  auto character = [&](MonetaryItem i, char32_t& field) {
    std::u32string v = Utf8ToUtf32(provider.GetItem(i));
    if (!v.empty()) field = v[0];
  };
  text(MonetaryItem::CurrencySymbol, m_CurrencySymbol);
  number(MonetaryItem::PositiveFormat, m_PositiveFormat);
  text(MonetaryItem::Grouping, m_Grouping);
  number(MonetaryItem::DecimalDigits, m_DecimalDigits);
  number(MonetaryItem::NegativeFormat, m_NegativeFormat);
  character(MonetaryItem::ThousandsSeparator, m_ThousandsSeparator);
  character(MonetaryItem::DecimalSeparator, m_DecimalSeparator);
  int leadingZero = m_bLeadingZero ? 1 : 0;
  number(MonetaryItem::LeadingZero, leadingZero);
  m_bLeadingZero = leadingZero != 0;
  m_IntegerPositions = -1;
}

int CurrencyFormat::GroupSize() const {
  // Read as "%i;%i": the first number, in C notation (0x.., 0..); the second is not used.
  const char* s = m_Grouping.c_str();
  char* end = nullptr;
  long n = std::strtol(s, &end, 0);
  if (end == s || n > INT_MAX) return 0;
  return static_cast<int>(n);
}

int CurrencyFormat::FindDecimalSeparator(std::u32string_view text, char32_t c) const {
  char32_t want = c ? c : DecimalChar();
  size_t at = text.rfind(want);
  return at == std::u32string_view::npos ? -1 : static_cast<int>(at);
}

bool CurrencyFormat::FindNumber(std::u32string_view text, int* first, int* last) const {
  int end = -1;
  for (int i = static_cast<int>(text.size()) - 1; i >= 0; --i) {
    if (IsDigit(text[static_cast<size_t>(i)])) {
      end = i;
      break;
    }
  }
  if (end < 0) {
    if (first) *first = -1;
    if (last) *last = -1;
    return false;
  }
  int start = end;
  bool sawThousands = false, sawDecimal = false;
  char32_t dec = DecimalChar();
  for (int i = end - 1; i >= 0; --i) {
    char32_t c = text[static_cast<size_t>(i)];
    if (IsDigit(c)) {
      start = i;
    } else if (m_ThousandsSeparator && c == m_ThousandsSeparator) {
      sawThousands = true;
      start = i;
    } else if (c == dec && !sawThousands && !sawDecimal) {
      sawDecimal = true;
      start = i;
    } else {
      break;
    }
  }
  if (first) *first = start;
  if (last) *last = end;
  return true;
}

bool CurrencyFormat::ParseValue(std::u32string_view text, double* value, bool* negative) const {
  bool neg = false;
  if (negative) *negative = false;
  if (text.empty()) {
    if (value) *value = 0.0;
    return true;
  }
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  std::u32string_view t = text.substr(b, e - b);

  size_t open = t.find(U'('), close = t.rfind(U')');
  if ((open == std::u32string_view::npos) != (close == std::u32string_view::npos)) return false;
  if (open != std::u32string_view::npos) neg = true;

  int first = -1, last = -1;
  if (!FindNumber(t, &first, &last)) return false;
  std::u32string_view run = t.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  char32_t dec = DecimalChar();
  if (run.size() == 1 && run[0] == dec) return false;

  std::u32string_view prefix = t.substr(0, static_cast<size_t>(first));
  std::u32string_view suffix = t.substr(static_cast<size_t>(last) + 1);
  // Digits beside the number mean the text was laid out for other separators ("1.234,56" read
  // with ',' grouping would give 23456): refuse it rather than keep a part of it.
  for (std::u32string_view part : {prefix, suffix})
    for (char32_t c : part)
      if (IsDigit(c)) return false;
  if (prefix.find(U'-') != std::u32string_view::npos || suffix.find(U'-') != std::u32string_view::npos)
    neg = true;

  size_t sep = run.rfind(dec);
  std::u32string_view intPart = sep == std::u32string_view::npos ? run : run.substr(0, sep);
  std::u32string_view fracPart = sep == std::u32string_view::npos ? std::u32string_view() : run.substr(sep + 1);
  std::string intDigits, fracDigits;
  for (char32_t c : intPart) {
    if (m_ThousandsSeparator && c == m_ThousandsSeparator) continue;
    if (!IsDigit(c)) return false;
    intDigits += static_cast<char>(c);
  }
  for (char32_t c : fracPart) {
    if (!IsDigit(c)) return false;
    fracDigits += static_cast<char>(c);
  }
  // A double keeps 15 significant decimal digits. More than that among the digits that will be
  // shown (the integer part and the decimals in force) would come back as other digits: refuse.
  std::string shown = intDigits + fracDigits.substr(0, static_cast<size_t>(std::max(m_DecimalDigits, 0)));
  size_t lead = shown.find_first_not_of('0');
  if (lead != std::string::npos && shown.size() - lead > kMaxSignificantDigits) return false;
  std::string number = intDigits.empty() ? "0" : intDigits;
  if (!fracDigits.empty()) number += "." + fracDigits;
  double v = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(v)) return false;
  if (value) *value = v;
  if (negative) *negative = neg;
  return true;
}

void CurrencyFormat::FormatValue(double magnitude, std::u32string& out, bool negative) const {
  if (std::signbit(magnitude)) {
    magnitude = -magnitude;
    negative = !negative;
  }
  int digits = m_DecimalDigits < 0 ? 0 : m_DecimalDigits;
  std::string num(static_cast<size_t>(digits) + 400, '\0');
  auto res = std::to_chars(num.data(), num.data() + num.size(), magnitude, std::chars_format::fixed, digits);
  num.resize(res.ec == std::errc() ? static_cast<size_t>(res.ptr - num.data()) : 0);
  // An amount too small to show a digit (-0.004 with two decimals) shows as the zero it reads
  // back as, without a sign. A zero the user made negative keeps its sign, so that the digits
  // typed next go in as a negative amount.
  if (negative && magnitude != 0 && num.find_first_of("123456789") == std::string::npos) negative = false;
  std::u32string symbol = Utf8ToUtf32(m_CurrencySymbol);
  const Layout& layout = negative ? kNegative[m_NegativeFormat >= 0 && m_NegativeFormat < 16 ? m_NegativeFormat : 0]
                                  : kPositive[m_PositiveFormat >= 0 && m_PositiveFormat < 4 ? m_PositiveFormat : 0];

  size_t dot = num.find('.');
  std::u32string intPart = Utf8ToUtf32(dot == std::string::npos ? num : num.substr(0, dot));
  std::u32string fracPart = dot == std::string::npos ? std::u32string() : Utf8ToUtf32(num.substr(dot + 1));
  bool hasSep = dot != std::string::npos;

  // Without the leading zero an amount that shows as "0.xx" loses its "0". The shown text
  // decides, not the amount: 0.996 shows "1.00" and keeps its 1; with no decimals "0" stays.
  if (!m_bLeadingZero && intPart == U"0" && hasSep) intPart.clear();

  if (m_IntegerPositions != -1) {
    int g = static_cast<int>(intPart.size());
    if (g > m_IntegerPositions)
      intPart.erase(0, static_cast<size_t>(g - (m_IntegerPositions < 0 ? 0 : m_IntegerPositions)));
    else if (g < m_IntegerPositions)
      intPart.insert(0, static_cast<size_t>(m_IntegerPositions - g), m_PaddingChar);
  }

  int n = GroupSize();
  if (m_ThousandsSeparator && n > 0) {
    std::u32string grouped;
    int h = static_cast<int>(intPart.size());
    for (int i = 0; i < h; ++i) {
      grouped += intPart[static_cast<size_t>(i)];
      int after = h - 1 - i;
      if (after > 0 && after % n == 0) grouped += m_ThousandsSeparator;
    }
    intPart = std::move(grouped);
  }

  out = Expand(layout.prefix, symbol);
  out += intPart;
  if (hasSep) {
    out += DecimalChar();
    out += fracPart;
  }
  out += Expand(layout.suffix, symbol);
}

void CurrencyFormat::FormatValue(double magnitude, std::string& out, bool negative) const {
  std::u32string text;
  FormatValue(magnitude, text, negative);
  out = Utf32ToUtf8(text);
}

void CurrencyFormat::Assign(const CurrencyFormat& o) {
  if (&o == this) return;
  m_bLeadingZero = o.m_bLeadingZero;
  m_bDecimalLine = o.m_bDecimalLine;
  m_CurrencySymbol = o.m_CurrencySymbol;
  m_Grouping = o.m_Grouping;
  m_ThousandsSeparator = o.m_ThousandsSeparator;
  m_DecimalSeparator = o.m_DecimalSeparator;
  m_PaddingChar = o.m_PaddingChar;
  m_BackgroundColor = o.m_BackgroundColor;
  m_NegativeColor = o.m_NegativeColor;
  m_PositiveColor = o.m_PositiveColor;
  m_DecimalLineColor = o.m_DecimalLineColor;
  m_ColorFlags = o.m_ColorFlags;
  m_PositiveFormat = o.m_PositiveFormat;
  m_NegativeFormat = o.m_NegativeFormat;
  m_IntegerPositions = o.m_IntegerPositions;
  m_DecimalDigits = o.m_DecimalDigits;
}

bool CurrencyFormat::IsEqual(const CurrencyFormat& o) const {
  return m_bLeadingZero == o.m_bLeadingZero && m_bDecimalLine == o.m_bDecimalLine &&
         m_CurrencySymbol == o.m_CurrencySymbol && m_Grouping == o.m_Grouping &&
         m_ThousandsSeparator == o.m_ThousandsSeparator && m_DecimalSeparator == o.m_DecimalSeparator &&
         m_PaddingChar == o.m_PaddingChar && m_BackgroundColor == o.m_BackgroundColor &&
         m_NegativeColor == o.m_NegativeColor && m_PositiveColor == o.m_PositiveColor &&
         m_DecimalLineColor == o.m_DecimalLineColor && m_ColorFlags == o.m_ColorFlags &&
         m_PositiveFormat == o.m_PositiveFormat && m_NegativeFormat == o.m_NegativeFormat &&
         m_IntegerPositions == o.m_IntegerPositions && m_DecimalDigits == o.m_DecimalDigits;
}
