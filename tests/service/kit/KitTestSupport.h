#pragma once
// A settable clock in UTC and a private service folder for the kit's tests.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "service/kit/LocalClock.h"
#include "service/kit/ServiceFolder.h"
#include "support/TestUtil.h"

namespace kittest {

// Milliseconds since 1970 of a UTC date and time.
inline std::int64_t UtcMillis(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

class KitEnvironment {
 public:
  KitEnvironment() {
    setenv("TZ", "UTC", 1);
    tzset();
    SetServiceFolder(dir.path().string());
    SetWallClock([this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now.load())); });
  }
  ~KitEnvironment() {
    SetWallClock({});
    SetServiceFolder("");
  }
  void Set(std::int64_t millis) { now = millis; }

  testutil::TempDir dir;
  std::atomic<std::int64_t> now{UtcMillis(2026, 12, 8, 14, 3, 7, 42)};  // a Tuesday
};

}  // namespace kittest
