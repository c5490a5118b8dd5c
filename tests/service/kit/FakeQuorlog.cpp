// A stand-in for the outside debug library: it records what the service hands it. Built twice, once
// without its vdprintf, to show that the C library's vdprintf is never taken in its place.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
int g_initCalls = 0, g_initA = -1, g_initB = -1;

std::string Format(const char* format, va_list args) {
  char buf[2048];
  vsnprintf(buf, sizeof buf, format, args);
  return buf;
}
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int InitDbgUtils(int a, int b) {
  std::lock_guard lock(g_mutex);
  ++g_initCalls;
  g_initA = a;
  g_initB = b;
  return 7;
}

#ifndef FAKE_WITHOUT_VDPRINTF
// Named like the C library's functions on purpose; the C++ names differ so <cstdio> still compiles.
EXPORT void FakeVdprintf(const char* format, va_list args) __asm__("vdprintf");
EXPORT void FakeVdprintf(const char* format, va_list args) {
  std::string line = Format(format, args);
  std::lock_guard lock(g_mutex);
  g_lines.push_back(line);
}
#endif

EXPORT void vdprintfSysError(std::uint32_t error, const char* format, va_list args) {
  std::string line = "[" + std::to_string(error) + "] " + Format(format, args);
  std::lock_guard lock(g_mutex);
  g_lines.push_back(line);
}

EXPORT int FakeQuorlogInit(int* a, int* b) {
  std::lock_guard lock(g_mutex);
  *a = g_initA;
  *b = g_initB;
  return g_initCalls;
}

EXPORT int FakeQuorlogLineCount() {
  std::lock_guard lock(g_mutex);
  return static_cast<int>(g_lines.size());
}

// Copies line `i` into `out`; its length, or -1 past the end.
EXPORT int FakeQuorlogLine(int i, char* out, int size) {
  std::lock_guard lock(g_mutex);
  if (i < 0 || i >= static_cast<int>(g_lines.size())) return -1;
  snprintf(out, static_cast<std::size_t>(size), "%s", g_lines[static_cast<std::size_t>(i)].c_str());
  return static_cast<int>(g_lines[static_cast<std::size_t>(i)].size());
}
