#pragma once
// Unpacking of update packages (zip archives) into a folder of their own. Packages come over the
// network: every entry must stay inside the folder, only plain files and folders are made, no
// existing file or link is followed or overwritten, and the number of entries and the unpacked
// size are bounded so that a crafted archive cannot fill the disk.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct UnzipLimits {
  std::uint32_t maxEntries = 10000;
  std::uint64_t maxUnpackedBytes = 1ull << 30;
};

// A name (with "/" separators) that stays inside the folder: not absolute, no drive, no "." or
// ".." step, no empty step. A folder entry keeps its one trailing "/".
bool SafeEntryName(std::string_view name);

// Unpacks `package` into the existing `folder`. False at the first entry refused or not written
// whole (a bad name, a link or special file, a CRC error, a limit passed); what was unpacked
// until then stays for the caller to remove. An archive without entries unpacks to nothing.
bool UnzipPackage(const std::string& package, const std::string& folder, const UnzipLimits& limits = {});

}  // namespace platform
