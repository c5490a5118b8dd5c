#include "db/DbHelpers.h"

#include <langinfo.h>
#include <locale.h>
#include <monetary.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "db/Schema.h"
#include "platform/directory/Directory.h"
#include "platform/odbc/DataSources.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/SqlText.h"
#include "platform/win32/PrivateFiles.h"

namespace {

// Milliseconds the SQLite driver waits for another writer before it reports the database busy.
constexpr const char* kSqliteBusyTimeoutMs = "10000";

// UTF-16 code units of a UTF-8 text (a supplementary character takes two).
size_t Utf16Length(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// The name buffer of the directory calls holds 260 UTF-16 units with the terminator.
constexpr size_t kNameBufferUnits = 260;

struct ControllerCache {
  std::mutex lock;  // loader and handler threads look domains up at the same time
  std::map<std::string, std::string> primary;
  std::map<std::string, std::string> backup;
};

ControllerCache& Cache() {
  static ControllerCache cache;
  return cache;
}

std::string WithBackslashes(const std::string& name) {
  if (name.empty() || name.rfind("\\\\", 0) == 0) return name;
  return "\\\\" + name;
}

// The user's locale from the environment, whatever the process locale is; (locale_t)0 when it
// cannot be loaded. Loading it reads the locale files, so each thread keeps the one it loaded
// until the environment names another. The caller does not free it.
locale_t UserLocale() {
  struct Cached {
    std::string key;
    locale_t loc = static_cast<locale_t>(0);
    ~Cached() {
      if (loc != static_cast<locale_t>(0)) freelocale(loc);
    }
  };
  thread_local Cached cached;
  std::string key;
  for (const char* name : {"LC_ALL", "LC_MONETARY", "LC_MEASUREMENT", "LANG"}) {
    const char* v = std::getenv(name);
    key += v ? v : "";
    key += '\n';
  }
  if (cached.key != key || cached.loc == static_cast<locale_t>(0)) {
    if (cached.loc != static_cast<locale_t>(0)) freelocale(cached.loc);
    cached.loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    cached.key = key;
  }
  return cached.loc;
}

// Rounds the decimal text `t` (digits, optional "-" and ".") half up to `digits` decimals.
std::string RoundDecimalText(std::string t, int digits) {
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.erase(0, 1);
  size_t dot = t.find('.');
  std::string ip = dot == std::string::npos ? t : t.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : t.substr(dot + 1);
  if (static_cast<int>(fp.size()) <= digits) return (neg ? "-" : "") + t;
  bool up = fp[static_cast<size_t>(digits)] >= '5';
  std::string all = ip + fp.substr(0, static_cast<size_t>(digits));
  if (up) {
    int i = static_cast<int>(all.size()) - 1;
    for (; i >= 0; --i) {
      if (all[static_cast<size_t>(i)] == '9') {
        all[static_cast<size_t>(i)] = '0';
      } else {
        ++all[static_cast<size_t>(i)];
        break;
      }
    }
    if (i < 0) all.insert(all.begin(), '1');
  }
  std::string r = all.substr(0, all.size() - static_cast<size_t>(digits));
  if (digits > 0) r += "." + all.substr(all.size() - static_cast<size_t>(digits));
  return (neg ? "-" : "") + r;
}

}  // namespace

bool MakePrivateDatabaseFile(const std::string& databaseFile, std::string* error) {
  const std::string folder = std::filesystem::path(databaseFile).parent_path().string();
  // Only the folders that are missing are made (and made private).
  if (!folder.empty() && !platform::MakePrivateFolder(folder)) {
    if (error) *error = folder + ": " + std::strerror(errno);
    return false;
  }
  int fd = open(databaseFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    if (error) *error = databaseFile + ": " + std::strerror(errno);
    return false;
  }
  platform::MakePrivate(fd, databaseFile, 0640);
  close(fd);
  return true;
}

std::string SqliteConnectString(const std::string& databaseFile) {
  return std::string("DRIVER=") + kSqliteDriverName + ";Database=" + databaseFile + ";Timeout=" + kSqliteBusyTimeoutMs;
}

bool CreateDataSource(const std::string& databaseFile, odbc::DsnScope* scope, bool* createdFile) {
  if (createdFile) *createdFile = false;
  try {
    struct stat st {};
    bool fresh = stat(databaseFile.c_str(), &st) != 0 || st.st_size == 0;
    // The database first, so that a file that cannot be made leaves no data source behind
    // naming it. The one place that may make the file, opened by its name: the driver manager
    // may still answer an earlier look-up of the data source from what it read before.
    if (fresh) {
      if (!MakePrivateDatabaseFile(databaseFile)) return false;
      odbc::Database db;
      // Every other connection refuses a missing file.
      if (!db.OpenEx(SqliteConnectString(databaseFile) + ";NoCreat=0", odbc::Database::noOdbcDialog)) return false;
      if (db.GetDialect() != odbc::Dialect::SQLite) return false;
      ApplyDeliveredSchema(db);
      if (createdFile) *createdFile = true;
    }
    bool preferSystem = true;
    return odbc::WriteDataSource(kDataSourceName, kSqliteDriverName,
                                 {{"Description", "Varnholt Database"},
                                  {"Database", databaseFile},
                                  {"Timeout", kSqliteBusyTimeoutMs}},
                                 preferSystem, scope);
  } catch (const odbc::DbException&) {
    return false;
  }
}

std::string GetDomainController(const std::string& domain, std::string* backup) {
  ControllerCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.lock);
  cache.primary["WORKGROUP"] = "";
  auto hit = cache.primary.find(domain);
  if (hit != cache.primary.end()) {
    if (backup) {
      auto b = cache.backup.find(domain);
      *backup = b == cache.backup.end() ? std::string() : b->second;
    }
    return hit->second;
  }
  std::string primaryName, backupName;
  // A name that does not fit the directory's name buffer is not asked about.
  if (Utf16Length(domain) < kNameBufferUnits) {
    auto dir = platform::GetDirectory();
    std::vector<platform::ServerEntry> servers;
    if (dir->EnumServers(domain, platform::kSvTypeDomainCtrl | platform::kSvTypeDomainBakCtrl, servers)) {
      for (const auto& e : servers) {
        if (e.type & platform::kSvTypeDomainCtrl) primaryName = e.name;
        if (e.type & platform::kSvTypeDomainBakCtrl) backupName = e.name;
      }
      if (primaryName.empty()) {
        primaryName = backupName;
        backupName.clear();
      }
    }
    if (primaryName.empty()) {
      std::string dc;
      if (dir->GetDcName(domain, dc)) primaryName = dc;
    }
  }
  primaryName = WithBackslashes(primaryName);
  backupName = WithBackslashes(backupName);
  cache.primary[domain] = primaryName;
  cache.backup[domain] = backupName;
  if (backup) *backup = backupName;
  return primaryName;
}

void ResetDomainControllerCacheForTesting() {
  ControllerCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.lock);
  cache.primary.clear();
  cache.backup.clear();
}

bool IsComputerInDomain(const std::string& computer) {
  auto dir = platform::GetDirectory();
  std::string name = computer.empty() ? dir->ComputerName() : computer;
  if (Utf16Length(name) >= kNameBufferUnits) return false;
  std::string group;
  if (!dir->WorkstationLanGroup(name, group) || group.empty()) return false;
  return !GetDomainController(group).empty();
}

void FormatCurrency(char* out, double amount) {
  std::string s = FormatCurrency(amount);
  std::snprintf(out, 50, "%s", s.c_str());
}

std::string FormatCurrency(double amount) {
  double scaled = std::trunc(amount * 1000.0);
  bool third = std::isfinite(scaled) && std::fmod(scaled, 10.0) != 0.0;
  std::string text = odbc::FormatFixed(amount, third ? 3 : 2);
  locale_t loc = UserLocale();
  if (loc == static_cast<locale_t>(0)) return text;
  // The locale's own number of currency digits decides the shown decimals, rounded on the
  // decimal text (not on the binary value).
  int digits = static_cast<unsigned char>(nl_langinfo_l(__FRAC_DIGITS, loc)[0]);
  if (digits == CHAR_MAX || digits > 10) digits = third ? 3 : 2;
  std::string rounded = RoundDecimalText(text, digits);
  char buf[50] = {};
  ssize_t n = strfmon_l(buf, sizeof buf, loc, "%n", odbc::ParseDoubleC(rounded));
  if (n < 0) return text;
  return std::string(buf, static_cast<size_t>(n));
}

bool IsMetricLocale() {
  locale_t loc = UserLocale();
  if (loc == static_cast<locale_t>(0)) return false;
  const char* m = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc);
  bool metric = m && m[0] == 1;
  return metric;
}

std::string FormatDbException(const std::string& location, const odbc::DbException& e) {
  return location + "\n" + e.Text() + "\n" + e.SqlState();
}
