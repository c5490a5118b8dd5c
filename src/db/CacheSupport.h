#pragma once
// Helpers the group and user caches share: the print-server list, row <-> record copies of the
// quota settings, and the walk over the print servers' workgroups and domains.
#include <functional>
#include <string>
#include <vector>

#include "db/CGroupData.h"
#include "platform/directory/Directory.h"

namespace cachesupport {

// ServerName of every PrintServers row in key order. Throws odbc::DbException.
void ReadPrintServerList(const std::string& connect, std::vector<std::string>& out);

// How a paged listing ended: no page came, read to its end, or broken off after some pages (whose
// names are kept all the same).
enum class Listing { Failed, Whole, BrokenOff };

// Every name the directory lists for `computer`, page by page.
Listing EnumAllGroups(const std::string& computer, platform::GroupScope scope, std::vector<std::string>& out);

template <class Set>
void QuotasFromSet(const Set& s, QuotaSettings& q) {
  q.TrackPagesEnabled = s.m_TrackPagesEnabled;
  q.TotalPagesPrinted = s.m_TotalPagesPrinted;
  q.BalanceEnabled = s.m_BalanceEnabled;
  q.Balance = s.m_Balance;
  q.DenySizeEnabled = s.m_DenySizeEnabled;
  q.DenySizeBytes = s.m_DenySizeBytes;
  q.DenyExtensionsEnabled = s.m_DenyExtensionsEnabled;
  q.DenyExtensionsList = s.m_DenyExtensionsList;
  q.DenyPagesEnabled = s.m_DenyPagesEnabled;
  q.DenyPagesCount = s.m_DenyPagesCount;
  q.DenyColorEnabled = s.m_DenyColorEnabled;
  q.UpdateSchedule = s.m_UpdateSchedule;
  q.UpdateFrequency = s.m_UpdateFrequency;
  q.UpdateFrequencySpecific = s.m_UpdateFrequencySpecific;
  q.UpdateTimeOfDay = s.m_UpdateTimeOfDay;
  q.UpdateLastCompleted = s.m_UpdateLastCompleted;
  q.UpdateBalance = s.m_UpdateBalance;
  q.UpdateBalanceAction = s.m_UpdateBalanceAction;
}

// The settings a console page edits: everything but the printed-pages total.
template <class Set>
void SettingsToSet(const QuotaSettings& q, Set& s) {
  s.m_TrackPagesEnabled = q.TrackPagesEnabled;
  s.m_BalanceEnabled = q.BalanceEnabled;
  s.m_Balance = q.Balance;
  s.m_DenySizeEnabled = q.DenySizeEnabled;
  s.m_DenySizeBytes = q.DenySizeBytes;
  s.m_DenyExtensionsEnabled = q.DenyExtensionsEnabled;
  s.m_DenyExtensionsList = q.DenyExtensionsList;
  s.m_DenyPagesEnabled = q.DenyPagesEnabled;
  s.m_DenyPagesCount = q.DenyPagesCount;
  s.m_DenyColorEnabled = q.DenyColorEnabled;
  s.m_UpdateSchedule = q.UpdateSchedule;
  s.m_UpdateFrequency = q.UpdateFrequency;
  s.m_UpdateFrequencySpecific = q.UpdateFrequencySpecific;
  s.m_UpdateTimeOfDay = q.UpdateTimeOfDay;
  s.m_UpdateLastCompleted = q.UpdateLastCompleted;
  s.m_UpdateBalance = q.UpdateBalance;
  s.m_UpdateBalanceAction = q.UpdateBalanceAction;
}

template <class Set>
void QuotasToSet(const QuotaSettings& q, Set& s) {
  SettingsToSet(q, s);
  s.m_TotalPagesPrinted = q.TotalPagesPrinted;
}

// The settings a console page edits, from one record to another (the total stays).
void CopySettings(const QuotaSettings& from, QuotaSettings& to);

// The walk over the print servers: a server in no domain is handed to `workgroupServer`; each
// domain (the servers' domains, then the trusted ones) once, through its controllers: primary
// first, the backup only when `domainController` answers false for the primary. Without
// `domainController` the domains are left out.
struct DirectoryWalk {
  std::function<void()> beforeServer;
  std::function<void(const std::string& server)> workgroupServer;
  std::function<bool(const std::string& domainText, const std::string& controller)> domainController;
  std::function<void()> beforeTrustedDomain;
};
// `trustedDomains` is read by the caller (it needs the database); empty names are skipped.
void WalkDirectory(const std::vector<std::string>& printServers, const std::vector<std::string>& trustedDomains,
                   const DirectoryWalk& walk);

// DomainName of every TrustedDomains row. Throws odbc::DbException.
void ReadTrustedDomains(const std::string& connect, std::vector<std::string>& out);

}  // namespace cachesupport
