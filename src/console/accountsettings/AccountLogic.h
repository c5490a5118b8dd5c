#pragma once
// The value blocks that the user, group and printer sheets exchange with the account settings
// page and the restrictions page, and the rules of those pages that need no window: the schedule
// lists, the size units, the title-string list, the data-exchange readers and the widths that
// text fields keep to. Pages and dialogs use these; tests check them as tables.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

#include "db/CGroupData.h"
#include "db/CPrinterData.h"

namespace accountui {

// Message ids of the framework's data exchange, and this console's own refusals.
constexpr int AFX_IDP_PARSE_INT = 61712;   // "Please enter an integer."
constexpr int AFX_IDP_PARSE_REAL = 61713;  // "Please enter a number."
constexpr int IDS_SELECT_ITEM_TO_REMOVE = 32806;
constexpr int IDS_SIZE_TOO_LARGE = 61401;
constexpr int IDS_TITLE_LIST_TOO_LONG = 61402;
constexpr int IDS_SIZE_NOT_WHOLE_BYTES = 61403;
QString MessageText(int id);

// Widths of the columns the dialogs' texts go to; an edit takes no more characters than its
// column holds, so a save is never refused for the length of a value.
constexpr int kUserNameWidth = 255;
constexpr int kPasswordWidth = 64;
// A custom group's key ("*Zel\" and the name) is kept as a user's primary group (64 characters).
constexpr int kGroupKeyWidth = 64;
constexpr int kCustomGroupNameWidth = kGroupKeyWidth - 5;
constexpr int kTitleListWidth = 255;
constexpr int kDomainNameWidth = 50;

// What the account settings page edits (the UserQuotas and GroupQuotas columns of these names).
struct AccountSettings {
  int TrackPagesEnabled = 0;
  std::int32_t TotalPagesPrinted = 0;
  int BalanceEnabled = 0;
  double Balance = 0;
  std::uint8_t UpdateSchedule = 0;  // 0 none, 1 daily, 2 weekly, 3 monthly
  std::uint8_t UpdateFrequency = 0;
  std::uint8_t UpdateFrequencySpecific = 0;
  std::uint8_t UpdateTimeOfDay = 0;
  std::int64_t UpdateLastCompleted = 0;
  double UpdateBalance = 0;
  std::uint8_t UpdateBalanceAction = 0;  // 0 add, 1 reset to

  static AccountSettings From(const QuotaSettings& q);
  void To(QuotaSettings& q) const;
  bool operator==(const AccountSettings&) const = default;
};

// Bits naming the fields of AccountSettings that differ.
enum AccountField : std::uint32_t {
  kAcctTrack = 0x1,
  kAcctBalanceEnabled = 0x2,
  kAcctBalance = 0x4,
  kAcctSchedule = 0x8,  // UpdateSchedule, UpdateFrequency, UpdateFrequencySpecific, UpdateTimeOfDay
  kAcctUpdateBalance = 0x10,  // UpdateBalance, UpdateBalanceAction
  kAcctLastCompleted = 0x20,
};
std::uint32_t ChangedFields(const AccountSettings& before, const AccountSettings& after);

// The schedule lists: frequency items (1078) and specific items (1079) for a "when" index (0
// daily, 1 weekly, 2 monthly; anything else: none), the ordinal suffix of a day, the 24 hours.
QStringList FrequencyItems(int when);
QStringList SpecificItems(int when);
QString DaySuffix(int day);
QStringList HourItems();

// What the restrictions page edits. The size is carried in whole bytes, as the rows hold it.
struct RestrictionSettings {
  int DenySizeEnabled = 0;
  std::int32_t DenySizeBytes = 0;
  int DenyPagesEnabled = 0;
  std::int32_t DenyPagesCount = 0;
  int DenyExtensionsEnabled = 0;
  std::string DenyExtensionsList;
  int DenyColorEnabled = 0;

  static RestrictionSettings From(const QuotaSettings& q);
  static RestrictionSettings From(const PrinterRecord& p);
  void To(QuotaSettings& q) const;
  void To(PrinterRecord& p) const;
  bool operator==(const RestrictionSettings&) const = default;
};

enum RestrictionField : std::uint32_t {
  kDenySize = 0x1,  // DenySizeEnabled, DenySizeBytes
  kDenyPages = 0x2,
  kDenyTitles = 0x4,
  kDenyColor = 0x8,
};
std::uint32_t ChangedFields(const RestrictionSettings& before, const RestrictionSettings& after);

// The restrictions page's controls, one by one, for a page that stands for several records.
enum RestrictionControl : std::uint32_t {
  kCtlDenyPages = 0x1,
  kCtlPagesCount = 0x2,
  kCtlDenySize = 0x4,
  kCtlSizeBytes = 0x8,  // the size and its unit
  kCtlDenyTitles = 0x10,
  kCtlTitleList = 0x20,
  kCtlDenyColor = 0x40,
};

// The size units of the unit box, in order.
struct SizeUnit {
  const char* text;
  std::int64_t multiplier;
};
constexpr int kSizeUnitCount = 3;
extern const SizeUnit kSizeUnits[kSizeUnitCount];
// The unit a size opens in: the largest that is not larger than it and divides it (Bytes for 0
// and below).
int UnitForSize(std::int64_t bytes);
// The bytes of a number in a unit (1.5 Megabytes: 1,572,864); none when that is no whole number
// of bytes or does not fit in 32 bits.
std::optional<std::int32_t> BytesFromUnit(double number, int unit);
// Whether a number in a unit is a whole number of bytes (0.1 Kilobytes is not).
bool IsWholeBytes(double number, int unit);

// The ";"-ended title list and its pieces (empty pieces dropped when split).
QStringList SplitTitleList(const QString& list);
QString JoinTitleList(const QStringList& items);

// Data exchange: a whole number of 32 bits, or a number, with blanks around it allowed.
std::optional<std::int32_t> ParseInteger(const QString& text);
std::optional<double> ParseNumber(const QString& text);
// A number as an edit shows it (C locale; whole numbers without decimals).
QString FormatNumber(double value);

// A domain name as entered, without the leading backslashes.
QString StripLeadingBackslashes(const QString& name);

}  // namespace accountui
