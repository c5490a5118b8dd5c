/*
 * Answers Windows-style questions about computers, domains, users and groups from the local
 * account database and a DirectoryConfig. The base class refuses the account queries defined here,
 * and SystemDirectory overrides them with passwd and group lookups, while domain and controller
 * answers come from the configuration alone. Account queries that name a computer first pass
 * IsThisComputer, since only the local machine can be read. Listings are rebuilt on each call and
 * sorted by name, so a caller can page through them by index. GetDirectory hands out one shared
 * instance, which SetDirectory can replace.
 */
#include "platform/directory/Directory.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>

namespace platform {

// The defaults clear the output before refusing, so a caller does not read results left from an
// earlier call.
unsigned Directory::EnumGroups(const std::string&, GroupScope, std::size_t&, std::size_t,
                               std::vector<std::string>& out) {
  out.clear();
  return kNetNotSupported;
}

unsigned Directory::QueryDisplayUsers(const std::string&, unsigned, unsigned, std::vector<DisplayUser>& out) {
  out.clear();
  return kNetNotSupported;
}

unsigned Directory::UserGroups(const std::string&, const std::string&, GroupScope, std::vector<std::string>& out) {
  out.clear();
  return kNetNotSupported;
}

unsigned Directory::LookupUser(const std::string&, const std::string&) { return kNetNotSupported; }

unsigned Directory::LookupGroup(const std::string&, const std::string&) { return kNetNotSupported; }

bool Directory::AccountId(const std::string&, unsigned&) { return false; }

// Strips at most two leading backslashes, so "\\HOST" and "HOST" give the same name.
std::string PlainComputerName(const std::string& computer) {
  size_t i = 0;
  while (i < computer.size() && i < 2 && computer[i] == '\\') ++i;
  return computer.substr(i);
}

namespace {

// getpwent and getgrent walk one process-wide cursor each.
std::mutex gNssLock;

// Ids below 1000 are by convention system accounts and 65534 is the "nobody" account; both are
// kept out of the user listing.
constexpr unsigned kFirstRegularId = 1000;
constexpr unsigned kNobodyId = 65534;

struct NssGroup {
  std::string name;
  unsigned gid;
};

// The set sorts the names and drops duplicates that several name services may report, which gives
// QueryDisplayUsers a steady order to index into.
std::vector<std::string> NssUsers() {
  std::lock_guard<std::mutex> lock(gNssLock);
  std::set<std::string> names;
  setpwent();
  while (passwd* pw = getpwent())
    if (pw->pw_uid >= kFirstRegularId && pw->pw_uid != kNobodyId && pw->pw_name) names.insert(pw->pw_name);
  endpwent();
  return {names.begin(), names.end()};
}

// `knownPrimary`: the primary groups of users that matter to the caller, when it knows them
// (else every user's are read).
std::vector<NssGroup> NssGroups(const std::set<gid_t>* knownPrimary = nullptr) {
  // Not recursive: a caller must have released gNssLock before it calls this.
  std::lock_guard<std::mutex> lock(gNssLock);
  // A group is a user's by being its primary group too (useradd -g users): such a group lists
  // no members of its own.
  std::set<gid_t> primary;
  if (knownPrimary) {
    primary = *knownPrimary;
  } else {
    setpwent();
    while (passwd* pw = getpwent())
      if (pw->pw_uid >= kFirstRegularId && pw->pw_uid != kNobodyId) primary.insert(pw->pw_gid);
    endpwent();
  }
  std::vector<NssGroup> groups;
  std::set<std::string> seen;
  setgrent();
  while (group* gr = getgrent()) {
    // When a name occurs twice, the first entry and its gid win.
    if (!gr->gr_name || !seen.insert(gr->gr_name).second) continue;
    bool members = (gr->gr_mem && gr->gr_mem[0]) || primary.count(gr->gr_gid) != 0;
    // A group with a regular id is listed even when empty. Any other needs a listed member or a
    // user who has it as primary group: gid 1005 without members is shown, gid 27 without members
    // is not.
    if ((gr->gr_gid >= kFirstRegularId && gr->gr_gid != kNobodyId) || members)
      groups.push_back({gr->gr_name, gr->gr_gid});
  }
  endgrent();
  std::sort(groups.begin(), groups.end(), [](const NssGroup& a, const NssGroup& b) { return a.name < b.name; });
  return groups;
}

// getpwnam_r or getgrnam_r, with a buffer that grows while the entry does not fit. Only an answer
// of "no such entry" counts as not found: a name service that failed (SSSD away) says nothing.
template <class Entry, class Lookup>
unsigned LookUpByName(Lookup lookup, const std::string& name, unsigned notFound) {
  if (name.empty()) return notFound;
  std::vector<char> buf(16384);
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    const int rc = lookup(name.c_str(), &entry, buf.data(), buf.size(), &found);
    // The buffer grows fourfold from 16384 bytes to at most 4194304 (1 << 22). If an entry does
    // not fit even then, ERANGE falls through to kNetBadNetPath, not to "not found".
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 22)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    // Both functions return 0 with a null result when the name does not exist, so rc alone does
    // not prove a match. Only a status leaves this function, because the entry's strings point
    // into buf.
    if (rc == 0) return found ? kNetSuccess : notFound;
    return kNetBadNetPath;
  }
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class SystemDirectory : public Directory {
 public:
  explicit SystemDirectory(DirectoryConfig c) : config_(std::move(c)) {}

  std::string ComputerName() override {
    char buf[HOST_NAME_MAX + 1] = {};
    // One byte is held back from the zero-filled buffer, so the name stays terminated even if it
    // is cut.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name(buf);
    auto dot = name.find('.');
    // Keeps the part before the first dot, in upper case: "alpha.office" becomes "ALPHA".
    // IsThisComputer compares with this short form.
    if (dot != std::string::npos) name.resize(dot);
    return Upper(name);
  }

  bool WorkstationLanGroup(const std::string& computer, std::string& group) override {
    // Only this computer can be asked; another host's group is not known here.
    if (!computer.empty() && Upper(computer) != ComputerName()) return false;
    // Without a configured domain the usual Windows default name is reported.
    group = config_.domain.empty() ? "WORKGROUP" : config_.domain;
    return true;
  }

  bool EnumServers(const std::string& domain, unsigned typeMask, std::vector<ServerEntry>& out) override {
    out.clear();
    // Only the configured domain is known. For it the answer is true even when typeMask selects no
    // server and the list stays empty.
    if (config_.domain.empty() || Upper(domain) != Upper(config_.domain)) return false;
    if ((typeMask & kSvTypeDomainCtrl) && !config_.primaryController.empty())
      out.push_back({config_.primaryController, kSvTypeDomainCtrl});
    if (typeMask & kSvTypeDomainBakCtrl)
      for (const auto& b : config_.backupControllers) out.push_back({b, kSvTypeDomainBakCtrl});
    return true;
  }

  bool GetDcName(const std::string& domain, std::string& name) override {
    if (config_.domain.empty() || Upper(domain) != Upper(config_.domain) || config_.primaryController.empty())
      return false;
    // The name is returned with two leading backslashes, which PlainComputerName can strip again;
    // on false it is left untouched.
    name = "\\\\" + config_.primaryController;
    return true;
  }

  unsigned EnumGroups(const std::string& computer, GroupScope scope, std::size_t& resume, std::size_t maxEntries,
                      std::vector<std::string>& out) override {
    out.clear();
    if (!IsThisComputer(computer)) return kNetBadNetPath;
    // This computer keeps no domain-wide groups of its own.
    if (scope == GroupScope::Global) return kNetSuccess;
    std::vector<NssGroup> all = NssGroups();
    // At least one entry per call, or a caller looping on kNetMoreData would never advance.
    if (maxEntries == 0) maxEntries = 1;
    while (resume < all.size() && out.size() < maxEntries) out.push_back(all[resume++].name);
    // resume is both input and output, the index of the next group. With 5 groups and maxEntries 2
    // it goes 0, 2, 4, 5, and the calls return kNetMoreData twice, then kNetSuccess.
    return resume < all.size() ? kNetMoreData : kNetSuccess;
  }

  unsigned QueryDisplayUsers(const std::string& computer, unsigned index, unsigned maxEntries,
                             std::vector<DisplayUser>& out) override {
    out.clear();
    if (!IsThisComputer(computer)) return kNetBadNetPath;
    std::vector<std::string> all = NssUsers();
    if (maxEntries == 0) maxEntries = 1;
    size_t i = index;
    while (i < all.size() && out.size() < maxEntries) {
      // Each user carries the index that continues after it. With 3 users and maxEntries 2, the
      // first call gives 1 and 2; passing 2 as index fetches the third.
      out.push_back({all[i], static_cast<unsigned>(i + 1)});
      ++i;
    }
    return i < all.size() ? kNetMoreData : kNetSuccess;
  }

  unsigned UserGroups(const std::string& computer, const std::string& user, GroupScope scope,
                      std::vector<std::string>& out) override {
    out.clear();
    if (!IsThisComputer(computer)) return kNetBadNetPath;
    if (scope == GroupScope::Global) return kNetSuccess;
    std::vector<gid_t> gids;
    std::set<gid_t> ownPrimary;
    bool regular = false;
    {
      // The block ends before NssGroups is called below, which takes the same lock; holding it
      // there would deadlock.
      std::lock_guard<std::mutex> lock(gNssLock);
      passwd pwBuf{};
      passwd* pw = nullptr;
      std::vector<char> buf(16384);
      if (getpwnam_r(user.c_str(), &pwBuf, buf.data(), buf.size(), &pw) != 0 || !pw) return kNetUserNotFound;
      // Decides below whether the user's own primary group is enough for NssGroups or every user
      // has to be read.
      regular = pw->pw_uid >= kFirstRegularId && pw->pw_uid != kNobodyId;
      ownPrimary.insert(pw->pw_gid);
      int n = 64;
      gids.resize(static_cast<size_t>(n));
      // When 64 slots are too few, getgrouplist fails and sets n to the number needed, so a second
      // call with that size can succeed.
      if (getgrouplist(user.c_str(), pw->pw_gid, gids.data(), &n) < 0) {
        if (n <= 0 || n > 65536) return kNetSuccess;
        gids.resize(static_cast<size_t>(n));
        if (getgrouplist(user.c_str(), pw->pw_gid, gids.data(), &n) < 0) return kNetSuccess;
      }
      // Trims unused slots: their zeros would otherwise match gid 0 in the search below.
      gids.resize(static_cast<size_t>(n));
    }
    // Only groups that the group listing shows, so a membership always names a listed group. The
    // user's other groups list it as a member; its own primary group counts by it being a regular
    // user's, which only for a system user takes reading every user.
    for (const NssGroup& g : NssGroups(regular ? &ownPrimary : nullptr))
      if (std::find(gids.begin(), gids.end(), g.gid) != gids.end()) out.push_back(g.name);
    return kNetSuccess;
  }

  unsigned LookupUser(const std::string& computer, const std::string& name) override {
    if (!IsThisComputer(computer)) return kNetBadNetPath;
    // getpwnam_r writes into the buffer of LookUpByName and does not move the getpwent cursor, so
    // gNssLock is not taken.
    return LookUpByName<passwd>(getpwnam_r, name, kNetUserNotFound);
  }

  unsigned LookupGroup(const std::string& computer, const std::string& name) override {
    if (!IsThisComputer(computer)) return kNetBadNetPath;
    return LookUpByName<group>(getgrnam_r, name, kNetGroupNotFound);
  }

  // Finds system accounts too, as no id range is applied. On failure id keeps its value.
  bool AccountId(const std::string& user, unsigned& id) override {
    std::lock_guard<std::mutex> lock(gNssLock);
    passwd pwBuf{};
    passwd* pw = nullptr;
    std::vector<char> buf(16384);
    if (user.empty() || getpwnam_r(user.c_str(), &pwBuf, buf.data(), buf.size(), &pw) != 0 || !pw) return false;
    id = pw->pw_uid;
    return true;
  }

 private:
  bool IsThisComputer(const std::string& computer) {
    std::string plain = Upper(PlainComputerName(computer));
    // An empty name means the local machine, as does "localhost" in any letter case.
    return plain.empty() || plain == ComputerName() || plain == "LOCALHOST";
  }

 public:

 private:
  DirectoryConfig config_;
};

// Guards only the gDirectory pointer, not the calls made on the directory.
std::mutex gLock;
std::shared_ptr<Directory> gDirectory;

}  // namespace

std::shared_ptr<Directory> MakeSystemDirectory(DirectoryConfig config) {
  return std::make_shared<SystemDirectory>(std::move(config));
}

std::shared_ptr<Directory> GetDirectory() {
  std::lock_guard<std::mutex> lock(gLock);
  // Created on first use with a default configuration. After SetDirectory with null, the next call
  // builds a new one the same way.
  if (!gDirectory) gDirectory = MakeSystemDirectory();
  return gDirectory;
}

void SetDirectory(std::shared_ptr<Directory> directory) {
  std::lock_guard<std::mutex> lock(gLock);
  // Callers that already hold the previous directory keep it alive through their own shared_ptr.
  gDirectory = std::move(directory);
}

}  // namespace platform
