/*
 * Binds the six UserCreditLog columns to members; CUserData fills them between AddNew and Update
 * when a save has changed a user's balance.
 */
#pragma once
// UserCreditLog: one row per balance change made by the console.
#include <cstdint>

#include "db/ConnectedRecordset.h"

class CUserCreditSet : public ConnectedRecordset {
 public:
  explicit CUserCreditSet(odbc::Database* db) : ConnectedRecordset(db, "UserCreditLog", 6, dynaset) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[CreditLogId]", m_CreditLogId);
    fx.Text("[DomainName]", m_DomainName);
    fx.Text("[UserName]", m_UserName);
    fx.Date("[Timestamp]", m_Timestamp);
    fx.Double("[IngoingBalance]", m_IngoingBalance);
    fx.Double("[OutgoingBalance]", m_OutgoingBalance);
  }
  // CUserData leaves this unset when it adds a row, so the key is not its to choose.
  std::int32_t m_CreditLogId = 0;
  std::string m_DomainName;
  std::string m_UserName;
  odbc::Time m_Timestamp = Now();
  // The balance just before the change, the next field the one after: a credit of 5 on a row
  // holding 10 logs 10 and 15.
  double m_IngoingBalance = 0;
  double m_OutgoingBalance = 0;
};
