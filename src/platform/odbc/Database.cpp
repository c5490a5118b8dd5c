/*
 * Opens one ODBC connection and runs statements and transactions over it. Open only builds a
 * connect string for OpenEx, which connects, learns the dialect and prepares the session.
 * ExecuteSQL renders its text for that dialect and passes it to ExecuteNative, which borrows a
 * handle from NewStatement through Statement. Check turns failed return codes into DbException.
 * The environment, the step hook and the connect lock are shared by the whole process.
 */
#include "platform/odbc/Database.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/odbc/DataSources.h"
#include "platform/odbc/DbException.h"

namespace odbc {

namespace {
// Read on every statement: a flag first, so that no hook costs no lock.
std::atomic<bool> gHasStepHook{false};
StepHook gStepHook;

void RunStepHook(Database& db, const char* step) {
  if (gHasStepHook.load(std::memory_order_acquire)) gStepHook(db, step);
}
}  // namespace

void SetStepHook(StepHook hook) {
  // The flag goes down before the function is replaced, so a thread that reads false leaves
  // gStepHook alone. The release store below pairs with the acquire load in RunStepHook: whoever
  // reads true also sees the complete function. An empty hook leaves the flag down.
  gHasStepHook.store(false, std::memory_order_release);
  gStepHook = std::move(hook);
  if (gStepHook) gHasStepHook.store(true, std::memory_order_release);
}

SQLHENV Environment() {
  // Initialised once, even when several threads arrive together. A failed allocation is remembered
  // as null, so later calls throw as well and do not try again.
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV(SQL_NULL_HENV);
    // The version has to be set before a connection handle can be allocated from this environment.
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  if (env == SQL_NULL_HENV) throw DbException("HY001", 0, "cannot allocate the ODBC environment");
  return env;
}

void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what) {
  // SQL_NO_DATA is no failure: an UPDATE or DELETE that matches no row returns it.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  throw DbException::FromHandle(handleType, handle, rc, what);
}

std::string StripOdbcPrefix(const std::string& connect) {
  if (connect.size() >= 5) {
    std::string head = connect.substr(0, 5);
    for (auto& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head == "ODBC;") return connect.substr(5);
  }
  return connect;
}

Database::Database() = default;

Database::~Database() { Close(); }

bool Database::Open(const std::string& dsn, bool exclusive, bool readOnly, const std::string& connect,
                    bool useCursorLib) {
  std::string cs = StripOdbcPrefix(connect);
  // With the default connect string, Open("a") gives "DSN=a"; with "ODBC;UID=b" it gives
  // "DSN=a;UID=b".
  if (!dsn.empty()) cs = "DSN=" + dsn + (cs.empty() ? "" : ";" + cs);
  return OpenEx(cs, (readOnly ? unsigned(openReadOnly) : 0u) | noOdbcDialog);
}

bool Database::OpenEx(const std::string& connect, unsigned options) {
  // An earlier connection is ended first, even when the new string turns out empty and the result
  // is false.
  Close();
  std::string cs = StripOdbcPrefix(connect);
  if (cs.empty()) return false;
  // Saved before NoCreat=1 may be added, so GetConnect does not show it. Opening again with that
  // string passes through WithoutFileCreation again.
  const std::string given = cs;
  cs = WithoutFileCreation(cs);
  SQLHENV env = Environment();
  Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &hdbc_), SQL_HANDLE_ENV, env, "SQLAllocHandle");
  readOnly_ = (options & openReadOnly) != 0;
  // Log-in time-out and access mode are set before connecting, since the time-out governs the
  // connect itself. Their results are not checked.
  SQLSetConnectAttr(hdbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(loginTimeout_)), 0);
  if (readOnly_)
    SQLSetConnectAttr(hdbc_, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
  std::vector<SQLCHAR> out(2048);
  SQLSMALLINT outLen = 0;
  SQLRETURN rc;
  {
    // The PostgreSQL driver sets the process locale and back while it connects, which frees the
    // name another thread's connect is reading: connects go one at a time.
    static std::mutex connecting;
    std::lock_guard lock(connecting);
    rc = SQLDriverConnect(hdbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), static_cast<SQLSMALLINT>(cs.size()),
                          out.data(), static_cast<SQLSMALLINT>(out.size()), &outLen, SQL_DRIVER_NOPROMPT);
  }
  if (!SQL_SUCCEEDED(rc)) {
    // The diagnostics belong to the handle, so they are collected before it is freed.
    DbException e = DbException::FromHandle(SQL_HANDLE_DBC, hdbc_, rc, "SQLDriverConnect");
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc_);
    hdbc_ = SQL_NULL_HDBC;
    throw e;
  }
  // Must be set before the SET TIME ZONE below, because NewStatement refuses a database that is
  // not open.
  open_ = true;
  // The string the caller gave, not the driver's completed one: the SQLite driver completes a
  // DRIVER= string into one without its driver, which would not connect again.
  connect_ = "ODBC;" + given;
  char name[256] = {};
  SQLSMALLINT nameLen = 0;
  if (SQL_SUCCEEDED(SQLGetInfo(hdbc_, SQL_DBMS_NAME, name, sizeof name, &nameLen))) dbmsName_ = name;
  dialect_ = DialectFromDbmsName(dbmsName_);
  // Columns with a zone are read and written as UTC: the instant is then the same whatever zone
  // the server or this host is in (see Recordset's date forms).
  if (dialect_ == Dialect::PostgreSQL) ExecuteNative("SET TIME ZONE 'UTC'");
  return true;
}

void Database::Close() {
  if (hdbc_ == SQL_NULL_HDBC) return;
  // A connected handle cannot be freed, so the disconnect comes first. The connect string, name
  // and dialect outlive Close.
  if (open_) SQLDisconnect(hdbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, hdbc_);
  hdbc_ = SQL_NULL_HDBC;
  open_ = false;
}

// Each member has to be exchanged here; one left out would describe the other object's connection.
void Database::Swap(Database& other) noexcept {
  std::swap(hdbc_, other.hdbc_);
  std::swap(open_, other.open_);
  std::swap(readOnly_, other.readOnly_);
  std::swap(loginTimeout_, other.loginTimeout_);
  std::swap(queryTimeout_, other.queryTimeout_);
  std::swap(connect_, other.connect_);
  std::swap(dbmsName_, other.dbmsName_);
  std::swap(dialect_, other.dialect_);
}

SQLHSTMT Database::NewStatement() {
  if (!IsOpen()) throw DbException("08003", 0, "the database is not open");
  // Runs before the allocation, so a hook that throws leaves no handle behind. If it closes the
  // database instead, the allocation fails on the null handle and Check throws.
  RunStepHook(*this, "statement");
  SQLHSTMT h = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &h), SQL_HANDLE_DBC, hdbc_, "SQLAllocHandle");
  if (queryTimeout_ > 0)
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(queryTimeout_)), 0);
  return h;
}

void Database::ExecuteSQL(const std::string& sql) {
  std::string rendered = RenderSql(dialect_, sql);
  if (rendered.empty()) return;
  ExecuteNative(rendered);
}

void Database::ExecuteNative(const std::string& sql) {
  // Freed on leaving the scope, also when Check throws; by then the exception has already copied
  // the diagnostics.
  Statement st(*this);
  std::string text = sql;
  SQLRETURN rc = SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  Check(rc, SQL_HANDLE_STMT, st.get(), "SQLExecDirect");
}

bool Database::BeginTrans() {
  if (!IsOpen()) return false;
  // Nothing is sent as BEGIN: with autocommit off, the next statement starts the transaction.
  Check(SQLSetConnectAttr(hdbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
        SQL_HANDLE_DBC, hdbc_, "BeginTrans");
  return true;
}

bool Database::CommitTrans() {
  if (!IsOpen()) return false;
  // A hook that throws here leaves the transaction open and autocommit off, until Rollback ends
  // both.
  RunStepHook(*this, "commit");
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_COMMIT);
  SQLSetConnectAttr(hdbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  Check(rc, SQL_HANDLE_DBC, hdbc_, "CommitTrans");
  return true;
}

// Reports a driver failure by its result, not by throwing, so it can be called while another
// exception is being handled.
bool Database::Rollback() {
  if (!IsOpen()) return false;
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_ROLLBACK);
  SQLSetConnectAttr(hdbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return SQL_SUCCEEDED(rc);
}

}  // namespace odbc
