#pragma once
// _DB_STATS: schema information; the row "DB_VERSION" holds the schema version.
#include "db/ConnectedRecordset.h"

class CDBVer : public ConnectedRecordset {
 public:
  explicit CDBVer(odbc::Database* db) : ConnectedRecordset(db, "_DB_STATS", 2, snapshot) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Text("[Attribute]", m_Attribute);
    fx.Text("[Data]", m_Data);
  }
  std::string m_Attribute;
  std::string m_Data;
};
