// The peer pipe server against a scripted workstation over real sockets: requests out by the
// client pipe or TCP, replies back, the job decided on the spooler and in its job-log row.
#include <gtest/gtest.h>


#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <future>
#include <random>
#include <poll.h>

#include "service/kit/KitTypes.h"  // before the ODBC headers, which define BOOL too
#include "db/CProjectSet.h"
#include "db/CUsersSet.h"
#include "db/DbHelpers.h"
#include "platform/pipes/Mailslot.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/pipes/Resolver.h"
#include "service/clientreq/CZelPipeServer.h"
#include "service/clientreq/NetMessenger.h"
#include "service/decide/CJobDecisions.h"
#include "service/handler/HandlerFixture.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/ServiceUtil.h"
#include "service/printer/TickClock.h"
#include "support/WorkstationClient.h"

namespace {

using handlertest::HandlerFixture;
using handlertest::kPrinter;
using handlertest::WaitUntil;
using testclient::Answer;
using testclient::WorkstationClient;
using testclient::WorkstationConfig;
namespace sp = platform::spooler;

// A loopback port nothing listens on: binding and closing leaves it free for a while.
std::uint16_t UnusedPort(int type = SOCK_STREAM) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class ZelPipeServerTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    platform::pipes::SetPipeFolder(pipes_.file("p"));
    // No pipe gateway on any workstation: remote pipes fail and TCP is tried.
    platform::pipes::SetGatewayPort(UnusedPort());
    platform::net::MapHost("WS1", "127.0.0.2");
    platform::net::MapHost("WS9", "127.0.0.3");
    for (const char* t : {"JobLog", "Project", "UserQuotas", "Configuration"})
      Exec(std::string("DELETE FROM \"") + t + "\"");
    handlertest::AddPrinterRow(*conn(), kPrinter, GetComputerNameString(FALSE));
    StartHandler(false);
    local_ = "\\\\" + GetComputerNameString(FALSE);
  }
  void TearDown() override {
    if (server_) server_->StopServer();
    if (ws_) ws_->Stop();
    server_.reset();
    ws_.reset();
    SetTickClock(nullptr);
    platform::net::ClearHostMap();
    platform::pipes::SetPipeFolder("");
    HandlerFixture::TearDown();
  }

  odbc::Database* conn() {
    if (!conn_) conn_ = db_->Open();
    return conn_.get();
  }

  void StartWorkstation(bool pipe, bool tcp, testclient::ReplyRoute route = testclient::ReplyRoute::Pipe,
                        const std::string& tcpAddress = "127.0.0.2") {
    WorkstationConfig c;
    c.servePipe = pipe;
    c.serveTcp = tcp;
    c.tcpAddress = tcpAddress;
    c.tcpPort = 0;
    c.route = route;
    c.replyPipe = "\\\\.\\pipe\\ZelSrvComPeer";
    c.serverPort = replyPort_;
    ws_ = std::make_unique<WorkstationClient>(c);
    ASSERT_EQ(ws_->Start(), 0u);
  }
  void StartServer(DWORD pausedInterval = 0, const std::function<void(ZelPipeOptions&)>& more = {}) {
    ZelPipeOptions o;
    o.clientTcpPort = ws_ && ws_->tcpPort() ? ws_->tcpPort() : UnusedPort();
    o.replyTcpPort = replyPort_;
    o.connectTimeoutMs = 1000;
    o.pausedJobInterval = pausedInterval;
    o.sweepPeriodMs = 3600000;  // tests run the clean-up themselves
    o.sendPopup = [this](const CString& host, const CString& user, const CString& text) {
      std::lock_guard l(popupLock_);
      popups_.push_back(host + "|" + user + "|" + text);
    };
    o.replyBindAddress = "127.0.0.1";
    o.mailslotReadTimeoutMs = 50;  // the mailslot thread looks at stop once a read
    o.serverMailslotPort = UnusedPort(SOCK_DGRAM);
    o.clientMailslotPort = UnusedPort(SOCK_DGRAM);
    o.netMessageSend = [this](const CString& host, const CString& user, const CString& text) -> DWORD {
      std::lock_guard l(popupLock_);
      messenger_.push_back(host + "|" + user + "|" + text);
      return 0;
    };
    if (more) more(o);
    server_ = std::make_unique<CZelPipeServer>(o);
    server_->StartServer();
    ASSERT_TRUE(WaitUntil([&] { return server_->Listening(); }));
  }

  // A spooled job held in the queue, with its job-log row.
  std::unique_ptr<CJob> PausedJob(const std::string& machine, int jobLogId, int totalPages = 6, double cost = 0.5,
                                  const std::string& user = "alice") {
    DWORD id = spooler_->StartJob(kPrinter, user, "Report", machine);
    spooler_->AppendData(id, "data");
    spooler_->EndSpooling(id);
    auto job = std::make_unique<CJob>(kPrinter, id);
    EXPECT_TRUE(job->ControlJob(sp::JOB_CONTROL_PAUSE));
    EXPECT_TRUE(job->GetJob());
    job->m_dwPages = 3;
    job->m_dwCopies = 2;
    job->m_dCost = cost;
    Exec("INSERT INTO \"JobLog\" (\"JobLogID\", \"PrinterName\", \"UserName\", \"TotalPages\", \"JobCost\", "
              "\"ZelJobState\", \"JobLength\") VALUES (" +
              std::to_string(jobLogId) + ", '" + kPrinter + "', '" + user + "', " + std::to_string(totalPages) + ", " +
              std::to_string(cost) + ", 4, 0)");
    return job;
  }
  // The request carries a time-out in seconds (0: none).
  void Ask(CJob& job, int jobLogId, long clientAction, int timeout = 30) {
    CProjectSet accounts(conn(), 5);
    accounts.Open();
    server_->RequestClientAction(*handler_, jobLogId, clientAction, job, accounts, "10.00", "9.50", timeout, 0);
  }
  void AddAccount(const std::string& name, const std::string& password) {
    CProjectSet set(conn(), 5);
    set.Open();
    set.AddNew();
    set.m_ProjectName = name;
    set.m_ProjectPassword = password;
    set.Update();
  }
  // A user row with a balance kept, and pages counted when `pages` is not negative.
  void AddQuotaUser(const std::string& name, double balance, int pages = -1) {
    CUsersSet users(conn(), 24);
    users.Open();
    users.AddNew();
    users.m_UserName = name;
    users.m_DomainName = "*Zel";
    users.m_BalanceEnabled = 1;
    users.m_Balance = balance;
    if (pages >= 0) {
      users.m_TrackPagesEnabled = 1;
      users.m_TotalPagesPrinted = pages;
    }
    users.Update();
  }
  void SetConfig(const std::string& name, const std::string& value) {
    Exec("DELETE FROM \"Configuration\" WHERE \"Attribute\" = '" + name + "'");
    Exec("INSERT INTO \"Configuration\" (\"Attribute\", \"Data\") VALUES ('" + name + "', '" + value + "')");
  }
  std::string JobState(int jobLogId) {
    return Scalar("SELECT \"ZelJobState\" FROM \"JobLog\" WHERE \"JobLogID\" = " + std::to_string(jobLogId));
  }
  // The reply for the job-log row was handled: the row left its asking state and nothing is pending.
  bool Decided(int jobLogId) {
    return WaitUntil([&] { return JobState(jobLogId) != "4" && server_->PendingCount() == 0; },
                     std::chrono::seconds(10));
  }
  int Reimbursed() {
    int n = 0;
    for (auto& e : fake_->Events()) n += e == "reimburse";
    return n;
  }

  testutil::TempDir pipes_;
  std::unique_ptr<odbc::Database> conn_;
  std::unique_ptr<WorkstationClient> ws_;
  std::unique_ptr<CZelPipeServer> server_;
  std::uint16_t replyPort_ = UnusedPort();
  CString local_;
  std::mutex popupLock_;
  std::vector<std::string> popups_;
  std::vector<std::string> messenger_;
};

// A TCP connection to the server's reply port.
int ConnectReplyPort(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
// A TCP connection to the server's reply port from a loopback address of its own (a host).
int ConnectReplyPortFrom(const char* source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
bool SendReplyFrom(const char* source, std::uint16_t port, const std::string& text) {
  int fd = ConnectReplyPortFrom(source, port);
  if (fd < 0) return false;
  bool ok = ::send(fd, text.c_str(), text.size() + 1, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size() + 1);
  ::shutdown(fd, SHUT_WR);
  char b[8];
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 5000);  // the server closes once it has read the reply
  (void)!::recv(fd, b, sizeof b, 0);
  ::close(fd);
  return ok;
}
std::string Reply(int uid, int ok) {
  return "action=JobConfirmation|uid=" + std::to_string(uid) + "|ok=" + std::to_string(ok) +
         "|user=|userpsw=|project=|projectpsw=|";
}

// A child process running `body` as a local user (its groups and ids set first); it is killed
// and reaped when the test leaves it behind.
struct UserProcess {
  pid_t pid = -1;
  UserProcess(const char* user, const std::function<int()>& body) {
    passwd* pw = getpwnam(user);
    if (!pw) return;
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
      _exit(body());
    }
  }
  UserProcess(const UserProcess&) = delete;
  UserProcess& operator=(const UserProcess&) = delete;
  ~UserProcess() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    Wait();
  }
  // Its exit code, or -1.
  int Wait() {
    if (pid <= 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Runs `body` in a child process as a local user; returns its exit code.
int AsUser(const char* user, const std::function<int()>& body) { return UserProcess(user, body).Wait(); }

// A pipe between the test and a child process, closed at the end of the case.
struct ChildPipe {
  int fd[2] = {-1, -1};
  ChildPipe() { (void)!::pipe2(fd, O_CLOEXEC); }
  ~ChildPipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void CloseWrite() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
  // Waits for a byte; false when none came within the time.
  bool WaitByte(int ms) {
    pollfd p{fd[0], POLLIN, 0};
    char b;
    return ::poll(&p, 1, ms) == 1 && ::read(fd[0], &b, 1) == 1;
  }
};

bool ReadExactly(int fd, void* out, std::size_t size, int ms) {
  auto* p = static_cast<char*>(out);
  while (size) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, ms) != 1) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What a program of another local user hears when it listens on this computer's workstation
// ports, on 127.0.0.1: as a pipe gateway (answering the handshake as one does) and as the client
// TCP port (a port of 0 is not listened on). Every byte that comes after the handshake is copied
// to `report`. Runs until `stop` is closed; only system calls, as it runs in a forked child.
int Eavesdrop(std::uint16_t gatewayPort, std::uint16_t tcpPort, int ready, int report, int stop) {
  int listeners[2] = {-1, -1};
  const std::uint16_t ports[2] = {gatewayPort, tcpPort};
  for (int i = 0; i < 2; ++i) {
    if (!ports[i]) continue;
    listeners[i] = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listeners[i], SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(ports[i]);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listeners[i], reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listeners[i], 8) != 0)
      return 2;
  }
  if (::write(ready, "r", 1) != 1) return 3;
  for (;;) {
    pollfd p[3] = {{listeners[0], POLLIN, 0}, {listeners[1], POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 3, 30000) <= 0 || p[2].revents) return 0;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      int c = ::accept(listeners[i], nullptr, nullptr);
      if (c < 0) continue;
      std::uint8_t header[4];
      char buf[4096];
      bool open = true;
      if (i == 0) {
        open = ReadExactly(c, header, 4, 2000) && !header[1] && !header[2] && !header[3] &&  // a short name
               ReadExactly(c, buf, header[0], 2000);
        const std::uint8_t answer[8] = {4, 0, 0, 0, 0, 0, 0, 0};
        open = open && ::send(c, answer, sizeof answer, MSG_NOSIGNAL) == 8;
      }
      pollfd in{c, POLLIN, 0};
      while (open && ::poll(&in, 1, 2000) == 1) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0 || ::write(report, buf, static_cast<std::size_t>(n)) != n) break;
      }
      ::close(c);
    }
  }
}

// What has come down a child's report pipe so far, waiting up to `ms` for `wanted` to appear.
std::string Heard(int fd, const std::string& wanted, int ms) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (!wanted.empty() && got.find(wanted) != std::string::npos) return got;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return got;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// A reply as another host sends it through the peer pipe's gateway (no key), on 127.0.0.1.
bool SendThroughGateway(std::uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<std::uint8_t> answer;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            platform::pipes::SendFrame(fd, "ZelSrvComPeer", 13) && platform::pipes::RecvFrame(fd, answer, 4) &&
            answer == std::vector<std::uint8_t>(4, 0) &&
            platform::pipes::SendFrame(fd, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 5000);  // the gateway closes once the service has read the reply
  ::close(fd);
  return ok;
}

bool SendOnPeerPipe(const std::string& text) {
  std::unique_ptr<platform::pipes::Pipe> pipe;
  return platform::pipes::Pipe::Open("\\\\.\\pipe\\ZelSrvComPeer", pipe) == 0 &&
         pipe->Write(text.c_str(), static_cast<DWORD>(text.size() + 1), nullptr) == 0;
}

// Waits for the peer to close; true when it did within the time.
bool ClosedByPeer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char b[16];
  return ::poll(&p, 1, ms) == 1 && ::recv(fd, b, sizeof b, 0) <= 0;
}

TEST_F(ZelPipeServerTest, JobConfirmationOverTheLocalPipe) {
  // The date and time come in the forms of the locale the environment names.
  const bool german = testutil::LocaleInstalled("de_DE.UTF-8");
  if (german) setenv("LC_ALL", "de_DE.UTF-8", 1);
  else if (testutil::LocalesRequired()) FAIL() << "de_DE.UTF-8 is not installed";
  StartWorkstation(true, false);
  ws_->SetDefaultAnswer(Answer::Accept());
  StartServer();
  auto job = PausedJob(local_, 11);
  Ask(*job, 11, 1);
  ASSERT_TRUE(ws_->WaitForReplies(1));
  ASSERT_TRUE(Decided(11));

  auto requests = ws_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  int uid = r.message.IntValue("uid");
  std::time_t t = static_cast<std::time_t>(job->GetJobInfo().submitted);
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[128], time[128];
  std::strftime(date, sizeof date, german ? "%d.%m.%Y" : "%x", &tm);
  std::strftime(time, sizeof time, german ? "%H:%M:%S" : "%X", &tm);
  std::string expected = std::string("action=RequestJobConfirmation|date=") + date + "|time=" + time +
                         "|doc=Report|printer=" + kPrinter + "|cost=" + FormatCurrency(0.5) +
                         "|user=alice|userbalance=10.00|newbalance=9.50|respsrv=\\\\" + GetComputerNameString(FALSE) +
                         "\\pipe\\ZelSrvComPeer|uid=" + std::to_string(uid) +
                         "|error=0|timeout=30|type=0|size=6|ptype=0|add=0|metric=" + (IsMetricLocale() ? "1" : "0") +
                         "|project=0|";
  EXPECT_EQ(r.text, expected);
  EXPECT_EQ(r.writes, (std::vector<std::size_t>{expected.size(), 4}));
  EXPECT_EQ(ws_->Replies()[0].error, 0u);

  EXPECT_EQ(JobState(11), "1");
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
  EXPECT_EQ(Reimbursed(), 0);
  unsetenv("LC_ALL");
}

// The job-log row cannot be written: nothing is decided and the request stays pending, so a later
// reply (or the clean-up) can still decide the job.
TEST_F(ZelPipeServerTest, DatabaseFailureKeepsTheRequestPending) {
  StartWorkstation(true, false);
  ws_->SetDefaultAnswer(Answer::Accept());
  StartServer();
  auto job = PausedJob(local_, 15);
  Exec("CREATE TRIGGER refuse BEFORE UPDATE ON \"JobLog\" BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Ask(*job, 15, 1);
  ASSERT_TRUE(ws_->WaitForReplies(1));
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Error executing query for job ID") == 1; }));
  EXPECT_EQ(server_->PendingCount(), 1u);
  Exec("DROP TRIGGER refuse");
  EXPECT_EQ(JobState(15), "4");
  EXPECT_TRUE(Outcomes(job->m_dwJobId).empty());
}

// uids come from a random start, not from a clock a peer could guess.
TEST_F(ZelPipeServerTest, UidsStartAtRandom) {
  StartWorkstation(true, false);
  std::vector<int> first;
  for (int i = 0; i < 2; ++i) {
    StartServer();
    auto job = PausedJob(local_, 20 + i);
    Ask(*job, 20 + i, 1);
    ASSERT_TRUE(ws_->WaitForRequests(static_cast<std::size_t>(i + 1)));
    first.push_back(ws_->Requests().back().message.IntValue("uid"));
    server_->StopServer();
    server_.reset();
  }
  EXPECT_NE(first[0], first[1]);
}

TEST_F(ZelPipeServerTest, DeclinedJobIsCancelledAndReimbursed) {
  struct Case {
    long clientAction;
    bool reimbursed;
  };
  const Case cases[] = {{1, true}, {4, true}, {2, false}};
  StartWorkstation(true, false);
  StartServer();
  AddAccount("P1", "");
  int logId = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientAction);
    ws_->Push(Answer::Decline());
    int before = Reimbursed();
    auto job = PausedJob(local_, logId);
    Ask(*job, logId, c.clientAction);
    ASSERT_TRUE(Decided(logId));
    EXPECT_EQ(JobState(logId), "5");
    EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"cancel"});
    EXPECT_EQ(Reimbursed() - before, c.reimbursed ? 1 : 0);
    ++logId;
  }
}

// The workstation sits on another host and has no pipe gateway: the request goes by TCP and the
// reply comes back by the peer pipe.
TEST_F(ZelPipeServerTest, RequestOverTcpWhenTheClientPipeFails) {
  StartWorkstation(false, true);
  ws_->SetDefaultAnswer(Answer::Accept());
  StartServer();
  auto job = PausedJob("\\\\WS1", 40);
  Ask(*job, 40, 1);
  ASSERT_TRUE(Decided(40));
  auto requests = ws_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].channel, testclient::Channel::Tcp);
  EXPECT_TRUE(requests[0].nulTerminated);
  EXPECT_EQ(requests[0].message.Value("action"), "RequestJobConfirmation");
  EXPECT_EQ(JobState(40), "1");
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
  EXPECT_NE(Log().find("Pipe opening pipe \\\\WS1\\pipe\\ZelClientComPeer failed with error code"), std::string::npos);
}

TEST_F(ZelPipeServerTest, UnreachableWorkstationFollowsTheDefaultAction) {
  struct Case {
    const char* setting;
    const char* state;
    std::vector<std::string> outcome;
    bool popup;
  };
  const Case cases[] = {
      {"2", "1", {"resume"}, false},
      {"0", "2", {"cancel"}, true},
      {"1", "3", {}, true},
  };
  SetConfig("bAuthenticationDefaultPopupEnable", "1");
  SetConfig("sAuthenticationDefaultPopupText", "No client");
  StartServer();
  int logId = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    SetConfig("nAuthenticationDefaultAction", c.setting);
    {
      std::lock_guard l(popupLock_);
      popups_.clear();
    }
    auto job = PausedJob("\\\\WS9", logId);
    Ask(*job, logId, 1);
    ASSERT_TRUE(Decided(logId));
    EXPECT_EQ(JobState(logId), c.state);
    EXPECT_EQ(Outcomes(job->m_dwJobId), c.outcome);
    std::lock_guard l(popupLock_);
    EXPECT_EQ(popups_, c.popup ? std::vector<std::string>{"\\\\WS9|alice|No client"} : std::vector<std::string>{});
    ++logId;
  }
}

TEST_F(ZelPipeServerTest, WrongAccountPasswordAsksAgainWithTheSameUid) {
  AddAccount("P1", "secret");
  StartWorkstation(true, false);
  ws_->Push(Answer::Account("P1", "wrong").WhenError(0));
  ws_->Push(Answer::Account("P1", "secret").WhenError(1));
  StartServer();
  auto job = PausedJob(local_, 60, 6, 0.5);
  Ask(*job, 60, 4);
  ASSERT_TRUE(Decided(60));
  auto requests = ws_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].message.Value("project"), "1");
  EXPECT_EQ(requests[1].message.IntValue("uid"), requests[0].message.IntValue("uid"));
  EXPECT_EQ(requests[1].message.IntValue("error"), 1);
  EXPECT_EQ(JobState(60), "1");
  EXPECT_EQ(Scalar("SELECT \"ProjectName\" FROM \"JobLog\" WHERE \"JobLogID\" = 60"), "P1");
  EXPECT_EQ(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Project\" WHERE \"ProjectName\" = 'P1'"), "6");
  EXPECT_EQ(std::stod(Scalar("SELECT \"Expense\" FROM \"Project\" WHERE \"ProjectName\" = 'P1'")), 0.5);
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
  // The debug log shows the replies without their passwords.
  EXPECT_EQ(Log().find("secret"), std::string::npos);
  EXPECT_NE(Log().find("projectpsw=***|"), std::string::npos);
}

// A user names an account that does not exist: it is made only where the printer lets users add
// accounts, and only under a name later requests can carry; otherwise the user is asked again.
TEST_F(ZelPipeServerTest, NewAccountOnlyWhereThePrinterAllowsIt) {
  struct Case {
    long clientAction;
    const char* name;
    bool created;
  };
  const Case cases[] = {{0x14, "Fresh", true}, {0x04, "Fresh2", false}, {0x14, "a=b", false}};
  StartWorkstation(true, false);
  StartServer();
  int logId = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws_->ClearRecords();
    ws_->Push(Answer::Account(c.name).WhenError(0));
    ws_->Push(Answer::Decline().WhenError(1));
    auto job = PausedJob(local_, logId);
    Ask(*job, logId, c.clientAction);
    ASSERT_TRUE(Decided(logId));
    auto requests = ws_->Requests();
    EXPECT_EQ(requests.size(), c.created ? 1u : 2u);
    EXPECT_EQ(requests[0].message.IntValue("add"), (c.clientAction & 0x10) ? 1 : 0);
    std::string count =
        Scalar(std::string("SELECT COUNT(*) FROM \"Project\" WHERE \"ProjectName\" = '") + c.name + "'");
    EXPECT_EQ(count, c.created ? "1" : "0");
    EXPECT_EQ(JobState(logId), c.created ? "1" : "5");
    ++logId;
  }
}

TEST_F(ZelPipeServerTest, QuotaQueryIsAnsweredOnThePipeAndBindsTheName) {
  AddQuotaUser("alice", 12.5, 40);
  StartWorkstation(false, false);
  StartServer();
  auto found = ws_->QueryQuota("alice");
  ASSERT_EQ(found.error, 0u);
  EXPECT_EQ(found.message.Value("action"), "UserQuota");
  EXPECT_EQ(found.message.Value("user"), "alice");
  EXPECT_EQ(found.message.Value("userbalance"), FormatCurrency(12.5));
  EXPECT_EQ(found.message.IntValue("ptype"), 40);

  for (const char* name : {"x' OR '1'='1", "nobody"}) {
    SCOPED_TRACE(name);
    auto none = ws_->QueryQuota(name);
    ASSERT_EQ(none.error, 0u);
    EXPECT_EQ(none.message.Value("user"), "");
    EXPECT_EQ(none.message.IntValue("ptype"), -1);
  }
}

TEST_F(ZelPipeServerTest, DuplicateRepliesDecideTheJobOnce) {
  StartWorkstation(true, false);
  ws_->SetDefaultAnswer(Answer::Decline().Times(4));
  StartServer();
  auto job = PausedJob(local_, 80);
  Ask(*job, 80, 1);
  ASSERT_TRUE(ws_->WaitForReplies(4));
  ASSERT_TRUE(Decided(80));
  // Let any late duplicate be handled before counting.
  ws_->SendText("action=JobConfirmation|uid=" + std::to_string(ws_->Requests()[0].message.IntValue("uid")) +
                    "|ok=1|user=|userpsw=|project=|projectpsw=|",
                testclient::ReplyRoute::Pipe, "\\\\.\\pipe\\ZelSrvComPeer");
  ASSERT_TRUE(WaitUntil([&] { return server_->ActiveConnections() == 0; }));
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"cancel"});
  EXPECT_EQ(Reimbursed(), 1);
  EXPECT_EQ(JobState(80), "5");
}

// A job whose client never answers a request without a time-out is let go by the clean-up; a
// request whose job was resumed meanwhile, or has gone, is dropped without touching the job.
TEST_F(ZelPipeServerTest, CleanUpLetsUnansweredJobsGo) {
  std::atomic<std::uint64_t> now{1000000};
  SetTickClock([&] { return now.load(); });
  StartWorkstation(true, false);  // answers nothing
  StartServer(60000);
  auto waiting = PausedJob(local_, 90);
  auto resumed = PausedJob(local_, 91);
  auto gone = PausedJob(local_, 92);
  Ask(*waiting, 90, 1, 0);
  Ask(*resumed, 91, 1, 0);
  Ask(*gone, 92, 1, 0);
  ASSERT_TRUE(ws_->WaitForRequests(3));
  ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 3; }));
  spooler_->ClearJournal();

  server_->SweepPendingRequests();
  EXPECT_EQ(server_->PendingCount(), 3u);

  ASSERT_TRUE(resumed->Resume());
  spooler_->UserDelete(gone->m_dwJobId);
  spooler_->ClearJournal();
  server_->SweepPendingRequests();
  EXPECT_EQ(server_->PendingCount(), 1u);
  EXPECT_TRUE(Outcomes(resumed->m_dwJobId).empty());

  now += 60000;
  server_->SweepPendingRequests();
  EXPECT_EQ(server_->PendingCount(), 0u);
  EXPECT_EQ(Outcomes(waiting->m_dwJobId), std::vector<std::string>{"resume"});
}

// By default the clean-up waits as long as the printer monitors do: "nPausedJobCleanupInterval",
// and never when the setting is missing (for requests without a time-out).
TEST_F(ZelPipeServerTest, CleanUpIntervalIsTheSetting) {
  struct Case {
    const char* setting;  // null: no such row
    bool letGoAfterOneMinute, letGoAfterTwo;
  };
  const Case cases[] = {{"120000", false, true}, {"30000", true, true}, {nullptr, false, false}, {"0", false, false}};
  std::atomic<std::uint64_t> now{1000000};
  SetTickClock([&] { return now.load(); });
  StartWorkstation(true, false);  // answers nothing
  StartServer(ZelPipeOptions::kPausedIntervalFromSettings);
  int logId = 93;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "missing");
    Exec("DELETE FROM \"Configuration\" WHERE \"Attribute\" = 'nPausedJobCleanupInterval'");
    if (c.setting) SetConfig("nPausedJobCleanupInterval", c.setting);
    ws_->ClearRecords();
    auto job = PausedJob(local_, logId);
    Ask(*job, logId, 1, 0);
    ASSERT_TRUE(ws_->WaitForRequests(1));
    ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 1; }));
    spooler_->ClearJournal();
    now += 60000;
    server_->SweepPendingRequests();
    EXPECT_EQ(server_->PendingCount(), c.letGoAfterOneMinute ? 0u : 1u);
    now += 60000;
    server_->SweepPendingRequests();
    EXPECT_EQ(server_->PendingCount(), c.letGoAfterTwo ? 0u : 1u);
    EXPECT_EQ(Outcomes(job->m_dwJobId),
              c.letGoAfterTwo ? std::vector<std::string>{"resume"} : std::vector<std::string>{});
    // The next case starts with nothing pending.
    if (server_->PendingCount()) {
      ASSERT_TRUE(job->Resume());
    }
    server_->SweepPendingRequests();
    ASSERT_EQ(server_->PendingCount(), 0u);
    ++logId;
  }
}

// A request nobody answers is decided as the setting for unanswered requests says once the
// time-out it carries (the one the workstation's dialog counts down) has passed, not before, even
// where the paused-job clean-up never lets a job go.
TEST_F(ZelPipeServerTest, UnansweredRequestFollowsTheDefaultActionAtItsTimeOut) {
  struct Case {
    const char* setting;
    const char* state;
    std::vector<std::string> outcome;
    int reimbursed;
  };
  const Case cases[] = {{"2", "1", {"resume"}, 0}, {"0", "2", {"cancel"}, 1}, {"1", "3", {}, 1}};
  std::atomic<std::uint64_t> now{1000000};
  SetTickClock([&] { return now.load(); });
  StartWorkstation(true, false);  // takes the request, answers nothing
  StartServer(0);
  int logId = 240;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    SetConfig("nAuthenticationDefaultAction", c.setting);
    ws_->ClearRecords();
    const int before = Reimbursed();
    auto job = PausedJob(local_, logId);
    Ask(*job, logId, 1);  // a time-out of 30 seconds
    ASSERT_TRUE(ws_->WaitForRequests(1));
    ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 1; }));
    spooler_->ClearJournal();
    now += 29000;
    server_->SweepPendingRequests();
    EXPECT_EQ(server_->PendingCount(), 1u);
    now += 20000;
    server_->SweepPendingRequests();
    EXPECT_EQ(server_->PendingCount(), 0u);
    EXPECT_EQ(JobState(logId), c.state);
    EXPECT_EQ(Outcomes(job->m_dwJobId), c.outcome);
    EXPECT_EQ(Reimbursed() - before, c.reimbursed);
    ++logId;
  }
}

// A printer's handler going away takes its pending requests with it; later replies find nothing.
TEST_F(ZelPipeServerTest, HandlerGoneDropsItsRequests) {
  StartWorkstation(true, false);
  StartServer();
  auto job = PausedJob(local_, 97);
  Ask(*job, 97, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 1; }));
  handler_->Stop();
  server_->ForgetHandler(*handler_);
  EXPECT_EQ(server_->PendingCount(), 0u);
  ws_->SendText("action=JobConfirmation|uid=" + std::to_string(ws_->Requests()[0].message.IntValue("uid")) +
                    "|ok=1|user=|userpsw=|project=|projectpsw=|",
                testclient::ReplyRoute::Pipe, "\\\\.\\pipe\\ZelSrvComPeer");
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "ProcessResponse - msg: action=JobConfirmation") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return server_->ActiveConnections() == 0; }));
  EXPECT_TRUE(Outcomes(job->m_dwJobId).empty());
  EXPECT_EQ(JobState(97), "4");
}

// Mangled replies, on their own or for a pending uid, and oversized pipe messages are survived.
TEST_F(ZelPipeServerTest, MangledRepliesAreSurvived) {
  StartWorkstation(true, false);
  StartServer();
  auto job = PausedJob(local_, 98);
  Ask(*job, 98, 0x15);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  const std::string uid = std::to_string(ws_->Requests()[0].message.IntValue("uid"));
  const std::string seeds[] = {
      "action=ProjectCode2|uid=" + uid + "|ok=1|user=bob|userpsw=x|project=P|projectpsw=|",
      "action=RequestUserQuota|uid=0|ok=1|user=alice|userpsw=|project=|projectpsw=|",
      "action=UserPswConfirmation|uid=" + uid + "|ok=0|user=|userpsw=|project=|projectpsw=|",
  };
  std::mt19937 gen(7);
  for (int i = 0; i < 600; ++i) {
    std::string t = seeds[i % 3];
    for (int m = 0, n = 1 + static_cast<int>(gen() % 6); m < n && !t.empty(); ++m) {
      std::size_t at = gen() % t.size();
      switch (gen() % 4) {
        case 0: t[at] = static_cast<char>(gen() % 256); break;
        case 1: t.erase(at, 1 + gen() % 8); break;
        case 2: t.insert(at, std::string(1 + gen() % 4, "|=\\x0"[gen() % 5])); break;
        default: t.insert(at, t.substr(0, gen() % t.size())); break;
      }
    }
    server_->ProcessResponse(t, nullptr);
  }
  std::unique_ptr<platform::pipes::Pipe> pipe;
  ASSERT_EQ(platform::pipes::Pipe::Open("\\\\.\\pipe\\ZelSrvComPeer", pipe), 0u);
  std::string big(20000, 'a');
  DWORD written = 0;
  EXPECT_EQ(pipe->Write(big.data(), static_cast<DWORD>(big.size()), &written), 0u);
  pipe.reset();
  auto quota = ws_->QueryQuota("alice");
  EXPECT_EQ(quota.error, 0u);
  EXPECT_EQ(quota.message.Value("action"), "UserQuota");
}

TEST_F(ZelPipeServerTest, StopWithASilentClientReturnsPromptly) {
  StartWorkstation(true, false);  // takes the request and answers nothing
  StartServer();
  auto job = PausedJob(local_, 95);
  Ask(*job, 95, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  std::unique_ptr<platform::pipes::Pipe> silent;
  ASSERT_EQ(platform::pipes::Pipe::Open("\\\\.\\pipe\\ZelSrvComPeer", silent), 0u);
  ASSERT_TRUE(WaitUntil([&] { return server_->ActiveConnections() == 1; }));
  auto stopped = std::async(std::launch::async, [&] { server_->StopServer(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  stopped.wait();
  EXPECT_EQ(server_->PendingCount(), 0u);
}

// The workstation on 127.0.0.2 takes the request on TCP and replies to the server's TCP port.
TEST_F(ZelPipeServerTest, RequestAndReplyOverTcp) {
  StartWorkstation(false, true, testclient::ReplyRoute::Tcp);
  ws_->SetDefaultAnswer(Answer::Accept());
  StartServer();
  server_->StartBroadcastThreads();
  ASSERT_TRUE(WaitUntil([&] { return server_->TcpListening(); }));
  auto job = PausedJob("\\\\WS1", 100);
  Ask(*job, 100, 1);
  ASSERT_TRUE(Decided(100));
  ASSERT_EQ(ws_->Replies().size(), 1u);
  EXPECT_EQ(ws_->Replies()[0].channel, testclient::Channel::Tcp);
  EXPECT_EQ(ws_->Replies()[0].error, 0u);
  EXPECT_EQ(JobState(100), "1");
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
}

// A workstation on another host replies, and asks its quota, on the peer pipe through the
// server's pipe gateway; stopping the server ends the gateway too.
TEST_F(ZelPipeServerTest, OtherHostsReachThePeerPipeThroughItsGateway) {
  // WS1 takes the request on TCP; the test sends the reply from WS1's address.
  platform::net::MapHost("WS1", "127.0.0.1");
  StartWorkstation(false, true, testclient::ReplyRoute::Pipe, "127.0.0.1");
  StartServer(0, [](ZelPipeOptions& o) {
    o.peerGatewayAddresses = {"127.0.0.1"};
    o.peerGatewayPort = 0;
  });
  const std::uint16_t port = server_->PeerGatewayPort();
  ASSERT_NE(port, 0);
  platform::pipes::SetGatewayPort(port);
  platform::net::MapHost("PRINTSRV", "127.0.0.1");
  const std::string peer = "\\\\PRINTSRV\\pipe\\ZelSrvComPeer";
  AddQuotaUser("alice", 3.5);

  auto job = PausedJob("\\\\WS1", 130);
  Ask(*job, 130, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  ASSERT_EQ(ws_->SendText("action=JobConfirmation|uid=" + std::to_string(ws_->Requests()[0].message.IntValue("uid")) +
                              "|ok=1|user=|userpsw=|project=|projectpsw=|",
                          testclient::ReplyRoute::Pipe, peer),
            0u);
  ASSERT_TRUE(Decided(130));
  EXPECT_EQ(JobState(130), "1");
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});

  auto quota = ws_->QueryQuota("alice", peer);
  ASSERT_EQ(quota.error, 0u);
  EXPECT_EQ(quota.message.Value("userbalance"), FormatCurrency(3.5));

  server_->StopServer();
  EXPECT_EQ(server_->PeerGatewayPort(), 0);
  EXPECT_NE(ws_->SendText("action=JobConfirmation|uid=1|ok=1|", testclient::ReplyRoute::Pipe, peer), 0u);
}

TEST_F(ZelPipeServerTest, TcpReadersAreBounded) {
  StartWorkstation(false, true);  // WS1 on 127.0.0.2 takes requests, answers nothing
  StartServer(0, [](ZelPipeOptions& o) {
    o.tcpReadTimeoutMs = 300;
    o.maxTcpReaders = 2;
  });
  server_->StartBroadcastThreads();
  ASSERT_TRUE(WaitUntil([&] { return server_->TcpListening(); }));
  const std::uint16_t port = server_->Options().replyTcpPort;

  // A reply in three delayed pieces arrives whole.
  auto job = PausedJob("\\\\WS1", 110);
  Ask(*job, 110, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  std::string reply = "action=JobConfirmation|uid=" + std::to_string(ws_->Requests()[0].message.IntValue("uid")) +
                      "|ok=1|user=|userpsw=|project=|projectpsw=|";
  reply.push_back('\0');
  int fd = ConnectReplyPortFrom("127.0.0.2", port);
  ASSERT_GE(fd, 0);
  std::size_t third = reply.size() / 3;
  for (std::size_t at = 0; at < reply.size(); at += third) {
    std::string piece = reply.substr(at, third);
    ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_TRUE(ClosedByPeer(fd, 5000));
  ::close(fd);
  ASSERT_TRUE(Decided(110));
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});

  // Idle peers are released by the time-out; past the cap a connection is closed at once.
  int idle1 = ConnectReplyPort(port), idle2 = ConnectReplyPort(port);
  ASSERT_TRUE(WaitUntil([&] { return server_->ActiveTcpReaders() == 2; }));
  int third_ = ConnectReplyPort(port);
  EXPECT_TRUE(ClosedByPeer(third_, 200));
  EXPECT_TRUE(ClosedByPeer(idle1, 5000));
  EXPECT_TRUE(ClosedByPeer(idle2, 5000));
  EXPECT_TRUE(WaitUntil([&] { return server_->ActiveTcpReaders() == 0; }));
  for (int f : {idle1, idle2, third_}) ::close(f);

  // A quota query over TCP is not answered.
  int q = ConnectReplyPort(port);
  std::string quota = "action=RequestUserQuota|uid=0|ok=1|user=alice|userpsw=|project=|projectpsw=|";
  ASSERT_EQ(::send(q, quota.c_str(), quota.size() + 1, MSG_NOSIGNAL), static_cast<ssize_t>(quota.size() + 1));
  char b[8];
  pollfd p{q, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(::recv(q, b, sizeof b, 0), 0);
  ::close(q);
}

// The reader's time-out bounds the whole reply: a peer trickling one byte at a time is dropped
// as surely as a silent one. A reply longer than the reader's buffer is cut at its end (the text
// before the cut is decided) and never written past it.
TEST_F(ZelPipeServerTest, TcpReplyIsBoundedInTimeAndLength) {
  StartWorkstation(false, true);  // WS1 on 127.0.0.2 takes requests, answers nothing
  StartServer(0, [](ZelPipeOptions& o) { o.tcpReadTimeoutMs = 300; });
  server_->StartBroadcastThreads();
  ASSERT_TRUE(WaitUntil([&] { return server_->TcpListening(); }));
  const std::uint16_t port = server_->Options().replyTcpPort;

  int trickle = ConnectReplyPort(port);
  ASSERT_GE(trickle, 0);
  bool dropped = false;
  for (int i = 0; i < 100 && !dropped; ++i)  // a byte every 60 ms, well inside the time-out
    dropped = ::send(trickle, "a", 1, MSG_NOSIGNAL) != 1 || ClosedByPeer(trickle, 60);
  EXPECT_TRUE(dropped) << "a trickling peer held its reader";
  ::close(trickle);

  auto job = PausedJob("\\\\WS1", 150);
  Ask(*job, 150, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  std::string reply = "action=JobConfirmation|uid=" + std::to_string(ws_->Requests()[0].message.IntValue("uid")) +
                      "|ok=1|user=|userpsw=|project=|projectpsw=|" + std::string(9000, 'x');  // no NUL
  int fd = ConnectReplyPortFrom("127.0.0.2", port);
  ASSERT_GE(fd, 0);
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(ClosedByPeer(fd, 5000));
  ::close(fd);
  ASSERT_TRUE(Decided(150));
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
  EXPECT_TRUE(WaitUntil([&] { return server_->ActiveTcpReaders() == 0; }));
}

// A local client that never writes is dropped at the pipe's read time-out, and a gateway peer
// that stops half-way through a frame at the same idle time-out; both keep serving others.
TEST_F(ZelPipeServerTest, SilentPeersAreDropped) {
  StartWorkstation(true, false);
  StartServer(0, [](ZelPipeOptions& o) {
    o.pipeReadTimeoutMs = 1000;  // short, yet long enough for the quota query below on a busy machine
    o.peerGatewayAddresses = {"127.0.0.1"};
    o.peerGatewayPort = 0;
  });
  std::unique_ptr<platform::pipes::Pipe> silent;
  ASSERT_EQ(platform::pipes::Pipe::Open("\\\\.\\pipe\\ZelSrvComPeer", silent), 0u);
  silent->SetReadTimeout(10000);
  char b[8];
  DWORD n = 0;
  EXPECT_EQ(silent->Read(b, sizeof b, &n), platform::kErrorBrokenPipe);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(server_->PeerGatewayPort());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_TRUE(platform::pipes::SendFrame(fd, "ZelSrvComPeer", 13));
  std::vector<std::uint8_t> answer;
  ASSERT_TRUE(platform::pipes::RecvFrame(fd, answer, 4));
  ASSERT_EQ(answer, std::vector<std::uint8_t>(4, 0));
  ASSERT_EQ(::send(fd, "\x40\x00", 2, MSG_NOSIGNAL), 2);
  EXPECT_TRUE(ClosedByPeer(fd, 10000)) << "the gateway kept a stalled peer";
  ::close(fd);

  platform::pipes::SetGatewayPort(server_->PeerGatewayPort());
  platform::net::MapHost("PRINTSRV", "127.0.0.1");
  auto quota = ws_->QueryQuota("nobody", "\\\\PRINTSRV\\pipe\\ZelSrvComPeer");
  ASSERT_EQ(quota.error, 0u);
  EXPECT_EQ(quota.message.Value("action"), "UserQuota");
}

// Every request gets an unpredictable uid of its own, and a reply counts only from the host the
// request went to, or on the local pipe from the job's owner: a guessed uid, a reply from another
// host and one from another local user decide nothing.
TEST_F(ZelPipeServerTest, ForgedRepliesDecideNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartWorkstation(false, true, testclient::ReplyRoute::Tcp);  // WS1 on 127.0.0.2 takes requests
  StartServer();
  server_->StartBroadcastThreads();
  ASSERT_TRUE(WaitUntil([&] { return server_->TcpListening(); }));
  const std::uint16_t port = server_->Options().replyTcpPort;
  auto a = PausedJob("\\\\WS1", 160);
  auto b = PausedJob("\\\\WS1", 161);
  Ask(*a, 160, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  Ask(*b, 161, 1);
  ASSERT_TRUE(ws_->WaitForRequests(2));
  const int uidA = ws_->Requests()[0].message.IntValue("uid"), uidB = ws_->Requests()[1].message.IntValue("uid");
  EXPECT_NE(static_cast<unsigned>(uidB), static_cast<unsigned>(uidA) + 1u);
  EXPECT_NE(static_cast<unsigned>(uidA), static_cast<unsigned>(uidB) + 1u);

  ::chmod(pipes_.path().c_str(), 0755);  // nobody may reach the peer pipe, as any local user
  const std::string peer = "\\\\.\\pipe\\ZelSrvComPeer";
  struct Forgery {
    const char* what;
    std::function<bool()> send;
  } forgeries[] = {
      {"the next uids from the right host",
       [&] {
         return SendReplyFrom("127.0.0.2", port, Reply(uidA + 1, 0)) &&
                SendReplyFrom("127.0.0.2", port, Reply(uidB + 1, 0));
       }},
      {"the right uid from another host", [&] { return SendReplyFrom("127.0.0.3", port, Reply(uidA, 0)); }},
      {"the right uid from another local user", [&] {
         return AsUser("nobody", [&] {
                  std::unique_ptr<platform::pipes::Pipe> pipe;
                  if (platform::pipes::Pipe::Open(peer, pipe)) return 2;
                  std::string text = Reply(uidA, 0);
                  return pipe->Write(text.c_str(), static_cast<DWORD>(text.size() + 1), nullptr) ? 3 : 0;
                }) == 0;
       }},
  };
  for (const auto& f : forgeries) {
    SCOPED_TRACE(f.what);
    ASSERT_TRUE(f.send());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server_->PendingCount(), 2u);
    EXPECT_EQ(JobState(160), "4");
    EXPECT_EQ(JobState(161), "4");
    EXPECT_TRUE(Outcomes(a->m_dwJobId).empty());
    EXPECT_TRUE(Outcomes(b->m_dwJobId).empty());
  }
  // The workstation's own reply decides its job.
  ASSERT_TRUE(SendReplyFrom("127.0.0.2", port, Reply(uidA, 1)));
  ASSERT_TRUE(WaitUntil([&] { return JobState(160) == "1" && server_->PendingCount() == 1; }));
  EXPECT_EQ(Outcomes(a->m_dwJobId), std::vector<std::string>{"resume"});
  EXPECT_EQ(JobState(161), "4");
}

// A job printed on this computer is answered only on the local pipe, by its owner or root: the
// right uid sent by another local user, over TCP from a loopback address, through the peer pipe's
// gateway or on the local pipe, decides nothing.
TEST_F(ZelPipeServerTest, OnlyTheOwnerAnswersForAJobOfThisComputer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  StartWorkstation(true, false);  // takes the request, answers nothing
  StartServer(0, [](ZelPipeOptions& o) {
    o.peerGatewayAddresses = {"127.0.0.1"};
    o.peerGatewayPort = 0;
  });
  server_->StartBroadcastThreads();
  ASSERT_TRUE(WaitUntil([&] { return server_->TcpListening(); }));
  auto job = PausedJob(local_, 220, 6, 0.5, "daemon");
  Ask(*job, 220, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  const int uid = ws_->Requests()[0].message.IntValue("uid");
  ::chmod(pipes_.path().c_str(), 0755);  // other users may reach the peer pipe, as any local user
  const std::uint16_t replyPort = server_->Options().replyTcpPort, gatewayPort = server_->PeerGatewayPort();
  const std::string cancel = Reply(uid, 0);
  struct Forgery {
    const char* what;
    std::function<bool()> send;
  } forgeries[] = {
      {"over TCP from 127.0.0.1", [&] { return SendReplyFrom("127.0.0.1", replyPort, cancel); }},
      {"through the peer pipe's gateway", [&] { return SendThroughGateway(gatewayPort, cancel); }},
      {"on the local pipe", [&] { return SendOnPeerPipe(cancel); }},
  };
  for (const auto& f : forgeries) {
    SCOPED_TRACE(f.what);
    const int ignored = Count(Log(), "ignored");
    ASSERT_EQ(AsUser("nobody", [&] { return f.send() ? 0 : 1; }), 0);
    EXPECT_TRUE(WaitUntil([&] { return Count(Log(), "ignored") > ignored; })) << "the reply was taken";
    EXPECT_EQ(server_->PendingCount(), 1u);
    EXPECT_EQ(JobState(220), "4");
    EXPECT_TRUE(Outcomes(job->m_dwJobId).empty());
  }
  ASSERT_EQ(AsUser("daemon", [&] { return SendOnPeerPipe(Reply(uid, 1)) ? 0 : 1; }), 0);
  ASSERT_TRUE(Decided(220));
  EXPECT_EQ(JobState(220), "1");
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
}

// A request about a job of this computer goes only to a client that its owner runs: another
// local user listening on the workstation ports (the pipe gateway's, or the client TCP port the
// service turns to when the pipe fails) hears nothing of it, and the job is decided as for a
// client that cannot be reached; the owner's own listener gets it.
TEST_F(ZelPipeServerTest, RequestsForAJobOfThisComputerReachOnlyItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  SetConfig("nAuthenticationDefaultAction", "0");
  platform::net::MapHost("localhost", "127.0.0.1");
  struct Case {
    const char* listener;
    bool gateway;  // listens as a pipe gateway too, not only on the TCP port
    bool heard;
  } cases[] = {
      {"nobody", true, false},
      {"nobody", false, false},
      {"daemon", true, true},
      {"daemon", false, true},
  };
  int logId = 230;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listener) + (c.gateway ? " on both ports" : " on the TCP port"));
    const std::uint16_t gatewayPort = UnusedPort(), tcpPort = UnusedPort();
    platform::pipes::SetGatewayPort(gatewayPort);
    ChildPipe ready, report, stop;
    UserProcess listener(c.listener, [&] {
      stop.CloseWrite();
      return Eavesdrop(c.gateway ? gatewayPort : 0, tcpPort, ready.fd[1], report.fd[1], stop.fd[0]);
    });
    ready.CloseWrite();
    report.CloseWrite();
    ASSERT_TRUE(ready.WaitByte(10000)) << "the listener did not start";
    StartServer(0, [&](ZelPipeOptions& o) { o.clientTcpPort = tcpPort; });
    auto job = PausedJob("\\\\localhost", logId, 6, 0.5, "daemon");
    Ask(*job, logId, 1);
    if (c.heard) {
      EXPECT_NE(Heard(report.fd[0], "|doc=Report|", 10000).find("|user=daemon|"), std::string::npos);
      EXPECT_EQ(JobState(logId), "4");
    } else {
      ASSERT_TRUE(Decided(logId));
      EXPECT_EQ(JobState(logId), "2");
      EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"cancel"});
    }
    server_->StopServer();
    server_.reset();
    stop.CloseWrite();
    const std::string heard = Heard(report.fd[0], "", 5000);
    EXPECT_EQ(listener.Wait(), 0);
    if (!c.heard) {
      EXPECT_EQ(heard, "");
    }
    ++logId;
  }
  platform::pipes::SetGatewayPort(UnusedPort());
}

// One local user holding all the connections it can get to the peer pipe takes only its own
// share of the places: another user's balance queries are all answered meanwhile.
TEST_F(ZelPipeServerTest, OneLocalUserCannotTakeEveryPlaceOfThePeerPipe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  AddQuotaUser("alice", 7.25);
  StartServer(0, [](ZelPipeOptions& o) { o.pipeReadTimeoutMs = 30000; });
  ::chmod(pipes_.path().c_str(), 0755);
  sockaddr_un peer{};
  peer.sun_family = AF_UNIX;
  const std::string path = platform::pipes::PipeFolder() + "/ZelSrvComPeer";
  ASSERT_LT(path.size(), sizeof peer.sun_path);
  std::memcpy(peer.sun_path, path.c_str(), path.size() + 1);
  // The flood: as many silent connections as it can open, each one that is closed opened again.
  ChildPipe ready, stop;
  UserProcess flood("nobody", [&] {
    stop.CloseWrite();
    int fds[400];
    for (int& fd : fds) fd = -1;
    bool told = false;
    for (;;) {
      for (int& fd : fds) {
        if (fd >= 0) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 0) == 0) continue;
          ::close(fd);
        }
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
          ::close(fd);
          fd = -1;
        }
      }
      if (!told) told = ::write(ready.fd[1], "r", 1) == 1;
      pollfd s{stop.fd[0], POLLIN, 0};
      if (::poll(&s, 1, 5) != 0) return 0;
    }
  });
  ready.CloseWrite();
  ASSERT_TRUE(ready.WaitByte(20000)) << "the flood did not start";
  // Asked as the client asks: it waits for the pipe to take its connection.
  auto answered = [&] {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const std::string query = "action=RequestUserQuota|uid=0|ok=1|user=alice|userpsw=|project=|projectpsw=|";
    char buf[8192];
    pollfd p{fd, POLLIN, 0};
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
              ::send(fd, query.c_str(), query.size() + 1, MSG_NOSIGNAL) == static_cast<ssize_t>(query.size() + 1) &&
              ::poll(&p, 1, 3000) == 1 && ::recv(fd, buf, sizeof buf, 0) > 0 &&
              std::string(buf).find(FormatCurrency(7.25)) != std::string::npos;
    ::close(fd);
    return ok;
  };
  int yes = 0;
  const int asked = 10;
  for (int i = 0; i < asked; ++i) yes += answered();
  std::cout << "balance queries answered while one user floods the peer pipe: " << yes << " of " << asked << "\n";
  EXPECT_EQ(yes, asked);
  stop.CloseWrite();
  EXPECT_EQ(flood.Wait(), 0);
}

// On the local pipe, and through the peer pipe's gateway from this computer, a user learns only
// their own balance; over the network the query is answered for any name.
TEST_F(ZelPipeServerTest, LocalQuotaQueryAnswersOnlyForTheAskingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  AddQuotaUser("alice", 12.5);
  AddQuotaUser("nobody", 2.25);
  StartWorkstation(false, false);
  StartServer(0, [](ZelPipeOptions& o) {
    o.peerGatewayAddresses = {"127.0.0.1"};
    o.peerGatewayPort = 0;
  });
  ::chmod(pipes_.path().c_str(), 0755);  // nobody may reach the peer pipe, as any local user
  platform::pipes::SetGatewayPort(server_->PeerGatewayPort());
  platform::net::MapHost("PRINTSRV", "127.0.0.1");
  struct Case {
    const char* name;
    const char* pipe;
    std::string balance;  // what nobody is told
  } cases[] = {
      {"alice", "\\\\.\\pipe\\ZelSrvComPeer", ""},
      {"nobody", "\\\\.\\pipe\\ZelSrvComPeer", FormatCurrency(2.25)},
      {"alice", "\\\\PRINTSRV\\pipe\\ZelSrvComPeer", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + c.pipe);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int rc = AsUser("nobody", [&] {
      ::close(fds[0]);
      auto answer = ws_->QueryQuota(c.name, c.pipe);
      std::string balance = answer.error ? "error" : answer.message.Value("userbalance");
      return ::write(fds[1], balance.data(), balance.size()) == static_cast<ssize_t>(balance.size()) ? 0 : 1;
    });
    ::close(fds[1]);
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), c.balance);
  }
  // Root may ask for anyone, as the other tests do.
  EXPECT_EQ(ws_->QueryQuota("alice").message.Value("userbalance"), FormatCurrency(12.5));
}

// Hundreds of silent connections from one address, or a few from each of nine, hold only what a
// fair share leaves them: another workstation's reply still gets through.
TEST_F(ZelPipeServerTest, FloodingAddressesLeaveOthersRepliesHandled) {
  struct Case {
    const char* what;
    int addresses, each;
  } cases[] = {{"one address", 1, 300}, {"nine addresses", 9, 12}};
  StartWorkstation(false, true, testclient::ReplyRoute::Tcp);
  ws_->SetDefaultAnswer(Answer::Accept());
  StartServer(0, [](ZelPipeOptions& o) { o.tcpReadTimeoutMs = 30000; });
  server_->StartBroadcastThreads();
  ASSERT_TRUE(WaitUntil([&] { return server_->TcpListening(); }));
  const ZelPipeOptions& o = server_->Options();
  int logId = 170;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> flood;
    for (int a = 0; a < c.addresses; ++a) {
      const std::string source = "127.0.0." + std::to_string(10 + a);
      for (int i = 0; i < c.each; ++i) {
        int fd = ConnectReplyPortFrom(source.c_str(), o.replyTcpPort);
        if (fd >= 0) flood.push_back(fd);
      }
    }
    ASSERT_GE(flood.size(), static_cast<std::size_t>(c.addresses * c.each / 3));
    const int held = std::min(o.maxTcpReaders, c.addresses * o.maxConnectionsPerAddress);
    ASSERT_TRUE(WaitUntil([&] { return server_->ActiveTcpReaders() == held; })) << server_->ActiveTcpReaders();
    auto job = PausedJob("\\\\WS1", logId);
    Ask(*job, logId, 1);
    ASSERT_TRUE(Decided(logId));
    EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
    for (int fd : flood) ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return server_->ActiveTcpReaders() == 0; }));
    ++logId;
  }
}

// Pop-ups to hosts that do not answer wait in a queue for a few workers rather than each taking a
// thread of its own; all are delivered in the end.
TEST_F(ZelPipeServerTest, PopupsAreDeliveredByAFewWorkers) {
  std::mutex m;
  std::condition_variable cv;
  int inside = 0, most = 0, delivered = 0;
  bool release = false;
  StartServer(0, [&](ZelPipeOptions& o) {
    o.netMessageSend = [&](const CString&, const CString&, const CString&) -> DWORD {
      std::unique_lock l(m);
      most = std::max(most, ++inside);
      cv.notify_all();
      cv.wait(l, [&] { return release; });
      --inside;
      ++delivered;
      return 0;
    };
  });
  struct Release {  // also when an assertion ends the test, so that the server can stop
    std::mutex& m;
    std::condition_variable& cv;
    bool& release;
    ~Release() {
      {
        std::lock_guard l(m);
        release = true;
      }
      cv.notify_all();
    }
  } guard{m, cv, release};
  for (int i = 0; i < 40; ++i) server_->PostPopup("WS9", "alice", "held " + std::to_string(i));
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return inside == server_->Options().maxPopupWorkers; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard l(m);
    EXPECT_EQ(most, server_->Options().maxPopupWorkers);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard l(m);
    return delivered == 40;
  }));
}

// Stopping with many replies still arriving ends every reader.
TEST_F(ZelPipeServerTest, StopWithRepliesInFlight) {
  StartServer(0, [](ZelPipeOptions& o) {
    o.tcpReadTimeoutMs = 60000;
    o.maxConnectionsPerAddress = 20;  // all from this one address
  });
  server_->StartBroadcastThreads();
  ASSERT_TRUE(WaitUntil([&] { return server_->TcpListening(); }));
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    int fd = ConnectReplyPort(server_->Options().replyTcpPort);
    ASSERT_GE(fd, 0);
    ::send(fd, "action=JobConf", 14, MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->ActiveTcpReaders() == 20; }));
  auto stopped = std::async(std::launch::async, [&] { server_->StopServer(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  stopped.wait();
  EXPECT_EQ(server_->ActiveTcpReaders(), 0);
  for (int fd : fds) ::close(fd);
}

TEST_F(ZelPipeServerTest, SearchesAreAnsweredAndTheServerAnnouncedOnce) {
  platform::pipes::SetMailslotBindAddress("127.0.0.1");
  platform::pipes::SetAnnouncementTargets({"127.0.0.1"});
  platform::net::MapHost("WS1", "127.0.0.1");
  StartServer(0, [](ZelPipeOptions& o) {
    o.mailslotReadTimeoutMs = 20;
    o.announcePass = 70;  // ten passes after the start
  });
  platform::pipes::SetMailslotPort("ZelServerBroadcast", server_->Options().serverMailslotPort);
  platform::pipes::SetMailslotPort("ZelClientBroadcast", server_->Options().clientMailslotPort);
  WorkstationConfig c;
  c.servePipe = c.serveTcp = false;
  c.serveMailslot = true;
  ws_ = std::make_unique<WorkstationClient>(c);
  ASSERT_EQ(ws_->Start(), 0u);
  server_->StartBroadcastThreads();

  ASSERT_TRUE(ws_->WaitForAnnouncements(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // twenty passes more
  auto seen = ws_->Announcements();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "1|" + GetComputerNameString(FALSE));

  ws_->ClearRecords();
  for (const char* bad : {"0|*", "0|a\\b", "0|a/b", "0|", "1|WS1"})
    platform::pipes::WriteMailslot("\\\\.\\mailslot\\ZelServerBroadcast", bad, static_cast<DWORD>(strlen(bad) + 1));
  ASSERT_EQ(ws_->SearchServers("."), 0u);
  ASSERT_TRUE(ws_->WaitForAnnouncements(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  seen = ws_->Announcements();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].server, GetComputerNameString(FALSE));
  server_->StopServer();
  platform::pipes::SetAnnouncementTargets({});
  platform::pipes::SetMailslotBindAddress("0.0.0.0");
}

TEST_F(ZelPipeServerTest, PopupFallsThroughPipeTcpAndMessenger) {
  StartWorkstation(true, false);
  StartServer();
  server_->PostPopup(local_, "alice", "Job held");
  ASSERT_TRUE(WaitUntil([&] { return ws_->Popups().size() == 1; }));
  EXPECT_EQ(ws_->Popups()[0], "Job held");
  server_->StopServer();
  ws_->Stop();

  StartWorkstation(false, true);
  StartServer();
  server_->PostPopup("\\\\WS1", "alice", "By TCP");
  ASSERT_TRUE(WaitUntil([&] { return ws_->Popups().size() == 1; }));
  EXPECT_EQ(ws_->Requests()[0].channel, testclient::Channel::Tcp);

  server_->PostPopup("WS9", "alice", "By messenger");
  platform::net::MapHost(GetComputerNameString(FALSE), "127.0.0.3");
  server_->PostPopup(GetComputerNameString(FALSE), "alice", "Never to itself");
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "netmessagethread() - Result:") >= 4; }));
  std::lock_guard l(popupLock_);
  EXPECT_EQ(messenger_, std::vector<std::string>{"WS9|alice|By messenger"});
}

// The user names himself and gives a password: no name asks again with error 2, a wrong password
// (the user check says 7) with error 3; the uid stays the same throughout.
TEST_F(ZelPipeServerTest, UserAndPasswordErrorsAskAgain) {
  StartWorkstation(true, false);
  ws_->Push(Answer::User("", "pw").WhenError(0));
  ws_->Push(Answer::User("bob", "bad").WhenError(2));
  ws_->Push(Answer::Decline().WhenError(3));
  StartServer();
  auto job = PausedJob(local_, 120);
  fake_->Set(job->m_dwJobId, handlertest::Outcome(1, 7));
  Ask(*job, 120, 3);
  ASSERT_TRUE(Decided(120));
  auto requests = ws_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].message.Value("action"), "RequestUserPswConfirmation");
  std::vector<int> errors, uids;
  for (auto& r : requests) {
    errors.push_back(r.message.IntValue("error"));
    uids.push_back(r.message.IntValue("uid"));
  }
  EXPECT_EQ(errors, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(uids, (std::vector<int>(3, uids[0])));
  EXPECT_EQ(JobState(120), "5");
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"cancel"});
  EXPECT_EQ(Reimbursed(), 0);
}

// Sees the password each user check is asked with.
class PasswordSeeingDecisions : public handlertest::FakeDecisions {
 public:
  int JobFilter_User(CJobTrapHandler& h, CJob& job, BOOL& found, CString& userName, long& userId, char* a, char* b,
                     BOOL chargeOnly) override {
    {
      std::lock_guard l(m_);
      passwords_.push_back(job.m_sPassword);
    }
    return FakeDecisions::JobFilter_User(h, job, found, userName, userId, a, b, chargeOnly);
  }
  std::vector<std::string> Passwords() {
    std::lock_guard l(m_);
    return passwords_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> passwords_;
};

class EmptyPasswordTest : public ZelPipeServerTest {
 protected:
  void SetUp() override {
    fake_ = seeing_;
    ZelPipeServerTest::SetUp();
  }
  std::shared_ptr<PasswordSeeingDecisions> seeing_ = std::make_shared<PasswordSeeingDecisions>();
};

// An empty password is checked as a stand-in that no typed password can equal (it starts with a
// control byte) and that differs from one reply to the next.
TEST_F(EmptyPasswordTest, EmptyPasswordIsCheckedAsAnUnguessableStandIn) {
  StartWorkstation(true, false);
  ws_->SetDefaultAnswer(Answer::User("", ""));
  StartServer();
  for (int logId : {140, 141}) {
    auto job = PausedJob(local_, logId);
    Ask(*job, logId, 2);
    ASSERT_TRUE(Decided(logId));
  }
  auto passwords = seeing_->Passwords();
  ASSERT_EQ(passwords.size(), 2u);
  for (const auto& p : passwords) {
    ASSERT_GT(p.size(), 10u);
    EXPECT_EQ(p[0], '\x01');
  }
  EXPECT_NE(passwords[0], passwords[1]);
}

// The messenger program gets host, user and text as plain arguments, never through a shell, and
// is stopped at its time-out.
TEST_F(ZelPipeServerTest, MessengerProgramRunsWithoutAShell) {
  std::string out = pipes_.file("messenger.txt");
  std::vector<std::string> write = {"/bin/sh", "-c", "printf '%s|%s|%s' \"$1\" \"$2\" \"$3\" > " + out, "sh"};
  EXPECT_EQ(NetMessageBufferSend(write, "WS1", "alice", "it's $HOME; done", 5000), 0u);
  auto bytes = testutil::ReadFile(out);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "WS1|alice|it's $HOME; done");
  EXPECT_EQ(NetMessageBufferSend({}, "WS1", "alice", "x", 5000), 2u);
  EXPECT_EQ(NetMessageBufferSend({"/bin/sh", "-c", "sleep 20", "sh"}, "WS1", "alice", "x", 100), 1460u);
  EXPECT_EQ(NetMessageBufferSend({"/bin/false"}, "WS1", "alice", "x", 5000), 31u);
}

// The accounts are offered by name, each with its password flag, whatever order the table has.
TEST_F(ZelPipeServerTest, RequestOffersTheAccountsByName) {
  AddAccount("Beta", "secret");
  AddAccount("Alpha", "");
  StartWorkstation(true, false);  // takes the request, answers nothing
  StartServer();
  auto job = PausedJob(local_, 150);
  Ask(*job, 150, 4);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  auto offered = testclient::OfferedAccounts(ws_->Requests()[0].message);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].name, "Alpha");
  EXPECT_FALSE(offered[0].hasPassword);
  EXPECT_EQ(offered[1].name, "Beta");
  EXPECT_TRUE(offered[1].hasPassword);
}

// A reply that arrives while the clean-up asks the spooler about its job decides the job; it is
// not taken for a second reply and lost.
TEST_F(ZelPipeServerTest, ReplyDuringTheCleanUpDecidesTheJob) {
  StartWorkstation(true, false);  // takes the request, answers nothing
  StartServer(0);                 // the clean-up never lets a job go by itself
  auto job = PausedJob(local_, 151);
  Ask(*job, 151, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 1; }));
  const std::string reply = "action=JobConfirmation|uid=" +
                            std::to_string(ws_->Requests()[0].message.IntValue("uid")) +
                            "|ok=1|user=|userpsw=|project=|projectpsw=|";
  const auto sweeper = std::this_thread::get_id();
  bool replied = false;
  spooler_->SetGetJobHook([&](DWORD id) {
    if (replied || id != job->m_dwJobId || std::this_thread::get_id() != sweeper) return;
    replied = true;
    server_->ProcessResponse(reply, nullptr);
  });
  server_->SweepPendingRequests();
  spooler_->SetGetJobHook(nullptr);
  ASSERT_TRUE(replied);
  EXPECT_EQ(server_->PendingCount(), 0u);
  EXPECT_EQ(JobState(151), "1");
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
}

// The handler runs the real user check, charge and reimbursement, so that what a user pays is
// the stored balance.
class ChargeTest : public ZelPipeServerTest, public ::testing::WithParamInterface<testdb::Kind> {
 protected:
  testdb::Kind DbKind() const override { return GetParam(); }
  void SetUp() override {
    ZelPipeServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    handler_.reset();
    handler_ = std::make_unique<CJobTrapHandler>(trap_.get(), &lock_, decisions_);
    handler_->Start();
    alice_ = AddUser("alice", "apw");
    bob_ = AddUser("bob", "bpw");
    AddAccount("P1", "");
    ResetBalances();
  }

  long AddUser(const std::string& name, const std::string& password) {
    CUsersSet users(conn(), 24);
    users.Open();
    users.AddNew();
    users.m_UserName = name;
    users.m_DomainName = "\\\\WS1";
    users.m_Password = password;
    users.m_Group = "\\\\COMPUTER\\" + name + "-group";
    users.m_BalanceEnabled = 1;
    users.m_Balance = 10;
    users.m_TrackPagesEnabled = 1;
    users.m_TotalPagesPrinted = 0;
    users.Update();
    return users.m_UserID;
  }
  // Balance and page total of a user row, or of the account P1.
  std::pair<double, std::string> User(const std::string& name) {
    std::string where = " FROM \"UserQuotas\" WHERE \"UserName\" = '" + name + "'";
    return {std::stod(Scalar("SELECT \"Balance\"" + where)), Scalar("SELECT \"TotalPagesPrinted\"" + where)};
  }
  std::pair<double, std::string> Account() {
    std::string where = " FROM \"Project\" WHERE \"ProjectName\" = 'P1'";
    return {std::stod(Scalar("SELECT \"Expense\"" + where)), Scalar("SELECT \"TotalPagesPrinted\"" + where)};
  }
  void ResetBalances() {
    Exec("UPDATE \"UserQuotas\" SET \"Balance\" = 10, \"TotalPagesPrinted\" = 0");
    Exec("UPDATE \"Project\" SET \"Expense\" = 0, \"TotalPagesPrinted\" = 0");
  }
  std::string Logged(int jobLogId, const char* column) {
    return Scalar(std::string("SELECT \"") + column + "\" FROM \"JobLog\" WHERE \"JobLogID\" = " +
                       std::to_string(jobLogId));
  }
  // The job was charged to `user` once (0.50 and 6 pages) and to nobody else, and the row says so.
  void ExpectChargedOnce(int jobLogId, const std::string& user, bool account) {
    for (const char* name : {"alice", "bob"}) {
      SCOPED_TRACE(name);
      auto [balance, pages] = User(name);
      EXPECT_DOUBLE_EQ(balance, name == user ? 9.5 : 10.0);
      EXPECT_EQ(pages, name == user ? "6" : "0");
    }
    auto [expense, pages] = Account();
    EXPECT_DOUBLE_EQ(expense, account ? 0.5 : 0.0);
    EXPECT_EQ(pages, account ? "6" : "0");
    EXPECT_EQ(JobState(jobLogId), "1");
    EXPECT_EQ(Logged(jobLogId, "ProjectName"), account ? "P1" : "");
    EXPECT_EQ(Logged(jobLogId, "UserName"), user);
    EXPECT_EQ(Logged(jobLogId, "AccountChargedType"), "1");
    EXPECT_EQ(Logged(jobLogId, "AccountChargedName"), user);
    EXPECT_EQ(Logged(jobLogId, "AccountChargedID"), std::to_string(user == "alice" ? alice_ : bob_));
    EXPECT_EQ(Logged(jobLogId, "UserGroup"), "\\\\COMPUTER\\" + user + "-group");
  }

  std::shared_ptr<CJobDecisions> decisions_ = std::make_shared<CJobDecisions>();
  long alice_ = 0, bob_ = 0;
};

// ProjectCode3 checks the job's owner, ProjectCode4 the user named; an account the printer does
// not let the user make is asked for again (error 1), and the job is charged once however often
// the user is asked.
TEST_P(ChargeTest, AccountRepliesChargeTheUserOnce) {
  struct Case {
    long clientAction;
    const char* firstAccount;  // the account of the first answer
    const char* user;          // who is charged
  };
  const Case cases[] = {
      {6, "P1", "alice"},
      {7, "P1", "bob"},
      {6, "Nope", "alice"},
      {7, "Nope", "bob"},
  };
  StartWorkstation(true, false);
  StartServer();
  int logId = 160;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clientAction) + " " + c.firstAccount);
    ResetBalances();
    ws_->ClearRecords();
    auto answer = [&](const char* account) {
      return c.clientAction == 6 ? Answer::Password("apw").WithAccount(account)
                                 : Answer::User("bob", "bpw").WithAccount(account);
    };
    ws_->Push(answer(c.firstAccount).WhenError(0));
    ws_->Push(answer("P1").WhenError(1));
    auto job = PausedJob(local_, logId);
    Ask(*job, logId, c.clientAction);
    ASSERT_TRUE(Decided(logId));
    const bool known = std::string(c.firstAccount) == "P1";
    auto requests = ws_->Requests();
    ASSERT_EQ(requests.size(), known ? 1u : 2u);
    if (!known) {
      EXPECT_EQ(requests[1].message.IntValue("error"), 1);
      EXPECT_EQ(requests[1].message.IntValue("uid"), requests[0].message.IntValue("uid"));
    }
    ExpectChargedOnce(logId, c.user, true);
    EXPECT_EQ(Logged(logId, "MachineName"), local_);
    EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
    ++logId;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"Project\" WHERE \"ProjectName\" = 'Nope'"), "0");
}

// An unreachable workstation is answered with "UserConfirmationNoClient": the job's owner is
// checked and charged when the setting lets the job print, and nobody when it does not.
TEST_P(ChargeTest, UnreachableWorkstationChargesTheOwnerOnce) {
  struct Case {
    long clientAction;
    const char* setting;
    const char* state;
    std::vector<std::string> outcome;
  };
  const Case cases[] = {
      {2, "2", "1", {"resume"}}, {3, "2", "1", {"resume"}}, {6, "2", "1", {"resume"}},
      {7, "2", "1", {"resume"}}, {7, "0", "2", {"cancel"}},
  };
  StartServer();
  int logId = 170;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clientAction) + " setting " + c.setting);
    SetConfig("nAuthenticationDefaultAction", c.setting);
    ResetBalances();
    auto job = PausedJob("\\\\WS9", logId);
    Ask(*job, logId, c.clientAction);
    ASSERT_TRUE(Decided(logId));
    EXPECT_EQ(Outcomes(job->m_dwJobId), c.outcome);
    if (std::string(c.state) == "1") {
      ExpectChargedOnce(logId, "alice", false);
    } else {
      EXPECT_EQ(JobState(logId), c.state);
      EXPECT_DOUBLE_EQ(User("alice").first, 10.0);
    }
    ++logId;
  }
}

// Asked again for an account, the workstation has gone: the service answers for it and charges
// the job's owner once; the user the first reply named was never confirmed.
TEST_P(ChargeTest, AskedAgainAndUnreachableChargesOnce) {
  SetConfig("nAuthenticationDefaultAction", "2");
  StartWorkstation(true, false);  // takes the request; the test replies once it has gone
  StartServer();
  auto job = PausedJob(local_, 180);
  Ask(*job, 180, 7);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  const int uid = ws_->Requests()[0].message.IntValue("uid");
  ws_->Stop();
  ASSERT_EQ(ws_->SendText("action=ProjectCode4|uid=" + std::to_string(uid) +
                              "|ok=1|user=bob|userpsw=bpw|project=Nope|projectpsw=|",
                          testclient::ReplyRoute::Pipe, "\\\\.\\pipe\\ZelSrvComPeer"),
            0u);
  ASSERT_TRUE(Decided(180));
  ExpectChargedOnce(180, "alice", false);
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
}

// The job-log row cannot be written after the account was charged: nothing of the reply is kept,
// and the same reply sent again charges the account (and the user) once.
TEST_P(ChargeTest, FailedRowWriteThenTheSameReplyChargesOnce) {
  struct Case {
    long clientAction;
    Answer answer;
    bool userCharged;
  };
  const Case cases[] = {
      {4, Answer::Account("P1"), false},
      {6, Answer::Password("apw").WithAccount("P1"), true},
  };
  const bool pg = GetParam() == testdb::Kind::PostgreSQL;
  if (pg)
    Exec("CREATE OR REPLACE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
         "LANGUAGE plpgsql");
  StartWorkstation(true, false);
  StartServer();
  int logId = 190;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientAction);
    ResetBalances();
    ws_->ClearRecords();
    Exec(pg ? "CREATE TRIGGER refuse BEFORE UPDATE ON \"JobLog\" FOR EACH ROW EXECUTE FUNCTION refuse_row()"
            : "CREATE TRIGGER refuse BEFORE UPDATE ON \"JobLog\" BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ws_->Push(c.answer);
    auto job = PausedJob(local_, logId);
    const int failures = Count(Log(), "Error looking up project code");
    Ask(*job, logId, c.clientAction);
    ASSERT_TRUE(ws_->WaitForReplies(1));
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Error looking up project code") > failures; }));
    EXPECT_EQ(server_->PendingCount(), 1u);
    EXPECT_DOUBLE_EQ(Account().first, 0.0);
    Exec(pg ? "DROP TRIGGER refuse ON \"JobLog\"" : "DROP TRIGGER refuse");
    ASSERT_EQ(ws_->SendText(ws_->Replies()[0].text, testclient::ReplyRoute::Pipe, "\\\\.\\pipe\\ZelSrvComPeer"), 0u);
    ASSERT_TRUE(Decided(logId));
    auto [expense, pages] = Account();
    EXPECT_DOUBLE_EQ(expense, 0.5);
    EXPECT_EQ(pages, "6");
    EXPECT_DOUBLE_EQ(User("alice").first, c.userCharged ? 9.5 : 10.0);
    EXPECT_EQ(Logged(logId, "ProjectName"), "P1");
    EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
    ++logId;
  }
}

// A printer that logs no jobs has no row to take the figures from: the account is charged with
// the job's own, and a job that would run the total past its column holds at its largest value.
TEST_P(ChargeTest, AccountIsChargedWithoutAJobLogRow) {
  StartWorkstation(true, false);
  StartServer();
  struct Case {
    const char* name;
    DWORD pages;
    const char* totalBefore;
    const char* totalAfter;
  };
  const Case cases[] = {
      {"a job", 3, "0", "6"},
      {"past the column", 0x7FFFFFFF, "5", "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetBalances();
    Exec(std::string("UPDATE \"Project\" SET \"TotalPagesPrinted\" = ") + c.totalBefore);
    ws_->Push(Answer::Account("P1"));
    auto job = PausedJob(local_, 200);
    Exec("DELETE FROM \"JobLog\"");
    job->m_dwPages = c.pages;
    Ask(*job, -1, 4);
    ASSERT_TRUE(WaitUntil([&] { return Outcomes(job->m_dwJobId).size() == 1 && server_->PendingCount() == 0; }));
    auto [expense, pages] = Account();
    EXPECT_DOUBLE_EQ(expense, 0.5);
    EXPECT_EQ(pages, c.totalAfter);
    EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
  }
}

// The user check cannot run (the handler is stopping): the job is decided as the default action
// says, not left paused with its request gone.
TEST_P(ChargeTest, FailedUserCheckFollowsTheDefaultAction) {
  struct Case {
    const char* setting;
    const char* state;
    std::vector<std::string> outcome;
  };
  const Case cases[] = {{"0", "2", {"cancel"}}, {"2", "1", {"resume"}}};
  StartWorkstation(true, false);
  StartServer();
  handler_->Stop();
  int logId = 210;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    SetConfig("nAuthenticationDefaultAction", c.setting);
    ws_->Push(Answer::Password("apw"));
    auto job = PausedJob(local_, logId);
    Ask(*job, logId, 2);
    ASSERT_TRUE(Decided(logId));
    EXPECT_EQ(JobState(logId), c.state);
    EXPECT_EQ(Outcomes(job->m_dwJobId), c.outcome);
    ++logId;
  }
}

// The job is cancelled (by its owner or anyone) while it waits for its owner's answer: nothing
// prints, what was charged for it goes back with the row saying it was cancelled, whether the owner
// answers afterwards or nobody does.
TEST_P(ChargeTest, JobCancelledWhileItWaitsIsRefundedAndLoggedAsCancelled) {
  struct Case {
    const char* name;
    long clientAction;
    bool chargedWhenAsked;  // the decision charged the owner before asking
    const char* reply;      // sent after the job went; null: nobody answers
  };
  const Case cases[] = {
      {"confirmed after it was cancelled", 1, true, "action=JobConfirmation|ok=1|user=|userpsw="},
      {"nobody answers", 1, true, nullptr},
      {"password given after it was cancelled", 2, false, "action=UserPswOnlyConfirmation|ok=1|user=|userpsw=apw"},
  };
  StartWorkstation(true, false);  // takes the requests; the test answers
  StartServer(0);
  int logId = 220;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetBalances();
    ws_->ClearRecords();
    auto job = PausedJob(local_, logId);
    if (c.chargedWhenAsked) {
      Exec("UPDATE \"UserQuotas\" SET \"Balance\" = 9.5, \"TotalPagesPrinted\" = 6 WHERE \"UserName\" = 'alice'");
      job->m_lUserId = alice_;
    }
    Ask(*job, logId, c.clientAction);
    ASSERT_TRUE(ws_->WaitForRequests(1));
    ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 1; }));
    spooler_->UserDelete(job->m_dwJobId);
    if (c.reply) {
      const int uid = ws_->Requests()[0].message.IntValue("uid");
      ASSERT_EQ(ws_->SendText(std::string(c.reply) + "|uid=" + std::to_string(uid) + "|project=|projectpsw=|",
                              testclient::ReplyRoute::Pipe, "\\\\.\\pipe\\ZelSrvComPeer"),
                0u);
    } else {
      server_->SweepPendingRequests();
    }
    ASSERT_TRUE(Decided(logId));
    EXPECT_EQ(JobState(logId), "5");
    auto [balance, pages] = User("alice");
    EXPECT_DOUBLE_EQ(balance, 10.0);
    EXPECT_EQ(pages, "0");
    EXPECT_TRUE(Outcomes(job->m_dwJobId).empty());
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"Printers\" WHERE \"TotalPagesPrinted\" <> 0"), "0");
    ++logId;
  }
}

// The service stops while jobs wait for their owner's answer and starts again: each job is asked
// about again under its first decision, neither charged nor logged a second time; an answer to
// the request of before the restart changes nothing, and the new one decides the job once.
TEST_P(ChargeTest, JobsWaitingAtARestartAreAskedAgainAndChargedOnce) {
  testutil::TempDir journal;
  const CString server = CJobDecisions::LocalServerName();
  Exec("UPDATE \"Printers\" SET \"PrintServer\" = '" + server + "', \"ClientAction\" = 1, \"AdvancedCounting\" = 0, "
       "\"CostSettings\" = 1, \"CostPerPage\" = 0.1 WHERE \"Printer\" = '" + kPrinter + "'");
  auto startService = [&] {
    StartServer(0);
    decisions_->SetClientRequestService(server_.get());
    handler_ = std::make_unique<CJobTrapHandler>(trap_.get(), &lock_, decisions_);
    handler_->SetJournal(std::make_shared<DecisionJournal>(journal.file("decisions.journal"), server));
    handler_->Start();
  };
  handler_.reset();
  StartWorkstation(true, false);  // takes the requests; the test answers
  startService();
  // Two held jobs of 5 pages: the second one's decision is the last before the stop.
  std::vector<DWORD> ids;
  for (int i = 0; i < 2; ++i) {
    DWORD id = spooler_->StartJob(kPrinter, "alice", "Report " + std::to_string(i), local_);
    spooler_->AppendData(id, "data");
    spooler_->EndSpooling(id);
    spooler_->UpdateJob(id, [](sp::JobInfo2& j) { j.totalPages = 5; });
    ASSERT_TRUE(CJob(kPrinter, id).ControlJob(sp::JOB_CONTROL_PAUSE));
    ids.push_back(id);
    CJobTrapHandler::NewJob_Notify(nullptr, id, handler_.get());
    ASSERT_TRUE(ws_->WaitForRequests(ids.size()));
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 2; }));
  EXPECT_DOUBLE_EQ(User("alice").first, 9.0);

  handler_->Stop();
  server_->ForgetHandler(*handler_);
  server_->StopServer();
  server_.reset();
  handler_.reset();
  startService();
  // The trap hands over the jobs it held and nobody decided.
  for (DWORD id : ids) CJobTrapHandler::NewJob_Notify(nullptr, id, handler_.get());
  ASSERT_TRUE(ws_->WaitForRequests(4));
  ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 2; }));
  auto requests = ws_->Requests();
  auto reply = [&](int uid) {
    ASSERT_EQ(ws_->SendText("action=JobConfirmation|uid=" + std::to_string(uid) +
                                "|ok=1|user=|userpsw=|project=|projectpsw=|",
                            testclient::ReplyRoute::Pipe, "\\\\.\\pipe\\ZelSrvComPeer"),
              0u);
  };
  reply(requests[0].message.IntValue("uid"));
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "ProcessResponse - msg: action=JobConfirmation") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return server_->ActiveConnections() == 0; }));
  EXPECT_EQ(server_->PendingCount(), 2u);
  EXPECT_TRUE(Outcomes(ids[0]).empty());
  for (int i = 2; i < 4; ++i) {
    EXPECT_NE(requests[i].message.IntValue("uid"), requests[0].message.IntValue("uid"));
    EXPECT_NE(requests[i].message.IntValue("uid"), requests[1].message.IntValue("uid"));
    reply(requests[i].message.IntValue("uid"));
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 0; }));
  for (DWORD id : ids) EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"}) << id;
  auto [balance, pages] = User("alice");
  EXPECT_DOUBLE_EQ(balance, 9.0);
  EXPECT_EQ(pages, "10");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\""), "2");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\" WHERE \"ZelJobState\" = 1"), "2");
  EXPECT_EQ(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Printers\" WHERE \"Printer\" = '" + std::string(kPrinter) + "'"),
            "10");
}

// A job waits for its owner's answer, charged when it was asked about; the service restarts and
// asks again; the job is cancelled meanwhile. It gets back exactly what it was charged before the
// restart, whether the printer logs its jobs (the row says what) or not (the owner's row is the
// one charged).
TEST_P(ChargeTest, JobCancelledAfterARestartIsRefundedAsBefore) {
  testutil::TempDir journal;
  const CString server = CJobDecisions::LocalServerName();
  auto startService = [&] {
    StartServer(0);
    decisions_->SetClientRequestService(server_.get());
    handler_ = std::make_unique<CJobTrapHandler>(trap_.get(), &lock_, decisions_);
    handler_->SetJournal(std::make_shared<DecisionJournal>(journal.file("decisions.journal"), server));
    handler_->Start();
  };
  auto stopService = [&] {
    handler_->Stop();
    server_->ForgetHandler(*handler_);
    server_->StopServer();
    server_.reset();
    handler_.reset();
  };
  handler_.reset();
  StartWorkstation(true, false);  // takes the requests; nobody answers
  for (const char* logJobs : {"1", "0"}) {
    SCOPED_TRACE(std::string("LogJobs ") + logJobs);
    ResetBalances();
    ws_->ClearRecords();
    Exec("DELETE FROM \"JobLog\"");
    Exec("UPDATE \"Printers\" SET \"PrintServer\" = '" + server + "', \"ClientAction\" = 1, \"AdvancedCounting\" = 0, "
         "\"CostSettings\" = 1, \"CostPerPage\" = 0.1, \"LogJobs\" = " + logJobs + ", \"TotalPagesPrinted\" = 0, "
         "\"TotalExpense\" = 0 WHERE \"Printer\" = '" + kPrinter + "'");
    startService();
    DWORD id = spooler_->StartJob(kPrinter, "alice", "Report", local_);
    spooler_->AppendData(id, "data");
    spooler_->EndSpooling(id);
    spooler_->UpdateJob(id, [](sp::JobInfo2& j) { j.totalPages = 5; });
    ASSERT_TRUE(CJob(kPrinter, id).ControlJob(sp::JOB_CONTROL_PAUSE));
    CJobTrapHandler::NewJob_Notify(nullptr, id, handler_.get());
    ASSERT_TRUE(ws_->WaitForRequests(1));
    ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 1; }));
    EXPECT_DOUBLE_EQ(User("alice").first, 9.5);

    stopService();
    startService();
    CJobTrapHandler::NewJob_Notify(nullptr, id, handler_.get());
    ASSERT_TRUE(ws_->WaitForRequests(2));
    ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 1; }));
    spooler_->UserDelete(id);
    server_->SweepPendingRequests();
    ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 0; }));
    auto [balance, pages] = User("alice");
    EXPECT_DOUBLE_EQ(balance, 10.0);
    EXPECT_EQ(pages, "0");
    if (std::string(logJobs) == "1") {
      EXPECT_EQ(Scalar("SELECT \"ZelJobState\" FROM \"JobLog\""), "5");
    }
    stopService();
  }
}

// The database refuses writes when a charged job waiting for its owner is cancelled: the job does
// not print, and its refund and row are kept as a refused charge is, with one event, then written
// once the database takes writes, after a restart too.
TEST_P(ChargeTest, RefusedRefundIsKeptAndGivenBackOnceWritesAreTaken) {
  testutil::TempDir journal;
  const CString server = CJobDecisions::LocalServerName();
  const bool pg = GetParam() == testdb::Kind::PostgreSQL;
  auto refuse = [&](bool on) {
    if (pg && on)
      Exec("CREATE OR REPLACE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
           "LANGUAGE plpgsql");
    for (const char* t : {"JobLog", "UserQuotas"}) {
      const std::string name = std::string("refuse_") + t;
      if (pg)
        Exec(on ? "CREATE TRIGGER " + name + " BEFORE UPDATE ON \"" + t + "\" FOR EACH ROW EXECUTE FUNCTION refuse_row()"
                : "DROP TRIGGER " + name + " ON \"" + t + "\"");
      else
        Exec(on ? "CREATE TRIGGER " + name + " BEFORE UPDATE ON \"" + t + "\" BEGIN SELECT RAISE(ABORT, 'refused'); END"
                : "DROP TRIGGER " + name);
    }
  };
  auto startService = [&] {
    StartServer(0);
    handler_ = std::make_unique<CJobTrapHandler>(trap_.get(), &lock_, decisions_);
    handler_->SetJournal(std::make_shared<DecisionJournal>(journal.file("decisions.journal"), server));
    handler_->Start();
  };
  handler_.reset();
  StartWorkstation(true, false);  // takes the request; nobody answers
  startService();
  auto job = PausedJob(local_, 260);
  Exec("UPDATE \"UserQuotas\" SET \"Balance\" = 9.5, \"TotalPagesPrinted\" = 6 WHERE \"UserName\" = 'alice'");
  job->m_lUserId = alice_;
  Ask(*job, 260, 1);
  ASSERT_TRUE(ws_->WaitForRequests(1));
  ASSERT_TRUE(WaitUntil([&] { return server_->PendingCount() == 1; }));

  refuse(true);
  const auto refusals = [&] {
    int n = 0;
    for (const auto& r : events_->Records()) n += r.eventId == kEvtDatabaseWriteFailed;
    return n;
  };
  spooler_->UserDelete(job->m_dwJobId);
  for (int i = 0; i < 3; ++i) server_->SweepPendingRequests();
  EXPECT_EQ(server_->PendingCount(), 0u);
  EXPECT_EQ(refusals(), 1);
  EXPECT_DOUBLE_EQ(User("alice").first, 9.5);

  // The service restarts before the database takes writes again.
  handler_->Stop();
  server_->ForgetHandler(*handler_);
  server_->StopServer();
  server_.reset();
  handler_.reset();
  refuse(false);
  startService();
  EXPECT_TRUE(WaitUntil([&] { return User("alice").first == 10.0; }, std::chrono::seconds(30)));
  EXPECT_EQ(User("alice").second, "0");
  EXPECT_EQ(JobState(260), "5");
  EXPECT_TRUE(WaitUntil([&] { return handler_->Journal().KeptFor(kPrinter).empty(); }));
}

// The database turns read-only while a job waits, and the printer's connection is opened again
// read-only: the reply's row is refused and the request stays pending, and so is the clean-up's
// decision at each of its passes, with one event for the outage. Once the database takes writes
// again the same reply decides the job, on a new connection rather than that one.
TEST_P(ChargeTest, ReplyRefusedByAReadOnlyDatabaseDecidesOnceItTakesWrites) {
  if (GetParam() != testdb::Kind::PostgreSQL) GTEST_SKIP() << "a database server only";
  StartWorkstation(true, false);
  ws_->Push(Answer::Accept());
  StartServer(1);
  auto job = PausedJob(local_, 250);
  db_->SetReadOnly(true);
  db_->SetReachable(false);
  db_->SetReachable(true);
  conn_.reset();
  const int failures = Count(Log(), "Error executing query for job ID");
  Ask(*job, 250, 1);
  ASSERT_TRUE(ws_->WaitForReplies(1));
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Error executing query for job ID") > failures; }));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("read-only transaction") != std::string::npos; }));
  EXPECT_EQ(server_->PendingCount(), 1u);
  // The event follows the log line.
  const auto refusals = [&] {
    int n = 0;
    for (const auto& r : events_->Records())
      if (r.eventId == kEvtDatabaseWriteFailed) ++n;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return refusals() >= 1; }));
  for (const auto& r : events_->Records())
    if (r.eventId == kEvtDatabaseWriteFailed) EXPECT_NE(r.text.find("read-only transaction"), std::string::npos) << r.text;
  EXPECT_EQ(refusals(), 1);
  for (int pass = 0; pass < 3; ++pass) server_->SweepPendingRequests();
  EXPECT_EQ(server_->PendingCount(), 1u);
  EXPECT_EQ(refusals(), 1);

  db_->SetReadOnly(false);
  ASSERT_EQ(ws_->SendText(ws_->Replies()[0].text, testclient::ReplyRoute::Pipe, "\\\\.\\pipe\\ZelSrvComPeer"), 0u);
  ASSERT_TRUE(Decided(250));
  EXPECT_EQ(JobState(250), "1");
  EXPECT_EQ(Outcomes(job->m_dwJobId), std::vector<std::string>{"resume"});
}

INSTANTIATE_TEST_SUITE_P(Db, ChargeTest, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer{});

}  // namespace
