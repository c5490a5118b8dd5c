/*
 * Converts button records to and from a flat run of bytes, handling each ID byte by byte so that
 * the layout does not depend on the machine's byte order.
 */
#include "uikit/toolbars/TKButtonRecords.h"

#include <algorithm>

std::vector<std::uint8_t> TKPackButtonRecords(const std::vector<TKButtonRecord>& records) {
  std::vector<std::uint8_t> out;
  for (const auto& r : records) {
    for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t((r.id >> (8 * k)) & 0xFF));
    const std::size_t n = std::min<std::size_t>(r.data.size(), 255);
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), r.data.begin(), r.data.begin() + std::ptrdiff_t(n));
  }
  return out;
}

std::vector<TKButtonRecord> TKUnpackButtonRecords(const std::uint8_t* bytes, std::size_t size,
                                                  bool* complete) {
  std::vector<TKButtonRecord> out;
  std::size_t pos = 0;
  bool whole = true;
  while (pos < size) {
    // Even a record without data needs five bytes: four for the ID and one for the length.
    if (size - pos < 5) {
      whole = false;
      break;
    }
    TKButtonRecord r;
    for (int k = 0; k < 4; ++k) r.id |= std::uint32_t(bytes[pos + std::size_t(k)]) << (8 * k);
    const std::size_t n = bytes[pos + 4];
    pos += 5;
    // Comparing with what remains keeps the read inside the value: with n = 4 and 3 bytes left,
    // the record is dropped.
    if (size - pos < n) {
      whole = false;
      break;
    }
    r.data.assign(bytes + pos, bytes + pos + n);
    pos += n;
    out.push_back(std::move(r));
  }
  if (complete) *complete = whole;
  return out;
}
