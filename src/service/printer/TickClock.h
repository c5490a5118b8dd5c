#pragma once
// The millisecond tick count the printer monitors measure waiting jobs with. It is 64 bits wide so
// that it never wraps. Tests put a clock of their own in its place.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

using TickClockFn = std::function<std::uint64_t()>;

// Installs the clock; an empty function brings back the system's monotonic clock.
void SetTickClock(TickClockFn clock);
// Milliseconds on the installed clock.
std::uint64_t GetTickCount64();
// No test's clock is installed: a tick is a millisecond of the steady clock.
bool TickClockIsSystem();

// Waits on `cv` until `done` holds or `ms` milliseconds have gone by on the installed clock; true
// when `done` held. `lock` is held on entry and on return. On the system's clock this is one timed
// wait; under a test's clock, time passes only as that clock moves, so the wait looks at it again
// every millisecond.
bool WaitOnTickClock(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint64_t ms,
                     const std::function<bool()>& done);
