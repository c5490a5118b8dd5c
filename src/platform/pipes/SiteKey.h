#pragma once
// The site key: a secret shared by the service and the consoles of one site, kept in a file that
// only its owner may read. A gateway that guards a pipe with it sends a random challenge; the
// peer answers with HMAC-SHA-256 over the challenge and the pipe's name, so the key itself never
// crosses the network and a proof cannot be replayed on another connection or another pipe.
// The proof covers the start of a connection only: the messages that follow are not protected
// against someone who can alter the traffic on its way.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pipes/NamedPipe.h"

namespace platform::pipes {

class SiteKey : public GatewayAuthenticator, public GatewayCredential {
 public:
  static constexpr std::size_t kChallengeSize = 40;  // "HALDKEY1" and 32 random bytes
  static constexpr std::size_t kMinKeySize = 16;
  static constexpr std::size_t kMaxKeySize = 4096;

  SiteKey() = default;
  ~SiteKey() override;
  SiteKey(const SiteKey&) = delete;
  SiteKey& operator=(const SiteKey&) = delete;

  // Reads the key: a regular file owned by this process's user with no access for group or
  // others (else 5), holding at least kMinKeySize bytes after trailing blanks and line ends are
  // taken off (else 1006). The file is read as it is; a symbolic link is refused.
  DWORD Load(const std::string& path);
  bool loaded() const { return !key_.empty(); }

  std::vector<std::uint8_t> Challenge() const override;
  bool Verify(const std::vector<std::uint8_t>& challenge, const std::string& pipe,
              const std::vector<std::uint8_t>& response) const override;
  bool Respond(const std::vector<std::uint8_t>& challenge, const std::string& pipe,
               std::vector<std::uint8_t>& response) const override;

 private:
  bool Proof(const std::vector<std::uint8_t>& challenge, const std::string& pipe, std::uint8_t out[32]) const;
  std::vector<std::uint8_t> key_;
};

}  // namespace platform::pipes
