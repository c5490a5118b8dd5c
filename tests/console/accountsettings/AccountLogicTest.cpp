// The rules of the account pages that need no window: size units both ways with their 32-bit
// limits, the data-exchange readers, and the schedule lists.
#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

#include "console/accountsettings/AccountLogic.h"

using namespace accountui;

namespace {

// Table tests of plain functions that turn what the account pages store into what they show, and
// back. UnitForSize picks the unit a stored size opens in, and BytesFromUnit is the way back,
// giving an empty optional where the result cannot be stored exactly. ParseInteger, ParseNumber
// and FormatNumber stand between text and numbers. The list functions produce the entries whose
// positions the page later turns into stored values.
TEST(AccountLogic, SizeOpensInTheLargestUnitThatDividesIt) {
  struct Case {
    std::int64_t bytes;
    int unit;
  };
  // Units are 0 for bytes, 1 for 1024 and 2 for 1048576. 5 * 1048576 + 1024 is 5121 * 1024, so it
  // opens in unit 1. Zero and negative sizes stay in bytes even when they divide evenly, as -2048
  // does.
  const Case cases[] = {{0, 0},       {2048, 1},    {1536, 0},           {3145728, 2},
                        {1024, 1},    {1023, 0},    {5 * 1048576 + 1024, 1}, {-2048, 0},
                        {2146435072, 2}};
  for (const Case& c : cases) EXPECT_EQ(UnitForSize(c.bytes), c.unit) << c.bytes;
}

// The bytes are the number typed times the unit, or none: a fraction of a byte is not
// truncated into another number.
TEST(AccountLogic, BytesAreTheNumberTimesTheUnitAndMustBeWholeAndFit32Bits) {
  struct Case {
    double number;
    int unit;
    std::optional<std::int32_t> bytes;
  };
  // 0.1 in unit 1 is 102.4 bytes and gives none, while 0.25 gives exactly 256. The range is not
  // symmetric: 2048 in unit 2 is 2147483648, one too many, but -2048 just fits. Huge values and
  // NaN must be caught before the conversion, because casting them to an integer is undefined.
  // Unit 3 does not exist and gives none.
  const Case cases[] = {
      {1.5, 2, 1572864},         {0.25, 1, 256},            {0.1, 1, std::nullopt},
      {1.1, 2, std::nullopt},    {2048, 1, 2097152},        {1536, 0, 1536},
      {0, 2, 0},                 {-3, 1, -3072},            {2047, 2, 2146435072},
      {2048, 2, std::nullopt},   {-2048, 2, -2147483647 - 1}, {-2049, 2, std::nullopt},
      {2147483647.9, 0, std::nullopt}, {2147483647.0, 0, 2147483647}, {2147483648.0, 0, std::nullopt},
      {1e300, 0, std::nullopt},
      {std::nan(""), 0, std::nullopt}, {1, 3, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesFromUnit(c.number, c.unit), c.bytes) << c.number << " unit " << c.unit;
}

TEST(AccountLogic, DataExchangeReadsWholeNumbersAndNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> integer;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"12", 12, 12.0},           {" 7 ", 7, 7.0},          {"-5", -5, -5.0},
      {"+3", 3, 3.0},             {"1.5", std::nullopt, 1.5}, {"2147483647", 2147483647, 2147483647.0},
      {"2147483648", std::nullopt, 2147483648.0}, {"-2147483648", -2147483647 - 1, -2147483648.0},
      {"", std::nullopt, std::nullopt},          {"abc", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},     {"inf", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, 1000.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInteger(QString::fromLatin1(c.text)), c.integer) << c.text;
    EXPECT_EQ(ParseNumber(QString::fromLatin1(c.text)), c.number) << c.text;
  }
  // Qt's default of six significant digits would give 1.04858e+06 here, which would no longer read
  // back as the same size.
  EXPECT_EQ(FormatNumber(1048576), QStringLiteral("1048576"));
  EXPECT_EQ(FormatNumber(1.5), QStringLiteral("1.5"));
}

TEST(AccountLogic, ScheduleLists) {
  const QStringList daily = FrequencyItems(0);
  ASSERT_EQ(daily.size(), 31);
  EXPECT_EQ(daily.first(), QStringLiteral("Every Day"));
  EXPECT_EQ(daily[1], QStringLiteral("Every 2 Days"));
  EXPECT_EQ(daily.last(), QStringLiteral("Every 31 Days"));
  // A daily schedule has no particular day to choose, so its second list is empty.
  EXPECT_TRUE(SpecificItems(0).isEmpty());

  const QStringList weekly = FrequencyItems(1);
  ASSERT_EQ(weekly.size(), 8);
  EXPECT_EQ(weekly.first(), QStringLiteral("Every Week"));
  EXPECT_EQ(weekly.last(), QStringLiteral("Every 8 Weeks"));
  // Position 0 is Sunday. The order matters because the account page stores the position plus one.
  EXPECT_EQ(SpecificItems(1), (QStringList{"On Sunday", "On Monday", "On Tuesday", "On Wednesday", "On Thursday",
                                           "On Friday", "On Saturday"}));

  const QStringList monthly = FrequencyItems(2);
  ASSERT_EQ(monthly.size(), 12);
  EXPECT_EQ(monthly.first(), QStringLiteral("Every Month"));
  EXPECT_EQ(monthly.last(), QStringLiteral("Every 12 Months"));
  const QStringList days = SpecificItems(2);
  ASSERT_EQ(days.size(), 31);
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3, while 21, 22 and 23 follow the last
  // digit again.
  const std::pair<int, const char*> suffixed[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},
                                                  {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"},
                                                  {22, "22nd"}, {23, "23rd"}, {24, "24th"}, {31, "31st"}};
  for (const auto& [day, text] : suffixed)
    EXPECT_EQ(days[day - 1], QStringLiteral("On the %1 Day").arg(QLatin1String(text)));

  // -1 is the index of a QComboBox with nothing selected; it must give empty lists.
  EXPECT_TRUE(FrequencyItems(-1).isEmpty());
  EXPECT_TRUE(SpecificItems(-1).isEmpty());

  // The hours as the user's locale writes a time of day.
  const QLocale saved;
  struct Hours {
    QLocale locale;
    const char* shown[5];  // 0, 1, 11, 12 and 23 o'clock
  };
  const Hours byLocale[] = {{QLocale(QLocale::English, QLocale::UnitedStates),
                             {"12:00 AM", "1:00 AM", "11:00 AM", "12:00 PM", "11:00 PM"}},
                            {QLocale(QLocale::German, QLocale::Germany),
                             {"00:00", "01:00", "11:00", "12:00", "23:00"}}};
  for (const Hours& h : byLocale) {
    SCOPED_TRACE(h.locale.name().toStdString());
    // A new default only affects QLocale objects constructed afterwards, so HourItems has to look
    // up the locale on each call and cannot keep an earlier list.
    QLocale::setDefault(h.locale);
    const QStringList hours = HourItems();
    ASSERT_EQ(hours.size(), 24);
    int i = 0;
    for (int hour : {0, 1, 11, 12, 23}) {
      // Some locales put a narrow blank before AM; either blank reads the same.
      EXPECT_EQ(QString(hours[hour]).replace(QChar(0x202F), QLatin1Char(' ')), QString::fromUtf8(h.shown[i++]))
          << hour;
    }
  }
  // The default locale belongs to the whole process, and later tests would otherwise inherit the
  // German one.
  QLocale::setDefault(saved);
}

}  // namespace
