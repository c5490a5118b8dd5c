#pragma once
// A Win32 error number as a person reads it.
#include <string>

#include "platform/win32/Win32Error.h"

namespace platform {

// The system's text and the number: "Access is denied. (error 5)", or "error N" for a number this
// system has no text for.
std::string Win32ErrorWords(DWORD code);

}  // namespace platform
