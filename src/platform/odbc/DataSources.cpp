#include "platform/odbc/DataSources.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

namespace {
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}
// Calls each(item, key, value) for every "key=value" item of a connection string, the key in
// lower case; stops when it returns false.
template <typename Each>
void ForEachItem(const std::string& connect, Each each) {
  for (std::size_t pos = 0; pos <= connect.size();) {
    std::size_t end = connect.find(';', pos);
    if (end == std::string::npos) end = connect.size();
    const std::string item = connect.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t eq = item.find('=');
    if (!each(item, Lower(Trim(item.substr(0, eq))), eq == std::string::npos ? std::string() : Trim(item.substr(eq + 1))))
      return;
  }
}
}  // namespace

bool IsSqliteDataSource(const std::string& dsn, std::string* file) {
  // The driver is named as odbcinst.ini names it ("SQLite3") or by its library's path.
  if (Lower(ReadDataSourceEntry(dsn, "Driver")).find("sqlite") == std::string::npos) return false;
  if (file) *file = ReadDataSourceEntry(dsn, "Database");
  return true;
}

std::string WithoutFileCreation(const std::string& connect) {
  std::string dsn;
  bool keep = false;  // said by the caller, or no data source
  ForEachItem(connect, [&](const std::string&, const std::string& key, const std::string& value) {
    if (key == "nocreat" || key == "driver") keep = true;
    if (key == "dsn") dsn = value;
    return !keep;
  });
  if (keep || dsn.empty() || !IsSqliteDataSource(dsn)) return connect;
  return connect + (connect.empty() || connect.back() == ';' ? "" : ";") + "NoCreat=1";
}

std::string WithSqliteTimeout(const std::string& connect, unsigned ms) {
  std::string kept;
  bool sqlite = false;
  ForEachItem(connect, [&](const std::string& item, const std::string& key, const std::string& value) {
    if (key == "timeout") return true;
    if (key == "driver" && Lower(value).find("sqlite") != std::string::npos) sqlite = true;
    if (key == "dsn" && IsSqliteDataSource(value)) sqlite = true;
    if (!item.empty()) kept += (kept.empty() ? "" : ";") + item;
    return true;
  });
  return sqlite ? kept + ";Timeout=" + std::to_string(ms) : connect;
}

}  // namespace odbc
