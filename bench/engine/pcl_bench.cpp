// Throughput of the PCL and text-with-PCL scanners on large files: real driver output repeated
// to about 64 MB (several jobs in one spool file, as a busy queue's capture holds), a generated
// raster job, and generated text. Each iteration maps and scans the whole file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/Tallwick.h"
#include "engine/RepeatedFile.h"

namespace {

std::string RealDriver(const char* fixture) {
  return benchfiles::RepeatedFixture(fixture, std::string("engine/fixtures/PCL/") + fixture + ".pcl.gz");
}

// A mono raster job: PJL header, then pages of compressed rows with random bytes (form feeds and
// ESC bytes included) behind ESC * b # W.
std::string GeneratedRaster() {
  std::mt19937 rng(42);
  std::string job = "\x1b%-12345X@PJL SET QTY=1\r\n@PJL ENTER LANGUAGE=PCL\r\n\x1b" "E\x1b&l26A";
  for (int page = 0; page < 4; ++page) {
    job += "\x1b&l1X\x1b*t600R\x1b*r1A\x1b*b2M";
    for (int row = 0; row < 7000; ++row) {
      std::size_t n = 40 + rng() % 400;
      job += "\x1b*b" + std::to_string(n) + "W";
      for (std::size_t i = 0; i < n; ++i) job += static_cast<char>(rng());
    }
    job += "\x1b*rB\f";
  }
  job += "\x1b" "E\x1b%-12345X";
  return benchfiles::Repeated("generated.pcl", std::vector<std::uint8_t>(job.begin(), job.end()));
}

std::string GeneratedText() {
  std::string page;
  for (int line = 0; line < 60; ++line)
    page += "The quick brown fox jumps over the lazy dog; (0123456789) @ line " + std::to_string(line) + "\r\n";
  page += "\x1b&l0h1";
  return benchfiles::Repeated("text.txt", std::vector<std::uint8_t>(page.begin(), page.end()));
}

// The file is made on first use, so a filtered run makes only the files it measures.
void Run(benchmark::State& state, HRESULT (*fn)(const char*, PageCountResult*), const std::function<std::string()>& make,
         std::string& path) {
  if (path.empty()) path = make();
  auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    PageCountResult r{};
    benchmark::DoNotOptimize(fn(path.c_str(), &r));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void Add(const std::string& name, HRESULT (*fn)(const char*, PageCountResult*), std::function<std::string()> make) {
  auto path = std::make_shared<std::string>();
  benchmark::RegisterBenchmark(name.c_str(), [fn, make, path](benchmark::State& s) { Run(s, fn, make, *path); })
      ->Unit(benchmark::kMillisecond);
}

int Register() {
  for (const char* f : {"ljet4pjl-letter-5p", "hpcups-ljmono-a4-3p", "brlaser-a4-3p", "cdj550-letter-2p",
                        "gutenprint-pcl4-a4-3p", "hpcups-pcl3gui-color-letter-1p"})
    Add(std::string("PCL/large/") + f, GetTotalPageCount_PCL, [f] { return RealDriver(f); });
  Add("PCL/large/generated-raster", GetTotalPageCount_PCL, GeneratedRaster);
  Add("UnixTextPCL/large/generated-text", GetTotalPageCount_UnixTextPCL, GeneratedText);
  return 0;
}

const int registered = Register();

}  // namespace
