#pragma once
// The console user's profile: sections and entries under the registry key
// HKEY_CURRENT_USER\Software\Brayfield\Varnholt of the registry stand-in's user hive. Entries are
// numbers, texts or binary blocks; a missing section or entry reads as the default given.
#include <cstdint>
#include <string>
#include <vector>

namespace console {

inline constexpr const char* kRegistryCompany = "Brayfield";
// "Software\Brayfield\Varnholt": the company key and the application's name.
std::string ProfileRoot();

int GetProfileInt(const std::string& section, const std::string& entry, int defaultValue);
bool WriteProfileInt(const std::string& section, const std::string& entry, int value);
std::string GetProfileString(const std::string& section, const std::string& entry,
                             const std::string& defaultValue = std::string());
bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& value);
// False when the entry is missing or holds no binary block.
bool GetProfileBinary(const std::string& section, const std::string& entry, std::vector<std::uint8_t>& data);
bool WriteProfileBinary(const std::string& section, const std::string& entry, const std::vector<std::uint8_t>& data);

}  // namespace console
