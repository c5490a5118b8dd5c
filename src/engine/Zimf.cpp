// ZIMF: "ZIMF" followed by little-endian records, each starting CD 9A A9 DC. Job headers carry
// the Windows device settings of the job; every page record counts one page.
#include "engine/Frame.h"
#include "engine/HostScan.h"
#include "platform/win32/Win32Error.h"

namespace {

using tallwick::ByteView;

constexpr std::uint32_t kJobHeader = 1;
constexpr std::uint32_t kPage = 13;
constexpr std::uint64_t kRecordHeader = 16;

struct PaperSize {
  double width, length;
};

// Windows paper codes 1 to 41 (index 0 is code 1), width x length in inches.
constexpr PaperSize kPaper[] = {
    {8.5, 11},      {8.5, 11},       {11, 17},       {17, 11},      {8.5, 14},       {5.5, 8.5},
    {7.25, 10.5},   {11.69, 16.54},  {8.27, 11.69},  {8.27, 11.69}, {5.83, 8.27},    {9.84, 13.9},
    {6.93, 9.84},   {8.5, 13},       {8.46, 10.83},  {10, 14},      {11, 17},        {8.5, 11},
    {3.875, 8.875}, {4.125, 9.5},    {4.5, 10.375},  {4.75, 11},    {5, 11.5},       {17, 22},
    {22, 34},       {34, 44},        {4.33, 8.66},   {6.38, 9.02},  {12.76, 18.03},  {9.02, 12.76},
    {4.49, 6.38},   {4.49, 9.02},    {9.84, 13.9},   {6.93, 9.84},  {6.93, 4.92},    {4.33, 9.061},
    {3.875, 7.5},   {3.625, 6.5},    {14.875, 11},   {8.5, 12},     {8.5, 13},
};
static_assert(std::size(kPaper) == 41);

// The DEVMODE fields from dmPaperSize on.
struct DeviceSettings {
  std::uint16_t paperSize = 0, paperLength = 0, paperWidth = 0, copies = 1, color = 0, duplex = 0;
};

// Reads the device settings a job header points at; false when they lie beyond the file.
bool ReadSettings(const ByteView& view, std::uint64_t record, DeviceSettings& s) {
  std::uint32_t offset = 0;
  std::uint16_t len = 0;
  if (!view.u32le(record + 32, offset)) return false;
  std::uint64_t p = record + 4 + offset;
  if (!view.u16le(p, len)) return false;
  p += 2 + std::uint64_t(len) + 2;
  if (!view.u16le(p, len)) return false;
  p += 2 + std::uint64_t(len) + 84;
  if (!view.has(p, 18)) return false;
  DeviceSettings d;
  view.u16le(p, d.paperSize);
  view.u16le(p + 2, d.paperLength);
  view.u16le(p + 4, d.paperWidth);
  view.u16le(p + 8, d.copies);
  view.u16le(p + 14, d.color);
  view.u16le(p + 16, d.duplex);
  s = d;
  return true;
}

HRESULT ScanZimf(const ByteView& view, std::uint64_t, PageCountResult& r) {
  if (view.size() <= 4 || !view.startsWith(0, "ZIMF")) return platform::kE_FAIL;
  DeviceSettings settings;
  std::uint64_t pos = 4;
  const std::uint64_t n = view.size();
  while (pos <= n && n - pos >= kRecordHeader) {
    std::uint32_t length = 0, type = 0;
    if (!view.startsWith(pos, "\xCD\x9A\xA9\xDC") || !view.u32le(pos + 4, length)) break;
    if (!view.u32le(pos + 16, type)) break;
    if (type == kJobHeader) {
      ReadSettings(view, pos, settings);
    } else if (type == kPage) {
      r.pages = tallwick::hostscan::PageField(r.pages + 1ull);
    }
    if (length < kRecordHeader) break;
    pos += length;
  }
  r.copies = tallwick::ClampCopies(settings.copies);
  r.color = settings.color == 2;
  r.duplex = settings.duplex > 1;
  if (settings.paperSize >= 1 && settings.paperSize <= std::size(kPaper)) {
    r.paperWidth = kPaper[settings.paperSize - 1].width;
    r.paperLength = kPaper[settings.paperSize - 1].length;
  } else if (settings.paperSize == 0) {
    // Custom size in tenths of a millimetre.
    r.paperLength = settings.paperLength * 0.003937008;
    r.paperWidth = settings.paperWidth * 0.003937008;
  }
  return 0;
}

}  // namespace

extern "C" HRESULT GetTotalPageCount_ZIMF(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanZimf);
}
