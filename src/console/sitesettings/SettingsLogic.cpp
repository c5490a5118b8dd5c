/*
 * Holds the conversions and checks behind the settings pages as plain functions that keep no
 * state. The parsing functions and ToStoredUnits report failure by returning false and leave their
 * output arguments untouched, so a caller can keep its previous value. Several functions come in
 * pairs that must agree with each other, such as ToStoredUnits with MaxShownUnits and
 * FormatStartTime with ParseStartTime.
 */
#include "console/sitesettings/SettingsLogic.h"

#include <QChar>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <limits>

namespace settings {

bool ParseCount(const QString& text, long long max, long long& value) {
  const QString t = text.trimmed();
  // Eighteen digits fit a long long, so the loop below cannot overflow before the value is
  // compared with max. Leading zeros count towards the eighteen.
  if (t.isEmpty() || t.size() > 18) return false;
  long long v = 0;
  for (QChar c : t) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    v = v * 10 + (c.unicode() - '0');
  }
  if (v > max) return false;
  value = v;
  return true;
}

long long MaxShownUnits(int factor) { return factor > 0 ? std::numeric_limits<int>::max() / factor : 0; }

// With factor 60 the limit is 2147483647 / 60 = 35791394, whose product 2147483640 still fits an
// int; 35791395 is refused. The check comes before the multiplication, so the cast cannot lose
// anything.
bool ToStoredUnits(long long shown, int factor, int& stored) {
  if (shown < 0 || factor <= 0 || shown > MaxShownUnits(factor)) return false;
  stored = static_cast<int>(shown * factor);
  return true;
}

long long ToShownUnits(int stored, int factor) { return factor > 0 ? stored / factor : 0; }

// Names are compared trimmed, so "a4 " clashes with "A4". The caller gets just the verdict and
// must trim the name itself if it stores it.
PaperNameProblem CheckPaperName(const std::string& name, const std::vector<std::string>& existing) {
  const QString n = QString::fromStdString(name).trimmed();
  if (n.isEmpty()) return PaperNameProblem::Empty;
  for (QChar c : n)
    if (c == QLatin1Char(';') || c == QLatin1Char('=') || c == QLatin1Char(',')) return PaperNameProblem::Separator;
  for (const std::string& e : existing)
    if (QString::fromStdString(e).trimmed().compare(n, Qt::CaseInsensitive) == 0) return PaperNameProblem::InUse;
  return PaperNameProblem::None;
}

int DuplexPercent(double discount) {
  // lround has no defined result for infinity or NaN.
  if (!std::isfinite(discount)) return 0;
  return static_cast<int>(std::lround(discount * 100.0));
}

// A stored 0.125 is shown as 13. Passing 13 back returns 0.125 rather than 0.13, while 14 gives
// 0.14.
double DuplexDiscountFor(int percent, double original) {
  if (percent == DuplexPercent(original)) return original;
  return percent / 100.0;
}

void SplitAddress(const std::string& address, std::string& host, std::string& port) {
  // A trailing colon, as in "printer:", gives an empty port, not 9100.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    host = address;
    port = "9100";
    return;
  }
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
}

std::string JoinAddress(const std::string& host, const std::string& port) { return host + ":" + port; }

bool ParseStartTime(const std::string& text, int& hour, int& minute, int& second) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  // The extra %c catches trailing text: "8:30:0" converts three items and passes, "8:30:0x"
  // converts four and "8:30" two, so both fail.
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail) != 3) return false;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  hour = h;
  minute = m;
  second = s;
  return true;
}

std::string FormatStartTime(int hour, int minute, int second) {
  return std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second);
}

QString AdvancedSettingsNotice(bool maxLogChanged, bool sleepChanged, bool negativeChanged, bool cleanupChanged) {
  QStringList lines;
  if (negativeChanged) lines << QStringLiteral("Allow a Negative Balance: from the next print job.");
  if (maxLogChanged)
    lines << QStringLiteral("Maximum Log Records: at the master print server's next database refresh.");
  if (sleepChanged) lines << QStringLiteral("Database Refresh Timer: when the Varnholt Service is restarted.");
  if (cleanupChanged)
    lines << QStringLiteral("Pause Print Job Cleanup Interval: at once for jobs waiting for an answer at a "
                            "workstation; for other paused jobs when the Varnholt Service is restarted.");
  if (lines.isEmpty()) return {};
  return QStringLiteral("The Varnholt Service applies these changes:\n\n") + lines.join(QLatin1Char('\n'));
}

}  // namespace settings
