/*
 * Connects to a local or remote named pipe and moves messages over it, reporting failures by
 * throwing the error code as an unsigned long. Open takes its settings from
 * CurrentChannelSettings, which returns an override if one is set and otherwise reads the
 * environment. Read and Write run through Watched, which can start a second thread that shuts the
 * pipe down on a time-out or cancellation. That thread uses m_pipe, so it has to be stopped before
 * the pipe is released.
 */
#include "console/update/CNamedPipeClient.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/pipes/SiteKey.h"

namespace update {

namespace {
std::mutex g_lock;
// Guarded by g_lock. While empty, each call of CurrentChannelSettings reads the environment
// afresh; once set, it replaces the environment's values as a whole, with no merging.
std::optional<ChannelSettings> g_settings;

ChannelSettings FromEnvironment() {
  ChannelSettings s;
  if (const char* port = std::getenv("HALDCON_UPDATE_PORT"); port && *port) {
    char* end = nullptr;
    unsigned long v = std::strtoul(port, &end, 10);
    // The whole text must be a number from 1 to 65535. "80x", "0" and "65536" all leave the
    // default port in place.
    if (end && *end == '\0' && v > 0 && v < 65536) s.gatewayPort = static_cast<std::uint16_t>(v);
  }
  if (const char* key = std::getenv("HALDCON_SITE_KEY_FILE"); key && *key) {
    s.siteKeyFile = key;
  } else if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    s.siteKeyFile = std::string(config) + "/haldsvc/site.key";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    s.siteKeyFile = std::string(home) + "/.config/haldsvc/site.key";
  }
  return s;
}
}  // namespace

ChannelSettings CurrentChannelSettings() {
  std::lock_guard l(g_lock);
  return g_settings ? *g_settings : FromEnvironment();
}

void SetChannelSettings(const ChannelSettings& settings) {
  std::lock_guard l(g_lock);
  g_settings = settings;
}

void ResetChannelSettings() {
  std::lock_guard l(g_lock);
  g_settings.reset();
}

}  // namespace update

// A service that stops reading would hold a write for good, and one that never answers a read
// until the pipe's time-out: this watch, beside the waiting thread, shuts the pipe down when a
// write outlasts its time-out or the user cancels, which ends the wait.
struct CNamedPipeClient::Watch {
  // Guards the fields below, which the waiting thread and the watch thread share.
  std::mutex m;
  std::condition_variable cv;
  bool busy = false;
  bool stop = false;
  bool limited = false;
  std::chrono::steady_clock::time_point deadline;
  // The error that ended a transfer, or 0. It is not cleared, so later transfers fail with the
  // same code until Open or Close discards the watch.
  unsigned long abandoned = 0;
  std::thread thread;
};

CNamedPipeClient::CNamedPipeClient() = default;

// Close joins the watch thread; destroying a std::thread that is still joinable would end the
// program.
CNamedPipeClient::~CNamedPipeClient() { Close(); }

// The old connection is closed first, so a failed Open leaves the client closed, not on its
// previous pipe.
void CNamedPipeClient::Open(const std::string& path) {
  Close();
  using namespace platform::pipes;
  PipePath parsed;
  if (!ParsePipePath(path, parsed)) throw static_cast<unsigned long>(platform::kErrorInvalidParameter);
  const update::ChannelSettings settings = update::CurrentChannelSettings();
  std::unique_ptr<Pipe> pipe;
  platform::DWORD err;
  if (parsed.local) {
    err = Pipe::Open(path, pipe);
  } else {
    // Without a usable key the gateway refuses the console (5), which is what the page shows.
    SiteKey key;
    bool haveKey = !settings.siteKeyFile.empty() && key.Load(settings.siteKeyFile) == 0;
    err = Pipe::OpenRemote(path, settings.gatewayPort, haveKey ? &key : nullptr, pipe, m_cancelled);
  }
  if (err) throw static_cast<unsigned long>(err);
  pipe->SetReadTimeout(static_cast<platform::DWORD>(settings.readTimeoutMs));
  m_pipe = std::move(pipe);
  m_writeTimeoutMs = settings.writeTimeoutMs;
}

// Runs a transfer on the calling thread under the eye of the watch, which is started on first need
// and then reused. The watch thread calls m_cancelled with the mutex held, so that callback must
// return quickly and must not call back into this client, where taking the mutex again would
// deadlock.
platform::DWORD CNamedPipeClient::Watched(unsigned long timeoutMs, const std::function<platform::DWORD()>& transfer) {
  if (!timeoutMs && !m_cancelled) return transfer();
  if (!m_watch) {
    m_watch = std::make_unique<Watch>();
    m_watch->thread = std::thread([this, w = m_watch.get()] {
      std::unique_lock l(w->m);
      while (!w->stop) {
        if (!w->busy) {
          w->cv.wait(l);
          continue;
        }
        if (m_cancelled && m_cancelled()) {
          w->abandoned = update::kErrorCancelled;
        } else if (w->limited && std::chrono::steady_clock::now() >= w->deadline) {
          w->abandoned = platform::kErrorTimeout;
        } else {
          // Cancellation has no signal of its own, so it is polled. A cancel or an expired limit
          // is noticed about 50 ms late at worst, plus the time the check takes.
          w->cv.wait_for(l, std::chrono::milliseconds(50));
          continue;
        }
        m_pipe->Shutdown();
        // Sends the watch back to sleep, so one transfer is shut down once.
        w->busy = false;
      }
    });
  }
  {
    std::lock_guard l(m_watch->m);
    if (m_watch->abandoned) throw m_watch->abandoned;
    m_watch->busy = true;
    m_watch->limited = timeoutMs != 0;
    m_watch->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  m_watch->cv.notify_all();
  // Runs without the mutex; holding it would keep the watch from checking anything during the
  // wait.
  const platform::DWORD err = transfer();
  {
    std::lock_guard l(m_watch->m);
    m_watch->busy = false;
    // Comes before err is returned because a shutdown makes the transfer fail with an error of its
    // own, and the caller should learn of the time-out or cancellation instead.
    if (m_watch->abandoned) throw m_watch->abandoned;
  }
  return err;
}

unsigned long CNamedPipeClient::Write(const void* buffer, unsigned long length) {
  if (!m_pipe) throw static_cast<unsigned long>(platform::kErrorInvalidHandle);
  platform::DWORD written = 0;
  const platform::DWORD err = Watched(m_writeTimeoutMs, [&] {
    return m_pipe->Write(buffer, static_cast<platform::DWORD>(length), &written);
  });
  if (err) throw static_cast<unsigned long>(err);
  return written;
}

void CNamedPipeClient::StopWatch() {
  if (!m_watch) return;
  {
    // Setting stop under the mutex keeps the watch from missing it between testing the flag and
    // starting to wait.
    std::lock_guard l(m_watch->m);
    m_watch->stop = true;
  }
  m_watch->cv.notify_all();
  m_watch->thread.join();
  m_watch.reset();
}

unsigned long CNamedPipeClient::Read(void* buffer, unsigned long maximum) {
  if (!m_pipe) throw static_cast<unsigned long>(platform::kErrorInvalidHandle);
  platform::DWORD read = 0;
  // The pipe's own time-out bounds the wait; the watch ends it sooner when the user gives up.
  const platform::DWORD err =
      Watched(0, [&] { return m_pipe->Read(buffer, static_cast<platform::DWORD>(maximum), &read); });
  // A longer message is cut at the buffer; the caller reads no more of it.
  if (err && err != platform::kErrorMoreData) throw static_cast<unsigned long>(err);
  return read;
}

void CNamedPipeClient::Disconnect() {
  // Has to come first, as the watch thread may be about to call Shutdown on m_pipe. Both steps
  // accept a missing object, so a repeated call does nothing.
  StopWatch();
  if (m_pipe) m_pipe->Close();
  m_pipe.reset();
}

void CNamedPipeClient::Close() { Disconnect(); }
