#pragma once
// The system writes its SQL once, in the bracketed style of the databases it was first built for
// ([Column], BIT, DATETIME). RenderSql turns that text into what a given database accepts.
#include <string>
#include <string_view>

namespace odbc {

enum class Dialect { Unknown, SQLite, PostgreSQL, SqlServer, Access };

// Maps the driver's SQL_DBMS_NAME answer to a dialect.
Dialect DialectFromDbmsName(std::string_view dbmsName);
const char* DialectName(Dialect d);

// Renders bracketed SQL for `d`:
// - SQL Server, Access and Unknown: the text unchanged.
// - SQLite: the text unchanged ([x] is SQLite's own quoting), except that ALTER TABLE ... ALTER
//   COLUMN becomes empty (SQLite columns take any type, so there is nothing to change).
// - PostgreSQL: every identifier (bracketed or a bare non-keyword) becomes a quoted lower-case
//   name; in CREATE/ALTER statements BIT becomes smallint, DATETIME timestamp, float double
//   precision, and ALTER COLUMN x <type> gets the TYPE keyword.
// Text inside '...' literals is never touched. An empty result means "nothing to execute".
std::string RenderSql(Dialect d, std::string_view sql);

// One identifier, quoted as `d` wants it (name given without brackets).
std::string RenderIdentifier(Dialect d, std::string_view name);

}  // namespace odbc
