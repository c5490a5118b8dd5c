#pragma once
// The rules of the settings pages and dialogs that need no window: the unit conversions of stored
// settings, the checks on typed numbers and paper names, the duplex percentage, the printer
// address and the download start time. Numbers that go into the database are written by the
// configuration cache in the C locale; these helpers never format with the process locale.
#include <QString>
#include <string>
#include <vector>

namespace settings {

// A whole number typed into a digits-only field: false for an empty text, anything that is not
// digits, or a value above `max`.
bool ParseCount(const QString& text, long long max, long long& value);

// A shown value in a larger unit (minutes, hours) as the stored value in a smaller one (factor
// smaller units per larger one). False when the product does not fit the int the setting is
// stored as: such a value must be refused, never wrapped.
bool ToStoredUnits(long long shown, int factor, int& stored);
// The largest shown value that ToStoredUnits accepts for `factor`.
long long MaxShownUnits(int factor);
// A stored value in the larger unit, truncated (a stored value that is not whole shows less).
long long ToShownUnits(int stored, int factor);

// Why a new paper type's name cannot be taken.
enum class PaperNameProblem { None, Empty, InUse, Separator };
// Paper names end up inside a printer's price overrides ("name=grey,colour;"), so the three
// separators are refused, as is a name the table holds already (names compare without case).
PaperNameProblem CheckPaperName(const std::string& name, const std::vector<std::string>& existing);

// The duplex discount (a fraction) as the whole percent shown, rounded to the nearest percent.
int DuplexPercent(double discount);
// The discount to store for the percent in the field: the record's own value when the percent
// is the one shown for it (nothing typed must not move it), else percent / 100.
double DuplexDiscountFor(int percent, double original);

// A printer address "host:port" split at its last colon; without a colon the whole text is the
// host and the port is 9100.
void SplitAddress(const std::string& address, std::string& host, std::string& port);
std::string JoinAddress(const std::string& host, const std::string& port);

// The download start time as stored: "%d:%d:%d" hour, minute, second. False when the text does
// not hold a time of day.
bool ParseStartTime(const std::string& text, int& hour, int& minute, int& second);
std::string FormatStartTime(int hour, int minute, int second);

// When the service takes the advanced settings that were changed, as the message after they are
// written says it: the negative balance from its next job, the log's maximum at its next
// database refresh, the refresh period and the clean-up interval of the queues it watches only
// when it starts.
QString AdvancedSettingsNotice(bool maxLogChanged, bool sleepChanged, bool negativeChanged, bool cleanupChanged);

}  // namespace settings
