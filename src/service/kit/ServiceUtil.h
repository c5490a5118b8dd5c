#pragma once
// Small routines several parts of the service share: the computer's own name, two trims of spool
// file names, a setter for a heap-owned text, and the platform family test.
#include "service/kit/KitTypes.h"

constexpr HRESULT kHrFail = static_cast<HRESULT>(0x80004005u);

// This computer's name as other hosts know it: the short host name in upper case. With the flag the
// buffer (room for 262 bytes) receives "\\" and the name; on failure it is left untouched.
HRESULT GetComputerNameText(char* buffer, BYTE withBackslashes);
// The same as a text; empty when the name cannot be read.
CString GetComputerNameString(BYTE withBackslashes);

// Copies what follows the last path separator ("\" or "/") of `text` into `out`, or over `text`
// itself when `out` is null. An empty text leaves the output untouched. Always 0.
int GetFileNamePart(char* text, char* out);
// Copies `text` up to its first "." into `out`, or over `text` itself when `out` is null. Always 0.
int StripExtension(char* text, char* out);
// Frees the text `*owner` holds, then stores a heap copy of `text` (or null). 1 when the pointer was
// cleared, 0 when a copy was stored. The copy is released with free().
int SetOwnedString(char** owner, const char* text);
// The service runs on the platform family it was written for: always TRUE, asked once.
BOOL IsWindowsNT();
