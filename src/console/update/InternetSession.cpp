/*
 * Carries out blocking HTTPS requests with libcurl, one handle per request. Open must succeed
 * first, since a request on a closed session fails before a handle is made. A request takes the
 * shared options, adds its own callbacks with a state struct on the stack, and runs to its end on
 * the calling thread. The callbacks store the data and stop the transfer by their return value;
 * the caller then sorts curl's code into success or failure.
 */
#include "console/update/InternetSession.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "platform/debugchannel/DebugChannel.h"

namespace update {

namespace {

// libcurl's global set-up runs once per process and its result is kept: after a failure, later
// calls return false without another try.
bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// One request's handle with the options every request shares.
class Request {
 public:
  Request(const std::string& url, long connectSeconds, long stallSeconds) : m_curl(curl_easy_init()) {
    if (!m_curl) return;
    m_headers = curl_slist_append(m_headers, "Cache-Control: no-cache");
    m_headers = curl_slist_append(m_headers, "Pragma: no-cache");
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_USERAGENT, InternetSession::kAgent);
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    // What comes from here is run as root on every print server: https only, also after a
    // redirect, with the certificate verified.
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A site with its own authority names its certificates as the curl tool takes them.
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle)
      curl_easy_setopt(m_curl, CURLOPT_CAINFO, bundle);
    // Turns HTTP statuses of 400 and above into a failed request, so a server's error page is not
    // taken for an answer or a package.
    curl_easy_setopt(m_curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    // A transfer is given up when it stays below 1 byte per second for stallSeconds. The total
    // time has no limit, so a slow but steady download goes on.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  }
  ~Request() {
    // The handle goes first: libcurl uses the header list without copying it, so the list must
    // outlive the handle.
    if (m_curl) curl_easy_cleanup(m_curl);
    curl_slist_free_all(m_headers);
  }
  CURL* get() const { return m_curl; }

 private:
  CURL* m_curl;
  curl_slist* m_headers = nullptr;
};

struct QueryState {
  std::string text;
  const std::atomic<bool>* cancel;
};

size_t QueryWrite(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<QueryState*>(user);
  size_t n = size * count;
  // The text never grows past kAnswerMax, so the subtraction cannot wrap. With 1000 bytes held and
  // 200 arriving, 23 are taken and 0 is returned.
  size_t take = std::min(n, InternetSession::kAnswerMax - s->text.size());
  s->text.append(data, take);
  // Enough read: stopping here ends the request, which counts as done.
  return s->text.size() >= InternetSession::kAnswerMax ? 0 : n;
}

// A non-zero return aborts the transfer. libcurl also calls this while no data arrives, so a
// cancel is noticed during a stall.
int QueryProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<QueryState*>(user);
  return s->cancel && *s->cancel ? 1 : 0;
}

struct DownloadState {
  CURL* curl;
  int fd;
  ProgressSink* sink;
  std::uint64_t written = 0;
  bool sized = false;
  bool failed = false;
};

size_t DownloadWrite(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<DownloadState*>(user);
  size_t n = size * count;
  if (s->sink && s->sink->IsCancelled()) return 0;
  // The size is asked once, at the first block of the body, when the response headers have been
  // read. Without a stated length SetRange is not called.
  if (!s->sized) {
    s->sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 && s->sink)
      s->sink->SetRange(static_cast<std::uint64_t>(length));
  }
  // Counts the bytes that really arrive, before they are written, so the file stays within 256 MiB
  // even if the server stated no length.
  if (s->written + n > InternetSession::kMaxPackageBytes) {
    s->failed = true;
    return 0;
  }
  // write may take only part of the block, so the loop goes on from the first unwritten byte.
  for (size_t done = 0; done < n;) {
    ssize_t w = write(s->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s->failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  s->written += n;
  if (s->sink) s->sink->SetPos(s->written);
  return n;
}

int DownloadProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<DownloadState*>(user);
  return s->sink && s->sink->IsCancelled() ? 1 : 0;
}

// Why a request failed, in words for the administrator.
std::string FailureText(const std::string& url, CURLcode rc) {
  if (rc == CURLE_UNSUPPORTED_PROTOCOL)
    return "only https addresses are taken (also after a redirect), not " + url.substr(0, url.find(':'));
  return curl_easy_strerror(rc);
}

}  // namespace

InternetSession::~InternetSession() { Close(); }

std::string InternetSession::LastError() const {
  std::lock_guard l(m_errorLock);
  return m_lastError;
}

void InternetSession::SetLastError(std::string text) const {
  std::lock_guard l(m_errorLock);
  m_lastError = std::move(text);
}

bool InternetSession::Open() {
  m_open = GlobalInit();
  return m_open;
}

void InternetSession::Close() { m_open = false; }

std::optional<std::string> InternetSession::QueryText(const std::string& url, const std::atomic<bool>* cancel) const {
  if (!m_open) return std::nullopt;
  Request request(url, m_connectSeconds, m_stallSeconds);
  if (!request.get()) return std::nullopt;
  QueryState state{{}, cancel};
  curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, QueryWrite);
  curl_easy_setopt(request.get(), CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(request.get(), CURLOPT_XFERINFOFUNCTION, QueryProgress);
  curl_easy_setopt(request.get(), CURLOPT_XFERINFODATA, &state);
  // libcurl calls the progress function only when this option is 0.
  curl_easy_setopt(request.get(), CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(request.get());
  // The write callback's stop at the limit comes back as CURLE_WRITE_ERROR; with a full text that
  // is a success.
  bool full = rc == CURLE_WRITE_ERROR && state.text.size() >= kAnswerMax;
  if (rc != CURLE_OK && !full) {
    SetLastError(FailureText(url, rc));
    platform::OutputDebugStringF("InternetSession::QueryText %s: %s\n", url.c_str(), LastError().c_str());
    return std::nullopt;
  }
  if (cancel && *cancel) return std::nullopt;
  return state.text;
}

bool InternetSession::DownloadFile(const std::string& url, const std::string& file, ProgressSink* progress) const {
  if (progress) progress->SetPos(0);
  if (!m_open) return false;
  Request request(url, m_connectSeconds, m_stallSeconds);
  if (!request.get()) return false;
  // O_EXCL refuses an existing name, and returning here leaves that file alone: the unlink below
  // only runs for a file this call made.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  DownloadState state{request.get(), fd, progress};
  curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, DownloadWrite);
  curl_easy_setopt(request.get(), CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(request.get(), CURLOPT_XFERINFOFUNCTION, DownloadProgress);
  curl_easy_setopt(request.get(), CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(request.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(request.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPackageBytes));
  CURLcode rc = curl_easy_perform(request.get());
  bool ok = rc == CURLE_OK && !state.failed && !(progress && progress->IsCancelled());
  // A delayed write error can show up at close, so its result counts before success is reported.
  if (close(fd) != 0) ok = false;
  if (!ok) {
    SetLastError(rc != CURLE_OK ? FailureText(url, rc) : state.failed ? "the package could not be stored" : "cancelled");
    platform::OutputDebugStringF("InternetSession::DownloadFile %s: %s\n", url.c_str(), LastError().c_str());
    unlink(file.c_str());
  }
  return ok;
}

}  // namespace update
