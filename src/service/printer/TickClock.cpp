/*
 * Keeps one replaceable clock behind a mutex; while none is installed, ticks and waits run on the
 * steady clock.
 */
#include "service/printer/TickClock.h"

#include <chrono>
#include <mutex>

namespace {
std::mutex g_mutex;
TickClockFn g_clock;
}  // namespace

void SetTickClock(TickClockFn clock) {
  std::lock_guard lock(g_mutex);
  g_clock = std::move(clock);
}

std::uint64_t GetTickCount64() {
  TickClockFn clock;
  {
    std::lock_guard lock(g_mutex);
    // The copy lets the clock run outside the mutex, so it may itself call these functions without
    // deadlock.
    clock = g_clock;
  }
  if (clock) return clock();
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool TickClockIsSystem() {
  std::lock_guard lock(g_mutex);
  return !g_clock;
}

bool WaitOnTickClock(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint64_t ms,
                     const std::function<bool()>& done) {
  bool installed;
  {
    std::lock_guard guard(g_mutex);
    installed = static_cast<bool>(g_clock);
  }
  if (!installed) return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
  const std::uint64_t deadline = GetTickCount64() + ms;
  // Testing done before the deadline lets it win a tie: from tick 1000 with ms 50, false needs
  // tick 1050 or later and done still unmet.
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}
