#pragma once
// What becomes of a job that nothing can count (neither the page counter nor the spooler gives it
// pages): it never prints free without a word. The service's setting "uncountable_jobs".
#include <cstdint>
#include <string>

struct UncountableJobs {
  enum Action { Hold, Cancel, Charge };
  Action action = Hold;
  std::uint32_t pages = 0;  // charged for each copy with Charge

  // "hold", "cancel" or "charge N" (N from 1 to 100000); false for anything else.
  bool Parse(const std::string& text);
  // The setting as written: "hold", "cancel", "charge 2".
  std::string Text() const;
};
