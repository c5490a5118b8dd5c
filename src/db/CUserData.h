#pragma once
// The console's cache of users: the users the directory lists on the print servers' domains and
// workgroups merged with the UserQuotas rows, keyed by domain, a backslash and the user name
// (without case). Loads report their progress user by user through the change callback.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/CGroupData.h"

struct UserRecord : QuotaSettings {
  std::int32_t UserID = 0;
  std::string DomainName;
  std::string UserName;
  int bStored = 0;
  std::uint32_t dwFlags = 0;
  std::string Group;                       // key of the user's primary group
  std::vector<std::string> WindowsGroups;  // group keys, read only with "ShowGroupDefaults"
  std::string Password;
  // Balance, TotalPagesPrinted and UpdateLastCompleted as the row held them when this record
  // last read it. The service changes them (charges, counted pages, scheduled balance updates);
  // a save writes the balance and the total as changes of these values and the time only when
  // the console changed it, so what the service did meanwhile is not taken back.
  double RowBalance = 0;
  std::int64_t RowTotalPagesPrinted = 0;
  std::int64_t RowUpdateLastCompleted = 0;

  std::string Key() const { return DomainName + "\\" + UserName; }
};

void InitUserRecord(UserRecord& user);

using UserMap = std::map<std::string, std::shared_ptr<UserRecord>, NoCaseLess>;

// Change masks of SaveUsers.
constexpr std::uint32_t kUserMaskTotalPages = 0x10;
constexpr std::uint32_t kUserMaskSettings = 0x20;  // every quota setting, Balance included
constexpr std::uint32_t kUserMaskBalanceEnabled = 0x100;
constexpr std::uint32_t kUserMaskGroup = 0x200;
constexpr std::uint32_t kUserMaskPassword = 0x400;
// The source's Balance is what the row holds after the save, whatever the service charged since
// the record was read (Adjust Balance).
constexpr std::uint32_t kUserMaskBalanceValue = 0x1000;
// The source's Balance is an amount added to whatever the row holds (Add Credit).
constexpr std::uint32_t kUserMaskCredit = 0x2000;

namespace odbc {
class Database;
}

// A save of many users that runs beside the window (SaveUsersInBlocks): how far it got, and a stop
// asked for, which takes effect between blocks.
struct UserBlockProgress {
  std::atomic<int> done{0};  // users dealt with so far, added to by each block
  std::atomic<bool> cancel{false};
};

struct UserBlockResult {
  int saved = 0;           // users whose rows were written or removed
  int settled = 0;         // users dealt with: saved, or left as they were (no row any more)
  bool cancelled = false;  // stopped between blocks: the blocks before it stay written
  bool failed = false;     // a block the database refused was rolled back whole, and the save ended
};

class CUserData : public CDataCache {
 public:
  CUserData() = default;
  ~CUserData() override;

  // The console profile's "Settings"/"ShowGroupDefaults" (1 when absent): read memberships.
  void SetShowGroupDefaults(int value) { m_showGroupDefaults = value; }
  // The console's "Show All Domain Users" (on at start): whether the next load also reads the
  // users of the print servers' domains and of the trusted domains.
  void SetReadAllDomainUsers(bool on) { m_readAllDomainUsers = on; }

  // The loader thread's body, also a reload. False at once when another load runs.
  bool Load();
  bool ReadPrintServerNames(bool force);
  bool ReadUsersFromOS();
  bool ReadUsersFromDB();
  bool ReadComputerUsers(const std::string& computer, const std::string& domainText, std::uint32_t kind);
  void ReadUserGroups(UserRecord& user, const std::string& computer, const std::string& domainText);
  // The group keys of a user's memberships on `computer`.
  std::vector<std::string> MembershipsOf(const std::string& computer, const std::string& domainText,
                                         const std::string& userName);

  int GetUsers(std::vector<std::shared_ptr<UserRecord>>& list, std::uint32_t mask) const;
  bool FindUser(const std::string& key, std::shared_ptr<UserRecord>& out) const;

  // Modes 0 and 1 write the fields `mask` selects from `source` (null: each user's own) into
  // each user's row; a user the cache holds without a row gets one, or has the row that was made
  // meanwhile edited the same way. Mode 2 removes the rows, and custom users leave the cache.
  // False when a user's row could not be written or removed (that user is skipped, the others
  // are saved; LastError() says why).
  bool SaveUsers(UserRecord* const* users, int count, const UserRecord* source, std::uint32_t mask, int mode);
  bool _AddUserToDB(UserRecord& user);
  bool _UpdateUserDBEntry(UserRecord& user, const UserRecord& source, std::uint32_t mask);
  bool _RemoveUserFromDB(UserRecord& user);
  bool _ReadUserFromDB(UserRecord& user);

  // Saves as SaveUsers does, a block of users per transaction on one connection, and holds the
  // data lock only to copy a block's records and to publish what its transaction left, so a
  // window goes on reading the cache meanwhile. A credit (kUserMaskCredit) or a new balance
  // (kUserMaskBalanceValue) of many users goes to their rows a block per statement. Between
  // blocks a cancel stops it; a block the database refuses is rolled back and ends it (LastError()
  // says why). Sends no save notices but 2 at the end. Made for a thread beside the window.
  UserBlockResult SaveUsersInBlocks(UserRecord* const* users, int count, const UserRecord* source,
                                    std::uint32_t mask, int mode, UserBlockProgress& progress);
  // Users per block (500; tests make it small).
  static void SetBlockSize(int users);

  bool Clear();

  // Runs on the loader once it has read the UserQuotas rows, before it takes them in (tests make
  // a save meet a reload there).
  void SetRowsReadHook(std::function<void()> hook);

  // The domains and servers of stored users whose accounts the last load could not read.
  std::vector<std::string> UnreadDomains() const;

 private:
  // Moves a user that leaves the map to the retired ones; takes a retired user back for `key`, or
  // makes a new record.
  void Retire(const std::string& key, std::shared_ptr<UserRecord> user);
  // One user as SaveUsers saves him, on a connection inside its transaction: false when his row
  // went meanwhile (LastError() says so); a database failure throws.
  bool SaveOneIn(odbc::Database& db, UserRecord& user, const UserRecord* source, std::uint32_t mask, int mode);
  bool UpdateRowIn(odbc::Database& db, UserRecord& user, const UserRecord& source, std::uint32_t mask);
  void AddRowIn(odbc::Database& db, UserRecord& user);
  bool HasRowIn(odbc::Database& db, const UserRecord& user);
  void RemoveRowIn(odbc::Database& db, UserRecord& user);
  // A credit or a new balance for a block of stored users, one statement for all of them; false
  // when a row is not the user's own any more (the caller then saves the block user by user).
  bool BalanceBlockIn(odbc::Database& db, std::vector<UserRecord>& users, std::vector<char>& saved,
                      const UserRecord& source, std::uint32_t mask);
  // The stored users of a block with the fields `mask` selects from a separate source, and the rows
  // of a block removed, a statement for all of them; false as BalanceBlockIn.
  bool SourceBlockIn(odbc::Database& db, std::vector<UserRecord>& users, std::vector<char>& saved,
                     const UserRecord& source, std::uint32_t mask);
  bool RemoveBlockIn(odbc::Database& db, std::vector<UserRecord>& users, std::vector<char>& saved);
  // A custom user whose row was removed leaves the cache. Under the data lock.
  void LeaveIfCustom(UserRecord* user);
  std::shared_ptr<UserRecord> Revive(const std::string& key);
  // The kind of each row the directory's listings did not show: a user its computer knows by name
  // takes that computer's kind; one it does not know is an orphan; one it cannot say about, or of
  // a domain not listed whole, is unverified.
  std::map<std::string, std::uint32_t, NoCaseLess> KindsOfUnlistedRows(const std::vector<UserRecord>& rows);

  UserMap m_users;
  // Users that left the cache. Notices 3, 4 and 5 are posted with bare record pointers, and a
  // window may handle one after its user left (a reload dropped it, a failed load cleared the
  // cache), so no record is freed while the cache lives; a user who comes back takes his record
  // again, which keeps this to one record per user ever seen.
  std::multimap<std::string, std::shared_ptr<UserRecord>, NoCaseLess> m_retired;
  std::set<std::string, NoCaseLess> m_earlierKeys;    // cached before this load
  std::set<std::string, NoCaseLess> m_reportedStored; // stored users the directory reported again
  std::set<std::string, NoCaseLess> m_reported;       // every user the directory reported this load
  std::set<std::string, NoCaseLess> m_readDomains;    // domains and servers listed whole this load
  // For each of those, the computer that listed it and the kind of its users: an account its
  // listing left out is asked for there by name.
  std::map<std::string, std::pair<std::string, std::uint32_t>, NoCaseLess> m_listedBy;
  std::vector<std::string> m_printServers;
  int m_showGroupDefaults = 1;
  std::atomic<bool> m_readAllDomainUsers{true};
  std::function<void()> m_rowsReadHook;
  // While a load reads UserQuotas (without the data lock): the users saved meanwhile, each with
  // whether the save took him out of the cache.
  bool m_readingRows = false;
  std::map<std::string, bool, NoCaseLess> m_savedWhileReading;
};
