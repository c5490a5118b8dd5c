// haldcount ENTRY FILE: counts one spool file with the engine entry point of the language ENTRY and
// writes the result code (4 bytes) and the 32-byte page-count record to standard output. The
// service runs it as a child process so that it can stop a count that does not end.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "engine/Tallwick.h"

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
  HRESULT hr = fn(argv[2], &r);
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
