/*
 * Ties the Attribute and Data columns to two strings, through which CConfigData reads each
 * setting's row and writes a changed or new one.
 */
#pragma once
// Configuration: one row per setting.
#include "db/ConnectedRecordset.h"

class CConfigSet : public ConnectedRecordset {
 public:
  explicit CConfigSet(odbc::Database* db) : ConnectedRecordset(db, "Configuration", 2, dynaset) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Text("[Attribute]", m_Attribute);
    fx.Text("[Data]", m_Data);
  }
  std::string m_Attribute;
  std::string m_Data;
};
