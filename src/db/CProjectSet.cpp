/*
 * Serves the account names from memory and rereads names and passwords in one pass, so equal
 * indexes belong to the same row.
 */
#include "db/CProjectSet.h"

#include <chrono>

const std::vector<std::string>& CProjectSet::GetAccountNames() {
  // The limit itself still counts as fresh: a list read at 5000 is served at 15000 and reread at
  // 15001.
  if (!m_lastAccountRefresh || *m_lastAccountRefresh + kAccountListMaxAgeMs < Now()) RefreshAccountList();
  return m_accountNames;
}

void CProjectSet::RefreshAccountList() {
  m_accountNames.clear();
  m_accountPasswords.clear();
  if (IsOpen()) Close();
  m_strFilter.clear();
  m_strSort = "[ProjectName]";
  try {
    Open();
  } catch (...) {
    m_strSort.clear();
    throw;
  }
  m_strSort.clear();
  for (; !IsEOF(); MoveNext()) {
    m_accountNames.push_back(m_ProjectName);
    m_accountPasswords.push_back(m_ProjectPassword);
  }
  // Stamped only after the whole read, so a stale list whose reread throws is still due on the
  // next call.
  m_lastAccountRefresh = Now();
}

std::int64_t CProjectSet::Now() const {
  if (m_clock) return m_clock();
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}
