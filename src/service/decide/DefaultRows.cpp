// Printer and user rows: the lookups, and rows made from the "DefaultPrinter" row and from the
// user's best matching group.
#include "service/decide/CJobDecisions.h"

#include <algorithm>
#include <stdexcept>

#include "db/CGroupsSet.h"
#include "db/DbHelpers.h"
#include "platform/directory/Directory.h"
#include "service/kit/DebugLog.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/ServiceUtil.h"

// Positions the handler's shared printer and user recordsets on the rows a decision needs, adding
// a row where none exists. A lookup comes first; a missing printer row is copied from the defaults
// row, a missing user row from the group row chosen by the keys of the group lookup, for which
// LocalGroupKeys is the starting choice. A new row is written and then read back through its own
// filter, so callers find the set as after a plain lookup. A failed lookup is noted and thrown,
// while a failure during the insert is noted as a write failure and answered with false.
std::vector<std::string> LocalGroupKeys(const std::string& user) {
  std::vector<std::string> groups, keys;
  auto directory = platform::GetDirectory();
  unsigned rc = directory->UserGroups(directory->ComputerName(), user, platform::GroupScope::Local, groups);
  // kNetMoreData still brings usable groups, so a partial list is accepted. Other codes give no
  // keys, and the user then matches no group.
  if (rc != platform::kNetSuccess && rc != platform::kNetMoreData) {
    DebugLog("ERROR: JTH::FindDefaultsForUser - Error reading Local Groups: %d", static_cast<int>(rc));
    return keys;
  }
  // The keys must have the form FindDefaultsForUser builds from a group row, domain, backslash,
  // group: the group staff on the computer HALL gives \\HALL\staff.
  const CString prefix = CJobDecisions::LocalServerName() + "\\";
  for (const auto& group : groups) keys.push_back(prefix + group);
  return keys;
}

// Printer rows are stored and searched under this value, so rows made before a change of the
// computer's name are no longer found.
CString CJobDecisions::LocalServerName() { return "\\\\" + platform::GetDirectory()->ComputerName(); }

// SetGroupLookup can replace this lookup; an empty function counts as a user without groups.
CJobDecisions::CJobDecisions() : m_groupLookup(LocalGroupKeys) {}

bool CJobDecisions::FindPrinterRecord(CJobTrapHandler& handler, const CString& printer) {
  CPrintersSet& set = handler.PrinterSet();
  const CString server = LocalServerName();
  try {
    if (set.IsOpen()) set.Close();
    // Both columns are needed, since one printer name can exist under several print servers.
    set.m_strFilter = "[Printer] = '" + CJobTrapHandler::QuoteForSql(printer) + "' AND [PrintServer] = '" +
                      CJobTrapHandler::QuoteForSql(server) + "'";
    set.Open();
    if (!set.IsEOF()) return true;
  } catch (const odbc::DbException& e) {
    // A row that cannot be read is not a missing one: nothing may be decided (or made) from it.
    handler.NoteDatabaseFailure("JTH::FindPrinterRecord", e);
    throw;
  }
  const DWORD id = handler.CurrentJobId();
  DebugLog("  JTH::FindPrinterRecord - %d - Printer: %s, No Record Found", id, CJobTrapHandler::QuoteForSql(printer).c_str());
  // The set must still be open here: FindDefaultsForPrinter only requeries it and returns false on
  // a closed one.
  if (!FindDefaultsForPrinter(handler, printer, server)) return false;
  DebugLog("  JTH::FindPrinterRecord - %d - Printer: %s, Created Printer Record", id,
           CJobTrapHandler::QuoteForSql(printer).c_str());
  return true;
}

bool CJobDecisions::FindDefaultsForPrinter(CJobTrapHandler& handler, const CString& printer, const CString& server) {
  CPrintersSet& set = handler.PrinterSet();
  // Turns true after the final Open. An exception before that, even one after Update, is noted as
  // a write failure and gives false.
  bool reopened = false;
  try {
    set.m_strFilter = "[Printer] = 'DefaultPrinter'";
    if (!set.IsOpen()) return false;
    if (!set.Requery()) return false;
    // Without a defaults row there is nothing to copy.
    if (set.IsEOF()) {
      DebugLog("  ERROR: JTH::FindDefaultsForPrinter - no DefaultPrinter row");
      // With the set closed, LogJob writes no row and PriceFromRows falls back to the defaults
      // set.
      set.Close();
      return false;
    }
    // AddNew starts the new record in these same members, so the defaults are held in locals
    // first.
    auto costPerPage = set.m_CostPerPage;
    auto logJobs = set.m_LogJobs;
    auto denySize = set.m_DenySizeEnabled;
    auto denySizeBytes = set.m_DenySizeBytes;
    auto denyExt = set.m_DenyExtensionsEnabled;
    auto denyExtList = set.m_DenyExtensionsList;
    auto denyPages = set.m_DenyPagesEnabled;
    auto denyPagesCount = set.m_DenyPagesCount;
    auto printerType = set.m_PrinterType;
    auto denyColor = set.m_DenyColorEnabled;
    set.AddNew();
    set.m_Printer = printer;
    set.m_PrintServer = server;
    set.m_TotalPagesPrinted = 0;
    // The cost settings, paper prices and duplex discount are not copied: while a row's
    // m_CostSettings is 0, PriceFromRows takes them from the defaults row.
    set.m_CostPerPage = costPerPage;
    set.m_LogJobs = logJobs;
    set.m_DenySizeEnabled = denySize;
    set.m_DenySizeBytes = denySizeBytes;
    set.m_DenyExtensionsEnabled = denyExt;
    set.m_DenyExtensionsList = denyExtList;
    set.m_DenyPagesEnabled = denyPages;
    set.m_DenyPagesCount = denyPagesCount;
    set.m_PrinterType = printerType;
    set.m_DenyColorEnabled = denyColor;
    set.Update();
    set.Close();
    // The filter still names DefaultPrinter, so it is changed before the new row is read back.
    set.m_strFilter = "[Printer] = '" + CJobTrapHandler::QuoteForSql(printer) + "' AND [PrintServer] = '" +
                      CJobTrapHandler::QuoteForSql(server) + "'";
    set.Open();
    reopened = true;
    return !set.IsEOF();
  } catch (const odbc::DbException& e) {
    if (!reopened) handler.NoteWriteFailure("JTH::FindDefaultsForPrinter", e);
    return reopened;
  }
}

// Uses a set of its own, so that the defaults stay readable beside the printer's row. A missing
// row is no error: the set is then at its end, which PriceFromRows checks.
void CJobDecisions::ReadDefaultPrinterRow(CJobTrapHandler& handler) {
  CPrintersSet& set = handler.DefaultPrinterSet();
  try {
    if (set.IsOpen()) set.Close();
    set.m_strFilter = "[Printer] = 'DefaultPrinter'";
    set.Open();
  } catch (const odbc::DbException& e) {
    // Prices and new printer rows come from this row: a decision cannot go on without it.
    handler.NoteDatabaseFailure("JTH::ReadDefaultPrinterRow", e);
    throw;
  }
}

// On success `name` takes the spelling stored in the row. Custom users skip the account check and
// never get a row made from groups.
bool CJobDecisions::FindUserRecord(CJobTrapHandler& handler, CString& name, bool custom) {
  CUsersSet& users = handler.UsersSet();
  bool found = false;
  try {
    if (users.IsOpen()) users.Close();
    users.m_strFilter = "[UserName] = '" + CJobTrapHandler::QuoteForSql(name) + "'";
    users.Open();
    found = !users.IsEOF();
    // Names compare without case in the database: the row of exactly this name comes first.
    if (found && users.m_UserName != name) {
      // With the rows BOB and bob, the owner bob gets the second. If no spelling fits exactly, the
      // set goes back to the first row, which must then pass the account check below.
      for (users.MoveNext(); !users.IsEOF() && users.m_UserName != name;) users.MoveNext();
      if (users.IsEOF()) users.MoveFirst();
    }
  } catch (const odbc::DbException& e) {
    // Not "no row": a row made from the groups now would stand beside the one that exists.
    handler.NoteDatabaseFailure("JTH::FindUserRecord", e);
    throw;
  }
  if (found && !custom && users.m_UserName != name && OtherAccount(name, users.m_UserName)) {
    // "PrUpper" and "prupper" are two accounts here but one name to the database: neither is
    // charged for the other. The one without a row of its own is a user without a row.
    const CString row = users.m_UserName;
    // The row's name is copied before closing because the messages need it; closing keeps later
    // code from reading or charging the other account's row.
    users.Close();
    DebugLog("  JTH::FindUserRecord - %d - Owner: %s, the row %s is another account's", handler.CurrentJobId(),
             name.c_str(), row.c_str());
    CJobTrapHandler::ReportHandlerEvent(
        kEvtUserRowOfAnotherAccount,
        "job " + std::to_string(handler.CurrentJobId()) + " of " + name + " on " + handler.GetPrinterName(),
        "the user row " + row + " belongs to the account " + row +
            ", whose name differs only in case; the job is not charged to it and is treated as one of a user "
            "without a row");
    return false;
  }
  if (found) {
    name = users.m_UserName;
    return true;
  }
  if (custom) return false;
  if (FindDefaultsForUser(handler, name)) {
    DebugLog("  JTH::FindUserRecord - %d - Owner: %s, Created User Record", handler.CurrentJobId(), name.c_str());
    return true;
  }
  return false;
}

// True when the row's name is an account and the user's is either unknown or has another id. With
// the ids 1001 for prupper and 1002 for PrUpper it is true; the same id for both gives false.
bool CJobDecisions::OtherAccount(const CString& user, const CString& rowName) {
  // A row typed by hand in another case ("Bob" for the account bob) names no account of its own.
  unsigned mine = 0, theirs = 0;
  auto directory = platform::GetDirectory();
  return directory->AccountId(rowName, theirs) && (!directory->AccountId(user, mine) || mine != theirs);
}

// Chooses one group in a first pass, keeping only its id, then copies that group's row into a new
// user row. Without a matching group it returns false and adds nothing.
bool CJobDecisions::FindDefaultsForUser(CJobTrapHandler& handler, CString& name) {
  DebugLog("     JTH::FindDefaultsForUser - %d - New Entry: %s", handler.CurrentJobId(), name.c_str());
  std::vector<std::string> keys = m_groupLookup ? m_groupLookup(name) : std::vector<std::string>{};
  CGroupsSet groups(&handler.Database());
  groups.SetDefaultConnect("ODBC;DSN=Varnholt");
  bool chosen = false;
  std::int32_t chosenId = 0;
  double chosenBalance = 0;
  try {
    groups.Open();
    for (; !groups.IsEOF(); groups.MoveNext()) {
      std::string key = groups.m_DomainName + "\\" + groups.m_GroupName;
      DebugLog("JTH::FindDefaultsForUser, enumgroup: %s\r\n", key.c_str());
      // This comparison is exact, case included, unlike the database's own comparison of names.
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
      // A matching group with balances off wins at once, whatever was chosen before it.
      if (!groups.m_BalanceEnabled) {
        chosen = true;
        chosenId = groups.m_GroupID;
        break;
      }
      // Otherwise the highest balance wins: of 5, 20 and 20 the first 20 is kept. Testing `chosen`
      // lets a first match with a balance of 0 or less count too.
      if (!chosen || groups.m_Balance > chosenBalance) {
        chosen = true;
        chosenId = groups.m_GroupID;
        chosenBalance = groups.m_Balance;
      }
      DebugLog("JTH::FindDefaultsForUser *****Found a Match: %s", key.c_str());
    }
  } catch (const odbc::DbException& e) {
    handler.NoteDatabaseFailure("JTH::FindDefaultsForUser", e);
    // FindUserRecord calls this outside its own try block, so the exception passes through to its
    // caller.
    throw std::runtime_error("Error opening database");
  }
  if (!chosen) return false;
  DebugLog("ERROR: JTH::FindDefaultsForUser - Name used: %s", name.c_str());

  CUsersSet& users = handler.UsersSet();
  bool reopened = false;
  try {
    groups.Close();
    // The loop has moved past the chosen row, so it is read again by id; if it has gone meanwhile,
    // no user row is made.
    groups.m_strFilter = "[GroupID] = " + std::to_string(chosenId);
    groups.Open();
    if (groups.IsEOF()) return false;
    if (users.IsOpen()) users.Close();
    users.m_strFilter.clear();
    // Only to add the row: none of the table's rows is read.
    users.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::appendOnly);
    users.AddNew();
    users.m_UserName = name;
    users.m_DomainName = LocalServerName();
    users.m_Group = groups.m_DomainName + "\\" + groups.m_GroupName;
    users.m_Password.clear();
    users.m_UpdateLastCompleted = static_cast<odbc::Time>(std::time(nullptr));
    // The settings and the starting balance are copied once; nothing here carries later changes of
    // the group over to the user's row.
    users.m_BalanceEnabled = groups.m_BalanceEnabled;
    users.m_TrackPagesEnabled = groups.m_TrackPagesEnabled;
    users.m_DenySizeEnabled = groups.m_DenySizeEnabled;
    users.m_DenySizeBytes = groups.m_DenySizeBytes;
    users.m_DenyExtensionsEnabled = groups.m_DenyExtensionsEnabled;
    users.m_DenyExtensionsList = groups.m_DenyExtensionsList;
    users.m_DenyPagesEnabled = groups.m_DenyPagesEnabled;
    users.m_DenyPagesCount = groups.m_DenyPagesCount;
    users.m_Balance = groups.m_Balance;
    users.m_UpdateBalance = groups.m_UpdateBalance;
    users.m_UpdateBalanceAction = groups.m_UpdateBalanceAction;
    users.m_UpdateFrequency = groups.m_UpdateFrequency;
    users.m_UpdateFrequencySpecific = groups.m_UpdateFrequencySpecific;
    users.m_UpdateSchedule = groups.m_UpdateSchedule;
    users.m_UpdateTimeOfDay = groups.m_UpdateTimeOfDay;
    users.m_DenyColorEnabled = groups.m_DenyColorEnabled;
    users.Update();
    users.Close();
    // The filter uses the same domain and name as were just written, so a row of that name under
    // another domain is not taken for the new one.
    users.m_strFilter = "[DomainName] = '" + CJobTrapHandler::QuoteForSql(LocalServerName()) + "' AND [UserName] = '" +
                        CJobTrapHandler::QuoteForSql(name) + "'";
    users.Open();
    reopened = true;
    DebugLog("JTH::FindDefaultsForUser - Created account for %s\\%s", LocalServerName().c_str(), name.c_str());
    return !users.IsEOF();
  } catch (const odbc::DbException& e) {
    if (!reopened) handler.NoteWriteFailure("JTH::FindDefaultsForUser", e);
    return reopened;
  }
}
