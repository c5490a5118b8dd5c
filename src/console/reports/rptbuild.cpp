// Builds a report file from its readable definition: rptbuild <definition> <report file>.
#include <fstream>
#include <iostream>
#include <sstream>

#include "console/reports/Report.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: rptbuild <definition> <report file>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "rptbuild: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream def;
  def << in.rdbuf();
  std::string bytes;
  try {
    bytes = reports::Report::BuildFile(def.str());
  } catch (const reports::ReportError& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  // Opened only after BuildFile has succeeded, because opening truncates: a definition that is
  // rejected leaves an existing report file as it was.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush pushes out buffered bytes, so a failed write shows here and not unnoticed at exit; a
  // file that could not be opened also ends up here.
  if (!out.flush()) {
    std::cerr << "rptbuild: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
