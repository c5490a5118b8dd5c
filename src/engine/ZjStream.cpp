// ZjStream: "JZJZ" followed by chunks; each chunk is size, type, item count and a signature word,
// then items of size, tag and value. Pages are counted by their end-of-page chunks.
#include "engine/ZjStream.h"

#include "engine/HostScan.h"
#include "platform/win32/Win32Error.h"

namespace tallwick::zjs {
namespace {

constexpr std::uint32_t kStartDoc = 0;
constexpr std::uint32_t kStartPage = 2;
constexpr std::uint32_t kEndPage = 3;
constexpr std::uint32_t kDuplexTag = 0x00020100;
constexpr std::uint64_t kChunkHeader = 16;
constexpr std::uint64_t kItemHeader = 12;

// Applies the items of one start-of-document or start-of-page chunk, [from, end).
// Returns false on an item of size 0, which ends the whole scan.
bool WalkItems(const ByteView& view, std::uint64_t from, std::uint64_t end, std::uint32_t type,
               const Dialect& d, PageCountResult& r) {
  std::uint64_t q = from;
  while (q <= end && end - q >= kItemHeader) {
    std::uint32_t size = 0, tag = 0, value = 0;
    view.u32be(q, size);
    view.u32be(q + 4, tag);
    view.u32be(q + 8, value);
    if (size == 0) return false;
    if (type == kStartDoc) {
      if (tag == kDuplexTag && (d.duplexWhenAboveOne ? value > 1 : value != 0)) r.duplex = 1;
    } else if (tag == d.copiesTag) {
      r.copies = ClampCopies(value);
    } else if (tag == d.colorTag) {
      // A job with any colour page is a colour job; later black-only pages do not undo it.
      if (value >= 2) r.color = 1;
    } else if (d.paperItems && tag == 0x010E0100) {
      r.paperLength = (static_cast<double>(value) + 238.0) / 600.0;
    } else if (d.paperItems && tag == 0x010D0100) {
      r.paperWidth = (static_cast<double>(value) + 238.0) / 600.0;
    }
    q += size;  // 64-bit: a hostile size cannot wrap
  }
  return true;
}

}  // namespace

void WalkChunks(const ByteView& view, std::uint64_t start, const Dialect& d, PageCountResult& r) {
  std::uint64_t pos = start;
  const std::uint64_t n = view.size();
  while (pos <= n && n - pos >= kChunkHeader) {
    std::uint32_t size = 0, type = 0, signature = 0;
    view.u32be(pos, size);
    view.u32be(pos + 4, type);
    view.u32be(pos + 12, signature);
    if ((signature & d.signatureMask) != d.signature) {
      pos += kChunkHeader;
      continue;
    }
    if (size < kChunkHeader) break;
    std::uint64_t end = std::min<std::uint64_t>(pos + size, n);
    if (type == kStartDoc || type == kStartPage) {
      if (!WalkItems(view, pos + kChunkHeader, end, type, d, r)) break;
    } else if (type == kEndPage) {
      r.pages = hostscan::PageField(r.pages + 1ull);
      Debug("Moskel.dll!GetTotalPageCount_ZJSTREAM: Found End of Page %llX\n",
            static_cast<unsigned long long>(pos + kChunkHeader));
    }
    pos += size;
  }
}

}  // namespace tallwick::zjs

namespace {

using tallwick::ByteView;

// HP's host-based models get a PJL job around the stream; the chunks start after the magic.
std::uint64_t FindZjMagic(const ByteView& view) {
  if (view.startsWith(0, "JZJZ")) return 0;
  if (view.startsWith(0, "\x1B%-12345X") || view.startsWith(0, "@PJL")) {
    std::uint64_t at = view.find(0, std::string_view("JZJZ"));
    if (at < view.size()) return at;
  }
  return UINT64_MAX;
}

HRESULT ScanZjStream(const ByteView& view, std::uint64_t, PageCountResult& r) {
  std::uint64_t magic = FindZjMagic(view);
  if (view.size() < 5 || magic == UINT64_MAX) return platform::kE_FAIL;
  // The upper half of the signature word is a reserved count that the HP models fill in; only
  // "ZZ" identifies the chunk.
  static constexpr tallwick::zjs::Dialect kZj{0x00005A5A, 0x0000FFFF, 0x00040100, 0x00070100, true, false};
  tallwick::zjs::WalkChunks(view, magic + 4, kZj, r);
  return 0;
}

}  // namespace

extern "C" HRESULT GetTotalPageCount_ZJSTREAM(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanZjStream);
}
