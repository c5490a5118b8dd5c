#include "service/clientreq/CZelPipeServer.h"

#include "service/clientreq/NetMessenger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
#include "platform/odbc/SqlText.h"
#include "platform/pipes/Mailslot.h"
#include "platform/pipes/Resolver.h"
#include "platform/spooler/Spooler.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/kit/DebugLog.h"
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

// A database failure that ends the handling of a reply.
struct ReplyDbFailure {};

}  // namespace

CZelPipeServer::CZelPipeServer(ZelPipeOptions options) : m_options(std::move(options)) {
  // A predictable first uid would let anyone on the network decide others' jobs.
  std::random_device rd;
  m_dwRequestCounter = static_cast<DWORD>(rd());
  m_config.SetDataSource("ODBC;" + m_options.connect);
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
  Start(m_options.peerPipe);
  platform::pipes::PipePath path;
  if (!m_gateway && !m_options.peerGatewayAddresses.empty() && platform::pipes::ParsePipePath(m_options.peerPipe, path)) {
    // Only the peer pipe is reachable through it; replies carry no secret, as over TCP.
    auto gateway = std::make_unique<platform::pipes::PipeGateway>();
    gateway->SetIdleTimeout(m_options.pipeReadTimeoutMs);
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
  {
    // A silent TCP peer cannot hold a reader up.
    std::lock_guard l(m_fdLock);
    for (int fd : m_liveFds) ::shutdown(fd, SHUT_RDWR);
  }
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
  request->m_dwUid = ++m_dwRequestCounter;
  request->m_lClientAction = clientAction;
  request->m_nJobLogID = jobLogId;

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
  if (printerType == 1) {
    msg.m_nPType = 1;
    msg.m_nSize = static_cast<int>(static_cast<double>(job.m_dwPages) * job.m_dPaperLength * job.m_dwCopies);
  } else {
    msg.m_nPType = 0;
    msg.m_nSize = static_cast<int>(job.m_dwPages * job.m_dwCopies);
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
  try {
    CPipeConnection pipe;
    pipe.Open(request.m_sClientPipe);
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
  return SendTcp(request.m_sClientHost, text);
}

bool CZelPipeServer::SendTcp(const CString& host, const CString& text) {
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
  if (text.compare(0, 23, "action=RequestUserQuota") != 0) {
    connection.Disconnect();
    ProcessResponse(text, nullptr);
    return;
  }
  ProcessResponse(text, &connection);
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

void CZelPipeServer::AnswerQuota(const CClientMessage& reply, CPipeConnection* connection) {
  CClientMessage answer;
  answer.m_sAction = "UserQuota";
  answer.m_sRespSrv = ServerName();
  answer.m_nPType = -1;
  {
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
  if (popup) {
    const JOB_INFO_2& info = request.m_job.GetJobInfo();
    if (m_options.sendPopup)
      m_options.sendPopup(info.machineName, info.userName, popupText);
    else
      PostPopup(info.machineName, info.userName, popupText);
  }
  return setting == 0 ? 2 : 3;
}

void CZelPipeServer::ProcessResponse(const CString& text, CPipeConnection* connection) {
  DebugLog("  CZelPipeServer::ProcessResponse - msg: %s", MaskPasswords(text).c_str());
  CClientMessage reply;
  reply.Parse(text);
  if (reply.m_sUserPsw.empty()) reply.m_sUserPsw = EmptyPasswordStandIn();

  if (reply.m_sReplyAction == "RequestUserQuota") {
    AnswerQuota(reply, connection);
    return;
  }
  Reply kind = ReplyKind(reply.m_sReplyAction);
  if (kind == kNone) return;

  std::shared_ptr<CClientRequest> request = ClaimRequest(static_cast<DWORD>(reply.m_nUid));
  if (!request) return;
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

  int action = reply.m_nOk == 0 ? 5 : DefaultAction(req);
  const bool accountReply = kind == kProjectCode2 || kind == kProjectCode3 || kind == kProjectCode4;
  const bool userReply = kind == kProjectCode3 || kind == kProjectCode4 || kind == kUserPswOnly || kind == kUserPsw;
  const CString& accountName = reply.m_sProject;
  // A new account only where the printer lets users make them, and only under a name that later
  // requests can carry.
  const bool mayCreateAccount =
      (req.m_lClientAction & 0x10) && CClientMessage::IsValidAccountName(accountName);

  if (action == 1 && (kind == kProjectCode3 || kind == kProjectCode4) && !accountName.empty()) {
    // The user check charges the user: an account the user cannot have is asked for again before
    // it, so that asking again never charges twice.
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

  if (action == 1 && userReply) {
    const char* user = (kind == kProjectCode4 || kind == kUserPsw) ? reply.m_sReplyUser.c_str() : nullptr;
    int r = req.m_handler.CheckConfirmedUser(&job, user, reply.m_sUserPsw.c_str());
    if (r == 6 || r == 7) {
      askAgain(r == 6 ? 2 : 3);
      return;
    }
    action = r;
  } else if (action == 1 && kind == kNoClient) {
    action = req.m_handler.CheckConfirmedUser(&job, nullptr, nullptr);
  }

  bool charge = accountReply && action == 1 && !accountName.empty();
  bool askForAccount = false;
  {
    std::lock_guard l(m_dbLock);
    try {
      if (!OpenDatabaseLocked()) throw odbc::DbException("08001", 0, "database not open");
      CJobLogSet log(&m_database, 27);
      log.m_strFilter = "[JobLogID] = " + std::to_string(req.m_nJobLogID);
      log.Open();
      bool haveRow = !log.IsEOF();

      std::int32_t projectId = 0;
      CString projectName;
      bool taken = false;
      if (charge) {
        try {
          CProjectSet account(&m_database, 5);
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
              askForAccount = true;
            } else {
              // Removed since it was looked up: the user is charged already, so the job is
              // decided without an account rather than asked about again.
              DebugLog("  CZelPipeServer::ProcessResponse - Project %s has gone, job %d not charged to it",
                       accountName.c_str(), static_cast<int>(req.m_dwJobId));
            }
          }
          if (!askForAccount && !account.IsEOF()) {
            if (kind == kProjectCode2 && !account.m_ProjectPassword.empty() &&
                account.m_ProjectPassword != reply.m_sProjectPsw) {
              askForAccount = true;
            } else {
              projectId = account.m_ProjectID;
              projectName = account.m_ProjectName;
              taken = true;
            }
          }
          if (!askForAccount && taken) {
            // Charge the account with the job as logged.
            account.Edit();
            if (haveRow && log.m_TotalPages != 0)
              account.m_TotalPagesPrinted += log.m_TotalPages;
            else if (haveRow && log.m_JobLength != 0)
              account.m_TotalPagesPrinted =
                  static_cast<std::int32_t>(account.m_TotalPagesPrinted + log.m_JobLength);
            if (haveRow) account.m_Expense += log.m_JobCost;
            account.Update();
            DebugLog("  CZelPipeServer::pipeservercallback updated Project %s with pages printed & cost.",
                     projectName.c_str());
          }
          account.Close();
        } catch (const odbc::DbException& e) {
          DebugLog("ERROR: CZelPipeServer::ProcessResponse - Error looking up project code for: %s",
                   accountName.c_str());
          DebugLog("%s", FormatDbException("CZelPipeServer::ProcessResponse", e).c_str());
          throw ReplyDbFailure{};
        }
      }
      if (!askForAccount && haveRow) {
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
    } catch (const ReplyDbFailure&) {
      if (m_database.IsOpen()) m_database.Close();
      Unclaim(request);
      return;
    } catch (const odbc::DbException& e) {
      if (accountReply) {
        DebugLog("ERROR: CZelPipeServer::ProcessResponse - Error looking up project code for: %s",
                 accountName.c_str());
      } else {
        DebugLog("ERROR: CZelPipeServer::ProcessResponse - Job %d - Error executing query for job ID: %d",
                 req.m_nJobLogID, static_cast<int>(e.ReturnCode()));
      }
      if (m_database.IsOpen()) m_database.Close();
      Unclaim(request);
      return;
    } catch (...) {
      // Other failures of the account work do not hold the job up.
      if (!accountReply) {
        Unclaim(request);
        return;
      }
    }
  }
  if (askForAccount) {
    askAgain(1);
    return;
  }

  if (action == 1)
    req.m_handler.CreditPrinter(&job);
  else if (kind == kJobConfirmation || kind == kProjectCode2)
    req.m_handler.ReimburseUserCommand(&job);
  ProcessJob(action, job);
  RemoveRequest(req.m_dwUid);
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
    CJob current(r->m_sPrinter, r->m_dwJobId);
    bool present = current.GetJob() && current.GetStatus() == 0;
    bool paused = present && (current.GetJobInfo().status & sp::JOB_STATUS_PAUSED);
    if (paused) {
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
    if (!paused) {
      // Resumed by someone else, or gone: nothing left to ask about.
      DebugLog("  CZelPipeServer::Sweep - %d - job no longer paused, request %u dropped",
               static_cast<int>(r->m_dwJobId), static_cast<unsigned>(r->m_dwUid));
    } else {
      DebugLog("  CZelPipeServer::Sweep - %d - no answer from %s, job let go", static_cast<int>(r->m_dwJobId),
               r->m_sClientHost.c_str());
      current.Resume();
    }
    RemoveRequest(r->m_dwUid);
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
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // Out of descriptors and the like: wait a little rather than spin.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        std::unique_lock l(m_workerLock);
        m_stopEvent.wait_for(l, std::chrono::milliseconds(100), [this] { return m_bStopping; });
      }
      continue;
    }
    if (m_nTcpReaders.load() >= m_options.maxTcpReaders) {
      ::close(c);
      continue;
    }
    {
      std::lock_guard l(m_fdLock);
      if (Stopping()) {
        ::close(c);
        break;
      }
      m_liveFds.push_back(c);
    }
    ++m_nTcpReaders;
    if (!StartWorker([this, c] { TcpReaderThread(c); })) {
      std::lock_guard l(m_fdLock);
      m_liveFds.erase(std::remove(m_liveFds.begin(), m_liveFds.end(), c), m_liveFds.end());
      ::close(c);
      --m_nTcpReaders;
    }
  }
  m_bTcpListening = false;
  ::close(fd);
}

void CZelPipeServer::TcpReaderThread(int fd) {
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
  {
    std::lock_guard l(m_fdLock);
    m_liveFds.erase(std::remove(m_liveFds.begin(), m_liveFds.end(), fd), m_liveFds.end());
  }
  ::close(fd);
  if (complete && !failed && used > 0 && !Stopping()) ProcessResponse(CString(buffer, strnlen(buffer, used)), nullptr);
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
  StartWorker([this, bare, user, text] { NetMessageThread(bare, user, text); });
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
    pipe.Write(message.c_str(), static_cast<DWORD>(message.size() + 1));
    pipe.Close();
    delivered = true;
  } catch (DWORD) {
  }
  if (!delivered) delivered = SendTcp(host, message);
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
