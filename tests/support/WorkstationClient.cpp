/*
 * Plays the workstation side of the protocol with one thread per served channel and one
 * short-lived worker per accepted connection. A worker collects bytes up to a NUL, closes the
 * connection, and passes the text to Handle, which picks an answer from the script and sends it
 * over a new connection. The mutex m_ guards the script, the records, the worker list and the live
 * sockets, and each new record wakes the waiting tests through cv_. Start must precede serving,
 * and Stop ends the accept threads before it joins the workers. Queries and searches run on the
 * caller's thread and need no Start.
 */
#include "support/WorkstationClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/pipes/Resolver.h"

namespace testclient {
namespace {

namespace pipes = platform::pipes;
using platform::kErrorBadNetPath;
using platform::kErrorInvalidParameter;
using platform::kErrorMoreData;

constexpr std::size_t kMaxRequest = 1u << 20;  // more than any request; the rest is dropped
// QueryQuota stops asking for more once it holds this much, so an endless answer cannot keep it
// looping.
constexpr std::size_t kMaxQuotaAnswer = 64 * 1024;
constexpr int kConnectTimeoutMs = 2000;

bool ParseLoopback(const std::string& address, in_addr& out) {
  return inet_pton(AF_INET, address.c_str(), &out) == 1 && (ntohl(out.s_addr) >> 24) == 127;
}

bool IsLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

// The client never reaches a host that does not resolve to loopback.
DWORD CheckHost(const std::string& host) {
  // "." means this host and needs no lookup. Other names are judged by the address they resolve
  // to, not by their spelling.
  if (host == ".") return 0;
  in_addr a{};
  if (!platform::net::ResolveHost(host, a) || !IsLoopback(a)) return kErrorBadNetPath;
  return 0;
}

// Without a NUL the whole text is returned; hadNul lets the caller tell the two cases apart.
std::string UpToNul(const std::string& data, bool* hadNul = nullptr) {
  auto nul = data.find('\0');
  if (hadNul) *hadNul = nul != std::string::npos;
  return nul == std::string::npos ? data : data.substr(0, nul);
}

bool SendAll(int fd, const char* p, std::size_t size) {
  while (size) {
    // send may take only part of the data, so the loop advances by what was accepted. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a SIGPIPE that would end the test
    // process.
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ParseNumber(const std::string& s, int& out) {
  // strtol would read an empty string as 0 without setting errno, so it is refused first.
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  // "12x" fails because end stops at the x. The range test matters where long is wider than int,
  // since the cast would otherwise change the value.
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Answer

Answer Answer::Decline() {
  // reply stays true, so a refusal is still sent; NoAnswer is the one that stays silent.
  Answer a;
  a.ok = 0;
  return a;
}

Answer Answer::NoAnswer() {
  Answer a;
  a.reply = false;
  return a;
}

Answer Answer::Password(std::string password) {
  Answer a;
  a.userpsw = std::move(password);
  return a;
}

Answer Answer::User(std::string user, std::string password) {
  Answer a;
  a.user = std::move(user);
  a.userpsw = std::move(password);
  return a;
}

Answer Answer::Account(std::string name, std::string password) {
  Answer a;
  return a.WithAccount(std::move(name), std::move(password));
}

// Returns the same object so that calls can be chained, as in Answer::User("u",
// "p").WithAccount("a").WhenUid(3).
Answer& Answer::WithAccount(std::string name, std::string password) {
  project = std::move(name);
  projectpsw = std::move(password);
  return *this;
}

// Compared with the request's "error" field in TakeAnswer. Several conditions on one answer must
// all hold.
Answer& Answer::WhenError(int error) {
  whenError = error;
  return *this;
}

Answer& Answer::WhenUid(int id) {
  whenUid = id;
  return *this;
}

Answer& Answer::WhenAction(std::string requestAction) {
  whenAction = std::move(requestAction);
  return *this;
}

// With 0 the answer is still used up by the request it matches, but Handle's send loop runs no
// rounds.
Answer& Answer::Times(int n) {
  copies = n;
  return *this;
}

// Fills a local Answer and moves it to out only at the end, so a failed parse leaves the caller's
// object untouched. Words apply from left to right, and a later word overwrites an earlier one for
// the same field.
bool ParseAnswer(const std::string& text, Answer& out, std::string* why) {
  Answer a;
  std::size_t pos = 0;
  // The bound includes text.size(), so an empty text or a trailing comma yields one empty word,
  // which is rejected.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    std::string word = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    std::string key = word, value;
    if (auto eq = word.find('='); eq != std::string::npos) {
      key = word.substr(0, eq);
      value = word.substr(eq + 1);
    }
    int n = 0;
    bool good = true;
    if (key == "raw") {  // takes the rest, commas included
      // Skips the four characters of "raw=". In "uid=7,raw=a,b" pos is 6, so the text from index
      // 10, "a,b", is taken whole.
      a.rawText = text.substr(pos + 4);
      break;
    } else if (word == "accept") {
      a.ok = 1;
    } else if (word == "decline") {
      a.ok = 0;
    } else if (word == "none") {
      a.reply = false;
    } else if (key == "user") {
      a.user = value;
    } else if (key == "psw") {
      a.userpsw = value;
    } else if (key == "account") {
      a.project = value;
    } else if (key == "accpsw") {
      a.projectpsw = value;
    } else if (key == "action") {
      a.action = value;
    } else if (key == "when-action") {
      // From here on a number is parsed inside the condition. When it is bad, the branch is not
      // taken, no later key matches, and the final else rejects the word.
      a.whenAction = value;
    } else if (key == "ok" && (good = ParseNumber(value, n))) {
      a.ok = n;
    } else if (key == "uid" && (good = ParseNumber(value, n))) {
      a.uid = n;
    } else if (key == "copies" && (good = ParseNumber(value, n) && n >= 0)) {
      a.copies = n;
    } else if (key == "when-uid" && (good = ParseNumber(value, n))) {
      a.whenUid = n;
    } else if (key == "when-error" && (good = ParseNumber(value, n))) {
      a.whenError = n;
    } else if (key == "route" && value == "pipe") {
      a.route = ReplyRoute::Pipe;
    } else if (key == "route" && value == "tcp") {
      a.route = ReplyRoute::Tcp;
    } else if (key == "route" && value == "pipe-tcp") {
      a.route = ReplyRoute::PipeThenTcp;
    } else {
      good = false;
    }
    if (!good) {
      if (why) *why = "unknown or malformed word: " + word;
      return false;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  out = std::move(a);
  return true;
}

// Handle relies on the empty result: such a message gets no reply and uses up no script entry.
std::string ReplyActionFor(const std::string& requestAction) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"RequestJobConfirmation", "JobConfirmation"},
      {"RequestUserPswOnlyConfirmation", "UserPswOnlyConfirmation"},
      {"RequestUserPswConfirmation", "UserPswConfirmation"},
      {"RequestJobProjCode2", "ProjectCode2"},
      {"RequestJobProjCode3", "ProjectCode3"},
      {"RequestJobProjCode4", "ProjectCode4"},
  };
  for (auto& [req, rep] : kMap)
    if (requestAction == req) return rep;
  return {};
}

std::vector<Account> OfferedAccounts(const CClientMessage& request) {
  std::vector<Account> out;
  const auto& keys = request.m_asKeys;
  const auto& values = request.m_asValues;
  std::size_t i = 0;
  while (i < keys.size() && keys[i] != "project") ++i;
  // No "project" field, or one without a value, means no accounts are offered.
  if (i >= keys.size() || i >= values.size()) return out;
  int count = CClientMessage::ParseInt(values[i]);
  // An account field is its flag and its name; a name with "=" was cut there by the parser.
  for (++i; count > 0 && i < keys.size() && i < values.size(); ++i, --count) {
    // The first character is the flag and the rest is the name. After a count of 2, key "1alpha"
    // gives "alpha" with a password, and key "0b" with value "c" gives "b=c" without one. The list
    // ends early if fewer fields arrive than the count says.
    const std::string& key = keys[i];
    Account a;
    a.hasPassword = !key.empty() && key[0] != '0';
    a.name = key.empty() ? std::string() : key.substr(1);
    if (!values[i].empty()) a.name += "=" + values[i];
    out.push_back(std::move(a));
  }
  return out;
}

// ---------------------------------------------------------------- WorkstationClient

WorkstationClient::WorkstationClient(WorkstationConfig config) : config_(std::move(config)) {}

// The threads use this object's members and must be joined before those are destroyed.
WorkstationClient::~WorkstationClient() { Stop(); }

// Brings up the wake pipe, then the pipe, TCP and mailslot channels as configured. A failure part
// way calls Stop, which takes down the channels already running, so the caller never holds a
// half-started client.
DWORD WorkstationClient::Start() {
  in_addr bindAddr{}, serverAddr{};
  // serverAddress is checked even when replies go by pipe, but tcpAddress only when TCP is served.
  if ((config_.serveTcp && !ParseLoopback(config_.tcpAddress, bindAddr)) ||
      !ParseLoopback(config_.serverAddress, serverAddr))
    return kErrorInvalidParameter;
  {
    std::lock_guard l(m_);
    if (started_) return platform::kErrorAlreadyExists;
    // Set before any resource is made, because Stop returns at once while started_ is false and
    // would skip the cleanup of a failed start.
    started_ = true;
    stopping_ = false;
  }
  // Both TCP loops poll the read end of this pipe, so it has to exist before their threads do.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    Stop();
    return platform::Win32FromErrno(errno);
  }
  if (config_.servePipe) {
    pipeListener_ = std::make_unique<pipes::PipeListener>();
    if (DWORD err = pipeListener_->Listen(config_.pipeName, {})) {
      Stop();
      return err;
    }
    pipeThread_ = std::thread([this] { PipeAcceptLoop(); });
  }
  if (config_.serveTcp) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(config_.tcpPort);
    sa.sin_addr = bindAddr;
    int one = 1;
    // Lets a new client bind the port while connections of an earlier one are still in TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
      // The error is taken first, as close and Stop may change errno.
      DWORD err = errno == EADDRINUSE ? platform::kErrorAlreadyExists : platform::Win32FromErrno(errno);
      if (fd >= 0) close(fd);
      Stop();
      return err;
    }
    socklen_t len = sizeof sa;
    // Reads the port back, since a configured port of 0 is replaced by one the kernel chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    boundTcpPort_ = ntohs(sa.sin_port);
    tcpFd_ = fd;
    tcpThread_ = std::thread([this] { TcpAcceptLoop(); });
  }
  if (config_.serveMailslot) {
    mailslot_ = std::make_unique<pipes::Mailslot>();
    // Short read time-out: the loop looks at the stop flag between reads.
    if (DWORD err = mailslot_->Create("\\\\.\\mailslot\\ZelClientBroadcast", 1024, 100)) {
      Stop();
      return err;
    }
    mailslotThread_ = std::thread([this] { MailslotLoop(); });
  }
  return 0;
}

// Shuts down in a fixed order: raise the flag, wake the accept loops and join them, then join the
// workers, and only then free the listeners and descriptors those threads were using. A second
// call finds started_ false and returns.
void WorkstationClient::Stop() {
  {
    std::lock_guard l(m_);
    if (!started_) return;
    stopping_ = true;
    // shutdown makes a blocked poll or recv in ServeTcp return, while the worker stays the one
    // that closes the socket. ServeTcp removes and closes under the same lock, so a number in this
    // list cannot belong to a reused descriptor.
    for (int fd : liveFds_) shutdown(fd, SHUT_RDWR);
  }
  if (pipeListener_) pipeListener_->Stop();
  // One byte is enough for all pollers: nobody reads it, so the pipe stays readable until it is
  // closed below.
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!write(wake_[1], &b, 1);
  }
  for (auto* t : {&pipeThread_, &tcpThread_, &mailslotThread_})
    if (t->joinable()) t->join();
  // The list is moved out and joined without the lock, because a worker needs m_ to store its
  // records and would otherwise deadlock with this thread. No worker can be added now, as the
  // accept loops are gone.
  std::vector<Worker> workers;
  {
    std::lock_guard l(m_);
    // Connections accepted just before the stop flag was seen.
    for (int fd : liveFds_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
  pipeListener_.reset();
  mailslot_.reset();
  if (tcpFd_ >= 0) close(tcpFd_);
  tcpFd_ = -1;
  for (int& f : wake_) {
    if (f >= 0) close(f);
    f = -1;
  }
  std::lock_guard l(m_);
  // Cleared last, so a Start during the shutdown is refused with kErrorAlreadyExists instead of
  // mixing with it.
  started_ = false;
}

void WorkstationClient::StartWorker(std::function<void()> work) {
  std::lock_guard l(m_);
  // Finished workers are collected whenever a new one starts, which keeps the list from growing
  // with every connection of a long test.
  ReapLocked();
  // Shared between the list entry and the thread. It is set after the work has returned, when the
  // thread no longer needs m_.
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        *done = true;
                      }),
                      done});
}

// The caller holds m_. Joining under the lock cannot deadlock, because a worker whose flag is set
// has finished its work and takes no more locks.
void WorkstationClient::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkstationClient::PipeAcceptLoop() {
  for (;;) {
    std::unique_ptr<pipes::Pipe> pipe;
    DWORD err = pipeListener_->Accept(pipe);
    if (err == pipes::kErrorOperationAborted) return;
    // Other accept errors are retried unless a stop is under way.
    if (err) {
      std::lock_guard l(m_);
      if (stopping_) return;
      continue;
    }
    // std::function needs a copyable callable, which a captured unique_ptr would prevent. The raw
    // pointer carries ownership into the worker, where a unique_ptr takes it back.
    auto* raw = pipe.release();
    StartWorker([this, raw] { ServePipe(std::unique_ptr<pipes::Pipe>(raw)); });
  }
}

void WorkstationClient::TcpAcceptLoop() {
  for (;;) {
    // Waits without a time-out on the listener and the wake pipe together, so the thread sleeps
    // until a connection or Stop arrives.
    pollfd p[2] = {{tcpFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int c = accept4(tcpFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    {
      // The flag test and the registration share one lock: either Stop finds the socket in
      // liveFds_, or this loop sees the flag and closes the socket itself.
      std::lock_guard l(m_);
      if (stopping_) {
        close(c);
        return;
      }
      liveFds_.push_back(c);
    }
    StartWorker([this, c] { ServeTcp(c); });
  }
}

void WorkstationClient::MailslotLoop() {
  char buf[1024];
  for (;;) {
    {
      std::lock_guard l(m_);
      if (stopping_) return;
    }
    DWORD n = 0;
    DWORD err = mailslot_->Read(buf, sizeof buf, &n);
    if (err == platform::kErrorInvalidHandle) return;
    // Includes the read time-out, after which the stop flag is looked at again.
    if (err) continue;
    ServerAnnouncement a;
    a.text = UpToNul(std::string(buf, n));
    // "1|SRV" gives server "SRV". Other texts are recorded too, with server left empty.
    if (a.text.rfind("1|", 0) == 0) a.server = a.text.substr(2);
    std::lock_guard l(m_);
    announcements_.push_back(std::move(a));
    cv_.notify_all();
  }
}

// Reads messages until one contains a NUL, the size limit is passed or the read fails. A text cut
// short without a NUL is still handled, and one with no bytes at all leaves no record.
void WorkstationClient::ServePipe(std::unique_ptr<pipes::Pipe> pipe) {
  pipe->SetReadTimeout(config_.readTimeoutMs);
  ReceivedRequest req;
  req.channel = Channel::Pipe;
  std::string data;
  std::vector<char> buf(64 * 1024);
  std::size_t message = 0;
  for (;;) {
    DWORD got = 0;
    DWORD err = pipe->Read(buf.data(), static_cast<DWORD>(buf.size()), &got);
    // The NUL search starts here, so earlier bytes are not scanned again.
    std::size_t before = data.size();
    data.append(buf.data(), got);
    message += got;
    if (data.size() > kMaxRequest) break;
    // The message is larger than the buffer, so its size keeps adding up. A 70000-byte message
    // comes as 65536 and then 4464 bytes and is recorded as one write of 70000.
    if (err == kErrorMoreData) continue;
    if (err) break;  // closed by the sender, silent too long, or stopped
    req.writes.push_back(message);
    message = 0;
    if (data.find('\0', before) != std::string::npos) break;
  }
  // The connection is closed before the answer is sent, since replies travel over a connection of
  // their own.
  pipe->Close();
  if (data.empty()) return;
  req.text = UpToNul(data, &req.nulTerminated);
  Handle(std::move(req));
}

void WorkstationClient::ServeTcp(int fd) {
  std::string data;
  char buf[16 * 1024];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A readTimeoutMs of 0 becomes -1, which poll takes as no limit. The time restarts with each
    // piece received.
    int rc = poll(p, 2, static_cast<int>(config_.readTimeoutMs ? config_.readTimeoutMs : -1));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0 || p[1].revents) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t before = data.size();
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxRequest || data.find('\0', before) != std::string::npos) break;
  }
  {
    // Removing and closing happen in one locked step, so Stop cannot call shutdown on a number the
    // kernel has already given to another socket.
    std::lock_guard l(m_);
    std::erase(liveFds_, fd);
    close(fd);
  }
  if (data.empty()) return;
  ReceivedRequest req;
  req.channel = Channel::Tcp;
  req.text = UpToNul(data, &req.nulTerminated);
  Handle(std::move(req));
}

// Takes the first entry whose set conditions all match and removes it. With a script of WhenUid(7)
// followed by an unconditional answer, a request with uid 5 takes the second entry and the first
// keeps waiting for uid 7.
Answer WorkstationClient::TakeAnswer(const CClientMessage& request) {
  std::lock_guard l(m_);
  std::string action = request.Value("action");
  for (auto it = script_.begin(); it != script_.end(); ++it) {
    if (it->whenAction && *it->whenAction != action) continue;
    if (it->whenUid && *it->whenUid != request.m_nUid) continue;
    if (it->whenError && *it->whenError != request.IntValue("error")) continue;
    Answer a = std::move(*it);
    script_.erase(it);
    return a;
  }
  // Read under the lock because SetDefaultAnswer may replace it while workers run. It is copied,
  // not used up.
  return config_.defaultAnswer;
}

// Runs on the worker's thread. The lock is held only for taking the answer and storing records,
// not while sending, so a slow peer does not block other workers or the test.
void WorkstationClient::Handle(ReceivedRequest req) {
  req.message.Parse(req.text);
  std::string action = req.message.Value("action");
  req.popup = action == "PopupMessage";
  std::string replyAction = ReplyActionFor(action);
  if (!replyAction.empty()) {
    Answer answer = TakeAnswer(req.message);
    if (answer.reply) {
      CClientMessage reply;
      // The script may override the action and uid to produce a mismatched reply; otherwise both
      // follow from the request.
      reply.m_sReplyAction = answer.action.value_or(replyAction);
      reply.m_nUid = answer.uid.value_or(req.message.m_nUid);
      reply.m_nOk = answer.ok;
      reply.m_sReplyUser = answer.user;
      reply.m_sUserPsw = answer.userpsw;
      reply.m_sProject = answer.project;
      reply.m_sProjectPsw = answer.projectpsw;
      std::string text = answer.rawText ? *answer.rawText : reply.FormatReply();
      // A configured reply pipe wins over the one the request names in "respsrv".
      std::string path = config_.replyPipe.empty() ? req.message.Value("respsrv") : config_.replyPipe;
      for (int i = 0; i < answer.copies; ++i) {
        SentReply sent;
        sent.uid = req.message.m_nUid;
        sent.text = text;
        DWORD err = SendOne(text, answer.route.value_or(config_.route), path, sent);
        if (!err) ++req.repliesSent;
        std::lock_guard l(m_);
        replies_.push_back(std::move(sent));
        cv_.notify_all();
      }
    }
  }
  // The request is stored after its replies, so once WaitForRequests has seen it, repliesSent is
  // final and its replies are in the list.
  std::lock_guard l(m_);
  requests_.push_back(std::move(req));
  cv_.notify_all();
}

DWORD WorkstationClient::SendOne(const std::string& text, ReplyRoute route, const std::string& pipePath,
                                 SentReply& record) {
  std::string bytes = text;
  // The NUL that ends a message on the wire is added here, so the recorded text does not contain
  // it.
  bytes.push_back('\0');
  DWORD err = kErrorInvalidParameter;
  if (route != ReplyRoute::Tcp) {
    record.channel = Channel::Pipe;
    record.target = pipePath;
    err = pipePath.empty() ? kErrorInvalidParameter : SendPipe(pipePath, bytes);
    // A pipe failure falls through to TCP only for PipeThenTcp. The record then describes the TCP
    // attempt in place of the pipe one.
    if (!err || route == ReplyRoute::Pipe) {
      record.error = err;
      return err;
    }
  }
  record.channel = Channel::Tcp;
  err = SendTcp(bytes, record.target);
  record.error = err;
  return err;
}

DWORD WorkstationClient::SendPipe(const std::string& path, const std::string& bytes) {
  pipes::PipePath p;
  if (!pipes::ParsePipePath(path, p)) return kErrorInvalidParameter;
  // A path that names a host must pass the loopback check before the pipe is opened.
  if (!p.local)
    if (DWORD err = CheckHost(p.host)) return err;
  std::unique_ptr<pipes::Pipe> pipe;
  if (DWORD err = pipes::Pipe::Open(path, pipe)) return err;
  DWORD written = 0;
  DWORD err = pipe->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &written);
  pipe->Close();
  return err;
}

DWORD WorkstationClient::SendTcp(const std::string& bytes, std::string& target) {
  in_addr server{};
  if (!ParseLoopback(config_.serverAddress, server)) return kErrorInvalidParameter;
  target = config_.serverAddress + ":" + std::to_string(config_.serverPort);
  // Non-blocking for the connect only, so that the wait for an unresponsive server can be limited.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return platform::Win32FromErrno(errno);
  // Replies leave from the workstation's own address, as they would from its host.
  in_addr own{};
  if (config_.serveTcp && ParseLoopback(config_.tcpAddress, own)) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr = own;
    // The source port is left 0 for the kernel to choose; only the address matters here.
    bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(config_.serverPort);
  sa.sin_addr = server;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int err = rc == 0 ? 0 : errno;
  // The connect is still running. The socket turning writable says only that it ended, and
  // SO_ERROR tells how; no event within 2000 ms counts as ETIMEDOUT.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    socklen_t len = sizeof err;
    if (poll(&p, 1, kConnectTimeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = ETIMEDOUT;
  }
  if (err) {
    close(fd);
    return platform::Win32FromErrno(err);
  }
  // Back to blocking mode, since SendAll treats EAGAIN as a failure.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  bool ok = SendAll(fd, bytes.data(), bytes.size());
  shutdown(fd, SHUT_WR);
  close(fd);
  return ok ? 0 : platform::kErrorBrokenPipe;
}

// ---------------------------------------------------------------- what the client sends itself

QuotaResult WorkstationClient::QueryQuota(const std::string& user, const std::string& pipePath) {
  QuotaResult result;
  // An empty argument selects the configured quota pipe.
  const std::string& path = pipePath.empty() ? config_.quotaPipe : pipePath;
  pipes::PipePath p;
  if (!pipes::ParsePipePath(path, p)) {
    result.error = kErrorInvalidParameter;
    return result;
  }
  if (!p.local && (result.error = CheckHost(p.host))) return result;
  CClientMessage query;
  query.m_sReplyAction = "RequestUserQuota";
  query.m_sReplyUser = user;
  std::string bytes = query.FormatReply();
  bytes.push_back('\0');
  std::unique_ptr<pipes::Pipe> pipe;
  if ((result.error = pipes::Pipe::Open(path, pipe))) return result;
  DWORD written = 0;
  if ((result.error = pipe->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &written))) return result;
  pipe->SetReadTimeout(config_.readTimeoutMs);
  std::string data;
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    DWORD err = pipe->Read(buf, sizeof buf, &got);
    data.append(buf, got);
    // Reads on while the current message has more. With a buffer of 8192 bytes, eight full reads
    // reach the 65536 limit; the loop then stops and keeps what it has, with error 0.
    if (err == kErrorMoreData && data.size() < kMaxQuotaAnswer) continue;
    result.error = err == kErrorMoreData ? 0 : err;
    break;
  }
  pipe->Close();
  // Done after a failed read too, so the caller can see whatever part arrived next to the error.
  result.text = UpToNul(data);
  result.message.Parse(result.text);
  return result;
}

DWORD WorkstationClient::SendText(const std::string& text, ReplyRoute route, const std::string& pipePath) {
  // The record is local and dropped: texts sent this way do not appear in Replies or count for
  // WaitForReplies.
  SentReply record;
  record.text = text;
  return SendOne(text, route, pipePath.empty() ? config_.replyPipe : pipePath, record);
}

DWORD WorkstationClient::SearchServers(const std::string& host) {
  if (host == "*") return kErrorInvalidParameter;  // a broadcast would leave loopback
  if (DWORD err = CheckHost(host)) return err;
  std::string text = "0|" + config_.computerName;
  // "0|" takes two bytes, so a computer name longer than 252 characters is cut.
  if (text.size() > 254) text.resize(254);  // with its NUL at most 255 bytes
  text.push_back('\0');
  return pipes::WriteMailslot("\\\\" + host + "\\mailslot\\ZelServerBroadcast", text.data(),
                              static_cast<DWORD>(text.size()));
}

// ---------------------------------------------------------------- records

void WorkstationClient::Push(Answer answer) {
  std::lock_guard l(m_);
  // May be called while serving; a request already being handled may have taken its answer before
  // this one arrives.
  script_.push_back(std::move(answer));
}

void WorkstationClient::SetDefaultAnswer(Answer answer) {
  std::lock_guard l(m_);
  config_.defaultAnswer = std::move(answer);
}

std::size_t WorkstationClient::PendingAnswers() const {
  std::lock_guard l(m_);
  return script_.size();
}

std::vector<ReceivedRequest> WorkstationClient::Requests() const {
  // The accessors return copies made under the lock, so a test can walk the result while workers
  // keep adding records.
  std::lock_guard l(m_);
  return requests_;
}

std::vector<std::string> WorkstationClient::Popups() const {
  std::lock_guard l(m_);
  std::vector<std::string> out;
  for (auto& r : requests_)
    if (r.popup) out.push_back(r.message.Value("user"));
  return out;
}

std::vector<SentReply> WorkstationClient::Replies() const {
  std::lock_guard l(m_);
  return replies_;
}

std::vector<ServerAnnouncement> WorkstationClient::Announcements() const {
  std::lock_guard l(m_);
  return announcements_;
}

template <class T>
bool WorkstationClient::WaitFor(const std::vector<T>& list, std::size_t n, std::chrono::milliseconds timeout) {
  // The list is a member guarded by m_, so its size is read only with the lock held. All three
  // lists share cv_, which is why writers notify all waiters and each checks its own count.
  std::unique_lock l(m_);
  return cv_.wait_for(l, timeout, [&] { return list.size() >= n; });
}

bool WorkstationClient::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
  return WaitFor(requests_, n, timeout);
}

bool WorkstationClient::WaitForReplies(std::size_t n, std::chrono::milliseconds timeout) {
  return WaitFor(replies_, n, timeout);
}

bool WorkstationClient::WaitForAnnouncements(std::size_t n, std::chrono::milliseconds timeout) {
  return WaitFor(announcements_, n, timeout);
}

// Later waits count from zero again. The script and the default answer stay, and a request still
// being handled is recorded after the clearing.
void WorkstationClient::ClearRecords() {
  std::lock_guard l(m_);
  requests_.clear();
  replies_.clear();
  announcements_.clear();
}

}  // namespace testclient
