#pragma once
// The console's cache of the groups that quotas can be set for: every GroupQuotas row merged
// with the groups the directory lists on the print servers' domains and workgroups, keyed by
// domain, a backslash and the group name (without case).
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/CDataCache.h"

// The quota settings that group and user rows share, in column order.
struct QuotaSettings {
  int TrackPagesEnabled = 0;
  std::int32_t TotalPagesPrinted = 0;
  int BalanceEnabled = 0;
  double Balance = 0;
  int DenySizeEnabled = 0;
  std::int32_t DenySizeBytes = 0;
  int DenyExtensionsEnabled = 0;
  std::string DenyExtensionsList;
  int DenyPagesEnabled = 0;
  std::int32_t DenyPagesCount = 0;
  int DenyColorEnabled = 0;
  std::uint8_t UpdateSchedule = 0;
  std::uint8_t UpdateFrequency = 0;
  std::uint8_t UpdateFrequencySpecific = 0;
  std::uint8_t UpdateTimeOfDay = 0;
  std::int64_t UpdateLastCompleted = 0;
  double UpdateBalance = 0;
  std::uint8_t UpdateBalanceAction = 0;

  // Every value 0, off or empty; UpdateLastCompleted now.
  void ResetQuotas();
};

// Kind flags of group and user records.
constexpr std::uint32_t kKindOrphan = 0x10;  // in the database, not reported by the directory
constexpr std::uint32_t kKindDomain = 0x20;  // of a domain (its controller's groups or users)
constexpr std::uint32_t kKindLocal = 0x40;   // local to a print server in no domain
// In the database, of a domain or server whose accounts could not be read at the last load: it
// may well exist, so it is no orphan.
constexpr std::uint32_t kKindUnverified = 0x08;

// Rows that the last load found in no directory: orphans only where the directory was read (and
// the console's own custom accounts, which no directory lists).
std::uint32_t KindOfUnreportedRow(const std::string& domainName, const std::set<std::string, NoCaseLess>& read);

// The pseudo-domain of groups and users made in the console.
inline constexpr const char* kCustomDomain = "*Zel";

struct GroupRecord : QuotaSettings {
  std::int32_t GroupID = 0;
  std::string DomainName;
  std::string GroupName;
  int bStored = 0;
  std::uint32_t dwFlags = 0;

  std::string Key() const { return DomainName + "\\" + GroupName; }
};

void InitGroupRecord(GroupRecord& group);

using GroupMap = std::map<std::string, std::shared_ptr<GroupRecord>, NoCaseLess>;

// Save masks of SaveGroups: 0x80 writes BalanceEnabled alone, any other mask every setting.
constexpr std::uint32_t kGroupMaskBalanceEnabled = 0x80;

class CGroupData : public CDataCache {
 public:
  CGroupData() = default;
  ~CGroupData() override;

  // The loader thread's body. False at once when another load runs.
  bool Load();
  bool ReadPrintServerNames(bool force);
  bool Initialize();
  bool ReadGroupsFromOS(GroupMap& map);

  // The groups whose kind shares a bit with `mask`; 0 when not loaded.
  int GetGroups(std::vector<std::shared_ptr<GroupRecord>>& list, std::uint32_t mask) const;
  bool CheckGroup(GroupRecord* group, GroupRecord** out) const;
  bool FindGroup(const std::string& key, std::shared_ptr<GroupRecord>& out) const;
  void AddGroup(std::shared_ptr<GroupRecord> group);

  // Mode 0 or 1 adds or updates each group with the settings of `source` (null: the group's own),
  // mode 2 removes them. False when a group's row could not be written or removed (that group is
  // skipped, the others are saved).
  bool SaveGroups(GroupRecord* const* groups, int count, const GroupRecord* source, std::uint32_t mask, int mode);
  bool _AddGroupToDB(GroupRecord& group, const GroupRecord& source);
  bool _UpdateGroupDBEntry(GroupRecord& group, const GroupRecord& source, std::uint32_t mask);
  bool _RemoveGroupFromDB(GroupRecord& group);

  bool Clear();

  std::vector<std::string> PrintServerNames() const;
  // The domains and servers of stored groups whose accounts the last load could not read.
  std::vector<std::string> UnreadDomains() const;

 private:
  bool MergeWithOS(GroupMap& os);

  std::set<std::string, NoCaseLess> m_readDomains;  // listed whole at the last load
  // For each of those, the computer that listed it and the kind of its groups: a group its
  // listing left out is asked for there by name.
  std::map<std::string, std::pair<std::string, std::uint32_t>, NoCaseLess> m_listedBy;

  GroupMap m_groups;
  std::vector<std::string> m_printServers;
};
