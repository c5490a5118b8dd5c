// PCL XL throughput: real driver output repeated to about 64 MB, and a large generated job (PJL
// header, then pages with the attributes a driver writes, raster rows as embedded data and a few
// vendor blocks, about 64 MB in all).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/Tallwick.h"
#include "engine/RepeatedFile.h"
#include "support/TestUtil.h"

namespace {

std::string Job() {
  auto b = [](std::initializer_list<int> bytes) {
    std::string s;
    for (int x : bytes) s.push_back(static_cast<char>(x));
    return s;
  };
  std::string out = "\x1B%-12345X@PJL SET RENDERMODE=COLOR\n@PJL SET COPIES=2\n@PJL ENTER LANGUAGE=PCLXL\n"
                    ") HP-PCL XL;2;0;Comment\n";
  out += b({0xD1, 0x58, 0x02, 0x58, 0x02, 0xF8, 0x89, 0xC0, 0x00, 0xF8, 0x86, 0x41});  // BeginSession
  std::string row(2000, '\0');
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<char>(i * 7 + 3);
  while (out.size() < (64u << 20)) {
    out += b({0xC0, 0x02, 0xF8, 0x25, 0xC0, 0x00, 0xF8, 0x28, 0x43});  // A4 portrait BeginPage
    out += b({0xC0, 0x02, 0xF8, 0x03, 0x6A});                            // SetColorSpace RGB
    for (int r = 0; r < 40; ++r) {
      out += b({0xC1, 0x00, 0x00, 0xF8, 0x6D, 0xC1, 0x10, 0x00, 0xF8, 0x63, 0xC0, 0x00, 0xF8, 0x65, 0xB1});
      out += b({0xFA, 0xD0, 0x07, 0x00, 0x00}) + row;  // ReadImage data, 2000 bytes
      out += b({0xB2});
    }
    out += b({0xC1, 0x01, 0x00, 0xF8, 0x31, 0x44});  // EndPage, PageCopies 1
  }
  out += b({0x42}) + "\x1B%-12345X@PJL EOJ\n";
  return out;
}

void PclXlGenerated(benchmark::State& state) {
  static testutil::TempDir dir;
  static const std::string path = [] {
    std::string p = dir.file("large.pxl");
    testutil::WriteFile(p, Job());
    return p;
  }();
  static const auto size = static_cast<std::int64_t>(testutil::ReadFile(path).size());
  for (auto _ : state) {
    PageCountResult r{};
    benchmark::DoNotOptimize(GetTotalPageCount_PCLXL(path.c_str(), &r));
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(PclXlGenerated)->Name("PCLXL/generated-64MB")->Unit(benchmark::kMillisecond);

// Real driver output, each file repeated to about 64 MB.
int RegisterRealDrivers() {
  for (const char* f : {"gs-lj5gray-a4", "gs-lj5mono-letter", "gs-pxlcolor-a4", "gs-pxlcolor-letter-2copies-duplex",
        "gs-pxlmono-a4-landscape", "gs-pxlmono-a4-plain", "gs-pxlmono-a4", "gs-pxlmono-a5",
        "gs-pxlmono-custom-5x8", "pxljr-clj3500-a4", "pxljr-clj3500-letter-mono"})
    benchfiles::AddRepeatedFixture(std::string("PCLXL/large/") + f, GetTotalPageCount_PCLXL,
                                   std::string("engine/fixtures/PCLXL/") + f + ".pxl.gz");
  return 0;
}
const int registered = RegisterRealDrivers();

}  // namespace
