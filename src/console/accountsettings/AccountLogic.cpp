/*
 * Copies the account and restriction fields between database records and small value blocks, and
 * reports as bit masks which fields two blocks differ in. The rest turns stored numbers into list
 * rows, size units and texts, and typed text back into numbers. A block is filled by From, edited
 * elsewhere, then written back by To, which leaves the record's other fields alone. The functions
 * keep no state between calls, and input that cannot be converted gives an empty optional rather
 * than a substitute value.
 */
#include "console/accountsettings/AccountLogic.h"

#include <QLocale>
#include <QTime>

#include <charconv>
#include <cmath>
#include <limits>

namespace accountui {

// An id without a text here gives a null string.
QString MessageText(int id) {
  switch (id) {
    case AFX_IDP_PARSE_INT: return QStringLiteral("Please enter an integer.");
    case AFX_IDP_PARSE_REAL: return QStringLiteral("Please enter a number.");
    case IDS_SELECT_ITEM_TO_REMOVE: return QStringLiteral("Select an item to remove first");
    case IDS_SIZE_TOO_LARGE:
      return QStringLiteral("The document size is too large. Enter at most 2047 Megabytes.");
    case IDS_SIZE_NOT_WHOLE_BYTES:
      return QStringLiteral("The document size must be a whole number of bytes. Enter it in a smaller unit.");
    case IDS_TITLE_LIST_TOO_LONG:
      return QStringLiteral("The search strings together may not be longer than %1 characters.")
          .arg(kTitleListWidth);
    default: return QString();
  }
}

// A new field must be added here, in To and in ChangedFields; left out of one of them, it would be
// lost or its change not reported.
AccountSettings AccountSettings::From(const QuotaSettings& q) {
  AccountSettings a;
  a.TrackPagesEnabled = q.TrackPagesEnabled;
  a.TotalPagesPrinted = q.TotalPagesPrinted;
  a.BalanceEnabled = q.BalanceEnabled;
  a.Balance = q.Balance;
  a.UpdateSchedule = q.UpdateSchedule;
  a.UpdateFrequency = q.UpdateFrequency;
  a.UpdateFrequencySpecific = q.UpdateFrequencySpecific;
  a.UpdateTimeOfDay = q.UpdateTimeOfDay;
  a.UpdateLastCompleted = q.UpdateLastCompleted;
  a.UpdateBalance = q.UpdateBalance;
  a.UpdateBalanceAction = q.UpdateBalanceAction;
  return a;
}

void AccountSettings::To(QuotaSettings& q) const {
  q.TrackPagesEnabled = TrackPagesEnabled;
  q.TotalPagesPrinted = TotalPagesPrinted;
  q.BalanceEnabled = BalanceEnabled;
  q.Balance = Balance;
  q.UpdateSchedule = UpdateSchedule;
  q.UpdateFrequency = UpdateFrequency;
  q.UpdateFrequencySpecific = UpdateFrequencySpecific;
  q.UpdateTimeOfDay = UpdateTimeOfDay;
  q.UpdateLastCompleted = UpdateLastCompleted;
  q.UpdateBalance = UpdateBalance;
  q.UpdateBalanceAction = UpdateBalanceAction;
}

// Related fields share a bit: a new Balance and a new UpdateTimeOfDay give 0x4 | 0x8 = 0xC.
// TotalPagesPrinted has no bit, so a difference there shows only through operator==.
std::uint32_t ChangedFields(const AccountSettings& a, const AccountSettings& b) {
  std::uint32_t m = 0;
  if (a.TrackPagesEnabled != b.TrackPagesEnabled) m |= kAcctTrack;
  if (a.BalanceEnabled != b.BalanceEnabled) m |= kAcctBalanceEnabled;
  if (a.Balance != b.Balance) m |= kAcctBalance;
  if (a.UpdateSchedule != b.UpdateSchedule || a.UpdateFrequency != b.UpdateFrequency ||
      a.UpdateFrequencySpecific != b.UpdateFrequencySpecific || a.UpdateTimeOfDay != b.UpdateTimeOfDay)
    m |= kAcctSchedule;
  if (a.UpdateBalance != b.UpdateBalance || a.UpdateBalanceAction != b.UpdateBalanceAction) m |= kAcctUpdateBalance;
  if (a.UpdateLastCompleted != b.UpdateLastCompleted) m |= kAcctLastCompleted;
  return m;
}

// Row i stands for a frequency of i + 1, which is how the account page stores it: with `when` 1
// the list has 8 rows, and row 2 is "Every 3 Weeks".
QStringList FrequencyItems(int when) {
  struct Period {
    const char* one;
    const char* many;
    int last;
  };
  static const Period periods[] = {{"Every Day", "Every %1 Days", 31},
                                   {"Every Week", "Every %1 Weeks", 8},
                                   {"Every Month", "Every %1 Months", 12}};
  QStringList items;
  // The account page passes -1 when there is no schedule, so the range is checked before the table
  // is indexed.
  if (when < 0 || when > 2) return items;
  const Period& p = periods[when];
  items << QString::fromLatin1(p.one);
  for (int n = 2; n <= p.last; ++n) items << QString::fromLatin1(p.many).arg(n);
  return items;
}

// 11, 12 and 13 take "th" through the default, unlike 21, 22 and 23.
QString DaySuffix(int day) {
  switch (day) {
    case 1: case 21: case 31: return QStringLiteral("st");
    case 2: case 22: return QStringLiteral("nd");
    case 3: case 23: return QStringLiteral("rd");
    default: return QStringLiteral("th");
  }
}

// Rows are stored plus one: weekly row 0, Sunday, becomes 1, and monthly row 14 becomes day 15. A
// daily schedule has no specific day, so its list is empty.
QStringList SpecificItems(int when) {
  QStringList items;
  if (when == 1) {
    items << QStringLiteral("On Sunday") << QStringLiteral("On Monday") << QStringLiteral("On Tuesday")
          << QStringLiteral("On Wednesday") << QStringLiteral("On Thursday") << QStringLiteral("On Friday")
          << QStringLiteral("On Saturday");
  } else if (when == 2) {
    for (int day = 1; day <= 31; ++day) items << QStringLiteral("On the %1%2 Day").arg(day).arg(DaySuffix(day));
  }
  return items;
}

QStringList HourItems() {
  // As the user's locale writes a time of day ("00:00" in Germany, "12:00 AM" in the US).
  QStringList items;
  // The row number is the hour itself, 0 to 23, with no offset.
  for (int h = 0; h < 24; ++h) items << QLocale().toString(QTime(h, 0), QLocale::ShortFormat);
  return items;
}

RestrictionSettings RestrictionSettings::From(const QuotaSettings& q) {
  // The values are matched by position, so their order must follow the declaration of
  // RestrictionSettings; several neighbours are integers, and a swap would still compile.
  return {q.DenySizeEnabled,       q.DenySizeBytes,      q.DenyPagesEnabled, q.DenyPagesCount,
          q.DenyExtensionsEnabled, q.DenyExtensionsList, q.DenyColorEnabled};
}

RestrictionSettings RestrictionSettings::From(const PrinterRecord& p) {
  return {p.DenySizeEnabled,       p.DenySizeBytes,      p.DenyPagesEnabled, p.DenyPagesCount,
          p.DenyExtensionsEnabled, p.DenyExtensionsList, p.DenyColorEnabled};
}

namespace {
// A template, because the quota settings and the printer record are separate types that name these
// fields alike.
template <typename R>
void CopyOut(const RestrictionSettings& s, R& r) {
  r.DenySizeEnabled = s.DenySizeEnabled;
  r.DenySizeBytes = s.DenySizeBytes;
  r.DenyPagesEnabled = s.DenyPagesEnabled;
  r.DenyPagesCount = s.DenyPagesCount;
  r.DenyExtensionsEnabled = s.DenyExtensionsEnabled;
  r.DenyExtensionsList = s.DenyExtensionsList;
  r.DenyColorEnabled = s.DenyColorEnabled;
}
}  // namespace

void RestrictionSettings::To(QuotaSettings& q) const { CopyOut(*this, q); }
void RestrictionSettings::To(PrinterRecord& p) const { CopyOut(*this, p); }

// A switch and its value share one bit: a page limit going from 10 to 20 gives 0x2, and 0xA if the
// colour switch changed too.
std::uint32_t ChangedFields(const RestrictionSettings& a, const RestrictionSettings& b) {
  std::uint32_t m = 0;
  if (a.DenySizeEnabled != b.DenySizeEnabled || a.DenySizeBytes != b.DenySizeBytes) m |= kDenySize;
  if (a.DenyPagesEnabled != b.DenyPagesEnabled || a.DenyPagesCount != b.DenyPagesCount) m |= kDenyPages;
  if (a.DenyExtensionsEnabled != b.DenyExtensionsEnabled || a.DenyExtensionsList != b.DenyExtensionsList)
    m |= kDenyTitles;
  if (a.DenyColorEnabled != b.DenyColorEnabled) m |= kDenyColor;
  return m;
}

const SizeUnit kSizeUnits[kSizeUnitCount] = {{"Bytes", 1}, {"Kilobytes", 1024}, {"Megabytes", 1048576}};

// The first loop drops units larger than the size, the second those that do not divide it. 1536
// falls from Megabytes to Kilobytes, then to Bytes, as 1536 % 1024 is 512; 1,572,864 opens as 1536
// Kilobytes. Bytes has the multiplier 1, so the search can end there.
int UnitForSize(std::int64_t bytes) {
  if (bytes <= 0) return 0;
  int unit = kSizeUnitCount - 1;
  while (unit > 0 && kSizeUnits[unit].multiplier > bytes) --unit;
  while (unit > 0 && bytes % kSizeUnits[unit].multiplier != 0) --unit;
  return unit;
}

bool IsWholeBytes(double number, int unit) {
  if (unit < 0 || unit >= kSizeUnitCount || !std::isfinite(number)) return false;
  // The multipliers are powers of two, so the product is not rounded and the comparison can be
  // exact: 1.5 Kilobytes gives 1536, 0.1 gives 102.4. A product too large for a double becomes
  // infinite and passes here; the range check in BytesFromUnit refuses it.
  const double bytes = number * static_cast<double>(kSizeUnits[unit].multiplier);
  return bytes == std::trunc(bytes);
}

std::optional<std::int32_t> BytesFromUnit(double number, int unit) {
  // What was typed is stored, or nothing: never another number.
  if (!IsWholeBytes(number, unit)) return std::nullopt;
  const double bytes = number * static_cast<double>(kSizeUnits[unit].multiplier);
  // Checked before the cast, since converting a double outside the integer's range is undefined.
  // 2047 Megabytes is 2,146,435,072 and fits; 2048 is one more than the largest value. Negative
  // sizes within range are let through.
  if (bytes > std::numeric_limits<std::int32_t>::max() || bytes < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return static_cast<std::int32_t>(bytes);
}

QStringList SplitTitleList(const QString& list) { return list.split(QLatin1Char(';'), Qt::SkipEmptyParts); }

// Each item costs one character more than its length. An item that itself holds a ";" comes back
// from SplitTitleList as several.
QString JoinTitleList(const QStringList& items) {
  QString list;
  for (const QString& item : items) list += item + QLatin1Char(';');
  return list;
}

std::optional<std::int32_t> ParseInteger(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // std::from_chars takes no plus sign, so it is stepped over first.
  if (first != last && *first == '+') ++first;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // `end` must reach the end of the text, so "12a" is refused; a number too large for 32 bits sets
  // `ec`.
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

std::optional<double> ParseNumber(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // std::from_chars also reads "inf" and "nan", which are refused here. It knows only the point as
  // decimal sign, whatever the locale, so "1,5" stops at the comma and is refused.
  if (ec != std::errc() || end != last || first == last || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString FormatNumber(double value) {
  // The limit keeps the cast within 64 bits and sends infinity to the general format. 1536.0 gives
  // "1536"; 15 digits hide binary remainders, so 0.1 + 0.2 gives "0.3".
  if (std::trunc(value) == value && std::fabs(value) < 1e15) return QString::number(static_cast<qint64>(value));
  return QString::number(value, 'g', 15);
}

// Only the leading run goes; backslashes further in stay, and a name of nothing else becomes
// empty.
QString StripLeadingBackslashes(const QString& name) {
  int i = 0;
  while (i < name.size() && name[i] == QLatin1Char('\\')) ++i;
  return name.mid(i);
}

}  // namespace accountui
