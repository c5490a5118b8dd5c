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

namespace {

// The value of the PPD's main keyword `key` ("*ColorDevice: True" gives "True"), quotes taken off;
// empty when it has none.
std::string PpdValue(std::string_view ppd, std::string_view key) {
  for (std::size_t at = ppd.find(key); at != std::string_view::npos; at = ppd.find(key, at + 1)) {
    if (at > 0 && ppd[at - 1] != '\n') continue;
    std::size_t p = at + key.size();
    if (p >= ppd.size() || ppd[p] != ':') continue;
    ++p;
    while (p < ppd.size() && (ppd[p] == ' ' || ppd[p] == '\t' || ppd[p] == '"')) ++p;
    std::size_t e = p;
    while (e < ppd.size() && ppd[e] != '\n' && ppd[e] != '\r' && ppd[e] != '"' && ppd[e] != ' ' && ppd[e] != '/') ++e;
    return std::string(ppd.substr(p, e - p));
  }
  return {};
}

// Choices of ColorModel that print in shades of grey, as drivers name them (Gray, Grayscale,
// KGray, Black, BlackWhite, Mono, Monochrome, ...).
bool GreyChoice(std::string_view choice) {
  const std::string c = Lower(choice);
  for (const char* word : {"gray", "grey", "black", "mono"})
    if (c.find(word) != std::string::npos) return true;
  return c == "bw" || c == "k";
}

const std::string* Option(const JobOptions& options, std::string_view name) {
  for (const auto& [n, v] : options)
    if (n == name) return &v;
  return nullptr;
}

}  // namespace

std::string MimeTypeOf(std::string_view format) {
  std::string type = Lower(format.substr(0, format.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(type.begin());
  return type;
}

bool IsRawFormat(std::string_view format) { return MimeTypeOf(format) == "application/vnd.cups-raw"; }

Route RouteOf(std::string_view format, std::string_view entry, const std::vector<std::string>* chain,
              const PageLayout& layout) {
  const std::string type = MimeTypeOf(format);
  const bool unknown = type.empty() || type == "application/octet-stream" || IsRawFormat(type);
  if (!chain || chain->empty()) {
    if (!entry.empty()) return Route::AsIs;
    // A queue without a driver sends text and images as they are too: what a printer makes of
    // them is what the filters make of them by their defaults.
    return unknown || chain ? Route::None : Route::Defaults;
  }
  const std::string& first = chain->front();
  if (first == "pdftopdf" && entry == "PDF" && layout.Exact()) return Route::Layout;
  if (first == "pstops" && entry == "POSTSCRIPT") return Route::Comments;
  return Route::Render;
}

bool RendersInColour(std::string_view ppd, const JobOptions& options) {
  if (Lower(PpdValue(ppd, "*ColorDevice")) != "true") return false;
  const bool hasColorModel = ppd.find("OpenUI *ColorModel") != std::string_view::npos;
  if (const std::string* model = Option(options, "ColorModel"); model && hasColorModel) return !GreyChoice(*model);
  if (const std::string* mode = Option(options, "print-color-mode")) {
    const std::string m = Lower(*mode);
    return m != "monochrome" && m != "bi-level" && m != "process-monochrome" && m != "process-bi-level";
  }
  if (hasColorModel) {
    const std::string model = PpdValue(ppd, "*DefaultColorModel");
    if (!model.empty()) return !GreyChoice(model);
  }
  return true;
}

}  // namespace counter
