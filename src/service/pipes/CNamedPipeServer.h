#pragma once
// The service's server for one named pipe. A listener thread binds the pipe name and hands every
// client to a thread of its own, which calls OnConnection. Stop wakes the listener and every
// connection (a client that never writes cannot hold it up) and waits for the handlers to return.
//
// At most MaxConnections clients are served at once (255, as many instances as a pipe may have);
// while that many are, the listener takes no more and later clients are told the pipe is busy
// (231). A read time-out, when set, lets no silent client hold a place for long, and a cap per
// local user lets no user hold every place.
//
// Start throws the text (CString) "Server is already started" on a started server. Failures of
// the listener end it quietly: the service keeps running without that pipe (LastError tells why).
// Running out of descriptors is not such a failure: the listener waits and tries again.
// A subclass must call Stop in its own destructor, before its members go.
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

#include "platform/pipes/NamedPipe.h"
#include "service/kit/KitTypes.h"
#include "service/pipes/CPipeConnection.h"

class CNamedPipeServer {
 public:
  CNamedPipeServer() = default;
  virtual ~CNamedPipeServer();
  CNamedPipeServer(const CNamedPipeServer&) = delete;
  CNamedPipeServer& operator=(const CNamedPipeServer&) = delete;

  // `name` is the pipe path, "\\.\pipe\NAME".
  void Start(const CString& name, BOOL flag = TRUE);
  void Stop();

  static constexpr LONG kMaxInstances = 255;
  // Both apply to the connections accepted after the call; set them before Start.
  void SetMaxConnections(LONG count) { m_maxConnections = count > 0 ? count : 1; }
  // Each read of an accepted connection waits at most this long and then throws 1460; 0: no limit.
  void SetReadTimeout(DWORD milliseconds) { m_readTimeoutMs = milliseconds; }
  // At most this many connections of one local user at once; more are closed as they come.
  // Connections a pipe gateway opened for other hosts are the gateway's to limit. 0: no cap.
  void SetMaxConnectionsPerUser(LONG count) { m_maxPerUser = count > 0 ? count : 0; }

  // Runs on the connection's own thread; may read, write and disconnect. Exceptions end the
  // connection.
  virtual void OnConnection(CPipeConnection& connection) {}

  const CString& PipeName() const { return m_pipeName; }
  LONG ActiveConnections() const { return m_activeCount.load(); }
  // True while the listener holds the pipe name.
  bool Listening() const { return m_listening.load(); }
  // The Win32 error that ended the listener, 0 if none.
  DWORD LastError() const { return m_lastError.load(); }

 protected:
  // Who may open the pipe. The default is everyone (mode 0666).
  virtual platform::pipes::PipeListener::Access PipeAccess() const { return {}; }

 private:
  struct ConnectionThread {
    std::thread thread;
    std::atomic<bool> done{false};
    std::optional<uid_t> user;  // the local user it counts against
  };
  void ListenerThread();
  void ConnectionMain(std::unique_ptr<CPipeConnection> connection, ConnectionThread* self);
  void ReapConnections(bool all);

  std::thread m_listenerThread;
  std::mutex m_stopLock;
  std::condition_variable m_stopEvent;
  bool m_stopping = false;
  platform::pipes::PipeListener* m_listener = nullptr;  // under m_stopLock
  CString m_pipeName;
  BOOL m_flag = TRUE;
  std::atomic<LONG> m_activeCount{0};
  std::atomic<bool> m_listening{false};
  std::atomic<DWORD> m_lastError{0};
  std::atomic<LONG> m_maxConnections{kMaxInstances};
  std::atomic<DWORD> m_readTimeoutMs{0};
  std::atomic<LONG> m_maxPerUser{0};
  std::map<uid_t, LONG> m_perUser;  // under m_stopLock
  std::list<ConnectionThread> m_connections;  // listener thread only
};
