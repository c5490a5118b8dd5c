#pragma once
// What a new site needs before its jobs are counted, charged and let go, made wherever a database
// is made (haldsetup, the console's first start): a group row from which the users get their
// rows, a price on the defaults row, the paper types with their page prices (the "Default" type
// prices pages of a size no type has, "Plotter" the inches of a plotter), and the interval after
// which a held job is let go. Only on a database nobody has set up yet: no group or user rows,
// the defaults row still without a price.
#include <string>
#include <vector>

#include "platform/odbc/Database.h"

struct FirstSetUp {
  bool done = false;  // false: the database was set up before, nothing was written
  std::string groupKey;              // the group row made ("\\COMPUTER\users")
  double price = 0;                  // the price put on the defaults row
  double balance = 0;                // the group's balance
  std::vector<std::string> paperTypes;  // the paper types added (none when the table had rows)
  bool intervalSet = false;          // nPausedJobCleanupInterval was missing and is set
  std::string interval;              // its value, in milliseconds
  bool usersGroupListed = true;      // the local group "users" exists on this computer
};

// Sets a new site up, all or nothing. Throws odbc::DbException.
FirstSetUp SetUpNewSite(odbc::Database& db);
// What was set up, in lines for an administrator to read.
std::vector<std::string> DescribeFirstSetUp(const FirstSetUp& setUp);
