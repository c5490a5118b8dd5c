#pragma once
// The printers of this print server and their rows in the Printers table: the local printer list
// (by share name), the exclude file "vxexclude.txt" in the service folder, and the registrar that
// adds rows for new printers from the defaults row, deletes the rows of printers that are gone and
// says which printers to watch.
#include <string>
#include <vector>

// Before the ODBC headers, whose BOOL is a macro.
#include "service/kit/KitTypes.h"
#include "db/CPrintersSet.h"
#include "platform/odbc/Database.h"

class CLocalPrinterList {
 public:
  // Lists this server's printers; TRUE when the list is not empty. A failed listing leaves the
  // list empty and is remembered (ListingFailed), so that nobody takes it for "no printers".
  BOOL Enumerate(const CString& serverKey);
  bool ListingFailed() const { return m_bFailed; }
  DWORD ListingError() const { return m_dwError; }
  const std::vector<CString>& Names() const { return m_names; }

 private:
  std::vector<CString> m_names;
  bool m_bFailed = false;
  DWORD m_dwError = 0;
};

class CPrintersRegistrar {
 public:
  static constexpr const char* kDefaultPrinter = "DefaultPrinter";
  static constexpr const char* kExcludeFileName = "vxexclude.txt";

  // `serverName` null: this computer. Loads this server's rows and the exclude file.
  CPrintersRegistrar(const char* serverName, odbc::Database* db);
  CPrintersRegistrar(const CPrintersRegistrar&) = delete;
  CPrintersRegistrar& operator=(const CPrintersRegistrar&) = delete;

  // The exclude file's full path (it lives in the service folder).
  static std::string ExcludeFilePath();

  BOOL IsExcluded(const CString& name) const;
  void AddFoundPrinter(const CString& name, int flag);
  // A printer that exists but is not watched now (excluded, or its hold check failed for a passing
  // reason): its row is neither made nor counted as an orphan, so it keeps its prices and totals.
  void KeepRow(const CString& name);
  BOOL RegisterPrinters();
  BOOL PurgeOrphanPrinters();
  BOOL IsWatched(const CString& name, int& advancedCounting) const;
  // The printers of this server whose rows say not to watch them, as the rows stand now.
  std::vector<CString> UnwatchedRows();
  void GetDefaults(double& cost, int& logJobs, CString& group, std::int32_t& clientAction);
  static void GetPrinterInfo(const CString& name, CString& displayName, CString& driverName);

  const CString& ServerKey() const { return m_serverKey; }
  const std::vector<CString>& ExcludeList() const { return m_excludeList; }

 private:
  struct Entry {
    CString name;
    int value;
  };
  std::string ServerFilter() const;
  // Positions the recordset on this server's first row, read afresh.
  void ReadServerRows();

  odbc::Database* m_db;
  CPrintersSet m_set;
  CString m_serverKey;
  std::vector<Entry> m_found;
  std::vector<Entry> m_orphans;
  std::vector<Entry> m_watch;
  std::vector<CString> m_keep;
  std::vector<CString> m_excludeList;
};
