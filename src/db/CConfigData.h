#pragma once
// The in-memory cache of the Configuration table: one value per setting, loaded on first use,
// written through at once by the setters. Setting names carry their type as a prefix (n, b, s).
#include <string>
#include <unordered_map>

#include "db/CScopedDbLock.h"
#include "platform/odbc/Database.h"

namespace odbc {
class DbException;
}

class CConfigData {
 public:
  CConfigData();
  virtual ~CConfigData();
  CConfigData(const CConfigData&) = delete;
  CConfigData& operator=(const CConfigData&) = delete;

  // The connect string given to the recordsets ("ODBC;DSN=Varnholt" in every owner).
  bool SetDataSource(const std::string& connect);
  bool Clear();
  // Loads read through this open connection instead of one of their own; null: their own.
  void UseConnection(odbc::Database* db) { m_pConnection = db; }
  // How a read that fails ends. By default (the service) a database exception passes to the
  // caller and the cache stays empty and not loaded: it tells the service that the database
  // went away. Kept (the console), nothing throws: a failed read leaves the values read before
  // (and the loaded flag) as they were, LastError() says why, and a getter of a cache that was
  // never read answers "" without trying again until the next Load. The console's reads also
  // wait at most a second for a database another program holds, so no window waits for it.
  void KeepValuesOnFailure(bool keep) { m_bKeep = keep; }
  // Reads the whole table. False at once when another thread is loading.
  bool Load();
  bool IsLoaded();
  // The database's words for the last load that failed; "" after one that went through.
  std::string LastError();

  // Loads first when not loaded; a missing setting reads as empty text, 0 or off.
  std::string GetString(const std::string& name);
  int GetInt(const std::string& name);
  double GetDouble(const std::string& name);
  int GetBool(const std::string& name);

  // Write the row at once; the cached value changes only when the row was written.
  bool SetString(const std::string& name, const std::string& value);
  bool SetInt(const std::string& name, int value);
  bool SetDouble(const std::string& name, double value);
  bool SetBool(const std::string& name, int value);

 protected:
  // Reads every row into `into`; false when the table could not be opened. Throws the
  // database's exception.
  virtual bool _ReadConfigFromDB(std::unordered_map<std::string, std::string>& into);
  bool _UpdateConfigDBEntry(const std::string& name, const std::string& value);

 private:
  std::string DatabaseConnect() const;

  CCriticalSection m_csData;  // the map, the loaded flag and every database routine
  CCriticalSection m_csLoad;  // held for a whole load, so loads do not overlap
  bool m_bLoaded = false;
  bool m_bKeep = false;
  bool m_bTried = false;  // a load was tried since the last Clear (kept values only)
  std::unordered_map<std::string, std::string> m_values;
  std::string m_strConnect;
  std::string m_lastError;
  odbc::Database* m_pConnection = nullptr;
};
