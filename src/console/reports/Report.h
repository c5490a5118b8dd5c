#pragma once
// The console's report runtime. A report file (.rpt) holds a fixed header, the report's title as
// UTF-16LE in 512 bytes at byte 2264 (where the reports page reads it for its links), and the
// readable definition the file was built from: a query over the system's tables, its columns with
// headings and formats, an optional grouping column, totals and parameters. Running a report sends
// the query through the ODBC layer and keeps the rows; the result is shown as HTML a page of lines
// at a time, so that a report of a million rows costs no more to show than one of a hundred.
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
#include <sql.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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

// A run that was cancelled before it finished.
class ReportCancelled : public ReportError {
 public:
  ReportCancelled() : ReportError("The report was cancelled.") {}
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
  long long i = 0;   // Integer; Date as the instant
  double d = 0;      // Money
};

// The rows of a result, kept column by column (numbers in one array, texts in one block), so a
// row costs a few dozen bytes rather than a few hundred.
class Rows {
 public:
  class Row {
   public:
    Cell operator[](std::size_t column) const { return rows_->At(row_, column); }
    std::size_t size() const { return rows_->columns_.size(); }

   private:
    friend class Rows;
    Row(const Rows* rows, std::size_t row) : rows_(rows), row_(row) {}
    const Rows* rows_;
    std::size_t row_;
  };
  class Iterator {
   public:
    Row operator*() const { return (*rows_)[row_]; }
    Iterator& operator++() { return ++row_, *this; }
    bool operator!=(const Iterator& o) const { return row_ != o.row_; }

   private:
    friend class Rows;
    Iterator(const Rows* rows, std::size_t row) : rows_(rows), row_(row) {}
    const Rows* rows_;
    std::size_t row_;
  };

  void SetFormats(const std::vector<Format>& formats);
  void Append(const std::vector<Cell>& row);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Row operator[](std::size_t row) const { return Row(this, row); }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, count_); }
  Cell At(std::size_t row, std::size_t column) const;
  // The bytes the rows take.
  std::size_t Bytes() const;

 private:
  struct ColumnData {
    Format format = Format::Text;
    std::vector<std::int64_t> numbers;  // Integer, Date's instant, Money's bits
    std::vector<std::size_t> textEnds;  // Text and Date: where each row's text ends in `text`
    std::string text;
    std::vector<bool> nulls;
  };
  std::vector<ColumnData> columns_;
  std::size_t count_ = 0;
};

struct Group {
  std::string value;      // the grouping column's text
  size_t first = 0;       // rows [first, first + count)
  size_t count = 0;
  std::vector<Cell> subtotals;  // per column; set for total columns
};

// One line of the report as it is shown and printed: a group's heading, a row, a group's
// subtotal, the line saying there are no rows, or the totals.
enum class LineKind : std::uint8_t { GroupHeading, Row, Subtotal, NoRows, Total };
struct Line {
  LineKind kind;
  std::uint32_t index;  // the row or the group
};

struct Result {
  std::string title;
  std::map<std::string, std::string> parameters;  // the values the query ran with
  Rows rows;
  std::vector<Group> groups;     // empty when the report has no grouping column
  std::vector<Cell> totals;      // per column; set for total columns
  std::vector<Line> lines;       // every line, in order
};

// Cancels a run from another thread and tells it how far the run got.
class RunControl {
 public:
  // Stops the run: it throws ReportCancelled at its next block of rows. A database server still
  // working out the query is asked to stop it at once (SQLCancel); SQLite is not (its driver
  // frees the statement under the running thread), so there the run stops when the first rows
  // come.
  void Cancel();
  bool Cancelled() const { return cancelled_; }
  // Rows read so far.
  long long RowsRead() const { return rows_; }
  // A database server is working out the run's query now.
  bool InDatabase();
  // `shown` is called on the run's thread once the first `lines` lines of the result are known,
  // with the result so far: its rows and lines up to there, no totals. A viewer shows them while
  // the rest is read.
  void SetFirstLines(std::size_t lines, std::function<void(Result)> shown) {
    firstLines_ = lines;
    firstShown_ = std::move(shown);
  }
  std::size_t FirstLines() const { return firstLines_; }
  void FirstLinesKnown(Result partial) {
    if (firstShown_) firstShown_(std::move(partial));
  }

  // For the run: the statement a database server works on now (null: none).
  void Attach(SQLHSTMT statement);
  void Detach() { Attach(nullptr); }
  void SetRows(long long rows) { rows_ = rows; }

 private:
  std::mutex lock_;
  SQLHSTMT statement_ = nullptr;
  std::atomic<bool> cancelled_{false};
  std::atomic<long long> rows_{0};
  std::size_t firstLines_ = 0;
  std::function<void(Result)> firstShown_;
};

// How a window shows the cells and parameter dates of its reports, in its user's locale; a member
// left empty keeps the plain form (FormatCell, and dates as "YYYY-MM-DD").
struct CellFormats {
  std::function<std::string(long long)> integer;
  std::function<std::string(double)> money;
  std::function<std::string(long long instant)> dateTime;  // a Date cell's instant
  std::function<std::string(const std::string& day)> day;  // a "YYYY-MM-DD" parameter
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
  // value throws ReportError; a database failure throws odbc::DbException; a run cancelled
  // through `control` throws ReportCancelled.
  Result Run(odbc::Database& db, const std::map<std::string, std::string>& values = {},
             RunControl* control = nullptr) const;

  // The whole result as one HTML page, every value escaped.
  std::string RenderHtml(const Result& result) const;
  // The page `page` (from 0) of a result cut into pages of `linesPerPage` lines. A page that
  // starts inside a group repeats the group's heading.
  std::string RenderHtml(const Result& result, std::size_t page, std::size_t linesPerPage) const;

  // The text of a line's cells as shown, one per shown column (the grouping column is shown in
  // the group's heading, not in its rows); a group heading gives one text.
  std::vector<std::string> LineTexts(const Result& result, const Line& line) const;
  // Whether column i is shown in the rows, and whether it is right-aligned.
  bool Shown(std::size_t column) const { return static_cast<int>(column) != group_; }
  bool Numeric(std::size_t column) const {
    return columns_[column].format == Format::Integer || columns_[column].format == Format::Money;
  }
  // "From: 2026-03-01, To: 2026-03-31", as the report's heading shows what it ran with.
  std::string ParameterLine(const Result& result) const;
  // The forms the shown texts take (set once, before the report is shown).
  void SetCellFormats(CellFormats formats) { formats_ = std::move(formats); }
  // A cell as the report shows it, in the forms set.
  std::string CellText(const Cell& c, Format f) const;

  // The query with parameters in place, still in bracketed SQL (for tests and error messages).
  // A date is the start of that local day: on PostgreSQL, whose time columns keep the instant,
  // with the local offset from UTC; elsewhere as the local wall time the columns hold.
  std::string BoundSql(const std::map<std::string, std::string>& values, std::map<std::string, std::string>* used,
                       odbc::Dialect dialect = odbc::Dialect::Unknown) const;

 private:
  void AddLines(Result& result) const;

  std::string title_;
  std::vector<Parameter> params_;
  std::vector<Column> columns_;
  int group_ = -1;
  std::string sql_;
  CellFormats formats_;
};

// A connect string for running reports: the drivers hand rows over as the database produces them
// (SQLite's step by step, PostgreSQL's through a cursor a few thousand rows at a time) instead of
// reading the whole result first, so the first lines show early and a large result is not held
// twice. Each driver ignores the other's keywords.
std::string ReportConnectString(const std::string& connect);

// The number of pages of `linesPerPage` lines a result takes (at least 1).
std::size_t PageCount(const Result& result, std::size_t linesPerPage);

// A parameter's default as a value: "today" and "month-start" become local dates.
std::string DefaultValue(const Parameter& p);

// Formats a cell as the report shows it (money with two decimals, thousands unseparated).
std::string FormatCell(const Cell& c, Format f);
std::string EscapeHtml(const std::string& s);

}  // namespace reports
