#pragma once
// The service's page counter: finds a job's spool file through the spooler, recognises its
// printer language and counts it with the page-counting engine in a child process ("haldcount"),
// so that a scanner that hangs or crashes on a hostile file never takes the service down. A count
// that runs past the time-out is stopped and reported as E_ABORT (0x80004004). Where the spooler
// renders the documents itself (CUPS with a driver), the count is what it will print
// (PrintedPages.h).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/Tallwick.h"
#include "platform/spooler/Spooler.h"

class CPagrim {
 public:
  CPagrim();
  ~CPagrim();

  // The spool folder the monitor found; kept for FindSpoolFile. Returns 0.
  long SetSpoolPath(std::string folder);
  // Counts the job's spool data. 0: counted, Result() is valid; 0x80004004: the count timed out
  // and was stopped; anything else: failure. `spoolerPages` (may be null) is the spooler's own
  // count of the job; it stands for a later document the engine cannot read.
  long CountJobPages(platform::spooler::HANDLE printer, std::uint32_t jobId, std::uint32_t* spoolerPages);
  // Full path of the job's (first) spool file; 0 when known.
  long FindSpoolFile(std::uint32_t jobId, std::string& path);
  // Every spool file of the job (one per document) as the spooler gave them to the last count of
  // that job; 0 when known.
  long FindSpoolFiles(std::uint32_t jobId, std::vector<std::string>& paths);
  // Writes the name of the last counted job's data type (at most 255 characters and a NUL).
  char* GetSpoolTypeString(char* buffer);

  const PageCountResult& Result() const { return result_; }

  // The counting program and the time-out: defaults are "haldcount" beside this program and
  // 60 seconds; HALD_COUNTER and HALD_COUNT_TIMEOUT_MS override them.
  void SetCounterProgram(std::string path) { program_ = std::move(path); }
  void SetTimeout(std::uint32_t milliseconds) { timeoutMs_ = milliseconds; }
  std::uint32_t timeout() const { return timeoutMs_; }

  // Runs one count in the child process: the entry point's language name and the file. Public for
  // tests and the command line; returns the HRESULT as CountJobPages does.
  long CountFile(const std::string& entry, const std::string& path, PageCountResult& out);

 private:
  void Remember(std::uint32_t jobId, const std::vector<std::string>& files);
  // Adds the copies, sides and (with `colourMode`) colour mode the job asks for beside its data,
  // and keeps the result.
  long WithJobSettings(platform::spooler::HANDLE printer, std::uint32_t jobId, PageCountResult total, bool colourMode);

  std::string spoolPath_;
  std::string typeName_;
  std::string program_;
  std::uint32_t timeoutMs_ = 60000;
  PageCountResult result_{};
  std::map<std::uint32_t, std::vector<std::string>> spoolFiles_;  // recent jobs' spool files
};
