#pragma once
// TrustedDomains: further domains whose users and groups the console lists.
#include "db/ConnectedRecordset.h"

class CTrustedDomainsSet : public ConnectedRecordset {
 public:
  explicit CTrustedDomainsSet(odbc::Database* db) : ConnectedRecordset(db, "TrustedDomains", 1, snapshot) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Text("[DomainName]", m_DomainName);
  }
  std::string m_DomainName;
};
