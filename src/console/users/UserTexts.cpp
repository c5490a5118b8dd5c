/*
 * Turns user and group records into the texts, picture numbers and row order of the two list
 * pages. Cell texts are put together from the string table, with amounts and counts filled into
 * its patterns. Sorting by a text column compares these same cell texts, so a changed wording also
 * changes the order, while balances and page counts compare as numbers. Apart from the progress
 * throttle, which remembers its last accepted time, the functions keep no state beyond constant
 * tables.
 */
#include "console/users/UserTexts.h"

#include <QByteArray>
#include <QLocale>
#include <QStringList>
#include <cstring>
#include <cmath>
#include <map>

#include "db/DbHelpers.h"

namespace users {

// The table is built on the first call and looked up by id afterwards; callers treat the empty
// result for an unknown id as an ordinary text.
QString Text(int id) {
  static const std::map<int, const char*> texts{
      {32821, "No Account"},
      {32832, "Reading Server User List.  Please Wait..."},
      {32833, "Reading Trusted Domain User Lists.  Please Wait..."},
      {32834, "Reading Domain User List.  Please Wait..."},
      {32816, "Are you sure you want to delete this users account information?  It will be removed permanently."},
      {32817,
       "Are you sure you want to delete the account information for these users?  The information will be "
       "deleted permanently."},
      {32838, "Day(s)"},
      {32839, "Week(s)"},
      {32840, "Month(s)"},
      {57357, "    Reset to %s\r\n    every %d %s"},
      {57360, "Group Name"},
      {57361, "Default Account Balance"},
      {57362, "Default Restrictions"},
      {57363, "Default Update Schedule"},
      {57370, "Selected Groups"},
      {57371, "Add Credit for Selected Groups"},
      {57391, "Add Credits to Account:"},
      {57399, "User Group Defaults"},
      {57417, "Group Tasks"},
      {57419, "Configure Actions"},
      {57421, "Group Details"},
      {57427, "Please select an item"},
      {57428,
       "Do you want to apply this change to current users?\r\n\r\nWarning: Yes resets the accounts of the "
       "group's users to these settings and erases their balance data."},
      {57429, "Adjust Starting Balance for Selected Groups"},
      {57430, "Error reading group info"},
      {57431,
       "This group does not have any settings yet.  You must create one first by editing the properties of this "
       "group."},
      {57432, "Adjust Starting Balance for %s\\%s"},
      {57434, "No Group Selected"},
      {57435, "Select a group"},
      {57436, "%d Groups Selected"},
      {57437,
       "\r\nWhen modifying more than one account at a time, any existing account information for those groups "
       "will be reset to the options you select."},
      {57438, "Edit these Groups"},
      {57439, "Delete these Group Accounts"},
      {57440, "Adjust Acount Balances"},
      {57441, "Add Credit to Accounts"},
      {57443,
       "On: %s\r\n\r\nVarnholt does not have any defaults associated with the group %s.  To set defaults for "
       "users of this group, click Create an Account above."},
      {57445, "On: %s\r\n\r\nDefault Account Restrictions:\r\n%s\r\n\r\nDefault Update Schedule:\r\n%s"},
      {57446, "Edit this Group"},
      {57447, "Delete this Group's Account"},
      {57448, "Enable Unlimited Printing"},
      {57449, "Adjust Account Balance"},
      {57450, "Add Credit to Account"},
      {57451, "Limit Printing by Balance"},
      {57452, "Please Select a Group"},
      {57605, "Create a custom group"},
      {57606, "Group type"},
      {57607, "Windows"},
      {57608, "Varnholt Custom"},
      {32824, "Delete Default Information?"},
      {32825, "Are you sure you want to delete the default information assocated with this group?"},
      {32826, "Are you sure you want to delete the default information associated with these groups?"},
      {57358, "    Add %s\r\n    every %d %s"},
      {57359, "None"},
      {57365, "Limited by Account Balance"},
      {57366, "By Filename"},
      {57367, "By File Size"},
      {57368, "By Job Page Count"},
      {57369, "No Restrictions"},
      {57372, "Add Credits to Balance:"},
      {57373, "New Account Balance:"},
      {57376, "Updating user records in database.  Please wait..."},
      {57377, "Ready"},
      {57378, "Loading user list from system.  Please wait..."},
      {57380, "Loading database records.  Please wait..."},
      {57384, "Reset to %s every %d %s"},
      {57385, "Add %s every %d %s"},
      {57386, "User Name"},
      {57387, "Account Balance"},
      {57388, "Pages Printed"},
      {57389, "Printing Restrictions"},
      {57390, "Account Update Schedule"},
      {57392, "Pages Printed"},
      {57398, "Users"},
      {57406, "Group Membership"},
      {57418, "Other Tasks"},
      {57420, "Define Trusted Domains"},
      {57422, "Unlimited"},
      {57433, "Sort by %s"},
      {57442, "No Data Found"},
      {57444, "Create an Account"},
      {57454, "Please select an item"},
      {57466, "Edit Settings for %s"},
      {57532, "User Tasks"},
      {57533, "Configure Actions"},
      {57534, "Reset Pages Printed to 0"},
      {57535, "User Details"},
      {57536, "Selected Users"},
      {57537, "Add Credit to User Account"},
      {57538, "Add Credit to Account for Selected Users"},
      {57539, "Adjust Balance for Selected Users"},
      {57540, "Error reading user info"},
      {57541,
       "This user does not have an account yet.  You must create one first by editing the properties of this "
       "user."},
      {57542, "Adjust Balance for %s\\%s"},
      {57544, "Reset Info"},
      {57545, "Are you sure you want to reset the pages printed count for the selected users?"},
      {57546, "Are you sure you want to reset the pages printed count for %s\\%s"},
      {57547, "No User Selected"},
      {57548, "Select a user on the right hand side"},
      {57549, "%d Users Selected"},
      {57550,
       "\r\nWhen modifying more than one account at a time, any existing account information for those users "
       "will be reset to the options you select."},
      {57551, "Edit these User Accounts"},
      {57552, "Delete these User Accounts"},
      {57553, "Adjust Balances"},
      {57555,
       "On: %s\r\n\r\nVarnholt is not currently tracking the user %s.  To track %s's printing activity and set "
       "restrictions, click \"Create an Account\" above. "},
      {57557, "On:%s\r\n\r\nAccount Restrictions:\r\n%s\r\n\r\nAccount Update Schedule:\r\n%s"},
      {57558, "Edit this User's Account"},
      {57559, "Delete this User's Account"},
      {57560, "Enable Unlimited Printing"},
      {57561, "Adjust Balance"},
      {57562, "Password enabled"},
      {57563, "Limit Printing by Balance"},
      {57564, "Please Select a user"},
      {57591, "By Color"},
      {57609, "Set primary group for %s"},
      {57611, "Set primary group"},
      {57627, "Create a custom user account"},
      {57628, "Security"},
  };
  auto it = texts.find(id);
  return it == texts.end() ? QString() : QString::fromUtf8(it->second);
}

// Only the first "%s" is filled, so a pattern with two, such as 57432, needs one call for each
// value. A value that itself contains "%s" would catch the second call.
QString Arg(QString pattern, const QString& value) {
  const int at = pattern.indexOf(QStringLiteral("%s"));
  return at < 0 ? pattern : pattern.replace(at, 2, value);
}

QString DisplayForm(const std::string& text) {
  static const std::string custom = std::string(kCustomDomain) + "\\";
  // 5 is the length of "*Zel\", so it has to change together with kCustomDomain. "*Zel\Staff"
  // keeps "Staff" and shows as "Varnholt\Staff". The prefix must match from the first character
  // and in the same case.
  if (text.rfind(custom, 0) == 0) return QStringLiteral("Varnholt\\") + QString::fromStdString(text.substr(5));
  return QString::fromStdString(text);
}

namespace {

// Cells, schedules and group balances share this one format for amounts.
QString Money(double amount) { return QString::fromStdString(FormatCurrency(amount)); }

// printf-style "%s" and "%d" in the order given, as the texts carry them.
QString Fill(QString pattern, const QStringList& values) {
  // The output is built separately and the values are not scanned again, so a "%s" inside a value
  // stays as it is.
  QString out;
  int next = 0;
  for (int i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
      // A placeholder without a value left becomes empty text, and surplus values are ignored.
      // Numbers arrive already as text, which is why "%d" and "%s" are treated alike.
      out += next < values.size() ? values[next] : QString();
      ++next;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

QString RestrictionText(const QuotaSettings& q, Form form) {
  // Untracked records give an empty text, which is different from a tracked record without limits:
  // that one says "No Restrictions".
  if (!q.TrackPagesEnabled) return {};
  QStringList items;
  if (q.BalanceEnabled) items << Text(57365);
  if (q.DenyExtensionsEnabled) items << Text(57366);
  if (q.DenySizeEnabled) items << Text(57367);
  if (q.DenyPagesEnabled) items << Text(57368);
  if (q.DenyColorEnabled) items << Text(57591);
  if (items.isEmpty()) items << Text(57369);
  // The list form is one line, such as "By Filename,By File Size"; the pane form puts each item on
  // its own indented line.
  if (form == Form::List) return items.join(',');
  for (QString& item : items) item.prepend(QStringLiteral("   "));
  return items.join(QStringLiteral("\r\n"));
}

QString ScheduleText(const QuotaSettings& q, Form form) {
  if (!q.TrackPagesEnabled) return {};
  // Schedule 0 means no update, so the amount and frequency are not looked at.
  if (q.UpdateSchedule == 0) return Text(57359);
  // 1, 2 and 3 select days, weeks and months; another value leaves the unit empty but still shows
  // the rest of the text.
  const QString unit = q.UpdateSchedule == 1   ? Text(32838)
                       : q.UpdateSchedule == 2 ? Text(32839)
                       : q.UpdateSchedule == 3 ? Text(32840)
                                               : QString();
  // Any action other than 0 sets the balance to the amount; 0 adds the amount to it.
  const bool reset = q.UpdateBalanceAction != 0;
  // With a reset action, frequency 2 and schedule 2, the list form picks 57384 and reads "Reset
  // to", the amount, then "every 2 Week(s)". The pane form picks 57357, which carries its own line
  // break and indent.
  const int id = form == Form::List ? (reset ? 57384 : 57385) : (reset ? 57357 : 57358);
  return Fill(Text(id), {Money(q.UpdateBalance), QString::number(q.UpdateFrequency), unit});
}

QString ColumnTitle(int column) {
  // The position in this array is the column number that CellText and Compare switch on, so the
  // three must change together.
  static const int ids[kColumnCount] = {57386, 57387, 57388, 57389, 57390, 57406, 57628};
  if (column < 0 || column >= kColumnCount) return {};
  if (column == 2 && IsMetricLocale()) return Text(57392);
  return Text(ids[column]);
}

int ColumnDefaultWidth(int column) {
  static const int widths[kColumnCount] = {233, 96, 84, 144, 190, 160, 85};
  // An unknown column answers 0, as it gets an empty title above.
  return column >= 0 && column < kColumnCount ? widths[column] : 0;
}

// Compare calls this for its text columns and for the name that breaks ties, so the result is a
// sort key as well as a display text.
QString CellText(const UserRecord& user, int column, bool showServer) {
  const bool tracked = user.TrackPagesEnabled != 0;
  switch (column) {
    case 0:
      if (!showServer) return QString::fromStdString(user.UserName);
      return DisplayForm(user.DomainName + "\\" + user.UserName);
    case 1:
      // The account test comes first: a user who is not tracked shows "No Account" even if a
      // balance is stored in the record.
      if (!tracked) return Text(32821);
      if (!user.BalanceEnabled) return Text(57422);
      return Money(user.Balance);
    case 2: return tracked ? QLocale().toString(user.TotalPagesPrinted) : QString();
    case 3: return RestrictionText(user, Form::List);
    case 4: return ScheduleText(user, Form::List);
    case 5: {
      // The group set for the user wins; without one the first of the Windows groups stands in,
      // and with neither the cell is empty.
      std::string group = !user.Group.empty()                                  ? user.Group
                          : !user.WindowsGroups.empty() ? user.WindowsGroups.front()
                                                                               : std::string();
      QString shown = DisplayForm(group);
      // Without servers only the part after the last backslash stays: "Sales\Staff" gives "Staff".
      // Where there is no backslash, lastIndexOf answers -1 and the text is kept from position 0.
      if (!showServer) shown = shown.mid(shown.lastIndexOf('\\') + 1);
      return shown;
    }
    // The cell only tells that a password is set; the password itself is not shown.
    case 6: return user.Password.empty() ? QString() : Text(57562);
    default: return {};
  }
}

// The first test that holds decides, so the order is a ranking: no account, then settings not
// stored for the user, then password, then restrictions. A user with both a password and a limited
// balance gets 4, not 2.
int ImageIndex(const UserRecord& user) {
  if (!user.TrackPagesEnabled) return 3;
  if (!user.bStored) return 0;
  if (!user.Password.empty()) return 4;
  if (user.BalanceEnabled || user.DenyExtensionsEnabled || user.DenySizeEnabled || user.DenyPagesEnabled ||
      user.DenyColorEnabled)
    return 2;
  return 1;
}

namespace {

// Reduces a difference to -1, 0 or 1. A value that is not a number fails both tests and gives 0.
int Sign(double d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// Balances in a total order: a value that is not a number goes below every number.
int CompareBalance(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // Two such values count as equal and one alone sorts first; without this they would tie with
  // every number, and the sort needs an order that is consistent across all rows.
  if (na || nb) return na == nb ? 0 : na ? -1 : 1;
  // Two equal infinities subtract to a value that is not a number, which Sign turns into the right
  // answer, 0.
  return Sign(a - b);
}

int CompareTexts(QString a, QString b) {
  // An empty text is replaced by 34 letters z, which puts empty cells after ordinary names when
  // ascending and before them when descending.
  static const QString last(34, QLatin1Char('z'));
  if (a.isEmpty()) a = last;
  if (b.isEmpty()) b = last;
  return Sign(QString::compare(a, b, Qt::CaseInsensitive));
}

}  // namespace

// Works in three steps: the column gives a result, the direction turns it unless it is fixed, and
// a tie is settled by the name. Swapping the two rows swaps the sign, as a sort requires.
int Compare(const UserRecord& a, const UserRecord& b, int column, bool ascending, bool showServer) {
  int result = 0;
  bool fixed = false;
  // Columns 1 to 4 describe an account, so they are compared only when both users have one.
  const bool bothTracked = a.TrackPagesEnabled && b.TrackPagesEnabled;
  if (column >= 1 && column <= 4 && !bothTracked) {
    // Users without an account go after those with one, in either direction.
    fixed = true;
    // With only `a` tracked the result is -1 and `a` comes first; with neither tracked it is 0 and
    // the name decides.
    result = a.TrackPagesEnabled ? (b.TrackPagesEnabled ? 0 : -1) : (b.TrackPagesEnabled ? 1 : 0);
  } else if (column == 1) {
    if (a.BalanceEnabled && b.BalanceEnabled) {
      result = CompareBalance(a.Balance, b.Balance);
    } else {
      // Unlimited users go after limited ones, in either direction.
      fixed = true;
      // Two unlimited users give 0 here and are then ordered by name.
      result = a.BalanceEnabled ? -1 : b.BalanceEnabled ? 1 : 0;
    }
  } else if (column == 2) {
    // Subtracting as doubles cannot wrap round as an integer difference could.
    result = Sign(static_cast<double>(a.TotalPagesPrinted) - static_cast<double>(b.TotalPagesPrinted));
  } else {
    // Columns 0, 5 and 6 come here for all users, 3 and 4 only when both are tracked.
    result = CompareTexts(CellText(a, column, showServer), CellText(b, column, showServer));
  }
  // A fixed result keeps its sign, which holds users without an account at the end in both
  // directions.
  if (!fixed && !ascending) result = -result;
  if (result == 0) {
    // The name is compared byte by byte, so names that differ only in case still get an order:
    // "Ann" comes before "ann", as A is 65 and a is 97.
    const QByteArray na = CellText(a, 0, showServer).toUtf8(), nb = CellText(b, 0, showServer).toUtf8();
    result = Sign(static_cast<double>(std::strcmp(na.constData(), nb.constData())));
    // The tie-break follows the direction even within a fixed group, so users without an account
    // are listed in reverse when descending.
    if (!ascending) result = -result;
  }
  return result;
}

QString GroupColumnTitle(int column) {
  // The array order is the column order of GroupCellText: schedule is 2 and restrictions are 3,
  // the reverse of the users page.
  static const int ids[kGroupColumnCount] = {57360, 57361, 57363, 57362, 57606};
  return column >= 0 && column < kGroupColumnCount ? Text(ids[column]) : QString();
}

int GroupColumnDefaultWidth(int column) {
  static const int widths[kGroupColumnCount] = {283, 134, 190, 144, 150};
  return column >= 0 && column < kGroupColumnCount ? widths[column] : 0;
}

QString GroupCellText(const GroupRecord& group, int column, bool showServer) {
  switch (column) {
    case 0:
      if (!showServer) return QString::fromStdString(group.GroupName);
      return DisplayForm(group.DomainName + "\\" + group.GroupName);
    case 1:
      // For a group, stored settings decide whether there is an account; for a user it is the
      // tracking flag.
      if (!group.bStored) return Text(32821);
      if (!group.BalanceEnabled) return Text(57422);
      return Money(group.Balance);
    // Columns 2 and 3 are empty when the group's settings do not track pages.
    case 2: return ScheduleText(group, Form::List);
    case 3: return RestrictionText(group, Form::List);
    case 4: return Text(group.DomainName == kCustomDomain ? 57608 : 57607);
    default: return {};
  }
}

int GroupImageIndex(const GroupRecord& group) {
  if (!group.bStored) return 2;
  // Restrictions count only while pages are tracked; a stored group with limits set but tracking
  // off gets 3.
  if (group.TrackPagesEnabled && (group.BalanceEnabled || group.DenyExtensionsEnabled || group.DenySizeEnabled ||
                                  group.DenyPagesEnabled || group.DenyColorEnabled))
    return 1;
  return 3;
}

namespace {

// Unlike CompareTexts this tells case apart, so "Zebra" comes before "apple". Empty texts again
// stand as 34 letters z and go after ordinary names.
int CompareBytes(QString a, QString b) {
  static const QString last(34, QLatin1Char('z'));
  if (a.isEmpty()) a = last;
  if (b.isEmpty()) b = last;
  const QByteArray x = a.toUtf8(), y = b.toUtf8();
  return Sign(static_cast<double>(std::strcmp(x.constData(), y.constData())));
}

}  // namespace

int GroupCompare(const GroupRecord& a, const GroupRecord& b, int column, bool ascending, bool showServer) {
  int result;
  // A group with balance 0 compares above an unlimited one, which counts as -1. Two unlimited
  // groups tie and fall through to the name.
  if (column == 1)
    result = CompareBalance(a.BalanceEnabled ? a.Balance : -1.0, b.BalanceEnabled ? b.Balance : -1.0);
  else
    result = CompareBytes(GroupCellText(a, column, showServer), GroupCellText(b, column, showServer));
  if (result == 0) result = CompareBytes(GroupCellText(a, 0, showServer), GroupCellText(b, 0, showServer));
  // The direction turns the whole result, the tie-break included; no rows are held at the end as
  // in Compare.
  return ascending ? result : -result;
}

bool ProgressThrottle::Due(std::int64_t nowMs) {
  // The gap must be greater than the interval: with 1000, after a pass at 5000 a call at 6000 is
  // refused and one at 6001 passes. A refusal leaves `m_last` alone, so frequent calls cannot put
  // off the next pass.
  if (nowMs - m_last <= m_interval) return false;
  m_last = nowMs;
  return true;
}

}  // namespace users
