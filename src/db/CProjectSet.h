#pragma once
// Project: one row per account that jobs can be charged to. Full field count 5.
#include <cstdint>

#include "db/ConnectedRecordset.h"

class CProjectSet : public ConnectedRecordset {
 public:
  CProjectSet(odbc::Database* db, int fields) : ConnectedRecordset(db, "Project", fields, dynaset) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[ProjectID]", m_ProjectID);
    fx.Text("[ProjectName]", m_ProjectName);
    fx.Double("[Expense]", m_Expense);
    fx.Long("[TotalPagesPrinted]", m_TotalPagesPrinted);
    if (m_nFields >= 5) fx.Text("[ProjectPassword]", m_ProjectPassword);
  }
  std::int32_t m_ProjectID = 0;
  std::string m_ProjectName;
  double m_Expense = 0;
  std::int32_t m_TotalPagesPrinted = 0;
  std::string m_ProjectPassword;
};
