/*
 * Writes numbers and texts as bytes at the end of one growing buffer, and reads them back through
 * a position that moves forward. The number operators go through Put and Get, while a text carries
 * its own length in front. A load is checked against Remaining before the position moves. The
 * constructor fixes the direction, and keeping to it is up to the caller.
 */
#include "uikit/bars/TKArchive.h"

#include <cstring>

TKArchive::TKArchive() : m_storing(true) {}

TKArchive::TKArchive(std::vector<std::uint8_t> data) : m_data(std::move(data)), m_storing(false) {}

void TKArchive::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  m_data.insert(m_data.end(), p, p + size);
}

void TKArchive::Read(void* data, std::size_t size) {
  // Throwing before the copy leaves both the target and the position as they were.
  if (size > Remaining()) throw TKArchiveException();
  if (size) std::memcpy(data, m_data.data() + m_pos, size);
  m_pos += size;
}

TKArchive& TKArchive::Put(std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) m_data.push_back(std::uint8_t(v >> (8 * i)));
  return *this;
}

std::uint64_t TKArchive::Get(int bytes) {
  std::uint8_t b[8] = {};
  Read(b, std::size_t(bytes));
  std::uint64_t v = 0;
  // The lowest byte was stored first, so the value is built from the last byte down: 34 12 gives
  // 0x1234.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

TKArchive& TKArchive::operator<<(const std::string& s) {
  const std::size_t n = s.size();
  // A first byte of 0xFF announces a longer length, so 254 is the longest one-byte length; 300 is
  // stored as FF 2C 01.
  if (n < 0xFF) {
    Put(n, 1);
  } else if (n < 0xFFFE) {
    Put(0xFF, 1);
    Put(n, 2);
  } else {
    Put(0xFF, 1);
    Put(0xFFFF, 2);
    Put(n, 4);
  }
  Write(s.data(), n);
  return *this;
}

TKArchive& TKArchive::operator>>(BYTE& v) {
  v = BYTE(Get(1));
  return *this;
}
TKArchive& TKArchive::operator>>(WORD& v) {
  v = WORD(Get(2));
  return *this;
}
TKArchive& TKArchive::operator>>(DWORD& v) {
  v = DWORD(Get(4));
  return *this;
}
TKArchive& TKArchive::operator>>(std::int32_t& v) {
  v = std::int32_t(std::uint32_t(Get(4)));
  return *this;
}

TKArchive& TKArchive::operator>>(std::string& s) {
  std::uint64_t n = Get(1);
  if (n == 0xFF) {
    n = Get(2);
    if (n == 0xFFFF) n = Get(4);
  }
  // The length is checked against what is left before anything is allocated.
  if (n > Remaining()) throw TKArchiveException();
  s.assign(reinterpret_cast<const char*>(m_data.data() + m_pos), std::size_t(n));
  m_pos += std::size_t(n);
  return *this;
}
