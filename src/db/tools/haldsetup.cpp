// Sets up the embedded database: creates the SQLite database file and the data source "Varnholt"
// when they are missing, brings the database to the current schema version, and reports what it
// found and did.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/CDBVer.h"
#include "db/DbHelpers.h"
#include "db/FirstSetUp.h"
#include "db/Schema.h"
#include "db/Upgrade.h"
#include "platform/odbc/DataSources.h"
#include "platform/odbc/Database.h"

namespace {

// Turns a missing or outdated database into one that the other programs can open, and can be run
// again on one that is already current. The run first settles which file is meant: an existing
// data source decides that, and the command line counts only when there is none. Once the file and
// data source are in place, both paths meet at one connection, which compares the recorded
// version, upgrades if it differs and then does the first site setup. The small helpers answer
// questions about the file, the user and the version without changing them.
constexpr const char* kDefaultDatabaseFile = "/var/lib/haldsvc/varnholt.db";

void Usage() {
  std::printf("usage: haldsetup [--database FILE] [--create]\n"
              "  Creates the SQLite database FILE (default %s) and the data source \"Varnholt\"\n"
              "  when the data source is missing, and brings the database to the current schema.\n"
              "  --create: the data source exists but its database file is missing; make a new,\n"
              "  empty database there (else haldsetup says the file is missing and stops).\n",
              kDefaultDatabaseFile);
}

// Why this user may not read and write the database file, which exists (empty when it may, or
// when the file is not there): the folder or the file is root's and the administrators'.
std::string NoAccess(const std::string& path) {
  // The stat call comes first so that a missing file or folder (ENOENT, ENOTDIR) gives an empty
  // answer and is left to the later check for a missing file. Other stat errors, such as a folder
  // that may not be searched, are returned as the reason.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? std::string() : std::strerror(errno);
  if (access(path.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
  return {};
}

std::string UserName() {
  // An account without a passwd entry is shown by number, for example "uid 1000".
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "uid " + std::to_string(geteuid());
}

bool NonEmptyFile(const std::string& path) {
  struct stat st {};
  // A file of zero bytes counts as missing, and so does a directory, so both lead to the --create
  // question in main.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The schema version recorded in the database, or "none".
std::string RecordedVersion(odbc::Database& db) {
  CDBVer ver(nullptr);
  ver.SetDefaultConnect(db.GetConnect());
  ver.m_strFilter = "Attribute = 'DB_VERSION'";
  ver.Open();
  // "none" can't equal the current version number, so a database without the row goes to the
  // upgrade.
  return ver.IsEOF() ? std::string("none") : ver.m_Data;
}

}  // namespace

// Exit status is 0 for success or help, 1 for a failed step and 2 for arguments it can't use.
int main(int argc, char** argv) {
  std::string file = kDefaultDatabaseFile;
  bool create = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--create") {
      create = true;
    } else if ((a == "--database" || a == "-d") && i + 1 < argc) {
      // The bound check before this takes the next argument safely; a final "--database" without a
      // value falls through to the usage text.
      file = argv[++i];
    } else if (a.rfind("--database=", 0) == 0) {
      // 11 is the length of "--database=", so "--database=/tmp/a.db" leaves "/tmp/a.db".
      file = a.substr(11);
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  try {
    if (odbc::DataSourceExists(kDataSourceName)) {
      std::string driver = odbc::ReadDataSourceEntry(kDataSourceName, "Driver");
      std::string database = odbc::ReadDataSourceEntry(kDataSourceName, "Database");
      std::printf("Data source \"%s\" exists (driver %s, database %s).\n", kDataSourceName, driver.c_str(),
                  database.c_str());
      // With another driver, or no database entry, the file checks and --create are skipped and
      // the data source is used as it stands.
      if (driver == kSqliteDriverName && !database.empty()) {
        // Replaces whatever --database gave, so the checks and messages concern the file the data
        // source really names.
        file = database;
        // Must precede the NonEmptyFile test, which also answers false when stat is refused; an
        // unreadable folder would otherwise be reported as a missing file.
        if (const std::string why = NoAccess(file); !why.empty()) {
          std::fprintf(stderr,
                       "haldsetup: %s may not read and write the database file %s (%s).\n"
                       "  It is for root and the group %s only: run haldsetup as root.\n",
                       UserName().c_str(), file.c_str(), why.c_str(), kAdminGroupName);
          return 1;
        }
        if (NonEmptyFile(file)) {
          std::printf("Database file %s exists.\n", file.c_str());
        } else if (!create) {
          // A mistyped or moved path must not quietly become a new site with nobody's balances.
          std::fprintf(stderr,
                       "haldsetup: the database file %s, which the data source \"%s\" names, is missing or empty.\n"
                       "  If it was moved, correct Database= of \"%s\" (odbcinst -q -s -n %s shows where it is\n"
                       "  defined); to start a new, empty database at that place, run haldsetup --create.\n",
                       file.c_str(), kDataSourceName, kDataSourceName, kDataSourceName);
          return 1;
        } else {
          std::string error;
          if (!MakePrivateDatabaseFile(file, &error)) {
            std::fprintf(stderr, "haldsetup: cannot make the database file: %s\n", error.c_str());
            return 1;
          }
          odbc::Database db;
          // NoCreat=0 applies to this connection alone; the shared connection further down goes by
          // the data source's own entries.
          db.OpenEx(std::string("DSN=") + kDataSourceName + ";NoCreat=0", odbc::Database::noOdbcDialog);
          ApplyDeliveredSchema(db);
          std::printf("Created database file %s with the delivered schema.\n", file.c_str());
        }
      }
    } else {
      // Stored absolute: the service and the other programs start in folders of their own.
      file = std::filesystem::absolute(file).lexically_normal().string();
      std::string error;
      if (!MakePrivateDatabaseFile(file, &error)) {
        std::fprintf(stderr, "haldsetup: cannot make the database file: %s\n", error.c_str());
        return 1;
      }
      // Both values are filled in by CreateDataSource and serve only the messages below.
      odbc::DsnScope scope = odbc::DsnScope::User;
      bool created = false;
      if (!CreateDataSource(file, &scope, &created)) {
        std::fprintf(stderr, "haldsetup: could not create the data source \"%s\" for %s\n", kDataSourceName,
                     file.c_str());
        return 1;
      }
      std::printf("Created %s data source \"%s\" (driver %s, database %s).\n",
                  scope == odbc::DsnScope::System ? "system" : "user", kDataSourceName, kSqliteDriverName,
                  file.c_str());
      if (created)
        std::printf("Created database file %s with the delivered schema.\n", file.c_str());
      else
        std::printf("Database file %s exists; its content was kept.\n", file.c_str());
    }

    odbc::Database db;
    db.OpenEx(std::string("DSN=") + kDataSourceName, odbc::Database::noOdbcDialog);
    // Read before the upgrade changes the row, because both outcome messages name the starting
    // version.
    std::string before = RecordedVersion(db);
    // The test is for equality of text, so "6006", "none" and even a higher "6008" all go to
    // UpgradeDatabase.
    if (before == std::to_string(kCurrentDbVersion)) {
      std::printf("Schema version %s (%s): current.\n", before.c_str(), db.GetDatabaseName().c_str());
    } else if (!UpgradeDatabase(&db)) {
      // The version is read again here because completed steps stay recorded: a run from 6003 that
      // fails after 6005 reports both numbers.
      std::fprintf(stderr, "haldsetup: the schema upgrade stopped at version %s (was %s); run again to retry\n",
                   RecordedVersion(db).c_str(), before.c_str());
      return 1;
    } else {
      std::printf("Upgraded the schema (%s) from version %s to %s.\n", db.GetDatabaseName().c_str(), before.c_str(),
                  RecordedVersion(db).c_str());
    }
    // Reached with a current or freshly upgraded schema only, since a failed upgrade has already
    // returned; it also runs when nothing needed upgrading.
    for (const std::string& line : DescribeFirstSetUp(SetUpNewSite(db))) std::printf("%s\n", line.c_str());
    return 0;
  } catch (const odbc::DbException& e) {
    // The SQLSTATE is printed with the text, which the general handler below can't offer.
    std::fprintf(stderr, "haldsetup: database error: %s (%s)\n", e.Text().c_str(), e.SqlState().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "haldsetup: %s\n", e.what());
    return 1;
  }
}
