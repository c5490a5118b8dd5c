#pragma once
// CUPS's filter chain, as the counting child runs it for a document only the filters can count
// (text, images, raster, and settings that the arithmetic of PageLayout does not cover): the
// document is rendered as the scheduler would render it for the queue's driver, with the job's
// settings ("cupsfilter -m application/vnd.cups-pdf"), and the pages of the result are counted.
// The filters run as CUPS's own unprivileged user (they parse whatever users send), with bounded
// memory, output and processor time; the parent's time-out stops them with the child.
#include <cstdint>
#include <string>
#include <vector>

#include "service/counter/PageLayout.h"

namespace counter {

class FilterChain {
 public:
  // `folder`: a working folder the filters may write; `driver`: the queue's PPD file, empty for a
  // queue without one (the document is then rendered with the filters' defaults and no settings).
  FilterChain(std::string folder, std::string driver, JobOptions options, std::uint32_t timeoutMs);

  // The user the filters run as when this program runs as root: CUPS's "lp", else "nobody".
  // Its ids; false when neither exists.
  static bool FilterUser(unsigned& uid, unsigned& gid);

  // Renders the document `path` of MIME type `format` and counts the printed pages (one copy);
  // `asSent`: without the job's settings, as data that goes to the device as it is. 0, or E_FAIL
  // when the filters refuse it, fail or stop on a limit, or what they make is no PDF.
  long Count(const std::string& format, const std::string& path, bool asSent, std::uint32_t& pages) const;

 private:
  // cupsfilter's arguments: the PPD, the formats, the settings but copies, the document.
  std::vector<std::string> Arguments(const std::string& format, const std::string& path, bool asSent) const;

  std::string folder_, driver_;
  JobOptions options_;
  std::uint32_t timeoutMs_;
};

}  // namespace counter
