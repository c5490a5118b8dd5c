#pragma once
// The counting program ("haldcount") runs as a child process, so that data that makes a scanner or
// a filter loop or crash never takes the service down. The child runs in a process group of its
// own: when it does not answer within the time-out, it is stopped together with every program it
// started (CUPS's filters), and the count is reported as timed out.
//
// Started by root, the child runs as the counting user (CountFolder.h) with bounded processor
// time, file size and no core files; it reads the documents through the descriptors it is handed,
// works in the count's folder, and sees that folder's "tmp" as /tmp (a mount namespace of its own,
// where the system allows one), so that CUPS's filters, which put their temporary copies of a
// document in /tmp whatever they are told, leave them where the count's folder takes them away.
// A folder that grows past its limit stops the count as a failure.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Tallwick.h"

namespace counter {

class CountFolder;

constexpr long kE_FAIL = static_cast<long>(static_cast<std::int32_t>(0x80004005u));
constexpr long kE_ABORT = static_cast<long>(static_cast<std::int32_t>(0x80004004u));

// The environment variable that tells the counting program where its temporary files go.
constexpr const char* kCountTmpVariable = "HALD_COUNT_TMP";

struct ChildSetup {
  std::vector<int> documents;          // handed to the child as descriptors 3, 4, ...
  const CountFolder* folder = nullptr;  // its working folder, watched; none: the caller's folder
};

// Runs `argv` (argv[0] the program) and reads its answer: 0 with `out` filled, the child's own
// negative result code, E_ABORT when the time-out passed, E_FAIL when it did not answer properly
// or its folder grew too big. Whatever the child left running is stopped before this returns.
long RunCountingChild(const std::vector<std::string>& argv, std::uint32_t timeoutMs, PageCountResult& out,
                      const ChildSetup& setup = {});

// Runs `argv` as the counting child, in `folder`, and collects what it writes (at most `limit`
// bytes); true when it ended well within the time-out.
bool RunForOutput(const std::vector<std::string>& argv, std::uint32_t timeoutMs, const CountFolder& folder,
                  std::size_t limit, std::string& out);

// "haldcount" beside this program, or what HALD_COUNTER names.
std::string DefaultCounterProgram();
// 60 seconds, or what HALD_COUNT_TIMEOUT_MS says.
std::uint32_t DefaultCountTimeoutMs();

}  // namespace counter
