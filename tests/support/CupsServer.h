#pragma once
// A private CUPS daemon for tests, in a temporary folder, listening on a Unix socket and on a free
// loopback port. Started once per test program on first use and stopped by its pid when the
// program ends.
#include <cstdint>
#include <string>

namespace testutil {

class CupsServer {
 public:
  // The shared instance, or null (with `why` set) when none can run here: not root, or no cupsd.
  static CupsServer* Get(std::string* why = nullptr);

  const std::string& socket() const { return socket_; }
  // "127.0.0.1:PORT": the same scheduler over TCP.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& folder() const { return folder_; }
  std::string requestRoot() const { return folder_ + "/spool"; }
  // Runs a CUPS command-line tool against this server; returns its exit status.
  int Run(const std::string& commandLine) const;
  // Requests the scheduler has served so far, or those of one operation ("Get-Jobs"): its access
  // log names every request.
  long Requests(const std::string& operation = "") const;
  ~CupsServer();

 private:
  std::string folder_, socket_;
  std::uint16_t port_ = 0;
};

// GTEST_SKIP()s or fails (when HALD_TEST_REQUIRE_CUPS is set) when no server can run.
#define HALD_REQUIRE_CUPS(server)                                               \
  testutil::CupsServer* server = nullptr;                                       \
  do {                                                                          \
    std::string why_;                                                           \
    server = testutil::CupsServer::Get(&why_);                                  \
    if (!server) {                                                              \
      if (std::getenv("HALD_TEST_REQUIRE_CUPS")) FAIL() << why_;                \
      GTEST_SKIP() << why_;                                                     \
    }                                                                           \
  } while (0)

}  // namespace testutil
