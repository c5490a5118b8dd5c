#pragma once
// What the users page (and the groups page beside it) shows of a record, and how it orders the
// rows: the domain display form, the restriction and schedule texts, each column's cell text and
// the row's picture, the comparison of two rows, and the throttle of the progress bar. Plain
// functions over the records, so the tables of cases need no window.
#include <QString>
#include <cstdint>
#include <string>

#include "db/CGroupData.h"
#include "db/CUserData.h"

namespace users {

// The users page's texts by string id (an unknown id gives an empty text).
QString Text(int id);

// The pattern with its first "%s" replaced by `value` (unchanged without one).
QString Arg(QString pattern, const QString& value);

// "*Zel\..." shows as "Varnholt\..."; any other text is unchanged.
QString DisplayForm(const std::string& text);

enum class Form { List, Pane };
// Empty for a record that is not tracked.
QString RestrictionText(const QuotaSettings& q, Form form);
QString ScheduleText(const QuotaSettings& q, Form form);

constexpr int kColumnCount = 7;
// The header of a column (0..6).
QString ColumnTitle(int column);
int ColumnDefaultWidth(int column);

QString CellText(const UserRecord& user, int column, bool showServer);
// 0 settings from group defaults, 1 plain account, 2 restricted, 3 not tracked, 4 password.
int ImageIndex(const UserRecord& user);

// The order of two rows by a column in a direction: negative, 0 or positive. Rows the column
// cannot tell apart are ordered by their user-name text.
int Compare(const UserRecord& a, const UserRecord& b, int column, bool ascending, bool showServer);

// The groups page's five columns: name, default balance, schedule, restrictions, type.
constexpr int kGroupColumnCount = 5;
QString GroupColumnTitle(int column);
int GroupColumnDefaultWidth(int column);
QString GroupCellText(const GroupRecord& group, int column, bool showServer);
// 1 settings with a restriction, 2 no settings, 3 settings without restrictions.
int GroupImageIndex(const GroupRecord& group);
// Texts compare byte by byte (case first); the balance column compares the balance of limited
// groups and -1 for the others.
int GroupCompare(const GroupRecord& a, const GroupRecord& b, int column, bool ascending, bool showServer);

// Lets a progress update through when more than `intervalMs` passed since the last one it let
// through.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::int64_t intervalMs = 1000) : m_interval(intervalMs) {}
  bool Due(std::int64_t nowMs);

 private:
  std::int64_t m_interval;
  std::int64_t m_last = 0;
};

}  // namespace users
