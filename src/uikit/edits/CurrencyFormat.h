#pragma once
// How a money amount turns into the text of a currency edit and back: currency symbol, the
// positive and negative layouts, grouping, separators, padding and decimal digits. The edit owns
// one; dialogs that want another precision build their own and install it. Plain C++ with no
// window behind it, so every conversion can be tried on its own.
//
// Texts are handled as sequences of Unicode characters (std::u32string), so that a character
// index is a caret position in the edit whatever separators the locale uses (French money
// groups with U+202F); UTF-8 forms are offered for callers that hold std::string.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The monetary items of a locale that a format reads, with the meaning of the Windows locale
// values of the same purpose.
enum class MonetaryItem {
  CurrencySymbol,      // text
  PositiveFormat,      // 0-3: "$1", "1$", "$ 1", "1 $"
  Grouping,            // "3;0": the first number is the group size
  DecimalDigits,       // number
  NegativeFormat,      // 0-15, see CurrencyFormat
  ThousandsSeparator,  // text; its first character is used
  DecimalSeparator,    // text; its first character is used
  LeadingZero,         // "1" or "0"
};

// Where the monetary items come from. GetItem answers in UTF-8, or "" when the locale does not
// say (the format then keeps its default).
class MonetaryLocaleProvider {
 public:
  virtual ~MonetaryLocaleProvider() = default;
  virtual std::string GetItem(MonetaryItem item) const = 0;
};

// The C library's monetary locale (LC_MONETARY). An empty name takes the user's locale from the
// environment; another name loads that locale. The process locale is neither read nor changed.
// A locale that cannot be loaded says nothing, so the defaults stand.
class CLibMonetaryLocale : public MonetaryLocaleProvider {
 public:
  explicit CLibMonetaryLocale(const std::string& localeName = "");
  std::string GetItem(MonetaryItem item) const override;
  bool Loaded() const { return m_Loaded; }

 private:
  bool m_Loaded = false;
  std::string m_Items[8];
};

// The provider that "the user's locale" means for every format built from it. By default the
// C library's user locale; tests install their own. Passing null restores the default. Returns
// the provider that was installed before (null for the default).
std::shared_ptr<const MonetaryLocaleProvider> SetUserMonetaryLocale(
    std::shared_ptr<const MonetaryLocaleProvider> provider);

std::u32string Utf8ToUtf32(std::string_view text);  // malformed bytes become U+FFFD
std::string Utf32ToUtf8(std::u32string_view text);

class CurrencyFormat {
 public:
  // Colours are COLORREF words: 0x00BBGGRR.
  using COLORREF = std::uint32_t;
  static constexpr COLORREF kButtonShadow = 0x00808080;

  // Colour flag bits: which of the three colours is set.
  static constexpr int kBackgroundColorSet = 1;
  static constexpr int kNegativeColorSet = 2;
  static constexpr int kPositiveColorSet = 4;

  // With true the user's locale fills the format (InitFromLocale); with false the defaults stand.
  explicit CurrencyFormat(bool fromUserLocale = true);
  virtual ~CurrencyFormat() = default;
  CurrencyFormat(const CurrencyFormat& other) { Assign(other); }
  CurrencyFormat& operator=(const CurrencyFormat& other) {
    Assign(other);
    return *this;
  }

  // Reads the user's locale, item by item; an item the locale does not give keeps its current
  // value. The integer positions become free (-1).
  void InitFromLocale();
  void InitFromLocale(const MonetaryLocaleProvider& provider);

  // Reads an amount. An empty text is 0. The sign comes from parentheses around it or a '-'
  // before or after the number. False, leaving *value alone, when the text holds no number, has
  // one parenthesis without the other, holds digits outside the number it reads (a text laid
  // out for other separators is refused rather than read in part), or has more significant
  // digits than a double keeps among those that are shown (the integer part and the decimals in
  // force), which would come back as other digits.
  virtual bool ParseValue(std::u32string_view text, double* value, bool* negative) const;
  // The text of `magnitude` (taken without its sign) with the sign given by `negative`.
  virtual void FormatValue(double magnitude, std::u32string& out, bool negative) const;
  // Index of the last `c` in the text, or of the last decimal separator when c is 0; -1 if none.
  virtual int FindDecimalSeparator(std::u32string_view text, char32_t c = 0) const;
  // The number in the text: from its last digit leftwards over digits, thousands separators and
  // one decimal separator that comes before any thousands separator. False, with both -1, when
  // the text has no digit.
  virtual bool FindNumber(std::u32string_view text, int* first, int* last) const;
  virtual void Assign(const CurrencyFormat& other);
  virtual bool IsEqual(const CurrencyFormat& other) const;
  virtual bool Differs(const CurrencyFormat& other) const { return !IsEqual(other); }

  bool ParseValue(std::string_view utf8, double* value, bool* negative) const {
    return ParseValue(std::u32string_view(Utf8ToUtf32(utf8)), value, negative);
  }
  void FormatValue(double magnitude, std::string& out, bool negative) const;

  // The character that stands for the decimal separator in a text: a blank when none is set.
  char32_t DecimalChar() const { return m_DecimalSeparator ? m_DecimalSeparator : U' '; }
  // The group size, the first number of the grouping; 0 or less means no grouping.
  int GroupSize() const;

  bool m_bLeadingZero = true;
  bool m_bDecimalLine = false;  // a line through the decimal separator, drawn by the edit
  std::string m_CurrencySymbol = "$";  // UTF-8
  std::string m_Grouping = "3;0";
  char32_t m_ThousandsSeparator = U',';  // 0: no grouping
  char32_t m_DecimalSeparator = U'.';    // 0: shown as a blank
  char32_t m_PaddingChar = U' ';
  COLORREF m_BackgroundColor = 0;
  COLORREF m_NegativeColor = 0;
  COLORREF m_PositiveColor = 0;
  COLORREF m_DecimalLineColor = kButtonShadow;
  int m_ColorFlags = 0;
  int m_PositiveFormat = 0;  // 0-3
  int m_NegativeFormat = 0;  // 0-15
  int m_IntegerPositions = -1;  // -1: free; else characters before the decimal separator
  int m_DecimalDigits = 2;
};
