#pragma once
// libvetbase: tells an installer whether a database server holds a usable system database.
#include <string>
#include <vector>

extern "C" {
// TRUE (1) when `server` holds the database "Varnbase" and its Configuration table can be opened;
// FALSE (0) otherwise, a refused server name included. `server` is "host", "host,port" or
// "host:port" (PostgreSQL, or SQL Server through FreeTDS where that driver is
// registered), or "host\instance" (SQL Server). Shows nothing, throws nothing, leaves no data
// source behind.
__attribute__((visibility("default"))) int VerifyZelDatabase(const char* server);
}

namespace vetbase {

// The database the check opens.
inline constexpr const char* kDatabaseName = "Varnbase";

// False for a server name that could add or change attributes of the connection (";", "=",
// braces, control characters), an empty one, and one longer than the attribute buffer allows.
bool IsAcceptableServerName(const std::string& server);

// The connection the check uses for `server` and `database`; empty when the name is refused.
std::string BuildConnectString(const std::string& server, const std::string& database);

// The same for SQL Server through the FreeTDS driver: "host", "host,port", "host:port" or
// "host\instance"; integrated login. Empty when the name is refused.
std::string BuildSqlServerConnectString(const std::string& server, const std::string& database);

// The connections the check tries, in order: PostgreSQL (not for a named instance), then SQL
// Server when its driver is registered.
std::vector<std::string> ConnectStrings(const std::string& server, const std::string& database,
                                        bool sqlServerDriver);

// The name under which a site registers the FreeTDS driver with unixODBC (Debian's tdsodbc).
inline constexpr const char* kFreeTdsDriver = "FreeTDS";
// True when unixODBC knows that driver.
bool SqlServerDriverRegistered();

// The check itself, with the database name as a parameter.
bool VerifyDatabase(const std::string& server, const std::string& database);

}  // namespace vetbase
