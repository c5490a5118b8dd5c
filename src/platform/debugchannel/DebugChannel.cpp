/*
 * Routes debug texts to one process-wide sink. Senders read g_sink without a lock and return early
 * when it is Off; otherwise g_mutex guards the callback and keeps whole texts from interleaving.
 */
#include "platform/debugchannel/DebugChannel.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {
std::atomic<DebugSink> g_sink{DebugSink::Off};
std::mutex g_mutex;
std::function<void(std::string_view)> g_callback;
}  // namespace

void SetDebugSink(DebugSink sink, std::function<void(std::string_view)> callback) {
  std::lock_guard lock(g_mutex);
  g_callback = std::move(callback);
  // Callback without a callable is stored as Off. The test reads g_callback because the parameter
  // has already been moved from.
  g_sink.store(sink == DebugSink::Callback && !g_callback ? DebugSink::Off : sink);
}

bool DebugChannelEnabled() noexcept { return g_sink.load(std::memory_order_relaxed) != DebugSink::Off; }

void OutputDebugString(std::string_view text) noexcept {
  DebugSink sink = g_sink.load(std::memory_order_relaxed);
  if (sink == DebugSink::Off) return;
  try {
    std::lock_guard lock(g_mutex);
    if (sink == DebugSink::Stderr) {
      fwrite(text.data(), 1, text.size(), stderr);
    } else if (g_callback) {
      // Runs with g_mutex held, so the callback must not send texts or change the sink itself.
      g_callback(text);
    }
  } catch (...) {
    // A debug text must never disturb the caller.
  }
}

void OutputDebugStringF(const char* format, ...) noexcept {
  if (!DebugChannelEnabled()) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length: for 2000 the text sent is 1023 bytes, without the
  // terminator.
  size_t len = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  OutputDebugString(std::string_view(buffer, len));
}

}  // namespace platform
