#pragma once
// The millisecond tick count the printer monitors measure waiting jobs with. It is 64 bits wide so
// that it never wraps. Tests put a clock of their own in its place.
#include <cstdint>
#include <functional>

using TickClockFn = std::function<std::uint64_t()>;

// Installs the clock; an empty function brings back the system's monotonic clock.
void SetTickClock(TickClockFn clock);
// Milliseconds on the installed clock.
std::uint64_t GetTickCount64();
