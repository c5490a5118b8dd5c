#pragma once
// libvetbase: tells an installer whether a database server holds a usable system database.
#include <string>

extern "C" {
// TRUE (1) when `server` holds the database "Varnbase" and its Configuration table can be opened;
// FALSE (0) otherwise, a refused server name included. `server` is "host", "host,port" or
// "host:port" (PostgreSQL). Shows nothing, throws nothing, leaves no data source behind.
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

// The check itself, with the database name as a parameter.
bool VerifyDatabase(const std::string& server, const std::string& database);

}  // namespace vetbase
