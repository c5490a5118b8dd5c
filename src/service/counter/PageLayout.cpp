#include "service/counter/PageLayout.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace counter {
namespace {

// Settings that never change how many pages the PDF filter prints, alone or with the ones it
// counts: paper, sides, colour, quality, scaling to the paper, and where and how the pages sit.
constexpr std::string_view kNeutral[] = {
    "sides",          "Duplex",        "print-color-mode", "ColorModel",   "media",
    "PageSize",       "PageRegion",    "media-source",     "InputSlot",    "media-type",
    "MediaType",      "print-quality", "printer-resolution", "Resolution", "output-bin",
    "OutputBin",      "fit-to-page",   "print-scaling",    "number-up-layout", "page-border",
    "mirror",         "collate",       "multiple-document-handling", "finishings", "orientation-requested",
    "landscape",      "print-rendering-intent", "print-content-optimize",
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Number(std::string_view s, std::uint64_t& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// How many of the numbers from..to (inclusive, from >= 1) are odd and how many even.
std::uint64_t Parity(std::uint64_t from, std::uint64_t to, bool odd) {
  if (from > to) return 0;
  const std::uint64_t all = to - from + 1;
  const std::uint64_t odds = all / 2 + ((all % 2) && (from % 2) ? 1 : 0);
  return odd ? odds : all - odds;
}

}  // namespace

PageLayout::PageLayout(const JobOptions& options) {
  for (const auto& [name, value] : options) {
    if (name == "number-up") {
      static constexpr std::uint64_t kSupported[] = {1, 2, 3, 4, 6, 8, 9, 10, 12, 15, 16};
      if (!Number(value, numberUp_) || std::find(std::begin(kSupported), std::end(kSupported), numberUp_) ==
                                             std::end(kSupported))
        exact_ = false;
    } else if (name == "page-ranges") {
      if (!Ranges(value)) exact_ = false;
    } else if (name == "page-set") {
      const std::string set = Lower(value);
      if (set == "odd") even_ = false;
      else if (set == "even") odd_ = false;
      else if (set != "all") exact_ = false;
    } else if (name == "copies") {
      // Charged apart: the layout is that of one copy.
    } else if (std::find(std::begin(kNeutral), std::end(kNeutral), name) == std::end(kNeutral)) {
      exact_ = false;
    }
  }
}

// "1-3,5,8-": ranges of page numbers; what cannot be read leaves the count to the filter.
bool PageLayout::Ranges(std::string_view text) {
  ranges_.clear();
  if (text.find_first_not_of(' ') == std::string_view::npos) return true;  // every page
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t dash = item.find('-');
    std::uint64_t from = 1, to = UINT64_MAX;
    if (dash == std::string_view::npos) {
      if (!Number(item, from)) return false;
      to = from;
    } else {
      const std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
      if (a.find_first_not_of(' ') != std::string_view::npos && !Number(a, from)) return false;
      if (b.find_first_not_of(' ') != std::string_view::npos && !Number(b, to)) return false;
    }
    ranges_.emplace_back(std::max<std::uint64_t>(from, 1), to);  // may be empty: it names no page
  }
  // One set of pages: each prints once, in its own order, however the ranges overlap.
  std::sort(ranges_.begin(), ranges_.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& r : ranges_) {
    if (r.first > r.second) continue;
    if (!merged.empty() && (merged.back().second == UINT64_MAX || r.first <= merged.back().second + 1))
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  ranges_ = std::move(merged);
  if (ranges_.empty()) ranges_.emplace_back(1, 0);  // none of the pages
  return true;
}

std::uint64_t PageLayout::Printed(std::uint64_t pages) const {
  const std::uint64_t sides = pages / numberUp_ + (pages % numberUp_ ? 1 : 0);
  std::uint64_t printed = 0;
  auto take = [&](std::uint64_t from, std::uint64_t to) {
    to = std::min(to, sides);
    if (odd_) printed += Parity(from, to, true);
    if (even_) printed += Parity(from, to, false);
  };
  if (ranges_.empty()) take(1, sides);
  for (const auto& [from, to] : ranges_) take(from, to);
  if (!odd_ && even_ && printed % 2) ++printed;
  return printed;
}

Route RouteOf(std::string_view format, std::string_view entry, bool rendered) {
  std::string type = Lower(format.substr(0, format.find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  const bool unknown = type.empty() || type == "application/octet-stream";
  if (!rendered || type == "application/vnd.cups-raw") {
    if (!entry.empty()) return Route::Engine;
    return unknown || type == "application/vnd.cups-raw" ? Route::None : Route::Filters;
  }
  if ((type == "application/pdf" && entry == "PDF") ||
      (type == "application/postscript" && entry == "POSTSCRIPT"))
    return Route::EngineAndLayout;
  if (unknown) return entry.empty() ? Route::None : Route::Engine;
  return Route::Filters;
}

}  // namespace counter
