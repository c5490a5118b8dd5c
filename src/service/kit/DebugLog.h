#pragma once
// The service's debug output: every line goes to the optional debug library and is appended to
// haldsvc_<weekday>_1.Log in the service folder, prefixed with the calling thread and the local time.
#include "service/kit/KitTypes.h"

void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug line for a message: "%08X - %02d:%02d:%02d_%03d: %s" with the thread and the time given.
CString FormatDebugLine(DWORD threadId, const SYSTEMTIME& time, const char* message);

// The calling thread's identifier as the debug line shows it.
DWORD CurrentThreadId();

// Formats into one process-wide buffer and returns it; the next call overwrites it. Texts longer
// than the buffer are cut.
const char* FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));
