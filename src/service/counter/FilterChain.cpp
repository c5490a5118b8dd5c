#include "service/counter/FilterChain.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/Tallwick.h"
#include "service/counter/CountingChild.h"

namespace counter {
namespace {

constexpr const char* kCupsFilter = "/usr/sbin/cupsfilter";
// More than any filter needs for a real document; a hostile one stops here.
constexpr rlim_t kMemoryLimit = 2ull << 30;
constexpr rlim_t kOutputLimit = 2ull << 30;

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

void Limit(int resource, rlim_t value) {
  rlimit r{value, value};
  setrlimit(resource, &r);
}

}  // namespace

FilterChain::FilterChain(std::string folder, std::string driver, JobOptions options, std::uint32_t timeoutMs)
    : folder_(std::move(folder)), driver_(std::move(driver)), options_(std::move(options)), timeoutMs_(timeoutMs) {}

bool FilterChain::FilterUser(unsigned& uid, unsigned& gid) {
  for (const char* name : {"lp", "nobody"}) {
    if (passwd* pw = getpwnam(name)) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
      return true;
    }
  }
  return false;
}

std::vector<std::string> FilterChain::Arguments(const std::string& format, const std::string& path,
                                                bool asSent) const {
  std::vector<std::string> args;
  if (!driver_.empty()) args.insert(args.end(), {"-p", driver_});
  args.insert(args.end(), {"-m", "application/vnd.cups-pdf", "-i", format});
  // Copies are charged apart: one copy is rendered.
  if (!driver_.empty() && !asSent)
    for (const auto& [name, value] : options_)
      if (name != "copies" && SettingName(name)) args.insert(args.end(), {"-o", OptionArgument(name, value)});
  args.push_back(path);
  return args;
}

long FilterChain::Count(const std::string& format, const std::string& path, bool asSent, std::uint32_t& pages) const {
  const std::string rendered = folder_ + "/rendered.pdf";
  int out = open(rendered.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return kE_FAIL;
  unsigned uid = 0, gid = 0;
  const bool drop = geteuid() == 0;
  if (drop && !FilterUser(uid, gid)) {
    close(out);
    return kE_FAIL;
  }
  std::vector<std::string> args = Arguments(format, path, asSent);
  args.insert(args.begin(), kCupsFilter);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string tmp = "TMPDIR=" + folder_, home = "HOME=" + folder_;
  char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char lang[] = "LANG=C.UTF-8";
  char* envp[] = {path_env, lang, tmp.data(), home.data(), nullptr};
  // Stopped by the time-out long before; this ends them should the service die meanwhile.
  const rlim_t cpuSeconds = 2 * (timeoutMs_ / 1000) + 10;

  pid_t pid = fork();
  if (pid < 0) {
    close(out);
    return kE_FAIL;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    dup2(out, STDOUT_FILENO);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDERR_FILENO);
    }
    Limit(RLIMIT_AS, kMemoryLimit);
    Limit(RLIMIT_FSIZE, kOutputLimit);
    Limit(RLIMIT_CPU, cpuSeconds);
    Limit(RLIMIT_CORE, 0);
    if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    if (chdir(folder_.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  struct stat st {};
  const bool made = fstat(out, &st) == 0;
  close(out);
  long hr = kE_FAIL;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && made) {
    if (st.st_size == 0) {
      pages = 0;  // the settings picked no page: nothing prints
      hr = 0;
    } else {
      PageCountResult r{};
      if (GetTotalPageCount_PDF(rendered.c_str(), &r) >= 0 && r.pages != 0xFFFFFFFFu) {
        pages = r.pages;
        hr = 0;
      }
    }
  }
  unlink(rendered.c_str());
  return hr;
}

}  // namespace counter
