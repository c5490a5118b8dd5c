#pragma once
// The counting program ("haldcount") runs as a child process, so that data that makes a scanner or
// a filter loop or crash never takes the service down. The child runs in a process group of its
// own: when it does not answer within the time-out, it is stopped together with every program it
// started (CUPS's filters), and the count is reported as timed out.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Tallwick.h"

namespace counter {

constexpr long kE_FAIL = static_cast<long>(static_cast<std::int32_t>(0x80004005u));
constexpr long kE_ABORT = static_cast<long>(static_cast<std::int32_t>(0x80004004u));

// Runs `argv` (argv[0] the program) and reads its answer: 0 with `out` filled, the child's own
// negative result code, E_ABORT when the time-out passed, E_FAIL when it did not answer properly.
long RunCountingChild(const std::vector<std::string>& argv, std::uint32_t timeoutMs, PageCountResult& out);

// "haldcount" beside this program, or what HALD_COUNTER names.
std::string DefaultCounterProgram();
// 60 seconds, or what HALD_COUNT_TIMEOUT_MS says.
std::uint32_t DefaultCountTimeoutMs();

}  // namespace counter
