#pragma once
// The wall clock the service reads for its log lines and file names. Tests put a clock of their own
// in its place.
#include <chrono>
#include <functional>

#include "service/kit/KitTypes.h"

using WallClockFn = std::function<std::chrono::system_clock::time_point()>;

// Installs the clock; an empty function brings back the system clock.
void SetWallClock(WallClockFn clock);
std::chrono::system_clock::time_point WallClockNow();

// The clock's time as local time (the process's time zone).
void GetLocalTime(SYSTEMTIME* out);
SYSTEMTIME ToLocalTime(std::chrono::system_clock::time_point when);
