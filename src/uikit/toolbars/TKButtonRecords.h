#pragma once
// The saved form of a toolbar's buttons: one record per button {command ID, data length n, n
// bytes of the button's own data}; command ID 0 is a separator. In the profile's "Buttons" value
// the records are packed one after another (command ID as 4 bytes little-endian, n as 1 byte, the
// bytes), without a count or padding, and parsing stops at the end of the value.
#include <cstddef>
#include <cstdint>
#include <vector>

struct TKButtonRecord {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;  // at most 255 bytes are kept
  bool operator==(const TKButtonRecord& o) const { return id == o.id && data == o.data; }
};

// The packed form. A button's data beyond 255 bytes cannot be described by its length byte and
// is cut there.
std::vector<std::uint8_t> TKPackButtonRecords(const std::vector<TKButtonRecord>& records);
// The records of a packed value. A record that the value ends inside (a stored value cut short)
// is dropped with everything after it; `complete` tells whether that happened.
std::vector<TKButtonRecord> TKUnpackButtonRecords(const std::uint8_t* bytes, std::size_t size,
                                                  bool* complete = nullptr);
