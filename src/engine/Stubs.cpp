// Placeholders for the languages whose scanners are not in this build yet. Each is a weak
// symbol, so a real scanner defined elsewhere in the library replaces it at link time.
#include "engine/Frame.h"

namespace {
// Leaves the result untouched and reports success, so a stub's caller sees whatever RunMapped
// itself puts in the record. The parameters match those of the real Scan functions, as RunMapped
// takes either.
HRESULT ScanNothing(const tallwick::ByteView&, std::uint64_t, PageCountResult&) { return 0; }
}  // namespace

extern "C" {
// The weak attribute is what lets a scanner with the same extern "C" name coexist with its stub;
// without it the link would fail on a duplicate symbol. The stubs pass no options, so RunMapped's
// own defaults apply, and its return value goes straight to the caller.
__attribute__((weak)) HRESULT GetTotalPageCount_ZIMF(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_Lexmark(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_HBP(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_TCPL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_PPA(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_OKI(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_ZJSTREAM(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_TALLYSTREAM(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_OAKT(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_PANASONIC(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_ESC_PAGE(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
// PCL, PCLXL and UnixTextPCL are separate symbols and none forwards to another, so a scanner for
// one leaves the other two as they are.
__attribute__((weak)) HRESULT GetTotalPageCount_PCL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_PCLXL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_POSTSCRIPT(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
// Rpcs.cpp holds the strong definition, which also passes defaultCopies = 0. A linker does not
// pull a member out of a static archive just to replace a weak definition it already has, so the
// scanner's object has to be part of the link in its own right.
__attribute__((weak)) HRESULT GetTotalPageCount_RPCS(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_IPDL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
// ScanNothing does not write the page count 0xFFFFFFFF, which Tallwick.h reserves for a failure of
// the PDF reader.
__attribute__((weak)) HRESULT GetTotalPageCount_PDF(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_HPGL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_CANON(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_ESCP2(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_CanonUFR(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_HIPERC(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
// Gives way to the definition in Qpdl.cpp, which also asks for skipLeadingNul and defaultCopies =
// 0.
__attribute__((weak)) HRESULT GetTotalPageCount_QPDL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_LIDIL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_CanonCAPT(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_BrotherNCM(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
// Gives way to the definition in PrintronixGl.cpp, whose default is one copy, not zero.
__attribute__((weak)) HRESULT GetTotalPageCount_PrintronixGL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
__attribute__((weak)) HRESULT GetTotalPageCount_FijiPhoto(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
// The stubs follow the order of the declarations in Tallwick.h. A new language declared there
// needs a stub here or a scanner of its own, or callers of it will not link.
__attribute__((weak)) HRESULT GetTotalPageCount_UnixTextPCL(const char* path, PageCountResult* out) {
  return tallwick::RunMapped(path, out, ScanNothing);
}
}  // extern "C"

// Stands outside the extern "C" block because callers bind to the C++ name. That name encodes the
// parameter types, so a replacement has to keep (char*, int) exactly. It yields an empty text, and
// a null buffer or a size below 1 is left alone.
__attribute__((weak)) void pdfreadLastError(char* buffer, int size) {
  if (buffer && size >= 1) buffer[0] = 0;
}
