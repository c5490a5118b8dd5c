#pragma once
// Project: one row per account that jobs can be charged to. Full field count 5.
// The set also keeps the account list that client requests offer: the names sorted, each
// account's password beside its name, read again once the list is more than 10 seconds old.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/ConnectedRecordset.h"

class CProjectSet : public ConnectedRecordset {
 public:
  // Milliseconds on a steady clock; the list's age is measured with it.
  using Clock = std::function<std::int64_t()>;
  static constexpr std::int64_t kAccountListMaxAgeMs = 10000;

  CProjectSet(odbc::Database* db, int fields) : ConnectedRecordset(db, "Project", fields, dynaset) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[ProjectID]", m_ProjectID);
    fx.Text("[ProjectName]", m_ProjectName);
    fx.Double("[Expense]", m_Expense);
    fx.Long("[TotalPagesPrinted]", m_TotalPagesPrinted);
    if (m_nFields >= 5) fx.Text("[ProjectPassword]", m_ProjectPassword);
  }

  // The account names, read again first when the list is older than 10 seconds or was never read.
  // A database exception passes to the caller; the lists then hold what was read before it.
  const std::vector<std::string>& GetAccountNames();
  // The password of each account of GetAccountNames, in the same order.
  const std::vector<std::string>& AccountPasswords() const { return m_accountPasswords; }
  // Reads both lists, sorted by name; the set stays open at its end.
  void RefreshAccountList();
  void SetClock(Clock clock) { m_clock = std::move(clock); }

  std::int32_t m_ProjectID = 0;
  std::string m_ProjectName;
  double m_Expense = 0;
  std::int32_t m_TotalPagesPrinted = 0;
  std::string m_ProjectPassword;

 private:
  std::int64_t Now() const;

  Clock m_clock;
  std::optional<std::int64_t> m_lastAccountRefresh;  // none until the first read
  std::vector<std::string> m_accountNames;
  std::vector<std::string> m_accountPasswords;
};
