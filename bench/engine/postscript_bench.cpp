// PostScript throughput: real driver output repeated to about 64 MB, and a large generated job
// (DSC comments, a prolog, pages of PDF-style drawing operators and text, and hex image data,
// about 64 MB in all).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/Tallwick.h"
#include "engine/RepeatedFile.h"
#include "support/TestUtil.h"

namespace {

// Builds the job in memory with a running page counter. The header defers its page total with
// (atend), so the count in the trailer has to equal the number of showpage lines written.
std::string Job() {
  std::string out = "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%BeginProlog\n";
  // Each copy redefines the same name, and no page calls it, so the setpagedevice inside is stored
  // but not executed.
  for (int i = 0; i < 200; ++i)
    out += "/pdfSetup { /setpagedevice where { pop 2 dict begin /Policies 1 dict dup begin /PageSize 6 def "
           "end def currentdict end setpagedevice } { pop } ifelse } def\n";
  out += "%%EndProlog\n";
  std::string hex;
  // Steps of 7 modulo 16 visit every digit, giving 07e5c3a18f6d4b29 repeated 250 times.
  for (int i = 0; i < 4000; ++i) hex += "0123456789abcdef"[(i * 7) % 16];
  int page = 0;
  while (out.size() < (64u << 20)) {
    ++page;
    out += "%%Page: " + std::to_string(page) + " " + std::to_string(page) + "\n%%PageBoundingBox: 0 0 595 842\n";
    for (int r = 0; r < 60; ++r)
      out += "q 0.1 0 0 0.1 0 0 cm 0 g BT /R6 24 Tf 1 0 0 1 72 700 Tm (Some running text on the page)Tj ET "
             "720 4000 2000 1000 re f 0.5 g 10 w 720 6000 m 3000 6000 l S Q\n";
    out += "/DeviceGray setcolorspace\n<< /ImageType 1 /Width 100 /Height 40 >> image\n";
    for (int r = 0; r < 8; ++r) out += hex + "\n";
    out += "showpage\n%%PageTrailer\n";
  }
  out += "%%Trailer\n%%Pages: " + std::to_string(page) + "\n%%EOF\n";
  return out;
}

void PostScriptGenerated(benchmark::State& state) {
  static testutil::TempDir dir;
  // Initialized once, however often the library calls this function, and only if this benchmark is
  // run. `dir` must be declared first because the lambda uses it.
  static const std::string path = [] {
    std::string p = dir.file("large.ps");
    testutil::WriteFile(p, Job());
    return p;
  }();
  static const auto size = static_cast<std::int64_t>(testutil::ReadFile(path).size());
  for (auto _ : state) {
    PageCountResult r{};
    benchmark::DoNotOptimize(GetTotalPageCount_POSTSCRIPT(path.c_str(), &r));
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(PostScriptGenerated)->Name("POSTSCRIPT/generated-64MB")->Unit(benchmark::kMillisecond);

// Real driver output, each file repeated to about 64 MB.
int RegisterRealDrivers() {
  // Each name serves twice: "ps2write-color-a4" becomes the label
  // POSTSCRIPT/large/ps2write-color-a4 and the fixture ps2write-color-a4.ps.gz, so it must match
  // the file's name.
  for (const char* f : {"pdftops-color-a4", "pdftops-image-letter", "pdftops-level1-image-letter", "pdftops-level3-color-a4",
        "pdftops-mono-letter-duplex", "ps2write-color-a4", "ps2write-image-letter", "ps2write-mono-letter",
        "ps2write-nodsc-color-a4"})
    benchfiles::AddRepeatedFixture(std::string("POSTSCRIPT/large/") + f, GetTotalPageCount_POSTSCRIPT,
                                   std::string("engine/fixtures/POSTSCRIPT/") + f + ".ps.gz");
  return 0;
}
// Runs the registration during static initialization, before main.
const int registered = RegisterRealDrivers();

}  // namespace
