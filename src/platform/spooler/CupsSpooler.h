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
// How jobs are watched: each watch subscribes to the events of its queue and its companion (IPP
// subscriptions pulled with Get-Notifications) and reads only the jobs the events name; the whole
// job list is read when the watch starts, when events were lost, and every refreshMs as a safety
// net. Where the scheduler refuses the subscription, the watch reads the job list every pollMs.
#include <functional>
#include <map>
#include <mutex>

#include "platform/spooler/Spooler.h"

namespace platform::spooler {

class CupsSpooler : public Backend {
 public:
  struct Options {
    std::string server;                     // socket path or host[:port]; empty: libcups' default
    std::string requestRoot = "/var/spool/cups";  // where CUPS keeps d<job>-<doc> spool files
    std::string companionSuffix = ".hald";
    std::string policyName = "hald-hold";
    DWORD pollMs = 200;                     // how often a change watch asks for the news
    DWORD refreshMs = 30000;                // how often it reads the whole job list all the same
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
  // suffix, so that every queue can have one.
  std::string CompanionOf(const std::string& queue) const;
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
  DWORD SetJob(HANDLE h, DWORD jobId, DWORD command) override;
  DWORD AddJob(HANDLE h, AddJobInfo1& out) override;
  DWORD ScheduleJob(HANDLE h, DWORD jobId) override;
  DWORD GetSpoolFiles(HANDLE h, DWORD jobId, std::vector<std::string>& out) override;
  std::string SpoolFolder() override;
  // The documents with their formats, the job's settings, and the queue's PPD (none on a raw queue).
  DWORD GetJobDocuments(HANDLE h, DWORD jobId, JobDocuments& out) override;
  DWORD FindFirstChange(HANDLE h, DWORD filter, CHANGE_HANDLE* out) override;
  DWORD WaitForChange(CHANGE_HANDLE c, DWORD timeoutMs) override;
  DWORD FindNextChange(CHANGE_HANDLE c, DWORD* changeWord, bool refresh, NotifyInfo& info) override;
  DWORD FindCloseChange(CHANGE_HANDLE c) override;
  // A queue under the hold policy gets the default policy back and is started and accepting; a
  // queue under any other policy was not held by the service and is left as it is. The companion
  // stays (jobs let go may still wait there).
  DWORD GiveBackQueue(const std::string& name) override;

 private:
  // Holds the watch's queue once; called with the watch's lock held.
  DWORD HoldQueue(ChangeWatch& c);
  // A job's TotalPages: counted once (countPages) when its documents are complete.
  DWORD PagesOf(HANDLE h, DWORD jobId, std::int64_t created);

  Options options_;
  std::mutex setupMutex_;
  std::mutex attrMutex_;
  std::map<std::string, DWORD> attributeOverrides_;
  std::mutex pagesMutex_;
  std::map<std::pair<DWORD, std::int64_t>, DWORD> pages_;  // by job id and creation time
};

}  // namespace platform::spooler
