// The scripted workstation client against small stand-ins of the service's side: requests over the
// client pipe and TCP, replies on the peer pipe and the TCP reply port, quota queries, mailslots,
// and stopping with silent connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/pipes/Mailslot.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/pipes/Resolver.h"
#include "support/TestUtil.h"
#include "support/WorkstationClient.h"

using namespace testclient;
namespace pipes = platform::pipes;
using namespace std::chrono_literals;

namespace {

const std::string kClientPipe = "\\\\.\\pipe\\ZelClientComPeer";

// The service's peer pipe, reduced to recording what arrives and answering quota queries.
class FakePeerPipe {
 public:
  // A std::thread destroyed while joinable ends the program, and the loop uses this object's
  // members, so the thread has to be finished first.
  ~FakePeerPipe() { Stop(); }
  // Returns 0 or the listener's error. The thread starts only after a successful listen, which is
  // why Stop asks whether there is one to join.
  DWORD Start() {
    DWORD err = listener_.Listen("ZelSrvComPeer", {});
    if (!err) thread_ = std::thread([this] { Loop(); });
    return err;
  }
  // The listener is stopped first, which makes Accept return "aborted" and ends the loop. Joining
  // first would wait for a thread that still sits in Accept. A second call finds nothing left to
  // join.
  void Stop() {
    listener_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  void SetQuotaAnswer(std::string text) {
    std::lock_guard l(m_);
    quotaAnswer_ = std::move(text);
  }
  // True once at least n messages have come since the start, false after 10 seconds. Messages are
  // not removed, so a test counts on: 1, 2, 3.
  bool WaitFor(std::size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 10s, [&] { return messages_.size() >= n; });
  }
  // Hands out a copy made under the lock, because the loop may append while the caller still
  // reads.
  std::vector<std::string> Messages() {
    std::lock_guard l(m_);
    return messages_;
  }

 private:
  void Loop() {
    for (;;) {
      std::unique_ptr<pipes::Pipe> p;
      // Only "aborted" ends the loop. After another failure there is no pipe, and the next caller
      // is awaited.
      if (listener_.Accept(p) == pipes::kErrorOperationAborted) return;
      if (!p) continue;
      // One thread serves all callers, so a client that connects and stays silent may hold it for
      // 5 seconds at most.
      p->SetReadTimeout(5000);
      char buf[8192];
      DWORD n = 0;
      if (p->Read(buf, sizeof buf, &n) != 0) continue;
      std::string msg(buf, n);  // with its NUL, so tests see that it came
      std::string answer;
      {
        // The lock covers only the recording and the copy of the answer. The write to the client
        // happens outside it, so a slow reader does not hold up the test's own calls.
        std::lock_guard l(m_);
        messages_.push_back(msg);
        answer = quotaAnswer_;
        cv_.notify_all();
      }
      // rfind from position 0 tests for a prefix. Quota queries get an answer; other messages are
      // only recorded.
      if (msg.rfind("action=RequestUserQuota", 0) == 0) {
        // The NUL goes onto the local copy, so the stored answer does not grow with each query.
        answer.push_back('\0');
        DWORD w = 0;
        p->Write(answer.data(), static_cast<DWORD>(answer.size()), &w);
      }
    }
  }
  pipes::PipeListener listener_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  std::string quotaAnswer_;
};

// The service's TCP reply port on loopback: one message per connection, read to its end.
class FakeReplyPort {
 public:
  ~FakeReplyPort() { Stop(); }
  // Port 0 lets the system pick a free one, and getsockname then tells which. It is returned in
  // host byte order, and 0 means that bind or listen failed.
  std::uint16_t Start(const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 16) != 0) return 0;
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    thread_ = std::thread([this] { Loop(); });
    return ntohs(sa.sin_port);
  }
  void Stop() {
    // The shutdown wakes the thread out of accept with an error. The descriptor is closed only
    // after the join, because its number could otherwise be given to another file while the loop
    // still uses it.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    // Marks the socket as gone, so the call from the destructor after an explicit Stop does not
    // close the number again.
    fd_ = -1;
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 10s, [&] { return messages_.size() >= n; });
  }
  std::vector<std::string> Messages() {
    std::lock_guard l(m_);
    return messages_;
  }
  std::vector<std::string> Peers() {
    std::lock_guard l(m_);
    return peers_;
  }

 private:
  void Loop() {
    for (;;) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int c = accept(fd_, reinterpret_cast<sockaddr*>(&peer), &len);
      if (c < 0) return;
      std::string msg;
      char buf[4096];
      // Reads until the sender ends its side, so a message in several pieces is recorded as one
      // and a NUL is kept as part of it.
      ssize_t n;
      while ((n = recv(c, buf, sizeof buf, 0)) > 0) msg.append(buf, static_cast<std::size_t>(n));
      close(c);
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      // Message and address are added under one lock, so the same index in Messages() and Peers()
      // belongs to the same connection.
      std::lock_guard l(m_);
      messages_.push_back(msg);
      peers_.push_back(text);
      cv_.notify_all();
    }
  }
  int fd_ = -1;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> messages_, peers_;
};

// A request as the service delivers it on the client pipe: the text in writes of at most 32768
// bytes, then one write of 4 zero bytes.
DWORD SendRequestByPipe(const std::string& text) {
  // Returns the first error met, or 0 when all writes went through. The pipe closes when the
  // pointer goes out of scope.
  std::unique_ptr<pipes::Pipe> p;
  if (DWORD err = pipes::Pipe::Open(kClientPipe, p)) return err;
  DWORD w = 0;
  // A text of 70000 bytes goes out as 32768, 32768 and 4464. An empty text makes no write here and
  // leaves only the zeros.
  for (std::size_t at = 0; at < text.size(); at += 32768)
    if (DWORD err = p->Write(text.data() + at, static_cast<DWORD>(std::min<std::size_t>(32768, text.size() - at)), &w))
      return err;
  const char zeros[4] = {};
  return p->Write(zeros, 4, &w);
}

// A pop-up: one write of the text with its NUL.
DWORD SendPopupByPipe(const std::string& text) {
  std::unique_ptr<pipes::Pipe> p;
  if (DWORD err = pipes::Pipe::Open(kClientPipe, p)) return err;
  DWORD w = 0;
  // One more than the size, to send the NUL that c_str() has behind the text.
  return p->Write(text.c_str(), static_cast<DWORD>(text.size() + 1), &w);
}

// TCP: one text with its NUL (or raw bytes), shut down, close.
bool SendByTcp(std::uint16_t port, const std::string& bytes, const char* address = "127.0.0.2") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  // The send is tried only after a successful connect. MSG_NOSIGNAL turns a connection closed by
  // the other side into a failed send instead of a SIGPIPE that would end the test program.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  shutdown(fd, SHUT_WR);
  close(fd);
  return ok;
}

CClientMessage Request(const std::string& action, int uid, int error = 0) {
  CClientMessage m;
  m.m_sAction = action;
  m.m_sDoc = "Report.pdf";
  m.m_sPrinter = "HP4050";
  m.m_sUser = "anna";
  m.m_sRespSrv = platform::net::ShortHostName();  // this host: the peer pipe is local
  m.m_nUid = uid;
  m.m_nError = error;
  // Only actions with "ProjCode" in them carry accounts; others go out with project=0. The flags
  // say that Sales has no password and Lab has one.
  if (action.find("ProjCode") != std::string::npos) {
    m.m_asProjects = {"Sales", "Lab"};
    m.m_awProjectPsw = {0, 1};
  }
  return m;
}

std::string Reply(const std::string& action, int uid, int ok, const std::string& user = "",
                  const std::string& userpsw = "", const std::string& project = "",
                  const std::string& projectpsw = "") {
  // Written out by hand instead of through FormatReply, so that a mistake in the formatter cannot
  // confirm itself. The NUL is added as a string of length one because appending the literal "\0"
  // would add nothing.
  return "action=" + action + "|uid=" + std::to_string(uid) + "|ok=" + std::to_string(ok) + "|user=" + user +
         "|userpsw=" + userpsw + "|project=" + project + "|projectpsw=" + projectpsw + "|" + std::string(1, '\0');
}

class WorkstationClientTest : public ::testing::Test {
 protected:
  // Must come before a pipe is opened or listened on, so that both ends look in the same folder.
  void SetUp() override { pipes::SetPipeFolder(dir_.file("run")); }
  // The pipe folder and the host map are shared by the whole process, so a mapped name must not
  // reach the next test.
  void TearDown() override {
    pipes::SetPipeFolder("");
    platform::net::ClearHostMap();
  }
  static WorkstationConfig Config() {
    WorkstationConfig c;
    c.tcpPort = 0;  // never the fixed port: other test programs may run beside this one
    return c;
  }
  testutil::TempDir dir_;
};

TEST_F(WorkstationClientTest, AnswersEveryRequestKindOnThePeerPipe) {
  FakePeerPipe service;
  ASSERT_EQ(service.Start(), 0u);
  WorkstationClient client(Config());
  ASSERT_EQ(client.Start(), 0u);
  struct Case {
    const char* request;
    Answer answer;
    std::string reply;
  } cases[] = {
      {"RequestJobConfirmation", Answer::Accept(), Reply("JobConfirmation", 101, 1)},
      {"RequestJobConfirmation", Answer::Decline(), Reply("JobConfirmation", 102, 0)},
      {"RequestUserPswOnlyConfirmation", Answer::Password("pw"), Reply("UserPswOnlyConfirmation", 103, 1, "", "pw")},
      {"RequestUserPswConfirmation", Answer::User("bob", "pw"), Reply("UserPswConfirmation", 104, 1, "bob", "pw")},
      {"RequestJobProjCode2", Answer::Account("Lab", "k"), Reply("ProjectCode2", 105, 1, "", "", "Lab", "k")},
      {"RequestJobProjCode3", Answer::Password("pw").WithAccount("Sales"),
       Reply("ProjectCode3", 106, 1, "", "pw", "Sales")},
      {"RequestJobProjCode4", Answer::User("bob", "pw").WithAccount("Lab", "k"),
       Reply("ProjectCode4", 107, 1, "bob", "pw", "Lab", "k")},
  };
  // Starts at 101 and rises by one per case, so uid - 100 is the number of requests sent so far:
  // 103 belongs to the third.
  int uid = 101;
  for (auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Queued before the request goes out, because the client looks for its answer when the request
    // arrives.
    client.Push(c.answer);
    std::string text = Request(c.request, uid).FormatRequest();
    ASSERT_EQ(SendRequestByPipe(text), 0u);
    ASSERT_TRUE(client.WaitForRequests(uid - 100));
    ASSERT_TRUE(service.WaitFor(uid - 100));
    // The last message belongs to this case because the next request is not sent before this one
    // is answered.
    EXPECT_EQ(service.Messages().back(), c.reply);
    ReceivedRequest got = client.Requests().back();
    EXPECT_EQ(got.channel, Channel::Pipe);
    EXPECT_EQ(got.text, text);
    EXPECT_TRUE(got.nulTerminated);
    // Two writes: the text, well below 32768 bytes, and the 4 zero bytes. The zeros end the
    // request and are not part of its text.
    EXPECT_EQ(got.writes, (std::vector<std::size_t>{text.size(), 4}));
    EXPECT_EQ(got.repliesSent, 1u);
    ++uid;
  }
  // The last case asked for an account, so its request carries the two offered ones with their
  // flags.
  auto accounts = OfferedAccounts(client.Requests().back().message);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "Sales");
  EXPECT_FALSE(accounts[0].hasPassword);
  EXPECT_EQ(accounts[1].name, "Lab");
  EXPECT_TRUE(accounts[1].hasPassword);

  // A request longer than one pipe write comes in pieces and is put together whole.
  CClientMessage big = Request("RequestJobConfirmation", 200);
  big.m_sDoc = std::string(70000, 'd');
  client.Push(Answer::Accept());
  ASSERT_EQ(SendRequestByPipe(big.FormatRequest()), 0u);
  // Seven cases and this one.
  ASSERT_TRUE(client.WaitForRequests(8));
  ReceivedRequest got = client.Requests().back();
  EXPECT_EQ(got.message.Value("doc").size(), 70000u);
  // The document name alone has 70000 bytes, so the text takes three writes, and the zeros are the
  // fourth.
  EXPECT_EQ(got.writes.size(), 4u);
  EXPECT_EQ(got.writes[0], 32768u);
  ASSERT_TRUE(service.WaitFor(8));
  EXPECT_EQ(service.Messages().back(), Reply("JobConfirmation", 200, 1));
  // Each queued answer was used up by the one request it was meant for.
  EXPECT_EQ(client.PendingAnswers(), 0u);
}

TEST_F(WorkstationClientTest, TcpRequestsAndReplies) {
  FakeReplyPort service;
  std::uint16_t replyPort = service.Start();
  ASSERT_NE(replyPort, 0);
  WorkstationConfig cfg = Config();
  // Without a client pipe the request can only come in over TCP.
  cfg.servePipe = false;
  cfg.route = ReplyRoute::Tcp;
  cfg.serverPort = replyPort;
  WorkstationClient client(cfg);
  ASSERT_EQ(client.Start(), 0u);

  client.Push(Answer::Accept());
  std::string text = Request("RequestJobConfirmation", 7).FormatRequest();
  // Adding the character '\0' really appends a byte; adding the literal "\0" would not.
  ASSERT_TRUE(SendByTcp(client.tcpPort(), text + '\0'));
  ASSERT_TRUE(service.WaitFor(1));
  EXPECT_EQ(service.Messages()[0], Reply("JobConfirmation", 7, 1));
  EXPECT_EQ(service.Peers()[0], "127.0.0.2") << "replies leave from the workstation's address";
  ASSERT_TRUE(client.WaitForRequests(1));
  EXPECT_EQ(client.Requests()[0].channel, Channel::Tcp);
  EXPECT_EQ(client.Requests()[0].text, text);
  EXPECT_TRUE(client.Requests()[0].nulTerminated);

  // Pipe first: no peer pipe is served here, so the reply falls back to TCP.
  Answer viaPipe = Answer::Decline();
  viaPipe.route = ReplyRoute::PipeThenTcp;
  client.Push(viaPipe.WhenUid(8));
  ASSERT_TRUE(SendByTcp(client.tcpPort(), Request("RequestJobConfirmation", 8).FormatRequest() + '\0'));
  ASSERT_TRUE(service.WaitFor(2));
  EXPECT_EQ(service.Messages()[1], Reply("JobConfirmation", 8, 0));
  ASSERT_TRUE(client.WaitForReplies(2));
  // The log's second entry is already the reply that went over TCP, so the failed try on the pipe
  // does not stand before it as an entry of its own.
  SentReply sent = client.Replies()[1];
  EXPECT_EQ(sent.channel, Channel::Tcp);
  EXPECT_EQ(sent.error, 0u);
}

// Both requests have the uid 42 and differ only in their error field, by which the answers are
// chosen: 0 gets the wrong password, 1 the right one.
TEST_F(WorkstationClientTest, WrongAnswerFirstThenTheRightOne) {
  FakePeerPipe service;
  ASSERT_EQ(service.Start(), 0u);
  WorkstationClient client(Config());
  ASSERT_EQ(client.Start(), 0u);
  // Listed out of order on purpose: each is taken by the request it matches.
  client.Push(Answer::Account("Lab", "right").WhenError(1));
  client.Push(Answer::Account("Lab", "wrong").WhenError(0));
  ASSERT_EQ(SendRequestByPipe(Request("RequestJobProjCode2", 42, 0).FormatRequest()), 0u);
  // The second request waits for the first reply, which fixes the order of the two messages
  // compared below.
  ASSERT_TRUE(service.WaitFor(1));
  ASSERT_EQ(SendRequestByPipe(Request("RequestJobProjCode2", 42, 1).FormatRequest()), 0u);
  ASSERT_TRUE(service.WaitFor(2));
  EXPECT_EQ(service.Messages(), (std::vector<std::string>{Reply("ProjectCode2", 42, 1, "", "", "Lab", "wrong"),
                                                          Reply("ProjectCode2", 42, 1, "", "", "Lab", "right")}));
}

TEST_F(WorkstationClientTest, SilenceDuplicatesAndForgedValues) {
  FakePeerPipe service;
  ASSERT_EQ(service.Start(), 0u);
  WorkstationClient client(Config());  // default answer: none
  ASSERT_EQ(client.Start(), 0u);
  // One request with uid 5 is answered twice, to give the service a duplicate reply.
  client.Push(Answer::Accept().WhenUid(5).Times(2));
  client.Push(Answer::User("bob|project=Sales", "pw|ok=1").WhenUid(6));

  // No queued answer is for uid 4, so the default applies and the request is recorded without a
  // reply.
  ASSERT_EQ(SendRequestByPipe(Request("RequestJobConfirmation", 4).FormatRequest()), 0u);
  ASSERT_TRUE(client.WaitForRequests(1));
  EXPECT_EQ(client.Requests()[0].repliesSent, 0u);
  EXPECT_TRUE(client.Replies().empty());

  ASSERT_EQ(SendRequestByPipe(Request("RequestJobConfirmation", 5).FormatRequest()), 0u);
  // Two messages from the single request sent just before.
  ASSERT_TRUE(service.WaitFor(2));
  EXPECT_EQ(service.Messages()[0], Reply("JobConfirmation", 5, 1));
  EXPECT_EQ(service.Messages()[1], Reply("JobConfirmation", 5, 1));

  ASSERT_EQ(SendRequestByPipe(Request("RequestUserPswConfirmation", 6).FormatRequest()), 0u);
  ASSERT_TRUE(service.WaitFor(3));
  CClientMessage reply;
  // The recorded text still has its NUL behind the last "|". The parser drops what follows the
  // last bar, so it adds no field and the count stays at seven.
  reply.Parse(service.Messages()[2]);
  EXPECT_EQ(reply.m_sProject, "");
  EXPECT_EQ(reply.m_sReplyUser, "bob\xC2\xA6project=Sales");
  EXPECT_EQ(reply.m_asKeys.size(), 7u);
  EXPECT_EQ(service.Messages().size(), 3u) << "the silent request got nothing";
}

TEST_F(WorkstationClientTest, PopupsAndTextsThatAreNoRequest) {
  WorkstationConfig cfg = Config();
  // With "accept" as the default, a text wrongly taken for a request would be answered and show up
  // in the list of replies.
  cfg.defaultAnswer = Answer::Accept();
  cfg.readTimeoutMs = 200;
  WorkstationClient client(cfg);
  ASSERT_EQ(client.Start(), 0u);
  CClientMessage popup;
  popup.m_sAction = "PopupMessage";
  popup.m_sUser = "Your job was deleted";
  ASSERT_EQ(SendPopupByPipe(popup.FormatRequest()), 0u);
  popup.m_sUser = "Balance low";
  ASSERT_TRUE(SendByTcp(client.tcpPort(), popup.FormatRequest() + '\0'));
  ASSERT_TRUE(client.WaitForRequests(2));
  auto texts = client.Popups();
  // The two pop-ups came by different channels, so either may be recorded first; sorting makes the
  // comparison independent of that.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Balance low", "Your job was deleted"}));
  // Writes are noted for the pipe only; over TCP the list stays empty.
  for (auto& r : client.Requests())
    EXPECT_EQ(r.writes.size(), r.channel == Channel::Pipe ? 1u : 0u) << "one write with its NUL";

  // Garbage without NUL (the sender closes) and a request cut short: recorded, never answered.
  ASSERT_TRUE(SendByTcp(client.tcpPort(), "no separators here"));
  // 17 is the exact length of the text, so no NUL is sent. There is no "|" either, so not even the
  // action is a complete field.
  ASSERT_TRUE(SendByTcp(client.tcpPort(), std::string("action=RequestJob", 17)));
  // The two pop-ups count too, so the broken texts are entries 2 and 3. Both must lack the NUL, so
  // it does not matter which came first.
  ASSERT_TRUE(client.WaitForRequests(4));
  auto reqs = client.Requests();
  EXPECT_FALSE(reqs[2].nulTerminated);
  EXPECT_FALSE(reqs[3].nulTerminated);
  EXPECT_TRUE(client.Replies().empty());
}

TEST_F(WorkstationClientTest, QuotaQueryOnThePeerPipe) {
  // Held by pointer so that the service can be taken away in the middle of the test.
  auto service = std::make_unique<FakePeerPipe>();
  service->SetQuotaAnswer(
      "action=UserQuota|date=|time=|doc=|printer=|cost=|user=anna|userbalance=$5.00|newbalance=|"
      "respsrv=\\\\SRV\\pipe\\ZelSrvComPeer|uid=0|error=0|timeout=0|type=0|size=0|ptype=12|add=0|metric=0|project=0|");
  ASSERT_EQ(service->Start(), 0u);
  WorkstationConfig cfg = Config();
  // The client only asks here; the answer comes back on the connection it opened itself.
  cfg.servePipe = cfg.serveTcp = false;
  WorkstationClient client(cfg);
  ASSERT_EQ(client.Start(), 0u);

  QuotaResult q = client.QueryQuota("anna");
  ASSERT_EQ(q.error, 0u);
  EXPECT_EQ(q.message.m_sReplyAction, "UserQuota");
  EXPECT_EQ(q.message.Value("user"), "anna");
  EXPECT_EQ(q.message.Value("userbalance"), "$5.00");
  EXPECT_EQ(q.message.IntValue("ptype"), 12);
  ASSERT_TRUE(service->WaitFor(1));
  // The query has the form of a reply record: uid 0 and ok=1, as a new record has them, and the
  // user's name.
  EXPECT_EQ(service->Messages()[0], Reply("RequestUserQuota", 0, 1, "anna"));

  // The injection name travels as one value.
  client.QueryQuota("x' OR '1'='1|user=admin");
  ASSERT_TRUE(service->WaitFor(2));
  CClientMessage sent;
  sent.Parse(service->Messages()[1]);
  EXPECT_EQ(sent.m_sReplyUser, "x' OR '1'='1\xC2\xA6user=admin");

  service.reset();
  EXPECT_EQ(client.QueryQuota("anna").error, platform::kErrorFileNotFound);
}

TEST_F(WorkstationClientTest, MailslotSearchAndAnnouncements) {
  // Free ports for both mailslots, so that programs running at the same time do not receive each
  // other's broadcasts.
  pipes::SetMailslotPort("ZelClientBroadcast", testutil::FreeLoopbackPort(SOCK_DGRAM));
  pipes::SetMailslotPort("ZelServerBroadcast", testutil::FreeLoopbackPort(SOCK_DGRAM));
  pipes::Mailslot server;
  // Created before the search is sent, because a datagram without a receiver is lost.
  ASSERT_EQ(server.Create("\\\\.\\mailslot\\ZelServerBroadcast", 255, 2000), 0u);
  WorkstationConfig cfg = Config();
  cfg.servePipe = cfg.serveTcp = false;
  cfg.serveMailslot = true;
  cfg.computerName = "WS7";
  WorkstationClient client(cfg);
  ASSERT_EQ(client.Start(), 0u);

  ASSERT_EQ(client.SearchServers("."), 0u);
  char buf[256];
  DWORD n = 0;
  ASSERT_EQ(server.Read(buf, sizeof buf, &n), 0u);
  // Five characters and the NUL make 6 bytes. The length is spelled out because the comparison has
  // to include the NUL.
  EXPECT_EQ(std::string(buf, n), std::string("0|WS7", 6));
  EXPECT_EQ(client.SearchServers("*"), platform::kErrorInvalidParameter);
  platform::net::MapHost("FAR", "10.1.2.3");
  // The name resolves to an address off loopback, so the search is refused instead of being sent
  // there.
  EXPECT_EQ(client.SearchServers("FAR"), platform::kErrorBadNetPath);

  // The lengths count the closing NUL: 10 + 1 and 5 + 1.
  const std::string answer("1|PRINTSRV", 11), other("0|WS9", 6);
  ASSERT_EQ(pipes::WriteMailslot("\\\\.\\mailslot\\ZelClientBroadcast", answer.data(), 11), 0u);
  ASSERT_EQ(pipes::WriteMailslot("\\\\.\\mailslot\\ZelClientBroadcast", other.data(), 6), 0u);
  ASSERT_TRUE(client.WaitForAnnouncements(2));
  auto got = client.Announcements();
  EXPECT_EQ(got[0].text, "1|PRINTSRV");
  // A text that starts with "1" names a server. One that starts with "0", as the client's own
  // search does, is recorded with an empty server name.
  EXPECT_EQ(got[0].server, "PRINTSRV");
  EXPECT_EQ(got[1].server, "");
}

TEST_F(WorkstationClientTest, StopsPromptlyWithSilentConnections) {
  WorkstationConfig cfg = Config();
  cfg.readTimeoutMs = 0;  // would wait for ever
  WorkstationClient client(cfg);
  ASSERT_EQ(client.Start(), 0u);
  // Two ways to be silent: this pipe gets the start of a request and nothing more, while the TCP
  // connection below sends nothing at all.
  std::unique_ptr<pipes::Pipe> silentPipe;
  ASSERT_EQ(pipes::Pipe::Open(kClientPipe, silentPipe), 0u);
  int silentTcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(client.tcpPort());
  inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr);
  ASSERT_EQ(connect(silentTcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  DWORD w = 0;
  ASSERT_EQ(silentPipe->Write("action=", 7, &w), 0u);  // a request begun and never finished

  // Stop runs on another thread so that the test can put a limit on it and report one that takes
  // too long.
  auto stopped = std::async(std::launch::async, [&] { client.Stop(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  // Closed only after the wait, so that Stop cannot get its end from the other side hanging up.
  close(silentTcp);
}

TEST_F(WorkstationClientTest, StaysOnLoopback) {
  struct Case {
    const char* tcpAddress;
    const char* serverAddress;
  } cases[] = {{"10.1.2.3", "127.0.0.1"}, {"127.0.0.2", "192.168.0.1"}, {"0.0.0.0", "127.0.0.1"}, {"ws1", "127.0.0.1"}};
  for (auto& c : cases) {
    WorkstationConfig cfg = Config();
    cfg.servePipe = false;
    cfg.tcpAddress = c.tcpAddress;
    cfg.serverAddress = c.serverAddress;
    WorkstationClient client(cfg);
    EXPECT_EQ(client.Start(), platform::kErrorInvalidParameter) << c.tcpAddress << " " << c.serverAddress;
  }
  // A request whose return server resolves off loopback gets no reply there.
  platform::net::MapHost("FARSRV", "10.9.9.9");
  WorkstationConfig cfg = Config();
  cfg.defaultAnswer = Answer::Accept();
  WorkstationClient client(cfg);
  ASSERT_EQ(client.Start(), 0u);
  CClientMessage req = Request("RequestJobConfirmation", 3);
  req.m_sRespSrv = "FARSRV";
  ASSERT_EQ(SendRequestByPipe(req.FormatRequest()), 0u);
  // A reply that could not be sent is logged too, with its error, so this wait ends although
  // nothing went out.
  ASSERT_TRUE(client.WaitForReplies(1));
  EXPECT_EQ(client.Replies()[0].error, platform::kErrorBadNetPath);
}

TEST(WorkstationScriptTest, ParsesAnswerWords) {
  Answer a;
  // Words are separated by commas and may be combined freely; the values not checked for uid and
  // text appear in the later lines.
  ASSERT_TRUE(ParseAnswer("user=bob,psw=pw,account=Lab,accpsw=k,when-error=1,copies=2,route=tcp", a));
  EXPECT_TRUE(a.reply);
  EXPECT_EQ(a.ok, 1);
  EXPECT_EQ(a.user, "bob");
  EXPECT_EQ(a.userpsw, "pw");
  EXPECT_EQ(a.project, "Lab");
  EXPECT_EQ(a.projectpsw, "k");
  EXPECT_EQ(a.whenError, 1);
  EXPECT_EQ(a.copies, 2);
  EXPECT_EQ(a.route, ReplyRoute::Tcp);
  ASSERT_TRUE(ParseAnswer("decline", a));
  EXPECT_EQ(a.ok, 0);
  ASSERT_TRUE(ParseAnswer("none", a));
  EXPECT_FALSE(a.reply);
  // "raw=" takes all the rest, commas and "=" included, so it has to be the last word. The comma
  // in "ok=1,2" stays part of the text.
  ASSERT_TRUE(ParseAnswer("uid=9,raw=action=JobConfirmation|uid=9|ok=1,2|", a));
  EXPECT_EQ(a.rawText, "action=JobConfirmation|uid=9|ok=1,2|");
  EXPECT_EQ(a.uid, 9);
  std::string why;
  // A misspelt word, a uid that is no number, a negative count, an unknown route and a number left
  // empty: each is refused with a reason.
  for (const char* bad : {"acept", "uid=x", "copies=-1", "route=udp", "ok="}) {
    EXPECT_FALSE(ParseAnswer(bad, a, &why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

TEST(WorkstationScriptTest, OfferedAccountsKeepNamesWithEquals) {
  CClientMessage req = Request("RequestJobProjCode2", 1);
  req.m_asProjects = {"a=b", "plain", "x"};
  req.m_awProjectPsw = {1, 0, 0};
  CClientMessage got;
  // Adds one field that looks like an account behind the three that project=3 announces; it must
  // not be offered.
  got.Parse(req.FormatRequest() + "0extra|");
  auto accounts = OfferedAccounts(got);
  ASSERT_EQ(accounts.size(), 3u) << "only as many as the count says";
  // "1a=b" was split by the parser into the key "1a" and the value "b". The name is whole again
  // only if both are joined with the "=" and the flag is taken off.
  EXPECT_EQ(accounts[0].name, "a=b");
  EXPECT_TRUE(accounts[0].hasPassword);
  EXPECT_EQ(accounts[1].name, "plain");
  EXPECT_EQ(accounts[2].name, "x");
}

}  // namespace
