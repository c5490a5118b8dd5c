#include "db/CConfigData.h"

#include "db/CConfigSet.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"

namespace {
// Each database routine opens its own connection with short time-outs.
constexpr unsigned kTimeoutSeconds = 1;
// A second load gives up after this long instead of waiting for the running one.
constexpr long kLoadTryMs = 1;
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
  m_values.clear();
  return true;
}

bool CConfigData::IsLoaded() {
  CScopedDbLock lock(&m_csData, true);
  return m_bLoaded;
}

bool CConfigData::Load() {
  CScopedDbLock loadLock(&m_csLoad, false);
  if (!loadLock.GetLock()->Lock(kLoadTryMs)) return false;
  Clear();
  CScopedDbLock dataLock(&m_csData, true);
  bool ok = false;
  try {
    ok = _ReadConfigFromDB();
  } catch (...) {
    m_values.clear();  // nothing half-read stays behind; the caller gets the exception
    throw;
  }
  if (!ok) {
    dataLock.GetLock()->Unlock();
    Clear();
    dataLock.GetLock()->Lock();
  }
  m_bLoaded = ok;
  return ok;
}

// The connection the cache's routines open: the owner's data source (every owner gives
// "ODBC;DSN=Varnholt"), "DSN=Varnholt" when none was given.
std::string CConfigData::DatabaseConnect() const {
  std::string c = odbc::StripOdbcPrefix(m_strConnect);
  return c.empty() ? "DSN=Varnholt" : c;
}

bool CConfigData::_ReadConfigFromDB() {
  odbc::Database own;
  odbc::Database* use = m_pConnection && m_pConnection->IsOpen() ? m_pConnection : &own;
  if (use == &own) {
    own.SetLoginTimeout(kTimeoutSeconds);
    own.SetQueryTimeout(kTimeoutSeconds);
    if (!own.OpenEx(DatabaseConnect(), odbc::Database::openReadOnly | odbc::Database::noOdbcDialog)) return false;
  }
  CConfigSet set(use);
  set.SetDefaultConnect(m_strConnect);
  bool opened = set.Open();
  if (opened) {
    while (!set.IsEOF()) {
      m_values[set.m_Attribute] = set.m_Data;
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
  if (!m_bLoaded) Load();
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
