/*
 * Holds the connect string, change callback and last error for the caches built on it. The error
 * text has its own mutex, so it can be read while a load or save holds the data lock.
 */
#include "db/CDataCache.h"

#include <cctype>

#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"

// Where the shared length matches, the shorter key sorts first; "Sales" and "SALES" are one key.
// The casts matter because tolower is undefined for negative char values.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool CDataCache::SetDataSource(const std::string& connect) {
  CScopedDbLock lock(&m_csData, true);
  m_strConnect = connect;
  return true;
}

bool CDataCache::SetChangeCallback(DataChangeCallback callback, void* context) {
  CScopedDbLock lock(&m_csData, true);
  m_pCallback = callback;
  m_pContext = context;
  return true;
}

// The callback is copied under the lock and called after this lock is released; a caller such as
// SaveGroups still holds its own.
void CDataCache::Notify(std::uint32_t code, std::uintptr_t item, bool post) const {
  DataChangeCallback cb;
  {
    CScopedDbLock lock(&m_csData, true);
    cb = m_pCallback;
  }
  if (cb) cb(code, item, post ? 1 : 0);
}

// Routines already holding the data lock call this, so that lock must stay re-entrant.
std::string CDataCache::ConnectString() const {
  CScopedDbLock lock(&m_csData, true);
  return m_strConnect.empty() ? std::string("ODBC;DSN=Varnholt") : m_strConnect;
}

std::string CDataCache::LastError() const {
  std::lock_guard<std::mutex> lock(m_errorLock);
  return m_lastError;
}

void CDataCache::KeepError(const char* where, const odbc::DbException& e) {
  (void)FormatDbException(where, e);
  KeepError(e.Text().empty() ? e.SqlState() : e.Text());
}

void CDataCache::KeepError(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_errorLock);
  m_lastError = text;
}

void CDataCache::ClearError() {
  std::lock_guard<std::mutex> lock(m_errorLock);
  m_lastError.clear();
}
