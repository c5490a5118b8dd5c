// Every entry point at once on several threads: each result must equal the one the same file gave
// on a single thread, so no scanner keeps state outside its call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "EntryPoints.h"
#include "support/TestUtil.h"

namespace fs = std::filesystem;

namespace {

// The first pass fills hr and expected on one thread; after that the workers only read these
// records, so they need no lock.
struct Work {
  const enginetest::EntryPoint* entry;
  std::string path;
  HRESULT hr = 0;
  PageCountResult expected{};
};

TEST(AllEntryPoints, CountOnManyThreadsAtOnce) {
  testutil::TempDir dir;
  std::vector<Work> work;
  for (const auto& ep : enginetest::kEntryPoints) {
    for (const char* root : {"engine/fixtures/", "engine/corpus/"}) {
      fs::path folder = testutil::SourcePath(std::string(root) + ep.name);
      if (!fs::is_directory(folder)) continue;
      std::vector<fs::path> files;
      for (auto& e : fs::directory_iterator(folder)) {
        auto ext = e.path().extension();
        if (e.is_regular_file() && ext != ".sh" && ext != ".py" && ext != ".txt" && ext != ".ps") files.push_back(e.path());
      }
      // Directory order is unspecified, so sorting comes before the cut to six; otherwise the
      // chosen files could differ between machines.
      std::sort(files.begin(), files.end());
      if (files.size() > 6) files.resize(6);
      for (auto& f : files) {
        Work w{&ep, dir.file(std::string(ep.name) + "_" + std::to_string(work.size()))};
        testutil::WriteFile(w.path, testutil::LoadFixture(f.string()));
        work.push_back(w);
      }
    }
  }
  // With an empty list the test would compare nothing and still pass, and the modulo in the
  // workers would divide by zero.
  ASSERT_GT(work.size(), 29u);
  for (auto& w : work) {
    std::memset(&w.expected, 0, sizeof w.expected);
    w.hr = w.entry->fn(w.path.c_str(), &w.expected);
  }

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < work.size(); ++i) {
          // Threads start at different jobs and move in steps of 7: with 30 jobs, thread 0 begins
          // 0, 7, 14, 21, 28, 5 while thread 1 begins at 13, so different scanners tend to run
          // side by side.
          const Work& w = work[(i * 7 + static_cast<std::size_t>(t) * 13 + static_cast<std::size_t>(round)) % work.size()];
          PageCountResult r;
          // Zeroed like the baseline, so a field the call leaves unset still compares equal.
          std::memset(&r, 0, sizeof r);
          HRESULT hr = w.entry->fn(w.path.c_str(), &r);
          bool same = hr == w.hr && r.pages == w.expected.pages && r.copies == w.expected.copies &&
                      r.color == w.expected.color && r.duplex == w.expected.duplex &&
                      r.paperLength == w.expected.paperLength && r.paperWidth == w.expected.paperWidth;
          if (!same) ++mismatches;
        }
      }
    });
  }
  // The workers hold references to work and mismatches, so they must end before the total is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
