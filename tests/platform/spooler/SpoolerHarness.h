#pragma once
// What the conformance suite needs from a spooler back end beyond the calls under test: a way to
// act as a user who prints, and as the printer that takes ready jobs.
#include <memory>
#include <string>

#include "platform/spooler/Spooler.h"

namespace spoolertest {

class SpoolerHarness {
 public:
  virtual ~SpoolerHarness() = default;
  virtual std::string Name() const = 0;
  virtual std::string Printer() const = 0;
  // A user starts a job; it is spooling until EndJob. Returns the job id.
  virtual platform::DWORD BeginJob(const std::string& document, const std::string& data) = 0;
  // The user the spooler records as the owner of the jobs BeginJob starts.
  virtual std::string User() const = 0;
  virtual void EndJob(platform::DWORD jobId) = 0;
  // The printer takes whatever it may print now; returns once it has done so.
  virtual void RunPrinter() = 0;
  virtual bool WasPrinted(platform::DWORD jobId) = 0;
  // The printer is deleted, as an administrator deletes it.
  virtual void DeletePrinter() = 0;
};

using HarnessFactory = std::unique_ptr<SpoolerHarness> (*)();

}  // namespace spoolertest
