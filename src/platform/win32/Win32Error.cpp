#include "platform/win32/Win32Error.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace platform {

DWORD Win32FromErrno(int err, const char* path) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: {
      if (path && *path) {
        // ENOENT covers both a missing file and a missing folder on the way to it.
        std::string p(path);
        auto slash = p.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
          struct stat st {};
          if (stat(p.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
        }
      }
      return kErrorFileNotFound;
    }
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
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
    default: return kErrorInvalidParameter;
  }
}

}  // namespace platform
