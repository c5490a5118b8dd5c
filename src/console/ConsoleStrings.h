#pragma once
// The console's string table: each text under the id the rest of the console and its tests name
// it by. Ids from 61001 are this system's own additions. Texts about the data source say what
// this system does on Linux (ODBC data sources, SQLite files, PostgreSQL).
#include <QString>

#include "console/Version.h"

namespace strings {

constexpr int IDR_MAINFRAME = 128;
constexpr int IDS_VERSION = 32857;
constexpr int AFX_IDS_APP_TITLE = 57344;
constexpr int IDS_TITLE = 57458;
constexpr int IDS_ABOUT_TITLE = 57459;
constexpr int IDS_DATASOURCE_MISSING = 57461;
constexpr int IDS_DATASOURCE_UNUSABLE = 61001;
constexpr int IDS_DATASOURCE_FAILED = 61002;
constexpr int IDS_DATABASE_LOCKED = 61003;
constexpr int IDS_NO_BROWSER = 61004;
constexpr int IDS_FIRST_SETUP = 61005;
constexpr int IDS_UPGRADE_FAILED = 57592;
constexpr int IDS_RESTART = 57374;
constexpr int IDS_READY = 57377;
constexpr int IDS_PROFILE_NOT_SAVED = 61040;

// The text of a string id; an unknown id gives an empty text.
QString Load(int id);

}  // namespace strings
