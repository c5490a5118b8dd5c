// The Tally stream (SLX): ZjStream's chunk layout with its own magic, signature and item tags,
// and the raster size of each page.
#include "engine/ZjStream.h"
#include "platform/win32/Win32Error.h"

namespace {

using tallwick::ByteView;

HRESULT ScanTallyStream(const ByteView& view, std::uint64_t, PageCountResult& r) {
  if (view.size() < 5 || !view.startsWith(0, "\xA5SL") || (view[3] != '2' && view[3] != 'X'))
    return platform::kE_FAIL;
  static constexpr tallwick::zjs::Dialect kTally{0x0000A5A5, 0xFFFFFFFF, 0x01010100, 0x01040100, false, true};
  tallwick::zjs::WalkChunks(view, 4, kTally, r);
  return 0;
}

}  // namespace

extern "C" HRESULT GetTotalPageCount_TALLYSTREAM(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanTallyStream);
}
