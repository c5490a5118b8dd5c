#pragma once
// The job handler's page counter as the decision routines use it. It has the page counter's calls
// (CPagrim); a job whose count was made ahead, on the count pool while other jobs were decided,
// is offered to it before the job's decision, and the decision's call to count that job takes
// the count made then instead of counting again. Any other job is counted at the call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/counter/CPagrim.h"

class CPageCounter {
 public:
  // A count made ahead: the counter that made it (it keeps the job's type and spool files) and
  // what it answered.
  struct Ahead {
    std::uint32_t jobId = 0;
    std::shared_ptr<CPagrim> counter;
    long result = 0;
  };

  long SetSpoolPath(std::string folder);
  void SetCounterProgram(std::string path);
  void SetTimeout(std::uint32_t milliseconds);
  std::uint32_t timeout() const { return m_own.timeout(); }

  // A new counter set up as this one, for a count made ahead.
  std::unique_ptr<CPagrim> MakeCounter() const;
  // The count of `ahead.jobId` is taken by the next calls for that job, until Withdraw.
  void Offer(Ahead ahead);
  void Withdraw();

  long CountJobPages(platform::spooler::HANDLE printer, std::uint32_t jobId, std::uint32_t* spoolerPages);
  long FindSpoolFile(std::uint32_t jobId, std::string& path);
  long FindSpoolFiles(std::uint32_t jobId, std::vector<std::string>& paths);
  char* GetSpoolTypeString(char* buffer);
  const PageCountResult& Result() const { return Last().Result(); }

 private:
  // The counter that counted last: the offered one once its count was taken.
  CPagrim& Last() const { return m_bAheadTaken && m_ahead ? *m_ahead->counter : const_cast<CPagrim&>(m_own); }

  CPagrim m_own;
  std::string m_spoolPath;
  std::optional<std::string> m_program;
  std::optional<std::uint32_t> m_timeout;
  std::optional<Ahead> m_ahead;
  bool m_bAheadTaken = false;
};
