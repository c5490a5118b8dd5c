// Photo-printer stream: one fixed-size "INFO" record per print. The record's size index picks a
// row of the size table, which gives both the paper and the distance to the next record.
#include "engine/Frame.h"
#include "engine/HostScan.h"
#include "platform/win32/Win32Error.h"

namespace {

using tallwick::ByteView;

struct PhotoSize {
  double width, length;
  std::uint32_t recordLength;  // 0: no such size
};

constexpr PhotoSize kSizes[40] = {
    /* 0 */ {}, {}, {}, {8.27, 11.69, 10276407}, {}, {}, {}, {}, {}, {},
    /* 10 */ {}, {}, {}, {}, {10, 6, 31172721}, {10, 6, 26932881}, {8, 10, 41109846},
    {8, 10, 36340026}, {10, 12, 60996471}, {10, 12, 55154316},
    /* 20 */ {10, 12, 76576596}, {10, 12, 69915216}, {}, {}, {}, {}, {}, {}, {}, {},
    /* 30 */ {8.27, 11.69, 49466193}, {8.27, 11.69, 44152248}, {11.69, 16.54, 97116756},
    {11.69, 16.54, 89610270}, {}, {8.27, 11.69, 114477708}, {}, {12, 18, 102332814}, {},
    {11.69, 16.54, 105514440},
};

constexpr std::uint64_t kInfoBytes = 64;  // the fields read lie within the first 64 bytes

HRESULT ScanPhoto(const ByteView& view, std::uint64_t, PageCountResult& r) {
  r.color = 1;
  if (view.size() <= 4) return 0;
  std::uint64_t pos = 0;
  const PhotoSize* last = nullptr;
  while (view.startsWith(pos, "INFO") && view.has(pos, kInfoBytes)) {
    r.pages = tallwick::hostscan::PageField(r.pages + 1ull);
    r.copies = view[pos + 50];
    unsigned row = view[pos + 63] + 2u * view[pos + 62];
    // A size index outside the table is as unknown as a row without a record length.
    if (row >= std::size(kSizes) || kSizes[row].recordLength == 0) return platform::kE_FAIL;
    last = &kSizes[row];
    pos += last->recordLength;
    if (pos >= view.size() || view.size() - pos < 5) break;
  }
  if (last) {
    r.paperWidth = last->width;
    r.paperLength = last->length;
  }
  return 0;
}

}  // namespace

extern "C" HRESULT GetTotalPageCount_FijiPhoto(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanPhoto);
}
