#include "service/counter/CPagrim.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/counter/SpoolType.h"

extern char** environ;

namespace {

constexpr long kE_FAIL = static_cast<long>(static_cast<std::int32_t>(0x80004005u));
constexpr long kE_ABORT = static_cast<long>(static_cast<std::int32_t>(0x80004004u));

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

#ifndef HALD_LIBEXEC_FOLDER
#define HALD_LIBEXEC_FOLDER "/usr/libexec/haldsvc"
#endif

// The counting program: beside the service when it runs from a build, else where the installed
// service keeps the programs only it runs.
std::string CounterProgram() {
  std::string beside = ProgramFolder() + "/haldcount";
  return access(beside.c_str(), X_OK) == 0 ? beside : std::string(HALD_LIBEXEC_FOLDER) + "/haldcount";
}

}  // namespace

CPagrim::CPagrim() {
  const char* env = std::getenv("HALD_COUNTER");
  program_ = env && *env ? env : CounterProgram();
  if (const char* t = std::getenv("HALD_COUNT_TIMEOUT_MS"); t && *t) {
    long v = std::strtol(t, nullptr, 10);
    if (v > 0) timeoutMs_ = static_cast<std::uint32_t>(v);
  }
}

CPagrim::~CPagrim() = default;

long CPagrim::SetSpoolPath(std::string folder) {
  spoolPath_ = std::move(folder);
  return 0;
}

char* CPagrim::GetSpoolTypeString(char* buffer) {
  std::size_t n = std::min<std::size_t>(typeName_.size(), 255);
  std::memcpy(buffer, typeName_.data(), n);
  buffer[n] = 0;
  return buffer;
}

long CPagrim::FindSpoolFile(std::uint32_t jobId, std::string& path) {
  auto it = spoolFiles_.find(jobId);
  if (it == spoolFiles_.end()) return kE_FAIL;
  path = it->second.front();
  return 0;
}

long CPagrim::FindSpoolFiles(std::uint32_t jobId, std::vector<std::string>& paths) {
  auto it = spoolFiles_.find(jobId);
  if (it == spoolFiles_.end()) return kE_FAIL;
  paths = it->second;
  return 0;
}

long CPagrim::CountJobPages(platform::spooler::HANDLE printer, std::uint32_t jobId, std::uint32_t* spoolerPages) {
  std::vector<std::string> files;
  if (!platform::spooler::GetSpoolFiles(printer, jobId, files) || files.empty())
    return static_cast<long>(platform::HresultFromWin32(platform::spooler::GetLastError()));
  if (spoolFiles_.size() > 64) spoolFiles_.erase(spoolFiles_.begin());
  spoolFiles_[jobId] = files;

  // A job may hold several documents: their counts add up; the first one names the type.
  PageCountResult total{};
  bool first = true;
  bool unknownLater = false;
  for (const auto& file : files) {
    counter::SpoolType type = counter::DetectSpoolTypeOfFile(file);
    if (first) typeName_ = type.name.empty() ? "unknown" : type.name;
    if (type.entry.empty()) {
      if (first) return kE_FAIL;
      unknownLater = true;
      continue;
    }
    PageCountResult r{};
    long hr = CountFile(type.entry, file, r);
    if (hr != 0) return hr;
    if (type.entry == "PDF" && r.pages == 0xFFFFFFFFu) return kE_FAIL;  // the reader's failure value
    if (first) {
      total = r;
    } else {
      std::uint64_t pages = std::uint64_t(total.pages) + r.pages;
      total.pages = pages > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(pages);
      total.color |= r.color;
      total.duplex |= r.duplex;
    }
    first = false;
  }
  // A later document the engine cannot read still prints: the spooler's figure for the job, which
  // covers every document, stands for it, and never less than the documents that were counted.
  if (unknownLater && spoolerPages && *spoolerPages > total.pages) total.pages = *spoolerPages;

  // Copies, sides and colour mode may travel beside the data as job settings.
  platform::spooler::JobInfo2 job;
  if (platform::spooler::GetJob(printer, jobId, job)) {
    if (job.requestedCopies > 1 && total.copies <= 1) total.copies = job.requestedCopies;
    if (job.requestedDuplex == 1) total.duplex = 1;
    if (job.requestedColor == 2) total.color = 0;
  }
  result_ = total;
  return 0;
}

long CPagrim::CountFile(const std::string& entry, const std::string& path, PageCountResult& out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return kE_FAIL;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::string program = program_;
  char* argv[] = {program.data(), const_cast<char*>(entry.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return kE_FAIL;
  }

  // The child answers with the result code and the 32-byte record.
  unsigned char answer[4 + sizeof(PageCountResult)];
  std::size_t got = 0;
  bool timedOut = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
  while (got < sizeof answer) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      timedOut = true;
      break;
    }
    ssize_t r = read(fds[0], answer + got, sizeof answer - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return kE_ABORT;
  if (got != sizeof answer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return kE_FAIL;
  std::int32_t hr;
  std::memcpy(&hr, answer, 4);
  if (hr < 0) return hr;
  std::memcpy(&out, answer + 4, sizeof out);
  return 0;
}
