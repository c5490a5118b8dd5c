#pragma once
// An in-memory spooler for tests: printers and jobs live in this object, spool files in a real
// folder, and the test drives what a user and the printer do (a job starts spooling, data is
// appended, spooling ends, the user deletes it, it prints and completes). Every control call the
// code under test makes is kept in a journal; failures and lost notifications can be injected.
#include <functional>
#include <string_view>
#include <map>
#include <mutex>
#include <set>

#include "platform/spooler/Spooler.h"

namespace platform::spooler {

class MemorySpooler : public Backend {
 public:
  struct JournalEntry {
    std::string op;       // "pause", "resume", "cancel", "restart", "delete", "set-printer", ...
    std::string printer;
    DWORD jobId = 0;
    DWORD result = 0;     // the Win32 error the call returned
  };
  enum class Op { Open, EnumPrinters, GetPrinter, SetPrinter, GetJob, SetJob, AddJob, FindFirst, Wait, FindNext };

  explicit MemorySpooler(std::string spoolFolder);
  ~MemorySpooler() override;

  // --- what the test drives ---
  void AddPrinter(const PrinterInfo2& info);
  void RemovePrinter(const std::string& name);
  // A new job starts spooling; returns its id.
  DWORD StartJob(const std::string& printer, const std::string& user, const std::string& document,
                 const std::string& machine = "\\\\WS1", const std::string& datatype = "RAW");
  void AppendData(DWORD jobId, std::string_view data);
  void EndSpooling(DWORD jobId);
  // The user deletes the job from the queue.
  void UserDelete(DWORD jobId);
  // Sets fields of a job as the spooler would report them (pages, copies asked for, ...).
  void UpdateJob(DWORD jobId, const std::function<void(JobInfo2&)>& change);
  // The printer takes every job that is neither spooling nor paused: it prints and completes and
  // leaves the queue. Returns the ids printed, in order.
  std::vector<DWORD> PrintReady();
  // Every job ever printed, in order.
  std::vector<DWORD> Printed() const;
  bool JobExists(DWORD jobId) const;
  DWORD JobStatus(DWORD jobId) const;  // 0 when gone

  // The next `count` calls of `op` fail with `error` (a failed wait returns WAIT_FAILED and sets
  // the last error); a count of 0 ends the failures of `op`.
  void FailNext(Op op, DWORD error, int count = 1);
  // The watches lose what they have queued and report "discarded".
  void DiscardNotifications();
  // How many items a watch keeps before it reports "discarded" (default 256).
  void SetNotifyCapacity(std::size_t capacity);

  std::vector<JournalEntry> Journal() const;
  void ClearJournal();

  // --- Backend ---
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
  // A job deleted or cancelled ended before it printed; one a test gave JOB_STATUS_ERROR failed
  // and stands stopped.
  DWORD GetJobEnd(HANDLE h, DWORD jobId, JobEndInfo& out) override;
  std::string SpoolFolder() override;
  DWORD FindFirstChange(HANDLE h, DWORD filter, CHANGE_HANDLE* out) override;
  DWORD WaitForChange(CHANGE_HANDLE c, DWORD timeoutMs) override;
  DWORD FindNextChange(CHANGE_HANDLE c, DWORD* changeWord, bool refresh, NotifyInfo& info) override;
  DWORD FindCloseChange(CHANGE_HANDLE c) override;
  DWORD SetChangeSignal(CHANGE_HANDLE c, std::function<void()> signal) override;
  // Kept in the journal as "give-back".
  DWORD GiveBackQueue(const std::string& name) override;

 private:
  struct Job {
    JobInfo2 info;
    bool spooling = true, paused = false, deleting = false;
    std::string path;
  };
  DWORD StatusOf(const Job& j) const;
  void NotifyLocked(const std::string& printer, DWORD jobId, DWORD status, DWORD changeBit);
  // Wakes whoever waits on the watch, or is signalled by it.
  static void WakeLocked(ChangeWatch& w);
  bool TakeFailure(Op op, DWORD& error);
  void RemoveJobLocked(DWORD jobId);
  std::string PrinterOf(HANDLE h) const;

  mutable std::mutex m_;
  std::string folder_;
  std::map<std::string, PrinterInfo2> printers_;  // by lower-case name
  std::map<DWORD, Job> jobs_;
  DWORD nextJob_ = 2;
  std::vector<DWORD> printed_;
  std::map<DWORD, std::pair<std::string, JobEnd>> ended_;  // by job id: lower-case printer, end
  std::vector<JournalEntry> journal_;
  std::map<Op, std::pair<DWORD, int>> failures_;
  std::set<PrinterConnection*> handles_;
  std::set<ChangeWatch*> watches_;
  std::size_t capacity_ = 256;
};

}  // namespace platform::spooler
