#pragma once
// This host's row in PrintServers: added when missing (a new server is master), its Master flag
// read back, deleted when the service is removed.
#include "service/kit/KitTypes.h"

class CPrintServerRegistrar {
 public:
  // 1 when the row existed, 0 when it was added, E_FAIL on a database error (the master result is
  // then FALSE).
  HRESULT Register();
  // 0 when a row was deleted, 1 when there was none, E_FAIL on a database error.
  HRESULT Unregister();
  BOOL IsMaster() const { return m_bMaster; }

  // "\\" and this computer's name: the ServerName of this host's row.
  static CString HostKey();

 private:
  BOOL m_bMaster = FALSE;
};
