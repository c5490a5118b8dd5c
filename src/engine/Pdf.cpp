// PDF entry point: counts the pages of the page tree. A file that cannot be read reports
// 0xFFFFFFFF pages with S_OK, and the reason is kept for pdfreadLastError. Each count has its
// own reader; only the last error text is shared, under a lock.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine/Frame.h"
#include "engine/PdfReader.h"
#include "platform/win32/Win32Error.h"

namespace tallwick::pdf {
namespace {

constexpr std::size_t kMaxErrorText = 1023;

std::mutex& ErrorLock() {
  static std::mutex m;
  return m;
}
std::string& ErrorText() {
  static std::string text;
  return text;
}

// The text stays until the next failure replaces it; a successful count leaves it alone.
void SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> lock(ErrorLock());
  ErrorText().assign(text, 0, kMaxErrorText);
}

}  // namespace

std::uint64_t HeaderOffset(ByteView file) {
  // Printer drivers put a PJL header (and a few NULs) before the document; the header is looked
  // for where the language recognition looks.
  constexpr std::uint64_t kSearch = 65536;
  std::uint64_t end = std::min<std::uint64_t>(file.size(), kSearch);
  for (std::uint64_t p = 0; p + 5 <= end; ++p) {
    if (file.startsWith(p, "%PDF-")) return p;
  }
  return 0;
}

}  // namespace tallwick::pdf

extern "C" HRESULT GetTotalPageCount_PDF(const char* path, PageCountResult* out) {
  using namespace tallwick;
  try {
    PageCountResult r = DefaultResult(0);
    r.pages = 0xFFFFFFFF;
    MappedFile file;
    std::uint32_t err = file.Open(path);
    if (err != 0 && file.failedStep() != MappedFile::Step::Mapping) {
      pdf::SetLastError("can't open");
    } else {
      // An empty file opens but has nothing to map: it is simply not a PDF.
      ByteView whole = file.view();
      std::uint64_t header = pdf::HeaderOffset(whole);
      std::uint32_t pages = 0;
      try {
        // A job wrapped in PJL counts its offsets from its own header, as readers take them;
        // a writer that counted from the start of the file is read as a whole.
        pdf::PdfReader reader(whole.sub(header, whole.size()));
        bool ok = reader.PageCount(pages);
        std::string error = reader.error();
        if (!ok && header != 0) {
          pdf::PdfReader again(whole);
          ok = again.PageCount(pages);
        }
        if (ok)
          r.pages = pages;
        else
          pdf::SetLastError(error);
      } catch (const std::bad_alloc&) {
        pdf::SetLastError("malloc failed");
      }
    }
    if (out) *out = r;
    return 0;
  } catch (...) {
    return platform::kE_FAIL;
  }
}

void pdfreadLastError(char* buffer, int size) {
  if (!buffer || size < 1) return;
  std::lock_guard<std::mutex> lock(tallwick::pdf::ErrorLock());
  const std::string& text = tallwick::pdf::ErrorText();
  std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
