#include "service/kit/CExceptionInfo.h"

#include "platform/win32/Win32Error.h"

#include "service/kit/CQuorlog.h"

// The one table of system texts: the debug library's "^^^" lines and the event texts of the
// service manager wrapper both read it.
CString SystemErrorText(DWORD code) { return platform::Win32MessageText(code); }

CExceptionInfo::CExceptionInfo(DWORD line, const char* sourceFile, DWORD errorCode, const char* message)
    : m_line(line), m_errorCode(errorCode), m_kind(2) {
  const char* text = message ? message : "";
  if (sourceFile)
    CQuorlog::Print("CEI(0x%08x): %s(%u): %s", errorCode, sourceFile, line, text);
  else
    CQuorlog::Print("CEI(0x%08x): unknown module, line(%u): %s", errorCode, line, text);
  if (errorCode != 0) {
    CString systemText = SystemErrorText(errorCode);
    if (!systemText.empty()) CQuorlog::Print("^^^ %s", systemText.c_str());
  }
}
