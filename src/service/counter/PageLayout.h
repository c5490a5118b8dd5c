#pragma once
// How CUPS prints a job's document: whether its data goes to the device as it is (counted by the
// engine), whether CUPS's PDF filter lays a counted PDF out by the job's settings (number-up,
// page-ranges, page-set: plain arithmetic over the engine's count), or whether only the queue's
// own filter chain knows the pages (text, images, raster, PostScript, settings the arithmetic does
// not cover); and whether what the filters render prints in colour.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace counter {

using JobOptions = std::vector<std::pair<std::string, std::string>>;

// The pages the PDF filter prints of a document: `number-up` pages a sheet side (1, 2, 3, 4, 6,
// 8, 9, 10, 12, 15 or 16; it ignores other values), then `page-ranges` and `page-set` pick printed
// pages by their number after number-up, and with page-set "even" an odd count gets a blank page.
class PageLayout {
 public:
  explicit PageLayout(const JobOptions& options);
  // Whether Printed() is exactly what the filter prints: every setting is one it covers or one
  // that never changes the number of pages.
  bool Exact() const { return exact_; }
  // Whether the settings leave every page as it is (one a sheet side, all of them).
  bool Identity() const { return exact_ && numberUp_ == 1 && ranges_.empty() && odd_ && even_; }
  // Printed pages of one copy of a document of `pages` pages.
  std::uint64_t Printed(std::uint64_t pages) const;

 private:
  bool Ranges(std::string_view text);

  std::uint64_t numberUp_ = 1;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;  // inclusive; empty: every page
  bool odd_ = true, even_ = true;
  bool exact_ = true;
};

enum class Route {
  AsIs,      // the data goes to the device as it is: the engine's count, times the copies it asks for
  Defaults,  // sent as it is, but only filters can tell its pages: rendered by their defaults
  Layout,    // CUPS's PDF filter lays out a PDF the engine counts: PageLayout's arithmetic
  Comments,  // PostScript into CUPS's PostScript filter, which splits it only by its page comments
  Render,    // only the queue's own filters can tell: rendered as they render it
  None,      // nothing prints it that can be counted
};

// The way to count a document of MIME type `format` (parameters and case do not matter; empty or
// application/octet-stream when not known) whose data the engine reads as `entry` (empty: it does
// not). `chain`: the filters CUPS runs for it on this queue, first first; null on a queue without
// a driver (CUPS sends every document as it is there).
Route RouteOf(std::string_view format, std::string_view entry, const std::vector<std::string>* chain,
              const PageLayout& layout);

// The MIME type of a format as CUPS takes it: lower case, without parameters.
std::string MimeTypeOf(std::string_view format);

// Printer-ready data that CUPS never filters, whatever the queue.
bool IsRawFormat(std::string_view format);

// Whether a document the queue's filters render prints in colour, as CUPS resolves the job's
// settings: never on a queue whose PPD says it is no colour device; else the job's own ColorModel
// where the PPD has that option, else its print-color-mode (which the scheduler fills in from the
// queue's default), else the PPD's default ColorModel.
bool RendersInColour(std::string_view ppd, const JobOptions& options);

}  // namespace counter
