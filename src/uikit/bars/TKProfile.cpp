/*
 * Stores integers, strings and byte blocks in named sections, by default in the registry's user
 * hive below a settable root. The public functions turn values into bytes and pass them through
 * Query and Write to the backend in force, which is looked up at each call. The registry backend
 * opens and closes a key for each operation, so no handle is shared between calls. The root is
 * guarded by a mutex and the backend pointer is atomic.
 */
#include "uikit/bars/TKProfile.h"

#include <atomic>
#include <mutex>

#include "platform/registry/Registry.h"

namespace {

using platform::DWORD;

// Guards g_root; readers take a copy under the lock, because an assignment may move the string's
// memory.
std::mutex g_rootLock;
std::string g_root = "Software\\Brayfield\\Varnholt";

// The root is fetched at each call, so a new root takes effect from the next access.
std::string SectionPath(const std::string& section) { return TKGetProfileRoot() + "\\" + section; }

// An open section key, closed when it goes out of scope.
class SectionKey {
 public:
  // Only writes ask for creation, so reading, testing or deleting leaves no empty section behind.
  SectionKey(const std::string& section, bool create) {
    const std::string path = SectionPath(section);
    const DWORD rc = create ? platform::RegCreateKey(platform::kHKeyCurrentUser, path, "", &m_key, nullptr)
                            : platform::RegOpenKey(platform::kHKeyCurrentUser, path, &m_key);
    // A zero key is the sign of failure that callers test through get().
    if (rc != 0) m_key = 0;
  }
  ~SectionKey() {
    if (m_key) platform::RegCloseKey(m_key);
  }
  // A copy would close the same key twice.
  SectionKey(const SectionKey&) = delete;
  SectionKey& operator=(const SectionKey&) = delete;
  platform::HKEY get() const { return m_key; }

 private:
  platform::HKEY m_key = 0;
};

// The registry's user hive.
class RegistryBackend : public TKProfileBackend {
 public:
  // A value of another type counts as missing. After false, the contents of `data` mean nothing.
  bool Read(const std::string& section, const std::string& entry, std::uint32_t wantType,
            std::vector<std::uint8_t>& data) override {
    SectionKey key(section, false);
    if (!key.get()) return false;
    // One query for the usual small value; a larger one asks again with the size it needs.
    DWORD type = 0, size = 256;
    data.assign(size, 0);
    DWORD rc = platform::RegQueryValue(key.get(), entry, &type, data.data(), &size);
    // For a value of 1000 bytes the first query fails with 234 and leaves 1000 in `size`, which
    // sizes the second attempt. There is one retry only.
    if (rc == 234) {
      data.assign(size, 0);
      rc = platform::RegQueryValue(key.get(), entry, &type, data.data(), &size);
    }
    if (rc != 0 || type != wantType) return false;
    // Cuts the buffer to the stored length; TKGetProfileInt depends on this when it checks for 4
    // bytes.
    data.resize(size);
    return true;
  }
  bool Write(const std::string& section, const std::string& entry, std::uint32_t type,
             const std::vector<std::uint8_t>& data) override {
    SectionKey key(section, true);
    return key.get() && platform::RegSetValue(key.get(), entry, type, data.data(), DWORD(data.size())) == 0;
  }
  bool SectionExists(const std::string& section) override {
    SectionKey key(section, false);
    return key.get() != 0;
  }
  bool DeleteSection(const std::string& section) override {
    // Sections hold values only; a section with sub-keys is not one of ours and stays.
    return platform::RegDeleteKey(platform::kHKeyCurrentUser, SectionPath(section)) == 0;
  }
  bool DeleteEntry(const std::string& section, const std::string& entry) override {
    SectionKey key(section, false);
    return key.get() && platform::RegDeleteValue(key.get(), entry) == 0;
  }
};

RegistryBackend g_registry;
// Null selects the registry. An installed backend is not owned and must outlive every call that
// may use it.
std::atomic<TKProfileBackend*> g_backend{nullptr};

TKProfileBackend& Backend() {
  // Loaded once, so the test and the use see the same pointer even if another thread swaps it
  // between them.
  TKProfileBackend* backend = g_backend.load();
  return backend ? *backend : g_registry;
}

bool Query(const std::string& section, const std::string& entry, DWORD type, std::vector<std::uint8_t>& data) {
  return Backend().Read(section, entry, type, data);
}

bool Write(const std::string& section, const std::string& entry, DWORD type, const std::uint8_t* data, DWORD size) {
  return Backend().Write(section, entry, type, std::vector<std::uint8_t>(data, data + size));
}

}  // namespace

std::string TKGetProfileRoot() {
  std::lock_guard<std::mutex> hold(g_rootLock);
  return g_root;
}

void TKSetProfileRoot(const std::string& root) {
  std::lock_guard<std::mutex> hold(g_rootLock);
  g_root = root;
}

int TKGetProfileInt(const std::string& section, const std::string& entry, int defaultValue) {
  std::vector<std::uint8_t> d;
  // A wrong type or a length other than 4 gives the default, as a missing entry does.
  if (!Query(section, entry, platform::kRegDword, d) || d.size() != 4) return defaultValue;
  // The lowest byte comes first: 2C 01 00 00 reads as 300.
  const std::uint32_t v = std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 |
                          std::uint32_t(d[3]) << 24;
  return static_cast<int>(v);
}

bool TKWriteProfileInt(const std::string& section, const std::string& entry, int value) {
  const auto v = static_cast<std::uint32_t>(value);
  // Shifts fix the byte order whatever the machine's own. Negative values survive the round trip:
  // -1 is stored as four FF bytes.
  const std::uint8_t d[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  return Write(section, entry, platform::kRegDword, d, 4);
}

std::string TKGetProfileString(const std::string& section, const std::string& entry, const std::string& defaultValue) {
  std::vector<std::uint8_t> d;
  if (!Query(section, entry, platform::kRegSz, d)) return defaultValue;
  std::string s(d.begin(), d.end());
  // The text ends at its first NUL (a damaged value may hold more).
  if (const auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

bool TKWriteProfileString(const std::string& section, const std::string& entry, const std::string& value) {
  std::vector<std::uint8_t> d(value.begin(), value.end());
  // The closing NUL is part of the stored size, so "abc" takes 4 bytes and an empty string 1.
  d.push_back(0);
  return Write(section, entry, platform::kRegSz, d.data(), static_cast<DWORD>(d.size()));
}

// A stored empty block is a success with empty `data`; only the result tells it from a missing
// entry.
bool TKGetProfileBinary(const std::string& section, const std::string& entry, std::vector<std::uint8_t>& data) {
  data.clear();
  return Query(section, entry, platform::kRegBinary, data);
}

bool TKWriteProfileBinary(const std::string& section, const std::string& entry,
                          const std::vector<std::uint8_t>& data) {
  return Write(section, entry, platform::kRegBinary, data.data(), static_cast<DWORD>(data.size()));
}

bool TKProfileSectionExists(const std::string& section) { return Backend().SectionExists(section); }

bool TKDeleteProfileSection(const std::string& section) { return Backend().DeleteSection(section); }

bool TKDeleteProfileEntry(const std::string& section, const std::string& entry) {
  return Backend().DeleteEntry(section, entry);
}

TKProfileBatch::TKProfileBatch() : m_batch(std::make_unique<platform::RegBatch>()) {}

// Defined here, where Registry.h makes RegBatch a complete type that m_batch can delete.
TKProfileBatch::~TKProfileBatch() = default;

std::uint32_t TKProfileBatch::Commit() { return m_batch->Commit(); }

TKProfileBackend* TKSetProfileBackend(TKProfileBackend* backend) {
  // Swaps in one step and returns the previous backend, so a caller can put it back later; null
  // means the registry was in use.
  return g_backend.exchange(backend);
}
