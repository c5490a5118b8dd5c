/*
 * Inflates gzip data with zlib, either from one open file to another or from memory into a short
 * string. The file version streams through two fixed buffers, so memory use does not grow with the
 * document. Both release the zlib state before returning once it was set up.
 */
#include "service/counter/Gunzip.h"

#include <cerrno>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/win32/FileIo.h"

namespace counter {

bool IsGzip(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 8;
}

bool GunzipFile(int in, int out, std::uint64_t limit) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib take only a gzip wrapper and check its trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  std::vector<std::uint8_t> inBuf(1 << 16), outBuf(1 << 18);
  std::uint64_t written = 0;
  bool ok = false, streamEnded = false, anyMember = false;
  for (;;) {
    if (z.avail_in == 0) {
      ssize_t n = read(in, inBuf.data(), inBuf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        ok = streamEnded;  // the data must end where a member ends
        break;
      }
      z.next_in = inBuf.data();
      z.avail_in = static_cast<uInt>(n);
    }
    if (streamEnded) {
      // Another member follows; bytes that are not gzip after a whole member are trailing junk and
      // are let be, as gzip itself does.
      if (z.avail_in >= 2 && (z.next_in[0] != 0x1F || z.next_in[1] != 0x8B)) {
        ok = true;
        break;
      }
      // The reset leaves next_in and avail_in alone, so the next member starts from bytes already
      // read.
      if (inflateReset(&z) != Z_OK) break;
      streamEnded = false;
    }
    z.next_out = outBuf.data();
    z.avail_out = static_cast<uInt>(outBuf.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    const std::size_t got = outBuf.size() - z.avail_out;
    // written never exceeds limit, so this cannot wrap: with limit 100 and 90 written, a block of
    // 11 fails before any of it is written.
    if (got > limit - written) break;
    if (!platform::WriteAll(out, outBuf.data(), got)) break;
    written += got;
    if (rc == Z_STREAM_END) streamEnded = anyMember = true;
    else if (rc == Z_BUF_ERROR && z.avail_in != 0) break;  // no progress possible
  }
  inflateEnd(&z);
  return ok && anyMember;
}

std::string GunzipStart(const std::uint8_t* data, std::size_t size, std::size_t max) {
  std::string out(max, '\0');
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  z.avail_out = static_cast<uInt>(max);
  // The return code is ignored because a cut-off start is normal here; avail_out tells how much
  // was produced.
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(max - z.avail_out);
  inflateEnd(&z);
  return out;
}

}  // namespace counter
