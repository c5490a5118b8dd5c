/*
 * Gives an untouched database its first billing data, then turns the result into text for an
 * administrator. The set-up first reads what is already there and stops without writing if it
 * finds any group, any user or a price on the defaults row. Otherwise all rows go in within one
 * transaction, and the returned struct records what was added. The description works from that
 * struct alone, so it needs no database and reports only what the set-up recorded.
 */
#include "db/FirstSetUp.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "db/CConfigSet.h"
#include "db/CGroupsSet.h"
#include "db/CPaperTypesSet.h"
#include "db/CPrintersSet.h"
#include "db/CUsersSet.h"
#include "platform/directory/Directory.h"
#include "platform/odbc/SqlText.h"

namespace {

constexpr const char* kUsersGroup = "users";
constexpr double kFirstPrice = 0.10;
constexpr double kFirstBalance = 10.00;
// A job held longer than this (nobody answered its request, or it never reached its decision) is
// let go; without the setting it would wait for ever. Milliseconds: ten minutes.
constexpr const char* kPausedJobCleanupInterval = "600000";

// The paper sizes printers report, in inches, with the price of a greyscale and of a colour page
// (of an inch for the plotter). "Default" prices a page whose size no other type has.
struct PaperType {
  const char* name;
  double width, height, greyscale, colour;
};
// Default and Plotter carry 0 by 0 because they stand for no fixed sheet size.
constexpr PaperType kPaperTypes[] = {
    {"Default", 0, 0, 0.10, 0.30},      {"Letter", 8.5, 11, 0.10, 0.30},  {"Legal", 8.5, 14, 0.12, 0.35},
    {"Executive", 7.25, 10.5, 0.10, 0.30}, {"Tabloid", 11, 17, 0.20, 0.60}, {"A5", 5.83, 8.27, 0.08, 0.25},
    {"A4", 8.27, 11.69, 0.10, 0.30},    {"A3", 11.69, 16.54, 0.20, 0.60}, {"Plotter", 0, 0, 0.05, 0.15},
};

}  // namespace

// Expects the tables to exist with their newest columns: the field counts 24 and 29 used below
// include Password in UserQuotas and MFPLastKnownJob in Printers. An early return leaves every
// member of the result at its default, with done false.
FirstSetUp SetUpNewSite(odbc::Database& db) {
  FirstSetUp out;
  CGroupsSet groups(&db);
  groups.Open();
  const bool anyGroup = !groups.IsEOF();
  CUsersSet users(&db, 24);
  users.Open();
  const bool anyUser = !users.IsEOF();
  CPrintersSet defaults(&db, 29);
  defaults.m_strFilter = "[Printer] = 'DefaultPrinter' AND [PrintServer] = '*'";
  defaults.Open();
  // IsEOF is tested before the price, since without a row there is no price to read. A missing
  // defaults row also ends the set-up, because the price has nowhere to go.
  if (anyGroup || anyUser || defaults.IsEOF() || defaults.m_CostPerPage != 0) return out;
  CPaperTypesSet papers(&db);
  papers.Open();
  const bool anyPaper = !papers.IsEOF();
  papers.Close();
  CConfigSet interval(&db);
  interval.m_strFilter = "[Attribute] = 'nPausedJobCleanupInterval'";
  interval.Open();
  // Decided here and acted on inside the transaction. A row that already exists keeps its value,
  // whatever that is.
  out.intervalSet = interval.IsEOF();
  interval.Close();

  db.BeginTrans();
  try {
    // Keys of local groups read "\\COMPUTER\group", as the service builds them.
    out.groupKey = "\\\\" + platform::GetDirectory()->ComputerName() + "\\" + kUsersGroup;
    // The fields are assigned between AddNew and Update, which writes them as one new row.
    groups.AddNew();
    groups.m_DomainName = "\\\\" + platform::GetDirectory()->ComputerName();
    groups.m_GroupName = kUsersGroup;
    groups.m_TrackPagesEnabled = 1;
    groups.m_TotalPagesPrinted = 0;
    groups.m_BalanceEnabled = 1;
    groups.m_Balance = kFirstBalance;
    groups.m_UpdateLastCompleted = static_cast<odbc::Time>(std::time(nullptr));
    groups.Update();
    // The recordset has stayed open on the DefaultPrinter row since the check above, so Edit
    // changes that row.
    defaults.Edit();
    defaults.m_CostPerPage = kFirstPrice;
    defaults.Update();
    // One existing paper type is enough to skip the whole table, so a site's own list is never
    // mixed with these prices.
    if (!anyPaper)
      for (const PaperType& p : kPaperTypes) {
        // A5, for example, is stored as 5.83 by 8.27 with costs of 0.08 and 0.25 and no duplex
        // discount. Sizes are written with two decimals and costs with three.
        db.ExecuteSQL("INSERT INTO [PaperTypes] ([Name], [Width], [Height], [GreyscaleCost], [ColorCost], "
                      "[DuplexDiscount]) VALUES ('" + odbc::EscapeSqlText(p.name) + "', " +
                      odbc::FormatFixed(p.width, 2) + ", " + odbc::FormatFixed(p.height, 2) + ", " +
                      odbc::FormatFixed(p.greyscale, 3) + ", " + odbc::FormatFixed(p.colour, 3) + ", 0)");
        out.paperTypes.push_back(p.name);
      }
    if (out.intervalSet)
      db.ExecuteSQL(std::string("INSERT INTO [Configuration] ([Attribute], [Data]) VALUES "
                                "('nPausedJobCleanupInterval', '") + kPausedJobCleanupInterval + "')");
    db.CommitTrans();
  } catch (...) {
    // Undoes the group, price, paper types and interval together. The rethrow also drops the
    // half-filled result, so no caller can report rows that were rolled back.
    db.Rollback();
    throw;
  }
  // Set only after the commit, because DescribeFirstSetUp takes it as proof that the rows exist.
  out.done = true;
  out.price = kFirstPrice;
  out.balance = kFirstBalance;
  out.interval = kPausedJobCleanupInterval;
  // Debian puts new accounts in "users"; accounts made otherwise may not be there.
  std::size_t resume = 0;
  std::vector<std::string> names;
  // This lookup writes nothing to the database. It only decides whether the description ends with
  // the hint to add accounts.
  platform::GetDirectory()->EnumGroups("", platform::GroupScope::Local, resume, 100000, names);
  out.usersGroupListed = std::find(names.begin(), names.end(), kUsersGroup) != names.end();
  return out;
}

// Returns no lines when nothing was set up. The paper type and interval lines appear only if those
// rows were added by this run.
std::vector<std::string> DescribeFirstSetUp(const FirstSetUp& s) {
  std::vector<std::string> lines;
  if (!s.done) return lines;
  // Reused for both formatted lines. Each is copied into the vector before the next overwrites it,
  // and snprintf cuts a text longer than 511 characters.
  char buf[512];
  lines.push_back("First set-up of this database, so that jobs are counted, charged and let go:");
  std::snprintf(buf, sizeof buf,
                "  - group row %s (GroupQuotas): a member of the local group \"%s\" gets a user row on the first "
                "job, with page tracking and a balance of %.2f to charge;",
                s.groupKey.c_str(), kUsersGroup, s.balance);
  lines.push_back(buf);
  std::snprintf(buf, sizeof buf,
                "  - price %.2f a page (CostPerPage) on the defaults row \"DefaultPrinter\" (Printers), which every "
                "printer uses until its own row gets CostSettings 1 and a price of its own.",
                s.price);
  lines.push_back(buf);
  if (!s.paperTypes.empty()) {
    std::string names;
    for (const std::string& n : s.paperTypes) names += (names.empty() ? "" : ", ") + n;
    lines.push_back("  - paper types (PaperTypes) for printers charged by paper type: " + names +
                    "; \"Default\" prices a page of a size no other type has, \"Plotter\" an inch of a plotter.");
  }
  if (s.intervalSet)
    lines.push_back("  - nPausedJobCleanupInterval " + s.interval +
                    " (Configuration): a job held ten minutes, because nobody answered the request to confirm it or "
                    "it never reached its decision, is let go.");
  lines.push_back("  Jobs of users in no group with a row follow the setting nUnknownUserJobAction (Configuration): 0 "
                  "cancels them (also when it is not set), 1 holds them, 2 lets them print uncharged.");
  if (!s.usersGroupListed)
    lines.push_back(std::string("  The local group \"") + kUsersGroup + "\" has no members yet: add accounts to it "
                    "(adduser NAME " + kUsersGroup + ").");
  return lines;
}
