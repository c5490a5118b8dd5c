#pragma once
// How CUPS prints a job's document: whether its printer language goes to the device as it is
// (counted by the engine), whether CUPS's PDF filter lays a counted PDF or PostScript document out
// by the job's settings (number-up, page-ranges, page-set: plain arithmetic over the engine's
// count), or whether only CUPS's filter chain knows the pages (text, images, raster, settings the
// arithmetic does not cover).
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
  Engine,          // the data goes to the device as it is: the engine's count
  EngineAndLayout, // a PDF or PostScript document the engine counts, laid out by the settings
  Filters,         // only CUPS's filter chain knows: it renders the document and its pages are counted
  None,            // nothing prints it that can be counted
};

// The way to count a document of MIME type `format` (parameters and case do not matter; empty or
// application/octet-stream when not known) whose data the engine reads as `entry` (empty: it does
// not), on a queue that renders documents through a driver (`rendered`) or sends them as they are.
Route RouteOf(std::string_view format, std::string_view entry, bool rendered);

}  // namespace counter
