#pragma once
// The network directory as the system's code asks it: the computer's name, the domain (LAN group)
// a computer belongs to, a domain's controllers, and the users and groups a computer lists. On
// Linux there is no domain unless one is configured, and only this computer's own users and
// groups (from NSS) can be listed; tests install a fake.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Server type bits of a directory entry, as the system's code tests them.
constexpr unsigned kSvTypeDomainCtrl = 0x00000008;
constexpr unsigned kSvTypeDomainBakCtrl = 0x00000010;

// Win32 numbers the listing calls answer with.
constexpr unsigned kNetSuccess = 0;
constexpr unsigned kNetMoreData = 234;      // ERROR_MORE_DATA: call again from the resume point
constexpr unsigned kNetBadNetPath = 53;     // ERROR_BAD_NETPATH: that computer cannot be asked
constexpr unsigned kNetNotSupported = 50;   // ERROR_NOT_SUPPORTED
constexpr unsigned kNetUserNotFound = 2221; // NERR_UserNotFound
constexpr unsigned kNetGroupNotFound = 2220; // NERR_GroupNotFound

// Which groups a listing means: a computer's local groups, or a domain controller's global ones.
enum class GroupScope { Local, Global };

// One user of a display-information page: the name and the index the next page starts at.
struct DisplayUser {
  std::string name;
  unsigned nextIndex = 0;
};

struct ServerEntry {
  std::string name;  // as the directory gives it (with or without leading "\\")
  unsigned type = 0;
};

class Directory {
 public:
  virtual ~Directory() = default;
  // This computer's name (gethostname, up to the first dot).
  virtual std::string ComputerName() = 0;
  // The LAN group (domain or workgroup) of `computer`; false when it cannot be asked.
  virtual bool WorkstationLanGroup(const std::string& computer, std::string& group) = 0;
  // Servers of `domain` whose type has any of `typeMask`; false when the query fails.
  virtual bool EnumServers(const std::string& domain, unsigned typeMask, std::vector<ServerEntry>& out) = 0;
  // The domain controller's name; false when none is known.
  virtual bool GetDcName(const std::string& domain, std::string& name) = 0;

  // One page of at most `maxEntries` group names of `computer` ("NAME" or "\\NAME", empty:
  // this computer), starting at `resume`, which is advanced past the page. kNetMoreData while
  // entries remain, kNetSuccess with the last page, another Win32 number on failure.
  virtual unsigned EnumGroups(const std::string& computer, GroupScope scope, std::size_t& resume,
                              std::size_t maxEntries, std::vector<std::string>& out);
  // One page of at most `maxEntries` users of `computer` in name order, from user `index` on;
  // each entry carries the index after it. Answers as EnumGroups.
  virtual unsigned QueryDisplayUsers(const std::string& computer, unsigned index, unsigned maxEntries,
                                     std::vector<DisplayUser>& out);
  // The groups of `scope` on `computer` that `user` belongs to (directly or not).
  virtual unsigned UserGroups(const std::string& computer, const std::string& user, GroupScope scope,
                              std::vector<std::string>& out);
  // Whether `computer` knows the user `name` when asked by name, whether or not its listing shows
  // it: kNetSuccess, kNetUserNotFound, or another Win32 number when it cannot say.
  virtual unsigned LookupUser(const std::string& computer, const std::string& name);
  // The same for a group: kNetSuccess, kNetGroupNotFound, or another number when it cannot say.
  virtual unsigned LookupGroup(const std::string& computer, const std::string& name);
  // This computer's account of the name `user` as given (names of two accounts may differ only in
  // case): its number, or false when there is no such account.
  virtual bool AccountId(const std::string& user, unsigned& id);
};

// "\\NAME" or "NAME" as "NAME".
std::string PlainComputerName(const std::string& computer);

// Configuration of the real directory: a domain with its controllers, or none (the default).
struct DirectoryConfig {
  std::string domain;                   // empty: this host is in "WORKGROUP"
  std::string primaryController;        // names without "\\"
  std::vector<std::string> backupControllers;
};

// The real directory over gethostname, NSS (and the configuration above). The users it lists
// are those with a uid of 1000 or more (not "nobody"); the groups those with a gid of 1000 or
// more (not "nogroup"), every group that names members and every listed user's primary group.
// Asked by name it knows every account NSS resolves (getpwnam, getgrnam), also those it does not
// list: system accounts and the users of a directory service that does not enumerate (SSSD, winbind).
std::shared_ptr<Directory> MakeSystemDirectory(DirectoryConfig config = {});

// The directory the process uses; the system one until SetDirectory replaces it.
std::shared_ptr<Directory> GetDirectory();
void SetDirectory(std::shared_ptr<Directory> directory);

}  // namespace platform
