#include "dbcheck/Vetbase.h"

#include <odbcinst.h>

#include <cctype>
#include <vector>

#include "db/CConfigSet.h"
#include "platform/odbc/Database.h"

namespace vetbase {

namespace {
// The installer's fixed attribute text and its buffer: the server name has to fit after it.
constexpr std::size_t kAttributeBuffer = 1024;
constexpr std::size_t kFixedAttributes =
    sizeof("DESCRIPTION=Varnholt;DSN=_verifyZel;DATABASE=Varnbase;TRUSTED_CONNECTION=Yes;SERVER=") - 1;
// The data source name an earlier check made; removed wherever one was left behind.
constexpr const char* kTemporaryDsn = "_verifyZel";
constexpr unsigned kLoginTimeoutSeconds = 5;

void RemoveTemporaryDataSource() {
  for (UWORD mode : {static_cast<UWORD>(ODBC_USER_DSN), static_cast<UWORD>(ODBC_SYSTEM_DSN)}) {
    if (!SQLSetConfigMode(mode)) continue;
    char buf[16] = {};
    if (SQLGetPrivateProfileString(kTemporaryDsn, "Driver", "", buf, sizeof buf, "odbc.ini") > 0)
      SQLRemoveDSNFromIni(kTemporaryDsn);
  }
  SQLSetConfigMode(ODBC_BOTH_DSN);
}
}  // namespace

bool IsAcceptableServerName(const std::string& server) {
  if (server.empty() || server.size() + kFixedAttributes + 2 > kAttributeBuffer) return false;
  for (unsigned char c : server) {
    if (c < 0x20 || c == 0x7F || c == ';' || c == '=' || c == '{' || c == '}') return false;
  }
  return true;
}

namespace {
// Splits "host,port" (as SQL Server clients write it) or "host:port" (not an IPv6 address).
// False when a port is there but is not a number.
bool SplitHostPort(const std::string& server, std::string& host, std::string& port) {
  host = server;
  port.clear();
  size_t sep = host.find(',');
  if (sep == std::string::npos && host.find(':') == host.rfind(':')) sep = host.find(':');
  if (sep == std::string::npos) return true;
  port = host.substr(sep + 1);
  host.resize(sep);
  if (host.empty() || port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}
}  // namespace

std::string BuildConnectString(const std::string& server, const std::string& database) {
  if (!IsAcceptableServerName(server)) return {};
  std::string host, port;
  if (!SplitHostPort(server, host, port)) return {};
  // The user name and password come from where the driver's library looks for them (PGUSER,
  // PGPASSWORD, ~/.pgpass); nothing of them is kept here.
  std::string connect = "DRIVER={PostgreSQL Unicode};Servername=" + host;
  if (!port.empty()) connect += ";Port=" + port;
  connect += ";Database=" + database;
  return connect;
}

std::string BuildSqlServerConnectString(const std::string& server, const std::string& database) {
  if (!IsAcceptableServerName(server)) return {};
  std::string host, port;
  if (server.find('\\') != std::string::npos) {
    host = server;  // "host\instance": the driver asks the server's browser for the port
  } else if (!SplitHostPort(server, host, port)) {
    return {};
  }
  // Integrated login (Kerberos) in place of the trusted connection; the driver's own
  // configuration (freetds.conf) supplies anything else a site needs.
  std::string connect = std::string("DRIVER={") + kFreeTdsDriver + "};Server=" + host;
  if (!port.empty()) connect += ";Port=" + port;
  connect += ";Database=" + database + ";Trusted_Connection=Yes";
  return connect;
}

std::vector<std::string> ConnectStrings(const std::string& server, const std::string& database,
                                        bool sqlServerDriver) {
  std::vector<std::string> out;
  // A named instance ("host\instance") only exists on SQL Server.
  if (server.find('\\') == std::string::npos) {
    std::string pg = BuildConnectString(server, database);
    if (!pg.empty()) out.push_back(pg);
  }
  if (sqlServerDriver) {
    std::string tds = BuildSqlServerConnectString(server, database);
    if (!tds.empty()) out.push_back(tds);
  }
  return out;
}

bool SqlServerDriverRegistered() {
  char buf[8] = {};
  return SQLGetPrivateProfileString(kFreeTdsDriver, "Driver", "", buf, sizeof buf, "odbcinst.ini") > 0;
}

bool VerifyDatabase(const std::string& server, const std::string& database) {
  // A data source left by an older check must not answer for a later one.
  RemoveTemporaryDataSource();
  // PostgreSQL first; a site with SQL Server has the FreeTDS driver registered.
  for (const std::string& connect : ConnectStrings(server, database, SqlServerDriverRegistered())) {
    try {
      odbc::Database db;
      db.SetLoginTimeout(kLoginTimeoutSeconds);
      db.SetQueryTimeout(kLoginTimeoutSeconds);
      if (!db.OpenEx(connect, odbc::Database::noOdbcDialog)) continue;
      CConfigSet set(&db);
      set.Open();
      set.Close();
      db.Close();
      return true;
    } catch (...) {
    }
  }
  return false;
}

}  // namespace vetbase

extern "C" int VerifyZelDatabase(const char* server) {
  try {
    if (!server) return 0;
    return vetbase::VerifyDatabase(server, vetbase::kDatabaseName) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
