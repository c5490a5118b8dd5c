#include "service/counter/CountingChild.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "service/counter/CountFolder.h"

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

namespace {

// More documents than a job has; a job of more is no count.
constexpr std::size_t kMaxDocuments = 256;

// The code the child runs on its own stack before exec is left out of the address checks of the
// sanitizer builds: their runtime knows only the service's threads' stacks.
#if defined(__SANITIZE_ADDRESS__)
#define CHILD_CODE __attribute__((no_sanitize("address")))
#else
#define CHILD_CODE
#endif

// counter::Limit, for the child.
CHILD_CODE void ChildLimit(int resource, std::uint64_t value) {
  rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  setrlimit(resource, &r);
}

// What the child needs, made before it is started: from there to exec only system calls run, and
// the child writes nothing of the service's memory, which it shares until exec (see Spawn).
struct Launch {
  int program = -1;                 // the program, opened before /tmp may be covered
  int answer = -1;                  // write end of the answer pipe
  const int* documents = nullptr;   // to become 3, 4, ...
  std::size_t documentCount = 0;
  int work = -1;                    // the working folder, or -1
  bool drop = false;
  unsigned uid = 0, gid = 0;
  std::uint64_t cpuSeconds = 0;
  char* const* argv = nullptr;
  char* const* privateTmpEnv = nullptr;  // the environment when the folder's tmp is /tmp
  char* const* sharedTmpEnv = nullptr;   // ... and when it is not
  dev_t tmpDevice = 0;                   // the folder's tmp, to know it again
  ino_t tmpInode = 0;
  // A program that lies below /tmp (a build tree there) and its libraries stay where they are:
  // the name of the folder of /tmp it lies in, or null.
  const char* programTreeName = nullptr;
};

// "/proc/self/fd/N" for `fd`, written by hand: snprintf is not safe in the child.
CHILD_CODE void FdPath(int fd, char (&out)[64]) {
  const char prefix[] = "/proc/self/fd/";
  std::size_t at = 0;
  for (const char* p = prefix; *p; ++p) out[at++] = *p;
  char digits[16];
  int n = 0;
  for (int v = fd; v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) out[at++] = digits[--n];
  out[at] = 0;
}

// Makes the folder's tmp (the working folder's "tmp", the one the caller made) this child's /tmp,
// in a mount namespace of its own; only once the mounts are private, so that nothing reaches the
// system's own. True when it did.
CHILD_CODE bool PrivateTmp(const Launch& l) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The working folder is the same one in the new namespace; what is called tmp there must still
  // be the folder that was made, not something put in its place.
  const int tmp = openat(AT_FDCWD, "tmp", O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (tmp < 0 || fstat(tmp, &st) != 0 || st.st_dev != l.tmpDevice || st.st_ino != l.tmpInode) return false;
  // The program's own folder below /tmp, taken in this namespace before /tmp is covered.
  char where[300];
  int tree = -1;
  if (l.programTreeName) {
    const char tmpPrefix[] = "/tmp/";
    std::size_t at = 0;
    for (const char* p = tmpPrefix; *p; ++p) where[at++] = *p;
    for (const char* p = l.programTreeName; *p && at + 1 < sizeof where; ++p) where[at++] = *p;
    where[at] = 0;
    tree = open(where, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (tree < 0) return false;
  }
  char source[64];
  FdPath(tmp, source);
  if (mount(source, "/tmp", nullptr, MS_BIND, nullptr) != 0) return false;
  if (tree < 0) return true;
  // ... seen again where it was, under the new /tmp.
  FdPath(tree, source);
  return (mkdir(where, 0755) == 0 || errno == EEXIST) && mount(source, where, nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

CHILD_CODE int Lift(int fd, int base) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, base); }

[[noreturn]] CHILD_CODE void Child(const Launch& l) {
  // Everything the child keeps is moved above the numbers it is handed first, so that handing one
  // over never closes another.
  const int base = 3 + static_cast<int>(l.documentCount) + 8;
  const int program = Lift(l.program, base), answer = Lift(l.answer, base), work = Lift(l.work, base);
  int documents[kMaxDocuments];
  const std::size_t n = l.documentCount;
  for (std::size_t i = 0; i < n; ++i) documents[i] = Lift(l.documents[i], base);
  if (program < 0 || answer < 0 || dup2(answer, STDOUT_FILENO) < 0) _exit(126);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(126);
  for (std::size_t i = 0; i < n; ++i)
    if (documents[i] < 0 || dup2(documents[i], 3 + static_cast<int>(i)) < 0) _exit(126);
  // A script is read by its interpreter through this descriptor, so it stays open across exec.
  const int exe = 3 + static_cast<int>(n);
  if (dup2(program, exe) < 0) _exit(126);

  setpgid(0, 0);
  // Every signal is blocked since the start: the service's handlers go before any can arrive.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  ChildLimit(RLIMIT_CPU, l.cpuSeconds);
  ChildLimit(RLIMIT_FSIZE, kFileLimit);
  ChildLimit(RLIMIT_CORE, 0);
  char* const* env = l.sharedTmpEnv;
  if (work >= 0) {
    if (fchdir(work) != 0) _exit(126);
    if (l.drop && l.tmpInode != 0 && PrivateTmp(l)) env = l.privateTmpEnv;
  }
  // Nothing else of the service's (its database connections, its sockets) goes along.
  if (syscall(SYS_close_range, exe + 1, ~0u, 0) != 0)
    for (int fd = exe + 1; fd < 4096; ++fd) close(fd);
  if (l.drop && !BecomeCountingUser(l.uid, l.gid)) _exit(126);
  fexecve(exe, l.argv, env);
  _exit(127);
}

CHILD_CODE int ChildEntry(void* launch) { Child(*static_cast<const Launch*>(launch)); }

// Starts Child(l) as posix_spawn starts its children: on a stack of its own, sharing the
// service's memory until it runs the program, while the calling thread waits. A fork would copy
// the page tables of the service, a large threaded process, and make its threads fault on their
// next writes all over: with many jobs at once that cost several cores, more than the counts.
pid_t Spawn(const Launch& l) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  // None of the service's signal handlers may run in the child, on its memory.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = clone(ChildEntry, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                          const_cast<Launch*>(&l));
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  munmap(stack, kStack);
  errno = error;
  return pid;
}

// The environment of this process with `name` set to `value`.
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, name.c_str(), name.size()) != 0 || (*e)[name.size()] != '=') out.emplace_back(*e);
  out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

namespace {

enum class Ended { Answered, TimedOut, TooBig, Failed };

// Runs `args` as the counting child (see CountingChild.h) and reads what it writes to its standard
// output: exactly `want` bytes, after which whatever it left running is stopped; or, with
// `upToEnd`, everything up to the end (more than `want` bytes is too big), and `status` is how it
// ended.
Ended RunChild(const std::vector<std::string>& args, std::uint32_t timeoutMs, const ChildSetup& setup,
               std::size_t want, bool upToEnd, std::string& data, int* status = nullptr) {
  data.clear();
  if (args.empty() || setup.documents.size() > kMaxDocuments) return Ended::Failed;
  Launch l;
  l.program = open(args[0].c_str(), O_PATH | O_CLOEXEC);
  if (l.program < 0) return Ended::Failed;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    close(l.program);
    return Ended::Failed;
  }
  l.answer = fds[1];
  l.documents = setup.documents.data();
  l.documentCount = setup.documents.size();
  if (setup.folder) {
    l.work = setup.folder->work();
    struct stat st {};
    if (fstat(setup.folder->tmp(), &st) == 0) {
      l.tmpDevice = st.st_dev;
      l.tmpInode = st.st_ino;
    }
  }
  l.drop = geteuid() == 0;
  if (l.drop && !CountingUser(l.uid, l.gid)) {
    close(l.program);
    close(fds[0]);
    close(fds[1]);
    return Ended::Failed;
  }
  // Stopped by the time-out long before; this ends them should the service die meanwhile.
  l.cpuSeconds = 2 * (timeoutMs / 1000) + 10;
  std::string programTreeName;
  if (char* real = realpath(args[0].c_str(), nullptr)) {
    const std::string path = real;
    std::free(real);
    if (path.rfind("/tmp/", 0) == 0 && path.find('/', 5) != std::string::npos) {
      programTreeName = path.substr(5, path.find('/', 5) - 5);
      l.programTreeName = programTreeName.c_str();
    }
  }
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv = Pointers(argStrings);
  l.argv = argv.data();
  std::vector<std::string> privateEnv = EnvironmentWith(kCountTmpVariable, "/tmp");
  std::vector<std::string> sharedEnv =
      EnvironmentWith(kCountTmpVariable, setup.folder ? setup.folder->TmpPath() : std::string());
  std::vector<char*> privateEnvp = Pointers(privateEnv), sharedEnvp = Pointers(sharedEnv);
  l.privateTmpEnv = privateEnvp.data();
  l.sharedTmpEnv = sharedEnvp.data();
  const pid_t pid = Spawn(l);
  close(l.program);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return Ended::Failed;
  }
  setpgid(pid, pid);  // as the child does: no signal below may miss the group

  bool timedOut = false, tooBig = false, ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  char buf[4096];
  auto measured = std::chrono::steady_clock::now();
  while (upToEnd || data.size() < want) {
    if (left() <= 0) {
      timedOut = true;
      break;
    }
    // A watched folder is measured between short waits, not after every read.
    const long long slice = setup.folder ? std::min<long long>(left(), 100) : left();
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<long long>(slice, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (setup.folder && (n == 0 || std::chrono::steady_clock::now() - measured >= std::chrono::milliseconds(100))) {
      measured = std::chrono::steady_clock::now();
      if (setup.folder->Usage(kFolderLimit) > kFolderLimit) {
        tooBig = true;
        break;
      }
    }
    if (n == 0) continue;
    const std::size_t room = upToEnd ? sizeof buf : std::min(sizeof buf, want - data.size());
    ssize_t r = read(fds[0], buf, room);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ended = r == 0;
      break;
    }
    data.append(buf, static_cast<std::size_t>(r));
    if (upToEnd && data.size() > want) {
      tooBig = true;
      break;
    }
  }
  close(fds[0]);
  int how = 0;
  bool reaped = false;
  if (upToEnd && ended) {
    // It closed its output to end: it is let end by itself, within the time-out.
    while (!(reaped = waitpid(pid, &how, WNOHANG) == pid) && left() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timedOut = !reaped;
  }
  if (!reaped) {
    // Whatever the child left running goes, answered or not; the group cannot be another's yet,
    // as the child is not reaped.
    kill(-pid, SIGKILL);
    while (waitpid(pid, &how, 0) < 0 && errno == EINTR) {
    }
  }
  if (status) *status = how;
  // Its programs are gone once their new parent has reaped them; the folder is removed after that.
  if (setup.folder)
    for (int i = 0; i < 200 && kill(-pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (timedOut) return Ended::TimedOut;
  if (tooBig) return Ended::TooBig;
  return upToEnd ? (ended ? Ended::Answered : Ended::Failed) : (data.size() == want ? Ended::Answered : Ended::Failed);
}

}  // namespace

long RunCountingChild(const std::vector<std::string>& args, std::uint32_t timeoutMs, PageCountResult& out,
                      const ChildSetup& setup) {
  // The child answers with the result code and the 32-byte record.
  std::string answer;
  switch (RunChild(args, timeoutMs, setup, 4 + sizeof(PageCountResult), false, answer)) {
    case Ended::TimedOut:
      return kE_ABORT;
    case Ended::Answered:
      break;
    default:
      return kE_FAIL;
  }
  std::int32_t hr;
  std::memcpy(&hr, answer.data(), 4);
  if (hr < 0) return hr;
  std::memcpy(&out, answer.data() + 4, sizeof out);
  return 0;
}

bool RunForOutput(const std::vector<std::string>& args, std::uint32_t timeoutMs, const CountFolder& folder,
                  std::size_t limit, std::string& out) {
  ChildSetup setup;
  setup.folder = &folder;
  int status = 0;
  return RunChild(args, timeoutMs, setup, limit, true, out, &status) == Ended::Answered && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace counter
