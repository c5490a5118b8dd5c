#include "service/kit/CExceptionInfo.h"

#include "service/kit/CQuorlog.h"

// The one table of system texts: the debug library's "^^^" lines and the event texts of the
// service manager wrapper both read it.
CString SystemErrorText(DWORD code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case 1: return "Incorrect function.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 4: return "The system cannot open the file.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 50: return "The request is not supported.";
    case 87: return "The parameter is incorrect.";
    case 109: return "The pipe has been ended.";
    case 112: return "There is not enough space on the disk.";
    case 122: return "The data area passed to a system call is too small.";
    case 183: return "Cannot create a file when that file already exists.";
    case 234: return "More data is available.";
    case 259: return "No more data is available.";
    case 1018: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case 1053: return "The service did not respond to the start or control request in a timely fashion.";
    case 1055: return "The service database is locked.";
    case 1056: return "An instance of the service is already running.";
    case 1060: return "The specified service does not exist as an installed service.";
    case 1061: return "The service cannot accept control messages at this time.";
    case 1062: return "The service has not been started.";
    case 1063: return "The service process could not connect to the service controller.";
    case 1064: return "An exception occurred in the service when handling the control request.";
    case 1072: return "The specified service has been marked for deletion.";
    case 1073: return "The specified service already exists.";
    case 1078: return "The name is already in use as either a service name or a service display name.";
    case 1460: return "This operation returned because the timeout period expired.";
    case 1801: return "The printer name is invalid.";
    default: return {};
  }
}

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
