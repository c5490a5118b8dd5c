// Runs the client-request tests that carry this server's name (the reply pipe a request names,
// the answer to a server search, pop-ups to itself) under a host name longer than 15 characters:
// before anything else starts, the program takes a host name of its own in a private UTS
// namespace, which needs root; without it the tests run under the machine's own name.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[maybe_unused]] const bool g_renamed = [] {
  setenv("GTEST_FILTER",
         "ZelPipeServerTest.JobConfirmationOverTheLocalPipe:"
         "ZelPipeServerTest.SearchesAreAnsweredAndTheServerAnnouncedOnce:"
         "ZelPipeServerTest.PopupFallsThroughPipeTcpAndMessenger",
         0);
  const char name[] = "print-server-of-the-third-floor";
  if (unshare(CLONE_NEWUTS) != 0 || sethostname(name, std::strlen(name)) != 0) {
    std::fprintf(stderr, "no private host name (%s): the tests run under the machine's own\n", std::strerror(errno));
    return false;
  }
  return true;
}();

}  // namespace
