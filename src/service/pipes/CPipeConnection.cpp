/*
 * Forwards each call to the owned pipe and turns a nonzero error code into a throw, so a normal
 * return from Read or Write means success.
 */
#include "service/pipes/CPipeConnection.h"

CPipeConnection::CPipeConnection(std::unique_ptr<platform::pipes::Pipe> pipe, CNamedPipeServer* server)
    : m_pipe(std::move(pipe)), m_pServer(server) {}

CPipeConnection::~CPipeConnection() { Close(); }

void CPipeConnection::Open(const CString& path) {
  Disconnect();
  if (DWORD err = platform::pipes::Pipe::Open(path, m_pipe)) throw err;
}

DWORD CPipeConnection::Read(void* buffer, DWORD size) {
  if (!m_pipe) throw platform::kErrorInvalidHandle;
  DWORD read = 0;
  if (DWORD err = m_pipe->Read(buffer, size, &read)) throw err;
  return read;
}

DWORD CPipeConnection::Write(const void* buffer, DWORD size) {
  if (!m_pipe) throw platform::kErrorInvalidHandle;
  DWORD written = 0;
  if (DWORD err = m_pipe->Write(buffer, size, &written)) throw err;
  return written;
}

// Resetting the pointer makes a second call do nothing: the server's connection thread calls
// Close, and the destructor then calls it again.
void CPipeConnection::Disconnect() {
  if (m_pipe) m_pipe->Close();
  m_pipe.reset();
}

void CPipeConnection::Close() { Disconnect(); }

bool CPipeConnection::PeerCredentials(uid_t& uid, gid_t& gid) const {
  return m_pipe && !m_pipe->remote() && m_pipe->PeerCredentials(uid, gid);
}
