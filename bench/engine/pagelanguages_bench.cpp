// Throughput of the ESC/Page, HP-GL/2, HIPERC, QPDL and RPCS scanners on large spool files (about
// 48 MB each, made once in a temporary folder): real-driver fixtures repeated, and generated jobs
// shaped like the drivers' output where one small fixture would repeat its headers too often.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/Tallwick.h"
#include "support/TestUtil.h"

namespace {

constexpr std::size_t kTarget = 48u << 20;

testutil::TempDir& Scratch() {
  static testutil::TempDir dir;
  return dir;
}

// Raster-like bytes (xorshift), the same on every run.
struct Noise {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::string operator()(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      std::memcpy(&out[i], &s, std::min<std::size_t>(8, n - i));
    }
    return out;
  }
};

std::string RepeatFixture(const char* file) {
  auto one = testutil::LoadFixture(testutil::SourcePath(std::string("engine/fixtures/") + file));
  std::string job;
  while (job.size() < kTarget) job.append(reinterpret_cast<const char*>(one.data()), one.size());
  return job;
}

// Ghostscript escpage-like raster: "GS n;w;h;0bi{I" image blocks of 4000 bytes, a form feed per
// 200 blocks.
std::string EscPageRaster() {
  Noise noise;
  std::string job = "\x1b\x01@EJL \r\n@EJL SET RI=ON\r\n@EJL ENTER LANGUAGE=ESC/PAGE\r\n\x1d" "14psE";
  while (job.size() < kTarget) {
    for (int i = 0; i < 200; ++i) job += "\x1d" "224Y\x1d" "128X\x1d" "4000;1000;32;0bi{I" + noise(4000);
    job += '\x0c';
  }
  return job;
}

// RPCS: a PJL header, then per page a page-start record and 200 data records of 4000 bytes.
std::string RpcsJob() {
  Noise noise;
  std::string job = "\x1b%-12345X@PJL\r\n@PJL SET COPIES = 2\r\n@PJL SET PAPER = A4\r\n"
                    "@PJL ENTER LANGUAGE = RPCS\r\n";
  while (job.size() < kTarget) {
    job += std::string("%\x00\x00\x00\x11#", 6);
    for (int i = 0; i < 200; ++i) job += std::string("%\x02\x00\x0f\xa0", 5) + noise(4000);
  }
  return job;
}

std::string Prepare(const char* name, const std::string& job) {
  std::string path = Scratch().file(name);
  testutil::WriteFile(path, job);
  return path;
}

void Register(const char* name, HRESULT (*fn)(const char*, PageCountResult*), std::string (*make)()) {
  struct File {
    std::string path;
    std::int64_t size = 0;
  };
  auto file = std::make_shared<File>();  // made on first use, so a filtered run makes only its own
  std::string label = name;
  benchmark::RegisterBenchmark(name, [fn, make, file, label](benchmark::State& state) {
    if (file->path.empty()) {
      std::string job = make();
      file->size = static_cast<std::int64_t>(job.size());
      file->path = Prepare(label.substr(label.find('/') + 1).c_str(), job);
    }
    for (auto _ : state) {
      PageCountResult r{};
      benchmark::DoNotOptimize(fn(file->path.c_str(), &r));
    }
    state.SetBytesProcessed(state.iterations() * file->size);
  })->Unit(benchmark::kMillisecond);
}

const int registered = [] {
  Register("ESC_PAGE/large-raster", GetTotalPageCount_ESC_PAGE, EscPageRaster);
  Register("ESC_PAGE/large-eplmono", GetTotalPageCount_ESC_PAGE,
                 [] { return RepeatFixture("ESC_PAGE/eplmono.prn.gz"); });
  Register("HPGL/large-plotutils", GetTotalPageCount_HPGL,
                 [] { return RepeatFixture("HPGL/three-pages.hpgl.gz"); });
  Register("HIPERC/large-foo2hiperc-color", GetTotalPageCount_HIPERC,
                 [] { return RepeatFixture("HIPERC/color-letter-2copies.prn.gz"); });
  Register("QPDL/large-foo2qpdl-color", GetTotalPageCount_QPDL,
                 [] { return RepeatFixture("QPDL/foo2qpdl-color-letter-2copies.prn.gz"); });
  Register("QPDL/large-splix-clp600", GetTotalPageCount_QPDL,
                 [] { return RepeatFixture("QPDL/splix-clp600.prn.gz"); });
  Register("RPCS/large-generated", GetTotalPageCount_RPCS, RpcsJob);
  return 0;
}();

}  // namespace
