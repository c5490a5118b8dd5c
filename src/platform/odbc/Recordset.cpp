/*
 * Reads query results into an in-memory row list through ODBC and writes edits back as INSERT,
 * UPDATE or DELETE statements aimed at a row's database identity. Open collects the member
 * bindings, then Query builds and runs the SELECT, learns how dates are stored and fetches the
 * rows. The Move methods copy a cached row into the bound members through LoadCurrent. AddNew or
 * Edit must come before Update, which compares the members with a snapshot taken at that moment to
 * find the columns to send. The position, edit mode and null flags are shared by these methods.
 */
#include "platform/odbc/Recordset.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/odbc/DbException.h"
#include "platform/odbc/Timestamps.h"

namespace odbc {

// Stores the column name without its brackets, so "[Name]" is kept as "Name"; SelectList and
// Update put the brackets back. A null column name becomes an empty one. The member's address is
// kept, not its value, so the member must stay where it is while the binding is in use.
void FieldExchange::Add(const char* column, FieldType type, void* member) {
  std::string name = column ? column : "";
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  fields_.push_back({std::move(name), type, member});
}

namespace {

// Pseudo-null values that AddNew puts into numeric members: a member still holding one when
// Update runs was not set by the caller, so its column is left out of the insert (and the
// database's default or NULL applies).
constexpr std::int32_t kLongPseudoNull = 0x4a4d4120;
constexpr int kBoolPseudoNull = 2;
// Every byte value is a real one, so a byte column of a new row is always written (0 unless set).
constexpr double kDoublePseudoNull = -9.123e19;
constexpr Time kDatePseudoNull = INT64_MIN;

}  // namespace

// A time as the fields of a timestamp: local wall time, or UTC where the column keeps its zone.
SQL_TIMESTAMP_STRUCT ToTimestamp(Time t, bool utc) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  if (utc)
    gmtime_r(&tt, &tmv);
  else
    localtime_r(&tt, &tmv);
  SQL_TIMESTAMP_STRUCT ts{};
  // struct tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and
  // leaves as 2024 and 3. The fraction stays zero because Time holds whole seconds.
  ts.year = static_cast<SQLSMALLINT>(tmv.tm_year + 1900);
  ts.month = static_cast<SQLUSMALLINT>(tmv.tm_mon + 1);
  ts.day = static_cast<SQLUSMALLINT>(tmv.tm_mday);
  ts.hour = static_cast<SQLUSMALLINT>(tmv.tm_hour);
  ts.minute = static_cast<SQLUSMALLINT>(tmv.tm_min);
  ts.second = static_cast<SQLUSMALLINT>(tmv.tm_sec);
  return ts;
}

Time FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts, bool utc) {
  struct tm tmv {};
  tmv.tm_year = ts.year - 1900;
  tmv.tm_mon = ts.month - 1;
  tmv.tm_mday = ts.day;
  tmv.tm_hour = ts.hour;
  tmv.tm_min = ts.minute;
  tmv.tm_sec = ts.second;
  // -1 makes mktime work out from the date whether summer time applies; a 0 would read summer wall
  // times as standard time.
  tmv.tm_isdst = -1;
  return static_cast<Time>(utc ? timegm(&tmv) : mktime(&tmv));
}

// "YYYY-MM-DD HH:MM:SS+HH:MM": the local wall time, readable as before, and its offset, which
// tells the two passes through a repeated autumn hour apart.
std::string ToOffsetText(Time t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  localtime_r(&tt, &tmv);
  const long offset = tmv.tm_gmtoff;
  // The sign is printed separately, so the split into hours and minutes works on the absolute
  // value: an offset of -12600 seconds gives 210 minutes and prints as "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d%c%02ld:%02ld", tmv.tm_year + 1900, tmv.tm_mon + 1,
                tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return buf;
}

// Reads the text form back: with an offset (or "Z") the instant is exact; without one it is a
// local wall time, as rows written before offsets were kept hold it.
Time FromOffsetText(const std::string& text) {
  struct tm tmv {};
  int used = 0;
  // All six numbers must be found, otherwise the result is 0, the start of 1970. %n records where
  // parsing stopped, so that the fraction and the zone can be looked for from there; it does not
  // count towards the six.
  if (std::sscanf(text.c_str(), "%d-%d-%d%*[ T]%d:%d:%d%n", &tmv.tm_year, &tmv.tm_mon, &tmv.tm_mday, &tmv.tm_hour,
                  &tmv.tm_min, &tmv.tm_sec, &used) < 6)
    return 0;
  tmv.tm_year -= 1900;
  tmv.tm_mon -= 1;
  size_t p = static_cast<size_t>(used);
  if (p < text.size() && text[p] == '.')
    for (++p; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p) {
    }
  while (p < text.size() && text[p] == ' ') ++p;
  if (p < text.size() && (text[p] == 'Z' || text[p] == 'z')) return static_cast<Time>(timegm(&tmv));
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    const int sign = text[p] == '-' ? -1 : 1;
    int digits[4] = {0, 0, 0, 0};
    int n = 0;
    // Collects up to four digits and skips colons, so "+02", "+0200" and "+02:00" all give two
    // hours. Any other digit count falls through to the local-time reading below.
    for (size_t q = p + 1; q < text.size() && n < 4; ++q) {
      if (std::isdigit(static_cast<unsigned char>(text[q]))) digits[n++] = text[q] - '0';
      else if (text[q] != ':') break;
    }
    if (n == 2 || n == 4) {
      // The offset is subtracted because local time is UTC plus offset. "2024-10-27
      // 02:30:00+02:00" becomes 00:30 UTC and the same wall time with "+01:00" becomes 01:30 UTC.
      const long offset = sign * ((digits[0] * 10 + digits[1]) * 3600L + (digits[2] * 10 + digits[3]) * 60L);
      return static_cast<Time>(timegm(&tmv)) - offset;
    }
  }
  tmv.tm_isdst = -1;
  return static_cast<Time>(mktime(&tmv));
}

namespace {

// Tells a full statement from a table name by its first six letters after white space, in either
// case. A bracketed name starts with "[" and so is taken as a table whatever it is called.
bool IsSelectStatement(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string head = sql.substr(i, 6);
  for (auto& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return head == "SELECT";
}

// A parameter buffer that stays put until the statement has run.
struct Param {
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  long i = 0;
  double d = 0;
  SQL_TIMESTAMP_STRUCT ts{};
  std::string s;
  // Holds the byte length of a text or SQL_NULL_DATA for a null. The driver reads it through its
  // address when the statement runs, so it lives beside the data.
  SQLLEN ind = 0;
};

// Turns a value into a typed ODBC parameter. dateForm carries the number of Recordset's private
// DateForm: 0 local time, 1 UTC, 2 text with offset. Reordering that enum would change how dates
// are written.
Param MakeParam(FieldType type, const Recordset::Value& v, int dateForm = 0) {
  Param p;
  switch (type) {
    case FieldType::Long:
    case FieldType::Bool:
    case FieldType::Byte:
      p.cType = SQL_C_SLONG, p.sqlType = SQL_INTEGER, p.size = 10, p.i = static_cast<long>(v.i);
      break;
    case FieldType::Double:
      p.cType = SQL_C_DOUBLE, p.sqlType = SQL_DOUBLE, p.size = 15, p.d = v.d;
      break;
    case FieldType::Date:
      if (dateForm == 2) {
        p.cType = SQL_C_CHAR, p.sqlType = SQL_VARCHAR, p.s = ToOffsetText(v.i), p.size = p.s.size();
        p.ind = v.null ? SQL_NULL_DATA : static_cast<SQLLEN>(p.s.size());
        return p;
      }
      // 19 is the length of "YYYY-MM-DD HH:MM:SS"; digits stays 0, so no fraction is declared.
      p.cType = SQL_C_TYPE_TIMESTAMP, p.sqlType = SQL_TYPE_TIMESTAMP, p.size = 19;
      p.ts = ToTimestamp(v.i, dateForm == 1);
      break;
    case FieldType::Text:
      // An empty text declares a column size of 1 while its indicator below stays 0, so it goes
      // out as an empty string and not as null.
      p.cType = SQL_C_CHAR, p.sqlType = SQL_VARCHAR, p.s = v.s, p.size = p.s.empty() ? 1 : p.s.size();
      break;
  }
  p.ind = v.null ? SQL_NULL_DATA : (type == FieldType::Text ? static_cast<SQLLEN>(p.s.size()) : 0);
  return p;
}

// SQLBindParameter remembers addresses and the values are read when the statement executes. The
// vector must therefore be complete before this call, and must neither grow nor be destroyed
// before Exec has returned. ODBC numbers parameters from 1, hence k + 1.
void BindParams(SQLHSTMT st, std::vector<Param>& params) {
  for (size_t k = 0; k < params.size(); ++k) {
    Param& p = params[k];
    void* data = nullptr;
    SQLLEN bufLen = 0;
    switch (p.cType) {
      case SQL_C_SLONG: data = &p.i; break;
      case SQL_C_DOUBLE: data = &p.d; break;
      case SQL_C_TYPE_TIMESTAMP: data = &p.ts; bufLen = sizeof p.ts; break;
      default: data = p.s.data(); bufLen = static_cast<SQLLEN>(p.s.size()); break;
    }
    Check(SQLBindParameter(st, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, p.cType, p.sqlType, p.size,
                           p.digits, data, bufLen, &p.ind),
          SQL_HANDLE_STMT, st, "SQLBindParameter");
  }
}

void Exec(SQLHSTMT st, const std::string& sql) {
  std::string text = sql;
  Check(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())),
        SQL_HANDLE_STMT, st, "SQLExecDirect");
}

// Reads a whole text value in pieces, so that no length is ever cut off.
bool GetText(SQLHSTMT st, SQLUSMALLINT col, std::string& out) {
  // A null returns false with `out` empty, which lets callers tell it from an empty text, which
  // returns true.
  out.clear();
  char buf[1024];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(st, col, SQL_C_CHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, st, "SQLGetData");
    if (ind == SQL_NULL_DATA) return false;
    size_t got;
    // The indicator gives the length still left before this call, not the bytes copied. A
    // 2500-byte value reports 2500, 1477 and 454 on successive calls, and 1023, 1023 and 454 bytes
    // are appended. A remainder of exactly 1024 does not fit either, because the terminator takes
    // one byte.
    if (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
      got = sizeof buf - 1;  // the buffer is full but for its terminator
    else
      got = static_cast<size_t>(ind);
    out.append(buf, got);
    if (rc == SQL_SUCCESS) break;
  }
  return true;
}

}  // namespace

Recordset::Recordset(Database* db) : db_(db) {}

// A virtual call in a destructor reaches this class's own version, so an override of Close in a
// derived class does not run here.
Recordset::~Recordset() { Close(); }

// Lists the columns in bound order. Fetch matches columns to members by position, so this order
// must stay that of fields_.
std::string Recordset::SelectList() const {
  std::string list;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i) list += ", ";
    list += "[" + fields_[i].column + "]";
  }
  return list;
}

// Gives the select expression for a row's identity. An empty answer, as for SQL Server and Access,
// makes Open treat the recordset as not updatable. The ctid is cast to text so that GetText can
// read it.
std::string Recordset::IdentitySelect() const {
  switch (db_->GetDialect()) {
    case Dialect::SQLite: return "_ROWID_";
    case Dialect::PostgreSQL: return "ctid::text";
    default: return {};
  }
}

// Builds the condition that picks one row: "42" gives _ROWID_ = 42, and "(0,7)" gives ctid =
// '(0,7)'::tid. Callers append it after RenderSql, which would otherwise quote the bare names for
// PostgreSQL.
std::string Recordset::IdentityCondition(const std::string& identity) const {
  // The identity came from the database itself; still, let nothing but its own characters through.
  for (char c : identity)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ',' || c == '-'))
      throw DbException("HY000", 0, "unexpected row identity");
  if (db_->GetDialect() == Dialect::SQLite) return "_ROWID_ = " + identity;
  return "ctid = '" + identity + "'::tid";
}

bool Recordset::Open(unsigned openType, const std::string& sql, unsigned options) {
  // Closing first drops the old rows and, when the recordset owned its database, resets db_ to
  // null, so that the branch below creates a new one. If a later step throws, open_ stays false.
  Close();
  if (openType == useDefaultType) openType = m_nDefaultType;
  options_ = options;
  if (db_ == nullptr) {
    std::string connect = GetDefaultConnect();
    if (StripOdbcPrefix(connect).empty())
      throw DbException("08001", 0, "the recordset has no connect string");
    ownDb_ = std::make_unique<Database>();
    ownDb_->OpenEx(connect, Database::noOdbcDialog);
    db_ = ownDb_.get();
  } else if (!db_->IsOpen()) {
    // A database object that is not open yet is opened with the default connect string.
    std::string connect = GetDefaultConnect();
    if (StripOdbcPrefix(connect).empty()) throw DbException("08003", 0, "the database is not open");
    db_->OpenEx(connect, Database::noOdbcDialog);
  }

  // The bindings must be known before Query runs, because SelectList and the column check depend
  // on them.
  FieldExchange fx;
  DoFieldExchange(fx);
  fields_ = fx.Fields();

  std::string source = sql.empty() ? GetDefaultSQL() : sql;
  customSql_.clear();
  table_.clear();
  if (IsSelectStatement(source)) {
    customSql_ = source;
  } else {
    std::string t = source;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    table_ = t;
  }
  // Writing needs a plain table, a dialect with a row identity, and neither the recordset nor the
  // database opened read-only. A custom select statement leaves table_ empty and is therefore
  // read-only.
  updatable_ = !table_.empty() && !IdentitySelect().empty() && !(options & readOnly) && !db_->IsReadOnly();
  (void)openType;  // every open type reads the same way here (see the class comment)
  Query();
  open_ = true;
  return true;
}

void Recordset::Query() {
  std::string text;
  if (!customSql_.empty()) {
    text = customSql_;
  } else {
    text = "SELECT " + SelectList() + " FROM [" + table_ + "]";
  }
  std::string where = m_strFilter;
  // appendOnly adds a condition no row meets, so the recordset opens empty. The parentheses matter
  // when the filter contains OR: AND binds tighter, so "A=1 OR B=2 AND 1=0" would still return
  // rows with A=1.
  if (options_ & appendOnly) where = where.empty() ? "1=0" : "(" + where + ") AND 1=0";
  if (!where.empty()) text += " WHERE " + where;
  if (!m_strSort.empty()) text += " ORDER BY " + m_strSort;
  std::string rendered = RenderSql(db_->GetDialect(), text);
  bool withIdentity = updatable_;
  if (withIdentity) {
    // The identity goes in as the first result column, seven characters on, just past "SELECT ".
    // It is inserted after rendering so that the PostgreSQL renderer does not quote ctid::text as
    // ordinary names.
    size_t at = rendered.find("SELECT ");
    rendered.insert(at + 7, IdentitySelect() + ", ");
  }
  sql_ = rendered;

  Statement st(*db_);
  Exec(st.get(), rendered);
  SQLSMALLINT cols = 0;
  Check(SQLNumResultCols(st.get(), &cols), SQL_HANDLE_STMT, st.get(), "SQLNumResultCols");
  // Fetch reads by position, so too few columns would make it ask for ones that do not exist.
  // Extra columns are accepted and not read.
  if (static_cast<size_t>(cols) < fields_.size() + (withIdentity ? 1 : 0))
    throw DbException("07009", 0, "the statement returns fewer columns than the recordset binds");
  // This must come before Fetch, which consults the date forms to decide how to read a date
  // column.
  LearnDateForms(st.get(), withIdentity);
  rows_ = Fetch(st.get(), withIdentity);
  mode_ = EditMode::none;
  pos_ = -1;
  bof_ = eof_ = rows_.empty();
  if (!rows_.empty()) {
    pos_ = 0;
    LoadCurrent();
  }
}

// Starts with local time for every field and changes date fields as the dialect needs. For
// PostgreSQL the driver is asked for the result column's type name, and a failed query leaves the
// field local.
void Recordset::LearnDateForms(SQLHSTMT st, bool withIdentity) {
  dateForms_.assign(fields_.size(), DateForm::Local);
  const Dialect d = db_->GetDialect();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].type != FieldType::Date) continue;
    if (d == Dialect::SQLite) {
      dateForms_[i] = DateForm::OffsetText;
    } else if (d == Dialect::PostgreSQL) {
      char name[64] = {};
      SQLSMALLINT len = 0;
      // ODBC columns count from 1 and the identity may come first: field index 2 is column 4 with
      // an identity and column 3 without.
      const auto col = static_cast<SQLUSMALLINT>(i + 1 + (withIdentity ? 1 : 0));
      if (SQL_SUCCEEDED(SQLColAttribute(st, col, SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr)) &&
          (std::strstr(name, "timestamptz") || std::strstr(name, "with time zone")))
        dateForms_[i] = DateForm::Utc;
    }
  }
}

// Reads the remaining rows of the statement into memory. `col` advances together with the field
// index, after the identity if there is one. A null is stored as 0 or empty text with its flag
// set, so the flag alone tells it from a real 0.
std::vector<Recordset::Row> Recordset::Fetch(SQLHSTMT st, bool withIdentity) {
  std::vector<Row> rows;
  for (;;) {
    SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, st, "SQLFetch");
    Row row;
    SQLUSMALLINT col = 1;
    if (withIdentity) {
      if (!GetText(st, col, row.identity)) row.identity.clear();
      ++col;
    }
    row.values.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i, ++col) {
      Value& v = row.values[i];
      SQLLEN ind = 0;
      switch (fields_[i].type) {
        case FieldType::Long:
        case FieldType::Bool:
        case FieldType::Byte: {
          SQLBIGINT x = 0;
          Check(SQLGetData(st, col, SQL_C_SBIGINT, &x, sizeof x, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
          v.null = ind == SQL_NULL_DATA;
          v.i = v.null ? 0 : x;
          break;
        }
        case FieldType::Double: {
          double x = 0;
          Check(SQLGetData(st, col, SQL_C_DOUBLE, &x, sizeof x, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
          v.null = ind == SQL_NULL_DATA;
          v.d = v.null ? 0 : x;
          break;
        }
        case FieldType::Date: {
          const DateForm form = FormOf(i);
          if (form == DateForm::OffsetText) {
            v.null = !GetText(st, col, v.s);
            v.i = v.null ? 0 : FromOffsetText(v.s);
            // The text was just a carrier for the instant, which now sits in v.i, as it does for
            // the other date forms.
            v.s.clear();
            break;
          }
          SQL_TIMESTAMP_STRUCT ts{};
          Check(SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
          v.null = ind == SQL_NULL_DATA;
          v.i = v.null ? 0 : FromTimestamp(ts, form == DateForm::Utc);
          break;
        }
        case FieldType::Text:
          v.null = !GetText(st, col, v.s);
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void Recordset::Close() {
  open_ = false;
  rows_.clear();
  fields_.clear();
  pos_ = -1;
  bof_ = eof_ = true;
  mode_ = EditMode::none;
  // A database passed in by the caller stays open; one created by Open is closed here. db_ pointed
  // into it and must become null, which also tells the next Open to create another.
  if (ownDb_) {
    ownDb_->Close();
    ownDb_.reset();
    db_ = nullptr;
  }
}

// Fills just the slot that belongs to the field's type and leaves the others at their defaults.
// Update can therefore compare i, d and s together without looking at the type.
Recordset::Value Recordset::ReadMember(size_t i) const {
  Value v;
  v.null = false;
  void* m = fields_[i].member;
  switch (fields_[i].type) {
    case FieldType::Long: v.i = *static_cast<std::int32_t*>(m); break;
    case FieldType::Bool: v.i = *static_cast<int*>(m); break;
    case FieldType::Byte: v.i = *static_cast<std::uint8_t*>(m); break;
    case FieldType::Double: v.d = *static_cast<double*>(m); break;
    case FieldType::Date: v.i = *static_cast<Time*>(m); break;
    case FieldType::Text: v.s = *static_cast<std::string*>(m); break;
  }
  return v;
}

void Recordset::WriteMember(size_t i, const Value& v) {
  void* m = fields_[i].member;
  switch (fields_[i].type) {
    case FieldType::Long: *static_cast<std::int32_t*>(m) = static_cast<std::int32_t>(v.i); break;
    case FieldType::Bool: *static_cast<int*>(m) = static_cast<int>(v.i); break;
    case FieldType::Byte: *static_cast<std::uint8_t*>(m) = static_cast<std::uint8_t>(v.i); break;
    case FieldType::Double: *static_cast<double*>(m) = v.d; break;
    case FieldType::Date: *static_cast<Time*>(m) = v.i; break;
    case FieldType::Text: *static_cast<std::string*>(m) = v.s; break;
  }
}

void Recordset::SetPseudoNull(size_t i) {
  void* m = fields_[i].member;
  switch (fields_[i].type) {
    case FieldType::Long: *static_cast<std::int32_t*>(m) = kLongPseudoNull; break;
    case FieldType::Bool: *static_cast<int*>(m) = kBoolPseudoNull; break;
    case FieldType::Byte: *static_cast<std::uint8_t*>(m) = 0; break;
    case FieldType::Double: *static_cast<double*>(m) = kDoublePseudoNull; break;
    case FieldType::Date: *static_cast<Time*>(m) = kDatePseudoNull; break;
    // Text has no special marker. An empty text left alone after AddNew equals its snapshot and is
    // left out of the insert, unless SetFieldNull with false forces it in.
    case FieldType::Text: static_cast<std::string*>(m)->clear(); break;
  }
}

void Recordset::LoadCurrent() {
  curNull_.assign(fields_.size(), true);
  // Off a row, the null flags are reset but the members keep what they held.
  if (pos_ < 0 || static_cast<size_t>(pos_) >= rows_.size()) return;
  const Row& row = rows_[static_cast<size_t>(pos_)];
  for (size_t i = 0; i < fields_.size(); ++i) {
    WriteMember(i, row.values[i]);
    curNull_[i] = row.values[i].null;
  }
}

bool Recordset::IsDeleted() const {
  return pos_ >= 0 && static_cast<size_t>(pos_) < rows_.size() && rows_[static_cast<size_t>(pos_)].deleted;
}

long Recordset::GetRecordCount() const {
  long n = 0;
  for (const auto& r : rows_) n += r.deleted ? 0 : 1;
  return n;
}

// Looks from `start` in the direction of `step` for a row not deleted and makes it current. With
// rows 1 and 2 deleted, moving on from row 0 lands on row 3. On false nothing has changed, and the
// caller sets the end flags.
bool Recordset::SeekFrom(long start, int step) {
  for (long p = start; p >= 0 && p < static_cast<long>(rows_.size()); p += step) {
    if (!rows_[static_cast<size_t>(p)].deleted) {
      pos_ = p;
      bof_ = eof_ = false;
      LoadCurrent();
      return true;
    }
  }
  return false;
}

void Recordset::MoveFirst() {
  if (!open_) throw DbException("HY010", 0, "the recordset is not open");
  // Moving drops a pending AddNew or Edit without writing it; the other Move methods do the same.
  mode_ = EditMode::none;
  if (!SeekFrom(0, 1)) bof_ = eof_ = true, pos_ = -1;
}

void Recordset::MoveLast() {
  if (!open_) throw DbException("HY010", 0, "the recordset is not open");
  mode_ = EditMode::none;
  if (!SeekFrom(static_cast<long>(rows_.size()) - 1, -1)) bof_ = eof_ = true, pos_ = -1;
}

void Recordset::MoveNext() {
  if (!open_ || eof_) throw DbException("24000", 0, "attempt to move past the end of the recordset");
  mode_ = EditMode::none;
  if (!SeekFrom(pos_ + 1, 1)) {
    eof_ = true;
    // Standing one past the last row lets MovePrev come back: with three rows pos_ becomes 3 and
    // the search starts at 2. The members keep the last row's values.
    pos_ = static_cast<long>(rows_.size());
  }
}

void Recordset::MovePrev() {
  if (!open_ || bof_) throw DbException("24000", 0, "attempt to move before the start of the recordset");
  mode_ = EditMode::none;
  if (!SeekFrom(pos_ - 1, -1)) {
    bof_ = true;
    pos_ = -1;
  }
}

void Recordset::RequireCurrent(const char* what) const {
  if (!open_) throw DbException("HY010", 0, std::string(what) + ": the recordset is not open");
  // A deleted row stays at the current position until the caller moves, so it has to be ruled out
  // separately from the two ends.
  if (bof_ || eof_ || IsDeleted()) throw DbException("24000", 0, std::string(what) + ": no current record");
}

void Recordset::AddNew() {
  if (!CanAppend()) throw DbException("HY000", 0, "the recordset cannot add rows");
  mode_ = EditMode::add;
  // The markers must be in place before the snapshot below is taken; a member the caller does not
  // touch then equals its snapshot and is left out. pos_ stays put, so CancelUpdate can reload the
  // earlier row.
  for (size_t i = 0; i < fields_.size(); ++i) SetPseudoNull(i);
  before_.clear();
  for (size_t i = 0; i < fields_.size(); ++i) before_.push_back(ReadMember(i));
  nullSet_.assign(fields_.size(), -1);
}

void Recordset::Edit() {
  if (!CanUpdate()) throw DbException("HY000", 0, "the recordset cannot be updated");
  RequireCurrent("Edit");
  mode_ = EditMode::edit;
  before_.clear();
  // The snapshot is taken from the members as they stand now, so a value assigned before Edit is
  // not seen as a change. Assign after calling Edit.
  for (size_t i = 0; i < fields_.size(); ++i) before_.push_back(ReadMember(i));
  nullSet_.assign(fields_.size(), -1);
}

void Recordset::CancelUpdate() {
  if (mode_ == EditMode::none) return;
  mode_ = EditMode::none;
  LoadCurrent();
}

// Collects the changed fields, turns them into parameters in the same order as the question marks,
// and then inserts or updates. The edit mode ends once the work has succeeded, so an exception
// leaves it pending.
bool Recordset::Update() {
  if (mode_ == EditMode::none) throw DbException("HY010", 0, "Update without AddNew or Edit");
  std::vector<size_t> dirty;
  std::vector<Value> values;
  for (size_t i = 0; i < fields_.size(); ++i) {
    Value now = ReadMember(i);
    const Value& was = before_[i];
    bool changed = now.i != was.i || now.s != was.s || !(now.d == was.d) ||
                   (mode_ == EditMode::add && fields_[i].type == FieldType::Byte);
    if (nullSet_[i] == 1) {
      // A fresh Value is null by default, so the column is written as NULL whatever the member
      // holds. A setting of 0 below instead forces the member's value out even if it did not
      // change.
      now = Value{};
      changed = true;
    } else if (nullSet_[i] == 0) {
      changed = true;
    }
    if (changed) {
      dirty.push_back(i);
      values.push_back(now);
    }
  }
  Dialect d = db_->GetDialect();
  Statement st(*db_);
  std::vector<Param> params;
  params.reserve(dirty.size());
  for (size_t k = 0; k < dirty.size(); ++k)
    params.push_back(MakeParam(fields_[dirty[k]].type, values[k], static_cast<int>(FormOf(dirty[k]))));

  if (mode_ == EditMode::add) {
    std::string text;
    if (dirty.empty()) {
      text = RenderSql(d, "INSERT INTO [" + table_ + "] DEFAULT VALUES");
    } else {
      std::string cols, marks;
      for (size_t k = 0; k < dirty.size(); ++k) {
        if (k) cols += ", ", marks += ", ";
        cols += "[" + fields_[dirty[k]].column + "]";
        marks += "?";
      }
      text = RenderSql(d, "INSERT INTO [" + table_ + "] (" + cols + ") VALUES (" + marks + ")");
    }
    if (d == Dialect::PostgreSQL) text += " RETURNING ctid::text";
    BindParams(st.get(), params);
    Exec(st.get(), text);
    Row row;
    if (d == Dialect::PostgreSQL) {
      Check(SQLFetch(st.get()), SQL_HANDLE_STMT, st.get(), "SQLFetch");
      GetText(st.get(), 1, row.identity);
    } else {
      // The rowid of this connection's own insert, whatever other connections did meanwhile.
      Statement id(*db_);
      Exec(id.get(), "SELECT last_insert_rowid()");
      Check(SQLFetch(id.get()), SQL_HANDLE_STMT, id.get(), "SQLFetch");
      GetText(id.get(), 1, row.identity);
    }
    if (row.identity.empty()) throw DbException("HY000", 0, "the new row's identity could not be read");
    // Reading the row back brings in defaults and generated keys. The row then joins the end of
    // the list, whatever the sort order or filter says.
    RereadInto(row);
    rows_.push_back(std::move(row));
    mode_ = EditMode::none;
    pos_ = static_cast<long>(rows_.size()) - 1;
    bof_ = eof_ = false;
    LoadCurrent();
    return true;
  }

  // Edit
  if (dirty.empty()) {
    mode_ = EditMode::none;
    return false;
  }
  Row& row = rows_[static_cast<size_t>(pos_)];
  std::string sets;
  for (size_t k = 0; k < dirty.size(); ++k) {
    if (k) sets += ", ";
    sets += "[" + fields_[dirty[k]].column + "] = ?";
  }
  std::string text = RenderSql(d, "UPDATE [" + table_ + "] SET " + sets) + " WHERE " + IdentityCondition(row.identity);
  // PostgreSQL gives a row a new ctid when it is updated. Without fetching it here, the next Edit
  // or Delete of this row would look for the old one.
  if (d == Dialect::PostgreSQL) text += " RETURNING ctid::text";
  BindParams(st.get(), params);
  Exec(st.get(), text);
  if (d == Dialect::PostgreSQL) {
    SQLRETURN rc = SQLFetch(st.get());
    if (rc == SQL_NO_DATA) throw DbException("01001", 0, "No rows were affected by the update or delete operation.");
    Check(rc, SQL_HANDLE_STMT, st.get(), "SQLFetch");
    GetText(st.get(), 1, row.identity);
  } else {
    SQLLEN count = 0;
    SQLRowCount(st.get(), &count);
    if (count != 1) throw DbException("01001", 0, "No rows were affected by the update or delete operation.");
  }
  // The cached row takes over just the columns that were sent. Values the database changed by
  // itself, through a trigger for instance, show after Requery.
  for (size_t k = 0; k < dirty.size(); ++k) row.values[dirty[k]] = values[k];
  mode_ = EditMode::none;
  LoadCurrent();
  return true;
}

void Recordset::RereadInto(Row& row) {
  std::string text = RenderSql(db_->GetDialect(), "SELECT " + SelectList() + " FROM [" + table_ + "]");
  // Fetch is called with an identity column, so the select must supply one first. The filter is
  // not applied, which lets a new row be found even if the filter would exclude it.
  text.insert(7, IdentitySelect() + ", ");
  text += " WHERE " + IdentityCondition(row.identity);
  Statement st(*db_);
  Exec(st.get(), text);
  auto rows = Fetch(st.get(), true);
  if (rows.empty()) throw DbException("HY000", 0, "the new row could not be read back");
  row.values = std::move(rows.front().values);
}

void Recordset::Delete() {
  if (!CanUpdate()) throw DbException("HY000", 0, "the recordset cannot be updated");
  RequireCurrent("Delete");
  Row& row = rows_[static_cast<size_t>(pos_)];
  Statement st(*db_);
  Exec(st.get(), RenderSql(db_->GetDialect(), "DELETE FROM [" + table_ + "]") + " WHERE " + IdentityCondition(row.identity));
  SQLLEN count = 0;
  SQLRowCount(st.get(), &count);
  if (count != 1) throw DbException("01001", 0, "No rows were affected by the update or delete operation.");
  // The row is flagged, not erased, so the positions of the other rows stay valid; SeekFrom and
  // GetRecordCount skip it. This happens after the database has confirmed exactly one deleted row.
  row.deleted = true;
  mode_ = EditMode::none;
}

// Keeps the table or statement and the options from Open, but Query reads m_strFilter and
// m_strSort again, so changes to them take effect here. The first row becomes current.
bool Recordset::Requery() {
  if (!open_) throw DbException("HY010", 0, "the recordset is not open");
  FieldExchange fx;
  DoFieldExchange(fx);
  fields_ = fx.Fields();
  Query();
  return true;
}

// Finds a field by the member's address, so callers must pass the bound member itself and not a
// copy.
size_t Recordset::FieldIndex(const void* member) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].member == member) return i;
  throw DbException("HY000", 0, "the member is not a bound field");
}

bool Recordset::IsFieldNull(const void* member) const {
  if (member == nullptr) {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (!IsFieldNull(fields_[i].member)) return false;
    return true;
  }
  size_t i = FieldIndex(member);
  // A SetFieldNull made during the pending edit takes precedence over the stored flag. Entries in
  // nullSet_ count just while an edit is pending, since they are not cleared afterwards.
  if (mode_ != EditMode::none && nullSet_[i] != -1) return nullSet_[i] == 1;
  if (mode_ == EditMode::add) return true;
  return i < curNull_.size() ? curNull_[i] : true;
}

void Recordset::SetFieldNull(const void* member, bool null) {
  if (member == nullptr) {
    for (const auto& f : fields_) SetFieldNull(f.member, null);
    return;
  }
  size_t i = FieldIndex(member);
  // Without a pending AddNew or Edit this changes the flag in memory alone, and loading a row
  // replaces it. During an edit the choice is recorded for Update to act on.
  if (mode_ == EditMode::none) {
    if (i < curNull_.size()) curNull_[i] = null;
    return;
  }
  nullSet_[i] = null ? 1 : 0;
}

}  // namespace odbc
