// Command-line companion of the PDF benchmark, so the reader can be timed as a process next to
// `qpdf --show-npages` and `pdfinfo`: "pdfcount make N out.pdf" writes the generated N-page file,
// "pdfcount FILE" prints its page count. Built by bench/pdf_compare.sh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/BenchFiles.h"
#include "engine/Tallwick.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
    std::ofstream(argv[3], std::ios::binary) << benchfiles::MakePdf(std::atoi(argv[2]));
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: pdfcount FILE | pdfcount make N OUT\n");
    return 2;
  }
  PageCountResult r{};
  if (GetTotalPageCount_PDF(argv[1], &r) != 0 || r.pages == 0xFFFFFFFF) {
    char text[256];
    pdfreadLastError(text, sizeof text);
    std::fprintf(stderr, "pdfcount: %s\n", text);
    return 1;
  }
  std::printf("%u\n", r.pages);
  return 0;
}
