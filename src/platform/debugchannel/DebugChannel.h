#pragma once
// Process-wide debugger channel (the OutputDebugString of this system). Off by default: a text sent
// while it is off costs one atomic load. It can be switched to standard error or to a callback.
#include <functional>
#include <string_view>

namespace platform {

enum class DebugSink { Off, Stderr, Callback };

// Installs where debug texts go. A callback sink receives every text whole, from any thread; the
// channel serialises calls to it.
void SetDebugSink(DebugSink sink, std::function<void(std::string_view)> callback = {});
bool DebugChannelEnabled() noexcept;

// Sends one text (the caller's line, usually ending in "\n").
void OutputDebugString(std::string_view text) noexcept;

// printf-style form; the text is cut to fit a 1024-byte buffer, as the callers' texts are short.
void OutputDebugStringF(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace platform
