#pragma once
// TKArchive: a byte stream that objects store themselves into and load themselves from, in one
// direction per archive. Numbers are little-endian; a text is its length (one byte, or 0xFF and
// a 16-bit length, or 0xFFFF and a 32-bit length) followed by its bytes. Loading past the end of
// the data throws TKArchiveException, so a truncated or damaged stream never reads beyond it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "uikit/wnd/TKTypes.h"

class TKArchiveException : public std::runtime_error {
 public:
  TKArchiveException() : std::runtime_error("archive ends early or is damaged") {}
};

class TKArchive {
 public:
  // An archive that stores into an empty buffer.
  TKArchive();
  // An archive that loads from `data`.
  explicit TKArchive(std::vector<std::uint8_t> data);

  bool IsStoring() const { return m_storing; }
  bool IsLoading() const { return !m_storing; }
  const std::vector<std::uint8_t>& Data() const { return m_data; }
  std::size_t Remaining() const { return m_data.size() - m_pos; }

  void Write(const void* data, std::size_t size);
  void Read(void* data, std::size_t size);

  TKArchive& operator<<(BYTE v) { return Put(v, 1); }
  TKArchive& operator<<(WORD v) { return Put(v, 2); }
  TKArchive& operator<<(DWORD v) { return Put(v, 4); }
  TKArchive& operator<<(std::int32_t v) { return Put(std::uint32_t(v), 4); }
  TKArchive& operator<<(const std::string& s);
  TKArchive& operator>>(BYTE& v);
  TKArchive& operator>>(WORD& v);
  TKArchive& operator>>(DWORD& v);
  TKArchive& operator>>(std::int32_t& v);
  TKArchive& operator>>(std::string& s);

 private:
  TKArchive& Put(std::uint64_t v, int bytes);
  std::uint64_t Get(int bytes);
  std::vector<std::uint8_t> m_data;
  std::size_t m_pos = 0;
  bool m_storing;
};
