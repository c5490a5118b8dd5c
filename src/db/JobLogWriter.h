#pragma once
// Appends one JobLog row on a connection the caller gives, so that the row can belong to the
// caller's transaction (the job-log writer library opens a connection of its own and calls this).
#include <cstdint>
#include <string>

#include "platform/odbc/Database.h"

struct JobLogValues {
  std::string printerName, userName, machineName, documentName;
  std::int64_t timeSubmitted = 0, timeCompleted = 0;
  std::int32_t status = 0, priority = 0, totalPages = 0, jobState = 0, accountChargedType = 0, accountChargedId = 0;
  std::string accountChargedName;
  double jobCost = 0, jobLength = 0, width = 0, height = 0;
  int color = 0, duplex = 0;
  std::string printServer, userGroup;
};

// The new row's JobLogID, or -1 when the database gave none back. A database failure throws
// odbc::DbException. `dynamic` non-zero opens the table as a dynamic cursor.
int WriteJobLogRow(odbc::Database& db, int dynamic, const JobLogValues& v);
