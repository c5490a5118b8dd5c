#pragma once
// Real driver output repeated to about 64 MB, written once into a scratch folder: several jobs in
// one spool file, as a busy queue's capture holds. Kept apart from BenchFiles.h, which the
// stand-alone tools use without the test support library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Tallwick.h"
#include "support/TestUtil.h"

namespace benchfiles {

constexpr std::size_t kRepeatTarget = 64u << 20;

inline testutil::TempDir& RepeatScratch() {
  static testutil::TempDir dir;
  return dir;
}

// Writes `unit` repeated to about kRepeatTarget bytes under `name` and returns the path.
inline std::string Repeated(const std::string& name, const std::vector<std::uint8_t>& unit) {
  std::vector<std::uint8_t> data;
  data.reserve(kRepeatTarget + unit.size());
  while (data.size() < kRepeatTarget) data.insert(data.end(), unit.begin(), unit.end());
  std::string path = RepeatScratch().file(name);
  testutil::WriteFile(path, data);
  return path;
}

// A gzipped fixture under tests/ (e.g. "engine/fixtures/PCL/x.pcl.gz") repeated, named by `name`.
inline std::string RepeatedFixture(const std::string& name, const std::string& fixture) {
  return Repeated(name, testutil::LoadFixture(testutil::SourcePath(fixture)));
}

// Registers `name`: `fn` maps and scans the repeated fixture once per iteration. The file is made
// on first use, so a filtered run writes only the files it measures.
inline void AddRepeatedFixture(const std::string& name, HRESULT (*fn)(const char*, PageCountResult*),
                               const std::string& fixture) {
  auto path = std::make_shared<std::string>();
  std::string file = name.substr(name.rfind('/') + 1);
  benchmark::RegisterBenchmark(name.c_str(), [fn, fixture, file, path](benchmark::State& state) {
    if (path->empty()) *path = RepeatedFixture(file, fixture);
    auto size = static_cast<std::int64_t>(std::filesystem::file_size(*path));
    for (auto _ : state) {
      PageCountResult r{};
      benchmark::DoNotOptimize(fn(path->c_str(), &r));
      benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * size);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace benchfiles
