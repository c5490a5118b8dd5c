#pragma once
// The in-memory cache of the Configuration table: one value per setting, loaded on first use,
// written through at once by the setters. Setting names carry their type as a prefix (n, b, s).
#include <string>
#include <unordered_map>

#include "db/CScopedDbLock.h"
#include "platform/odbc/Database.h"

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
  // Reads the whole table. False at once when another thread is loading. A database exception
  // passes to the caller; the cache then stays empty and not loaded.
  bool Load();
  bool IsLoaded();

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
  virtual bool _ReadConfigFromDB();
  bool _UpdateConfigDBEntry(const std::string& name, const std::string& value);

 private:
  std::string DatabaseConnect() const;

  CCriticalSection m_csData;  // the map, the loaded flag and every database routine
  CCriticalSection m_csLoad;  // held for a whole load, so loads do not overlap
  bool m_bLoaded = false;
  std::unordered_map<std::string, std::string> m_values;
  std::string m_strConnect;
  odbc::Database* m_pConnection = nullptr;
};
