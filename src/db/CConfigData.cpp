#include "db/CConfigData.h"

#include "db/CConfigSet.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DataSources.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"

namespace {
// Each database routine opens its own connection with short time-outs.
constexpr unsigned kTimeoutSeconds = 1;
// A second load gives up after this long instead of waiting for the running one.
constexpr long kLoadTryMs = 1;
// How long a console's read waits for an SQLite file another program holds.
constexpr unsigned kKeptBusyTimeoutMs = 1000;
}  // namespace

CConfigData::CConfigData() = default;

CConfigData::~CConfigData() {
  CScopedDbLock lock(&m_csData, true);
  m_values.clear();
}

bool CConfigData::SetDataSource(const std::string& connect) {
  CScopedDbLock lock(&m_csData, true);
  m_strConnect = connect;
  return true;
}

bool CConfigData::Clear() {
  CScopedDbLock lock(&m_csData, true);
  m_bLoaded = false;
  m_bTried = false;
  m_values.clear();
  return true;
}

bool CConfigData::IsLoaded() {
  CScopedDbLock lock(&m_csData, true);
  return m_bLoaded;
}

std::string CConfigData::LastError() {
  CScopedDbLock lock(&m_csData, true);
  return m_lastError;
}

bool CConfigData::Load() {
  CScopedDbLock loadLock(&m_csLoad, false);
  if (!loadLock.GetLock()->Lock(kLoadTryMs)) return false;
  if (!m_bKeep) Clear();
  CScopedDbLock dataLock(&m_csData, true);
  // Read into a map of its own: the values read before are replaced only by a whole table.
  std::unordered_map<std::string, std::string> read;
  bool ok = false;
  std::string why;
  try {
    ok = _ReadConfigFromDB(read);
    if (!ok) why = "The Configuration table could not be opened.";
  } catch (const odbc::DbException& e) {
    if (!m_bKeep) throw;  // nothing half-read stays behind: the map was emptied first
    (void)FormatDbException("CConfigData::Load", e);
    why = e.Text().empty() ? e.SqlState() : e.Text();
  }
  m_bTried = true;
  m_lastError = why;
  if (ok) {
    m_values.swap(read);
    m_bLoaded = true;
  } else if (!m_bKeep) {
    m_values.clear();
    m_bLoaded = false;
  }
  return ok;
}

// The connection the cache's routines open: the owner's data source (every owner gives
// "ODBC;DSN=Varnholt"), "DSN=Varnholt" when none was given.
std::string CConfigData::DatabaseConnect() const {
  std::string c = odbc::StripOdbcPrefix(m_strConnect);
  return c.empty() ? "DSN=Varnholt" : c;
}

bool CConfigData::_ReadConfigFromDB(std::unordered_map<std::string, std::string>& into) {
  odbc::Database own;
  odbc::Database* use = m_pConnection && m_pConnection->IsOpen() ? m_pConnection : &own;
  if (use == &own) {
    own.SetLoginTimeout(kTimeoutSeconds);
    own.SetQueryTimeout(kTimeoutSeconds);
    const std::string connect = m_bKeep ? odbc::WithSqliteTimeout(DatabaseConnect(), kKeptBusyTimeoutMs) : DatabaseConnect();
    if (!own.OpenEx(connect, odbc::Database::openReadOnly | odbc::Database::noOdbcDialog)) return false;
  }
  CConfigSet set(use);
  set.SetDefaultConnect(m_strConnect);
  bool opened = set.Open();
  if (opened) {
    while (!set.IsEOF()) {
      into[set.m_Attribute] = set.m_Data;
      set.MoveNext();
    }
  }
  set.Close();
  if (use == &own) own.Close();
  return opened;
}

bool CConfigData::_UpdateConfigDBEntry(const std::string& name, const std::string& value) {
  bool result = false;
  try {
    odbc::Database db;
    db.SetLoginTimeout(kTimeoutSeconds);
    db.SetQueryTimeout(kTimeoutSeconds);
    CConfigSet set(&db);
    set.SetDefaultConnect(m_strConnect.empty() ? "ODBC;" + DatabaseConnect() : m_strConnect);
    set.m_strFilter = "Attribute = '" + odbc::EscapeSqlText(name) + "'";
    if (set.Open()) {
      if (set.IsEOF()) {
        set.AddNew();
        set.m_Attribute = name;
      } else {
        set.Edit();
      }
      set.m_Data = value;
      set.SetFieldNull(&set.m_Data, false);  // an unchanged value is still a successful write
      result = set.Update();
    }
  } catch (const odbc::DbException&) {
    result = false;
  }
  if (result) m_values[name] = value;
  return result;
}

std::string CConfigData::GetString(const std::string& name) {
  CScopedDbLock lock(&m_csData, true);
  // A console's cache whose read failed waits for the next Load rather than asking again for
  // every setting a page shows.
  if (!m_bLoaded && !(m_bKeep && m_bTried)) Load();
  auto it = m_values.find(name);
  return it == m_values.end() ? std::string() : it->second;
}

int CConfigData::GetInt(const std::string& name) { return odbc::ParseIntC(GetString(name)); }

double CConfigData::GetDouble(const std::string& name) { return odbc::ParseDoubleC(GetString(name)); }

int CConfigData::GetBool(const std::string& name) { return GetInt(name); }

bool CConfigData::SetString(const std::string& name, const std::string& value) {
  CScopedDbLock lock(&m_csData, true);
  return _UpdateConfigDBEntry(name, value);
}

bool CConfigData::SetInt(const std::string& name, int value) { return SetString(name, odbc::FormatInt(value)); }

bool CConfigData::SetDouble(const std::string& name, double value) {
  return SetString(name, odbc::FormatGeneral(value, 7));
}

bool CConfigData::SetBool(const std::string& name, int value) { return SetString(name, odbc::FormatInt(value)); }
