#pragma once
// The registry of this system: a file-backed key store with the semantics the system's code expects
// of the Windows registry. Keys form a tree per hive; key and value names compare without case (ASCII)
// and keep the case they were created with. Each hive is one file, rewritten whole on every change
// (written to a temporary file, synced and renamed over the old one) under an exclusive lock on a
// lock file beside it, so writers in several threads or processes lose nothing. A batch (RegBatch)
// gathers many changes into one such write.
//
// Hive folders: the machine hive lives in $HALD_REGISTRY_MACHINE_DIR (default /var/lib/haldsvc/registry),
// the user hive in $HALD_REGISTRY_USER_DIR (default ~/.config/haldsvc/registry).
//
// Every call returns a Win32 error number: 0 success, 2 no such key or value, 6 bad handle, 87 bad
// argument, 234 buffer too small (the needed size handed back), 259 no more items, 50 for what cannot
// exist here (another computer's registry, loading or saving hives, key security, change watches).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/Win32Error.h"

namespace platform {

using HKEY = std::uintptr_t;

constexpr HKEY kHKeyClassesRoot = 0x80000000u;
constexpr HKEY kHKeyCurrentUser = 0x80000001u;
constexpr HKEY kHKeyLocalMachine = 0x80000002u;
constexpr HKEY kHKeyUsers = 0x80000003u;
constexpr HKEY kHKeyPerformanceData = 0x80000004u;
constexpr HKEY kHKeyCurrentConfig = 0x80000005u;
constexpr HKEY kHKeyDynData = 0x80000006u;

constexpr DWORD kRegNone = 0;
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegExpandSz = 2;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegMultiSz = 7;

constexpr DWORD kRegCreatedNewKey = 1;
constexpr DWORD kRegOpenedExistingKey = 2;

constexpr DWORD kErrorKeyDeleted = 1018;

// Key information as RegQueryInfoKey gives it. Lengths count characters without the NUL; the
// longest value data counts bytes. The last write time is in 100 ns units since 1601 (FILETIME).
struct RegKeyInfo {
  std::string className;
  DWORD subKeys = 0;
  DWORD maxSubKeyLen = 0;
  DWORD maxClassLen = 0;
  DWORD values = 0;
  DWORD maxValueNameLen = 0;
  DWORD maxValueLen = 0;
  DWORD securityDescriptorLen = 0;
  std::uint64_t lastWriteTime = 0;
};

// Opens an existing key under `parent` (a predefined root or an open key). An empty sub-key opens a
// new handle to `parent` itself.
DWORD RegOpenKey(HKEY parent, std::string_view subKey, HKEY* result);
// Opens the key, creating it and any missing keys on its path. `disposition` may be null.
DWORD RegCreateKey(HKEY parent, std::string_view subKey, std::string_view className, HKEY* result,
                   DWORD* disposition);
DWORD RegCloseKey(HKEY key);
// Deletes a key that has no sub-keys (5 when it has some, as on Windows).
DWORD RegDeleteKey(HKEY parent, std::string_view subKey);

DWORD RegSetValue(HKEY key, std::string_view name, DWORD type, const std::uint8_t* data, DWORD size);
// `type`, `data` and `size` may be null. With data, *size is the room given and becomes the bytes
// stored; too little room gives 234 and the needed size.
DWORD RegQueryValue(HKEY key, std::string_view name, DWORD* type, std::uint8_t* data, DWORD* size);
DWORD RegDeleteValue(HKEY key, std::string_view name);

// Sub-keys in name order (without case); 259 past the last one.
DWORD RegEnumKey(HKEY key, DWORD index, std::string* name, std::string* className,
                 std::uint64_t* lastWriteTime);
// Values in the order they were first written; 259 past the last one. Data as for RegQueryValue.
DWORD RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, std::uint8_t* data, DWORD* size);
DWORD RegQueryInfoKey(HKEY key, RegKeyInfo* info);
// Writes are durable when they return (inside a batch: when it ends); nothing is left to flush.
DWORD RegFlushKey(HKEY key);

// Gathers this thread's registry changes while it lives: reads see them at once, and each hive they
// touch is written once, whole and atomically, when the outermost batch ends (batches nest). A
// crash before then leaves the hive files as they were. Changes that other threads or processes
// make meanwhile are kept: at the end the batch's changes are made again on the file as it is.
class RegBatch {
 public:
  RegBatch();
  ~RegBatch();  // commits when Commit was not called
  RegBatch(const RegBatch&) = delete;
  RegBatch& operator=(const RegBatch&) = delete;
  // Ends this batch; for the outermost one, writes the hives: the first error of the writes.
  DWORD Commit();

 private:
  bool m_open = true;
};

// Another computer's registry cannot be reached here: a computer name other than this one gives 50.
DWORD RegConnectRegistry(const char* computer, HKEY root, HKEY* result);

// Hive files, key security and change notification have no counterpart in this store.
DWORD RegLoadKey(HKEY root, std::string_view subKey, std::string_view file);
DWORD RegUnLoadKey(HKEY root, std::string_view subKey);
DWORD RegReplaceKey(HKEY key, std::string_view subKey, std::string_view newFile, std::string_view oldFile);
DWORD RegRestoreKey(HKEY key, std::string_view file, DWORD flags);
DWORD RegSaveKey(HKEY key, std::string_view file);
DWORD RegGetKeySecurity(HKEY key);
DWORD RegSetKeySecurity(HKEY key);
DWORD RegNotifyChangeKeyValue(HKEY key);

// The folders of the two hives as the environment sets them now (read on every access, so a test
// may move them).
std::string RegistryMachineFolder();
std::string RegistryUserFolder();

}  // namespace platform
