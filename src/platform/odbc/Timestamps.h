#pragma once
// How the database layer turns instants into stored times and back. Columns without a zone keep
// local wall time; PostgreSQL columns with a zone keep UTC (the session's zone is UTC); SQLite
// keeps local wall time with its offset from UTC as text. Code that reads times with its own
// statements (reports) uses the same pair so it shows what the recordsets show.
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "platform/odbc/FieldExchange.h"

namespace odbc {

// A time as the fields of a timestamp: local wall time, or UTC where the column keeps its zone.
SQL_TIMESTAMP_STRUCT ToTimestamp(Time t, bool utc);
Time FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts, bool utc);
// "YYYY-MM-DD HH:MM:SS+HH:MM" and back; text without an offset reads as local wall time.
std::string ToOffsetText(Time t);
Time FromOffsetText(const std::string& text);

}  // namespace odbc
