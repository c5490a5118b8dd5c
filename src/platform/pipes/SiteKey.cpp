/*
 * Proves over a connection that both ends hold the same key file, without sending the key. Load
 * has to succeed first, because Proof refuses to work with an empty key. The guarding end calls
 * Challenge, sends the bytes and passes the same bytes to Verify with the answer; the other end
 * calls Respond. Verify and Respond both go through Proof, so the two ends hash the same message
 * layout.
 */
#include "platform/pipes/SiteKey.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::pipes {
namespace {

// Eight characters without a terminating zero, so sizeof kMagic is 8 and 40 - 8 = 32 bytes of a
// challenge are random.
constexpr char kMagic[8] = {'H', 'A', 'L', 'D', 'K', 'E', 'Y', '1'};

}  // namespace

SiteKey::~SiteKey() {
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

DWORD SiteKey::Load(const std::string& path) {
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
  key_.clear();
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? kErrorAccessDenied : platform::Win32FromErrno(errno, path.c_str());
  struct stat st {};
  // The checks use the open descriptor, not the path, so the file that is checked is the file that
  // is read, even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return kErrorAccessDenied;
  }
  // One byte above the limit: 4097 bytes without trailing blanks give size 4097 and are refused
  // below, not cut to 4096.
  std::vector<std::uint8_t> data(kMaxKeySize + 1);
  std::size_t size = 0;
  while (size < data.size()) {
    ssize_t n = read(fd, data.data() + size, data.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  while (size > 0 && std::isspace(data[size - 1])) --size;
  DWORD result = 0;
  if (size < kMinKeySize || size > kMaxKeySize)
    result = kErrorFileInvalid;
  else
    key_.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
  // The buffer holds key bytes whether or not they were accepted, so it is wiped on both outcomes.
  OPENSSL_cleanse(data.data(), data.size());
  return result;
}

std::vector<std::uint8_t> SiteKey::Challenge() const {
  std::vector<std::uint8_t> challenge(kChallengeSize);
  std::memcpy(challenge.data(), kMagic, sizeof kMagic);
  if (RAND_bytes(challenge.data() + sizeof kMagic, static_cast<int>(kChallengeSize - sizeof kMagic)) != 1)
    return {};  // no randomness: the gateway refuses the connection
  return challenge;
}

bool SiteKey::Proof(const std::vector<std::uint8_t>& challenge, const std::string& pipe, std::uint8_t out[32]) const {
  if (key_.empty() || challenge.size() != kChallengeSize || std::memcmp(challenge.data(), kMagic, sizeof kMagic) != 0)
    return false;
  // Pipe names compare without case, so the proof binds the name in lower case.
  std::vector<std::uint8_t> message(challenge);
  message.push_back(0);
  for (char c : pipe) message.push_back(static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(c))));
  unsigned int len = 0;
  return HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), message.data(), message.size(), out, &len) &&
         len == 32;
}

bool SiteKey::Verify(const std::vector<std::uint8_t>& challenge, const std::string& pipe,
                     const std::vector<std::uint8_t>& response) const {
  std::uint8_t expected[32];
  if (response.size() != sizeof expected || !Proof(challenge, pipe, expected)) return false;
  // Takes the same time wherever the first difference lies, so timing does not show how much of a
  // guess was right.
  return CRYPTO_memcmp(expected, response.data(), sizeof expected) == 0;
}

bool SiteKey::Respond(const std::vector<std::uint8_t>& challenge, const std::string& pipe,
                      std::vector<std::uint8_t>& response) const {
  std::uint8_t proof[32];
  if (!Proof(challenge, pipe, proof)) return false;
  response.assign(proof, proof + sizeof proof);
  return true;
}

}  // namespace platform::pipes
