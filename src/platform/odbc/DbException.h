#pragma once
// A failed database call: the ODBC state, the driver's native error number and its message text.
#include <sql.h>

#include <stdexcept>
#include <string>

namespace odbc {

class DbException : public std::runtime_error {
 public:
  DbException(std::string sqlState, long nativeError, std::string text, SQLRETURN rc = SQL_ERROR);

  // Builds the exception from every diagnostic record of `handle` (the first record's state and
  // native code; all records' texts joined by newlines).
  static DbException FromHandle(SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc,
                                const std::string& context = {});

  const std::string& SqlState() const { return sqlState_; }
  long NativeError() const { return nativeError_; }
  const std::string& Text() const { return text_; }
  SQLRETURN ReturnCode() const { return rc_; }

  // The failure says that a named column does not exist (as opposed to a lost connection, a
  // time-out or a lock): only then may a caller conclude that the schema lacks the column.
  bool IsMissingColumn() const;
  // The failure says that a column (or table) being added exists already, or that a row with the
  // same unique key is there.
  bool IsAlreadyExists() const;
  // The connection is gone or the statement timed out.
  bool IsConnectionOrTimeout() const;

 private:
  std::string sqlState_;
  long nativeError_;
  std::string text_;
  SQLRETURN rc_;
};

}  // namespace odbc
