// Deterministic mutation fuzzing of every entry point, run under the sanitizers by the test
// command. Seeds are the fixtures under fixtures/<entry point>/ and corpus/<entry point>/ (files
// named *.gz are inflated), kept in the tree. Every entry point gets its own budget: at least
// kMinMutations mutated inputs, and more until HALD_FUZZ_SECONDS (default 2) have passed; a
// watchdog fails the run when one call takes longer than 10 seconds and keeps the input that hung.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>

#include "EntryPoints.h"
#include "support/TestUtil.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kMaxSeed = 256 * 1024;  // longer seeds are cut, which is one more mutation

std::vector<Bytes> Seeds(const std::string& entry) {
  std::vector<Bytes> seeds;
  for (const char* root : {"engine/fixtures/", "engine/corpus/"}) {
    fs::path dir = testutil::SourcePath(std::string(root) + entry);
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() != ".sh" && e.path().extension() != ".tsv")
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (auto& f : files) {
      Bytes b = testutil::LoadFixture(f.string());
      if (b.size() > kMaxSeed) b.resize(kMaxSeed);
      seeds.push_back(std::move(b));
    }
  }
  // Every scanner also sees a few generic shapes.
  seeds.push_back(Bytes{0x1B});
  seeds.push_back(Bytes(4096, 0xFF));
  seeds.push_back(Bytes{0x1B, 'E', 0x1B, '%', '-', '1', '2', '3', '4', '5', 'X', '@', 'P', 'J', 'L', '\n'});
  return seeds;
}

void Mutate(Bytes& b, std::mt19937_64& rng) {
  static const std::uint8_t kInteresting[] = {0x00, 0x01, 0x0C, 0x1B, 0x7F, 0x80, 0xFF, '0', '9', '\n'};
  int rounds = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < rounds; ++i) {
    std::size_t n = b.size();
    switch (rng() % 7) {
      case 0:
        if (n) b[rng() % n] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (n) b[rng() % n] = kInteresting[rng() % sizeof kInteresting];
        break;
      case 2:  // a 32-bit field set to an extreme value
        if (n >= 4) {
          std::size_t at = rng() % (n - 3);
          std::uint32_t v = (rng() & 1) ? 0xFFFFFFFFu : 0x7FFFFFFFu;
          if (rng() % 3 == 0) v = 0;
          std::memcpy(&b[at], &v, 4);
        }
        break;
      case 3:
        if (n > 1) b.resize(rng() % n);
        break;
      case 4:  // duplicate a chunk
        if (n > 2 && n < 2 * kMaxSeed) {
          std::size_t from = rng() % n, len = std::min<std::size_t>(1 + rng() % 512, n - from);
          Bytes chunk(b.begin() + from, b.begin() + from + len);
          b.insert(b.begin() + rng() % n, chunk.begin(), chunk.end());
        }
        break;
      case 5:  // a run of digits, for hostile numbers
        if (n) {
          std::size_t at = rng() % n;
          for (int k = 0; k < 12 && at + k < n; ++k) b[at + k] = '9';
        }
        break;
      default:
        if (n) b.erase(b.begin() + rng() % n);
        break;
    }
  }
}

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Begin(const std::string& what, const std::string& path) {
    std::lock_guard l(m_);
    what_ = what;
    path_ = path;
    started_ = std::chrono::steady_clock::now();
    busy_ = true;
  }
  void End() {
    std::lock_guard l(m_);
    busy_ = false;
  }

 private:
  void Run() {
    std::unique_lock l(m_);
    while (!stop_) {
      cv_.wait_for(l, std::chrono::milliseconds(200));
      if (busy_ && std::chrono::steady_clock::now() - started_ > limit_) {
        std::string keep = path_ + ".hang";
        std::error_code ec;
        fs::copy_file(path_, keep, fs::copy_options::overwrite_existing, ec);
        std::fprintf(stderr, "watchdog: %s did not return within %lld s; input kept at %s\n", what_.c_str(),
                     static_cast<long long>(limit_.count()), keep.c_str());
        std::abort();
      }
    }
  }
  std::chrono::seconds limit_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false, busy_ = false;
  std::string what_, path_;
  std::chrono::steady_clock::time_point started_;
  std::thread thread_;
};

// The same inputs on every machine, however busy, before the time budget adds more.
constexpr std::size_t kMinMutations = 600;

double BudgetSeconds() {
  const char* s = std::getenv("HALD_FUZZ_SECONDS");
  return s ? std::atof(s) : 2.0;
}

class Fuzz : public ::testing::TestWithParam<enginetest::EntryPoint> {};

TEST_P(Fuzz, NeverCrashesNorHangs) {
  const auto& ep = GetParam();
  testutil::TempDir dir;
  std::string path = dir.file(std::string("in_") + ep.name);
  auto seeds = Seeds(ep.name);
  std::mt19937_64 rng(0x7A11C0DEull ^ std::hash<std::string>{}(ep.name));
  Watchdog dog(std::chrono::seconds(10));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(BudgetSeconds());
  std::size_t runs = 0;
  // Every seed once as it is, then mutations until the budget is spent.
  for (std::size_t i = 0;; ++i) {
    if (i >= seeds.size() + kMinMutations && std::chrono::steady_clock::now() > deadline) break;
    Bytes input = seeds[i % seeds.size()];
    if (i >= seeds.size()) Mutate(input, rng);
    if (input.empty()) input.push_back(0);
    testutil::WriteFile(path, input);
    PageCountResult r{};
    dog.Begin(ep.name, path);
    ep.fn(path.c_str(), &r);
    dog.End();
    ++runs;
  }
  RecordProperty("runs", static_cast<int>(runs));
}

INSTANTIATE_TEST_SUITE_P(AllEntryPoints, Fuzz, ::testing::ValuesIn(enginetest::kEntryPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
