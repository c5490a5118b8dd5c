/*
 * Holds one replaceable time source behind a mutex; Now copies it under the lock and calls it
 * after unlocking, so a clock may itself call SetClock without deadlock.
 */
#include "console/Clock.h"

#include <ctime>
#include <mutex>

namespace console {

namespace {
std::mutex gLock;
std::function<std::int64_t()>& Slot() {
  static std::function<std::int64_t()> clock;
  return clock;
}
}  // namespace

std::int64_t Now() {
  std::function<std::int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(gLock);
    clock = Slot();
  }
  return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void SetClock(std::function<std::int64_t()> clock) {
  std::lock_guard<std::mutex> lock(gLock);
  Slot() = std::move(clock);
}

}  // namespace console
