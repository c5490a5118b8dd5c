#include "service/counter/CountingChild.h"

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

extern char** environ;

namespace counter {

#ifndef HALD_LIBEXEC_FOLDER
#define HALD_LIBEXEC_FOLDER "/usr/libexec/haldsvc"
#endif

// Beside the service when it runs from a build, else where the installed service keeps the
// programs only it runs.
std::string DefaultCounterProgram() {
  const char* env = std::getenv("HALD_COUNTER");
  if (env && *env) return env;
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string beside = "./haldcount";
  if (n > 0) {
    std::string p(buf, static_cast<std::size_t>(n));
    auto slash = p.rfind('/');
    beside = (slash == std::string::npos ? std::string(".") : p.substr(0, slash)) + "/haldcount";
  }
  return access(beside.c_str(), X_OK) == 0 ? beside : std::string(HALD_LIBEXEC_FOLDER) + "/haldcount";
}

std::uint32_t DefaultCountTimeoutMs() {
  if (const char* t = std::getenv("HALD_COUNT_TIMEOUT_MS"); t && *t) {
    long v = std::strtol(t, nullptr, 10);
    if (v > 0) return static_cast<std::uint32_t>(std::min<long>(v, UINT32_MAX));
  }
  return 60000;
}

long RunCountingChild(const std::vector<std::string>& args, std::uint32_t timeoutMs, PageCountResult& out) {
  int fds[2];
  if (args.empty() || pipe2(fds, O_CLOEXEC) != 0) return kE_FAIL;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that a time-out stops what the child started as well.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
  // A child that did not answer goes with whatever it left running; the group cannot be another's
  // yet, as the child is not reaped.
  if (got != sizeof answer) kill(-pid, SIGKILL);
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

}  // namespace counter
