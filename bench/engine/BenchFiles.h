/*
 * Builds a complete PDF in memory as one string for benchmarks to scan. Object numbers follow from
 * the page count alone, so the tree can refer to pages not yet appended. Every object goes through
 * one helper that notes its byte offset, and the cross-reference table at the end is written from
 * those offsets.
 */
#pragma once
// Large generated spool files for the throughput benchmarks, written once into a scratch folder.
#include <cstdint>
#include <string>
#include <vector>

namespace benchfiles {

// A PDF of `pages` pages: catalog, a two-level page tree (100 pages per node), one small content
// stream per page, a classic cross-reference table.
inline std::string MakePdf(int pages) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::uint64_t> offsets;
  auto obj = [&](int num, const std::string& body) {
    if (offsets.size() <= static_cast<std::size_t>(num)) offsets.resize(num + 1, 0);
    offsets[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  };
  const int perNode = 100;
  // Rounds up so a partly filled last node still counts: 250 pages give 3 nodes, objects 3 to 5,
  // and the first page is object 6.
  const int nodes = (pages + perNode - 1) / perNode;
  const int firstNode = 3, firstPage = firstNode + nodes;
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int n = 0; n < nodes; ++n) kids += std::to_string(firstNode + n) + " 0 R ";
  obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int n = 0; n < nodes; ++n) {
    std::string k;
    int count = 0;
    for (int p = n * perNode; p < pages && p < (n + 1) * perNode; ++p, ++count)
      k += std::to_string(firstPage + 2 * p) + " 0 R ";
    obj(firstNode + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + k + "] /Count " + std::to_string(count) + " >>");
  }
  for (int p = 0; p < pages; ++p) {
    // Each page takes two numbers, itself and then its content stream: page index 249 of 250 is
    // object 504, its stream 505, its parent node 5.
    int num = firstPage + 2 * p;
    std::string content = "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(p + 1) + ") Tj ET\n1 0 0 rg 72 400 200 100 re f\n";
    obj(num, "<< /Type /Page /Parent " + std::to_string(firstNode + p / perNode) +
                 " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                 "/BaseFont /Helvetica >> >> >> /Contents " + std::to_string(num + 1) + " 0 R >>");
    obj(num + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  std::uint64_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    // Readers seek into the table by entry number, so each entry must be exactly 20 bytes, the
    // space before the newline included.
    std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets[i]));
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace benchfiles
