/*
 * Unpacks a zip archive with minizip, one entry at a time in archive order. UnzipPackage checks an
 * entry's name length, its path (through SafeEntryName) and its file type before it creates
 * anything on disk, then copies the data in 1024-byte chunks against a byte budget shared by the
 * whole archive. The first refusal ends the loop. A package that minizip cannot open gets a second
 * look from IsEmptyArchive.
 */
#include "platform/archive/Unzip.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdint>

#include "platform/debugchannel/DebugChannel.h"
#include "platform/win32/FileIo.h"

namespace platform {

bool SafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  // Dropped so that the loop does not take it for an empty step: "a/b/" is checked as "a" and "b",
  // while "a//b" still fails.
  if (name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return false;
  for (;;) {
    auto slash = name.find('/');
    std::string_view step = name.substr(0, slash);
    if (step.empty() || step == "." || step == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

namespace {

// minizip does not open an archive without entries: only its end record, "PK\5\6" with no
// entries and no central directory, and its comment.
bool IsEmptyArchive(const std::string& package) {
  int fd = open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char end[22];
  struct stat st {};
  bool empty = fstat(fd, &st) == 0 && st.st_size >= 22 && pread(fd, end, sizeof end, 0) == 22;
  close(fd);
  if (!empty) return false;
  auto le16 = [&](int at) { return end[at] | end[at + 1] << 8; };
  auto le32 = [&](int at) { return static_cast<std::uint32_t>(le16(at)) | static_cast<std::uint32_t>(le16(at + 2)) << 16; };
  // Offsets 8 and 10 hold entry counts, 12 the central directory's size and 20 the comment length.
  // With a 10-byte comment the file must be exactly 32 bytes long.
  return std::memcmp(end, "PK\5\6", 4) == 0 && le16(8) == 0 && le16(10) == 0 && le32(12) == 0 &&
         static_cast<off_t>(22 + le16(20)) == st.st_size;
}

}  // namespace

bool UnzipPackage(const std::string& package, const std::string& folder, const UnzipLimits& limits) {
  unzFile zip = unzOpen64(package.c_str());
  if (!zip) return IsEmptyArchive(package);
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  bool ok = true;
  unsigned entries = 0;
  std::uint64_t total = 0;
  // An archive without entries has nothing to go to: it is done at once.
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    return false;
  }
  int rc = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zip);
  while (ok && rc == UNZ_OK) {
    // Stays false until the entry is complete, so a break out of this loop reports failure.
    ok = false;
    unz_file_info64 info{};
    char name[262];
    // The 260 limit guarantees a terminator inside name and must be tested before strlen. A
    // differing length means a NUL byte within the stored name.
    if (++entries > limits.maxEntries ||
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename > 260 || std::strlen(name) != info.size_filename)
      break;
    std::string entry(name);
    for (char& c : entry)
      if (c == '\\') c = '/';
    if (!SafeEntryName(entry)) {
      OutputDebugStringF("UnzipPackage: refused entry %s\n", entry.c_str());
      break;
    }
    // Entries made on Unix carry their file type: links and special files are refused.
    mode_t unixMode = 0;
    // The high byte names the system that made the entry: 3 is Unix, 19 macOS. Only for these is
    // the upper half of external_fa read as a Unix mode; type 0 means none was stored and passes.
    int madeBy = static_cast<int>(info.version >> 8);
    if (madeBy == 3 || madeBy == 19) unixMode = static_cast<mode_t>(info.external_fa >> 16);
    mode_t type = unixMode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      OutputDebugStringF("UnzipPackage: refused special entry %s\n", entry.c_str());
      break;
    }
    std::string target = base + entry;
    if (entry.back() == '/') {
      target.pop_back();
      if (mkdir(target.c_str(), 0700) != 0) break;
    } else {
      if (unzOpenCurrentFile(zip) != UNZ_OK) break;
      // O_EXCL makes a second entry of the same name fail. Parent folders are not created here, so
      // "a/x" needs the entry "a/" before it.
      int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    (unixMode & S_IXUSR) ? 0700 : 0600);
      bool copied = fd >= 0;
      char chunk[1024];
      while (copied) {
        int n = unzReadCurrentFile(zip, chunk, sizeof chunk);
        if (n == 0) break;
        if (n > 0) total += static_cast<std::uint64_t>(n);
        // The limit is tested before the write, so the chunk that passes it is not written.
        copied = n > 0 && total <= limits.maxUnpackedBytes && WriteAll(fd, chunk, static_cast<std::size_t>(n));
      }
      if (fd >= 0 && close(fd) != 0) copied = false;
      // Closing the entry checks its CRC.
      if (unzCloseCurrentFile(zip) != UNZ_OK) copied = false;
      if (!copied) break;
    }
    ok = true;
    rc = unzGoToNextFile(zip);
  }
  // The loop also ends when moving to the next entry fails; only the end of the list is success.
  if (ok && rc != UNZ_END_OF_LIST_OF_FILE) ok = false;
  unzClose(zip);
  return ok;
}

}  // namespace platform
