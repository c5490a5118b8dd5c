// The real haldclient as a session runs it, on a desktop without a tray (Qt offscreen has none):
// the session's SIGTERM, or Ctrl-C's SIGINT, ends it and frees the ports it served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/TestUtil.h"

namespace {

// Runs the built client as a child process on a configuration written to a temporary directory,
// and judges it from outside by its output, its exit status and the ports it holds. One test
// signals a client that is already serving and then checks that it ended and let go of its ports;
// the other starts it in a network namespace of its own and reads the line it prints when the
// search fails. Waits for output poll every 100 ms and stop early when the child exits.
bool Bindable(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // SO_REUSEADDR is not set, so the bind fails while another socket listens on the port. The probe
  // itself never listens and is closed at once, so it does not keep the port.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return ok;
}

TEST(ClientProgram, EndsOnTerminateAndInterruptAndFreesItsPorts) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    testutil::TempDir dir;
    // These two ports are kept in variables because they are probed again after the client ends;
    // the others matter only to the configuration text.
    const std::uint16_t tcp = testutil::FreeLoopbackPort(SOCK_STREAM);
    const std::uint16_t gateway = testutil::FreeLoopbackPort(SOCK_STREAM);
    auto port = [](int type) { return std::to_string(testutil::FreeLoopbackPort(type)); };
    const std::string conf = "servers = 127.0.0.1\nlisten_address = 127.0.0.1\nsearch_targets = 127.0.0.1\n"
                             "client_tcp_port = " + std::to_string(tcp) + "\n"
                             "pipe_gateway_port = " + std::to_string(gateway) + "\n"
                             "reply_tcp_port = " + port(SOCK_STREAM) + "\n"
                             "server_mailslot_port = " + port(SOCK_DGRAM) + "\n"
                             "client_mailslot_port = " + port(SOCK_DGRAM) + "\n"
                             "service_pipe_folder = " + dir.file("no-service") + "\n";
    testutil::WriteFile(dir.file("haldclient.conf"), conf);
    // The umask decides the mode of a newly created directory, so the chmod that follows sets the
    // owner-only access that the XDG specification requires of a runtime directory.
    std::filesystem::create_directories(dir.file("xdg"));
    ::chmod(dir.file("xdg").c_str(), 0700);
    testutil::ChildProcess client;
    ASSERT_TRUE(client.Start({HALDCLIENT_PATH, "--config", dir.file("haldclient.conf")},
                             {"QT_QPA_PLATFORM=offscreen", "HALDCLIENT_DEBUG=1", "XDG_RUNTIME_DIR=" + dir.file("xdg"),
                              "XDG_CONFIG_HOME=" + dir.file("config"), "HOME=" + dir.path().string()},
                             dir.file("haldclient.out")));
    bool serving = false;
    for (int i = 0; i < 300 && !serving && client.Running(); ++i) {
      // The signal must wait for this line: one that arrived before the client had set up its
      // handling would kill it by default action and fail the exit check below.
      serving = client.Output().find("haldclient: serving") != std::string::npos;
      if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(serving) << client.Output();
    // Shows that the client really holds the port; without this, finding it free at the end would
    // prove nothing.
    EXPECT_FALSE(Bindable(tcp));
    ASSERT_EQ(::kill(client.pid, sig), 0);
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      // With WNOHANG, waitpid answers 0 while the child runs and its pid once it has ended, so 100
      // rounds of 100 ms give it about 10 seconds.
      ended = ::waitpid(client.pid, &status, WNOHANG) == client.pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << "the client kept running:\n" << client.Output();
    if (ended) {
      // The child has been reaped and the system may reuse its pid, so the object must not keep
      // the old number.
      client.pid = -1;
      // Death by the signal itself fails here: WIFEXITED holds only when the process exits on its
      // own.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client.Output();
      EXPECT_TRUE(Bindable(tcp));
      EXPECT_TRUE(Bindable(gateway));
    }
  }
}

// A search that cannot go out (here: a network of its own with nothing but loopback, so the
// broadcast has no route) is said in words, not as a bare number.
TEST(ClientProgram, FailedServerSearchIsSaidInWords) {
  if (geteuid() != 0 || std::system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "no network namespace here";
  testutil::TempDir dir;
  auto port = [](int type) { return std::to_string(testutil::FreeLoopbackPort(type)); };
  const std::string conf = "listen_address = 127.0.0.1\n"
                           "client_tcp_port = " + port(SOCK_STREAM) + "\n"
                           "pipe_gateway_port = " + port(SOCK_STREAM) + "\n"
                           "reply_tcp_port = " + port(SOCK_STREAM) + "\n"
                           "server_mailslot_port = " + port(SOCK_DGRAM) + "\n"
                           "client_mailslot_port = " + port(SOCK_DGRAM) + "\n"
                           "service_pipe_folder = " + dir.file("no-service") + "\n";
  testutil::WriteFile(dir.file("haldclient.conf"), conf);
  std::filesystem::create_directories(dir.file("xdg"));
  ::chmod(dir.file("xdg").c_str(), 0700);
  testutil::ChildProcess client;
  // The shell receives the program path as $0 and the configuration path as $1. A new network
  // namespace starts with loopback down, so it is brought up first, and exec then puts the client
  // in the shell's place.
  ASSERT_TRUE(client.Start({"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" --config \"$1\"",
                            HALDCLIENT_PATH, dir.file("haldclient.conf")},
                           {"QT_QPA_PLATFORM=offscreen", "HALDCLIENT_DEBUG=1", "XDG_RUNTIME_DIR=" + dir.file("xdg"),
                            "XDG_CONFIG_HOME=" + dir.file("config"), "HOME=" + dir.path().string()},
                           dir.file("haldclient.out")));
  std::string line;
  for (int i = 0; i < 300 && line.empty() && client.Running(); ++i) {
    const std::string out = client.Output();
    const std::size_t at = out.find("server search failed: ");
    // The output may be read while the line is half written, so it is taken only once its newline
    // is there, and without that newline.
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) line = out.substr(at, out.find('\n', at) - at);
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(line.empty()) << client.Output();
  EXPECT_EQ(line, "server search failed: The network location cannot be reached. (error 1231)") << client.Output();
}

}  // namespace
