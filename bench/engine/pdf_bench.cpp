// PDF page counting on a generated 10,000-page file (two-level page tree, classic table). The
// same file, and its object-stream form, are timed against qpdf and pdfinfo by
// bench/pdf_compare.sh.
#include <benchmark/benchmark.h>

#include "engine/BenchFiles.h"
#include "engine/Tallwick.h"
#include "support/TestUtil.h"

namespace {

void PdfTenThousandPages(benchmark::State& state) {
  static testutil::TempDir dir;
  static const std::string content = benchfiles::MakePdf(10000);
  static const std::string path = [] {
    std::string p = dir.file("10000.pdf");
    testutil::WriteFile(p, content);
    return p;
  }();
  for (auto _ : state) {
    PageCountResult r{};
    GetTotalPageCount_PDF(path.c_str(), &r);
    if (r.pages != 10000) state.SkipWithError("wrong page count");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
}
BENCHMARK(PdfTenThousandPages)->Name("PDF/generated-10000-pages")->Unit(benchmark::kMillisecond);

}  // namespace
