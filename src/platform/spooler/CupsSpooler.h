#pragma once
// The spooler back end for a Linux print server: CUPS through IPP (libcups).
//
// How jobs are held: a watched queue is kept stopped, so nothing submitted to it prints; its
// operation policy ("hald-hold", added to cupsd.conf once) leaves releasing, moving, restarting
// and changing jobs to the system group only, so a user cannot release their own job. The service
// lets a job print by moving it to the queue's hidden companion (same device and driver, enabled,
// not shared, under the policy "hald-hold-release" that lets only the system group submit, move
// or release jobs there) and releasing it there. A job that waits on the stopped queue reads as
// still spooling until the service holds it, so it is trapped like a new job, also when it
// arrived while the service was down.
//
// A companion is known by what the service made of it (its policy), not by its name: a queue of
// the site that happens to bear a companion's name is a printer like any other, and a queue whose
// companion's name is taken by such a queue gets its companion under another name.
//
// How jobs are watched: one subscription for the whole server brings the scheduler's events
// (CupsEvents); each watch reads only the jobs that events name for its queue or companion, and
// learns from them when its queue is deleted. The whole job list of the server is compared with
// what the watches know when events were lost, every refreshMs as a safety net, and every
// refusedPollMs while the scheduler refuses a subscription. Handles and watches hold no connection
// of their own: they borrow one per call from a few shared ones.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/spooler/CupsConnections.h"
#include "platform/spooler/CupsEvents.h"
#include "platform/spooler/Spooler.h"

namespace platform::spooler {

struct CupsWatch;
struct QueueState;

class CupsSpooler : public Backend, private CupsEvents::Sink {
 public:
  struct Options {
    std::string server;                     // socket path or host[:port]; empty: libcups' default
    std::string requestRoot = "/var/spool/cups";  // where CUPS keeps d<job>-<doc> spool files
    std::string companionSuffix = ".hald";
    std::string policyName = "hald-hold";
    DWORD pollMs = 200;                     // how often the scheduler's events are asked for
    DWORD refreshMs = 30000;                // how often the whole job list is compared all the same
    DWORD refusedPollMs = 1000;             // ... and how often while no subscription can be had
    DWORD leaseSeconds = 120;               // lease of the subscription, renewed while running
    std::size_t keptConnections = 4;        // connections kept open between calls
    // The pages of one copy CUPS will print of a job (GetJobDocuments), 0 when it cannot be
    // counted: a job's TotalPages. The service counts them; without it TotalPages stays 0 (what a
    // client claims in job-impressions is not taken).
    std::function<DWORD(const JobDocuments&)> countPages;
  };

  explicit CupsSpooler(Options options);
  ~CupsSpooler() override;

  // Prepares a queue for holding: the policies in cupsd.conf and the companion queue, and with
  // holdNow the queue stopped under its policy. Without holdNow the queue itself is left as it is
  // (it goes on printing): that is the check that it can be held. Returns 0 or a Win32 error;
  // idempotent. A change watch checks when it is made and holds at its first look; a watch whose
  // hold cannot be set up fails its waits (last error set) and tries again at each.
  DWORD PrepareQueue(const std::string& queue, bool holdNow = true);
  // The companion's name: the queue's name and the suffix, or, when that is longer than CUPS
  // allows a name to be, the queue's name cut short with a hash of the whole name before the
  // suffix, so that every queue can have one. When a printer the service did not make bears the
  // first name, the second is taken (CompanionNames).
  std::string CompanionOf(const std::string& queue) const;
  std::vector<std::string> CompanionNames(const std::string& queue) const;
  // Marks the service's subscriptions (notify-user-data).
  std::string EventsTag() const { return options_.policyName + " events"; }
  // The events' subscription, 0 while there is none; connections open now (for tests).
  int SubscriptionId() const;
  std::size_t OpenConnections() const { return connections_.Open(); }
  // Longest printer name CUPS takes, in bytes.
  static constexpr std::size_t kMaxQueueName = 127;
  // The companions' policy: only the system group may submit, move or release jobs there.
  std::string ReleasePolicyOf() const { return options_.policyName + "-release"; }

  DWORD OpenPrinter(const std::string& name, DWORD access, HANDLE* out) override;
  DWORD ClosePrinter(HANDLE h) override;
  DWORD EnumPrinters(std::vector<PrinterInfo2>& out) override;
  DWORD GetPrinter2(HANDLE h, PrinterInfo2& out) override;
  DWORD GetPrinter4(HANDLE h, PrinterInfo4& out) override;
  DWORD SetPrinterAttributes(HANDLE h, DWORD attributes) override;
  DWORD EnumJobs(HANDLE h, std::vector<JobInfo2>& out) override;
  DWORD GetJob(HANDLE h, DWORD jobId, JobInfo2& out) override;
  // Without the page count, unless it was counted before.
  DWORD PeekJob(HANDLE h, DWORD jobId, JobInfo2& out) override;
  DWORD SetJob(HANDLE h, DWORD jobId, DWORD command) override;
  DWORD AddJob(HANDLE h, AddJobInfo1& out) override;
  DWORD ScheduleJob(HANDLE h, DWORD jobId) override;
  DWORD GetSpoolFiles(HANDLE h, DWORD jobId, std::vector<std::string>& out) override;
  std::string SpoolFolder() override;
  // The documents with their formats, the job's settings, and the queue's PPD (none on a raw queue).
  DWORD GetJobDocuments(HANDLE h, DWORD jobId, JobDocuments& out) override;
  // From the job's state, whether it began processing and the pages the printer reported.
  DWORD GetJobEnd(HANDLE h, DWORD jobId, JobEndInfo& out) override;
  DWORD FindFirstChange(HANDLE h, DWORD filter, CHANGE_HANDLE* out) override;
  DWORD WaitForChange(CHANGE_HANDLE c, DWORD timeoutMs) override;
  DWORD FindNextChange(CHANGE_HANDLE c, DWORD* changeWord, bool refresh, NotifyInfo& info) override;
  DWORD FindCloseChange(CHANGE_HANDLE c) override;
  DWORD SetChangeSignal(CHANGE_HANDLE c, std::function<void()> signal) override;
  // Stops the queue under the hold policy (the policies put in cupsd.conf first), asking only for
  // what is not so yet; the companion is left to the queue's check and watch.
  DWORD HoldQueue(const std::string& name) override;
  // A queue under the hold policy gets the default policy back and is started and accepting; a
  // queue under any other policy was not held by the service and is left as it is. The companion
  // stays (jobs let go may still wait there).
  DWORD GiveBackQueue(const std::string& name) override;
  // Takes what holding made away from the scheduler once nothing is held any more (queues given
  // back first): the companions without jobs still to print are deleted, and the policies go
  // from cupsd.conf once no printer uses them. `kept` receives the companions that still have
  // jobs (they print there, and can be deleted later). Returns 0 or a Win32 error.
  DWORD RemoveHoldSetup(std::vector<std::string>* kept = nullptr);

 private:
  // Puts the hold policies into cupsd.conf when they are not there (the setup lock held); the
  // scheduler restarts then, and `http` is a new connection.
  DWORD EnsurePolicies(http_t*& http);
  // The companion is the service's, with the queue's device, location and driver, and prints.
  bool CompanionUpToDate(http_t* http, const std::string& queue, const std::string& companion,
                         const QueueState& queueState);
  // Holds the watch's queue once; called with the watch's lock held.
  DWORD HoldWatchQueue(CupsWatch& c);
  // The companion's name for this queue, found among CompanionNames on the scheduler (setup lock
  // held): one the service made, else the first that no printer bears.
  DWORD ResolveCompanion(http_t* http, const std::string& queue, std::string& companion);
  void Register(CupsWatch* w);
  void Unregister(CupsWatch* w);
  void Events(const std::vector<CupsEvent>& events) override;
  bool FullLook() override;
  void Reachable(DWORD error) override;
  // A job's TotalPages: counted once (countPages) when its documents are complete; without
  // `count`, only a count made before.
  DWORD PagesOf(HANDLE h, DWORD jobId, std::int64_t created, bool count = true);
  DWORD ReadJobInfo(HANDLE h, DWORD jobId, JobInfo2& out, bool count);

  Options options_;
  mutable CupsConnections connections_;
  // Held alone by what changes the scheduler as a whole (its policies, which restart it; taking
  // the hold setup away); shared by the checks of single queues, which run side by side.
  std::shared_mutex setupMutex_;
  std::mutex checkedMutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> checked_;  // queue -> last check passed
  std::chrono::steady_clock::time_point policiesChecked_{};
  static constexpr std::chrono::seconds kPoliciesChecked{60};
  mutable std::mutex companionMutex_;
  std::map<std::string, std::string> companions_;  // queue -> its companion's name on the scheduler
  std::mutex attrMutex_;
  std::map<std::string, DWORD> attributeOverrides_;
  mutable std::mutex watchesMutex_;
  std::vector<CupsWatch*> watches_;
  std::unique_ptr<CupsEvents> events_;  // made with the first watch
  std::mutex pagesMutex_;
  std::map<std::pair<DWORD, std::int64_t>, DWORD> pages_;  // by job id and creation time
};

}  // namespace platform::spooler
