/*
 * Turns errno values into Win32 numbers and Win32 numbers into English text. Win32FromErrno gives
 * the number; Win32MessageText gives the bare sentence for one, and Win32ErrorWords builds on that
 * sentence by adding the number. The two switches are independent, so a number the mapping returns
 * need not have a text: EEXIST becomes 80, which Win32ErrorWords shows as "error 80". No state is
 * kept between calls, but the mapping may look at the file system to settle ENOENT.
 */
#include "platform/win32/Win32Error.h"
#include "platform/win32/ErrorWords.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace platform {

namespace {
// The network could not be reached at all, or not the host.
constexpr DWORD kErrorNetworkUnreachable = 1231;
constexpr DWORD kErrorHostUnreachable = 1232;
}  // namespace

std::string Win32MessageText(DWORD code) {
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
    case 1231: return "The network location cannot be reached.";
    case 1232: return "The network location cannot be reached (no route to the host).";
    case 1460: return "This operation returned because the timeout period expired.";
    case 1801: return "The printer name is invalid.";
    // Win32ErrorWords takes an empty string as the sign of a number without text, so no case above
    // may return one.
    default: return {};
  }
}

std::string Win32ErrorWords(DWORD code) {
  const std::string text = Win32MessageText(code);
  return text.empty() ? "error " + std::to_string(code) : text + " (error " + std::to_string(code) + ")";
}

DWORD Win32FromErrno(int err, const char* path) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: {
      if (path && *path) {
        // ENOENT covers both a missing file and a missing folder on the way to it.
        std::string p(path);
        auto slash = p.find_last_of('/');
        // A bare "a.txt" or a "/a.txt" directly under the root has no folder to check and gives 2.
        // "/x/a.txt" gives 3 when "/x" is missing or is not a folder, otherwise 2.
        if (slash != std::string::npos && slash > 0) {
          struct stat st {};
          // This stat can overwrite errno; `err` was passed by value, but a caller that needs
          // errno itself afterwards must have saved it.
          if (stat(p.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
        }
      }
      return kErrorFileNotFound;
    }
    // Some part of the path that had to be a folder is something else, which counts as a bad path
    // whatever `path` says.
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    // Win32 reports opening a folder as if it were a file as access denied, so EISDIR belongs with
    // the permission errors.
    case EISDIR:
    case EROFS: return kErrorAccessDenied;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EEXIST: return kErrorFileExists;
    case EPIPE: return kErrorBrokenPipe;
    case ETIMEDOUT: return kErrorTimeout;
    case ENOSYS:
    case EOPNOTSUPP: return kErrorNotSupported;
    case EBADF: return kErrorInvalidHandle;
    case ENETUNREACH:
    case ENETDOWN: return kErrorNetworkUnreachable;
    case EHOSTUNREACH: return kErrorHostUnreachable;
    // Any errno not listed, EIO for one, also ends as 87, so that number alone does not prove that
    // a parameter was wrong.
    default: return kErrorInvalidParameter;
  }
}

}  // namespace platform
