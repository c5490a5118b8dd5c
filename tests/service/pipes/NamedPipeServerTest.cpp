// The pipe server base over real sockets: one start only, stop that neither hangs on a silent
// client nor leaves a running handler behind, a second server taking the name over, and limits
// that keep silent or numerous clients from taking the pipe down.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/eventlog/EventLog.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/pipes/CNamedPipeServer.h"
#include "support/TestUtil.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kPipe = "\\\\.\\pipe\\TestPeer";

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Answers every message with its tag and the message; `hold` keeps a handler inside until released.
class EchoServer : public CNamedPipeServer {
 public:
  explicit EchoServer(std::string tag) : m_tag(std::move(tag)) {}
  ~EchoServer() override { Stop(); }
  void OnConnection(CPipeConnection& c) override {
    ++entered;
    if (hold) hold->wait();
    char buf[64];
    for (;;) {
      DWORD n = c.Read(buf, sizeof buf);
      std::string answer = m_tag + ":" + std::string(buf, n);
      c.Write(answer.data(), static_cast<DWORD>(answer.size()));
    }
  }
  std::atomic<int> entered{0};
  std::shared_future<void> const* hold = nullptr;

 private:
  std::string m_tag;
};

std::string Ask(CPipeConnection& c, const std::string& text) {
  c.Write(text.data(), static_cast<DWORD>(text.size()));
  char buf[64];
  DWORD n = c.Read(buf, sizeof buf);
  return std::string(buf, n);
}

// Opens a client end; the Win32 error, or 0.
DWORD TryOpen(CPipeConnection& c) {
  try {
    c.Open(kPipe);
    return 0;
  } catch (DWORD err) {
    return err;
  }
}

class NamedPipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::pipes::SetPipeFolder(dir_.file("run")); }
  void TearDown() override { platform::pipes::SetPipeFolder(""); }
  testutil::TempDir dir_;
};

TEST_F(NamedPipeServerTest, ServesClientsAndRefusesASecondStart) {
  EchoServer server("A");
  server.Start(kPipe, TRUE);
  try {
    server.Start(kPipe, TRUE);
    FAIL() << "second Start accepted";
  } catch (const CString& text) {
    EXPECT_EQ(text, "Server is already started");
  }
  ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));
  CPipeConnection one, two;
  one.Open(kPipe);
  two.Open(kPipe);
  EXPECT_EQ(Ask(one, "x"), "A:x");
  EXPECT_EQ(Ask(two, "y"), "A:y");
  EXPECT_EQ(server.ActiveConnections(), 2);

  // A message longer than the reader's buffer throws 234 with the buffer filled.
  std::string longText(40, 'z');
  one.Write(longText.data(), static_cast<DWORD>(longText.size()));
  char small[8];
  try {
    one.Read(small, sizeof small);
    FAIL() << "no 234";
  } catch (DWORD err) {
    EXPECT_EQ(err, platform::kErrorMoreData);
  }
  one.Close();
  EXPECT_TRUE(WaitFor([&] { return server.ActiveConnections() == 1; }));

  // The pipe is open to everyone unless a subclass asks otherwise.
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("run/TestPeer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  CPipeConnection none;
  try {
    none.Open("\\\\.\\pipe\\NoSuchPipe");
    FAIL() << "opened a missing pipe";
  } catch (DWORD err) {
    EXPECT_EQ(err, platform::kErrorFileNotFound);
  }
}

TEST_F(NamedPipeServerTest, StopReturnsWithSilentClientsAndWithoutAny) {
  {
    EchoServer idle("A");
    idle.Start(kPipe);
    ASSERT_TRUE(WaitFor([&] { return idle.Listening(); }));
    auto stopped = std::async(std::launch::async, [&] { idle.Stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop hung without clients";
  }
  EchoServer server("A");
  server.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));
  // Clients that connect and never write: the handlers sit in Read.
  CPipeConnection silent1, silent2;
  silent1.Open(kPipe);
  silent2.Open(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.entered == 2; }));
  auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "a silent client held Stop";
  EXPECT_EQ(server.ActiveConnections(), 0);
  // The server can be started again after a stop.
  server.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));
  CPipeConnection again;
  again.Open(kPipe);
  EXPECT_EQ(Ask(again, "z"), "A:z");
}

TEST_F(NamedPipeServerTest, StopWaitsForARunningHandler) {
  std::promise<void> release;
  std::shared_future<void> hold = release.get_future().share();
  EchoServer server("A");
  server.hold = &hold;
  server.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));
  CPipeConnection client;
  client.Open(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.entered == 1; }));
  auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout) << "Stop left a handler running";
  EXPECT_EQ(server.ActiveConnections(), 1);
  release.set_value();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(server.ActiveConnections(), 0);
}

TEST_F(NamedPipeServerTest, SecondServerWaitsForTheNameAndTakesItOver) {
  EchoServer first("A"), second("B");
  first.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return first.Listening(); }));
  second.Start(kPipe);
  std::this_thread::sleep_for(250ms);  // a few retry rounds
  EXPECT_FALSE(second.Listening());
  EXPECT_EQ(second.LastError(), 0u);
  {
    CPipeConnection c;
    c.Open(kPipe);
    EXPECT_EQ(Ask(c, "1"), "A:1");
  }
  first.Stop();
  ASSERT_TRUE(WaitFor([&] { return second.Listening(); }));
  CPipeConnection c;
  c.Open(kPipe);
  EXPECT_EQ(Ask(c, "2"), "B:2");
  // Stopping a server that is still waiting for the name returns too.
  EchoServer third("C");
  third.Start(kPipe);
  auto stopped = std::async(std::launch::async, [&] { third.Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

class RestrictedServer : public EchoServer {
 public:
  RestrictedServer() : EchoServer("R") {}
  ~RestrictedServer() override { Stop(); }

 protected:
  platform::pipes::PipeListener::Access PipeAccess() const override { return {0660, 65534}; }
};

TEST_F(NamedPipeServerTest, SubclassRestrictsWhoMayOpenThePipe) {
  RestrictedServer server;
  server.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("run/TestPeer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, 65534u);
}

}  // namespace

namespace {

// A client that never writes is dropped at the read time-out; one that talks is served.
TEST_F(NamedPipeServerTest, SilentClientIsDroppedAtTheReadTimeout) {
  EchoServer server("A");
  server.SetReadTimeout(50);
  server.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));
  CPipeConnection talking;
  talking.Open(kPipe);
  EXPECT_EQ(Ask(talking, "x"), "A:x");

  std::unique_ptr<platform::pipes::Pipe> silent;
  ASSERT_EQ(platform::pipes::Pipe::Open(kPipe, silent), 0u);
  silent->SetReadTimeout(10000);  // far longer than the server's
  char b[8];
  DWORD n = 0;
  EXPECT_EQ(silent->Read(b, sizeof b, &n), platform::kErrorBrokenPipe) << "the server kept a silent client";
  EXPECT_TRUE(WaitFor([&] { return server.ActiveConnections() == 0; }));
}

// Past the limit clients are told "busy" (the system may still queue one, served once a place
// frees); when clients leave, new ones are served again.
TEST_F(NamedPipeServerTest, ClientsBeyondTheLimitAreToldBusy) {
  EchoServer server("A");
  server.SetMaxConnections(2);
  server.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));
  CPipeConnection one, two;
  one.Open(kPipe);
  two.Open(kPipe);
  EXPECT_EQ(Ask(one, "1"), "A:1");
  EXPECT_EQ(Ask(two, "2"), "A:2");
  ASSERT_EQ(server.ActiveConnections(), 2);

  std::vector<std::unique_ptr<CPipeConnection>> queued;
  DWORD err = 0;
  for (int i = 0; i < 3 && err == 0; ++i) {
    auto c = std::make_unique<CPipeConnection>();
    err = TryOpen(*c);
    if (err == 0) queued.push_back(std::move(c));
  }
  EXPECT_EQ(err, platform::kErrorPipeBusy);
  EXPECT_LE(queued.size(), 1u);
  EXPECT_EQ(server.ActiveConnections(), 2);

  one.Close();
  for (auto& c : queued) EXPECT_EQ(Ask(*c, "q"), "A:q");
  two.Close();
  queued.clear();
  ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 0; }));
  CPipeConnection later1, later2;
  ASSERT_EQ(TryOpen(later1), 0u);
  ASSERT_EQ(TryOpen(later2), 0u);
  EXPECT_EQ(Ask(later1, "3"), "A:3");
  EXPECT_EQ(Ask(later2, "4"), "A:4");
  EXPECT_TRUE(server.Listening());
}

// Lowers the descriptor limit to just above the descriptors in use and takes every free one;
// Release gives them back and restores the limit.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (dirent* e = readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
      closedir(d);
    }
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest + 16);
    setrlimit(RLIMIT_NOFILE, &low);
    int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (base < 0) return;
    taken_.push_back(base);
    for (int fd; (fd = fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
  }
  ~DescriptorExhaustion() { Release(); }
  // Frees one descriptor for the caller's own use.
  void FreeOne() {
    if (taken_.empty()) return;
    close(taken_.back());
    taken_.pop_back();
  }
  void Release() {
    for (int fd : taken_) close(fd);
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// A client arriving while the process has no descriptor left waits in the queue; the listener
// keeps trying and serves it once descriptors are free again. The client is a plain socket: the
// sanitizers misjudge objects while no descriptor is free.
TEST_F(NamedPipeServerTest, ListenerOutlastsRunningOutOfDescriptors) {
  EchoServer server("A");
  server.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", dir_.file("run/TestPeer").c_str());
  int client = -1;
  {
    DescriptorExhaustion exhausted;
    exhausted.FreeOne();
    client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    std::this_thread::sleep_for(200ms);  // accept fails a few times meanwhile
  }
  ASSERT_EQ(send(client, "x", 1, MSG_NOSIGNAL), 1);
  char b[16];
  timeval tv{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ssize_t n = recv(client, b, sizeof b, 0);
  EXPECT_EQ(std::string(b, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "A:x");
  close(client);
  EXPECT_TRUE(server.Listening());
  EXPECT_EQ(server.LastError(), 0u);
}

// A pipe folder that another user made (in a shared temporary folder, say) is not used, and the
// pipe left unserved is said in the event log and on the console, with the folder and its owner.
TEST_F(NamedPipeServerTest, PipeFolderOfAnotherUserIsReported) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  const std::string folder = dir_.file("run");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  auto events = std::make_shared<platform::MemorySink>();
  platform::SetEventSink(events);
  testing::internal::CaptureStderr();
  EchoServer server("a");
  server.Start(kPipe);
  ASSERT_TRUE(WaitFor([&] { return server.LastError() != 0; }));
  server.Stop();
  std::string console = testing::internal::GetCapturedStderr();
  platform::SetEventSink(nullptr);
  EXPECT_FALSE(server.Listening());
  EXPECT_NE(console.find(folder), std::string::npos) << console;
  EXPECT_NE(console.find("belongs to user 65534"), std::string::npos) << console;
  std::vector<std::string> said;
  for (auto& e : events->Records())
    if (e.eventId == kEvtError)
      for (auto& text : e.strings) said.push_back(text);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find("TestPeer"), std::string::npos);
  EXPECT_NE(said[1].find(folder), std::string::npos);
}

}  // namespace
