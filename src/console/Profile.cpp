/*
 * Stores numbers, texts and binary blocks as typed registry values, one key per section. The
 * getters go through Query, which opens an existing key and checks the value's type; the writers
 * go through Write, which creates the key when needed. Each call opens and closes its own key, so
 * no handle is held between calls.
 */
#include "console/Profile.h"

#include "platform/registry/Registry.h"

namespace console {

using platform::DWORD;

namespace {

// An open section key, closed when it goes out of scope.
class SectionKey {
 public:
  SectionKey(const std::string& section, bool create) {
    const std::string path = ProfileRoot() + "\\" + section;
    DWORD rc = create ? platform::RegCreateKey(platform::kHKeyCurrentUser, path, "", &key_, nullptr)
                      : platform::RegOpenKey(platform::kHKeyCurrentUser, path, &key_);
    // Zero marks a failed open: Query and Write test for it, and the destructor then closes
    // nothing.
    if (rc != 0) key_ = 0;
  }
  ~SectionKey() {
    if (key_) platform::RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  SectionKey(const SectionKey&) = delete;
  SectionKey& operator=(const SectionKey&) = delete;
  platform::HKEY get() const { return key_; }

 private:
  platform::HKEY key_ = 0;
};

// Asks twice: first for type and size with no buffer, then for the bytes. A value of another type
// counts as missing.
bool Query(const std::string& section, const std::string& entry, DWORD wantType, std::vector<std::uint8_t>& data) {
  SectionKey key(section, false);
  if (!key.get()) return false;
  DWORD type = 0, size = 0;
  if (platform::RegQueryValue(key.get(), entry, &type, nullptr, &size) != 0 || type != wantType) return false;
  data.resize(size);
  if (size == 0) return true;
  // Cuts the buffer to the size left by the second call; the comma expression then yields true.
  return platform::RegQueryValue(key.get(), entry, &type, data.data(), &size) == 0 && (data.resize(size), true);
}

bool Write(const std::string& section, const std::string& entry, DWORD type, const std::uint8_t* data, DWORD size) {
  SectionKey key(section, true);
  return key.get() && platform::RegSetValue(key.get(), entry, type, data, size) == 0;
}

}  // namespace

std::string ProfileRoot() { return std::string("Software\\") + kRegistryCompany + "\\Varnholt"; }

int GetProfileInt(const std::string& section, const std::string& entry, int defaultValue) {
  std::vector<std::uint8_t> d;
  if (!Query(section, entry, platform::kRegDword, d) || d.size() != 4) return defaultValue;
  // Lowest byte first, as WriteProfileInt stores it: 800 is kept as 0x20, 0x03, 0, 0 and reads
  // back as 32 + 768.
  std::uint32_t v = std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24;
  return static_cast<int>(v);
}

bool WriteProfileInt(const std::string& section, const std::string& entry, int value) {
  const auto v = static_cast<std::uint32_t>(value);
  const std::uint8_t d[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  return Write(section, entry, platform::kRegDword, d, 4);
}

std::string GetProfileString(const std::string& section, const std::string& entry, const std::string& defaultValue) {
  std::vector<std::uint8_t> d;
  if (!Query(section, entry, platform::kRegSz, d)) return defaultValue;
  std::string s(d.begin(), d.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& value) {
  std::vector<std::uint8_t> d(value.begin(), value.end());
  // The stored text includes its end mark, so "Ready" takes 6 bytes; GetProfileString strips
  // trailing zeros again.
  d.push_back(0);
  return Write(section, entry, platform::kRegSz, d.data(), static_cast<DWORD>(d.size()));
}

bool GetProfileBinary(const std::string& section, const std::string& entry, std::vector<std::uint8_t>& data) {
  return Query(section, entry, platform::kRegBinary, data);
}

bool WriteProfileBinary(const std::string& section, const std::string& entry, const std::vector<std::uint8_t>& data) {
  return Write(section, entry, platform::kRegBinary, data.data(), static_cast<DWORD>(data.size()));
}

}  // namespace console
