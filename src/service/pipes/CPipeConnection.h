#pragma once
// One end of a pipe connection: accepted by a CNamedPipeServer (and then owned by the connection
// thread that runs the server's handler), or opened by the service as a client. Failures are
// thrown as Win32 error numbers (DWORD). One thread uses a connection at a time; the server's
// Stop wakes a blocked read from outside without touching the object.
#include <memory>
#include <sys/types.h>

#include "platform/pipes/NamedPipe.h"
#include "service/kit/KitTypes.h"

class CNamedPipeServer;

class CPipeConnection {
 public:
  CPipeConnection() = default;
  ~CPipeConnection();
  CPipeConnection(const CPipeConnection&) = delete;
  CPipeConnection& operator=(const CPipeConnection&) = delete;

  // Client side: opens an existing pipe for reading and writing; never waits for a busy pipe.
  void Open(const CString& path);
  // Reads one message (a longer one throws 234 after filling the buffer); returns the bytes read.
  DWORD Read(void* buffer, DWORD size);
  // Writes one message whole; returns the bytes written.
  DWORD Write(const void* buffer, DWORD size);
  // Closes the pipe and forgets it; later reads and writes throw 6.
  void Disconnect();
  void Close();

  // The process at the other end of a local pipe; false for a pipe reached over the network.
  bool PeerCredentials(uid_t& uid, gid_t& gid) const;
  // The user of the process at the other end when it runs on this computer (see Pipe::PeerOwner).
  bool PeerOwner(uid_t& uid) const { return m_pipe && m_pipe->PeerOwner(uid); }
  // The host on whose behalf a pipe gateway of this process opened the connection, and the user
  // of that peer when it was a process of this computer.
  bool GatewayOrigin(in_addr& address) const { return m_pipe && m_pipe->GatewayOrigin(address); }
  bool GatewayPeerOwner(uid_t& uid) const { return m_pipe && m_pipe->GatewayPeerOwner(uid); }
  CNamedPipeServer* Server() const { return m_pServer; }

 private:
  friend class CNamedPipeServer;
  CPipeConnection(std::unique_ptr<platform::pipes::Pipe> pipe, CNamedPipeServer* server);

  std::unique_ptr<platform::pipes::Pipe> m_pipe;
  CNamedPipeServer* m_pServer = nullptr;
};
