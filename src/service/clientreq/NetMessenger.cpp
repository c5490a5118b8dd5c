/*
 * Spawns the configured program with the message appended to its arguments, then polls it until it
 * exits or the deadline passes, blocking the calling thread meanwhile.
 */
#include "service/clientreq/NetMessenger.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

DWORD NetMessageBufferSend(const std::vector<std::string>& command, const CString& host, const CString& user,
                           const CString& text, DWORD timeoutMs) {
  if (command.empty() || command[0].empty()) return 2;
  std::vector<std::string> args = command;
  args.push_back(host);
  args.push_back(user);
  args.push_back(text);
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must not change until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the command's first element must be a path.
  if (::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    // WNOHANG keeps the wait from blocking, so the deadline below can be enforced.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return 31;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return 1460;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A program ended by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 31;
}
