#pragma once
// Win32 error numbers as the system's code reports and compares them, and the mapping from errno.
#include <cstdint>
#include <string>

namespace platform {

using DWORD = std::uint32_t;
using HRESULT = std::int32_t;

constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorInvalidFunction = 1;
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorPathNotFound = 3;
constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorHandleEof = 38;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorBadNetPath = 53;
constexpr DWORD kErrorFileExists = 80;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorBrokenPipe = 109;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorFilenameExcedRange = 206;
constexpr DWORD kErrorPipeBusy = 231;
constexpr DWORD kErrorNoData = 232;
constexpr DWORD kErrorPipeNotConnected = 233;
constexpr DWORD kErrorMoreData = 234;
constexpr DWORD kErrorNoMoreItems = 259;
constexpr DWORD kErrorFileInvalid = 1006;
constexpr DWORD kErrorTimeout = 1460;

constexpr HRESULT kS_OK = 0;
constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kE_ABORT = static_cast<HRESULT>(0x80004004u);

// 0x80070000 OR (code AND 0xFFFF); 0 stays 0, as the system's callers expect.
constexpr HRESULT HresultFromWin32(DWORD code) {
  return code == 0 ? 0 : static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

// Maps an errno value to the Win32 number the same failure has on the system's first platform.
// `path` (may be null) tells an absent file (2) from an absent folder (3) for ENOENT.
DWORD Win32FromErrno(int err, const char* path = nullptr);

// The system's text for the Win32 numbers this system meets ("Access is denied."); empty for others.
std::string Win32MessageText(DWORD code);

}  // namespace platform
