// The pipe server base over real sockets: one start only, stop that neither hangs on a silent
// client nor leaves a running handler behind, and a second server taking the name over.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>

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
