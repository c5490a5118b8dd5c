#pragma once
// Reads a statement's result a block of rows at a time into arrays bound to its columns: one call
// into the driver for each block instead of one for each cell, which is most of the time a large
// result takes to read. Texts get room for their column's declared size; SQLite does not hold a
// text to that size, so a longer one throws TextTooLong and the caller reads the result again a
// cell at a time.
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>
#include <vector>

namespace odbc {

// A text longer than the room its column was bound with.
struct TextTooLong {};

class BlockReader {
 public:
  enum class Kind { Integer, Double, Text, Timestamp };
  static constexpr SQLULEN kRows = 256;

  BlockReader() = default;
  ~BlockReader() = default;
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Binds the columns 1.. as `kinds` say (a Timestamp column may be bound as Text, for times kept
  // as text). False, with nothing bound, when the driver takes no blocks of rows.
  bool Bind(SQLHSTMT st, const std::vector<Kind>& kinds);
  // Back to one row a fetch, with nothing bound (before the statement runs again).
  void Unbind();

  // Fetches the next block: the rows in it (0 at the end). `rc` is SQLFetch's own result, for
  // the caller's error handling.
  SQLULEN Next(SQLRETURN& rc);

  bool Null(SQLULEN row, std::size_t column) const { return columns_[column].ind[row] == SQL_NULL_DATA; }
  long long Integer(SQLULEN row, std::size_t column) const;
  double Double(SQLULEN row, std::size_t column) const;
  // Throws TextTooLong when the text did not fit.
  std::string Text(SQLULEN row, std::size_t column) const;
  SQL_TIMESTAMP_STRUCT Timestamp(SQLULEN row, std::size_t column) const;

 private:
  struct Column {
    Kind kind = Kind::Text;
    SQLLEN width = 0;
    std::vector<char> data;
    std::vector<SQLLEN> ind;
  };
  const char* Cell(SQLULEN row, std::size_t column) const {
    return columns_[column].data.data() + row * static_cast<SQLULEN>(columns_[column].width);
  }

  SQLHSTMT st_ = SQL_NULL_HSTMT;
  SQLULEN fetched_ = 0;
  std::vector<Column> columns_;
};

}  // namespace odbc
