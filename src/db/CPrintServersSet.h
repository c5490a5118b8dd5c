/*
 * Maps a print server's row onto three members; the caller passes the field count, which has to
 * agree with the three columns that DoFieldExchange binds whatever the count.
 */
#pragma once
// PrintServers: one row per print server that runs the service.
#include <cstdint>

#include "db/ConnectedRecordset.h"

class CPrintServersSet : public ConnectedRecordset {
 public:
  CPrintServersSet(odbc::Database* db, int fields) : ConnectedRecordset(db, "PrintServers", fields, dynaset) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[PrintServerID]", m_PrintServerID);
    fx.Text("[ServerName]", m_ServerName);
    fx.Bool("[Master]", m_Master);
  }
  std::int32_t m_PrintServerID = 0;
  std::string m_ServerName;
  int m_Master = 0;
};
