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
    clock = g_clock;
  }
  if (clock) return clock();
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
