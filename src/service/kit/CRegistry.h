/*
 * Declares the wrapper class for one registry key, together with the Win32 names for roots, value
 * types and access rights that its callers use. A caller connects to a root, opens or creates a
 * sub-key under it, and then works on the values of that key. CSvcMgr::SetInteractive shows the
 * order: Connect, Create, SetDoubleWordValue, and GetErrorCode once a step returns FALSE. The
 * object has one member for the root and one for the key, so work on two keys at the same time
 * takes two objects.
 */
#pragma once
// The service's wrapper around one registry key: connect to a root, open or create a sub-key, and
// read, write or delete its values and sub-keys. Every operation keeps the Win32 error number of its
// last registry call (87 when a name it needs is missing) and reports success as BOOL.
#include "platform/registry/Registry.h"
#include "service/kit/CObject.h"
#include "service/kit/KitTypes.h"

using HKEY = platform::HKEY;

// The roots are aliases of the platform layer's constants, so a root passed to Connect has the
// value that layer defines and there is no second numbering to keep in step.
inline constexpr HKEY HKEY_CLASSES_ROOT = platform::kHKeyClassesRoot;
inline constexpr HKEY HKEY_CURRENT_USER = platform::kHKeyCurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = platform::kHKeyLocalMachine;
inline constexpr HKEY HKEY_USERS = platform::kHKeyUsers;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = platform::kHKeyPerformanceData;
inline constexpr HKEY HKEY_CURRENT_CONFIG = platform::kHKeyCurrentConfig;
inline constexpr HKEY HKEY_DYN_DATA = platform::kHKeyDynData;

// Value types come from the platform layer too. They are what the raw SetValue takes as its type
// argument.
inline constexpr DWORD REG_NONE = platform::kRegNone;
inline constexpr DWORD REG_SZ = platform::kRegSz;
inline constexpr DWORD REG_EXPAND_SZ = platform::kRegExpandSz;
inline constexpr DWORD REG_BINARY = platform::kRegBinary;
inline constexpr DWORD REG_DWORD = platform::kRegDword;
inline constexpr DWORD REG_MULTI_SZ = platform::kRegMultiSz;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = platform::kRegCreatedNewKey;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = platform::kRegOpenedExistingKey;

// Access rights are accepted and kept for the caller's sake; the store grants what the file's
// permissions grant.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
// The combined rights contain the single ones as bits: 0x20019 includes 0x0001 (KEY_QUERY_VALUE),
// 0x20006 includes 0x0002 (KEY_SET_VALUE), and 0xF003F includes both.
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

class CRegistry : public CObject {
 public:
  CRegistry();
  ~CRegistry() override;
  // Copying is deleted because a copy would hold the same raw key handles as its source, with two
  // objects then in charge of one key.
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;
  HALD_DECLARE_RUNTIME_CLASS(CRegistry)

  virtual BOOL Close();
  virtual BOOL Connect(HKEY root, const char* computer = nullptr);
  // Only the sub-key name is required; the defaults ask for a non-volatile key with full access
  // and leave the disposition unreported.
  virtual BOOL Create(const char* subKey, const char* className = nullptr, DWORD options = REG_OPTION_NON_VOLATILE,
                      REGSAM access = KEY_ALL_ACCESS, SECURITY_ATTRIBUTES* security = nullptr,
                      DWORD* disposition = nullptr);
  virtual BOOL DeleteKey(const char* subKey);
  virtual BOOL DeleteValue(const char* name);
  virtual BOOL EnumerateKeys(DWORD index, CString& name, CString& className);
  virtual BOOL EnumerateValues(DWORD index, CString& name, DWORD& type, BYTE* data, DWORD* size);
  virtual BOOL Flush();
  virtual BOOL GetBinaryValue(const char* name, CByteArray& value);
  virtual void GetClassName(CString& className) const;
  virtual void GetComputerName(CString& computerName) const;
  virtual BOOL GetDoubleWordValue(const char* name, DWORD& value);
  virtual DWORD GetErrorCode() const;
  virtual void GetKeyName(CString& keyName) const;
  // The count getters are const, so they cannot refresh the stored counts or record a new error
  // number.
  virtual DWORD GetNumberOfSubkeys() const;
  virtual DWORD GetNumberOfValues() const;
  virtual void GetRegistryName(CString& registryName) const;
  virtual BOOL GetSecurity(SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor, DWORD* size);
  virtual BOOL GetStringValue(const char* name, CString& value);
  virtual BOOL GetStringArrayValue(const char* name, CStringArray& value);
  // The type of the second argument picks the overload at compile time, whatever type the registry
  // holds under that name. A derived class that overrides one overload hides the others unless it
  // adds a using declaration.
  virtual BOOL GetValue(const char* name, CStringArray& value);
  virtual BOOL GetValue(const char* name, CString& value);
  virtual BOOL GetValue(const char* name, DWORD& value);
  virtual BOOL GetValue(const char* name, CByteArray& value);
  virtual BOOL Load(const char* subKey, const char* file);
  virtual BOOL NotifyChange(HANDLE event, DWORD filter, BOOL subtree, BOOL asynchronous);
  virtual BOOL Open(const char* subKey, REGSAM access = KEY_ALL_ACCESS);
  virtual BOOL QueryInfo();
  virtual BOOL QueryValue(const char* name, DWORD* type, BYTE* data, DWORD* size);
  virtual BOOL Replace(const char* subKey, const char* newFile, const char* oldFile);
  virtual BOOL Restore(const char* file, DWORD flags);
  virtual BOOL Save(const char* file, SECURITY_ATTRIBUTES* security = nullptr);
  virtual BOOL SetBinaryValue(const char* name, const CByteArray& value);
  virtual BOOL SetDoubleWordValue(const char* name, DWORD value);
  virtual BOOL SetSecurity(SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
  virtual BOOL SetStringValue(const char* name, const CString& value);
  virtual BOOL SetStringArrayValue(const char* name, const CStringArray& value);
  virtual BOOL SetValue(const char* name, DWORD type, const BYTE* data, DWORD size);
  virtual BOOL SetValue(const char* name, const CString& value);
  virtual BOOL SetValue(const char* name, const CStringArray& value);
  virtual BOOL SetValue(const char* name, DWORD value);
  virtual BOOL SetValue(const char* name, const CByteArray& value);
  virtual BOOL UnLoad(const char* subKey);

 private:
  void Initialize();
  BOOL Result(DWORD error);
  BOOL Missing();
  void CloseKey();
  BOOL DeleteKeyTree(HKEY parent, const char* name);
  // Reads a value into `buffer`, first sized `room`; a value longer than that is read at its length.
  BOOL ReadValue(const char* name, DWORD* type, std::vector<BYTE>& buffer, DWORD room);

  // Both handles start at zero, so a new object refers to no key.
  HKEY m_hKey = 0;
  HKEY m_hRegistry = 0;
  DWORD m_ErrorCode = 0;
  CString m_ClassName;
  CString m_ComputerName;
  CString m_KeyName;
  CString m_RegistryName;
  // Zero is the starting value and also the count for an empty key, so it does not tell whether
  // the key has been queried.
  DWORD m_NumberOfSubkeys = 0;
  DWORD m_NumberOfValues = 0;
  DWORD m_LongestSubkeyNameLength = 0;
  DWORD m_LongestClassNameLength = 0;
  DWORD m_LongestValueNameLength = 0;
  DWORD m_LongestValueDataLength = 0;
  DWORD m_SecurityDescriptorLength = 0;
  FILETIME m_LastWriteTime;
};
