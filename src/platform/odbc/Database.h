#pragma once
// One ODBC connection, in the shape the system's code uses: open a connect string without the
// driver's prompt, time-outs, read-only, direct execution, and the dialect of the database.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/odbc/Dialect.h"

namespace odbc {

// The process-wide ODBC environment (ODBC 3), made on first use.
SQLHENV Environment();

class Database {
 public:
  enum OpenOptions : unsigned {
    openExclusive = 0x0001,
    openReadOnly = 0x0002,
    useCursorLib = 0x0004,
    noOdbcDialog = 0x0008,
    forceOdbcDialog = 0x0010,
  };

  Database();
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Connects with `connect` ("DSN=Varnholt", "ODBC;DSN=Varnholt" or a driver string). Never
  // prompts. Returns true when connected; a driver failure throws DbException. An empty connect
  // string gives false (there is nobody to ask).
  bool OpenEx(const std::string& connect, unsigned options = 0);
  // MFC-like form: (data source name or empty, exclusive, read-only, connect string, cursor lib).
  bool Open(const std::string& dsn, bool exclusive = false, bool readOnly = false,
            const std::string& connect = "ODBC;", bool useCursorLib = true);
  void Close();
  bool IsOpen() const { return hdbc_ != SQL_NULL_HDBC && open_; }
  // Exchanges the connections (and what is known of them) of two objects, so that a connection
  // can be lent to an object that recordsets are bound to. Nothing may be open on either.
  void Swap(Database& other) noexcept;

  void SetLoginTimeout(unsigned seconds) { loginTimeout_ = seconds; }
  void SetQueryTimeout(unsigned seconds) { queryTimeout_ = seconds; }
  unsigned GetQueryTimeout() const { return queryTimeout_; }

  // "ODBC;" followed by the connect string this database was opened with.
  const std::string& GetConnect() const { return connect_; }
  const std::string& GetDatabaseName() const { return dbmsName_; }
  Dialect GetDialect() const { return dialect_; }
  bool IsReadOnly() const { return readOnly_; }

  // Renders `sql` for this database's dialect and executes it. Text that renders to nothing
  // (nothing to do on this database) is not sent.
  void ExecuteSQL(const std::string& sql);
  // Executes text that is already in this database's own dialect.
  void ExecuteNative(const std::string& sql);

  bool BeginTrans();
  bool CommitTrans();
  bool Rollback();

  SQLHDBC Handle() const { return hdbc_; }
  // A statement handle with this connection's query time-out set; the caller frees it.
  SQLHSTMT NewStatement();

 private:
  SQLHDBC hdbc_ = SQL_NULL_HDBC;
  bool open_ = false;
  bool readOnly_ = false;
  unsigned loginTimeout_ = 15;
  unsigned queryTimeout_ = 15;
  std::string connect_;
  std::string dbmsName_;
  Dialect dialect_ = Dialect::Unknown;
};

// Called before every statement and every commit on any connection, with "statement" or "commit":
// a test ends the connection there, or throws DbException to fail the step as a broken
// connection would. None by default; set it while no other thread uses a connection.
using StepHook = std::function<void(Database& db, const char* step)>;
void SetStepHook(StepHook hook);

// Frees a statement handle when it goes out of scope.
class Statement {
 public:
  explicit Statement(Database& db) : h_(db.NewStatement()) {}
  ~Statement() {
    if (h_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return h_; }

 private:
  SQLHSTMT h_;
};

// Throws DbException for a failed return code on `handle`.
void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what = "");

// Removes a leading "ODBC;" (any case) from a connect string.
std::string StripOdbcPrefix(const std::string& connect);

}  // namespace odbc
