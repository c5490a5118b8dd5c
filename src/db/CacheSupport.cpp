/*
 * Reads server and domain names from the database, lists groups from the directory page by page,
 * and walks servers and domains through the callbacks of a DirectoryWalk. A caller reads the two
 * name lists first and hands them to WalkDirectory, which decides what is visited and in which
 * order while the callbacks do the reading.
 */
#include "db/CacheSupport.h"

#include <algorithm>
#include <cctype>

#include "db/CPrintServersSet.h"
#include "db/CTrustedDomainsSet.h"
#include "db/DbHelpers.h"

namespace cachesupport {

namespace {
// About as many group entries as a page of 8192 bytes held.
constexpr std::size_t kGroupPageEntries = 256;

std::string Upper(std::string s) {
  // The cast keeps bytes above 127 from reaching toupper as negative values, for which it is
  // undefined.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

void ReadPrintServerList(const std::string& connect, std::vector<std::string>& out) {
  // Emptied before the set is opened, so after an exception the list is empty or cut short and
  // holds no old names.
  out.clear();
  CPrintServersSet set(nullptr, 3);
  set.SetDefaultConnect(connect);
  // Key order, each name appended: a list indexed by the key would let two rows of one key
  // overwrite each other and leave gaps.
  set.m_strSort = "[PrintServerID]";
  set.Open();
  while (!set.IsEOF()) {
    out.push_back(set.m_ServerName);
    set.MoveNext();
  }
}

void ReadTrustedDomains(const std::string& connect, std::vector<std::string>& out) {
  out.clear();
  CTrustedDomainsSet set(nullptr);
  set.SetDefaultConnect(connect);
  set.Open();
  while (!set.IsEOF()) {
    out.push_back(set.m_DomainName);
    set.MoveNext();
  }
}

Listing EnumAllGroups(const std::string& computer, platform::GroupScope scope, std::vector<std::string>& out) {
  auto dir = platform::GetDirectory();
  std::size_t resume = 0;
  for (bool first = true;; first = false) {
    std::vector<std::string> page;
    // Remembered because a directory that reports more data without advancing the resume position
    // would otherwise keep this loop running forever.
    std::size_t before = resume;
    unsigned rc = dir->EnumGroups(computer, scope, resume, kGroupPageEntries, page);
    if (rc != platform::kNetSuccess && rc != platform::kNetMoreData) return first ? Listing::Failed : Listing::BrokenOff;
    // Names are appended and the caller's list is not cleared, so what earlier pages brought
    // survives a later failure.
    out.insert(out.end(), page.begin(), page.end());
    if (rc != platform::kNetMoreData) return Listing::Whole;
    // Go on only while the listing moves forward.
    if (page.empty() || resume <= before) return Listing::BrokenOff;
  }
}

void CopySettings(const QuotaSettings& from, QuotaSettings& to) {
  // The whole record is assigned, so a field added to QuotaSettings is copied too; only the total
  // is put back.
  std::int32_t pages = to.TotalPagesPrinted;
  to = from;
  to.TotalPagesPrinted = pages;
}

void WalkDirectory(const std::vector<std::string>& printServers, const std::vector<std::string>& trustedDomains,
                   const DirectoryWalk& walk) {
  auto dir = platform::GetDirectory();
  // Starting with WORKGROUP keeps that name from being walked as a domain. Entries are upper case
  // because alreadyRead compares in upper case.
  std::vector<std::string> domainsRead{"WORKGROUP"};
  auto alreadyRead = [&](const std::string& d) {
    return std::find(domainsRead.begin(), domainsRead.end(), Upper(d)) != domainsRead.end();
  };
  auto readDomain = [&](const std::string& domain) {
    // Noted before a controller is tried, so a domain whose controllers all fail is not tried
    // again for the next server.
    domainsRead.push_back(Upper(domain));
    std::string backup;
    std::string primary = GetDomainController(domain, &backup);
    std::string text = "\\\\" + domain;
    for (const std::string& dc : {primary, backup}) {
      // Either name can be empty: GetDomainController moves a lone backup into the primary's place
      // and clears the backup.
      if (dc.empty()) continue;
      if (walk.domainController(text, dc)) break;
    }
  };
  for (const std::string& server : printServers) {
    // IsComputerInDomain takes an empty name for the local computer, so it must not get that far.
    if (server.empty()) continue;
    if (walk.beforeServer) walk.beforeServer();
    if (!IsComputerInDomain(server)) {
      walk.workgroupServer(server);
      continue;
    }
    if (!walk.domainController) continue;
    std::string domain;
    if (!dir->WorkstationLanGroup(server, domain) || domain.empty() || alreadyRead(domain)) continue;
    readDomain(domain);
  }
  if (!walk.domainController) return;
  for (const std::string& domain : trustedDomains) {
    if (domain.empty() || alreadyRead(domain)) continue;
    if (walk.beforeTrustedDomain) walk.beforeTrustedDomain();
    readDomain(domain);
  }
}

}  // namespace cachesupport
