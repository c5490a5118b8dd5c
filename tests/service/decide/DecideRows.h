#pragma once
// The rows the decision tests and the decision benchmark start from: a printer of this server with
// a flat price of 0.10 a page, and a user of workstation WS1 with a balance.
#include <functional>
#include <string>

#include "db/CPrintersSet.h"
#include "db/CUsersSet.h"
#include "service/decide/CJobDecisions.h"

namespace decidetest {

inline void AddFlatPrinter(odbc::Database* conn, const std::string& name,
                           const std::function<void(CPrintersSet&)>& fill = {}) {
  CPrintersSet set(conn, 29);
  set.Open();
  set.AddNew();
  set.m_Printer = name;
  set.m_PrintServer = CJobDecisions::LocalServerName();
  set.m_CostPerPage = 0.1;
  set.m_LogJobs = 1;
  set.m_CostSettings = 1;
  set.m_Watch = 1;
  set.m_AdvancedCounting = 1;
  set.m_TotalPagesPrinted = 0;
  set.m_TotalExpense = 0;
  if (fill) fill(set);
  set.Update();
}

inline void AddWorkstationUser(odbc::Database* conn, const std::string& name, double balance,
                               const std::function<void(CUsersSet&)>& fill = {}) {
  CUsersSet set(conn, 24);
  set.Open();
  set.AddNew();
  set.m_UserName = name;
  set.m_DomainName = "\\\\WS1";
  set.m_Balance = balance;
  set.m_BalanceEnabled = 1;
  set.m_TrackPagesEnabled = 1;
  if (fill) fill(set);
  set.Update();
}

}  // namespace decidetest
