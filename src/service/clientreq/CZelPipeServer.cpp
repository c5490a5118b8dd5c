#include "service/clientreq/CZelPipeServer.h"

#include "service/clientreq/NetMessenger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <random>

#include "db/CJobLogSet.h"
#include "db/CProjectSet.h"
#include "db/CUsersSet.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/ScopedTransaction.h"
#include "platform/odbc/SqlText.h"
#include "platform/pipes/Mailslot.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/pipes/Resolver.h"
#include "platform/spooler/Spooler.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/kit/DebugLog.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/ServiceUtil.h"
#include "service/printer/TickClock.h"

namespace sp = platform::spooler;

namespace {

constexpr DWORD kMaxPeerMessage = 8192;
constexpr std::size_t kPipeChunk = 32768;

struct RequestKind {
  int value;
  const char* request;
  const char* fallback;
  bool accounts;
};

// The request and fallback answer for the low four bits of a printer's ClientAction.
const RequestKind* KindFor(long clientAction) {
  static const RequestKind kinds[] = {
      {1, "RequestJobConfirmation", "JobConfirmation", false},
      {2, "RequestUserPswOnlyConfirmation", "UserConfirmationNoClient", false},
      {3, "RequestUserPswConfirmation", "UserConfirmationNoClient", false},
      {4, "RequestJobProjCode2", "JobConfirmation", true},
      {5, "RequestJobProjCode2", "JobConfirmation", true},
      {6, "RequestJobProjCode3", "UserConfirmationNoClient", true},
      {7, "RequestJobProjCode4", "UserConfirmationNoClient", true},
  };
  for (const auto& k : kinds)
    if (k.value == (clientAction & 15)) return &k;
  return nullptr;
}

// The whole host name: workstations reply to the pipe it names and find the server by it, and this
// system's host names are not cut to 15 characters, so a shortened name would reach nobody.
CString ServerName() {
  CString name = GetComputerNameString(FALSE);
  if (name.rfind("\\\\", 0) == 0) name.erase(0, 2);
  return name;
}

// Stand-in for an empty password. It starts with a control byte no password can be typed with,
// so no stored password matches it, and the rest is not predictable.
CString EmptyPasswordStandIn() {
  static std::mutex m;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard l(m);
  CString s = "\x01";
  std::uniform_int_distribution<int> letter(0, 25);
  for (int i = 0; i < 16; ++i) s += static_cast<char>('a' + letter(gen));
  return s;
}

// The submission time in local time, in the date or time form of the locale the environment names
// (the process itself keeps the C locale for the numbers it writes).
CString LocalForm(std::int64_t submitted, const char* format) {
  std::time_t t = static_cast<std::time_t>(submitted);
  std::tm local{};
  localtime_r(&t, &local);
  char text[128] = {0};
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) {
    std::strftime(text, sizeof text, format, &local);
  } else {
    strftime_l(text, sizeof text, format, &local, loc);
    freelocale(loc);
  }
  return text;
}

enum Reply { kNone, kJobConfirmation, kProjectCode2, kProjectCode3, kProjectCode4, kUserPswOnly, kUserPsw, kNoClient };

Reply ReplyKind(const CString& action) {
  if (action == "JobConfirmation") return kJobConfirmation;
  if (action == "ProjectCode2") return kProjectCode2;
  if (action == "ProjectCode3") return kProjectCode3;
  if (action == "ProjectCode4") return kProjectCode4;
  if (action == "UserPswOnlyConfirmation") return kUserPswOnly;
  if (action == "UserPswConfirmation") return kUserPsw;
  if (action == "UserConfirmationNoClient") return kNoClient;
  return kNone;
}

// The reply as the debug log shows it: passwords are not written to a log file.
CString MaskPasswords(const CString& text) {
  CString out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t bar = text.find('|', start);
    std::string_view field(text.data() + start, (bar == CString::npos ? text.size() : bar) - start);
    for (std::string_view key : {"userpsw=", "projectpsw="}) {
      if (field.substr(0, key.size()) == key && field.size() > key.size()) {
        out.append(key);
        out += "***";
        field = {};
        break;
      }
    }
    out.append(field);
    if (bar == CString::npos) break;
    out += '|';
    start = bar + 1;
  }
  return out;
}

// The uid of a user name on this computer.
bool UidOfUser(const CString& name, uid_t& uid) {
  if (name.empty()) return false;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  uid = found->pw_uid;
  return true;
}

CString NameOfUid(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return {};
  return found->pw_name;
}

// A workstation name that is this computer: a job printed here.
bool IsThisComputer(const CString& host) {
  return platform::net::IsThisComputer(host) || strcasecmp(host.c_str(), ServerName().c_str()) == 0;
}

// Root, or the owner of the job.
bool IsOwnerOrRoot(uid_t uid, const CString& owner) {
  uid_t ownerUid;
  return uid == 0 || (UidOfUser(owner, ownerUid) && ownerUid == uid);
}

ReplyOrigin OriginOf(const CPipeConnection& connection) {
  ReplyOrigin origin;
  gid_t gid;
  if (connection.GatewayOrigin(origin.address)) {
    origin.kind = ReplyOrigin::Host;
    origin.here = connection.GatewayPeerOwner(origin.uid);
  } else if (connection.PeerCredentials(origin.uid, gid)) {
    origin.kind = ReplyOrigin::LocalUser;
  } else {
    origin.kind = ReplyOrigin::Host;  // an address nobody asked: never taken
    origin.address.s_addr = htonl(INADDR_NONE);
  }
  return origin;
}

// What an account's page total grows by for a job: its pages times copies, or on a printer that
// charges by length the length printed (the job-log row's figures).
std::int64_t AccountUnits(int printerType, const CJob& job) {
  if (printerType != 0 && printerType != 2) {
    const double length = static_cast<double>(job.m_dwPages) * job.m_dPaperLength * job.m_dwCopies;
    if (!(length > 0)) return 0;
    return static_cast<std::int64_t>(std::min(length, 2147483647.0));
  }
  return static_cast<std::int64_t>(job.m_dwPages) * job.m_dwCopies;
}

}  // namespace

CZelPipeServer::CZelPipeServer(ZelPipeOptions options) : m_options(std::move(options)) {
  m_config.SetDataSource("ODBC;" + m_options.connect);
  m_tcpPlaces = std::make_unique<platform::pipes::FairPlaces>(
      static_cast<std::size_t>(std::max(1, m_options.maxTcpReaders)),
      static_cast<std::size_t>(std::max(1, m_options.maxConnectionsPerAddress)));
}

CZelPipeServer::~CZelPipeServer() {
  StopServer();
  Stop();
}

void CZelPipeServer::StartServer() {
  {
    std::lock_guard l(m_workerLock);
    m_bStopping = false;
  }
  m_bStopFlag = 0;
  SetReadTimeout(m_options.pipeReadTimeoutMs);
  SetMaxConnections(m_options.maxPipeConnections);
  SetMaxConnectionsPerUser(m_options.maxPipeConnectionsPerUser);
  Start(m_options.peerPipe);
  platform::pipes::PipePath path;
  if (!m_gateway && !m_options.peerGatewayAddresses.empty() && platform::pipes::ParsePipePath(m_options.peerPipe, path)) {
    // Only the peer pipe is reachable through it; replies carry no secret, as over TCP.
    auto gateway = std::make_unique<platform::pipes::PipeGateway>();
    gateway->SetIdleTimeout(m_options.pipeReadTimeoutMs);
    gateway->SetMaxPerAddress(static_cast<std::size_t>(std::max(1, m_options.maxConnectionsPerAddress)));
    if (DWORD err = gateway->Start(m_options.peerGatewayAddresses, m_options.peerGatewayPort, {path.name},
                                   static_cast<std::size_t>(std::max(1, m_options.maxTcpReaders))))
      DebugLog("ERROR: CZelPipeServer::StartServer - no peer pipe gateway on port %d (%d)",
               static_cast<int>(m_options.peerGatewayPort), static_cast<int>(err));
    else
      m_gateway = std::move(gateway);
  }
  if (!m_sweepThread.joinable()) m_sweepThread = std::thread([this] { SweepThread(); });
}

void CZelPipeServer::StopServer() {
  {
    std::lock_guard l(m_workerLock);
    m_bStopping = true;
  }
  m_bStopFlag = 1;
  m_stopEvent.notify_all();
  if (m_wake[1] >= 0) {
    char b = 1;
    (void)!::write(m_wake[1], &b, 1);
  }
  // A silent TCP peer cannot hold a reader up.
  m_tcpPlaces->ShutdownAll();
  if (m_gateway) m_gateway->Stop();
  m_gateway.reset();
  Stop();
  if (m_sweepThread.joinable()) m_sweepThread.join();
  if (m_tcpThread.joinable()) m_tcpThread.join();
  if (m_mailslotThread.joinable()) m_mailslotThread.join();
  for (int& fd : m_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ReapWorkers(true);
  std::lock_guard l(m_pendingLock);
  m_pending.clear();
}

bool CZelPipeServer::StartWorker(std::function<void()> work) {
  std::lock_guard l(m_workerLock);
  if (m_bStopping) return false;
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker w;
  w.done = done;
  w.thread = std::thread([work = std::move(work), done] {
    work();
    done->store(true);
  });
  m_workers.push_back(std::move(w));
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = m_workers.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

void CZelPipeServer::ReapWorkers(bool all) {
  std::list<Worker> take;
  {
    std::lock_guard l(m_workerLock);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if (all || it->done->load()) {
        take.push_back(std::move(*it));
        it = m_workers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : take) w.thread.join();
}

// ---------------------------------------------------------------------------------------------
// Requests

void CZelPipeServer::RequestClientAction(CJobTrapHandler& handler, int jobLogId, long clientAction, CJob& job,
                                         CProjectSet& accounts, const char* balance, const char* newBalance,
                                         int timeout, int printerType) {
  const RequestKind* kind = KindFor(clientAction);
  if (!kind) return;
  auto request = std::make_shared<CClientRequest>(*this, handler, job);
  request->m_dwUid = NewUid();
  request->m_lClientAction = clientAction;
  request->m_nJobLogID = jobLogId;
  request->m_nPrinterType = printerType;

  const JOB_INFO_2& info = job.GetJobInfo();
  CClientMessage& msg = request->m_message;
  msg.m_sAction = kind->request;
  msg.m_sReplyAction = kind->fallback;
  msg.m_sRespSrv = ServerName();
  msg.m_sDate = LocalForm(info.submitted, "%x");
  msg.m_sTime = LocalForm(info.submitted, "%X");
  msg.m_sDoc = info.document;
  msg.m_sPrinter = info.printerName;
  msg.m_sUser = info.userName;
  msg.m_sCost = FormatCurrency(job.m_dCost);
  msg.m_sUserBalance = balance ? balance : "";
  msg.m_sNewBalance = newBalance ? newBalance : "";
  msg.m_nUid = static_cast<int>(request->m_dwUid);
  msg.m_nError = 0;
  msg.m_nTimeout = timeout;
  msg.m_nType = job.m_bColor;
  // The size shown is held inside the field: a huge or hostile count neither wraps nor overflows.
  if (printerType == 1) {
    msg.m_nPType = 1;
    const double length = static_cast<double>(job.m_dwPages) * job.m_dPaperLength * job.m_dwCopies;
    msg.m_nSize = length > 0 ? static_cast<int>(std::min(length, 2147483647.0)) : 0;
  } else {
    msg.m_nPType = 0;
    msg.m_nSize = static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(job.m_dwPages) * job.m_dwCopies, 2147483647u));
  }
  msg.m_nMetric = IsMetricLocale() ? 1 : 0;
  if (kind->accounts) {
    msg.m_nAdd = (clientAction & 0x10) ? 1 : 0;
    try {
      const std::vector<std::string>& names = accounts.GetAccountNames();
      const std::vector<std::string>& passwords = accounts.AccountPasswords();
      for (std::size_t i = 0; i < names.size(); ++i) {
        msg.m_asProjects.push_back(names[i]);
        msg.m_awProjectPsw.push_back(i < passwords.size() && !passwords[i].empty() ? 1 : 0);
      }
    } catch (const odbc::DbException& e) {
      DebugLog("%s", FormatDbException("RequestClientAction", e).c_str());
    }
  }
  StartWorker([this, request] { SendToClientThread(request); });
  DebugLog("  CJobTrapHandler::RequestClientAction - %d - Client request sent to %s", static_cast<int>(job.m_dwJobId),
           request->m_sClientHost.c_str());
}

void CZelPipeServer::SendToClientThread(std::shared_ptr<CClientRequest> request) {
  AddRequest(request);
  if (DeliverRequest(*request)) return;
  request->m_bUnreachable = true;
  CClientMessage fallback;
  fallback.m_sReplyAction = request->m_message.m_sReplyAction;
  fallback.m_nUid = static_cast<int>(request->m_dwUid);
  fallback.m_nOk = 1;
  ProcessResponse(fallback.FormatReply(), nullptr);
}

bool CZelPipeServer::DeliverRequest(CClientRequest& request) {
  CString text = request.m_message.FormatRequest();
  DebugLog("  CZelPipeServer::SendToClientThread - sending to: %s", request.m_sClientPipe.c_str());
  DebugLog("  CZelPipeServer::SendToClientThread - message: %s", text.substr(0, 100).c_str());
  DebugLog("  CZelPipeServer::SendToClientThread - return server: %s", request.m_message.m_sRespSrv.c_str());
  DebugLog("  CZelPipeServer::SendToClientThread - id: %d", static_cast<int>(request.m_dwUid));
  const CString& owner = request.m_job.GetJobInfo().userName;
  try {
    CPipeConnection pipe;
    pipe.Open(request.m_sClientPipe);
    uid_t uid = 0;
    const bool here = pipe.PeerOwner(uid);
    if (!MayReceive(request.m_sClientHost, owner, here, uid)) {
      DebugLog("  CZelPipeServer::SendToClientThread - %s is served by user %d here, not by %s: not sent",
               request.m_sClientPipe.c_str(), here ? static_cast<int>(uid) : -1, owner.c_str());
      throw platform::kErrorAccessDenied;
    }
    for (std::size_t pos = 0; pos < text.size(); pos += kPipeChunk) {
      std::size_t n = std::min(kPipeChunk, text.size() - pos);
      pipe.Write(text.data() + pos, static_cast<DWORD>(n));
    }
    const char zeros[4] = {0, 0, 0, 0};
    pipe.Write(zeros, 4);
    pipe.Close();
    return true;
  } catch (DWORD error) {
    DebugLog("  CZelPipeServer::SendToClientThread - Pipe opening pipe %s failed with error code %d",
             request.m_sClientPipe.c_str(), static_cast<int>(error));
  }
  return SendTcp(request.m_sClientHost, text, owner);
}

bool CZelPipeServer::MayReceive(const CString& host, const CString& owner, bool here, uid_t uid) {
  if (!here) return !IsThisComputer(host);
  return uid == geteuid() || IsOwnerOrRoot(uid, owner);
}

bool CZelPipeServer::SendTcp(const CString& host, const CString& text, const CString& owner) {
  in_addr address{};
  if (host.empty() || !platform::net::ResolveHost(host, address)) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_options.clientTcpPort);
  to.sin_addr = address;
  bool ok = false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(m_options.connectTimeoutMs)) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
    }
  }
  if (r == 0) {
    uid_t uid = 0;
    const bool here = platform::pipes::TcpPeerOwner(fd, uid);
    if (!MayReceive(host, owner, here, uid)) {
      DebugLog("  CZelPipeServer::SendTcp - port %d of %s is served by user %d here, not by %s: not sent",
               static_cast<int>(m_options.clientTcpPort), host.c_str(), here ? static_cast<int>(uid) : -1,
               owner.c_str());
      r = -1;
    }
  }
  if (r == 0) {
    // The whole text with its NUL; the socket is non-blocking, so wait for room between sends.
    std::size_t size = text.size() + 1, sent = 0;
    ok = true;
    while (sent < size) {
      ssize_t n = ::send(fd, text.c_str() + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
          ::poll(&p, 1, static_cast<int>(m_options.connectTimeoutMs)) == 1)
        continue;
      if (n < 0 && errno == EINTR) continue;
      ok = false;
      break;
    }
    if (ok) ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
  return ok;
}

DWORD CZelPipeServer::NewUid() {
  // Each uid on its own from the system's generator: one request's uid says nothing about the
  // next, so nobody can decide a job by guessing it.
  for (;;) {
    DWORD uid = 0;
    if (getrandom(&uid, sizeof uid, 0) != static_cast<ssize_t>(sizeof uid)) {
      std::random_device rd;
      uid = static_cast<DWORD>(rd());
    }
    if (uid != 0 && !FindRequest(uid)) return uid;
  }
}

bool CZelPipeServer::ReplyAllowed(const CClientRequest& request, const ReplyOrigin& origin) {
  switch (origin.kind) {
    case ReplyOrigin::Service:
      return true;
    case ReplyOrigin::LocalUser:
      return IsOwnerOrRoot(origin.uid, request.m_job.GetJobInfo().userName);
    case ReplyOrigin::Host: {
      // A job printed here is answered on the local pipe, where the kernel says who answers.
      if (IsThisComputer(request.m_sClientHost)) return false;
      if (origin.here && !IsOwnerOrRoot(origin.uid, request.m_job.GetJobInfo().userName)) return false;
      in_addr asked{};
      return platform::net::ResolveHost(request.m_sClientHost, asked) && asked.s_addr == origin.address.s_addr;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The pending list

std::shared_ptr<CClientRequest> CZelPipeServer::FindRequest(DWORD uid) {
  std::lock_guard l(m_pendingLock);
  for (auto& r : m_pending)
    if (r && r->m_dwUid == uid) return r;
  return nullptr;
}

void CZelPipeServer::AddRequest(std::shared_ptr<CClientRequest> request) {
  std::lock_guard l(m_pendingLock);
  for (auto& r : m_pending)
    if (r && r->m_dwUid == request->m_dwUid) return;
  m_pending.push_back(std::move(request));
}

void CZelPipeServer::RemoveRequest(DWORD uid) {
  std::lock_guard l(m_pendingLock);
  m_pending.remove_if([uid](const std::shared_ptr<CClientRequest>& r) { return !r || r->m_dwUid == uid; });
}

std::size_t CZelPipeServer::PendingCount() {
  std::lock_guard l(m_pendingLock);
  return m_pending.size();
}

void CZelPipeServer::ForgetHandler(CJobTrapHandler& handler) {
  for (;;) {
    {
      std::lock_guard l(m_pendingLock);
      bool busy = false;
      m_pending.remove_if([&](const std::shared_ptr<CClientRequest>& r) {
        if (!r || &r->m_handler != &handler) return false;
        if (r->m_bClaimed) busy = true;
        return !r->m_bClaimed;
      });
      if (!busy) return;
    }
    // A reply for it is being handled; it ends soon, the handler having stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::shared_ptr<CClientRequest> CZelPipeServer::ClaimRequest(DWORD uid) {
  std::lock_guard l(m_pendingLock);
  for (auto& r : m_pending) {
    if (r && r->m_dwUid == uid) {
      if (r->m_bClaimed) return nullptr;  // another reply, or the clean-up, is deciding it
      r->m_bClaimed = true;
      return r;
    }
  }
  return nullptr;
}

void CZelPipeServer::Unclaim(const std::shared_ptr<CClientRequest>& request) {
  std::lock_guard l(m_pendingLock);
  request->m_bClaimed = false;
}

// ---------------------------------------------------------------------------------------------
// Replies

void CZelPipeServer::OnConnection(CPipeConnection& connection) {
  char buffer[kMaxPeerMessage];
  DWORD read = 0;
  try {
    read = connection.Read(buffer, sizeof buffer);
  } catch (DWORD) {
    // Broken, or longer than any reply can be: nothing sensible to decide from it.
    connection.Disconnect();
    return;
  }
  // The text ends at its NUL, or with the bytes read when it has none.
  CString text(buffer, strnlen(buffer, read));
  const ReplyOrigin origin = OriginOf(connection);
  if (text.compare(0, 23, "action=RequestUserQuota") != 0) {
    connection.Disconnect();
    ProcessResponse(text, nullptr, &origin);
    return;
  }
  ProcessResponse(text, &connection, &origin);
}

bool CZelPipeServer::OpenDatabaseLocked() {
  if (m_database.IsOpen()) return true;
  try {
    m_database.OpenEx(m_options.connect, odbc::Database::noOdbcDialog);
  } catch (const odbc::DbException& e) {
    DebugLog("%s", FormatDbException("CZelPipeServer::OpenDatabase", e).c_str());
    return false;
  }
  return m_database.IsOpen();
}

void CZelPipeServer::AnswerQuota(const CClientMessage& reply, CPipeConnection* connection, const ReplyOrigin* origin) {
  CClientMessage answer;
  answer.m_sAction = "UserQuota";
  answer.m_sRespSrv = ServerName();
  answer.m_nPType = -1;
  // A local user learns only their own balance (root any), also through the gateway; over the
  // network anyone may ask.
  const bool local = origin && (origin->kind == ReplyOrigin::LocalUser || origin->here);
  const bool mayAsk = !local || origin->uid == 0 || NameOfUid(origin->uid) == reply.m_sReplyUser;
  if (!mayAsk)
    DebugLog("  CZelPipeServer::ProcessResponse - user %d may not ask the quota of %s", static_cast<int>(origin->uid),
             reply.m_sReplyUser.c_str());
  if (mayAsk) {
    std::lock_guard l(m_dbLock);
    try {
      if (!OpenDatabaseLocked()) throw odbc::DbException("08001", 0, "database not open");
      CUsersSet users(&m_database, 24);
      // The name is a value, never SQL text.
      users.m_strFilter = "[UserName] = '" + odbc::EscapeSqlText(reply.m_sReplyUser) + "'";
      users.Open();
      if (!users.IsEOF()) {
        answer.m_sUser = users.m_UserName;
        if (users.m_BalanceEnabled) answer.m_sUserBalance = FormatCurrency(users.m_Balance);
        answer.m_nPType = users.m_TrackPagesEnabled ? users.m_TotalPagesPrinted : -1;
      }
      users.Close();
    } catch (const odbc::DbException& e) {
      DebugLog("%s", FormatDbException("RequestUserQuota", e).c_str());
      answer.m_sUser.clear();
      answer.m_sUserBalance.clear();
      answer.m_nPType = -1;
      if (m_database.IsOpen()) m_database.Close();
    }
  }
  if (!connection) return;
  CString text = answer.FormatRequest();
  try {
    connection->Write(text.c_str(), static_cast<DWORD>(text.size() + 1));
  } catch (DWORD) {
  }
  connection->Disconnect();
}

int CZelPipeServer::DefaultAction(CClientRequest& request) {
  if (!request.m_bUnreachable) return 1;
  return ConfiguredDefaultAction(request, true);
}

int CZelPipeServer::ConfiguredDefaultAction(CClientRequest& request, bool withPopup) {
  int setting = 3, popup = 0;
  CString popupText;
  try {
    m_config.Clear();
    setting = m_config.GetInt("nAuthenticationDefaultAction");
    popup = m_config.GetBool("bAuthenticationDefaultPopupEnable");
    popupText = m_config.GetString("sAuthenticationDefaultPopupText");
  } catch (const odbc::DbException& e) {
    DebugLog("%s", FormatDbException("CZelPipeServer::DefaultAction", e).c_str());
  }
  if (setting == 2) return 1;
  if (popup && withPopup) {
    const JOB_INFO_2& info = request.m_job.GetJobInfo();
    if (m_options.sendPopup)
      m_options.sendPopup(info.machineName, info.userName, popupText);
    else
      PostPopup(info.machineName, info.userName, popupText);
  }
  return setting == 0 ? 2 : 3;
}

void CZelPipeServer::ProcessResponse(const CString& text, CPipeConnection* connection, const ReplyOrigin* origin) {
  DebugLog("  CZelPipeServer::ProcessResponse - msg: %s", MaskPasswords(text).c_str());
  CClientMessage reply;
  reply.Parse(text);
  if (reply.m_sUserPsw.empty()) reply.m_sUserPsw = EmptyPasswordStandIn();

  if (reply.m_sReplyAction == "RequestUserQuota") {
    AnswerQuota(reply, connection, origin);
    return;
  }
  Reply kind = ReplyKind(reply.m_sReplyAction);
  if (kind == kNone) return;
  // Only the service itself may stand in for a workstation that could not be reached.
  if (kind == kNoClient && origin && origin->kind != ReplyOrigin::Service) return;
  if (origin) {
    auto found = FindRequest(static_cast<DWORD>(reply.m_nUid));
    if (found && !ReplyAllowed(*found, *origin)) {
      char from[INET_ADDRSTRLEN] = "";
      if (origin->kind == ReplyOrigin::Host) inet_ntop(AF_INET, &origin->address, from, sizeof from);
      const std::string who = origin->kind != ReplyOrigin::Host ? "local user " + std::to_string(origin->uid)
                              : origin->here ? std::string(from) + " (user " + std::to_string(origin->uid) + " here)"
                                             : std::string(from);
      DebugLog("  CZelPipeServer::ProcessResponse - reply for %u from %s ignored: the request went to %s of %s",
               static_cast<unsigned>(reply.m_nUid), who.c_str(), found->m_sClientHost.c_str(),
               found->m_job.GetJobInfo().userName.c_str());
      return;
    }
  }

  std::shared_ptr<CClientRequest> request = ClaimRequest(static_cast<DWORD>(reply.m_nUid));
  if (!request) return;
  DecideRequest(request, reply, kind, reply.m_nOk == 0 ? 5 : DefaultAction(*request), false);
}

CZelPipeServer::JobNow CZelPipeServer::JobStateNow(const CClientRequest& request) {
  CJob current(request.m_sPrinter, request.m_dwJobId);
  if (current.GetStatus() != 0)
    return current.GetStatus() == platform::kErrorInvalidParameter ? JobNow::Gone : JobNow::Unknown;
  const DWORD status = current.GetJobInfo().status;
  if (status & (sp::JOB_STATUS_DELETING | sp::JOB_STATUS_DELETED)) return JobNow::Gone;
  return (status & sp::JOB_STATUS_PAUSED) ? JobNow::Held : JobNow::LetGo;
}

void CZelPipeServer::DecideRequest(std::shared_ptr<CClientRequest> request, const CClientMessage& reply, int kindValue,
                                   int action, bool jobLeft) {
  const Reply kind = static_cast<Reply>(kindValue);
  CClientRequest& req = *request;
  CJob& job = req.m_job;

  // The request goes out again with an error for the user to correct; it stays pending.
  auto askAgain = [&](int error) {
    req.m_message.m_nError = error;
    Unclaim(request);
    if (!DeliverRequest(req)) {
      req.m_bUnreachable = true;
      CClientMessage fallback;
      fallback.m_sReplyAction = req.m_message.m_sReplyAction;
      fallback.m_nUid = static_cast<int>(req.m_dwUid);
      fallback.m_nOk = 1;
      ProcessResponse(fallback.FormatReply(), nullptr);
    }
  };

  // Cancelled or deleted while it waited (by its owner or anyone): whatever the answer, nothing
  // prints, and what was charged for it goes back.
  if (!jobLeft && action != 5 && JobStateNow(req) == JobNow::Gone) {
    DebugLog("  CZelPipeServer::ProcessResponse - Job %d - the job has gone meanwhile: decided as cancelled",
             static_cast<int>(req.m_dwJobId));
    action = 5;
    jobLeft = true;
  }

  const bool accountReply = kind == kProjectCode2 || kind == kProjectCode3 || kind == kProjectCode4;
  const bool userReply = kind == kProjectCode3 || kind == kProjectCode4 || kind == kUserPswOnly || kind == kUserPsw;
  const CString& accountName = reply.m_sProject;
  // A new account only where the printer lets users make them, and only under a name that later
  // requests can carry.
  const bool mayCreateAccount =
      (req.m_lClientAction & 0x10) && CClientMessage::IsValidAccountName(accountName);

  if (action == 1 && (kind == kProjectCode3 || kind == kProjectCode4) && !accountName.empty()) {
    // An account the user cannot have is asked for again before the user is checked.
    bool known = false;
    {
      std::lock_guard l(m_dbLock);
      try {
        if (!OpenDatabaseLocked()) throw odbc::DbException("08001", 0, "database not open");
        CProjectSet account(&m_database, 5);
        account.m_strFilter = "[ProjectName] = '" + odbc::EscapeSqlText(accountName) + "'";
        account.Open();
        known = !account.IsEOF();
        account.Close();
      } catch (const odbc::DbException& e) {
        DebugLog("ERROR: CZelPipeServer::ProcessResponse - Error looking up project code for: %s",
                 accountName.c_str());
        DebugLog("%s", FormatDbException("CZelPipeServer::ProcessResponse", e).c_str());
        if (m_database.IsOpen()) m_database.Close();
        Unclaim(request);
        return;
      }
    }
    if (!known && !mayCreateAccount) {
      askAgain(1);
      return;
    }
  }

  // Whom the reply asks to check: the user it names (with the password), or the job's owner.
  const bool checkUser = action == 1 && (userReply || kind == kNoClient);
  const char* checkName = (kind == kProjectCode4 || kind == kUserPsw) ? reply.m_sReplyUser.c_str() : nullptr;
  const char* checkPassword = kind == kNoClient ? nullptr : reply.m_sUserPsw.c_str();
  // The decision charged the owner before asking: a job that does not print is given it back.
  const bool chargedBefore = kind == kJobConfirmation || kind == kProjectCode2;
  // The service answering for the workstation checks the owner as the spooler names them, whatever
  // an earlier answer named; should that check find nobody to confirm, the settings decide.
  int unconfirmed = 0;
  if (checkUser && kind == kNoClient) {
    job.SetConfirmedUser(nullptr, nullptr, nullptr);
    unconfirmed = ConfiguredDefaultAction(req, false);
  }

  // The user check, the account's charge, the job-log row, and the printer's totals for a job
  // that prints or the charge back for one that does not: one transaction on the printer's own
  // connection, so that a failure part-way keeps none of them and the next reply starts afresh.
  enum Outcome { kFailed, kDone, kAskAgain };
  Outcome outcome = kFailed;
  int error = 0;
  const int ran = req.m_handler.RunOnQueue([&] {
    CJobTrapHandler& handler = req.m_handler;
    int decided = action;
    try {
      odbc::ScopedTransaction transaction(handler.Database());
      if (checkUser) {
        const int r = CJobTrapHandler::ApplyConfirmedUser(job, checkName, checkPassword)
                          ? handler.CheckConfirmedUserHere(job)
                          : 6;
        if ((r == 6 || r == 7) && kind != kNoClient) {
          outcome = kAskAgain;
          error = r == 6 ? 2 : 3;
          return;
        }
        if (r == 0) throw odbc::DbException("HY000", 0, "the user's charge was not written");
        decided = r == 6 || r == 7 ? unconfirmed : r;
      }
      if (!WriteReplyRows(handler.Database(), req, reply, kind, decided)) {
        outcome = kAskAgain;
        error = 1;
        return;
      }
      if (decided == 1) {
        handler.CreditPrinterHere(job);
      } else if (chargedBefore && !handler.ReimburseUserHere(job) && !handler.WritesRefused() && job.m_lUserId != 0) {
        DebugLog("  CZelPipeServer::ProcessResponse - Job %d - user %ld has no row any more: nothing given back",
                 static_cast<int>(req.m_dwJobId), job.m_lUserId);
      }
      if (handler.WritesRefused()) throw odbc::DbException("HY000", 0, "a write was refused");
      transaction.Commit();
      action = decided;
      outcome = kDone;
      if (handler.Journal().SetDatabaseAway(false)) CJobTrapHandler::ReportDatabaseBack();
    } catch (const odbc::DbException& e) {
      LogReplyFailure(req, accountReply, accountName, e);
      // Noted so that the connection is not kept (one opened read-only would refuse every reply).
      if (!handler.WritesRefused()) handler.NoteWriteFailure("CZelPipeServer::ProcessResponse", e);
      std::string what = "job " + std::to_string(req.m_dwJobId) + " on " + req.m_sPrinter +
                         " stays held until its reply can be recorded";
      if (decided != 1) {
        // A job that does not print needs no record to be carried out: its row and the charge it
        // gets back are kept, as a refused charge is, and written once the database takes them.
        if (handler.Journal().Keep(
                handler.RefundOf(job, req.m_nJobLogID, decided, chargedBefore ? job.m_lUserId : 0))) {
          action = decided;
          outcome = kDone;
          what = "job " + std::to_string(req.m_dwJobId) + " on " + req.m_sPrinter +
                 " does not print; its row and what it was charged are kept in " + handler.Journal().Path() +
                 " and written later";
        }
      }
      // One event for the outage, as for the decisions.
      if (handler.Journal().SetDatabaseAway(true))
        CJobTrapHandler::ReportHandlerEvent(kEvtDatabaseWriteFailed, handler.WriteError(), what);
    }
  });
  if (ran == CJobTrapHandler::kWorkNotRun) {
    // The printer's handler has stopped: the row alone is written, as the settings say for a job
    // that cannot be confirmed (the user was not checked).
    if (checkUser) {
      DebugLog("  CZelPipeServer::ProcessResponse - Job %d - user check failed, default action",
               static_cast<int>(req.m_dwJobId));
      action = ConfiguredDefaultAction(req, false);
    }
    std::lock_guard l(m_dbLock);
    try {
      if (!OpenDatabaseLocked()) throw odbc::DbException("08001", 0, "database not open");
      odbc::ScopedTransaction transaction(m_database);
      if (WriteReplyRows(m_database, req, reply, kind, action)) {
        transaction.Commit();
        outcome = kDone;
      } else {
        outcome = kAskAgain;
        error = 1;
      }
    } catch (const odbc::DbException& e) {
      LogReplyFailure(req, accountReply, accountName, e);
      if (m_database.IsOpen()) m_database.Close();
    }
  } else if (ran == CJobTrapHandler::kWorkNoDatabase) {
    DebugLog("ERROR: CZelPipeServer::ProcessResponse - Job %d - Error executing query for job ID: %d",
             req.m_nJobLogID, static_cast<int>(SQL_ERROR));
  }
  if (outcome == kAskAgain) {
    askAgain(error);
    return;
  }
  if (outcome == kFailed) {
    // Nothing was written; the request stays for the next reply or the clean-up.
    Unclaim(request);
    return;
  }
  if (!jobLeft) ProcessJob(action, job);
  // Printing from now on: should the spooler not print it after all, its charge goes back.
  if (action == 1) req.m_handler.WatchLetGo(job, req.m_nJobLogID);
  // Decided: a restart neither asks again nor decides the job anew.
  if (action == 3) req.m_handler.GetTrap()->ForgetHeld(req.m_dwJobId);
  req.m_handler.Journal().CarriedOut(req.m_handler.GetPrinterName(), req.m_dwJobId, job.GetJobInfo().submitted);
  RemoveRequest(req.m_dwUid);
}

void CZelPipeServer::LogReplyFailure(const CClientRequest& req, bool accountReply, const CString& account,
                                     const odbc::DbException& e) {
  if (accountReply)
    DebugLog("ERROR: CZelPipeServer::ProcessResponse - Error looking up project code for: %s", account.c_str());
  else
    DebugLog("ERROR: CZelPipeServer::ProcessResponse - Job %d - Error executing query for job ID: %d", req.m_nJobLogID,
             static_cast<int>(e.ReturnCode()));
  DebugLog("%s", FormatDbException("CZelPipeServer::ProcessResponse", e).c_str());
}

bool CZelPipeServer::WriteReplyRows(odbc::Database& db, CClientRequest& req, const CClientMessage& reply, int kindValue,
                                    int action) {
  const Reply kind = static_cast<Reply>(kindValue);
  CJob& job = req.m_job;
  const bool userReply = kind == kProjectCode3 || kind == kProjectCode4 || kind == kUserPswOnly || kind == kUserPsw;
  const CString& accountName = reply.m_sProject;
  const bool mayCreateAccount = (req.m_lClientAction & 0x10) && CClientMessage::IsValidAccountName(accountName);
  const bool charge = (kind == kProjectCode2 || kind == kProjectCode3 || kind == kProjectCode4) && action == 1 &&
                      !accountName.empty();

  std::int32_t projectId = 0;
  CString projectName;
  bool taken = false;
  if (charge) {
    CProjectSet account(&db, 5);
    account.m_strFilter = "[ProjectName] = '" + odbc::EscapeSqlText(accountName) + "'";
    account.Open();
    if (account.IsEOF()) {
      if (mayCreateAccount) {
        account.AddNew();
        account.m_ProjectName = accountName;
        account.m_TotalPagesPrinted = 0;
        account.m_Expense = 0;
        account.m_ProjectPassword.clear();
        account.Update();
        account.Requery();
      } else if (kind == kProjectCode2) {
        return false;
      } else {
        // Removed since it was looked up: the user is charged already, so the job is decided
        // without an account rather than asked about again.
        DebugLog("  CZelPipeServer::ProcessResponse - Project %s has gone, job %d not charged to it",
                 accountName.c_str(), static_cast<int>(req.m_dwJobId));
      }
    }
    if (!account.IsEOF()) {
      if (kind == kProjectCode2 && !account.m_ProjectPassword.empty() &&
          account.m_ProjectPassword != reply.m_sProjectPsw)
        return false;
      projectId = account.m_ProjectID;
      projectName = account.m_ProjectName;
      taken = true;
      // Charged with the job's own figures (a printer that logs no jobs has no row to take them
      // from), added in the database so that a charge by another server is kept, and held
      // between zero and the column's largest value.
      const std::string pages = odbc::FormatInt(AccountUnits(req.m_nPrinterType, job));
      const std::string sum = "(CAST(COALESCE([TotalPagesPrinted], 0) AS BIGINT) + " + pages + ")";
      db.ExecuteSQL("UPDATE [Project] SET [TotalPagesPrinted] = CASE WHEN " + sum + " > 2147483647 THEN 2147483647 WHEN " +
                    sum + " < 0 THEN 0 ELSE " + sum + " END, [Expense] = COALESCE([Expense], 0) + " +
                    odbc::FormatFixed(CJobTrapHandler::RoundMoney(job.m_dCost), 5) +
                    " WHERE [ProjectID] = " + odbc::FormatInt(projectId));
      DebugLog("  CZelPipeServer::pipeservercallback updated Project %s with pages printed & cost.",
               projectName.c_str());
    }
    account.Close();
  }

  CJobLogSet log(&db, 27);
  log.m_strFilter = "[JobLogID] = " + std::to_string(req.m_nJobLogID);
  log.Open();
  if (!log.IsEOF()) {
    log.Edit();
    log.m_ZelJobState = action;
    if (taken) {
      log.m_ProjectID = projectId;
      log.m_ProjectName = projectName;
    }
    if (userReply || kind == kNoClient) {
      log.m_UserName = (kind != kNoClient && !job.m_sConfirmedUser.empty()) ? job.m_sConfirmedUser
                                                                            : job.GetJobInfo().userName;
      log.m_MachineName = job.GetJobInfo().machineName;
      log.m_AccountChargedType = job.m_nUserFound;
      log.m_AccountChargedName = job.m_sLoggedUserName;
      log.m_AccountChargedID = static_cast<std::int32_t>(job.m_lLoggedUserId);
      if (!job.m_sUserGroup.empty()) log.m_UserGroup = job.m_sUserGroup;
    }
    log.Update();
  }
  log.Close();
  return true;
}

void CZelPipeServer::ProcessJob(int action, CJob& job) {
  BOOL valid = job.GetStatus() == 0;
  DebugLog("   CZelPipeServer::ProcessJob - nAction %d - IsValid %d", action, valid ? 1 : 0);
  sp::SetLastError(0);
  switch (action) {
    case 1:
      DebugLog("   CZelPipeServer::ProcessJob - JOBHANDLER_RESUMEJOB");
      if (valid) job.Resume();
      break;
    case 2:
      DebugLog("   CZelPipeServer::ProcessJob - JOBHANDLER_DELETEJOB");
      if (valid) job.Cancel();
      break;
    case 3:
      DebugLog("   CZelPipeServer::ProcessJob - JOBHANDLER_PAUSEJOB");
      break;
    case 5:
      DebugLog("   CZelPipeServer::ProcessJob - JOBHANDLER_USERDELETEJOB");
      if (valid) job.Cancel();
      break;
    default:
      break;
  }
  DebugLog("   CZelPipeServer::ProcessJob - LastError %d", static_cast<int>(sp::GetLastError()));
}

// ---------------------------------------------------------------------------------------------
// The paused-job clean-up of jobs waiting for their client

void CZelPipeServer::SweepThread() {
  std::unique_lock l(m_workerLock);
  while (!m_bStopping) {
    m_stopEvent.wait_for(l, std::chrono::milliseconds(m_options.sweepPeriodMs));
    if (m_bStopping) break;
    l.unlock();
    SweepPendingRequests();
    ReapWorkers(false);
    l.lock();
  }
}

DWORD CZelPipeServer::PausedJobInterval() {
  try {
    m_config.Clear();
    int ms = m_config.GetInt("nPausedJobCleanupInterval");
    return ms > 0 ? static_cast<DWORD>(ms) : 0;
  } catch (const odbc::DbException& e) {
    DebugLog("%s", FormatDbException("CZelPipeServer::Sweep", e).c_str());
    return 0;  // no setting to go by: the job stays held, as with a missing setting
  }
}

void CZelPipeServer::SweepPendingRequests() {
  // The spooler is asked about each job without holding its request, so that a reply arriving
  // meanwhile is handled; only a request the clean-up acts on is claimed, and only if no reply
  // holds or has decided it by then.
  std::vector<std::shared_ptr<CClientRequest>> pending;
  {
    std::lock_guard l(m_pendingLock);
    for (auto& r : m_pending)
      if (r) pending.push_back(r);
  }
  std::uint64_t now = GetTickCount64();
  DWORD interval = m_options.pausedJobInterval;
  bool haveInterval = interval != ZelPipeOptions::kPausedIntervalFromSettings;
  for (auto& r : pending) {
    const JobNow state = JobStateNow(*r);
    if (state == JobNow::Unknown) continue;  // the spooler did not answer: asked again next pass
    // The time-out the request carries is the one the workstation's dialog counts down.
    const std::uint64_t timeout = r->m_message.m_nTimeout > 0
                                      ? static_cast<std::uint64_t>(r->m_message.m_nTimeout) * 1000 +
                                            m_options.requestTimeoutGraceMs
                                      : 0;
    const bool timedOut = timeout && now - r->m_ullCreated >= timeout;
    if (state == JobNow::Held && !timedOut) {
      if (!haveInterval) {
        interval = PausedJobInterval();
        haveInterval = true;
      }
      if (interval == 0 || now - r->m_ullCreated < interval) continue;
    }
    {
      std::lock_guard l(m_pendingLock);
      if (r->m_bClaimed || std::find(m_pending.begin(), m_pending.end(), r) == m_pending.end()) continue;
      r->m_bClaimed = true;
    }
    // Decided as the service answers for an unreachable workstation, with the action the job's
    // state or the settings give: gone, it was cancelled (what it was charged goes back); let go
    // by someone else, it prints and is charged; unanswered, the setting for unanswered requests
    // says at the time-out, and the paused-job clean-up lets it go.
    int action = 1;
    if (state == JobNow::Gone) {
      DebugLog("  CZelPipeServer::Sweep - %d - the job has gone, request %u decided as cancelled",
               static_cast<int>(r->m_dwJobId), static_cast<unsigned>(r->m_dwUid));
      action = 5;
    } else if (state == JobNow::LetGo) {
      DebugLog("  CZelPipeServer::Sweep - %d - job no longer held, request %u decided as let go",
               static_cast<int>(r->m_dwJobId), static_cast<unsigned>(r->m_dwUid));
    } else if (timedOut) {
      DebugLog("  CZelPipeServer::Sweep - %d - no answer from %s within the time-out, default action",
               static_cast<int>(r->m_dwJobId), r->m_sClientHost.c_str());
      action = ConfiguredDefaultAction(*r, true);
    } else {
      DebugLog("  CZelPipeServer::Sweep - %d - no answer from %s, job let go", static_cast<int>(r->m_dwJobId),
               r->m_sClientHost.c_str());
    }
    CClientMessage answer;
    answer.m_sReplyAction = r->m_message.m_sReplyAction;
    answer.m_nUid = static_cast<int>(r->m_dwUid);
    answer.m_nOk = 1;
    DecideRequest(r, answer, ReplyKind(answer.m_sReplyAction), action, state != JobNow::Held);
  }
}

// ---------------------------------------------------------------------------------------------
// TCP replies, the mailslot and pop-ups

bool CZelPipeServer::Stopping() { return m_bStopFlag.load() != 0; }

void CZelPipeServer::StartBroadcastThreads() {
  if (m_bRunning) return;
  m_bRunning = 1;
  platform::pipes::SetMailslotPort("ZelServerBroadcast", m_options.serverMailslotPort);
  platform::pipes::SetMailslotPort("ZelClientBroadcast", m_options.clientMailslotPort);
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
  m_tcpPlaces->Reset();
  m_mailslotThread = std::thread([this] { MailslotThread(); });
  m_tcpThread = std::thread([this] { TcpListenerThread(); });
}

void CZelPipeServer::TcpListenerThread() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(m_options.replyTcpPort);
  if (::inet_pton(AF_INET, m_options.replyBindAddress.c_str(), &at.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Port taken or address wrong: the service goes on without TCP replies.
    DebugLog("ERROR: CZelPipeServer::tcplistener - cannot listen on %s:%d (%d)", m_options.replyBindAddress.c_str(),
             static_cast<int>(m_options.replyTcpPort), errno);
    ::close(fd);
    return;
  }
  m_bTcpListening = true;
  while (!Stopping()) {
    pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    int n = ::poll(p, m_wake[0] >= 0 ? 2 : 1, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0 || !(p[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
    if (c < 0) {
      // Out of descriptors and the like: wait a little rather than spin.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        std::unique_lock l(m_workerLock);
        m_stopEvent.wait_for(l, std::chrono::milliseconds(100), [this] { return m_bStopping; });
      }
      continue;
    }
    // One host's flood takes only its own share of the readers, and silent connections give
    // their places up to newcomers from addresses that hold fewer.
    const in_addr peer = from.sin_addr;
    const platform::pipes::FairPlaces::Ticket place = m_tcpPlaces->Take(peer.s_addr, c);
    if (!place) {
      ::close(c);
      continue;
    }
    ++m_nTcpReaders;
    if (!StartWorker([this, c, peer, place] { TcpReaderThread(c, peer, place); })) {
      m_tcpPlaces->Release(place);
      ::close(c);
      --m_nTcpReaders;
    }
  }
  m_bTcpListening = false;
  ::close(fd);
}

void CZelPipeServer::TcpReaderThread(int fd, in_addr peer, std::uint64_t place) {
  // One reply: until its NUL, the end of the stream or a full buffer, whichever comes first. The
  // time-out bounds the whole reply, so a peer trickling bytes cannot hold a reader either; a
  // reply not complete by then gets nothing decided.
  char buffer[kMaxPeerMessage];
  std::size_t used = 0;
  bool complete = false, failed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.tcpReadTimeoutMs);
  while (used < sizeof buffer - 1) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      failed = true;
      break;
    }
    ssize_t n = ::recv(fd, buffer + used, sizeof buffer - 1 - used, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) {
      complete = true;
      break;
    }
    bool nul = std::memchr(buffer + used, 0, static_cast<std::size_t>(n)) != nullptr;
    used += static_cast<std::size_t>(n);
    if (nul) {
      complete = true;
      break;
    }
  }
  if (used == sizeof buffer - 1) complete = true;
  buffer[used] = 0;
  // A reader whose place went to another peer was cut off, whatever it read.
  const bool kept = m_tcpPlaces->Settle(place);
  ReplyOrigin origin;
  origin.kind = ReplyOrigin::Host;
  origin.address = peer;
  origin.here = platform::pipes::TcpPeerOwner(fd, origin.uid);
  if (kept && complete && !failed && used > 0 && !Stopping())
    ProcessResponse(CString(buffer, strnlen(buffer, used)), nullptr, &origin);
  // The place goes back before its socket closes (see FairPlaces).
  m_tcpPlaces->Release(place);
  ::close(fd);
  --m_nTcpReaders;
}

namespace {

// A host a search may name: a plain computer name, never a wildcard or a path.
bool IsValidComputerName(const CString& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host)
    if (c == '*' || c == '\\' || c == '/' || c == '?' || c == ':' || static_cast<unsigned char>(c) < 0x20)
      return false;
  return true;
}

}  // namespace

void CZelPipeServer::MailslotThread() {
  CString answer = "1|" + ServerName();
  platform::pipes::Mailslot slot;
  DWORD created = slot.Create("\\\\.\\mailslot\\ZelServerBroadcast", 255, m_options.mailslotReadTimeoutMs);
  bool present = created == 0;
  if (!present)
    DebugLog("ERROR: CZelPipeServer::mailslotthread - no server mailslot (%d); searches are not answered",
             static_cast<int>(created));
  DWORD pass = 60;
  while (!Stopping()) {
    if (present) {
      char message[257] = {0};
      DWORD read = 0;
      if (slot.Read(message, 256, &read) == 0 && read >= 2 && message[0] == '0' && message[1] == '|') {
        CString host(message + 2, strnlen(message + 2, read - 2));
        if (IsValidComputerName(host)) {
          platform::pipes::WriteMailslot("\\\\" + host + "\\mailslot\\ZelClientBroadcast", answer.c_str(),
                                         static_cast<DWORD>(answer.size() + 1));
        }
      }
    } else {
      std::unique_lock l(m_workerLock);
      m_stopEvent.wait_for(l, std::chrono::milliseconds(m_options.mailslotReadTimeoutMs),
                           [this] { return m_bStopping; });
    }
    if (pass == m_options.announcePass)
      platform::pipes::WriteMailslot("\\\\*\\mailslot\\ZelClientBroadcast", answer.c_str(),
                                     static_cast<DWORD>(answer.size() + 1));
    ++pass;
  }
  slot.Close();
}

void CZelPipeServer::PostPopup(const CString& host, const CString& user, const CString& text) {
  std::size_t skip = host.find_first_not_of('\\');
  CString bare = skip == CString::npos ? CString() : host.substr(skip);
  // A queue and a few workers: a burst of pop-ups to hosts that do not answer cannot make a
  // thread each.
  std::lock_guard l(m_popupLock);
  if (m_popups.size() >= m_options.maxQueuedPopups) {
    DebugLog("  CZelPipeServer::PostPopup - too many pop-ups waiting, dropped one for %s", bare.c_str());
    return;
  }
  m_popups.push_back({bare, user, text});
  if (m_popupWorkers < std::max(1, m_options.maxPopupWorkers) && StartWorker([this] { PopupWorker(); }))
    ++m_popupWorkers;
}

void CZelPipeServer::PopupWorker() {
  for (;;) {
    Popup next;
    {
      std::lock_guard l(m_popupLock);
      if (m_popups.empty() || Stopping()) {
        m_popups.clear();
        --m_popupWorkers;
        return;
      }
      next = std::move(m_popups.front());
      m_popups.pop_front();
    }
    NetMessageThread(next.host, next.user, next.text);
  }
}

void CZelPipeServer::NetMessageThread(CString host, CString user, CString text) {
  DebugLog("  CZelPipeServer::netmessagethread() - Enter %s, %s, %s...", host.c_str(), user.c_str(),
           text.substr(0, 64).c_str());
  CClientMessage popup;
  popup.m_sAction = "PopupMessage";
  popup.m_sUser = text;
  CString message = popup.FormatRequest();
  bool delivered = false;
  try {
    CPipeConnection pipe;
    pipe.Open("\\\\" + host + "\\pipe\\ZelClientComPeer");
    // A pop-up for a user of this computer goes to that user's client only.
    uid_t uid = 0;
    const bool here = pipe.PeerOwner(uid);
    if (!MayReceive(host, user, here, uid)) throw platform::kErrorAccessDenied;
    pipe.Write(message.c_str(), static_cast<DWORD>(message.size() + 1));
    pipe.Close();
    delivered = true;
  } catch (DWORD) {
  }
  if (!delivered) delivered = SendTcp(host, message, user);
  if (!delivered) {
    if (text.empty() || user.empty()) return;
    CString self = ServerName();
    bool same = host.size() == self.size() &&
                std::equal(host.begin(), host.end(), self.begin(),
                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                       std::tolower(static_cast<unsigned char>(b)); });
    if (!host.empty() && !same) {
      DWORD r = m_options.netMessageSend
                    ? m_options.netMessageSend(host, user, text)
                    : NetMessageBufferSend(m_options.messengerCommand, host, user, text, m_options.messengerTimeoutMs);
      delivered = r == 0;
    }
  }
  DebugLog("  CZelPipeServer::netmessagethread() - Result: %d", delivered ? 1 : 0);
}
