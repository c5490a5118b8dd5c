/*
 * Maps one logged job onto members, with the set of columns chosen when the object is made. The
 * constructor takes a field count and a paper switch, and DoFieldExchange consults both whenever
 * it runs, so the class can serve a table that has no PrintServer or UserGroup column. A member
 * whose column is left out is not touched by the exchange.
 */
#pragma once
// JobLog: one row per decided job. Full field count 27. The no-paper switch leaves out
// PaperSize, PaperWidth and PaperLength and stores the field count less 3.
#include <cstdint>

#include "db/ConnectedRecordset.h"

class CJobLogSet : public ConnectedRecordset {
 public:
  // The base is built before m_bNoPaper, so its count has to be worked out from the parameter and
  // not from the member, which has no value yet.
  CJobLogSet(odbc::Database* db, int fields, bool noPaper = false)
      : ConnectedRecordset(db, "JobLog", noPaper ? fields - 3 : fields, dynaset), m_bNoPaper(noPaper) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[JobLogID]", m_JobLogID);
    if (!m_bNoPaper) {
      fx.Long("[PaperSize]", m_PaperSize);
      fx.Long("[PaperWidth]", m_PaperWidth);
      fx.Long("[PaperLength]", m_PaperLength);
    }
    fx.Text("[PrinterName]", m_PrinterName);
    fx.Text("[UserName]", m_UserName);
    fx.Text("[MachineName]", m_MachineName);
    fx.Text("[DocumentName]", m_DocumentName);
    fx.Date("[TimeSubmitted]", m_TimeSubmitted);
    fx.Long("[Status]", m_Status);
    fx.Long("[Priority]", m_Priority);
    fx.Long("[TotalPages]", m_TotalPages);
    fx.Date("[TimeCompleted]", m_TimeCompleted);
    fx.Long("[ZelJobState]", m_ZelJobState);
    fx.Long("[AccountChargedType]", m_AccountChargedType);
    fx.Text("[AccountChargedName]", m_AccountChargedName);
    fx.Long("[AccountChargedID]", m_AccountChargedID);
    fx.Double("[JobCost]", m_JobCost);
    fx.Long("[ProjectID]", m_ProjectID);
    fx.Text("[ProjectName]", m_ProjectName);
    fx.Double("[JobLength]", m_JobLength);
    fx.Bool("[Color]", m_Color);
    fx.Bool("[Duplex]", m_Duplex);
    fx.Double("[Width]", m_Width);
    fx.Double("[Height]", m_Height);
    // With the paper columns in, the bindings above come to 25. A count of 26 adds PrintServer,
    // and 27 adds UserGroup as well, so a further optional column belongs after these with the
    // next number.
    if (m_nFields >= 26) fx.Text("[PrintServer]", m_PrintServer);
    if (m_nFields >= 27) fx.Text("[UserGroup]", m_UserGroup);
  }
  std::int32_t m_JobLogID = 0;
  std::int32_t m_PaperSize = 0;
  std::int32_t m_PaperWidth = 0;
  std::int32_t m_PaperLength = 0;
  std::string m_PrinterName;
  std::string m_UserName;
  std::string m_MachineName;
  std::string m_DocumentName;
  odbc::Time m_TimeSubmitted = Now();
  std::int32_t m_Status = 0;
  std::int32_t m_Priority = 0;
  std::int32_t m_TotalPages = 0;
  odbc::Time m_TimeCompleted = Now();
  std::int32_t m_ZelJobState = 0;
  std::int32_t m_AccountChargedType = 0;
  std::string m_AccountChargedName;
  std::int32_t m_AccountChargedID = 0;
  double m_JobCost = 0;
  std::int32_t m_ProjectID = 0;
  std::string m_ProjectName;
  double m_JobLength = 0;
  int m_Color = 0;
  int m_Duplex = 0;
  double m_Width = 0;
  double m_Height = 0;
  std::string m_PrintServer;
  std::string m_UserGroup;

 private:
  bool m_bNoPaper;
};
