#include "db/JobLogWriter.h"

#include "db/CJobLogSet.h"

namespace {

// Marks a member as set, so that the insert writes it even when its value happens to equal the
// recordset's "not set" marker (empty text included: a null text is stored as empty, not NULL).
template <class T>
void Put(CJobLogSet& rs, T& member, const T& value) {
  member = value;
  rs.SetFieldNull(&member, false);
}

}  // namespace

int WriteJobLogRow(odbc::Database& db, int dynamic, const JobLogValues& v) {
  CJobLogSet rs(&db, 27, false);
  rs.SetDefaultConnect("ODBC;DSN=Varnholt");
  if (!rs.Open(dynamic ? odbc::Recordset::dynamic : odbc::Recordset::dynaset, {}, odbc::Recordset::appendOnly))
    return -1;
  rs.AddNew();
  Put(rs, rs.m_PrinterName, v.printerName);
  Put(rs, rs.m_UserName, v.userName);
  Put(rs, rs.m_MachineName, v.machineName);
  Put(rs, rs.m_DocumentName, v.documentName);
  Put<odbc::Time>(rs, rs.m_TimeSubmitted, v.timeSubmitted);
  Put(rs, rs.m_Status, v.status);
  Put(rs, rs.m_Priority, v.priority);
  Put(rs, rs.m_TotalPages, v.totalPages);
  Put<odbc::Time>(rs, rs.m_TimeCompleted, v.timeCompleted);
  Put(rs, rs.m_ZelJobState, v.jobState);
  Put(rs, rs.m_AccountChargedType, v.accountChargedType);
  Put(rs, rs.m_AccountChargedName, v.accountChargedName);
  Put(rs, rs.m_AccountChargedID, v.accountChargedId);
  Put(rs, rs.m_JobCost, v.jobCost);
  Put(rs, rs.m_JobLength, v.jobLength);
  Put(rs, rs.m_Color, v.color);
  Put(rs, rs.m_Duplex, v.duplex);
  Put(rs, rs.m_Width, v.width);
  Put(rs, rs.m_Height, v.height);
  Put(rs, rs.m_PrintServer, v.printServer);
  Put(rs, rs.m_UserGroup, v.userGroup);
  rs.Update();
  // The recordset now stands on the row this connection inserted, read back by that row's own
  // identity; the table's last row may already be another server's.
  int result = rs.IsFieldNull(&rs.m_JobLogID) ? -1 : rs.m_JobLogID;
  rs.Close();
  return result;
}
