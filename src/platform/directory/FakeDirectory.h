#pragma once
// A directory whose answers a test sets, and which counts the questions it was asked.
// Computers of the listing maps are keyed by their plain upper-case name ("PDC1", not "\\pdc1").
#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/directory/Directory.h"

namespace platform {

class FakeDirectory : public Directory {
 public:
  std::string computerName = "TESTHOST";
  std::map<std::string, std::string> lanGroups;                  // computer -> group
  std::map<std::string, std::vector<ServerEntry>> servers;       // domain -> entries
  std::map<std::string, std::string> dcNames;                    // domain -> name
  std::map<std::string, std::vector<std::string>> localGroups;   // computer -> local groups
  std::map<std::string, std::vector<std::string>> globalGroups;  // controller -> global groups
  std::map<std::string, std::vector<std::string>> users;         // computer -> users
  std::map<std::string, std::vector<std::string>> memberships;   // "COMPUTER\user" -> groups (local)
  std::map<std::string, std::vector<std::string>> globalMemberships;  // "COMPUTER\user" -> global groups
  std::set<std::string> failing;                                 // computers that answer 53
  // Accounts a computer knows when asked by name but leaves out of its listings (system
  // accounts, users of a directory service that does not enumerate).
  std::map<std::string, std::vector<std::string>> unlistedUsers, unlistedGroups;
  std::set<std::string> lookupFailing;                           // by-name questions answer 53
  std::map<std::string, unsigned> accounts;                      // this computer's accounts, exact names
  std::size_t pageLimit = 0;                                     // >0: at most this many per page
  std::atomic<int> enumCalls{0}, dcNameCalls{0}, lanGroupCalls{0};
  std::atomic<int> groupPages{0}, userPages{0}, membershipCalls{0};
  // Called before each page of users is answered, outside the directory's lock (a test holds a
  // load there, as a slow domain controller would).
  std::function<void(const std::string& computer, unsigned index)> beforeUserPage;
  // The same before each page of groups (`resume` is where the page starts).
  std::function<void(const std::string& computer, std::size_t resume)> beforeGroupPage;

  // A domain with its controllers (plain names); `members` join it.
  void AddDomain(const std::string& domain, const std::string& primary, const std::string& backup,
                 const std::vector<std::string>& members) {
    std::lock_guard<std::mutex> lock(m_);
    auto& list = servers[domain];
    if (!primary.empty()) list.push_back({primary, kSvTypeDomainCtrl});
    if (!backup.empty()) list.push_back({backup, kSvTypeDomainBakCtrl});
    for (const auto& m : members) lanGroups[m] = domain;
  }

  std::string ComputerName() override { return computerName; }
  bool WorkstationLanGroup(const std::string& computer, std::string& group) override {
    ++lanGroupCalls;
    std::lock_guard<std::mutex> lock(m_);
    auto it = lanGroups.find(computer);
    if (it == lanGroups.end()) return false;
    group = it->second;
    return true;
  }
  bool EnumServers(const std::string& domain, unsigned typeMask, std::vector<ServerEntry>& out) override {
    ++enumCalls;
    std::lock_guard<std::mutex> lock(m_);
    auto it = servers.find(domain);
    if (it == servers.end()) return false;
    out.clear();
    for (const auto& e : it->second)
      if (e.type & typeMask) out.push_back(e);
    return true;
  }
  bool GetDcName(const std::string& domain, std::string& name) override {
    ++dcNameCalls;
    std::lock_guard<std::mutex> lock(m_);
    auto it = dcNames.find(domain);
    if (it == dcNames.end()) return false;
    name = it->second;
    return true;
  }

  unsigned EnumGroups(const std::string& computer, GroupScope scope, std::size_t& resume, std::size_t maxEntries,
                      std::vector<std::string>& out) override {
    if (beforeGroupPage) beforeGroupPage(computer, resume);
    ++groupPages;
    out.clear();
    std::lock_guard<std::mutex> lock(m_);
    std::string key = Key(computer);
    if (failing.count(key)) return kNetBadNetPath;
    const auto& map = scope == GroupScope::Local ? localGroups : globalGroups;
    auto it = map.find(key);
    if (it == map.end()) return kNetBadNetPath;
    std::size_t limit = Limit(maxEntries);
    while (resume < it->second.size() && out.size() < limit) out.push_back(it->second[resume++]);
    return resume < it->second.size() ? kNetMoreData : kNetSuccess;
  }
  unsigned QueryDisplayUsers(const std::string& computer, unsigned index, unsigned maxEntries,
                             std::vector<DisplayUser>& out) override {
    if (beforeUserPage) beforeUserPage(computer, index);
    ++userPages;
    out.clear();
    std::lock_guard<std::mutex> lock(m_);
    std::string key = Key(computer);
    if (failing.count(key)) return kNetBadNetPath;
    auto it = users.find(key);
    if (it == users.end()) return kNetBadNetPath;
    std::size_t limit = Limit(maxEntries), i = index;
    while (i < it->second.size() && out.size() < limit) {
      out.push_back({it->second[i], static_cast<unsigned>(i + 1)});
      ++i;
    }
    return i < it->second.size() ? kNetMoreData : kNetSuccess;
  }
  bool AccountId(const std::string& user, unsigned& id) override {
    std::lock_guard<std::mutex> lock(m_);
    auto it = accounts.find(user);
    if (it == accounts.end()) return false;
    id = it->second;
    return true;
  }
  unsigned UserGroups(const std::string& computer, const std::string& user, GroupScope scope,
                      std::vector<std::string>& out) override {
    ++membershipCalls;
    out.clear();
    std::lock_guard<std::mutex> lock(m_);
    std::string key = Key(computer);
    if (failing.count(key)) return kNetBadNetPath;
    const auto& map = scope == GroupScope::Local ? memberships : globalMemberships;
    auto it = map.find(key + "\\" + user);
    if (it != map.end()) out = it->second;
    return kNetSuccess;
  }
  unsigned LookupUser(const std::string& computer, const std::string& name) override {
    return Lookup(computer, name, users, unlistedUsers, kNetUserNotFound);
  }
  unsigned LookupGroup(const std::string& computer, const std::string& name) override {
    // A computer knows its local groups and, as a controller, its global ones.
    const unsigned local = Lookup(computer, name, localGroups, unlistedGroups, kNetGroupNotFound);
    if (local != kNetGroupNotFound && local != kNetBadNetPath) return local;
    const unsigned global = Lookup(computer, name, globalGroups, {}, kNetGroupNotFound);
    if (global == kNetSuccess) return global;
    return local == kNetGroupNotFound || global == kNetGroupNotFound ? kNetGroupNotFound : local;
  }

 private:
  unsigned Lookup(const std::string& computer, const std::string& name,
                  const std::map<std::string, std::vector<std::string>>& listed,
                  const std::map<std::string, std::vector<std::string>>& unlisted, unsigned notFound) {
    std::lock_guard<std::mutex> lock(m_);
    std::string key = Key(computer);
    if (failing.count(key) || lookupFailing.count(key)) return kNetBadNetPath;
    auto named = [&](const std::map<std::string, std::vector<std::string>>& map, bool& known) {
      auto it = map.find(key);
      if (it == map.end()) return false;
      known = true;
      return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& n) { return Upper(n) == Upper(name); });
    };
    bool known = false;
    if (named(listed, known) || named(unlisted, known)) return kNetSuccess;
    return known ? notFound : kNetBadNetPath;
  }
  static std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string Key(const std::string& computer) {
    std::string k = PlainComputerName(computer);
    for (auto& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
  }
  std::size_t Limit(std::size_t asked) const {
    std::size_t l = asked == 0 ? 1 : asked;
    return pageLimit ? std::min(pageLimit, l) : l;
  }

  std::mutex m_;
};

}  // namespace platform
