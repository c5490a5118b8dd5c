#pragma once
// The console's clock: every "now" the console takes goes through here, so tests can set the time.
#include <cstdint>
#include <functional>

namespace console {

// Seconds since 1970 (UTC).
std::int64_t Now();
// Replaces the clock; null restores the system clock.
void SetClock(std::function<std::int64_t()> clock);

}  // namespace console
