/*
 * Converts the setting between text and action with page count; Parse assigns the object only on
 * success, so refused text leaves the earlier values.
 */
#include "service/decide/UncountableJobs.h"

#include <charconv>
#include <sstream>

bool UncountableJobs::Parse(const std::string& text) {
  std::istringstream in(text);
  std::string word, number, rest;
  in >> word >> number >> rest;
  // A third word, as in "charge 2 pages", refuses the text.
  if (!rest.empty()) return false;
  if (word == "hold" && number.empty()) {
    *this = {Hold, 0};
    return true;
  }
  if (word == "cancel" && number.empty()) {
    *this = {Cancel, 0};
    return true;
  }
  std::uint32_t n = 0;
  // Must consume the whole word: "2x" stops early, "+2" and "-2" fail, and overflow sets ec.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (word != "charge" || number.empty() || ec != std::errc() || end != number.data() + number.size() || n < 1 ||
      n > 100000)
    return false;
  *this = {Charge, n};
  return true;
}

std::string UncountableJobs::Text() const {
  switch (action) {
    case Cancel: return "cancel";
    case Charge: return "charge " + std::to_string(pages);
    default: return "hold";
  }
}
