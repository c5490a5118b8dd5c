#pragma once
// Decision routines for tests: each job's outcome is set per job id (or per document name), every
// call is recorded, and the test may hold a decision at its counting step to line up what other
// threads do meanwhile. It also checks that the parts run under the decision lock run one job at a
// time.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"
#include "service/handler/CJobTrapHandler.h"

namespace handlertest {

struct Outcome {
  Outcome(int printer = 1, int user = 1, long action = 0, bool hasAccounts = false, std::string failStep = {},
          std::string failAs = "text")
      : printerResult(printer), userResult(user), clientAction(action), accounts(hasAccounts),
        failAt(std::move(failStep)), failKind(std::move(failAs)) {}
  int printerResult = 1;
  int userResult = 1;
  long clientAction = 0;
  bool accounts = false;
  // Where the decision fails: "", "count", "printer", "user", "log"; with "db" or "unknown" as kind.
  std::string failAt;
  std::string failKind = "text";
  // Not 0: the job cannot be counted, and this is what the setting for such jobs answers.
  int uncountable = 0;
};

// A job nothing can count, whose setting answers `answer` (2 delete, 3 leave paused).
inline Outcome Uncountable(int answer) {
  Outcome o;
  o.uncountable = answer;
  return o;
}

class FakeDecisions : public IJobDecisions {
 public:
  struct Logged {
    DWORD jobId;
    int state;
    bool userFilterRan;
  };

  // Outcome by job id first, then by document name, else allow.
  void Set(DWORD jobId, Outcome o) {
    std::lock_guard l(m_);
    byId_[jobId] = std::move(o);
  }
  void SetForDocument(const std::string& doc, Outcome o) {
    std::lock_guard l(m_);
    byDoc_[doc] = std::move(o);
  }
  // Holds the decision of `jobId` in its counting step until Release.
  void HoldAt(DWORD jobId) {
    std::lock_guard l(m_);
    hold_ = jobId;
    holding_ = false;
    released_ = false;
  }
  bool WaitHolding() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(5), [this] { return holding_; });
  }
  void Release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

  std::vector<std::string> Events() {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<Logged> Logs() {
    std::lock_guard l(m_);
    return logs_;
  }
  std::vector<DWORD> ClientRequests() {
    std::lock_guard l(m_);
    return requests_;
  }
  int MaxInsideLock() const { return maxInside_.load(); }

  // Called inside a command; the test decides what the user filter answers there.
  int commandUserResult = 1;
  std::function<void(CJobTrapHandler&)> onQueryMFP;
  std::function<void(CJobTrapHandler&, CJob&)> onReimburse;
  std::function<void(CJobTrapHandler&)> onHasAccounts;

  bool CountJobPages(CJobTrapHandler& h, CJob& job) override {
    Outcome o = For(job);
    Event("count:" + std::to_string(job.m_dwJobId));
    {
      std::unique_lock l(m_);
      if (hold_ == job.m_dwJobId) {
        holding_ = true;
        cv_.notify_all();
        cv_.wait(l, [this] { return released_; });
      }
    }
    Fail(o, "count");
    (void)h;
    if (o.uncountable) {
      job.m_dwPages = 0;
      job.m_dwCopies = 1;
      job.m_dCost = 0;
      return false;
    }
    job.m_dwPages = 3;
    job.m_dwCopies = 2;
    job.m_dCost = 0.25;
    return true;
  }
  int UncountableJob(CJobTrapHandler&, CJob& job) override {
    Event("uncountable:" + std::to_string(job.m_dwJobId));
    const int answer = For(job).uncountable;
    return answer ? answer : 1;
  }
  double PriceCountedJob(CJobTrapHandler&, CJob& job) override {
    Event("price:" + std::to_string(job.m_dwJobId));
    return 0.25;
  }
  bool FindPrinterRecord(CJobTrapHandler& h, const CString& printer) override {
    CPrintersSet& set = h.PrinterSet();
    set.m_strFilter = "[Printer] = '" + odbc::EscapeSqlText(printer) + "'";
    set.Open();
    bool found = !set.IsEOF();
    // The job's client action stands in for the row's, so one printer serves every case.
    set.m_ClientAction = static_cast<std::int32_t>(ForId(h.CurrentJobId()).clientAction);
    return found;
  }
  void ReadDefaultPrinterRow(CJobTrapHandler&) override {}
  bool HasAccounts(CJobTrapHandler& h) override {
    if (onHasAccounts) onHasAccounts(h);
    return ForId(h.CurrentJobId()).accounts;
  }
  int CheckPrinterRestrictions(CJobTrapHandler& h, CJob& job) override {
    int inside = ++inside_;
    int seen = maxInside_.load();
    while (inside > seen && !maxInside_.compare_exchange_weak(seen, inside)) {
    }
    (void)h;
    Outcome o = For(job);
    Event("printer:" + std::to_string(job.m_dwJobId));
    Fail(o, "printer");
    return o.printerResult;
  }
  int JobFilter_User(CJobTrapHandler& h, CJob& job, BOOL& found, CString& userName, long& userId, char*, char*,
                     BOOL) override {
    (void)h;
    if (job.m_dwJobId == CJob::kNoJob) {
      Event("user-command:" + job.m_sConfirmedUser);
      found = TRUE;
      userName = "stored-" + job.m_sConfirmedUser;
      userId = 42;
      return commandUserResult;
    }
    Outcome o = For(job);
    Event("user:" + std::to_string(job.m_dwJobId));
    Fail(o, "user");
    found = TRUE;
    userName = job.GetJobInfo().userName;
    userId = 7;
    return o.userResult;
  }
  bool ReimburseUser(CJobTrapHandler& h, CJob& job) override {
    Event("reimburse");
    if (onReimburse) onReimburse(h, job);
    return true;
  }
  int LogJob(CJobTrapHandler&, CJob& job, int jobState, BOOL, const CString&, long) override {
    Outcome o = For(job);
    bool ran = false;
    {
      std::lock_guard l(m_);
      for (auto& e : events_)
        if (e == "user:" + std::to_string(job.m_dwJobId)) ran = true;
    }
    Event("log:" + std::to_string(job.m_dwJobId));
    --inside_;
    Fail(o, "log");
    std::lock_guard l(m_);
    logs_.push_back({job.m_dwJobId, jobState, ran});
    return static_cast<int>(logs_.size());
  }
  void RequestClientAction(CJobTrapHandler&, int, long, CJob& job, CProjectSet&, const char*, const char*, int,
                           int) override {
    std::lock_guard l(m_);
    requests_.push_back(job.m_dwJobId);
  }
  void QueryMFP(CJobTrapHandler& h) override {
    Event("mfp");
    if (onQueryMFP) onQueryMFP(h);
  }

 private:
  Outcome ForId(DWORD id) {
    std::lock_guard l(m_);
    auto it = byId_.find(id);
    return it == byId_.end() ? Outcome{} : it->second;
  }
  Outcome For(CJob& job) {
    std::lock_guard l(m_);
    auto it = byId_.find(job.m_dwJobId);
    if (it != byId_.end()) return it->second;
    auto d = byDoc_.find(job.GetJobInfo().document);
    return d == byDoc_.end() ? Outcome{} : d->second;
  }
  void Fail(const Outcome& o, const char* step) {
    if (o.failAt != step) return;
    if (step == std::string("printer") || step == std::string("user")) --inside_;
    if (o.failKind == "db") throw odbc::DbException("08S01", 0, "connection lost");
    if (o.failKind == "unknown") throw 42;
    throw std::runtime_error(std::string("fails at ") + step);
  }
  void Event(std::string e) {
    std::lock_guard l(m_);
    events_.push_back(std::move(e));
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::map<DWORD, Outcome> byId_;
  std::map<std::string, Outcome> byDoc_;
  std::vector<std::string> events_;
  std::vector<Logged> logs_;
  std::vector<DWORD> requests_;
  DWORD hold_ = 0;
  bool holding_ = false, released_ = false;
  std::atomic<int> inside_{0}, maxInside_{0};
};

}  // namespace handlertest
