#include "platform/odbc/DbException.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>

namespace odbc {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool Contains(const std::string& haystack, const char* needle) {
  return Lower(haystack).find(needle) != std::string::npos;
}

}  // namespace

DbException::DbException(std::string sqlState, long nativeError, std::string text, SQLRETURN rc)
    : std::runtime_error(text + " (" + sqlState + ")"),
      sqlState_(std::move(sqlState)),
      nativeError_(nativeError),
      text_(std::move(text)),
      rc_(rc) {}

DbException DbException::FromHandle(SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc,
                                    const std::string& context) {
  std::string state, text;
  long native = 0;
  if (handle != SQL_NULL_HANDLE) {
    for (SQLSMALLINT i = 1; i < 50; ++i) {
      SQLCHAR st[6] = {};
      SQLINTEGER nat = 0;
      SQLSMALLINT len = 0;
      // First ask for the length so that a long driver message is never cut.
      SQLCHAR probe[1];
      SQLRETURN r = SQLGetDiagRec(handleType, handle, i, st, &nat, probe, 0, &len);
      if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r)) break;
      std::string msg(static_cast<size_t>(len) + 1, '\0');
      r = SQLGetDiagRec(handleType, handle, i, st, &nat, reinterpret_cast<SQLCHAR*>(msg.data()),
                        static_cast<SQLSMALLINT>(msg.size()), &len);
      if (!SQL_SUCCEEDED(r)) break;
      msg.resize(std::min<size_t>(static_cast<size_t>(len), msg.size() - 1));
      if (i == 1) {
        state = reinterpret_cast<const char*>(st);
        native = nat;
      }
      if (!text.empty()) text += '\n';
      text += msg;
    }
  }
  if (state.empty()) state = "HY000";
  if (text.empty()) text = context.empty() ? "ODBC call failed" : context + ": ODBC call failed";
  return DbException(state, native, text, rc);
}

bool DbException::IsMissingColumn() const {
  // PostgreSQL undefined_column; ODBC "column not found"; SQL Server's invalid column name;
  // Access treats an unknown name as a parameter it lacks; SQLite reports it in the text only.
  if (sqlState_ == "42703" || sqlState_ == "42S22") return true;
  if (sqlState_ == "07002" && Contains(text_, "too few parameters")) return true;
  if (sqlState_ == "HY000" || sqlState_ == "S1000" || sqlState_ == "42000")
    return Contains(text_, "no such column") || Contains(text_, "invalid column name") ||
           Contains(text_, "has no column named");
  return false;
}

bool DbException::IsAlreadyExists() const {
  // A column or table that exists, or a row whose unique key is taken.
  if (sqlState_ == "42701" || sqlState_ == "42S21" || sqlState_ == "42P07" || sqlState_ == "42S01" ||
      sqlState_ == "23505")
    return true;
  return Contains(text_, "duplicate column name") || Contains(text_, "already exists") ||
         Contains(text_, "unique constraint failed") || Contains(text_, "duplicate key");
}

bool DbException::IsConnectionOrTimeout() const {
  return sqlState_.rfind("08", 0) == 0 || sqlState_ == "HYT00" || sqlState_ == "HYT01" ||
         sqlState_ == "57P01" || sqlState_ == "57014";
}

}  // namespace odbc
