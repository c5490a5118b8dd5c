#pragma once
// The console's report runtime. A report file (.rpt) holds a fixed header, the report's title as
// UTF-16LE in 512 bytes at byte 2264 (where the reports page reads it for its links), and the
// readable definition the file was built from: a query over the system's tables, its columns with
// headings and formats, an optional grouping column, totals and parameters. Running a report sends
// the query through the ODBC layer and renders the rows as an HTML page.
//
// Definition text (UTF-8, one item a line; '#' starts a comment line):
//   title: Pages and cost by user
//   param: from | date | From | month-start      name | type | label | default
//   param: to | enddate | To | today             types: date, enddate (the day after, so "< :to"
//                                                 takes in the whole day), text
//   group: Printer                               heading of the column to group rows by
//   column: User | text                          heading | text, integer, money or date | total
//   column: Pages | integer | total
//   sql:
//   SELECT ... WHERE [TimeSubmitted] >= :from    the rest of the text; :name takes a parameter
// The query is written in the system's bracketed SQL and rendered for the connected database.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/odbc/Dialect.h"

namespace odbc {
class Database;
}

namespace reports {

// A report that cannot be opened or run; what() describes why for the user.
class ReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kTitleOffset = 2264;
inline constexpr std::size_t kTitleBytes = 512;

// The title stored in a report file, empty when the file cannot be opened or is too short.
std::string ReadReportTitle(const std::string& path);

enum class Format { Text, Integer, Money, Date };

struct Column {
  std::string heading;
  Format format = Format::Text;
  bool total = false;
};

enum class ParamType { Date, EndDate, Text };

struct Parameter {
  std::string name;
  ParamType type = ParamType::Text;
  std::string label;
  std::string defaultValue;  // a date, "today", "month-start" or text
};

struct Cell {
  bool null = true;
  std::string text;  // Text; Date as "YYYY-MM-DD HH:MM" in local time
  long long i = 0;   // Integer
  double d = 0;      // Money
};

struct Group {
  std::string value;      // the grouping column's text
  size_t first = 0;       // rows [first, first + count)
  size_t count = 0;
  std::vector<Cell> subtotals;  // per column; set for total columns
};

struct Result {
  std::string title;
  std::map<std::string, std::string> parameters;  // the values the query ran with
  std::vector<std::vector<Cell>> rows;
  std::vector<Group> groups;     // empty when the report has no grouping column
  std::vector<Cell> totals;      // per column; set for total columns
};

class Report {
 public:
  // Reads a report file; throws ReportError describing a missing, damaged or unknown file.
  static Report Open(const std::string& path);
  // Parses a definition; throws ReportError naming the line at fault.
  static Report Parse(const std::string& definition);

  // The file bytes for this definition (see above).
  static std::string BuildFile(const std::string& definition);

  const std::string& Title() const { return title_; }
  const std::vector<Parameter>& Parameters() const { return params_; }
  const std::vector<Column>& Columns() const { return columns_; }
  const std::string& Sql() const { return sql_; }
  int GroupColumn() const { return group_; }

  // Runs the query. `values` gives parameters by name; a missing one takes its default. A bad
  // value throws ReportError; a database failure throws odbc::DbException.
  Result Run(odbc::Database& db, const std::map<std::string, std::string>& values = {}) const;

  // The result as a complete HTML page, every value escaped.
  std::string RenderHtml(const Result& result) const;

  // The query with parameters in place, still in bracketed SQL (for tests and error messages).
  // A date is the start of that local day: on PostgreSQL, whose time columns keep the instant,
  // with the local offset from UTC; elsewhere as the local wall time the columns hold.
  std::string BoundSql(const std::map<std::string, std::string>& values, std::map<std::string, std::string>* used,
                       odbc::Dialect dialect = odbc::Dialect::Unknown) const;

 private:
  std::string title_;
  std::vector<Parameter> params_;
  std::vector<Column> columns_;
  int group_ = -1;
  std::string sql_;
};

// A parameter's default as a value: "today" and "month-start" become local dates.
std::string DefaultValue(const Parameter& p);

// Formats a cell as the report shows it (money with two decimals, thousands unseparated).
std::string FormatCell(const Cell& c, Format f);
std::string EscapeHtml(const std::string& s);

}  // namespace reports
