#pragma once
// Small helpers shared by the tests: a private temporary folder, file writing, and fixtures kept
// gzipped in the tree.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testutil {

// A fresh folder under $HALD_TEST_TMP (or /tmp), removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, std::string_view data);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> ReadFile(const std::string& path);

// Absolute path of tests/<relative> in the source tree.
std::string SourcePath(std::string_view relative);

// Contents of a fixture; a name ending in ".gz" is inflated.
std::vector<std::uint8_t> LoadFixture(const std::string& path);

// Inflates a gzipped fixture into `dir` and returns the path of the plain file.
std::string ExtractFixture(const std::string& gzPath, const TempDir& dir);

// Whether the named locale is installed, and whether tests that need a missing one must fail
// (HALD_TEST_REQUIRE_LOCALES=1, set by scripts/test, which generates them) rather than skip.
bool LocaleInstalled(const char* name);
bool LocalesRequired();

// A child process with its output (stdout and stderr) in a file, in a process group of its own;
// it gets SIGTERM when the test process dies (a test killed by its time-out leaves nothing
// behind) and is stopped by its pid: SIGTERM, then SIGKILL after 20 seconds.
struct ChildProcess {
  pid_t pid = -1;
  std::string log;
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }
  // `env` entries are "NAME=value", added to the test's environment.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output);
  bool Running();
  std::string Output() const;
  void Stop();
};

// Starts a private Xvfb (no TCP) on a display number it picks itself, into `child`; the display
// (":N") or empty when it gave none within `timeoutMs`.
std::string StartXvfb(ChildProcess& child, const std::string& screen, int timeoutMs);

// A loopback port that was free a moment ago (SOCK_STREAM or SOCK_DGRAM); nothing listens on it.
std::uint16_t FreeLoopbackPort(int type);

}  // namespace testutil

// Skips the test when the locale is missing, or fails it where the locales are required.
#define HALD_REQUIRE_LOCALE(name)                                                          \
  do {                                                                                     \
    if (!::testutil::LocaleInstalled(name)) {                                              \
      if (::testutil::LocalesRequired()) FAIL() << (name) << " locale not installed";      \
      GTEST_SKIP() << (name) << " locale not installed";                                   \
    }                                                                                      \
  } while (0)
