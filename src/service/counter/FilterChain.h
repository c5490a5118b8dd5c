#pragma once
// CUPS's filter chain, as the counting program runs it for a document only the filters can count:
// `cupsfilter` with the queue's own PPD and every filter the PPD names ("-e"), so that the
// document goes the way the scheduler sends it to that queue's printer, with the job's settings.
// The filters run as the counting program does (the counting user), with bounded memory, output
// and processor time; the parent's time-out stops them with the counting program.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service/counter/PageLayout.h"

namespace counter {

class FilterChain {
 public:
  // `driver`: the queue's PPD file, empty for a queue without one (documents are then rendered
  // with the filters' defaults and no settings); `tmp`: the folder for the filters' own
  // temporary files.
  FilterChain(std::string driver, JobOptions options, std::uint32_t timeoutMs, std::string tmp);

  // The filters CUPS runs to take a document of MIME type `format` to `target`, in order: to the
  // queue's printer when `target` is empty. False when CUPS has no way to do that.
  bool Filters(const std::string& format, const std::string& target, std::vector<std::string>& out) const;
  // Tells the answer of Filters beforehand (as the service keeps it for the queue): `filters` as
  // ChainText writes them.
  void Know(const std::string& format, const std::string& target, const std::string& filters);
  // A chain as text: its filters separated by commas, "-" for none at all, "!" for no way.
  static std::string ChainText(bool way, const std::vector<std::string>& filters);

  // Renders the document `path` of MIME type `format` to `target` (the queue's printer when
  // empty) into the open file `out`, with the job's settings but copies; `asSent`: to PDF with
  // the filters' defaults, as data that goes to a device as it is. 0, or E_FAIL when the filters
  // refuse it, fail or stop on a limit.
  long Render(const std::string& format, const std::string& path, const std::string& target, bool asSent,
              int out) const;

 private:
  // Runs cupsfilter with `args`, its output into `out`; true when it ended well.
  bool Run(const std::vector<std::string>& args, int out) const;

  std::string driver_;
  std::map<std::pair<std::string, std::string>, std::string> known_;  // (type, target) -> ChainText
  JobOptions options_;
  std::uint32_t timeoutMs_;
  std::string tmp_;
};

// The printer format a queue's chain ends in, as cupsfilter names it.
constexpr const char* kQueuePrinter = "printer/hald";

}  // namespace counter
