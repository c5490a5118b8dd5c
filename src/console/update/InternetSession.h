#pragma once
// The console's web client for the update endpoint and its packages, over libcurl: the agent
// "Varnholt", proxies as the environment names them (http_proxy, https_proxy, no_proxy), no
// cached answers, certificates verified (CURL_CA_BUNDLE names other trusted certificates, as for
// the curl tool), https only (also after a redirect), and time-outs for a server that does not
// answer or stops sending.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace update {

// Where a download reports its size and progress and learns that the user cancelled it.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetRange(std::uint64_t upper) = 0;
  virtual void SetPos(std::uint64_t position) = 0;
  virtual bool IsCancelled() const = 0;
};

class InternetSession {
 public:
  static constexpr const char* kAgent = "Varnholt";
  // The endpoint's answers are short texts: one read of at most this many bytes.
  static constexpr std::size_t kAnswerMax = 1023;
  // A package larger than this is not taken.
  static constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;

  InternetSession() = default;
  ~InternetSession();
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;

  // False when the web client cannot be set up.
  bool Open();
  bool IsOpen() const { return m_open; }
  void Close();

  // Seconds to wait for a connection, and for a transfer that sends nothing.
  void SetTimeouts(long connectSeconds, long stallSeconds) {
    m_connectSeconds = connectSeconds;
    m_stallSeconds = stallSeconds;
  }

  // The first kAnswerMax bytes of the answer at `url`; nothing when the request failed, the
  // server answered with an error status, or `cancel` was set meanwhile.
  std::optional<std::string> QueryText(const std::string& url, const std::atomic<bool>* cancel = nullptr) const;
  // Fetches `url` into the new file `file` (made with mode 0600; an existing file fails). False
  // when anything failed or the sink was cancelled; the file is then deleted.
  bool DownloadFile(const std::string& url, const std::string& file, ProgressSink* progress) const;
  // Why the last failed request failed (a refused http address, a certificate ...).
  std::string LastError() const;

 private:
  void SetLastError(std::string text) const;

  mutable std::mutex m_errorLock;
  mutable std::string m_lastError;
  bool m_open = false;
  long m_connectSeconds = 20;
  long m_stallSeconds = 60;
};

}  // namespace update
