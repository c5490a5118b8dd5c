#pragma once
// The record the service raises by value when a step fails. Building it reports where it was raised
// (and the system's text for its error code) to the debug library.
#include "service/kit/KitTypes.h"

class CExceptionInfo {
 public:
  CExceptionInfo(DWORD line, const char* sourceFile, DWORD errorCode, const char* message);

  DWORD m_line;
  DWORD m_errorCode;
  BYTE m_kind;
};

// The system's text for a Win32 error number, or empty when it has none.
CString SystemErrorText(DWORD code);
