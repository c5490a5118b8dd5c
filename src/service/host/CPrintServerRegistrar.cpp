/*
 * Ties this computer to its own row in the PrintServers table. Both operations open a connection
 * of their own, select the row by HostKey and then add, read or delete it, turning a database
 * exception into E_FAIL.
 */
#include "service/host/CPrintServerRegistrar.h"

#include "db/CPrintServersSet.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"
#include "platform/win32/Win32Error.h"
#include "service/kit/ServiceUtil.h"

namespace {
constexpr const char* kConnect = "DSN=Varnholt";

// The key stands inside a quoted SQL literal, hence the pass through EscapeSqlText.
std::string Filter(const CString& key) { return "[ServerName] = '" + odbc::EscapeSqlText(key) + "'"; }
}  // namespace

CString CPrintServerRegistrar::HostKey() { return GetComputerNameString(1); }

HRESULT CPrintServerRegistrar::Register() {
  m_bMaster = FALSE;
  try {
    CString key = HostKey();
    odbc::Database db;
    db.OpenEx(kConnect, odbc::Database::noOdbcDialog);
    CPrintServersSet set(&db, 3);
    set.m_strFilter = Filter(key);
    set.Open();
    HRESULT result = 1;
    if (set.IsEOF()) {
      set.AddNew();
      set.m_ServerName = key;
      set.m_Master = 1;
      set.Update();
      m_bMaster = TRUE;
      result = 0;
    } else {
      m_bMaster = set.m_Master != 0;
    }
    set.Close();
    db.Close();
    return result;
  } catch (const odbc::DbException&) {
    // A call after the flag was set, such as Update's successors, may still throw; clearing it
    // again keeps a failed registration from reading as master.
    m_bMaster = FALSE;
    return platform::kE_FAIL;
  }
}

HRESULT CPrintServerRegistrar::Unregister() {
  try {
    CString key = HostKey();
    odbc::Database db;
    db.OpenEx(kConnect, odbc::Database::noOdbcDialog);
    CPrintServersSet set(&db, 3);
    set.m_strFilter = Filter(key);
    set.Open();
    HRESULT result = 1;
    if (!set.IsEOF()) {
      set.Delete();
      result = 0;
    }
    set.Close();
    db.Close();
    return result;
  } catch (const odbc::DbException&) {
    return platform::kE_FAIL;
  }
}
