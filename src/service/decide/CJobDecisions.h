#pragma once
// The decision routines the job handler calls: page counting and pricing, rows made from the
// defaults, the printer checks, the user filter and balance, the job-log row, and the download of
// a multifunction printer's own job log.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/client/IClientRequestService.h"
#include "service/decide/UncountableJobs.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/handler/JobDecisions.h"

// Where the checks and the user filter send their messages to a job's owner. The client-protocol
// server fills it; until then the messages are recorded.
class IPopupSink {
 public:
  virtual ~IPopupSink() = default;
  virtual void PostPopup(const CString& host, const CString& user, const CString& text) = 0;
};

// Keeps every pop-up it is handed (thread-safe).
class CPopupRecorder : public IPopupSink {
 public:
  struct Popup {
    CString host, user, text;
  };
  void PostPopup(const CString& host, const CString& user, const CString& text) override;
  std::vector<Popup> Popups() const;
  void Clear();

 private:
  mutable std::mutex mx_;
  std::vector<Popup> popups_;
};

class CJobDecisions : public IJobDecisions {
 public:
  // The user's group keys ("\\DOMAIN\group" or "\\COMPUTER\group"), asked when a user row is made.
  using GroupLookup = std::function<std::vector<std::string>(const std::string& user)>;

  CJobDecisions();

  bool CountJobPages(CJobTrapHandler& handler, CJob& job) override;
  bool CountsAhead() const override { return true; }
  double PriceCountedJob(CJobTrapHandler& handler, CJob& job) override { return PriceJob(handler, job, nullptr); }
  bool FindPrinterRecord(CJobTrapHandler& handler, const CString& printer) override;
  void ReadDefaultPrinterRow(CJobTrapHandler& handler) override;
  bool HasAccounts(CJobTrapHandler& handler) override;
  int CheckPrinterRestrictions(CJobTrapHandler& handler, CJob& job) override;
  int UncountableJob(CJobTrapHandler& handler, CJob& job) override;
  int UnrecordedJobAction() override { return m_uncountableJobs.action == UncountableJobs::Cancel ? 2 : 3; }
  int JobFilter_User(CJobTrapHandler& handler, CJob& job, BOOL& found, CString& userName, long& userId,
                     char* oldBalance, char* newBalance, BOOL chargeOnly) override;
  void ReadUserEarly(CJobTrapHandler& handler, CJob& job) override;
  bool ReimburseUser(CJobTrapHandler& handler, CJob& job) override;
  long OwnerRowId(CJobTrapHandler& handler, CJob& job) override;
  int LogJob(CJobTrapHandler& handler, CJob& job, int jobState, BOOL accountChargedType, const CString& accountName,
             long accountId) override;
  void RequestClientAction(CJobTrapHandler& handler, int jobLogId, long clientAction, CJob& job, CProjectSet& accounts,
                           const char* balance, const char* newBalance, int timeout, int printerType) override;
  void QueryMFP(CJobTrapHandler& handler) override;

  // The job-log row with the time the caller gives (a device-log entry's time) in place of the
  // spooler's submission time.
  int LogJob(CJobTrapHandler& handler, CJob& job, int jobState, BOOL accountChargedType, const CString& accountName,
             long accountId, std::optional<std::int64_t> when);

  // The job's cost from the handler's printer and defaults rows; `paperName` may be null. Never
  // negative nor endless.
  double PriceJob(CJobTrapHandler& handler, CJob& job, const char* paperName);

  // The four checks: 1 allow, 2 delete, 3 leave paused.
  int SizeCheck(CJobTrapHandler& handler, CJob& job, long maxBytes);
  int TitleCheck(CJobTrapHandler& handler, CJob& job, CString list);
  int ColorCheck(CJobTrapHandler& handler, CJob& job);
  int TotalPageCheck(CJobTrapHandler& handler, CJob& job, long maxPages);
  int SendPopup(const CString& host, const CString& user, const CString& text);

  // Positions the users set on the owner's row. A row whose name differs from `name` only in
  // case and is another account's of this computer is not the owner's: false, with an event.
  bool FindUserRecord(CJobTrapHandler& handler, CString& name, bool custom);
  // Whether `rowName` is an account of this computer other than `user`'s.
  static bool OtherAccount(const CString& user, const CString& rowName);
  bool FindDefaultsForUser(CJobTrapHandler& handler, CString& name);
  bool FindDefaultsForPrinter(CJobTrapHandler& handler, const CString& printer, const CString& server);

  static int StripEnclosingBrackets(CString& name);
  static int StripAddressSuffix(CString& name);
  static BOOL StartsLikeIpAddress(const CString& text);

  void SetClientRequestService(IClientRequestService* service) { m_pClientService = service; }
  void SetPopupSink(std::shared_ptr<IPopupSink> sink) { m_pPopups = std::move(sink); }
  void SetGroupLookup(GroupLookup lookup) { m_groupLookup = std::move(lookup); }
  // Where copies of uncountable jobs go; defaults to the service's data folder + "/uncountable".
  void SetUncountableFolder(std::string folder) { m_uncountableFolder = std::move(folder); }
  std::string UncountableFolder() const;
  // A kept job may bring at most `perJob` bytes, and the folder holds at most `total` bytes;
  // a job past either is not kept (an event says why).
  void SetUncountableCaps(std::uint64_t perJob, std::uint64_t total) {
    m_uncountableJobCap = perJob;
    m_uncountableTotalCap = total;
  }
  // What becomes of a job nothing can count (held by default).
  void SetUncountableJobs(UncountableJobs rule) { m_uncountableJobs = rule; }
  // How long the device-log download waits for the device to send more (5 seconds).
  void SetMfpWait(std::chrono::milliseconds wait) { m_mfpWait = wait; }

  // Adds the amounts to the user's Balance and TotalPagesPrinted in one statement each, so that
  // two servers charging one user at once lose nothing.
  static void AdjustUserRow(odbc::Database& db, long userId, double balanceDelta, std::int64_t pagesDelta);

  // Pages times copies in 64 bits, saturating at the largest DWORD.
  static DWORD TotalPages(DWORD pages, DWORD copies);
  // "\\" and this computer's name.
  static CString LocalServerName();

 private:
  // The owner's name as the user filter looks it up, and whether it is a custom (client) user.
  static CString OwnerName(const CJob& job, bool& custom);
  // `timedOut`: the counter was stopped; otherwise it found no pages.
  void StoreUncountableJob(CJobTrapHandler& handler, CJob& job, bool timedOut);
  double PriceFromRows(CJobTrapHandler& handler, CJob& job, const char* paperName);
  // `failure`: the database's text when a paper lookup failed.
  double PriceFromRows(CJobTrapHandler& handler, CJob& job, const char* paperName, std::string& failure);
  // Says in the debug log and the event log what became of a job that could not be counted.
  void ReportUncountable(const CJob& job, const std::string& outcome);

  IClientRequestService* m_pClientService = nullptr;
  std::shared_ptr<IPopupSink> m_pPopups;
  GroupLookup m_groupLookup;
  std::string m_uncountableFolder;
  std::uint64_t m_uncountableJobCap = 64ull << 20;
  std::uint64_t m_uncountableTotalCap = 512ull << 20;
  std::chrono::milliseconds m_mfpWait{5000};
  UncountableJobs m_uncountableJobs;
};

// The user's local groups as the directory lists them (NSS on this computer), keyed under this
// computer's name.
std::vector<std::string> LocalGroupKeys(const std::string& user);
