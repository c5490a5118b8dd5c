#pragma once
// The Windows-shaped names the service's own code is written with, mapped onto standard types.
// Texts are UTF-8 std::string; a text array is a vector of them; a byte array a vector of bytes.
#include <cstdint>
#include <string>
#include <vector>

// The ODBC headers define BOOL as a macro for int; either way it is int.
#ifndef BOOL
using BOOL = int;
#endif
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using HRESULT = std::int32_t;
using REGSAM = DWORD;
using SECURITY_INFORMATION = DWORD;
using PSECURITY_DESCRIPTOR = void*;
using HANDLE = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

using CString = std::string;
using CStringArray = std::vector<std::string>;
using CByteArray = std::vector<BYTE>;

struct SECURITY_ATTRIBUTES;

// 100 ns intervals since 1 January 1601, in two halves as the system keeps it.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

// A local date and time to the millisecond; day of the week with Sunday as 0.
struct SYSTEMTIME {
  WORD wYear = 0;
  WORD wMonth = 0;
  WORD wDayOfWeek = 0;
  WORD wDay = 0;
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
};

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
