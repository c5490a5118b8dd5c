#pragma once
// Public interface of libtallwick: one counting entry point per printer language, each filling a
// PageCountResult. The record crosses module boundaries, so its layout is fixed at 32 bytes.
#include <cstddef>
#include <cstdint>

#define TALLWICK_API __attribute__((visibility("default")))

extern "C" {

typedef std::int32_t HRESULT;

struct PageCountResult {
  std::uint32_t pages;   // 0 = none found; 0xFFFFFFFF only from the PDF reader on failure
  std::uint32_t copies;  // copies the job asks for, or the language's fixed value
  std::uint8_t color;    // 1 = colour
  std::uint8_t duplex;   // 1 = two-sided
  std::uint8_t padding[6];
  double paperLength;  // inches; 0.0 = not known
  double paperWidth;   // inches; 0.0 = not known
};

TALLWICK_API const char* GetTallwickVersion();

TALLWICK_API HRESULT GetTotalPageCount_ZIMF(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_Lexmark(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_HBP(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_TCPL(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_PPA(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_OKI(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_ZJSTREAM(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_TALLYSTREAM(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_OAKT(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_PANASONIC(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_ESC_PAGE(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_PCL(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_PCLXL(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_POSTSCRIPT(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_RPCS(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_IPDL(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_PDF(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_HPGL(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_CANON(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_ESCP2(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_CanonUFR(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_HIPERC(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_QPDL(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_LIDIL(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_CanonCAPT(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_BrotherNCM(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_PrintronixGL(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_FijiPhoto(const char* path, PageCountResult* out);
TALLWICK_API HRESULT GetTotalPageCount_UnixTextPCL(const char* path, PageCountResult* out);

}  // extern "C"

// The PDF reader's last error text; exported under its C++ name, as callers bind it that way.
TALLWICK_API void pdfreadLastError(char* buffer, int size);

static_assert(sizeof(PageCountResult) == 32);
static_assert(offsetof(PageCountResult, pages) == 0);
static_assert(offsetof(PageCountResult, copies) == 4);
static_assert(offsetof(PageCountResult, color) == 8);
static_assert(offsetof(PageCountResult, duplex) == 9);
static_assert(offsetof(PageCountResult, paperLength) == 16);
static_assert(offsetof(PageCountResult, paperWidth) == 24);
