/*
 * Wraps the platform's registry calls in an object with two handles: the connected root and one
 * current key below it. Connect comes first, then Open or Create selects the key that the value
 * methods work on, closing the one before. Errors pass through Result, which stores them for
 * GetErrorCode and turns them into TRUE or FALSE. Open also reads the key's information, and its
 * longest value length sets the first buffer size for binary and list reads. The typed setters
 * encode to bytes for SetValue, and the getters decode what the platform returns.
 */
#include "service/kit/CRegistry.h"

#include <algorithm>
#include <cstring>

#include "service/kit/ServiceUtil.h"

namespace {
// Only the first guess for a string's length: ReadValue reads a longer one a second time at its
// real size.
constexpr DWORD kStringBufferSize = 2048;

const char* RootName(HKEY root) {
  switch (root) {
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_USERS: return "HKEY_USERS";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_PERFORMANCE_DATA: return "HKEY_PERFORMANCE_DATA";
    case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    case HKEY_DYN_DATA: return "HKEY_DYN_DATA";
    default: return "Unknown";
  }
}

// Splits the 64-bit time into two halves: 0x100000002 gives low 2 and high 1.
FILETIME ToFileTime(std::uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}
}  // namespace

CRegistry::CRegistry() { Initialize(); }

CRegistry::~CRegistry() {
  if (m_hRegistry) Close();
  // After a successful Close the key handle is 0 and nothing happens here; the call matters when
  // no root was connected.
  CloseKey();
  Initialize();
}

// Forgets the handles without closing them, so whoever calls it must have closed them first.
void CRegistry::Initialize() {
  m_hKey = 0;
  m_hRegistry = 0;
  m_ErrorCode = 0;
  m_ClassName.clear();
  m_ComputerName.clear();
  m_KeyName.clear();
  m_RegistryName.clear();
  m_NumberOfSubkeys = m_NumberOfValues = 0;
  m_LongestSubkeyNameLength = m_LongestClassNameLength = m_LongestValueNameLength = 0;
  m_LongestValueDataLength = m_SecurityDescriptorLength = 0;
  m_LastWriteTime = FILETIME{};
}

// A zero clears the error of an earlier call, so GetErrorCode describes the latest call that came
// through here.
BOOL CRegistry::Result(DWORD error) {
  m_ErrorCode = error;
  return error == 0 ? TRUE : FALSE;
}

BOOL CRegistry::Missing() { return Result(platform::kErrorInvalidParameter); }

// Can be called repeatedly, as the handle is set to 0. The key's name and its counts stay as they
// were.
void CRegistry::CloseKey() {
  if (m_hKey) {
    platform::RegCloseKey(m_hKey);
    m_hKey = 0;
  }
}

// Closes the key before the root it was opened under. If the root cannot be closed, its handle and
// names are kept and the error is returned. With no root connected the result is TRUE and the
// stored error does not change.
BOOL CRegistry::Close() {
  CloseKey();
  if (m_hRegistry) {
    DWORD err = platform::RegCloseKey(m_hRegistry);
    if (err) return Result(err);
    Initialize();
  }
  return TRUE;
}

BOOL CRegistry::Connect(HKEY root, const char* computer) {
  bool named = computer && *computer;
  HKEY connected = 0;
  // These two roots serve directly as handles, without a connection, and so cannot be combined
  // with a computer name.
  if (root == HKEY_CLASSES_ROOT || root == HKEY_CURRENT_USER) {
    if (named) return Result(platform::kErrorInvalidHandle);
    connected = root;
  } else {
    DWORD err = platform::RegConnectRegistry(computer, root, &connected);
    if (err) return Result(err);
  }
  // The old root is closed only now that the new one is there, so a failed Connect leaves the
  // object as it was apart from the error code. Close also resets all fields, so the names must be
  // set after it.
  if (m_hRegistry) Close();
  m_hRegistry = connected;
  m_ComputerName = named ? CString(computer) : GetComputerNameString(0);
  m_RegistryName = RootName(root);
  return Result(0);
}

// The path starts at the connected root, not at the current key. The options, access rights and
// security attributes are accepted but not used.
BOOL CRegistry::Create(const char* subKey, const char* className, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                       DWORD* disposition) {
  if (!subKey) return Missing();
  // The former key is closed before the attempt, so after a failure no key is open.
  CloseKey();
  DWORD how = 0;
  if (!Result(platform::RegCreateKey(m_hRegistry, subKey, className ? className : "", &m_hKey, &how))) {
    m_hKey = 0;
    return FALSE;
  }
  if (disposition) *disposition = how;
  // Unlike Open, Create does not refresh the key information. A read sized by an old length still
  // works, because ReadValue tries again with the length it is told.
  m_KeyName = subKey;
  return TRUE;
}

// Deletes `name` under `parent` with everything below it. A sub-key that cannot be deleted stops
// the walk with its error instead of being tried again for ever.
BOOL CRegistry::DeleteKeyTree(HKEY parent, const char* name) {
  HKEY key = 0;
  if (!Result(platform::RegOpenKey(parent, name, &key))) return FALSE;
  while (true) {
    CString child;
    // The index stays 0 because each deletion moves the next sub-key to the front: with three
    // sub-keys, three rounds delete one each and the fourth finds no more items.
    DWORD err = platform::RegEnumKey(key, 0, &child, nullptr, nullptr);
    if (err == platform::kErrorNoMoreItems) break;
    if (err != 0 || !DeleteKeyTree(key, child.c_str())) {
      // The error comes either from the enumeration or, when that worked, from the nested call,
      // which left it in m_ErrorCode.
      DWORD kept = err ? err : m_ErrorCode;
      platform::RegCloseKey(key);
      return Result(kept);
    }
  }
  // The handle is closed before the key itself is deleted through its parent.
  platform::RegCloseKey(key);
  return Result(platform::RegDeleteKey(parent, name));
}

// A plain name is looked up below the current key. A path is taken from the root: for A\B, key A
// is opened, B is deleted under it, and A remains the current key.
BOOL CRegistry::DeleteKey(const char* subKey) {
  if (!subKey) return Missing();
  const char* slash = strrchr(subKey, '\\');
  if (!slash) return DeleteKeyTree(m_hKey, subKey);
  CString savedName = m_KeyName;
  CString parent(subKey, static_cast<std::size_t>(slash - subKey));
  // Open closes the current key first, so after a failure no key is open although the earlier name
  // is kept.
  if (!Open(parent.c_str(), KEY_ALL_ACCESS)) {
    m_KeyName = savedName;
    return FALSE;
  }
  return DeleteKeyTree(m_hKey, slash + 1);
}

BOOL CRegistry::DeleteValue(const char* name) {
  if (!name) return Missing();
  return Result(platform::RegDeleteValue(m_hKey, name));
}

BOOL CRegistry::EnumerateKeys(DWORD index, CString& name, CString& className) {
  std::uint64_t lastWrite = 0;
  if (!Result(platform::RegEnumKey(m_hKey, index, &name, &className, &lastWrite))) return FALSE;
  // Replaces the current key's own time, as read by QueryInfo, with that of the sub-key just
  // listed.
  m_LastWriteTime = ToFileTime(lastWrite);
  return TRUE;
}

BOOL CRegistry::EnumerateValues(DWORD index, CString& name, DWORD& type, BYTE* data, DWORD* size) {
  return Result(platform::RegEnumValue(m_hKey, index, &name, &type, data, size));
}

BOOL CRegistry::Flush() { return Result(platform::RegFlushKey(m_hKey)); }

// Reads a value of unknown length, with room as the first guess. Only one further attempt is made,
// so a value that grows again in between returns its error to the caller.
BOOL CRegistry::ReadValue(const char* name, DWORD* type, std::vector<BYTE>& buffer, DWORD room) {
  // At least one byte is allocated so that data() is a real pointer even when room is 0; the size
  // passed on is still 0.
  buffer.assign(std::max<DWORD>(room, 1), 0);
  DWORD size = room;
  DWORD err = platform::RegQueryValue(m_hKey, name, type, buffer.data(), &size);
  if (err == platform::kErrorMoreData) {
    // The value grew since the key information was read: read it at its present length.
    buffer.assign(std::max<DWORD>(size, 1), 0);
    // The first call has put the needed length into size: with room 2048 and a value of 3000
    // bytes, this read has 3000 bytes to fill.
    err = platform::RegQueryValue(m_hKey, name, type, buffer.data(), &size);
  }
  if (err) return Result(err);
  // Cuts the buffer down to the bytes really read, which the getters take as the value's length.
  buffer.resize(size);
  return Result(0);
}

BOOL CRegistry::GetBinaryValue(const char* name, CByteArray& value) {
  if (!name) return Missing();
  DWORD type = REG_BINARY;
  std::vector<BYTE> buffer;
  if (!ReadValue(name, &type, buffer, m_LongestValueDataLength)) return FALSE;
  // Assigned only after a successful read, so a failure leaves the caller's array unchanged.
  value = std::move(buffer);
  return TRUE;
}

void CRegistry::GetClassName(CString& className) const { className = m_ClassName; }
void CRegistry::GetComputerName(CString& computerName) const { computerName = m_ComputerName; }

BOOL CRegistry::GetDoubleWordValue(const char* name, DWORD& value) {
  if (!name) return Missing();
  DWORD type = REG_DWORD;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  if (!Result(platform::RegQueryValue(m_hKey, name, &type, data, &size))) return FALSE;
  // The lowest byte comes first whatever the machine's byte order: 01 02 00 00 gives 513. As data
  // starts zeroed, a shorter value has zeros in its upper bytes.
  value = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
          static_cast<DWORD>(data[3]) << 24;
  return TRUE;
}

DWORD CRegistry::GetErrorCode() const { return m_ErrorCode; }
void CRegistry::GetKeyName(CString& keyName) const { keyName = m_KeyName; }
DWORD CRegistry::GetNumberOfSubkeys() const { return m_NumberOfSubkeys; }
DWORD CRegistry::GetNumberOfValues() const { return m_NumberOfValues; }
void CRegistry::GetRegistryName(CString& registryName) const { registryName = m_RegistryName; }

BOOL CRegistry::GetSecurity(SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD*) {
  return Result(platform::RegGetKeySecurity(m_hKey));
}

BOOL CRegistry::GetStringValue(const char* name, CString& value) {
  // Cleared before the checks, so a failed call leaves an empty string and not the caller's old
  // text.
  value.clear();
  if (!name) return Missing();
  DWORD type = REG_SZ;
  std::vector<BYTE> buffer;
  if (!ReadValue(name, &type, buffer, kStringBufferSize)) return FALSE;
  // The text ends at its NUL, or at the end of the data when it was stored without one.
  const char* text = reinterpret_cast<const char*>(buffer.data());
  value.assign(text, strnlen(text, buffer.size()));
  return TRUE;
}

BOOL CRegistry::GetStringArrayValue(const char* name, CStringArray& value) {
  if (!name) return Missing();
  DWORD type = REG_MULTI_SZ;
  std::vector<BYTE> buffer;
  if (!ReadValue(name, &type, buffer, m_LongestValueDataLength)) return FALSE;
  // Cleared only after the read has worked, so on failure the caller keeps the former list.
  value.clear();
  // Each string ends at its NUL; the list ends at an empty string or at the end of the data read,
  // whichever comes first, so a value stored without its final NULs is never read past.
  const char* data = reinterpret_cast<const char*>(buffer.data());
  std::size_t pos = 0;
  // For the six bytes "ab", NUL, "c", NUL, NUL the position goes 0, 3, 5; at 5 the length is 0 and
  // the loop ends. A last string without a NUL moves the position past the end, which ends the
  // loop too.
  while (pos < buffer.size()) {
    std::size_t len = strnlen(data + pos, buffer.size() - pos);
    if (len == 0) break;
    value.emplace_back(data + pos, len);
    pos += len + 1;
  }
  return TRUE;
}

// The type of the output argument picks the overload, and with it how the bytes are decoded.
BOOL CRegistry::GetValue(const char* name, CStringArray& value) { return GetStringArrayValue(name, value); }
BOOL CRegistry::GetValue(const char* name, CString& value) { return GetStringValue(name, value); }
BOOL CRegistry::GetValue(const char* name, DWORD& value) { return GetDoubleWordValue(name, value); }
BOOL CRegistry::GetValue(const char* name, CByteArray& value) { return GetBinaryValue(name, value); }

BOOL CRegistry::Load(const char* subKey, const char* file) {
  if (!subKey || !file) return Missing();
  // Load and UnLoad attach and detach below the connected root, so they need Connect but no open
  // key.
  return Result(platform::RegLoadKey(m_hRegistry, subKey, file));
}

BOOL CRegistry::NotifyChange(HANDLE, DWORD, BOOL, BOOL) { return Result(platform::RegNotifyChangeKeyValue(m_hKey)); }

// Selects a key by its path from the root; the access rights are accepted but not used.
BOOL CRegistry::Open(const char* subKey, REGSAM) {
  if (!subKey) return Missing();
  CloseKey();
  if (!Result(platform::RegOpenKey(m_hRegistry, subKey, &m_hKey))) {
    m_hKey = 0;
    return FALSE;
  }
  // Its result does not change that of Open, but a failure here leaves its error in m_ErrorCode
  // although Open returns TRUE.
  QueryInfo();
  m_KeyName = subKey;
  return TRUE;
}

// Takes a snapshot of the current key. Later writes through this object do not update it, and
// after a failure the former figures stay.
BOOL CRegistry::QueryInfo() {
  platform::RegKeyInfo info;
  if (!Result(platform::RegQueryInfoKey(m_hKey, &info))) return FALSE;
  m_ClassName = info.className;
  m_NumberOfSubkeys = info.subKeys;
  m_NumberOfValues = info.values;
  m_LongestSubkeyNameLength = info.maxSubKeyLen;
  m_LongestClassNameLength = info.maxClassLen;
  m_LongestValueNameLength = info.maxValueNameLen;
  m_LongestValueDataLength = info.maxValueLen;
  m_SecurityDescriptorLength = info.securityDescriptorLen;
  m_LastWriteTime = ToFileTime(info.lastWriteTime);
  return TRUE;
}

BOOL CRegistry::QueryValue(const char* name, DWORD* type, BYTE* data, DWORD* size) {
  if (!name) return Missing();
  return Result(platform::RegQueryValue(m_hKey, name, type, data, size));
}

BOOL CRegistry::Replace(const char* subKey, const char* newFile, const char* oldFile) {
  if (!subKey || !newFile || !oldFile) return Missing();
  return Result(platform::RegReplaceKey(m_hKey, subKey, newFile, oldFile));
}

BOOL CRegistry::Restore(const char* file, DWORD flags) {
  if (!file) return Missing();
  return Result(platform::RegRestoreKey(m_hKey, file, flags));
}

BOOL CRegistry::Save(const char* file, SECURITY_ATTRIBUTES*) {
  if (!file) return Missing();
  return Result(platform::RegSaveKey(m_hKey, file));
}

BOOL CRegistry::SetBinaryValue(const char* name, const CByteArray& value) {
  static const BYTE kEmpty = 0;  // an empty array still hands over a buffer
  // SetValue refuses a null pointer, and an empty vector may return one from data().
  return SetValue(name, REG_BINARY, value.empty() ? &kEmpty : value.data(), static_cast<DWORD>(value.size()));
}

BOOL CRegistry::SetDoubleWordValue(const char* name, DWORD value) {
  // Stores the lowest byte first, the order GetDoubleWordValue expects: 513 becomes 01 02 00 00.
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
  return SetValue(name, REG_DWORD, data, sizeof data);
}

BOOL CRegistry::SetSecurity(SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
  return Result(platform::RegSetKeySecurity(m_hKey));
}

BOOL CRegistry::SetStringValue(const char* name, const CString& value) {
  // The closing NUL is stored with the text, so "abc" takes 4 bytes.
  return SetValue(name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
}

// Puts a NUL after each string and one more at the end: "ab" and "c" become 6 bytes, and an empty
// list is a single NUL. The strings must not be empty, as GetStringArrayValue takes an empty one
// for the end of the list.
BOOL CRegistry::SetStringArrayValue(const char* name, const CStringArray& value) {
  std::string data;
  for (const auto& s : value) {
    data += s;
    data += '\0';
  }
  data += '\0';
  return SetValue(name, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
}

// The typed setters all end here. Null data is refused even with a size of 0.
BOOL CRegistry::SetValue(const char* name, DWORD type, const BYTE* data, DWORD size) {
  if (!name || !data) return Missing();
  return Result(platform::RegSetValue(m_hKey, name, type, data, size));
}

BOOL CRegistry::SetValue(const char* name, const CString& value) { return SetStringValue(name, value); }
BOOL CRegistry::SetValue(const char* name, const CStringArray& value) { return SetStringArrayValue(name, value); }
BOOL CRegistry::SetValue(const char* name, DWORD value) { return SetDoubleWordValue(name, value); }
BOOL CRegistry::SetValue(const char* name, const CByteArray& value) { return SetBinaryValue(name, value); }

BOOL CRegistry::UnLoad(const char* subKey) {
  if (!subKey) return Missing();
  return Result(platform::RegUnLoadKey(m_hRegistry, subKey));
}
