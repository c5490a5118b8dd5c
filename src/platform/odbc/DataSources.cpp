#include "platform/odbc/DataSources.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <mutex>

namespace odbc {

namespace {
// The installer's configuration mode is process-wide state.
std::mutex gConfigModeLock;

bool WriteIn(UWORD mode, const std::string& dsn, const std::string& driver,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  if (!SQLSetConfigMode(mode)) return false;
  bool ok = SQLWriteDSNToIni(dsn.c_str(), driver.c_str());
  for (const auto& [k, v] : entries) {
    if (!ok) break;
    ok = SQLWritePrivateProfileString(dsn.c_str(), k.c_str(), v.c_str(), "odbc.ini");
  }
  return ok;
}
// unixODBC does not add a data source to a system file that does not exist yet: make the empty
// file first where the folder allows it. The folder is ODBCSYSINI, else the built-in /etc.
void EnsureSystemFile() {
  const char* dir = std::getenv("ODBCSYSINI");
  std::string path = std::string(dir && *dir ? dir : "/etc") + "/odbc.ini";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace

bool WriteDataSource(const std::string& dsn, const std::string& driver,
                     const std::vector<std::pair<std::string, std::string>>& entries, bool preferSystem,
                     DsnScope* written) {
  std::lock_guard<std::mutex> lock(gConfigModeLock);
  bool ok = false;
  DsnScope scope = DsnScope::User;
  if (preferSystem) EnsureSystemFile();
  if (preferSystem && WriteIn(ODBC_SYSTEM_DSN, dsn, driver, entries)) {
    ok = true;
    scope = DsnScope::System;
  } else if (WriteIn(ODBC_USER_DSN, dsn, driver, entries)) {
    ok = true;
  }
  SQLSetConfigMode(ODBC_BOTH_DSN);
  if (ok && written) *written = scope;
  return ok;
}

std::string ReadDataSourceEntry(const std::string& dsn, const std::string& key) {
  std::lock_guard<std::mutex> lock(gConfigModeLock);
  SQLSetConfigMode(ODBC_BOTH_DSN);
  char buf[4096] = {};
  int n = SQLGetPrivateProfileString(dsn.c_str(), key.c_str(), "", buf, sizeof buf, "odbc.ini");
  if (n <= 0) return {};
  return std::string(buf, strnlen(buf, sizeof buf));
}

bool DataSourceExists(const std::string& dsn) { return !ReadDataSourceEntry(dsn, "Driver").empty(); }

}  // namespace odbc
