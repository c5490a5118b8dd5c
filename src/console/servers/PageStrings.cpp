/*
 * Keeps the wording of the accounts, print servers and database maintenance pages in one map from
 * number to UTF-8 literal and turns an entry into a QString on request. The map is built on the
 * first call and only read after that, so later calls share it. Texts with %1 or %2 come back with
 * those places unfilled, and the caller has to put the values in, for example with QString::arg.
 * Line breaks inside a text, \r\n in some and a bare \n in others, are passed on as they stand.
 */
#include "console/servers/PageStrings.h"

#include <map>

namespace pagestr {

// Looks the number up by value alone: 57468 gives "Yes", while 1, which has no entry, gives a null
// QString that shows as nothing instead of raising an error.
QString Load(int id) {
  // A function-local static is initialised once even if several threads make the first call
  // together. The entries may stand in any order because std::map sorts them, but a number listed
  // twice would keep just one of its texts, with no error.
  static const std::map<int, const char*> table = {
      // accounts page
      {57351, "Client Billing"},
      {57352, "Account Name"},
      {57379, "Account Expense"},
      {57353, "Pages Printed"},
      {57628, "Security"},
      {32821, "No Account"},
      {57562, "Password enabled"},
      {57496, "Account Tasks"},
      {57509, "Account Details"},
      {57500, "No Account Selected"},
      {57501, "Select a printer on the right hand side, or, select 'Create Account' above."},
      {57497, "Account Expense: %1\r\nPages\\Inches Printed: %2"},
      {57442, "No Data Found"},
      {57502, "Multiple Account Selection"},
      {57503, "You can perform operations on all of the selected accounts.  Select an action above"},
      {57510, "New Account"},
      {57410, "You must enter the new account name."},
      {57411,
       "The name you entered already exists as a account. Please use a different name if this is a new account."},
      {57454, "Please select an item"},
      {57491, "Please select a single account to edit"},
      {57493, "Reset Account Info"},
      {57495, "Are you sure you want to reset the Expense and Pages Printed counters for %1"},
      {57494,
       "Are you sure you want to reset the Account Expense and Pages Printed counters for the selected accounts?"},
      {57492, "Selected Accounts"},
      {32818, "Delete Account"},
      {32822, "Are you sure you want to delete this account?"},
      {32823, "Are you sure you want to delete these accounts?"},
      {57490, "Edit Account for %1"},
      // print servers page
      {32835, "Print Servers"},
      {32836, "Server Name"},
      {32837, "Status"},
      {32849, "Master"},
      {57468, "Yes"},
      {57469, "No"},
      {57514, "Running"},
      {57515, "Stopped"},
      {57516, "Not Installed"},
      {57517, "Unknown"},
      {57518, "Error starting Service: %1"},
      {57519, "Server Tasks"},
      {57520, "Server Details"},
      {57521, "No Server Selected"},
      {57522, "Select a server on the right hand side."},
      {57523, "Multiple Server Selection"},
      {57524, "Select a single server to perform actions"},
      {57525, "\r\nThe service is running."},
      {57528, "\r\nThe service is stopped."},
      {57529, "\r\nThe Service is not installed"},
      {57543,
       "This is the master server for this database.  This means this server will process scheduled updates for "
       "this database.  Databases should have only one master server."},
      {57556,
       "This is not the Master server for this database.  This server will not process schedule updates for this "
       "database."},
      // database maintenance
      {57407, "There are %1 orphaned users."},
      {57408, "There are %1 orphaned groups."},
      {57600, "Warning"},
      {57601,
       "Verify these users no longer belong to Active Directory before deleting.\nThis will remove the selected "
       "users from the database."},
      {57602,
       "Verify these User Groups no longer belong to Active Directory before deleting.\nThis will remove the "
       "selected User Groups from the database."},
      {57603, "Are sure you want to purge all of the print transactions?"},
      {57604, "Are you sure you want to purge all print transactions before %1?"},
  };
  auto it = table.find(id);
  // fromUtf8 makes a QString of its own, so a caller may change the result without touching the
  // table.
  return it == table.end() ? QString() : QString::fromUtf8(it->second);
}

}  // namespace pagestr
