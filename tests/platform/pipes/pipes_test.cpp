// Named pipes over Unix sockets and the TCP gateway: message boundaries, the Win32 errors callers
// compare, stale names, and stop waking every blocked party.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include "platform/pipes/NamedPipe.h"
#include "platform/pipes/Resolver.h"
#include "support/TestUtil.h"

using namespace platform::pipes;
using platform::DWORD;

namespace {

class PipesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPipeFolder(dir_.file("run")); }
  void TearDown() override {
    SetPipeFolder("");
    platform::net::ClearHostMap();
  }
  testutil::TempDir dir_;
};

TEST_F(PipesTest, ParsesPipePaths) {
  struct Case {
    const char* path;
    bool ok;
    const char* host;
    const char* name;
    bool local;
  } cases[] = {
      {"\\\\.\\pipe\\ZelSrvComPeer", true, ".", "ZelSrvComPeer", true},
      {"\\\\WS1\\PIPE\\ZelClientComPeer", true, "WS1", "ZelClientComPeer", false},
      {"\\\\.\\pipe\\", false, "", "", true},
      {"\\\\.\\pipe\\a/../b", false, "", "", true},
      {"\\\\.\\mailslot\\x", false, "", "", true},
      {"//./pipe/x", false, "", "", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    PipePath p;
    ASSERT_EQ(ParsePipePath(c.path, p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.local, c.local);
  }
  PipePath own;
  ASSERT_TRUE(ParsePipePath("\\\\" + platform::net::ShortHostName() + "\\pipe\\x", own));
  EXPECT_TRUE(own.local);
}

TEST_F(PipesTest, MessagesKeepTheirBoundariesAndLongOnesReportMoreData) {
  PipeListener listener;
  ASSERT_EQ(listener.Listen("Peer", {}), 0u);
  std::unique_ptr<Pipe> client;
  ASSERT_EQ(Pipe::Open("\\\\.\\pipe\\Peer", client), 0u);
  std::unique_ptr<Pipe> server;
  ASSERT_EQ(listener.Accept(server), 0u);

  ASSERT_EQ(client->Write("first", 5, nullptr), 0u);
  ASSERT_EQ(client->Write("second message", 14, nullptr), 0u);
  char buf[64];
  DWORD n = 0;
  ASSERT_EQ(server->Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), "first");
  EXPECT_EQ(server->Read(buf, 6, &n), platform::kErrorMoreData);
  EXPECT_EQ(std::string(buf, n), "second");
  EXPECT_EQ(server->Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), " message");

  ASSERT_EQ(server->Write("reply", 5, nullptr), 0u);
  ASSERT_EQ(client->Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), "reply");
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(server->PeerCredentials(uid, gid));
  EXPECT_EQ(uid, geteuid());

  client.reset();
  EXPECT_EQ(server->Read(buf, sizeof buf, &n), platform::kErrorBrokenPipe);
  EXPECT_EQ(server->Write("x", 1, nullptr), platform::kErrorBrokenPipe);
}

TEST_F(PipesTest, OpenFailuresCarryWin32Numbers) {
  std::unique_ptr<Pipe> p;
  EXPECT_EQ(Pipe::Open("\\\\.\\pipe\\Nobody", p), platform::kErrorFileNotFound);
  EXPECT_EQ(Pipe::Open("not a pipe", p), platform::kErrorInvalidParameter);
  EXPECT_EQ(Pipe::Open("\\\\no-such-host.invalid\\pipe\\X", p), platform::kErrorBadNetPath);
  // A host that answers but runs no gateway.
  platform::net::MapHost("WS9", "127.0.0.1");
  SetGatewayPort(1);  // nothing listens on port 1
  EXPECT_EQ(Pipe::Open("\\\\WS9\\pipe\\ZelClientComPeer", p), platform::kErrorBadNetPath);
  SetGatewayPort(48104);
}

// A server that accepts nobody answers "busy" once its queue is full; a pipe whose mode leaves a
// user out answers "access denied" to that user.
TEST_F(PipesTest, BusyAndAccessDeniedCarryWin32Numbers) {
  PipeListener busy;
  ASSERT_EQ(busy.Listen("Busy", {}), 0u);
  std::vector<std::unique_ptr<Pipe>> waiting;
  DWORD err = 0;
  for (int i = 0; i < 1000 && err == 0; ++i) {
    std::unique_ptr<Pipe> p;
    err = Pipe::Open("\\\\.\\pipe\\Busy", p);
    if (p) waiting.push_back(std::move(p));
  }
  EXPECT_EQ(err, platform::kErrorPipeBusy);

  PipeListener open, closed;
  ASSERT_EQ(open.Listen("Open", {}), 0u);
  ASSERT_EQ(closed.Listen("Closed", {0600}), 0u);
  chmod(dir_.path().c_str(), 0755);
  // Root passes every mode: ask as another user from a child process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(54321) != 0 || setuid(54321) != 0)) _exit(100);
    if (geteuid() != 0) chmod(closed.socketPath().c_str(), 0);  // the owner left out too
    std::unique_ptr<Pipe> p;
    if (Pipe::Open("\\\\.\\pipe\\Open", p) != 0) _exit(101);  // the folder itself lets everyone in
    p.reset();
    _exit(static_cast<int>(Pipe::Open("\\\\.\\pipe\\Closed", p)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(static_cast<DWORD>(WEXITSTATUS(status)), platform::kErrorAccessDenied);
}

TEST_F(PipesTest, LiveNameIsRefusedAndStaleSocketReclaimed) {
  auto first = std::make_unique<PipeListener>();
  ASSERT_EQ(first->Listen("Upd", {}), 0u);
  PipeListener second;
  EXPECT_EQ(second.Listen("Upd", {}), platform::kErrorAlreadyExists);

  // A server that died without cleaning up leaves its socket file behind.
  std::string stale = first->socketPath() + "2";
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  PipeListener third;
  EXPECT_EQ(third.Listen("Upd2", {}), 0u);
}

// The folder of the sockets must be the service's own: one that someone else made first, or a link,
// is refused; one anybody may write to is closed to them.
TEST_F(PipesTest, SocketFolderMustBeTheServicesOwn) {
  const std::string run = dir_.file("run");
  ASSERT_EQ(mkdir(run.c_str(), 0777), 0);
  ASSERT_EQ(chmod(run.c_str(), 0777), 0);
  {
    PipeListener l;
    EXPECT_EQ(l.Listen("Own", {}), 0u);
  }
  struct stat st {};
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  const std::string other = dir_.file("other");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  const uid_t stranger = geteuid() == 65534 ? 65533 : 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(other.c_str(), stranger, stranger), 0);
    SetPipeFolder(other);
    PipeListener l;
    EXPECT_EQ(l.Listen("Own", {}), platform::kErrorAccessDenied);
  }
  const std::string link = dir_.file("link");
  ASSERT_EQ(symlink(run.c_str(), link.c_str()), 0);
  SetPipeFolder(link);
  PipeListener l;
  EXPECT_EQ(l.Listen("Own", {}), platform::kErrorAccessDenied);
}

TEST_F(PipesTest, StopWakesAcceptAndBlockedReaders) {
  PipeListener listener;
  ASSERT_EQ(listener.Listen("Peer", {}), 0u);
  std::unique_ptr<Pipe> client;
  ASSERT_EQ(Pipe::Open("\\\\.\\pipe\\Peer", client), 0u);
  std::unique_ptr<Pipe> server;
  ASSERT_EQ(listener.Accept(server), 0u);
  // A silent client: the connection thread sits in Read.
  auto reader = std::async(std::launch::async, [&] {
    char b[8];
    DWORD n;
    return server->Read(b, sizeof b, &n);
  });
  auto acceptor = std::async(std::launch::async, [&] {
    std::unique_ptr<Pipe> next;
    return listener.Accept(next);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.Stop();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(acceptor.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reader.get(), platform::kErrorBrokenPipe);
  EXPECT_EQ(acceptor.get(), kErrorOperationAborted);
}

TEST_F(PipesTest, ReadTimeout) {
  PipeListener listener;
  ASSERT_EQ(listener.Listen("Peer", {}), 0u);
  std::unique_ptr<Pipe> client, server;
  ASSERT_EQ(Pipe::Open("\\\\.\\pipe\\Peer", client), 0u);
  ASSERT_EQ(listener.Accept(server), 0u);
  server->SetReadTimeout(20);
  char b[4];
  DWORD n;
  EXPECT_EQ(server->Read(b, sizeof b, &n), platform::kErrorTimeout);
}

// The read time-out of a pipe on another host bounds a whole message: a gateway that trickles
// one a byte at a time does not hold the reader past it.
TEST_F(PipesTest, RemoteReadTimeoutBoundsAWholeMessage) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  std::atomic<bool> done{false};
  std::thread gateway([&] {
    int c = accept(fd, nullptr, nullptr);
    std::vector<std::uint8_t> name;
    const std::uint8_t answer[4] = {0, 0, 0, 0};
    if (c < 0 || !RecvFrame(c, name, 256) || !SendFrame(c, answer, 4)) return;
    send(c, "\x00\x01\x00\x00", 4, MSG_NOSIGNAL);  // 256 bytes announced
    for (int i = 0; i < 60 && !done; ++i) {
      send(c, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(c);
  });
  SetGatewayPort(ntohs(at.sin_port));
  platform::net::MapHost("PRINTSRV", "127.0.0.1");
  std::unique_ptr<Pipe> client;
  ASSERT_EQ(Pipe::Open("\\\\PRINTSRV\\pipe\\ZelSrvComPeer", client), 0u);
  client->SetReadTimeout(200);
  char b[512];
  DWORD n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(client->Read(b, sizeof b, &n), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  done = true;
  client.reset();
  gateway.join();
  close(fd);
  SetGatewayPort(48104);
}

TEST_F(PipesTest, GatewayCarriesMessagesToAllowedPipesOnly) {
  PipeListener listener;
  ASSERT_EQ(listener.Listen("ZelSrvComPeer", {}), 0u);
  PipeListener update;
  ASSERT_EQ(update.Listen("ZelSrvComUpdate", {}), 0u);
  PipeGateway gateway;
  ASSERT_EQ(gateway.Start({"127.0.0.1"}, 0, {"ZelSrvComPeer"}), 0u);
  SetGatewayPort(gateway.port());
  platform::net::MapHost("PRINTSRV", "127.0.0.1");

  std::unique_ptr<Pipe> client;
  ASSERT_EQ(Pipe::Open("\\\\PRINTSRV\\pipe\\ZelSrvComPeer", client), 0u);
  EXPECT_TRUE(client->remote());
  std::unique_ptr<Pipe> server;
  ASSERT_EQ(listener.Accept(server), 0u);
  ASSERT_EQ(client->Write("action=reply|uid=7", 18, nullptr), 0u);
  char buf[64];
  DWORD n = 0;
  ASSERT_EQ(server->Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), "action=reply|uid=7");
  // The server end knows the host the gateway speaks for; a local client's end has none.
  in_addr origin{};
  ASSERT_TRUE(server->GatewayOrigin(origin));
  EXPECT_EQ(ntohl(origin.s_addr), INADDR_LOOPBACK);
  {
    std::unique_ptr<Pipe> direct, directServer;
    ASSERT_EQ(Pipe::Open("\\\\.\\pipe\\ZelSrvComPeer", direct), 0u);
    ASSERT_EQ(listener.Accept(directServer), 0u);
    EXPECT_FALSE(directServer->GatewayOrigin(origin));
  }
  ASSERT_EQ(server->Write("ok", 2, nullptr), 0u);
  ASSERT_EQ(client->Read(buf, 1, &n), platform::kErrorMoreData);
  ASSERT_EQ(client->Read(buf + 1, sizeof buf - 1, &n), 0u);
  EXPECT_EQ(std::string(buf, 2), "ok");

  std::unique_ptr<Pipe> denied;
  EXPECT_EQ(Pipe::Open("\\\\PRINTSRV\\pipe\\ZelSrvComUpdate", denied), platform::kErrorFileNotFound);

  // Stop with a connection open returns promptly and the client sees the pipe broken.
  auto t0 = std::chrono::steady_clock::now();
  gateway.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_NE(client->Read(buf, sizeof buf, &n), 0u);
  SetGatewayPort(48104);
}

// A gateway peer that names its pipe and then falls silent, stops half-way through a frame, or
// trickles a frame a byte at a time, is dropped at the idle time-out (which bounds a whole frame,
// not each read), so its place (here the only one) is free again.
TEST_F(PipesTest, GatewayDropsPeersIdleAfterTheirFirstFrame) {
  PipeListener listener;
  ASSERT_EQ(listener.Listen("ZelSrvComPeer", {}), 0u);
  PipeGateway gateway;
  gateway.SetIdleTimeout(100);
  ASSERT_EQ(gateway.Start({"127.0.0.1"}, 0, {"ZelSrvComPeer"}, 1), 0u);
  struct Case {
    const char* what;
    std::string after;  // sent once the gateway has answered
    bool trickle;       // then a byte every 40 ms
  } cases[] = {
      {"silent", "", false},
      {"half a length", std::string("\x10\x00", 2), false},
      {"a frame cut short", std::string("\x10\x00\x00\x00" "abc", 7), false},
      {"a frame trickled", std::string("\x00\x10\x00\x00", 4), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(gateway.port());
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_TRUE(SendFrame(fd, "ZelSrvComPeer", 13));
    std::vector<std::uint8_t> answer;
    ASSERT_TRUE(RecvFrame(fd, answer, 4)) << "no place for the peer";
    ASSERT_EQ(answer, std::vector<std::uint8_t>(4, 0));
    std::unique_ptr<Pipe> local;
    ASSERT_EQ(listener.Accept(local), 0u);
    local->SetReadTimeout(10000);
    if (!c.after.empty()) {
      ASSERT_EQ(send(fd, c.after.data(), c.after.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.after.size()));
    }
    pollfd p{fd, POLLIN, 0};
    char b[8];
    bool dropped = false;
    for (int i = 0; c.trickle && i < 100 && !dropped; ++i)
      dropped = send(fd, "x", 1, MSG_NOSIGNAL) != 1 || (poll(&p, 1, 40) == 1 && recv(fd, b, sizeof b, 0) <= 0);
    if (!c.trickle) dropped = poll(&p, 1, 10000) == 1 && recv(fd, b, sizeof b, 0) <= 0;
    EXPECT_TRUE(dropped) << "the gateway kept an idle peer";
    DWORD n = 0;
    EXPECT_EQ(local->Read(b, sizeof b, &n), platform::kErrorBrokenPipe);
    close(fd);
  }
  // A peer that keeps talking is relayed as before.
  SetGatewayPort(gateway.port());
  platform::net::MapHost("PRINTSRV", "127.0.0.1");
  std::unique_ptr<Pipe> client, server;
  ASSERT_EQ(Pipe::Open("\\\\PRINTSRV\\pipe\\ZelSrvComPeer", client), 0u);
  ASSERT_EQ(listener.Accept(server), 0u);
  ASSERT_EQ(client->Write("reply", 5, nullptr), 0u);
  char buf[16];
  DWORD n = 0;
  ASSERT_EQ(server->Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), "reply");
  SetGatewayPort(48104);
}

// A TCP connection to the gateway from a loopback address of its own.
int ConnectFrom(const char* source, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ClosedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char b[8];
  return poll(&p, 1, ms) == 1 && recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0;
}

// Peers that spread their handshake thin are dropped when the whole handshake's time is up, even
// though each byte comes well within it; one address flooding the gateway holds only its own
// share of the places. Either way a real client still gets through.
TEST_F(PipesTest, GatewayHandshakeHasOneDeadlineAndEachAddressItsShare) {
  PipeListener listener;
  ASSERT_EQ(listener.Listen("ZelSrvComPeer", {}), 0u);
  std::atomic<bool> serving{true};
  std::thread acceptor([&] {
    std::vector<std::unique_ptr<Pipe>> held;
    while (serving) {
      std::unique_ptr<Pipe> p;
      if (listener.Accept(p)) return;
      held.push_back(std::move(p));
    }
  });
  platform::net::MapHost("PRINTSRV", "127.0.0.1");
  auto realClientGetsIn = [&](std::uint16_t port) {
    SetGatewayPort(port);
    std::unique_ptr<Pipe> client;
    return Pipe::Open("\\\\PRINTSRV\\pipe\\ZelSrvComPeer", client) == 0;
  };
  {
    PipeGateway gateway;
    gateway.SetHandshakeTimeout(500);
    ASSERT_EQ(gateway.Start({"127.0.0.1"}, 0, {"ZelSrvComPeer"}, 4), 0u);
    std::vector<int> tricklers;
    for (const char* source : {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}) {
      int fd = ConnectFrom(source, gateway.port());
      ASSERT_GE(fd, 0);
      tricklers.push_back(fd);
    }
    // A name of 200 bytes announced, then a byte every 100 ms.
    std::vector<bool> dropped(tricklers.size(), false);
    const std::string header("\xC8\x00\x00\x00", 4);
    for (std::size_t i = 0; i < tricklers.size(); ++i) send(tricklers[i], header.data(), 1, MSG_NOSIGNAL);
    for (int round = 0; round < 40; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (std::size_t i = 0; i < tricklers.size(); ++i) {
        if (dropped[i]) continue;
        char byte = round < 3 ? header[round + 1] : 'n';
        dropped[i] = send(tricklers[i], &byte, 1, MSG_NOSIGNAL) != 1 || ClosedWithin(tricklers[i], 0);
      }
      if (std::all_of(dropped.begin(), dropped.end(), [](bool d) { return d; })) break;
    }
    for (std::size_t i = 0; i < tricklers.size(); ++i) {
      EXPECT_TRUE(dropped[i] || ClosedWithin(tricklers[i], 100)) << "a trickling peer kept its place";
      close(tricklers[i]);
    }
    EXPECT_TRUE(realClientGetsIn(gateway.port()));
  }
  {
    PipeGateway gateway;
    gateway.SetHandshakeTimeout(30000);
    gateway.SetMaxPerAddress(2);
    ASSERT_EQ(gateway.Start({"127.0.0.1"}, 0, {"ZelSrvComPeer"}, 4), 0u);
    std::vector<int> flood;
    for (int i = 0; i < 20; ++i) {
      int fd = ConnectFrom("127.0.0.5", gateway.port());
      ASSERT_GE(fd, 0);
      flood.push_back(fd);
    }
    // The gateway closes all but two of them at once.
    auto closed = [&] {
      int n = 0;
      for (int fd : flood) n += ClosedWithin(fd, 0);
      return n;
    };
    for (int i = 0; i < 100 && closed() < 18; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(closed(), 18);
    EXPECT_TRUE(realClientGetsIn(gateway.port()));
    for (int fd : flood) close(fd);
  }
  serving = false;
  listener.Stop();
  acceptor.join();
  SetGatewayPort(48104);
}

}  // namespace

#include "platform/pipes/Mailslot.h"

namespace {

TEST(Mailslots, DatagramsReachTheNamedHostAndEveryAnnouncementTarget) {
  SetMailslotBindAddress("127.0.0.1");
  SetMailslotPort("ZelClientBroadcast", 0);  // unknown until bound below
  Mailslot server;
  // Port 0 is refused: every mailslot name needs its port.
  EXPECT_EQ(server.Create("\\\\.\\mailslot\\ZelClientBroadcast", 255, 100), platform::kErrorInvalidParameter);
  SetMailslotPort("ZelClientBroadcast", testutil::FreeLoopbackPort(SOCK_DGRAM));
  ASSERT_EQ(server.Create("\\\\.\\mailslot\\ZelClientBroadcast", 16, 100), 0u);

  char buf[64];
  DWORD n = 0;
  EXPECT_EQ(server.Read(buf, sizeof buf, &n), platform::kErrorTimeout);
  platform::net::MapHost("WS1", "127.0.0.1");
  ASSERT_EQ(WriteMailslot("\\\\WS1\\mailslot\\ZelClientBroadcast", "1|SRV\0", 6), 0u);
  ASSERT_EQ(server.Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), std::string("1|SRV\0", 6));

  SetAnnouncementTargets({"127.0.0.1"});
  ASSERT_EQ(WriteMailslot("\\\\*\\mailslot\\ZelClientBroadcast", "hello", 5), 0u);
  ASSERT_EQ(server.Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), "hello");

  // Longer than the mailslot takes: dropped, the next message still arrives.
  std::string big(40, 'x');
  WriteMailslot("\\\\.\\mailslot\\ZelClientBroadcast", big.data(), static_cast<DWORD>(big.size()));
  WriteMailslot("\\\\.\\mailslot\\ZelClientBroadcast", "ok", 2);
  ASSERT_EQ(server.Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), "ok");
  EXPECT_EQ(WriteMailslot("\\\\no-such-host.invalid\\mailslot\\ZelClientBroadcast", "x", 1), platform::kErrorBadNetPath);
  SetAnnouncementTargets({});
  platform::net::ClearHostMap();
}

// An answer goes to the one host named: a name standing for a broadcast or multicast address is
// refused, and nothing arrives. Only the announcement to "\\*" may broadcast.
TEST(Mailslots, OnlyTheAnnouncementMayBroadcast) {
  SetMailslotBindAddress("0.0.0.0");  // a broadcast reaches sockets bound to any address
  SetMailslotPort("ZelClientBroadcast", testutil::FreeLoopbackPort(SOCK_DGRAM));
  Mailslot client;
  ASSERT_EQ(client.Create("\\\\.\\mailslot\\ZelClientBroadcast", 255, 100), 0u);
  platform::net::MapHost("LOOPNET", "127.255.255.255");
  for (const char* host : {"127.255.255.255", "LOOPNET", "255.255.255.255", "224.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_NE(WriteMailslot(std::string("\\\\") + host + "\\mailslot\\ZelClientBroadcast", "1|SRV", 6), 0u);
  }
  char buf[64];
  DWORD n = 0;
  EXPECT_EQ(client.Read(buf, sizeof buf, &n), platform::kErrorTimeout) << std::string(buf, n);

  SetAnnouncementTargets({"127.255.255.255"});
  ASSERT_EQ(WriteMailslot("\\\\*\\mailslot\\ZelClientBroadcast", "1|SRV", 6), 0u);
  ASSERT_EQ(client.Read(buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), std::string("1|SRV", 6));
  SetAnnouncementTargets({});
  SetMailslotBindAddress("0.0.0.0");
  platform::net::ClearHostMap();
}

}  // namespace
