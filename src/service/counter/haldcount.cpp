// haldcount ENTRY FILE: counts one spool file with the engine entry point of the language ENTRY and
// writes the result code (4 bytes) and the 32-byte page-count record to standard output. The
// service runs it as a child process so that it can stop a count that does not end. A gzip file is
// inflated into an unnamed temporary file first and that is counted.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "engine/Tallwick.h"
#include "service/counter/Gunzip.h"

namespace {

// More than any real job inflates to; a bomb stops here instead of filling the disk.
constexpr std::uint64_t kInflateLimit = 4ull << 30;

// When `path` is gzip data, inflates it into an unnamed file in the temporary folder and points
// `path` at that. False when it is gzip and cannot be inflated.
bool InflateIfGzip(std::string& path) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return true;  // the entry point reports the error of the path
  std::uint8_t head[3];
  const bool gzip = pread(in, head, sizeof head, 0) == sizeof head && counter::IsGzip(head, sizeof head);
  if (!gzip) {
    close(in);
    return true;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp && *tmp ? tmp : "/tmp";
  int out = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (out < 0) {
    std::string name = folder + "/haldcount.XXXXXX";
    out = mkostemp(name.data(), O_CLOEXEC);
    if (out >= 0) unlink(name.c_str());
  }
  const bool ok = out >= 0 && counter::GunzipFile(in, out, kInflateLimit);
  close(in);
  if (!ok) return false;
  path = "/proc/self/fd/" + std::to_string(out);  // stays open until the program ends
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: haldcount ENTRY FILE\n");
    return 2;
  }
  std::string symbol = std::string("GetTotalPageCount_") + argv[1];
  auto fn = reinterpret_cast<HRESULT (*)(const char*, PageCountResult*)>(dlsym(RTLD_DEFAULT, symbol.c_str()));
  if (!fn) {
    std::fprintf(stderr, "haldcount: unknown language %s\n", argv[1]);
    return 2;
  }
  PageCountResult r{};
  std::string path = argv[2];
  const HRESULT hr = InflateIfGzip(path) ? fn(path.c_str(), &r) : static_cast<HRESULT>(0x80004005u);
  unsigned char out[4 + sizeof r];
  std::memcpy(out, &hr, 4);
  std::memcpy(out + 4, &r, sizeof r);
  std::size_t done = 0;
  while (done < sizeof out) {
    ssize_t n = write(STDOUT_FILENO, out + done, sizeof out - done);
    if (n <= 0) return 3;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}
