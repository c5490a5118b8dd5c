#pragma once
// Small services the data classes of the console and the service share.
#include <string>

#include "platform/odbc/DataSources.h"
#include "platform/odbc/DbException.h"
#include "platform/win32/PrivateFiles.h"

// The data source every program opens.
inline constexpr const char* kDataSourceName = "Varnholt";
inline constexpr const char* kSqliteDriverName = "SQLite3";

// A connect string for the SQLite database `databaseFile` as CreateDataSource registers it, without
// the data source (for the process that has just registered it).
std::string SqliteConnectString(const std::string& databaseFile);

// The group whose members administer the system besides root: they may read the embedded database
// and the service's state and logs, which nobody else may (job titles and balances are private).
using platform::kAdminGroupName;

// Makes the missing folders on the way to a new SQLite database file (mode 0750) and the empty file
// itself (mode 0640), in the administrators' group when it exists and this process may give it.
// An existing file or folder is left as it is. False with the reason in `error` when the file
// cannot be made.
bool MakePrivateDatabaseFile(const std::string& databaseFile, std::string* error = nullptr);

// Registers the data source "Varnholt" for the SQLite3 driver with `databaseFile`, as a system
// data source when this process may write the system configuration, else for the user. A file
// that does not exist yet (or is empty) is made private (MakePrivateDatabaseFile) and gets the
// delivered schema. False on any failure; shows
// and throws nothing. `scope` (optional) receives where the data source was written and
// `createdFile` whether a new database was made.
bool CreateDataSource(const std::string& databaseFile, odbc::DsnScope* scope = nullptr, bool* createdFile = nullptr);

// The primary controller of `domain` ("\\" and its name) or empty; `backup` (optional) receives
// the backup controller the same way. Answers are kept for the life of the process, empty ones
// too; "WORKGROUP" is always answered empty without a query. Safe to call from several threads.
std::string GetDomainController(const std::string& domain, std::string* backup = nullptr);

// True when `computer` (empty: this computer) belongs to a domain that has a controller.
bool IsComputerInDomain(const std::string& computer);

// Writes `amount` as money text in the user's currency format into `out` (room for 50
// characters, terminator included). Three decimals go into the formatting when the amount has a
// third one, else two.
void FormatCurrency(char* out, double amount);
std::string FormatCurrency(double amount);

// True when the user's locale measures in metric units.
bool IsMetricLocale();

// "location", the error text and the ODBC state, one per line.
std::string FormatDbException(const std::string& location, const odbc::DbException& e);

// Forgets every cached domain-controller answer (tests only).
void ResetDomainControllerCacheForTesting();
