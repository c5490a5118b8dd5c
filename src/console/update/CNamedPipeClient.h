#pragma once
// The console's end of a print server's update pipe. The service on this computer is reached
// through its local socket; a service on another computer through its remote update gateway,
// which lets the console in only when it proves the site key. Every failure is thrown as the
// Win32 error number (an unsigned long), as the page's callers expect.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/pipes/NamedPipe.h"

namespace update {

// A transfer the user cancelled.
constexpr unsigned long kErrorCancelled = 1223;

// How the console reaches other computers' update gateways.
struct ChannelSettings {
  std::uint16_t gatewayPort = 48105;
  // The site key an administrator gave this console (mode 0600, owned by the console's user).
  std::string siteKeyFile;
  // How long a read waits for the service (the version answer); 0 waits without limit.
  unsigned long readTimeoutMs = 15000;
  // How long a write waits for a service that stopped reading.
  unsigned long writeTimeoutMs = 60000;
};
// The settings in use: HALDCON_UPDATE_PORT and HALDCON_SITE_KEY_FILE, else the port 48105 and
// $XDG_CONFIG_HOME/haldsvc/site.key (~/.config/haldsvc/site.key), unless a caller set others.
ChannelSettings CurrentChannelSettings();
void SetChannelSettings(const ChannelSettings& settings);
void ResetChannelSettings();

}  // namespace update

class CNamedPipeClient {
 public:
  CNamedPipeClient();
  ~CNamedPipeClient();
  CNamedPipeClient(const CNamedPipeClient&) = delete;
  CNamedPipeClient& operator=(const CNamedPipeClient&) = delete;

  // Opens "\\HOST\pipe\NAME"; throws the error number (1223 when `cancelled` answered true
  // while another computer's gateway was waited for).
  void Open(const std::string& path);
  // Writes one message whole; returns its size. A write the service does not take within the
  // write time-out fails with 1460; one still waiting when `cancelled` (asked every 50 ms)
  // answers true fails with 1223.
  unsigned long Write(const void* buffer, unsigned long length);
  // Set before Open: what the opening, writes and reads ask while they wait.
  void SetCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
  // Reads one message, at most `maximum` bytes of it (the rest of a longer one is dropped with
  // the connection); returns the bytes read. A read still waiting when `cancelled` answers true
  // fails with 1223.
  unsigned long Read(void* buffer, unsigned long maximum);
  void Disconnect();
  void Close();
  bool IsOpen() const { return m_pipe != nullptr; }

 private:
  struct Watch;
  // Runs a transfer with the watch beside it (none needed without a time-out or a cancel check).
  platform::DWORD Watched(unsigned long timeoutMs, const std::function<platform::DWORD()>& transfer);
  void StopWatch();

  std::unique_ptr<platform::pipes::Pipe> m_pipe;
  unsigned long m_writeTimeoutMs = 0;
  std::function<bool()> m_cancelled;
  std::unique_ptr<Watch> m_watch;
};
