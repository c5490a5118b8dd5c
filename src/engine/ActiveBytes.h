#pragma once
// A 256-entry set of the bytes a scanner acts on, so its main loop can step over all other bytes
// in a tight loop.
#include <array>
#include <cstdint>
#include <initializer_list>

namespace tallwick {

class ActiveBytes {
 public:
  constexpr ActiveBytes(std::initializer_list<std::uint8_t> bytes) : set_{} {
    for (std::uint8_t b : bytes) set_[b] = true;
  }
  constexpr bool operator[](std::uint8_t b) const { return set_[b]; }

  // The first position at or after `pos` holding an active byte, or `size`.
  std::uint64_t next(const std::uint8_t* data, std::uint64_t pos, std::uint64_t size) const {
    while (pos < size && !set_[data[pos]]) ++pos;
    return pos;
  }

 private:
  std::array<bool, 256> set_;
};

}  // namespace tallwick
