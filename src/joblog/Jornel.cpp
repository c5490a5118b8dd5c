#include "joblog/Jornel.h"

#include <string>

#include "db/CJobLogSet.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"

namespace {

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Marks a member as set, so that the insert writes it even when its value happens to equal the
// recordset's "not set" marker (empty text included: a null text is stored as empty, not NULL).
template <class T>
void Put(CJobLogSet& rs, T& member, const T& value) {
  member = value;
  rs.SetFieldNull(&member, false);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vxLogJob(
    int dynamic, int /*paperSize*/, int /*paperWidth*/, int /*paperLength*/, const char* printerName,
    const char* userName, const char* machineName, const char* documentName, std::int64_t timeSubmitted,
    std::int32_t status, std::int32_t priority, std::int32_t totalPages, std::int64_t timeCompleted,
    std::int32_t jobState, std::int32_t accountChargedType, const char* accountChargedName,
    std::int32_t accountChargedId, double jobCost, std::int32_t /*projectId*/, const char* /*projectName*/,
    double jobLength, int color, int duplex, double width, double height, const char* printServer,
    const char* userGroup) {
  int result = -1;
  try {
    odbc::Database db;
    if (!db.OpenEx("DSN=Varnholt", odbc::Database::noOdbcDialog)) return -1;
    CJobLogSet rs(&db, 27, false);
    rs.SetDefaultConnect("ODBC;DSN=Varnholt");
    if (!rs.Open(dynamic ? odbc::Recordset::dynamic : odbc::Recordset::dynaset, {}, odbc::Recordset::appendOnly))
      return -1;
    rs.AddNew();
    Put(rs, rs.m_PrinterName, Text(printerName));
    Put(rs, rs.m_UserName, Text(userName));
    Put(rs, rs.m_MachineName, Text(machineName));
    Put(rs, rs.m_DocumentName, Text(documentName));
    Put<odbc::Time>(rs, rs.m_TimeSubmitted, timeSubmitted);
    Put(rs, rs.m_Status, status);
    Put(rs, rs.m_Priority, priority);
    Put(rs, rs.m_TotalPages, totalPages);
    Put<odbc::Time>(rs, rs.m_TimeCompleted, timeCompleted);
    Put(rs, rs.m_ZelJobState, jobState);
    Put(rs, rs.m_AccountChargedType, accountChargedType);
    Put(rs, rs.m_AccountChargedName, Text(accountChargedName));
    Put(rs, rs.m_AccountChargedID, accountChargedId);
    Put(rs, rs.m_JobCost, jobCost);
    Put(rs, rs.m_JobLength, jobLength);
    Put(rs, rs.m_Color, color);
    Put(rs, rs.m_Duplex, duplex);
    Put(rs, rs.m_Width, width);
    Put(rs, rs.m_Height, height);
    Put(rs, rs.m_PrintServer, Text(printServer));
    Put(rs, rs.m_UserGroup, Text(userGroup));
    rs.Update();
    // The recordset now stands on the row this connection inserted, read back by that row's own
    // identity; the table's last row may already be another server's.
    if (!rs.IsFieldNull(&rs.m_JobLogID)) result = rs.m_JobLogID;
    rs.Close();
    db.Close();
  } catch (const odbc::DbException&) {
    // The caller gets -1 and decides; nothing is shown or logged here.
  } catch (...) {
    // Nothing may cross the C boundary (out of memory, a failing library).
  }
  return result;
}
