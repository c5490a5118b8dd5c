/*
 * Builds and reads the records and texts of an update, plans which servers get which package, and
 * picks unused temporary names. Answers that cannot be used come back as an empty optional or as
 * the kind Other. The pair table keeps its state behind a lock, and its indices tie a version and
 * language to the endpoint's answer.
 */
#include "console/update/UpdateRecord.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "console/Version.h"

namespace update {

namespace {

// Writes the lowest byte first on every host: 1024 (0x400) gives 00 04 00 00.
void PutLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string MakeRecord(Command command, std::string_view data) {
  std::string r;
  r.reserve(kHeaderSize + data.size());
  PutLe32(r, command);
  PutLe32(r, static_cast<std::uint32_t>(data.size()));
  r.append(data);
  return r;
}

std::string MakeQueryRecord() {
  std::string r = MakeRecord(UpdateQuery);
  // These bytes follow the header and are not counted in its length field, so the record is 12
  // bytes long.
  r.append(4, '\0');
  return r;
}

std::string PipePathOf(const std::string& serverName) {
  std::string host = serverName;
  // Both "HOST" and "\\HOST" lead to "\\HOST\pipe\ZelSrvComUpdate".
  if (host.rfind("\\\\", 0) != 0) host = "\\\\" + host;
  return host + kPipeSuffix;
}

std::optional<ServiceAnswer> ParseServiceAnswer(const char* data, std::size_t size) {
  if (!data || size < 8) return std::nullopt;
  // A peer that sends no NUL gets its text cut at the end of what was read.
  std::string_view text(data, strnlen(data, size));
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return ServiceAnswer{std::string(text.substr(0, comma)), std::string(text.substr(comma + 1))};
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

EndpointAnswer ParseEndpointAnswer(std::string_view answer, std::string_view prefix) {
  answer = TrimEnd(answer.substr(0, answer.find('\0')));
  EndpointAnswer out;
  out.status = std::string(answer);
  if (!StartsWith(answer, prefix)) return out;
  std::string_view rest = answer.substr(prefix.size());
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return out;
  out.version = std::string(rest.substr(0, comma));
  if (out.version == "0.0.0.0") {
    out.kind = EndpointAnswer::Current;
    return out;
  }
  out.kind = EndpointAnswer::Newer;
  out.address = std::string(rest.substr(comma + 1));
  return out;
}

// Pairs are only appended, so an index stays good until Clear; afterwards the same number may
// stand for another pair.
int UpdatePairs::Intern(const std::string& version, const std::string& language) {
  std::lock_guard l(m_lock);
  for (std::size_t i = 0; i < m_pairs.size(); ++i)
    if (m_pairs[i].version == version && m_pairs[i].language == language) return static_cast<int>(i);
  m_pairs.push_back({version, language, {}, {}});
  return static_cast<int>(m_pairs.size() - 1);
}

void UpdatePairs::Clear() {
  std::lock_guard l(m_lock);
  m_pairs.clear();
}

int UpdatePairs::Count() const {
  std::lock_guard l(m_lock);
  return static_cast<int>(m_pairs.size());
}

std::optional<UpdatePairs::Pair> UpdatePairs::Get(int index) const {
  std::lock_guard l(m_lock);
  // Checked under the same lock as the read, since Clear may have run after the caller got its
  // index.
  if (index < 0 || static_cast<std::size_t>(index) >= m_pairs.size()) return std::nullopt;
  return m_pairs[static_cast<std::size_t>(index)];
}

void UpdatePairs::SetStatus(int index, const std::string& status, const std::string& address) {
  std::lock_guard l(m_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= m_pairs.size()) return;
  m_pairs[static_cast<std::size_t>(index)].status = status;
  m_pairs[static_cast<std::size_t>(index)].address = address;
}

// Each scan takes the first address still open and gathers all its rows. Addresses A, B, "", A
// give pass A with rows 0 and 3, then pass B with row 1; row 2 joins none. A scan that finds
// nothing ends the loop.
std::vector<DistributionPass> PlanDistribution(const std::vector<SelectedServer>& selected) {
  std::vector<DistributionPass> passes;
  std::vector<bool> taken(selected.size(), false);
  for (;;) {
    DistributionPass pass;
    for (std::size_t i = 0; i < selected.size(); ++i) {
      if (taken[i] || selected[i].address.empty()) continue;
      if (!pass.address.empty() && selected[i].address != pass.address) continue;
      pass.address = selected[i].address;
      pass.servers.push_back(selected[i].server);
      pass.rows.push_back(i);
      taken[i] = true;
    }
    if (pass.address.empty()) return passes;
    passes.push_back(std::move(pass));
  }
}

std::string ConsoleVersion() { return HALDCON_VERSION_TEXT; }

std::string MakeTempUpdateName(std::uint64_t tick, const std::string& folder) {
  std::string base = folder;
  if (base.empty()) {
    const char* t = std::getenv("TMPDIR");
    base = t && *t == '/' ? t : "/tmp";
  }
  if (base.back() != '/') base += '/';
  // The name is free only at the moment of the check, so whoever creates it must still fail on an
  // existing one, as DownloadFile and InstallConsoleUpdate do.
  for (;; ++tick) {
    char name[32];
    std::snprintf(name, sizeof name, "zelupdate%llx", static_cast<unsigned long long>(tick & 0xFFFFFFFFull));
    std::string path = base + name;
    if (!Exists(path)) return path;
  }
}

std::string MakeTempUpdateName() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return MakeTempUpdateName(static_cast<std::uint64_t>(ms));
}

std::string EndpointQuery(const std::string& endpoint,
                          const std::vector<std::pair<std::string, std::string>>& keys) {
  auto escape = [](const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: std::isalnum must not get a negative value, and c >> 4 must be an
    // index from 0 to 15. A space becomes %20.
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
    }
    return out;
  };
  std::string url = endpoint;
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : keys) {
    url += sep;
    url += escape(key) + "=" + escape(value);
    sep = '&';
  }
  return url;
}

}  // namespace update
