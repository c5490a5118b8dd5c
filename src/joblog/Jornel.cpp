/*
 * Turns one C call into one JobLog row. vxLogJob opens a fresh database connection, gathers its
 * arguments in a JobLogValues, hands that to WriteJobLogRow and closes the connection before it
 * returns. Text arguments go through Text, which copies them into strings. A failure to open and
 * any exception end inside the function, so a C caller sees only the returned number.
 */
#include "joblog/Jornel.h"

#include <string>

#include "db/JobLogWriter.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/DbException.h"

namespace {

// Constructing a std::string from a null pointer is undefined, so null has to be caught first.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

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
    JobLogValues v;
    v.printerName = Text(printerName);
    v.userName = Text(userName);
    v.machineName = Text(machineName);
    v.documentName = Text(documentName);
    v.timeSubmitted = timeSubmitted;
    v.status = status;
    v.priority = priority;
    v.totalPages = totalPages;
    v.timeCompleted = timeCompleted;
    v.jobState = jobState;
    v.accountChargedType = accountChargedType;
    v.accountChargedName = Text(accountChargedName);
    v.accountChargedId = accountChargedId;
    v.jobCost = jobCost;
    v.jobLength = jobLength;
    v.color = color;
    v.duplex = duplex;
    v.width = width;
    v.height = height;
    v.printServer = Text(printServer);
    v.userGroup = Text(userGroup);
    // The result is stored before Close runs, so an exception thrown by Close still returns what
    // WriteJobLogRow gave and not -1.
    result = WriteJobLogRow(db, dynamic, v);
    db.Close();
  } catch (const odbc::DbException&) {
    // The caller gets -1 and decides; nothing is shown or logged here.
  } catch (...) {
    // Nothing may cross the C boundary (out of memory, a failing library).
  }
  return result;
}
