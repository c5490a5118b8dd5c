/*
 * Supplies the current time from a replaceable clock and breaks it down into local calendar
 * fields.
 */
#include "service/kit/LocalClock.h"

#include <ctime>
#include <mutex>

namespace {
std::mutex g_clockMutex;
WallClockFn& Clock() {
  static WallClockFn clock;
  return clock;
}
}  // namespace

void SetWallClock(WallClockFn clock) {
  std::lock_guard lock(g_clockMutex);
  Clock() = std::move(clock);
}

std::chrono::system_clock::time_point WallClockNow() {
  {
    std::lock_guard lock(g_clockMutex);
    // Runs with g_clockMutex held, so an installed clock must not call WallClockNow or
    // SetWallClock itself.
    if (Clock()) return Clock()();
  }
  return std::chrono::system_clock::now();
}

SYSTEMTIME ToLocalTime(std::chrono::system_clock::time_point when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Rounds down, also before 1970, to keep the milliseconds within 0 to 999: -1 ms gives second -1
  // and, below, -1 + 1000 = 999.
  std::int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  st.wMilliseconds = static_cast<WORD>(ms - secs * 1000);
  return st;
}

void GetLocalTime(SYSTEMTIME* out) {
  if (out) *out = ToLocalTime(WallClockNow());
}
