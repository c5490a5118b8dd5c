// What the client's TCP port hands on and what it drops, with senders on loopback addresses of
// their own (a print server and a stranger).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "client/ClientChannels.h"
#include "platform/pipes/Resolver.h"

namespace {

using namespace haldclient;

// Opens a TCP connection from a chosen loopback address to a live ClientChannels listener, so that
// one machine can play both the print server and a stranger. The test runs a table of such sends
// one after another and waits for each to be counted as taken or dropped before the next begins.
// The callbacks and the test share those counts under one mutex and condition variable.
bool SendFrom(const char* source, std::uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  // Binding before connecting fixes the source address the listener sees; the source port stays 0,
  // so the system picks one.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  for (std::size_t sent = 0; ok && sent < bytes.size();) {
    // send may take only part of a long message, hence the loop; MSG_NOSIGNAL turns a connection
    // closed by the receiver into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    sent += ok ? static_cast<std::size_t>(n) : 0;
  }
  ::close(fd);
  return ok;
}

TEST(ClientChannels, TakesOnlyWhatAPrintServerSendsWithinBounds) {
  platform::net::MapHost("PS1", "127.0.0.4");
  ServerDirectory servers;
  servers.SetFixed({"PS1"});
  ChannelOptions o;
  o.servePipe = o.serveMailslot = false;
  o.listenAddress = "127.0.0.1";
  o.clientTcpPort = 0;
  o.readTimeoutMs = 1000;
  ClientChannels channels(o, servers);
  std::mutex m;
  std::condition_variable cv;
  std::vector<ServerMessage> taken;
  int dropped = 0;
  ASSERT_EQ(channels.Start(
                [&](ServerMessage msg) {
                  std::lock_guard l(m);
                  taken.push_back(std::move(msg));
                  cv.notify_all();
                },
                {},
                [&](const std::string&) {
                  std::lock_guard l(m);
                  ++dropped;
                  cv.notify_all();
                }),
            0u);

  const std::string request = "action=RequestJobConfirmation|doc=d|uid=9|respsrv=\\\\";
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    const char* from;
    std::string bytes;
    bool taken;
  } cases[] = {
      {"pop-up from the server", "127.0.0.4", "action=PopupMessage|user=Hello|" + nul, true},
      {"request answered to the server", "127.0.0.4", request + "ps1\\pipe\\ZelSrvComPeer|" + nul, true},
      {"closed without its NUL", "127.0.0.4", "action=PopupMessage|user=Bye|", true},
      {"pop-up from another host", "127.0.0.5", "action=PopupMessage|user=Hello|" + nul, false},
      {"request answered elsewhere", "127.0.0.4", request + "OTHER\\pipe\\ZelSrvComPeer|" + nul, false},
      {"too long", "127.0.0.4", "action=PopupMessage|user=" + std::string(kMaxMessageBytes, 'x') + "|" + nul, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_lock l(m);
    // Both counts are noted before the send, and the mutex is released for it, since the callbacks
    // need the same mutex to record the outcome.
    const std::size_t before = taken.size();
    const int droppedBefore = dropped;
    l.unlock();
    SendFrom(c.from, channels.TcpPort(), c.bytes);
    l.lock();
    // A stranger's connection is closed before anything is read: it counts as dropped at once.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10),
                            [&] { return taken.size() > before || dropped > droppedBefore; }));
    EXPECT_EQ(taken.size() > before, c.taken);
  }
  std::lock_guard l(m);
  EXPECT_EQ(taken[0].popupText, "Hello");
  // Cases run in table order, so index 1 is the second row; its host keeps the lower case it was
  // sent in, though the server is listed as PS1.
  EXPECT_EQ(taken[1].serverHost, "ps1");
  channels.Stop();
  platform::net::ClearHostMap();
}

}  // namespace
