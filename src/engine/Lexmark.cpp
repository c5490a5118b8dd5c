// Lexmark host-based inkjet streams. Three dialects, told apart by the first bytes of the job:
// A5-wrapped records, 8-byte ESC commands, and ESC "*" blocks. Pages and colour only.
#include <array>

#include "engine/Frame.h"
#include "engine/HostScan.h"

namespace tallwick::lexmark {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint64_t kMarker = 3;  // a marker needs this many bytes from its first one

enum class Dialect { Record, Escape, Block };

Dialect Choose(const ByteView& v, std::uint64_t s) {
  if (v.peek(s) == 0xA5) {
    if (v.peek(s + 19) == 'm') return Dialect::Record;
    if (v.peek(s + 19) == 0x80) return Dialect::Escape;
  }
  // Ghostscript's lxm3200 writes the escape dialect without the A5 wrapper: it starts with the
  // 8-byte command ESC "*" 80 00 ... (the block dialect's jobs start ESC "*" 80 ESC, or otherwise).
  if (v.startsWith(s, std::string_view("\x1B*\x80\x00", 4))) return Dialect::Escape;
  return Dialect::Block;
}

void CountPage(PageCountResult& r) {
  r.pages = hostscan::PageField(r.pages + 1ull);
}

// First bytes that can start a record-dialect marker.
constexpr std::array<bool, 256> RecordStarts() {
  std::array<bool, 256> t{};
  for (unsigned char c : {'1', '"', '#', ' ', '!', '0', '3', '@', 'A'}) t[c] = true;
  return t;
}

void ScanRecords(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  static constexpr auto kStarts = RecordStarts();
  const std::uint64_t n = v.size();
  const std::uint8_t* d = v.data();
  while (pos < n && n - pos >= kMarker) {
    std::uint8_t c = d[pos];
    if (!kStarts[c]) {
      ++pos;
      continue;
    }
    std::uint8_t next = d[pos + 1];
    switch (c) {
      case '1':
        if (next == 0x18) {
          CountPage(r);
          pos += 16;
          continue;
        }
        break;
      case '"':
      case '#':
        if (next == 0x80) {
          pos += 8;
          continue;
        }
        break;
      case ' ':
      case '!':
      case '0':
      case '3':
        pos += 8;
        continue;
      case '@':
        if (next == 0x84) {
          pos += 8;
          continue;
        }
        break;
      case 'A':
        if (next == 0x10 || next == 0x00) {
          std::uint16_t len = 0;
          if (!v.u16be(pos + 11, len)) return;  // a record cut off at the end
          pos += 16 + std::uint64_t(len);
          continue;
        }
        break;
    }
    ++pos;
  }
}

void ScanEscapes(const ByteView& v, std::uint64_t pos, PageCountResult& r) {
  const std::uint64_t n = v.size();
  while (pos < n) {
    pos = v.find(pos, ESC);  // bytes that are no marker move on by one
    if (pos >= n || n - pos < kMarker) return;
    switch (v[pos + 1]) {
      case '!': case '#': case '0': case '1': case '3': case 'B': case 'c':
        pos += 8;
        break;
      case '"':
        CountPage(r);
        pos += 24;
        break;
      case '*':
        pos += 72;
        break;
      case '@':
        if ((v[pos + 2] & 0x10) == 0) r.color = 1;
        pos += 8;
        break;
      case 'C': {
        std::uint8_t a = 0, b = 0, c = 0;
        if (!v.u8(pos + 2, a) || !v.u8(pos + 3, b) || !v.u8(pos + 4, c)) return;
        pos += 8 + (std::uint64_t(a) << 16 | std::uint64_t(b) << 8 | c);
        break;
      }
      default:
        pos += 2;
        break;
    }
  }
}

// Where an ESC "*" 4 block at b ends. The 32-bit length at b+3 counts from b (Ghostscript's
// lex5700 family, and lxm5700m, whose 16-bit field there is 0). A length that does not pass the
// marker or leaves the file is no length (c2050 writes a 16-bit one there): the scan then goes on
// after the marker, through the block's bytes.
std::uint64_t BlockEnd(const ByteView& v, std::uint64_t b, bool a5) {
  if (a5) {
    std::uint16_t len16 = 0;
    if (v.u16be(b + 3, len16) && len16 > kMarker) return b + len16;
  }
  std::uint32_t len = 0;
  if (v.u32be(b + 3, len) && len > kMarker && v.has(b, len)) return b + len;
  return b + kMarker;
}

void ScanBlocks(const ByteView& v, std::uint64_t pos, bool a5, PageCountResult& r) {
  const std::uint64_t n = v.size();
  while (pos < n) {
    pos = v.find(pos, ESC);
    if (pos >= n || n - pos < kMarker) return;
    if (v[pos + 1] != '*') {
      ++pos;
      continue;
    }
    std::uint8_t kind = v[pos + 2];
    if (kind == 4) {
      if (a5) {
        if (v.peek(pos + 7) == 1 && v.peek(pos + 8) == 0) r.color = 1;
      } else if (v.has(pos + 9, 2) && !(v[pos + 9] == 1 && v[pos + 10] == 1)) {
        r.color = 1;
      }
      pos = BlockEnd(v, pos, a5);
    } else if (kind == '$') {
      // Gutenprint's print stripe (z42, z52 and kin): the byte at 9 names the cartridge, 0 for
      // the colour one and 1 for black. Grey jobs, and colour-mode pages without colour, use
      // only the black one.
      if (v.peek(pos + 9) == 0) r.color = 1;
      pos += kMarker;
    } else if (kind == 7 && v.peek(pos + 3) == 'e') {
      CountPage(r);
      // ESC * 7 e directly followed by ESC * 7 x e is one page end.
      if (v.peek(pos + 4) == ESC && v.peek(pos + 5) == '*' && v.peek(pos + 6) == 7 && v.peek(pos + 8) == 'e')
        pos += 9;
      else
        pos += 5;
    } else {
      pos += kMarker;
    }
  }
}

HRESULT Scan(const ByteView& v, std::uint64_t start, PageCountResult& r) {
  switch (Choose(v, start)) {
    case Dialect::Record: ScanRecords(v, start, r); break;
    case Dialect::Escape: ScanEscapes(v, start, r); break;
    case Dialect::Block: ScanBlocks(v, start, v.peek(start) == 0xA5, r); break;
  }
  return 0;
}

}  // namespace
}  // namespace tallwick::lexmark

extern "C" HRESULT GetTotalPageCount_Lexmark(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, tallwick::lexmark::Scan, {.skipLeadingNul = true, .defaultCopies = 1});
}
