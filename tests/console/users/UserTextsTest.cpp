// What the users list shows of a record and how it orders the rows, as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "console/support/ConsoleTestSupport.h"
#include "console/users/UserTexts.h"

namespace {

// Checks the functions that turn a user record into cell text, pane text, a picture number and a
// sort position, on records built in memory without a database. The helper here gives a tracked,
// stored user, and each test changes just the fields its cases depend on. The sort cases go
// through a real stable sort, so the comparison must hold together over a whole list and not just
// for single pairs. The last test feeds made-up tick values to the progress throttle.
UserRecord User(const std::string& domain, const std::string& name) {
  UserRecord u;
  u.DomainName = domain;
  u.UserName = name;
  u.TrackPagesEnabled = 1;
  u.bStored = 1;
  return u;
}

TEST(UserTexts, Cells) {
  consoletest::EnsureApplication();
  UserRecord custom = User("*Zel", "guest");
  // The stored group carries the same marker domain as the user; column 5 must replace it with the
  // program's name, or drop it when servers are hidden.
  custom.Group = "*Zel\\Visitors";
  custom.Password = "x";
  UserRecord plain = User("PS1", "amy");
  plain.BalanceEnabled = 1;
  plain.Balance = 12.5;
  plain.TotalPagesPrinted = 42;
  plain.WindowsGroups = {"PS1\\Staff", "PS1\\Other"};
  UserRecord untracked = User("PS1", "cid");
  // The page count of 9 is set on purpose: column 2 must stay empty because tracking is off, not
  // because there is nothing to show.
  untracked.TrackPagesEnabled = 0;
  untracked.TotalPagesPrinted = 9;

  struct Case {
    const UserRecord* user;
    int column;
    bool showServer;
    const char* text;
  };
  const Case cases[] = {
      {&custom, 0, true, "Varnholt\\guest"},
      {&custom, 0, false, "guest"},
      {&plain, 0, true, "PS1\\amy"},
      {&custom, 1, true, "Unlimited"},
      {&plain, 1, true, "12.50"},
      {&untracked, 1, true, "No Account"},
      {&plain, 2, true, "42"},
      {&untracked, 2, true, ""},
      {&untracked, 3, true, ""},
      {&untracked, 4, true, ""},
      {&custom, 3, true, "No Restrictions"},
      {&plain, 3, true, "Limited by Account Balance"},
      {&custom, 5, true, "Varnholt\\Visitors"},
      {&custom, 5, false, "Visitors"},
      {&plain, 5, true, "PS1\\Staff"},  // no primary group: the first Windows group
      {&plain, 5, false, "Staff"},
      {&untracked, 5, true, ""},
      {&custom, 6, true, "Password enabled"},
      {&plain, 6, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user->UserName + " column " + std::to_string(c.column));
    EXPECT_EQ(users::CellText(*c.user, c.column, c.showServer).toStdString(), c.text);
  }
}

TEST(UserTexts, RestrictionsSchedulesAndPictures) {
  consoletest::EnsureApplication();
  UserRecord u = User("PS1", "amy");
  u.BalanceEnabled = 1;
  u.DenySizeEnabled = 1;
  u.DenyColorEnabled = 1;
  // The list form joins the reasons with a bare comma, while the pane form puts each on its own
  // line, indented by three spaces, with no line break after the last.
  EXPECT_EQ(users::RestrictionText(u, users::Form::List).toStdString(),
            "Limited by Account Balance,By File Size,By Color");
  EXPECT_EQ(users::RestrictionText(u, users::Form::Pane).toStdString(),
            "   Limited by Account Balance\r\n   By File Size\r\n   By Color");
  // The deny flags do not affect the picture: a limited user without a password gets 2, as in the
  // table below.
  EXPECT_EQ(users::ImageIndex(u), 2);

  struct Schedule {
    int schedule, frequency, action;
    double amount;
    const char* list;
    const char* pane;
  };
  // Schedule 0 gives "None" whatever the frequency and amount hold. An unknown schedule such as 9
  // still gives a text, with the unit left empty after the trailing space.
  const Schedule schedules[] = {
      {0, 7, 0, 5, "None", "None"},
      {1, 7, 0, 5, "Add 5.00 every 7 Day(s)", "    Add 5.00\r\n    every 7 Day(s)"},
      {2, 2, 1, 20, "Reset to 20.00 every 2 Week(s)", "    Reset to 20.00\r\n    every 2 Week(s)"},
      {3, 1, 1, 0.5, "Reset to 0.50 every 1 Month(s)", "    Reset to 0.50\r\n    every 1 Month(s)"},
      {9, 1, 0, 1, "Add 1.00 every 1 ", "    Add 1.00\r\n    every 1 "},
  };
  // The same record serves every row, so all four schedule fields are set each time; otherwise a
  // value from the row before would leak in.
  for (const Schedule& s : schedules) {
    u.UpdateSchedule = static_cast<std::uint8_t>(s.schedule);
    u.UpdateFrequency = static_cast<std::uint8_t>(s.frequency);
    u.UpdateBalanceAction = static_cast<std::uint8_t>(s.action);
    u.UpdateBalance = s.amount;
    EXPECT_EQ(users::ScheduleText(u, users::Form::List).toStdString(), s.list);
    EXPECT_EQ(users::ScheduleText(u, users::Form::Pane).toStdString(), s.pane);
  }

  struct Picture {
    int track, stored, balance;
    const char* password;
    int image;
  };
  // The rows fix which state wins: untracked gives 3 and not stored gives 0 even with a limit and
  // a password, then a password (4) beats a limit (2), and 1 is what remains.
  const Picture pictures[] = {
      {0, 1, 1, "x", 3}, {1, 0, 1, "x", 0}, {1, 1, 1, "x", 4}, {1, 1, 1, "", 2}, {1, 1, 0, "", 1},
  };
  for (const Picture& p : pictures) {
    UserRecord r = User("PS1", "p");
    r.TrackPagesEnabled = p.track;
    r.bStored = p.stored;
    r.BalanceEnabled = p.balance;
    r.Password = p.password;
    EXPECT_EQ(users::ImageIndex(r), p.image);
  }
}

// Takes the rows by value, so each case starts from the same insertion order. The comparison
// already includes the direction, so a negative result means "comes first" both ways.
std::vector<std::string> Sorted(std::vector<UserRecord> rows, int column, bool ascending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const UserRecord& a, const UserRecord& b) {
    return users::Compare(a, b, column, ascending, true) < 0;
  });
  std::vector<std::string> names;
  for (const UserRecord& r : rows) names.push_back(r.UserName);
  return names;
}

TEST(UserTexts, SortOrders) {
  consoletest::EnsureApplication();
  std::vector<UserRecord> rows;
  auto add = [&](const char* name, int track, int limited, double balance, int pages) -> UserRecord& {
    UserRecord u = User("PS1", name);
    u.TrackPagesEnabled = track;
    u.BalanceEnabled = limited;
    u.Balance = balance;
    u.TotalPagesPrinted = pages;
    rows.push_back(u);
    return rows.back();
  };
  add("dora", 1, 0, 0, 5);
  add("amy", 1, 1, 3, 7);
  add("Ben", 0, 0, 0, 0);
  add("carl", 1, 1, 9, 7);
  // The returned reference points into the vector and is good only until the next add, so it is
  // used at once.
  add("eve", 1, 0, 0, 1).DenyPagesEnabled = 1;
  add("abe", 0, 0, 0, 0);
  add("fay", 1, 1, 3, 2);

  struct Case {
    int column;
    bool ascending;
    std::vector<std::string> order;
  };
  // Ties in the other columns go by byte order, unlike column 0: ascending by balance, "Ben"
  // precedes "abe" because a capital B is the smaller byte.
  const Case cases[] = {
      // Names: case-insensitive, then byte order for equal texts.
      {0, true, {"abe", "amy", "Ben", "carl", "dora", "eve", "fay"}},
      {0, false, {"fay", "eve", "dora", "carl", "Ben", "amy", "abe"}},
      // Balances: limited users by balance, then unlimited, then no account, in both directions;
      // ties by name in the direction.
      {1, true, {"amy", "fay", "carl", "dora", "eve", "Ben", "abe"}},
      {1, false, {"carl", "fay", "amy", "eve", "dora", "abe", "Ben"}},
      {2, true, {"eve", "fay", "dora", "amy", "carl", "Ben", "abe"}},
      // Restriction texts: users without restrictions read "No Restrictions"; no account last.
      {3, true, {"eve", "amy", "carl", "fay", "dora", "Ben", "abe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + (c.ascending ? " up" : " down"));
    EXPECT_EQ(Sorted(rows, c.column, c.ascending), c.order);
  }

  // An empty text goes after every other in ascending order; a balance that is not a number
  // still gives an order (the sort may not see "less" both ways).
  UserRecord grouped = User("PS1", "gil");
  grouped.Group = "PS1\\Staff";
  UserRecord none = User("PS1", "hal");
  EXPECT_LT(users::Compare(grouped, none, 5, true, true), 0);
  // Empty texts turn round with the direction and come first when descending, unlike users without
  // an account, who stay last.
  EXPECT_GT(users::Compare(grouped, none, 5, false, true), 0);
  UserRecord nan = User("PS1", "ida");
  nan.BalanceEnabled = 1;
  nan.Balance = std::nan("");
  UserRecord one = User("PS1", "jo");
  one.BalanceEnabled = 1;
  one.Balance = 1;
  EXPECT_EQ(users::Compare(nan, one, 1, true, true), -users::Compare(one, nan, 1, true, true));
  // Needed beside the line above, since 0 equals its own negative. A NaN that tied with every
  // balance would make 1 and 3 both equal to it yet not to each other, which a sort cannot order.
  EXPECT_NE(users::Compare(nan, one, 1, true, true), 0);
}

TEST(UserTexts, ProgressThrottle) {
  users::ProgressThrottle t(1000);
  EXPECT_TRUE(t.Due(5000));
  EXPECT_FALSE(t.Due(5999));
  EXPECT_FALSE(t.Due(6000));  // exactly the interval is not more than it
  // A refused call must not restart the interval: 6001 is 1001 after the accepted 5000, but just 1
  // after the refused 6000.
  EXPECT_TRUE(t.Due(6001));
}

}  // namespace
