#pragma once
// unixODBC's installer calls: register a data source for a driver and read its entries.
// (The stock SQLite3 and PostgreSQL drivers ship no set-up routine, so SQLConfigDataSource cannot
// add a data source for them; the entries are written directly.)
#include <string>
#include <utility>
#include <vector>

namespace odbc {

enum class DsnScope { System, User };

// Writes data source `dsn` for `driver` with the given key/value entries. Tries the system file
// first when `preferSystem`, and falls back to the user's file when the system file cannot be
// written. Returns the scope it wrote, or nothing (false) when neither worked.
bool WriteDataSource(const std::string& dsn, const std::string& driver,
                     const std::vector<std::pair<std::string, std::string>>& entries, bool preferSystem,
                     DsnScope* written = nullptr);

// Reads one entry of a data source (user entries before system ones); empty when absent.
std::string ReadDataSourceEntry(const std::string& dsn, const std::string& key);

// True when a data source of that name is registered (user or system).
bool DataSourceExists(const std::string& dsn);

// True when the data source's driver is SQLite; then `file` is its database file.
bool IsSqliteDataSource(const std::string& dsn, std::string* file = nullptr);

// The connection string to open: for a data source of the SQLite driver, the driver is told not to
// create a missing database file (NoCreat=1), so that a mistyped or vanished path fails instead of
// leaving an empty database behind; a string that says NoCreat itself is kept as it is.
std::string WithoutFileCreation(const std::string& connect);

// The connection string with the SQLite driver's wait for a locked file set to `ms` milliseconds
// (the data source's own setting may be far longer); other drivers' strings stay as they are.
std::string WithSqliteTimeout(const std::string& connect, unsigned ms);

}  // namespace odbc
