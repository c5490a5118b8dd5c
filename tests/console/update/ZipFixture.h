#pragma once
// Update packages for the tests, made with minizip.
#include <string>
#include <vector>
#include <zip.h>

#include "support/TestUtil.h"

namespace updatetest {

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // Unix type and permissions
  bool stored = false;      // no compression: the data lies in the file as it is
};

// Writes the archive and returns its bytes.
inline std::string MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return {};
  for (const auto& e : entries) {
    zip_fileinfo zi{};
    zi.tmz_date = {0, 0, 12, 1, 0, 2024};  // a valid DOS date
    zi.external_fa = static_cast<uLong>(e.mode) << 16;
    zipOpenNewFileInZip4_64(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, e.stored ? 0 : Z_DEFLATED,
                            e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                            nullptr, 0, (3 << 8) | 20, 0, 0);
    if (!e.data.empty()) zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size()));
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
  auto bytes = testutil::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// A shell script that writes its arguments and its working folder, one a line, to `record`.
inline std::string RecordingUpdater(const std::string& record) {
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$1\" \"$2\" \"$3\" \"$(pwd)\" > " + record + ".part && mv " + record +
         ".part " + record + "\n";
}

}  // namespace updatetest
