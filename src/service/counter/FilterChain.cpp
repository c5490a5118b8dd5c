#include "service/counter/FilterChain.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/counter/CountFolder.h"
#include "service/counter/CountingChild.h"

namespace counter {
namespace {

constexpr const char* kCupsFilter = "/usr/sbin/cupsfilter";
// More than the list of filters of any chain.
constexpr std::size_t kMaxListing = 64 * 1024;

// A setting's name as IPP and PPDs write them; anything else is no setting the filters know.
bool SettingName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// A setting as cupsfilter's "-o" reads it: the value's blanks, quotes, backslashes and braces
// escaped, so that one setting stays one.
std::string OptionArgument(const std::string& name, const std::string& value) {
  std::string out = name + "=";
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\' || c == '"' || c == '\'' || c == '{' || c == '}') out += '\\';
    out += c;
  }
  return out;
}

// Settings that are the job's own and no filter's: copies are charged apart (one copy is
// rendered), banners are the scheduler's.
bool FilterSetting(const std::string& name) {
  return name != "copies" && name != "job-sheets" && SettingName(name);
}

}  // namespace

FilterChain::FilterChain(std::string driver, JobOptions options, std::uint32_t timeoutMs, std::string tmp)
    : driver_(std::move(driver)), options_(std::move(options)), timeoutMs_(timeoutMs), tmp_(std::move(tmp)) {}

bool FilterChain::Run(const std::vector<std::string>& args, int out) const {
  std::vector<std::string> all = args;
  all.insert(all.begin(), kCupsFilter);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string tmp = "TMPDIR=" + tmp_, home = "HOME=" + tmp_;
  char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char lang[] = "LANG=C.UTF-8";
  char* envp[] = {path_env, lang, tmp.data(), home.data(), nullptr};
  // Stopped by the time-out long before; this ends them should the service die meanwhile.
  const std::uint64_t cpuSeconds = 2 * (timeoutMs_ / 1000) + 10;

  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    dup2(out, STDOUT_FILENO);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDERR_FILENO);
    }
    Limit(RLIMIT_AS, kMemoryLimit);
    Limit(RLIMIT_FSIZE, kFileLimit);
    Limit(RLIMIT_CPU, cpuSeconds);
    Limit(RLIMIT_CORE, 0);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void FilterChain::Know(const std::string& format, const std::string& target, const std::string& filters) {
  known_[{MimeTypeOf(format), target.empty() ? kQueuePrinter : target}] = filters;
}

std::string FilterChain::ChainText(bool way, const std::vector<std::string>& filters) {
  if (!way) return "!";
  if (filters.empty()) return "-";
  std::string text;
  for (const auto& f : filters) text += (text.empty() ? "" : ",") + f;
  return text;
}

bool FilterChain::Filters(const std::string& format, const std::string& target,
                          std::vector<std::string>& out) const {
  out.clear();
  if (driver_.empty()) return false;
  const std::string type = MimeTypeOf(format), to = target.empty() ? kQueuePrinter : target;
  if (auto it = known_.find({type, to}); it != known_.end()) {
    if (it->second == "!") return false;
    if (it->second == "-") return true;
    for (std::size_t at = 0; at <= it->second.size();) {
      const std::size_t end = std::min(it->second.find(',', at), it->second.size());
      if (end > at) out.push_back(it->second.substr(at, end - at));
      at = end + 1;
    }
    return true;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // A listing is a few lines: it fits the pipe, so the program never waits for this reader.
  fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kMaxListing));
  const bool ran = Run({"--list-filters", "-p", driver_, "-e", "-m", to, "-i", type}, fds[1]);
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; text.size() < kMaxListing && (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (!ran) return false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

long FilterChain::Render(const std::string& format, const std::string& path, const std::string& target,
                         bool asSent, int out) const {
  std::vector<std::string> args;
  if (asSent || driver_.empty()) {
    args = {"-m", "application/vnd.cups-pdf"};
  } else {
    args = {"-p", driver_, "-e", "-m", target.empty() ? kQueuePrinter : target};
    for (const auto& [name, value] : options_)
      if (FilterSetting(name)) args.insert(args.end(), {"-o", OptionArgument(name, value)});
  }
  args.insert(args.end(), {"-i", MimeTypeOf(format), path});
  return Run(args, out) ? 0 : kE_FAIL;
}

}  // namespace counter
