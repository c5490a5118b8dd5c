#include "db/JobLogWriter.h"

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>

#include "db/CJobLogSet.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/SqlText.h"
#include "platform/odbc/Timestamps.h"

namespace {

// Marks a member as set, so that the insert writes it even when its value happens to equal the
// recordset's "not set" marker (empty text included: a null text is stored as empty, not NULL).
template <class T>
void Put(CJobLogSet& rs, T& member, const T& value) {
  member = value;
  rs.SetFieldNull(&member, false);
}

// Through the recordset: a read of no rows to learn the columns, the insert, and a read of the
// new row for its key. Kept for databases that cannot return the key with the insert.
int WriteThroughRecordset(odbc::Database& db, int dynamic, const JobLogValues& v) {
  CJobLogSet rs(&db, 27, false);
  rs.SetDefaultConnect("ODBC;DSN=Varnholt");
  if (!rs.Open(dynamic ? odbc::Recordset::dynamic : odbc::Recordset::dynaset, {}, odbc::Recordset::appendOnly))
    return -1;
  rs.AddNew();
  Put(rs, rs.m_PrinterName, v.printerName);
  Put(rs, rs.m_UserName, v.userName);
  Put(rs, rs.m_MachineName, v.machineName);
  Put(rs, rs.m_DocumentName, v.documentName);
  Put<odbc::Time>(rs, rs.m_TimeSubmitted, v.timeSubmitted);
  Put(rs, rs.m_Status, v.status);
  Put(rs, rs.m_Priority, v.priority);
  Put(rs, rs.m_TotalPages, v.totalPages);
  Put<odbc::Time>(rs, rs.m_TimeCompleted, v.timeCompleted);
  Put(rs, rs.m_ZelJobState, v.jobState);
  Put(rs, rs.m_AccountChargedType, v.accountChargedType);
  Put(rs, rs.m_AccountChargedName, v.accountChargedName);
  Put(rs, rs.m_AccountChargedID, v.accountChargedId);
  Put(rs, rs.m_JobCost, v.jobCost);
  Put(rs, rs.m_JobLength, v.jobLength);
  Put(rs, rs.m_Color, v.color);
  Put(rs, rs.m_Duplex, v.duplex);
  Put(rs, rs.m_Width, v.width);
  Put(rs, rs.m_Height, v.height);
  Put(rs, rs.m_PrintServer, v.printServer);
  Put(rs, rs.m_UserGroup, v.userGroup);
  rs.Update();
  // The recordset now stands on the row this connection inserted, read back by that row's own
  // identity; the table's last row may already be another server's.
  int result = rs.IsFieldNull(&rs.m_JobLogID) ? -1 : rs.m_JobLogID;
  rs.Close();
  return result;
}

// Parameter values that stay put until the statement has run.
class Params {
 public:
  explicit Params(SQLHSTMT st) : st_(st) {}
  void Int(std::int32_t value) {
    Slot& s = slots_.emplace_back();
    s.i = value;
    Bind(SQL_C_SLONG, SQL_INTEGER, 10, &s.i, 0, s);
  }
  void Double(double value) {
    Slot& s = slots_.emplace_back();
    s.d = value;
    Bind(SQL_C_DOUBLE, SQL_DOUBLE, 15, &s.d, 0, s);
  }
  // Empty text is stored as empty, as the recordsets store it.
  void Text(const std::string& value) {
    Slot& s = slots_.emplace_back();
    s.s = value;
    s.ind = static_cast<SQLLEN>(s.s.size());
    Bind(SQL_C_CHAR, SQL_VARCHAR, s.s.empty() ? 1 : s.s.size(), s.s.data(), static_cast<SQLLEN>(s.s.size()), s);
  }

 private:
  struct Slot {
    SQLINTEGER i = 0;
    double d = 0;
    std::string s;
    SQLLEN ind = 0;
  };
  void Bind(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, void* data, SQLLEN bufLen, Slot& s) {
    const auto n = static_cast<SQLUSMALLINT>(slots_.size());
    odbc::Check(SQLBindParameter(st_, n, SQL_PARAM_INPUT, cType, sqlType, size, 0, data, bufLen, &s.ind),
                SQL_HANDLE_STMT, st_, "SQLBindParameter");
  }
  SQLHSTMT st_;
  std::deque<Slot> slots_;  // a deque: slots never move once bound
};

}  // namespace

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "'";
  out += odbc::EscapeSqlText(text);
  out += '\'';
  return out;
}

// Reads the key the insert returned, or on SQLite the key of the connection's last insert.
int ReturnedKey(odbc::Database& db, SQLHSTMT insert) {
  std::unique_ptr<odbc::Statement> own;
  SQLHSTMT st = insert;
  if (db.GetDialect() == odbc::Dialect::SQLite) {
    own = std::make_unique<odbc::Statement>(db);
    st = own->get();
    std::string sql = "SELECT last_insert_rowid()";
    odbc::Check(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size())),
                SQL_HANDLE_STMT, st, "SQLExecDirect");
  }
  SQLRETURN rc = SQLFetch(st);
  if (rc == SQL_NO_DATA) return -1;
  odbc::Check(rc, SQL_HANDLE_STMT, st, "SQLFetch");
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  odbc::Check(SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
  return ind == SQL_NULL_DATA ? -1 : static_cast<int>(id);
}

void ExecDirect(SQLHSTMT st, std::string& sql) {
  odbc::Check(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size())),
              SQL_HANDLE_STMT, st, "SQLExecDirect");
}

constexpr const char* kColumns =
    "INSERT INTO [JobLog] ([PrinterName], [UserName], [MachineName], [DocumentName], [TimeSubmitted], [Status], "
    "[Priority], [TotalPages], [TimeCompleted], [ZelJobState], [AccountChargedType], [AccountChargedName], "
    "[AccountChargedID], [JobCost], [JobLength], [Color], [Duplex], [Width], [Height], [PrintServer], [UserGroup]) ";

}  // namespace

int WriteJobLogRow(odbc::Database& db, int dynamic, const JobLogValues& v) {
  const odbc::Dialect d = db.GetDialect();
  if (d != odbc::Dialect::SQLite && d != odbc::Dialect::PostgreSQL) return WriteThroughRecordset(db, dynamic, v);
  // One statement that inserts the row and returns its key. The times go as text with their
  // offset from UTC: a column with a zone keeps the instant, one without it (and SQLite's text)
  // the local wall time, as the recordsets write them.
  const std::string submitted = Quoted(odbc::ToOffsetText(v.timeSubmitted));
  const std::string completed = Quoted(odbc::ToOffsetText(v.timeCompleted));
  // PostgreSQL returns the key with the insert; SQLite (whose driver gives no rows back from an
  // insert) names the row this connection inserted last.
  const std::string returning = d == odbc::Dialect::PostgreSQL ? " RETURNING " + odbc::RenderIdentifier(d, "JobLogID") : "";
  odbc::Statement st(db);
  const bool finite = std::isfinite(v.jobCost) && std::isfinite(v.jobLength) && std::isfinite(v.width) &&
                      std::isfinite(v.height);
  if (finite) {
    // Values written into the text: a statement without parameters goes to a database server
    // together with the driver's own bookkeeping, in one exchange instead of two.
    auto num = [](double x) { return odbc::FormatGeneral(x, 17); };
    std::string sql =
        odbc::RenderSql(d, std::string(kColumns) + "VALUES (" + Quoted(v.printerName) + ", " + Quoted(v.userName) +
                               ", " + Quoted(v.machineName) + ", " + Quoted(v.documentName) + ", " + submitted +
                               ", " + odbc::FormatInt(v.status) + ", " + odbc::FormatInt(v.priority) + ", " +
                               odbc::FormatInt(v.totalPages) + ", " + completed + ", " + odbc::FormatInt(v.jobState) +
                               ", " + odbc::FormatInt(v.accountChargedType) + ", " + Quoted(v.accountChargedName) +
                               ", " + odbc::FormatInt(v.accountChargedId) + ", " + num(v.jobCost) + ", " +
                               num(v.jobLength) + ", " + odbc::FormatInt(v.color) + ", " + odbc::FormatInt(v.duplex) +
                               ", " + num(v.width) + ", " + num(v.height) + ", " + Quoted(v.printServer) + ", " +
                               Quoted(v.userGroup) + ")") +
        returning;
    ExecDirect(st.get(), sql);
    return ReturnedKey(db, st.get());
  }
  // A value that is no number has no text form every database reads: it goes as a parameter.
  std::string sql =
      odbc::RenderSql(d, std::string(kColumns) + "VALUES (?, ?, ?, ?, " + submitted + ", ?, ?, ?, " + completed +
                             ", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") +
      returning;
  Params p(st.get());
  p.Text(v.printerName);
  p.Text(v.userName);
  p.Text(v.machineName);
  p.Text(v.documentName);
  p.Int(v.status);
  p.Int(v.priority);
  p.Int(v.totalPages);
  p.Int(v.jobState);
  p.Int(v.accountChargedType);
  p.Text(v.accountChargedName);
  p.Int(v.accountChargedId);
  p.Double(v.jobCost);
  p.Double(v.jobLength);
  p.Int(v.color);
  p.Int(v.duplex);
  p.Double(v.width);
  p.Double(v.height);
  p.Text(v.printServer);
  p.Text(v.userGroup);
  ExecDirect(st.get(), sql);
  return ReturnedKey(db, st.get());
}
