#include "service/pipes/CNamedPipeServer.h"

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "service/kit/CEventLog.h"
#include "service/kit/DebugLog.h"
#include "service/kit/HaldsvcMessages.h"

using platform::pipes::Pipe;
using platform::pipes::PipeListener;

CNamedPipeServer::~CNamedPipeServer() { Stop(); }

namespace {

// A pipe that cannot be served is said in the event log and on the console, with the reason an
// administrator can act on: above all a pipe folder that another user made or owns, which
// would otherwise leave the pipe silently unserved.
void ReportListenFailure(const std::string& pipe, DWORD err) {
  const std::string folder = platform::pipes::PipeFolder();
  std::string why;
  struct stat st {};
  if (lstat(folder.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()))
    why = "the pipe folder " + folder + " belongs to user " + std::to_string(st.st_uid) +
          (S_ISDIR(st.st_mode) ? "" : " and is not a folder") + ", not to this service (user " +
          std::to_string(geteuid()) + "); remove it or give it to the service";
  else
    why = "error " + std::to_string(err) + " in " + folder;
  const std::string what = "Pipe " + pipe + " is not served";
  DebugLog("ERROR: CNamedPipeServer - %s: %s", what.c_str(), why.c_str());
  std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
  CEventLog log("Haldsvc");
  const char* strings[] = {what.c_str(), why.c_str()};
  log.Report(EVENTLOG_ERROR_TYPE, 0, kEvtError, 2, strings);
  log.Close();
}

}  // namespace

void CNamedPipeServer::Start(const CString& name, BOOL flag) {
  if (m_listenerThread.joinable()) throw CString("Server is already started");
  m_pipeName = name.substr(0, 258);
  m_flag = flag;
  {
    std::lock_guard l(m_stopLock);
    m_stopping = false;
  }
  m_lastError = 0;
  m_listenerThread = std::thread(&CNamedPipeServer::ListenerThread, this);
}

void CNamedPipeServer::Stop() {
  if (!m_listenerThread.joinable()) return;
  {
    std::lock_guard l(m_stopLock);
    m_stopping = true;
    // Wakes Accept and every connection blocked on its pipe.
    if (m_listener) m_listener->Stop();
  }
  m_stopEvent.notify_all();
  m_listenerThread.join();
}

void CNamedPipeServer::ListenerThread() {
  m_activeCount = 0;
  platform::pipes::PipePath path;
  if (!platform::pipes::ParsePipePath(m_pipeName, path) || !path.local) {
    m_lastError = platform::kErrorInvalidParameter;
    return;
  }
  PipeListener listener;
  for (;;) {
    DWORD err = listener.Listen(path.name, PipeAccess());
    if (err == 0) break;
    if (err != platform::kErrorAlreadyExists) {
      m_lastError = err;
      ReportListenFailure(path.name, err);
      return;
    }
    // Another live server holds the name: try again until it lets go or we are stopped.
    std::unique_lock l(m_stopLock);
    if (m_stopEvent.wait_for(l, std::chrono::milliseconds(100), [&] { return m_stopping; })) return;
  }
  {
    std::lock_guard l(m_stopLock);
    if (m_stopping) return;
    m_listener = &listener;
  }
  m_listening = true;
  for (;;) {
    {
      // Full: the next client is taken once a connection ends.
      std::unique_lock l(m_stopLock);
      m_stopEvent.wait(l, [&] { return m_stopping || m_activeCount.load() < m_maxConnections.load(); });
      if (m_stopping) break;
    }
    std::unique_ptr<Pipe> pipe;
    DWORD err = listener.Accept(pipe);
    if (err) {
      if (err != platform::pipes::kErrorOperationAborted) m_lastError = err;
      break;
    }
    ReapConnections(false);
    std::optional<uid_t> user;
    in_addr origin{};
    uid_t uid = 0;
    gid_t gid = 0;
    if (!pipe->GatewayOrigin(origin) && pipe->PeerCredentials(uid, gid)) user = uid;
    pipe->SetReadTimeout(m_readTimeoutMs.load());
    {
      std::lock_guard l(m_stopLock);
      if (user && m_maxPerUser.load() && m_perUser[*user] >= m_maxPerUser.load()) {
        // This user holds its share already: the client reads the end of the pipe.
        pipe->Close();
        continue;
      }
      if (user) ++m_perUser[*user];
      // This one fills the server: clients beyond it are told 231 rather than queued.
      if (m_activeCount.load() + 1 >= m_maxConnections.load()) listener.SetBacklog(0);
      ++m_activeCount;
    }
    std::unique_ptr<CPipeConnection> connection(new CPipeConnection(std::move(pipe), this));
    ConnectionThread& slot = m_connections.emplace_back();
    slot.user = user;
    slot.thread = std::thread(&CNamedPipeServer::ConnectionMain, this, std::move(connection), &slot);
  }
  m_listening = false;
  // The handlers finish before the listener ends; Stop has woken their pipes.
  ReapConnections(true);
  std::lock_guard l(m_stopLock);
  m_listener = nullptr;
}

void CNamedPipeServer::ConnectionMain(std::unique_ptr<CPipeConnection> connection, ConnectionThread* self) {
  try {
    OnConnection(*connection);
  } catch (...) {
    // Read and write failures end the connection; nothing more is reported.
  }
  connection->Close();
  connection.reset();
  {
    std::lock_guard l(m_stopLock);
    // A place is free again: clients may queue for it (the listener, woken below, takes them).
    if (m_activeCount.load() >= m_maxConnections.load() && m_listener) m_listener->SetBacklog(PipeListener::kBacklog);
    --m_activeCount;
    if (self->user && --m_perUser[*self->user] <= 0) m_perUser.erase(*self->user);
  }
  m_stopEvent.notify_all();
  self->done = true;
}

void CNamedPipeServer::ReapConnections(bool all) {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    if (all || it->done) {
      it->thread.join();
      it = m_connections.erase(it);
    } else {
      ++it;
    }
  }
}
