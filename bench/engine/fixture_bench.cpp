// Throughput of every entry point on the committed real-driver fixtures: one benchmark per
// fixture file, reported in bytes per second. Each call maps the file, as the service's counter
// does, so small files measure the frame as much as the scanner.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "engine/EntryPoints.h"
#include "support/TestUtil.h"

namespace fs = std::filesystem;

namespace {

testutil::TempDir& Scratch() {
  static testutil::TempDir dir;
  return dir;
}

int Register() {
  for (const auto& ep : enginetest::kEntryPoints) {
    fs::path dir = testutil::SourcePath(std::string("engine/fixtures/") + ep.name);
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".gz") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (auto& f : files) {
      std::string plain = testutil::ExtractFixture(f.string(), Scratch());
      auto size = static_cast<std::int64_t>(fs::file_size(plain));
      auto fn = ep.fn;
      benchmark::RegisterBenchmark((std::string(ep.name) + "/" + f.stem().string()).c_str(),
                                   [fn, plain, size](benchmark::State& state) {
                                     for (auto _ : state) {
                                       PageCountResult r{};
                                       benchmark::DoNotOptimize(fn(plain.c_str(), &r));
                                     }
                                     state.SetBytesProcessed(state.iterations() * size);
                                   });
    }
  }
  return 0;
}

const int registered = Register();

}  // namespace
