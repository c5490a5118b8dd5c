/*
 * Gives tests their file, locale, port and child process plumbing. TempDir owns a unique folder
 * for its lifetime, and ExtractFixture chains LoadFixture and WriteFile to put a plain copy of a
 * fixture there. File helpers throw std::runtime_error on failure, while the port and process
 * helpers report it through their return value. A ChildProcess is filled either by its own Start
 * or by StartXvfb, and both leave a pid that Stop ends and reaps.
 */
#include "support/TestUtil.h"

#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <locale.h>
#include <zlib.h>

namespace testutil {

bool LocaleInstalled(const char* name) {
  // Builds a separate locale object, so probing does not change the global locale of the process.
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (!l) return false;
  freelocale(l);
  return true;
}

bool LocalesRequired() {
  const char* v = std::getenv("HALD_TEST_REQUIRE_LOCALES");
  return v && std::string(v) == "1";
}

TempDir::TempDir() {
  const char* base = std::getenv("HALD_TEST_TMP");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/t.XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer with its own NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string SourcePath(std::string_view relative) {
  return std::string(HALD_TESTS_DIR) + "/" + std::string(relative);
}

std::vector<std::uint8_t> LoadFixture(const std::string& path) {
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".gz") != 0) return ReadFile(path);
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  // The handle is closed before n is judged, so the corrupt case releases it too.
  gzclose(gz);
  if (n < 0) throw std::runtime_error("corrupt fixture " + path);
  return out;
}

std::string ExtractFixture(const std::string& gzPath, const TempDir& dir) {
  std::string name = std::filesystem::path(gzPath).filename().string();
  // "a.bin.gz" becomes "a.bin"; a name that is only ".gz" stays whole rather than becoming empty.
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
  std::string out = dir.file(name);
  WriteFile(out, LoadFixture(gzPath));
  return out;
}

std::uint16_t FreeLoopbackPort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  std::uint16_t port = 0;
  // Port 0 makes the kernel pick a port, which getsockname then reads back. Any failure leaves the
  // result 0.
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& output) {
  log = output;
  WriteFile(output, "");  // there before anyone reads it
  pid = fork();
  if (pid == 0) {
    // There is no O_CREAT here: the file exists because WriteFile ran before the fork.
    int fd = open(output.c_str(), O_WRONLY | O_APPEND);
    dup2(fd, 1);
    dup2(fd, 2);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test. Start has already
    // returned true by then, since it judges only the fork.
    _exit(127);
  }
  return pid > 0;
}

bool ChildProcess::Running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

std::string ChildProcess::Output() const {
  auto bytes = ReadFile(log);
  return std::string(bytes.begin(), bytes.end());
}

void ChildProcess::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Once the loop has reaped the child, waitpid returns -1 here, so SIGKILL goes only to a child
  // that outlived 200 waits of 100 ms.
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

std::string StartXvfb(ChildProcess& child, const std::string& screen, int timeoutMs) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  child.pid = fork();
  if (child.pid == 0) {
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, read sees end of file if Xvfb exits without giving a
  // number.
  close(fds[1]);
  std::string number;
  char ch;
  // The time-out applies to each character. "99" and a newline give ":99".
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, timeoutMs) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

}  // namespace testutil
