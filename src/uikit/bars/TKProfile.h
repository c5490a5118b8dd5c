#pragma once
// The toolkit's profile: sections and entries under a key of the registry stand-in's user hive
// (HKEY_CURRENT_USER\<root>\<section>), read and written as the toolkit's saved layouts need them.
// Entries are numbers (REG_DWORD), texts (REG_SZ) or binary blocks (REG_BINARY); an entry that is
// missing, or holds another type or a damaged value, reads as the default given.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class RegBatch;
}

// The key under the user hive that holds the sections; "Software\Brayfield\Varnholt" unless the
// program sets another.
std::string TKGetProfileRoot();
void TKSetProfileRoot(const std::string& root);

int TKGetProfileInt(const std::string& section, const std::string& entry, int defaultValue);
bool TKWriteProfileInt(const std::string& section, const std::string& entry, int value);
std::string TKGetProfileString(const std::string& section, const std::string& entry,
                               const std::string& defaultValue = std::string());
bool TKWriteProfileString(const std::string& section, const std::string& entry, const std::string& value);
// False when the entry is missing or holds no binary block.
bool TKGetProfileBinary(const std::string& section, const std::string& entry, std::vector<std::uint8_t>& data);
bool TKWriteProfileBinary(const std::string& section, const std::string& entry,
                          const std::vector<std::uint8_t>& data);
// The profile's writes while it lives go to the file in one step when it ends (batches nest), so
// that saving a layout is one write, and a save cut short leaves the profile as it was before.
// Reads meanwhile see the writes and read the file once. A store that a program put in the
// registry's place is not affected.
// Commit ends the batch and answers whether the profile was written: 0, or the error number of
// the write that failed (an inner batch answers 0; its writes are its outer batch's). A batch that
// ends without Commit is committed and its error lost.
class TKProfileBatch {
 public:
  TKProfileBatch();
  ~TKProfileBatch();
  std::uint32_t Commit();
  TKProfileBatch(const TKProfileBatch&) = delete;
  TKProfileBatch& operator=(const TKProfileBatch&) = delete;

 private:
  std::unique_ptr<platform::RegBatch> m_batch;
};

// Whether the section exists, and removing it with every entry in it, or one entry.
bool TKProfileSectionExists(const std::string& section);
bool TKDeleteProfileSection(const std::string& section);
bool TKDeleteProfileEntry(const std::string& section, const std::string& entry);

// Where the sections live: the registry's user hive unless a program puts a store of its own in
// its place (a test that loads a layout thousands of times keeps it in memory). Types are the
// registry's (REG_DWORD 4, REG_SZ 1, REG_BINARY 3).
class TKProfileBackend {
 public:
  virtual ~TKProfileBackend() = default;
  // False when the entry is missing or has another type.
  virtual bool Read(const std::string& section, const std::string& entry, std::uint32_t type,
                    std::vector<std::uint8_t>& data) = 0;
  virtual bool Write(const std::string& section, const std::string& entry, std::uint32_t type,
                     const std::vector<std::uint8_t>& data) = 0;
  virtual bool SectionExists(const std::string& section) = 0;
  virtual bool DeleteSection(const std::string& section) = 0;
  virtual bool DeleteEntry(const std::string& section, const std::string& entry) = 0;
};
// Puts `backend` in place (null: the registry again) and returns the one it replaces (null for
// the registry). The caller keeps ownership.
TKProfileBackend* TKSetProfileBackend(TKProfileBackend* backend);
