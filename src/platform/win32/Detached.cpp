/*
 * Builds the argument array, file actions and attributes for a single posix_spawn call and
 * destroys the last two whether or not it succeeds; the child is not waited for here.
 */
#include "platform/win32/Detached.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace platform {

int StartDetached(const std::vector<std::string>& args, const std::string& folder) {
  if (args.empty()) return EINVAL;
  // posix_spawn takes writable char pointers, so argv points into this copy, which must stay alive
  // and unchanged until the spawn returns.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  // Ignored signals and the blocked mask pass through exec, so both are reset for the new program.
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int rc = posix_spawn(&child, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace platform
