#pragma once
// What every recordset of the system shares: the default connect string held in the object
// (empty after construction) and the table's name as default SQL.
#include <ctime>
#include <string>

#include "platform/odbc/Recordset.h"

class ConnectedRecordset : public odbc::Recordset {
 public:
  ConnectedRecordset(odbc::Database* db, const char* table, int fields, unsigned defaultType)
      : odbc::Recordset(db), table_(table) {
    m_nFields = fields;
    m_nDefaultType = defaultType;
  }
  ~ConnectedRecordset() override { Close(); }

  // Stores the connect string; true when it is not empty.
  bool SetDefaultConnect(const std::string& connect) {
    m_strConnect = connect;
    return !m_strConnect.empty();
  }
  std::string GetDefaultConnect() override { return m_strConnect; }
  std::string GetDefaultSQL() override { return "[" + table_ + "]"; }

 protected:
  static odbc::Time Now() { return static_cast<odbc::Time>(std::time(nullptr)); }

  std::string m_strConnect;

 private:
  std::string table_;
};
