// The device-log download: the PJL exchange, the reading loop and the parsing of Job elements.
#include "service/decide/MfpDownload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/pipes/Resolver.h"
#include "service/kit/DebugLog.h"

namespace mfp {
namespace {

constexpr char kEsc = '\x1B';
constexpr char kFormFeed = '\x0C';

// The universal exit language sequence followed by an empty PJL command.
std::string UelLine() { return std::string(1, kEsc) + "%-12345X@PJL\r\n"; }
std::string UploadLine() {
  return std::string("@PJL FSUPLOAD NAME = \"") + CMfpEntryList::kLogFile + "\" OFFSET = 0 SIZE = 2147483647\r\n";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The '>' that ends the tag whose name ends at `at`; a '>' inside a quoted attribute value does not
// count. npos when the tag is not complete in the text.
std::size_t TagEnd(std::string_view text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// True when `name` stands at `at` as a whole tag name: followed by '>', '/' or white space.
bool NameAt(std::string_view text, std::size_t at, std::string_view name) {
  if (text.compare(at, name.size(), name) != 0 || at + name.size() >= text.size()) return false;
  char c = text[at + name.size()];
  return c == '>' || c == '/' || IsSpace(c);
}

// Where the last opening tag of `name` starts, also one the read cut off after its name.
std::size_t LastOpening(std::string_view text, std::string_view name) {
  for (std::size_t i = text.rfind('<'); i != std::string_view::npos; i = i ? text.rfind('<', i - 1) : std::string_view::npos) {
    std::size_t at = i + 1;
    if (text.compare(at, name.size(), name) != 0) continue;
    if (at + name.size() == text.size()) return i;
    char c = text[at + name.size()];
    if (c == '>' || c == '/' || IsSpace(c)) return i;
  }
  return std::string_view::npos;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character of a reference's name ("amp", "#38", "#x26"); nothing when it is not one.
std::optional<std::string> Reference(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : digits) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

// A count of pages or copies: a decimal number, white space around it allowed.
std::optional<std::uint32_t> Count(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  if (b == e || e - b > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (v > 0x7FFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The device's local date ("year/month/day") and time ("hour:minute:second") as an instant; the
// system decides whether daylight saving time applies. Nothing when either cannot be read or does
// not name a real day.
std::optional<std::int64_t> EntryTime(const std::string& date, const std::string& time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(date.c_str(), "%d/%d/%d", &year, &month, &day) != 3) return std::nullopt;
  if (std::sscanf(time.c_str(), "%d:%d:%d", &hour, &minute, &second) != 3) return std::nullopt;
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // 31 February comes back as a day of March.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

bool SendLine(int fd, const std::string& line) {
  std::size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Waits up to `wait` for data and reads what is there (at most the buffer's size). False when the
// device stayed silent, closed the connection or the socket failed.
bool ReadSome(int fd, std::vector<char>& buffer, std::chrono::milliseconds wait, std::size_t& got) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got = static_cast<std::size_t>(n);
    return true;
  }
}

// "host" or "host:port"; false for an empty host or a port that is not a number from 1 to 65535.
bool SplitAddress(const std::string& address, std::string& host, std::uint16_t& port) {
  std::size_t colon = address.rfind(':');
  host = address.substr(0, colon);
  port = CMfpEntryList::kDefaultPort;
  if (colon != std::string::npos) {
    std::string digits = address.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    unsigned long v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
  }
  return !host.empty();
}

class SocketGuard {
 public:
  explicit SocketGuard(int fd) : fd_(fd) {}
  ~SocketGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<ElementSpan> FindElement(std::string_view text, std::string_view name, std::size_t from) {
  int depth = 0;
  std::size_t contentStart = 0;
  std::size_t i = text.find('<', from);
  while (i != std::string_view::npos) {
    if (text.compare(i, 4, "<!--") == 0) {
      std::size_t e = text.find("-->", i + 4);
      if (e == std::string_view::npos) return std::nullopt;
      i = text.find('<', e + 3);
      continue;
    }
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      std::size_t e = text.find("]]>", i + 9);
      if (e == std::string_view::npos) return std::nullopt;
      i = text.find('<', e + 3);
      continue;
    }
    const bool closing = i + 1 < text.size() && text[i + 1] == '/';
    const std::size_t at = i + 1 + (closing ? 1 : 0);
    if (NameAt(text, at, name)) {
      std::size_t gt = TagEnd(text, at + name.size());
      if (gt == std::string_view::npos) return std::nullopt;
      if (!closing) {
        if (text[gt - 1] == '/') {
          if (depth == 0) return ElementSpan{gt + 1, 0, gt};
        } else if (depth++ == 0) {
          contentStart = gt + 1;
        }
      } else if (depth > 0 && --depth == 0) {
        return ElementSpan{contentStart, i - contentStart, gt};
      }
      i = text.find('<', gt + 1);
      continue;
    }
    i = text.find('<', i + 1);
  }
  return std::nullopt;
}

std::string DecodeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      std::size_t e = text.find("]]>", i + 9);
      std::size_t stop = e == std::string_view::npos ? text.size() : e;
      out.append(text.substr(i + 9, stop - i - 9));
      i = e == std::string_view::npos ? text.size() : e + 3;
      continue;
    }
    if (text[i] == '&') {
      std::size_t semi = text.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 12) {
        if (auto c = Reference(text.substr(i + 1, semi - i - 1))) {
          out += *c;
          i = semi + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

std::string ElementText(std::string_view text, std::string_view name) {
  auto e = FindElement(text, name);
  if (!e) return {};
  return DecodeXmlText(text.substr(e->contentStart, e->contentLength));
}

namespace {
// A device that does not answer at all must not hold the printer's handler (and the main thread
// waiting on it) for the system's two-minute connect time-out.
constexpr int kConnectTimeoutMs = 10000;

bool ConnectWithin(int fd, const sockaddr_in& to, int timeoutMs) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (r < 0 && errno != EINPROGRESS && errno != EINTR) return false;
  if (r < 0) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) return false;
  }
  return fcntl(fd, F_SETFL, flags) == 0;
}
}  // namespace

bool CMfpEntryList::Download(const std::string& address, std::int64_t lastKnown) {
  m_entries.clear();
  m_kept.clear();
  SocketGuard socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  std::string host;
  std::uint16_t port = kDefaultPort;
  if (!SplitAddress(address, host, port)) {
    DebugLog("  JTH::QueryMFP - Warning: unusable device address \"%s\"", address.c_str());
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!platform::net::ResolveHost(host, to.sin_addr)) return false;
  if (!ConnectWithin(socket.get(), to, kConnectTimeoutMs)) return false;

  // Universal exit language, then the upload request; each line goes in one send.
  SendLine(socket.get(), UelLine());
  SendLine(socket.get(), UploadLine());

  std::vector<char> buffer(kReadSize);
  bool last = false;
  for (;;) {
    std::size_t got = 0;
    if (!ReadSome(socket.get(), buffer, m_wait, got)) break;
    // The read after the answer's last piece only ends the download; its bytes are not parsed.
    if (last) break;
    last = Feed(std::string_view(buffer.data(), got), lastKnown);
  }

  SendLine(socket.get(), UelLine());
  ::shutdown(socket.get(), SHUT_WR);
  return true;
}

bool CMfpEntryList::Feed(std::string_view read, std::int64_t lastKnown) {
  std::string text = std::move(m_kept);
  text.append(read);
  const bool last = !text.empty() && text.back() == kFormFeed;
  std::size_t pos = 0, done = 0;
  while (auto e = FindElement(text, "Job", pos)) {
    TakeJob(std::string_view(text).substr(e->contentStart, e->contentLength), lastKnown);
    pos = done = e->end + 1;
  }
  m_kept = text.substr(done);
  if (m_kept.size() > kMaxKept) BoundKeptText();
  return last;
}

// The kept text (everything after the last complete Job element) must leave room for the next
// read. It outgrows that only when 32 KB pass without a complete Job element: a long preamble, or a
// single element too long to complete within one kept text and one read. Then only what can still
// matter is kept: the start of the Job element in progress when that fits, else the last tag (a
// Job opening may be cut off right after it), else nothing. An element still incomplete at that
// point is thus passed over whole (its orphaned end tag is ignored later), and the parsing goes on
// with the next one.
void CMfpEntryList::BoundKeptText() {
  const std::size_t size = m_kept.size();
  std::size_t from = LastOpening(m_kept, "Job");
  if (from == std::string::npos || size - from > kMaxKept) {
    from = m_kept.rfind('<');
    if (from != std::string::npos && size - from > kMaxKept) from = std::string::npos;
  }
  const std::size_t dropped = from == std::string::npos ? size : from;
  DebugLog("  JTH::QueryMFP - Warning: %zu bytes of the device's answer passed over", dropped);
  m_kept.erase(0, dropped);
}

void CMfpEntryList::TakeJob(std::string_view content, std::int64_t lastKnown) {
  if (ElementText(content, "DocumentName") != "COPY") return;
  const std::string user = ElementText(content, "UserName");
  const std::string date = ElementText(content, "Date"), time = ElementText(content, "Time");
  auto when = EntryTime(date, time);
  if (!when) {
    DebugLog("  JTH::QueryMFP - Warning: copy of %s skipped, unreadable date or time \"%s\" \"%s\"", user.c_str(),
             date.c_str(), time.c_str());
    return;
  }
  if (*when <= lastKnown) return;
  const std::string pagesText = ElementText(content, "NumberOfPages"), copiesText = ElementText(content, "Copies");
  auto pages = Count(pagesText), copies = Count(copiesText);
  if (!pages || !copies) {
    DebugLog("  JTH::QueryMFP - Warning: copy of %s skipped, unreadable pages \"%s\" or copies \"%s\"", user.c_str(),
             pagesText.c_str(), copiesText.c_str());
    return;
  }
  MfpJobEntry entry;
  entry.user = user;
  entry.time = *when;
  entry.pages = *pages;
  entry.copies = *copies;
  entry.paperSize = ElementText(content, "PaperSize");
  entry.duplex = ElementText(content, "Duplex") == "NO" ? 0 : 1;
  m_entries.push_back(std::move(entry));
}

}  // namespace mfp
