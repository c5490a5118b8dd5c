/*
 * Reads an ODBC result set in blocks of up to kRows rows through column-wise bound buffers. Bind
 * attaches one buffer per expected column, each Next overwrites them with the following block, and
 * the getters copy single cells out, so a cell must be read before the next call of Next.
 */
#include "platform/odbc/BlockReader.h"

#include <cstring>

namespace odbc {

bool BlockReader::Bind(SQLHSTMT st, const std::vector<Kind>& kinds) {
  st_ = st;
  // The array size must give plain SQL_SUCCESS, because with SQL_SUCCESS_WITH_INFO a driver may
  // have substituted another size. The driver keeps the address of fetched_, so this object must
  // not move while bound.
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) ||
      SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0) != SQL_SUCCESS ||
      !SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0))) {
    Unbind();
    return false;
  }
  // Sized before the loop, since the driver keeps pointers into the columns.
  columns_.resize(kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    Column& c = columns_[i];
    c.kind = kinds[i];
    SQLSMALLINT type = SQL_C_CHAR;
    switch (c.kind) {
      case Kind::Integer: type = SQL_C_SBIGINT, c.width = sizeof(SQLBIGINT); break;
      case Kind::Double: type = SQL_C_DOUBLE, c.width = sizeof(double); break;
      case Kind::Timestamp: type = SQL_C_TYPE_TIMESTAMP, c.width = sizeof(SQL_TIMESTAMP_STRUCT); break;
      case Kind::Text: {
        // Room for the declared characters in UTF-8 (a size the driver does not know: 256).
        SQLULEN size = 0;
        SQLSMALLINT sqlType = 0, digits = 0, nullable = 0, nameLength = 0;
        SQLDescribeCol(st, static_cast<SQLUSMALLINT>(i + 1), nullptr, 0, &nameLength, &sqlType, &size, &digits,
                       &nullable);
        // Up to four bytes per character plus the terminator: 20 declared characters give 81
        // bytes.
        c.width = static_cast<SQLLEN>(size > 0 && size <= 1024 ? 4 * size + 1 : 1025);
        break;
      }
    }
    c.data.assign(static_cast<std::size_t>(c.width) * kRows, 0);
    c.ind.assign(kRows, 0);
    if (!SQL_SUCCEEDED(SQLBindCol(st, static_cast<SQLUSMALLINT>(i + 1), type, c.data.data(), c.width, c.ind.data()))) {
      Unbind();
      return false;
    }
  }
  return true;
}

void BlockReader::Unbind() {
  SQLFreeStmt(st_, SQL_UNBIND);
  SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  columns_.clear();
}

SQLULEN BlockReader::Next(SQLRETURN& rc) {
  // Cleared first, so no count from the previous block remains.
  fetched_ = 0;
  rc = SQLFetch(st_);
  return SQL_SUCCEEDED(rc) ? fetched_ : 0;
}

long long BlockReader::Integer(SQLULEN row, std::size_t column) const {
  SQLBIGINT x;
  std::memcpy(&x, Cell(row, column), sizeof x);
  return x;
}

double BlockReader::Double(SQLULEN row, std::size_t column) const {
  double x;
  std::memcpy(&x, Cell(row, column), sizeof x);
  return x;
}

std::string BlockReader::Text(SQLULEN row, std::size_t column) const {
  const SQLLEN ind = columns_[column].ind[row];
  // The indicator holds the full length: a width of 81 takes 80 bytes of text, and 81 or more
  // means it was cut.
  if (ind == SQL_NO_TOTAL || ind >= columns_[column].width) throw TextTooLong{};
  return std::string(Cell(row, column), static_cast<std::size_t>(ind));
}

SQL_TIMESTAMP_STRUCT BlockReader::Timestamp(SQLULEN row, std::size_t column) const {
  SQL_TIMESTAMP_STRUCT ts;
  std::memcpy(&ts, Cell(row, column), sizeof ts);
  return ts;
}

}  // namespace odbc
