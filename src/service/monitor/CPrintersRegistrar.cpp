/*
 * Reconciles the spooler's printer list with this server's rows in the database and works out
 * which printers to watch. The caller first reports each printer through AddFoundPrinter or
 * KeepRow. RegisterPrinters then sorts them against the rows into watched printers, orphans and
 * new rows, after which PurgeOrphanPrinters and IsWatched have their lists. The row methods share
 * the single recordset m_set and change its filter, so a walk over it cannot be resumed after
 * calling another of them. Database exceptions are caught and logged here rather than passed on.
 */
#include "service/monitor/CPrintersRegistrar.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/ScopedTransaction.h"
#include "platform/odbc/SqlText.h"
#include "platform/spooler/Spooler.h"
#include "service/kit/DebugLog.h"
#include "service/kit/ServiceFolder.h"
#include "service/kit/ServiceUtil.h"

namespace sp = platform::spooler;

namespace {
bool SameNoCase(const CString& a, const CString& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Names compare without case in the database; the rows are matched the same way, so that a row
// whose spelling differs from the spooler's is kept rather than deleted and made anew.
bool IsDefaultsRow(const CString& name) { return SameNoCase(name, CPrintersRegistrar::kDefaultPrinter); }
}  // namespace

// Takes a printer's share name when it has one and its printer name otherwise. FALSE covers both a
// failed listing and an empty one, so callers that act on missing printers must ask ListingFailed
// to tell the two apart.
BOOL CLocalPrinterList::Enumerate(const CString& /*serverKey: the spooler lists this server's own*/) {
  m_names.clear();
  m_bFailed = false;
  m_dwError = 0;
  std::vector<sp::PrinterInfo2> printers;
  if (!sp::EnumPrinters(printers)) {
    m_bFailed = true;
    m_dwError = sp::GetLastError();
    return FALSE;
  }
  for (const sp::PrinterInfo2& p : printers) {
    if (!p.shareName.empty()) {
      m_names.push_back(p.shareName);
      continue;
    }
    const CString& name = p.printerName;
    if (name.empty()) continue;
    // A search limited to position 0 is a prefix test. For \\srv\Laser the next backslash after
    // position 2 is at 5, so Laser is stored; without a further backslash the name stays whole.
    if (name.rfind("\\\\", 0) == 0) {
      auto slash = name.find('\\', 2);
      m_names.push_back(slash == CString::npos ? name : name.substr(slash + 1));
    } else {
      m_names.push_back(name);
    }
  }
  return m_names.empty() ? FALSE : TRUE;
}

CPrintersRegistrar::CPrintersRegistrar(const char* serverName, odbc::Database* db) : m_db(db), m_set(db, 29) {
  // The key gets the form with two leading backslashes, so PS1 becomes \\PS1, while a name that
  // already starts with a backslash is taken as it is. Null and empty both mean this computer.
  if (serverName && *serverName)
    m_serverKey = serverName[0] == '\\' ? CString(serverName) : "\\\\" + CString(serverName);
  else
    m_serverKey = GetComputerNameString(1);
  try {
    m_set.m_strFilter = ServerFilter();
    m_set.Open();
  } catch (const odbc::DbException& e) {
    FormatDbException("CPrintersRegistrar::CPrintersRegistrar", e);
  }
  std::ifstream in(ExcludeFilePath(), std::ios::binary);
  if (!in) return;
  DebugLog("   CPrintersRegistrar::CPrintersRegistrar loading vxexclude.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  // Carriage returns and line feeds both end an entry and runs of them are skipped, so
  // "A\r\n\r\nB" gives just A and B. Blanks are not trimmed: a line with a trailing space excludes
  // only a printer whose name ends in that space.
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    if (pos >= text.size()) break;
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    m_excludeList.push_back(text.substr(pos, end - pos));
    pos = end;
  }
}

std::string CPrintersRegistrar::ExcludeFilePath() {
  return GetServiceFolder(ServiceFileKind::Config) + "/" + kExcludeFileName;
}

// The filter is set again on each call because GetDefaults narrows it to a single defaults row.
void CPrintersRegistrar::ReadServerRows() {
  m_set.m_strFilter = ServerFilter();
  if (m_set.IsOpen())
    m_set.Requery();
  else
    m_set.Open();
}

// The key is escaped because it stands inside a quoted SQL literal, where a bare apostrophe would
// end the text early.
std::string CPrintersRegistrar::ServerFilter() const {
  return "[PrintServer] = '" + odbc::EscapeSqlText(m_serverKey) + "'";
}

BOOL CPrintersRegistrar::IsExcluded(const CString& name) const {
  for (const CString& line : m_excludeList)
    if (SameNoCase(line, name)) return TRUE;
  return FALSE;
}

// For a new printer the flag becomes the advanced counting value that IsWatched reports; for one
// that already has a row, the row's own value is used instead.
void CPrintersRegistrar::AddFoundPrinter(const CString& name, int flag) { m_found.push_back({name, flag}); }

void CPrintersRegistrar::KeepRow(const CString& name) { m_keep.push_back(name); }

// Works by elimination. With A and B found and rows for a and C, row a matches A, which is watched
// if the row says so and leaves m_found; C becomes an orphan unless KeepRow named it; B is left
// over and gets a new row.
BOOL CPrintersRegistrar::RegisterPrinters() {
  try {
    ReadServerRows();
    for (; !m_set.IsEOF(); m_set.MoveNext()) {
      const CString name = m_set.m_Printer;
      if (IsDefaultsRow(name)) continue;
      auto it = std::find_if(m_found.begin(), m_found.end(), [&](const Entry& e) { return SameNoCase(e.name, name); });
      if (it != m_found.end()) {
        // Watched under the spooler's spelling: that is the name the trap asks about.
        if (m_set.m_Watch) m_watch.push_back({it->name, m_set.m_AdvancedCounting});
        // Matched printers must leave the list even when they are not watched, since whatever
        // remains after the walk is inserted as new.
        m_found.erase(it);
      } else if (std::none_of(m_keep.begin(), m_keep.end(), [&](const CString& k) { return SameNoCase(k, name); })) {
        m_orphans.push_back({name, m_set.m_AdvancedCounting});
      }
    }
    if (m_found.empty()) return TRUE;

    double cost = 1.0;
    int logJobs = 0;
    CString group;
    std::int32_t clientAction = 0;
    // Must follow the walk, because it moves m_set to another filter. The values set above survive
    // only if reading the defaults throws.
    GetDefaults(cost, logJobs, group, clientAction);
    // The spooler is asked before the transaction, which then holds the database only for the writes.
    std::vector<std::pair<CString, CString>> infos;
    for (const Entry& e : m_found) {
      CString display, driver;
      GetPrinterInfo(e.name, display, driver);
      infos.emplace_back(display, driver);
    }
    // All new rows in one transaction: one commit for a server's queues, not one per queue.
    odbc::ScopedTransaction transaction(*m_db);
    for (std::size_t i = 0; i < m_found.size(); ++i) {
      m_set.AddNew();
      m_set.m_Printer = m_found[i].name;
      m_set.m_PrintServer = m_serverKey;
      m_set.m_CostPerPage = cost;
      m_set.m_LogJobs = logJobs;
      m_set.m_Group = group;
      m_set.m_ClientAction = clientAction;
      m_set.m_TotalPagesPrinted = 0;
      m_set.m_Watch = 1;
      m_set.m_AdvancedCounting = 1;
      m_set.m_DenyColorEnabled = 0;
      m_set.m_DisplayName = infos[i].first;
      m_set.m_DriverType = infos[i].second;
      m_set.Update();
    }
    transaction.Commit();
    // Reached only after the commit, so a printer whose row could not be written is not reported
    // as watched.
    m_watch.insert(m_watch.end(), m_found.begin(), m_found.end());
    m_found.clear();
  } catch (const odbc::DbException& e) {
    FormatDbException("PrinterRegistrar::RegisterPrinters", e);
  }
  return TRUE;
}

// This server's own defaults row wins over the one stored for server "*". If neither exists, the
// fixed values below apply, with a cost of 0.05 per page.
void CPrintersRegistrar::GetDefaults(double& cost, int& logJobs, CString& group, std::int32_t& clientAction) {
  try {
    for (const CString& server : {m_serverKey, CString("*")}) {
      m_set.m_strFilter = "[PrintServer] = '" + odbc::EscapeSqlText(server) + "' AND [Printer] = '" +
                          odbc::EscapeSqlText(kDefaultPrinter) + "'";
      if (m_set.IsOpen())
        m_set.Requery();
      else
        m_set.Open();
      if (!m_set.IsEOF()) {
        cost = m_set.m_CostPerPage;
        logJobs = m_set.m_LogJobs;
        group = m_set.m_Group;
        clientAction = m_set.m_ClientAction;
        return;
      }
    }
    cost = 0.05;
    logJobs = 0;
    clientAction = 0;
    group.clear();
  } catch (const odbc::DbException& e) {
    FormatDbException("PrintersRegistrar::GetDefaults", e);
  }
}

// Both names stay empty when the printer cannot be opened or queried; a new row is then still
// made, with blank display and driver names.
void CPrintersRegistrar::GetPrinterInfo(const CString& name, CString& displayName, CString& driverName) {
  displayName.clear();
  driverName.clear();
  sp::HANDLE h = nullptr;
  if (!sp::OpenPrinter(name, &h, sp::PRINTER_ACCESS_USE)) return;
  sp::PrinterInfo2 info;
  if (sp::GetPrinter(h, info)) {
    displayName = info.printerName;
    driverName = info.driverName;
  }
  sp::ClosePrinter(h);
}

// Needs the orphan list that RegisterPrinters built, and reads the rows afresh because GetDefaults
// may have left m_set on another filter.
BOOL CPrintersRegistrar::PurgeOrphanPrinters() {
  if (m_orphans.empty()) return TRUE;
  try {
    ReadServerRows();
    for (; !m_set.IsEOF(); m_set.MoveNext()) {
      const CString name = m_set.m_Printer;
      if (IsDefaultsRow(name)) continue;
      // An exact comparison is enough here: the orphan names were copied from these same rows, not
      // from the spooler.
      bool orphan = std::any_of(m_orphans.begin(), m_orphans.end(), [&](const Entry& e) { return e.name == name; });
      if (orphan) m_set.Delete();
    }
  } catch (const odbc::DbException& e) {
    FormatDbException("CPrintersRegistrar::PurgeOrphanPrinters()", e);
  }
  return TRUE;
}

// Compares with case, so callers must pass the spelling given to AddFoundPrinter, which is the one
// m_watch holds. On FALSE advancedCounting is left unchanged.
BOOL CPrintersRegistrar::IsWatched(const CString& name, int& advancedCounting) const {
  for (const Entry& e : m_watch) {
    if (e.name == name) {
      advancedCounting = e.value;
      return TRUE;
    }
  }
  return FALSE;
}

// A database error ends the walk early, and the result then holds only the names read before it.
std::vector<CString> CPrintersRegistrar::UnwatchedRows() {
  std::vector<CString> out;
  try {
    ReadServerRows();
    for (; !m_set.IsEOF(); m_set.MoveNext())
      if (!m_set.m_Watch && !IsDefaultsRow(m_set.m_Printer)) out.push_back(m_set.m_Printer);
  } catch (const odbc::DbException& e) {
    FormatDbException("CPrintersRegistrar::UnwatchedRows", e);
  }
  return out;
}
