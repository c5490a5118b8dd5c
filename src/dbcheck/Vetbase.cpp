#include "dbcheck/Vetbase.h"

#include <odbcinst.h>

#include <cctype>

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

std::string BuildConnectString(const std::string& server, const std::string& database) {
  if (!IsAcceptableServerName(server)) return {};
  std::string host = server, port;
  // "host,port" as SQL Server clients write it, or "host:port" (not an IPv6 address).
  size_t sep = host.find(',');
  if (sep == std::string::npos && host.find(':') == host.rfind(':')) sep = host.find(':');
  if (sep != std::string::npos) {
    port = host.substr(sep + 1);
    host.resize(sep);
    if (host.empty() || port.empty() || port.size() > 5) return {};
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  }
  // The user name and password come from where the driver's library looks for them (PGUSER,
  // PGPASSWORD, ~/.pgpass); nothing of them is kept here.
  std::string connect = "DRIVER={PostgreSQL Unicode};Servername=" + host;
  if (!port.empty()) connect += ";Port=" + port;
  connect += ";Database=" + database;
  return connect;
}

bool VerifyDatabase(const std::string& server, const std::string& database) {
  // A data source left by an older check must not answer for a later one.
  RemoveTemporaryDataSource();
  std::string connect = BuildConnectString(server, database);
  if (connect.empty()) return false;
  bool result = true;
  try {
    odbc::Database db;
    db.SetLoginTimeout(kLoginTimeoutSeconds);
    db.SetQueryTimeout(kLoginTimeoutSeconds);
    if (!db.OpenEx(connect, odbc::Database::noOdbcDialog)) {
      result = false;
    } else {
      CConfigSet set(&db);
      set.Open();
      set.Close();
      db.Close();
    }
  } catch (...) {
    result = false;
  }
  return result;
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
