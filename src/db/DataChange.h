#pragma once
// The change callback that the console gives every data cache: (code, item, post). The item is
// pointer-sized because caches pass their records through it; post non-zero asks for a posted
// notice, zero for one handled before the call returns. A record an item names stays allocated
// for the life of the cache that sent it; its fields are read under the cache's LockData().
#include <cstdint>

using DataChangeCallback = void (*)(std::uint32_t code, std::uintptr_t item, std::uint8_t post);

// The console's window message for a data change (WM_USER + 10).
constexpr unsigned kWmDataChanged = 0x0400 + 10;
