// PDF: files from the common writers count right (tables, streams, object streams, incremental
// updates, linearized); hand-built files cover the page tree, broken structure and the error text;
// two threads counting at once get their own results.
#include <array>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include "EngineFixture.h"
#include "platform/debugchannel/DebugChannel.h"

namespace {

using enginetest::CountBytes;
constexpr std::uint32_t kFailed = 0xFFFFFFFF;

std::string LastError(int size = 256) {
  std::string buf(static_cast<std::size_t>(size), '\x7F');
  pdfreadLastError(buf.data(), size);
  return std::string(buf.c_str());
}

const enginetest::Expected kFixtures[] = {
    // file, pages, then copies, colour, duplex and paper, which a PDF count never reports
    {"gs-pdfwrite-13-a4.pdf.gz", 3, 0, 0, 0, 0, 0},
    {"gs-pdfwrite-17-letter.pdf.gz", 2, 0, 0, 0, 0, 0},
    {"qpdf-plain.pdf.gz", 3, 0, 0, 0, 0, 0},
    {"qpdf-qdf.pdf.gz", 3, 0, 0, 0, 0, 0},
    {"qpdf-encrypted-aes256.pdf.gz", 3, 0, 0, 0, 0, 0},  // page tree readable without the key
    {"qpdf-objstm-12.pdf.gz", 12, 0, 0, 0, 0, 0},      // xref stream, object stream
    {"qpdf-linearized-12.pdf.gz", 12, 0, 0, 0, 0, 0},  // first-page section, then /Prev
    {"pdftocairo-letter.pdf.gz", 2, 0, 0, 0, 0, 0},
    {"mutool-clean-12.pdf.gz", 12, 0, 0, 0, 0, 0},
    {"mutool-clean-z-12.pdf.gz", 12, 0, 0, 0, 0, 0},
    {"incremental-drop-page.pdf.gz", 2, 0, 0, 0, 0, 0},  // newer /Pages drops one of three
    // Encrypted with an empty user password, the page tree inside encrypted object streams.
    {"qpdf-objstm-rc4-40.pdf.gz", 12, 0, 0, 0, 0, 0},             // V1 R2
    {"qpdf-objstm-rc4-128.pdf.gz", 12, 0, 0, 0, 0, 0},            // V2 R3
    {"qpdf-objstm-v4-rc4-clearmeta.pdf.gz", 12, 0, 0, 0, 0, 0},   // V4 R4 /V2, /EncryptMetadata false
    {"qpdf-objstm-aes128.pdf.gz", 12, 0, 0, 0, 0, 0},             // V4 R4 /AESV2
    {"qpdf-objstm-aes256-r5.pdf.gz", 12, 0, 0, 0, 0, 0},          // V5 R5 /AESV3
    {"qpdf-objstm-aes256.pdf.gz", 12, 0, 0, 0, 0, 0},             // V5 R6 /AESV3
};

TEST(Pdf, RealWriterFixtures) {
  enginetest::CheckFixtures("PDF", GetTotalPageCount_PDF, kFixtures, std::size(kFixtures));
}

// The hand-made seeds of the fuzz corpus count as they should too.
TEST(Pdf, CorpusSeeds) {
  const enginetest::Expected rows[] = {
      {"objstm-xrefstream-update.pdf", 2, 0, 0, 0, 0, 0},
      {"subsections-prev-loop.pdf", 1, 0, 0, 0, 0, 0},
  };
  enginetest::CheckFixtures("../corpus/PDF", GetTotalPageCount_PDF, rows, std::size(rows));
}

// Builds small PDFs with correct offsets.
class Builder {
 public:
  // `prefix` stands before the header and counts in the offsets, as some writers do.
  explicit Builder(const std::string& prefix = "") : out_(prefix + "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") {}
  void obj(int num, const std::string& body, int gen = 0) {
    offsets_[num] = {out_.size(), gen};
    out_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
  }
  void raw(const std::string& text) { out_ += text; }
  std::uint64_t size() const { return out_.size(); }
  std::uint64_t offset(int num) const { return offsets_.at(num).first; }

  // A classic table, one subsection per run of numbers, and its trailer.
  std::string table(const std::string& trailer, bool withStartxref = true) {
    std::uint64_t at = out_.size();
    out_ += "xref\n";
    if (!offsets_.count(0)) out_ += "0 1\n0000000000 65535 f \n";
    auto it = offsets_.begin();
    while (it != offsets_.end()) {
      auto run = it;
      int n = 0;
      for (int expect = it->first; it != offsets_.end() && it->first == expect; ++it, ++expect) ++n;
      out_ += std::to_string(run->first) + " " + std::to_string(n) + "\n";
      for (int i = 0; i < n; ++i, ++run) {
        char line[32];
        std::snprintf(line, sizeof line, "%010llu %05d n \n", static_cast<unsigned long long>(run->second.first),
                      run->second.second);
        out_ += line;
      }
    }
    offsets_.clear();
    out_ += "trailer\n" + trailer + "\n";
    if (withStartxref) out_ += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    lastXref_ = at;
    return out_;
  }
  std::uint64_t lastXref() const { return lastXref_; }

  // A cross-reference stream (object `num`, W [1 4 2], PNG Up predictor) listing `entries` as
  // (object, type, field 2, field 3).
  std::string xrefStream(int num, const std::vector<std::array<std::uint64_t, 4>>& entries,
                         const std::string& extra, bool withStartxref = true) {
    std::uint64_t at = out_.size();
    std::string rows, index;
    std::vector<std::uint8_t> prev(7, 0);
    for (auto& e : entries) {
      std::uint8_t row[7] = {static_cast<std::uint8_t>(e[1]), static_cast<std::uint8_t>(e[2] >> 24),
                             static_cast<std::uint8_t>(e[2] >> 16), static_cast<std::uint8_t>(e[2] >> 8),
                             static_cast<std::uint8_t>(e[2]), static_cast<std::uint8_t>(e[3] >> 8),
                             static_cast<std::uint8_t>(e[3])};
      rows.push_back(2);  // PNG Up
      for (int i = 0; i < 7; ++i) rows.push_back(static_cast<char>(row[i] - prev[i]));
      prev.assign(row, row + 7);
      index += std::to_string(e[0]) + " 1 ";
    }
    std::string z = Deflate(rows);
    out_ += std::to_string(num) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Index [" + index + "] /Size " +
            std::to_string(num + 1) + " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >> /Length " +
            std::to_string(z.size()) + " " + extra + " >>\nstream\n" + z + "\nendstream\nendobj\n";
    if (withStartxref) out_ += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    lastXref_ = at;
    return out_;
  }

  // An object stream holding `objects` (number, body); returns its body for obj().
  static std::string ObjStm(const std::vector<std::pair<int, std::string>>& objects) {
    std::string head, body;
    for (auto& [n, text] : objects) {
      head += std::to_string(n) + " " + std::to_string(body.size()) + " ";
      body += text + "\n";
    }
    std::string z = Deflate(head + body);
    return "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " + std::to_string(head.size()) +
           " /Filter /FlateDecode /Length " + std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream";
  }

  static std::string Deflate(const std::string& in) {
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
    out.resize(n);
    return out;
  }

 private:
  std::string out_;
  std::map<int, std::pair<std::uint64_t, int>> offsets_;
  std::uint64_t lastXref_ = 0;
};

std::string Kids(int first, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += std::to_string(first + i) + " 0 R ";
  return s + "]";
}

// Catalog 1, root /Pages 2 with /Count `count`, `n` leaves from object 10 on.
std::string FlatFile(int n, int count, const std::string& catalogType = "/Catalog") {
  Builder b;
  b.obj(1, "<< /Type " + catalogType + " /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids " + Kids(10, n) + " /Count " + std::to_string(count) + " >>");
  for (int i = 0; i < n; ++i) b.obj(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  return b.table("<< /Size " + std::to_string(10 + n) + " /Root 1 0 R >>");
}

struct Case {
  const char* name;
  std::string data;
  std::uint32_t pages;
  const char* error;  // expected text after a failure
};

// Returns `pdf` with the first `from` replaced by `to` (of the same length, so offsets hold).
std::string Patched(std::string pdf, const std::string& from, const std::string& to) {
  std::size_t p = pdf.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  EXPECT_EQ(from.size(), to.size());
  if (p != std::string::npos) pdf.replace(p, from.size(), to);
  return pdf;
}

void RunCases(const std::vector<Case>& cases) {
  testutil::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr;
    PageCountResult r = CountBytes(GetTotalPageCount_PDF, dir, c.data, &hr);
    EXPECT_EQ(hr, 0);
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_EQ(r.copies, 0u);
    if (c.pages == kFailed) {
      EXPECT_EQ(LastError(), c.error);
    }
  }
}

TEST(Pdf, PageTree) {
  std::vector<Case> cases;
  cases.push_back({"flat tree of 12", FlatFile(12, 12), 12, ""});
  cases.push_back({"root /Count says 1 for 10 leaves", FlatFile(10, 1), 10, ""});
  {
    // Two levels, leaves under two intermediate nodes, /Type left out of the middle nodes.
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 20 0 R] /Count 7 >>");
    b.obj(3, "<< /Kids " + Kids(10, 3) + " /Count 3 /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Pages /Kids " + Kids(13, 3) + " /Count 3 /Parent 2 0 R >>");
    for (int i = 10; i < 16; ++i) b.obj(i, "<< /Type /Page >>");
    b.obj(20, "<</Type/Page>>");
    cases.push_back({"two levels", b.table("<< /Size 21 /Root 1 0 R >>"), 7, ""});
  }
  {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>");
    cases.push_back({"kids loop back to the root", b.table("<< /Size 4 /Root 1 0 R >>"), kFailed, "invalid format"});
  }
  {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>");
    b.obj(3, "<< /Type /Page >>");
    cases.push_back({"a kid not in the table", b.table("<< /Size 4 /Root 1 0 R >>"), kFailed,
                     "page object not in xrefs"});
  }
  {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page >>");
    cases.push_back({"no /Count", b.table("<< /Size 4 /Root 1 0 R >>"), kFailed, "page count not in root page object"});
  }
  cases.push_back({"catalog of another type", FlatFile(2, 2, "/Outlines"), kFailed, "can't confirm dictionary type"});
  for (bool broken : {false, true}) {
    // Values the counter does not read are passed over whole: brackets inside strings, hex strings
    // and comments do not end them; a stray bracket is a broken file.
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.obj(3, "<< /Annots [ % ] >> a comment\n<< /T (a >> ] \\) (b) ) /H <41 42> >> [[]] ] /Type /Page >>");
    b.obj(4, std::string("<< /X << /Y [(]) <>] ") + (broken ? ")" : "") + ">> /Type /Page >>");
    cases.push_back({broken ? "stray bracket in an unread value" : "unread values with brackets in strings",
                     b.table("<< /Size 5 /Root 1 0 R >>"), broken ? kFailed : 2u, "invalid format"});
  }
  RunCases(cases);
}

TEST(Pdf, UnreadValuesFindDelimitersAtAnyPlace) {
  // Unread values are passed over many bytes at a time: every delimiter, and a stray '{', '}' or
  // ')' that breaks the file, is found wherever it falls among the bytes passed over.
  std::vector<Case> cases;
  std::vector<std::string> names;
  names.reserve(34 * 4);  // the cases point at these
  for (std::size_t pad = 0; pad < 34; ++pad) {
    const std::string run(pad, 'x'), hex(pad, '4');
    for (const char* stray : {"", "{", "}", ")"}) {
      Builder b;
      b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
      b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
      b.obj(3, "<< /R << /A " + run + "[" + run + "(" + run + "(" + run + "])" + run + ")" + run + "<" + hex + ">" + run +
                   "%" + run + "]>\n" + run + "]" + run + "/B" + run + stray + ">> /Type /Page >>");
      const bool broken = *stray != 0;
      names.push_back("pad " + std::to_string(pad) + (broken ? std::string(", stray ") + stray : std::string()));
      cases.push_back({names.back().c_str(), b.table("<< /Size 4 /Root 1 0 R >>"), broken ? kFailed : 1u, "invalid format"});
    }
  }
  RunCases(cases);
}

TEST(Pdf, NotesWhenRootCountDiffersFromTheTree) {
  testutil::TempDir dir;
  std::vector<std::string> texts;
  platform::SetDebugSink(platform::DebugSink::Callback, [&](std::string_view t) { texts.emplace_back(t); });
  PageCountResult r = CountBytes(GetTotalPageCount_PDF, dir, FlatFile(10, 1));
  CountBytes(GetTotalPageCount_PDF, dir, FlatFile(3, 3));
  platform::SetDebugSink(platform::DebugSink::Off);
  EXPECT_EQ(r.pages, 10u);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Plinq.dll!GetTotalPageCount_PDF: root /Count 1, 10 pages in the page tree\n");
}

TEST(Pdf, CrossReferences) {
  std::vector<Case> cases;
  {
    // Objects in a compressed object stream, found through a predicted xref stream.
    Builder b;
    b.obj(5, Builder::ObjStm({{1, "<</Type/Catalog/Pages 2 0 R>>"},
                              {2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>"},
                              {3, "<</Type/Page/Parent 2 0 R>>"},
                              {4, "<</Type/Page/Parent 2 0 R>>"}}));
    std::uint64_t stm = b.offset(5);
    cases.push_back({"xref stream and object stream",
                     b.xrefStream(6, {{1, 2, 5, 0}, {2, 2, 5, 1}, {3, 2, 5, 2}, {4, 2, 5, 3}, {5, 1, stm, 0}},
                                  "/Root 1 0 R"),
                     2, ""});
  }
  {
    // An update in an xref stream on top of a classic table: the newer /Pages has three kids.
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page >>");
    b.table("<< /Size 4 /Root 1 0 R >>");
    std::uint64_t prev = b.lastXref();
    std::uint64_t at2 = b.size();
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 3 0 R 7 0 R] /Count 3 >>");
    std::uint64_t at7 = b.size();
    b.obj(7, "<< /Type /Page >>");
    cases.push_back({"xref stream update with /Prev to a table",
                     b.xrefStream(8, {{2, 1, at2, 0}, {7, 1, at7, 0}}, "/Root 1 0 R /Prev " + std::to_string(prev)), 3,
                     ""});
  }
  {
    // Hybrid: the table's trailer names an xref stream that holds object 3.
    Builder b;
    b.obj(4, Builder::ObjStm({{3, "<< /Type /Page >>"}}));
    std::uint64_t stm = b.offset(4);
    b.xrefStream(5, {{3, 2, 4, 0}, {4, 1, stm, 0}}, "", false);
    std::uint64_t xrefStm = b.lastXref();
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    cases.push_back({"hybrid table with /XRefStm",
                     b.table("<< /Size 6 /Root 1 0 R /XRefStm " + std::to_string(xrefStm) + " >>"), 1, ""});
  }
  {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page >>");
    std::string s = b.table("<< /Size 4 /Root 1 0 R /Prev " + std::to_string(0) + " >>");
    // /Prev names this same section: the chain must end.
    std::uint64_t at = b.lastXref();
    std::size_t p = s.find("/Prev 0");
    s.replace(p, 7, "/Prev " + std::to_string(at));
    cases.push_back({"/Prev loop", s, 1, ""});
  }
  {
    std::string s = FlatFile(3, 3);
    std::size_t p = s.find("2 0 obj");
    s.insert(p, "   ");  // every later offset is now wrong: read as readers do, by finding them
    cases.push_back({"objects moved", s, 3, ""});
  }
  {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page >>");
    cases.push_back({"root not listed", b.table("<< /Size 4 /Root 9 0 R >>"), kFailed, "root object not in xrefs"});
  }
  {
    Builder b;
    b.obj(5, "<< /Type /ObjStm /N 1 /First 4 /Length 99999999 >>\nstream\n1 0 <<>>\nendstream");
    std::uint64_t o5 = b.offset(5);
    cases.push_back({"stream longer than the file",
                     b.xrefStream(6, {{1, 2, 5, 0}, {5, 1, o5, 0}}, "/Root 1 0 R"), kFailed,
                     "unexpected end of file"});
  }
  {
    // Two thousand object numbers all pointing at one large page dictionary in an object stream:
    // each would be parsed again; the reader stops instead of doing that work.
    std::vector<std::pair<int, std::string>> objects = {{1, "<</Type/Catalog/Pages 2 0 R>>"}};
    std::string kids, big = "<</Type/Page/X[";
    for (int i = 0; i < 20000; ++i) big += "1 ";
    big += "]>>";
    for (int i = 0; i < 2000; ++i) kids += std::to_string(10 + i) + " 0 R ";
    objects.push_back({2, "<</Type/Pages/Count 2000/Kids[" + kids + "]>>"});
    Builder b;
    std::string stm = Builder::ObjStm(objects);
    // Every page number shares the offset of one object in a second stream.
    std::string head, body = big + "\n";
    for (int i = 0; i < 2000; ++i) head += std::to_string(10 + i) + " 0 ";
    std::string z = Builder::Deflate(head + body);
    b.obj(5, stm);
    b.obj(6, "<< /Type /ObjStm /N 2000 /First " + std::to_string(head.size()) + " /Filter /FlateDecode /Length " +
                 std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream");
    std::vector<std::array<std::uint64_t, 4>> entries = {{1, 2, 5, 0}, {2, 2, 5, 1}, {5, 1, b.offset(5), 0},
                                                         {6, 1, b.offset(6), 0}};
    for (std::uint64_t i = 0; i < 2000; ++i) entries.push_back({10 + i, 2, 6, i});
    cases.push_back({"many objects at the same bytes", b.xrefStream(2010, entries, "/Root 1 0 R"), kFailed,
                     "invalid format"});
  }
  {
    // Pages spread over twelve object streams and listed round-robin, so streams are read again
    // after newer ones have taken their place.
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    std::vector<std::array<std::uint64_t, 4>> entries;
    for (int k = 0; k < 3; ++k)
      for (int s = 0; s < 12; ++s) kids += std::to_string(200 + s * 3 + k) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 36 >>");
    entries.push_back({1, 1, b.offset(1), 0});
    entries.push_back({2, 1, b.offset(2), 0});
    for (int s = 0; s < 12; ++s) {
      std::vector<std::pair<int, std::string>> pages;
      for (int k = 0; k < 3; ++k) {
        pages.push_back({200 + s * 3 + k, "<< /Type /Page /Parent 2 0 R >>"});
        entries.push_back({static_cast<std::uint64_t>(200 + s * 3 + k), 2, static_cast<std::uint64_t>(100 + s),
                           static_cast<std::uint64_t>(k)});
      }
      b.obj(100 + s, Builder::ObjStm(pages));
      entries.push_back({static_cast<std::uint64_t>(100 + s), 1, b.offset(100 + s), 0});
    }
    cases.push_back({"pages over more object streams than are kept", b.xrefStream(300, entries, "/Root 1 0 R"), 36,
                     ""});
  }
  cases.push_back({"no startxref", "%PDF-1.4\n1 0 obj << >> endobj\n", kFailed, "invalid format"});
  cases.push_back({"startxref past the end", "%PDF-1.4\nstartxref\n999999\n%%EOF\n", kFailed, "invalid format"});
  cases.push_back({"xref count larger than the file", "%PDF-1.4\nxref\n0 99999999\nstartxref\n9\n%%EOF\n", kFailed,
                   "unexpected end of file"});
  cases.push_back({"deep nesting", "%PDF-1.4\n1 0 obj\n" + std::string(5000, '[') + "\nstartxref\n9\n%%EOF\n", kFailed,
                   "invalid format"});
  {
    std::string s = FlatFile(4, 4);
    cases.push_back({"cut in half", s.substr(0, s.size() / 2), kFailed, "invalid format"});
    cases.push_back({"empty file", "", kFailed, "invalid format"});
  }
  RunCases(cases);
}

// Cross-reference data that points elsewhere, or none at all: the objects are found in the file,
// the newest trailer (or cross-reference stream) names the catalog, as readers open such files.
// What the objects themselves do not give stays unread.
TEST(Pdf, RebuiltWhenTheCrossReferencesAreWrong) {
  auto withStartxref = [](std::string pdf, const std::string& offset) {
    std::size_t at = pdf.rfind("startxref\n") + 10;
    return pdf.replace(at, pdf.find('\n', at) - at, offset);
  };
  testutil::TempDir dir;
  auto fixture = [&](const char* name) {
    auto bytes = testutil::LoadFixture(testutil::SourcePath(std::string("engine/fixtures/PDF/") + name));
    return std::string(bytes.begin(), bytes.end());
  };
  std::vector<Case> cases;
  cases.push_back({"startxref into an object", withStartxref(FlatFile(3, 3), "20"), 3, ""});
  cases.push_back({"startxref past the end of a whole file", withStartxref(FlatFile(3, 3), "999999"), 3, ""});
  cases.push_back({"real writer, startxref into the header", withStartxref(fixture("gs-pdfwrite-13-a4.pdf.gz"), "1"), 3, ""});
  cases.push_back({"real writer with object streams, no startxref offset",
                   withStartxref(fixture("qpdf-objstm-12.pdf.gz"), "x"), 12, ""});
  cases.push_back({"encrypted object streams", withStartxref(fixture("qpdf-objstm-aes128.pdf.gz"), "7"), 12, ""});
  cases.push_back({"encrypted object streams that need a password",
                   withStartxref(fixture("qpdf-objstm-user-password.pdf.gz"), "7"), kFailed, "encrypted"});
  {
    // An update appended without its own cross-reference section: the newer /Pages wins.
    std::string s = FlatFile(2, 2);
    s += "2 0 obj\n<< /Type /Pages /Kids [10 0 R 11 0 R 10 0 R] /Count 3 >>\nendobj\n";
    cases.push_back({"object replaced later in the file", withStartxref(s, "5"), 3, ""});
  }
  {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.obj(3, "<< /Type /Page >>");
    b.obj(4, "<< /Type /Page >>");
    b.raw("%%EOF\n");
    cases.push_back({"no trailer: the catalog by its type", b.table("", false).substr(0, b.lastXref()), 2, ""});
  }
  {
    std::string s = withStartxref(FlatFile(2, 2), "999999");
    cases.push_back({"trailer root missing", Patched(s, "/Root 1 0 R", "/Root 9 0 R"), kFailed, "invalid format"});
  }
  RunCases(cases);
}

// A driver's PJL header before the document: offsets count from the document's own header, and
// a writer that counted them from the start of the file is read too.
TEST(Pdf, WrappedInPjl) {
  testutil::TempDir dir;
  const std::string pjl = "\x1b%-12345X@PJL JOB\r\n@PJL SET COPIES=1\r\n@PJL ENTER LANGUAGE=PDF\r\n";
  const std::string eoj = "\x1b%-12345X@PJL EOJ\r\n\x1b%-12345X";
  for (const char* name : {"gs-pdfwrite-13-a4.pdf.gz", "qpdf-objstm-12.pdf.gz"}) {
    SCOPED_TRACE(name);
    std::string path = testutil::ExtractFixture(testutil::SourcePath(std::string("engine/fixtures/PDF/") + name), dir);
    std::vector<std::uint8_t> doc = testutil::ReadFile(path);
    PageCountResult plain{};
    ASSERT_EQ(GetTotalPageCount_PDF(path.c_str(), &plain), 0);
    std::string wrapped = std::string(4, '\0') + pjl + std::string(doc.begin(), doc.end()) + eoj;
    EXPECT_EQ(CountBytes(GetTotalPageCount_PDF, dir, wrapped).pages, plain.pages);
  }
  Builder absolute(pjl);
  absolute.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  absolute.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  absolute.obj(3, "<< /Type /Page /Parent 2 0 R >>");
  absolute.obj(4, "<< /Type /Page /Parent 2 0 R >>");
  EXPECT_EQ(CountBytes(GetTotalPageCount_PDF, dir, absolute.table("<< /Size 5 /Root 1 0 R >>") + eoj).pages, 2u);
  // Neither reading works: the error of the document read from its own header.
  EXPECT_EQ(CountBytes(GetTotalPageCount_PDF, dir, pjl + "%PDF-1.4\nnothing here\n").pages, kFailed);
  EXPECT_EQ(LastError(), "invalid format");
}

TEST(Pdf, LastErrorText) {
  testutil::TempDir dir;
  PageCountResult r{};
  EXPECT_EQ(GetTotalPageCount_PDF(dir.file("absent.pdf").c_str(), &r), 0);
  EXPECT_EQ(r.pages, kFailed);
  EXPECT_EQ(LastError(), "can't open");
  EXPECT_EQ(LastError(5), "can'");
  EXPECT_EQ(LastError(1), "");
  char untouched[4] = "xyz";
  pdfreadLastError(untouched, 0);
  EXPECT_STREQ(untouched, "xyz");
  // A successful count leaves the last failure's text in place.
  r = CountBytes(GetTotalPageCount_PDF, dir, FlatFile(2, 2));
  EXPECT_EQ(r.pages, 2u);
  EXPECT_EQ(LastError(), "can't open");
}

// Encrypted object streams that cannot be decrypted without a password fail as "encrypted"; an
// encryption dictionary the counter never needs (no object streams) does not get in the way.
TEST(Pdf, EncryptedObjectStreams) {
  testutil::TempDir dir;
  auto fixture = [&](const char* name) {
    std::string path = testutil::ExtractFixture(testutil::SourcePath(std::string("engine/fixtures/PDF/") + name), dir);
    std::vector<std::uint8_t> bytes = testutil::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string aes128 = fixture("qpdf-objstm-aes128.pdf.gz");
  std::vector<Case> cases;
  cases.push_back({"needs a user password", fixture("qpdf-objstm-user-password.pdf.gz"), kFailed, "encrypted"});
  // Another file ID derives another key, which no longer reproduces /U: a password would be needed.
  {
    std::size_t id = aes128.find("/ID [<");
    ASSERT_NE(id, std::string::npos);
    std::string s = aes128;
    s[id + 6] = s[id + 6] == '0' ? '1' : '0';
    cases.push_back({"file ID changed", s, kFailed, "encrypted"});
  }
  cases.push_back({"another security handler", Patched(aes128, "/Filter /Standard", "/Filter /Pubkey  "), kFailed,
                   "encrypted"});
  cases.push_back({"crypt filter left to the handler", Patched(aes128, "/CFM /AESV2", "/CFM /None "), kFailed,
                   "encrypted"});
  // Without /StmF streams take the /Identity filter and are read as they are: these are encrypted
  // after all, so they do not inflate.
  cases.push_back({"no stream filter named", Patched(aes128, "/StmF /StdCF", "/XtmF /StdCF"), kFailed,
                   "invalid format"});
  {
    // A cut AES stream (not whole blocks) is a broken file, not a password question.
    std::string s = aes128;
    std::size_t at = s.find("/Type /ObjStm /Length ");
    ASSERT_NE(at, std::string::npos);
    at += 22;
    std::size_t end = s.find(' ', at);
    std::string shorter = std::to_string(std::stoul(s.substr(at, end - at)) - 1);
    s.replace(at, end - at, std::string(end - at - shorter.size(), '0') + shorter);
    cases.push_back({"AES stream not whole blocks", s, kFailed, "invalid format"});
  }
  {
    // Writers often give /O and /U as literal strings with escapes: an update names an encryption
    // dictionary written that way, the same bytes as the original, which is spoilt.
    std::string s = Patched(aes128, "/Filter /Standard", "/Filter /Pubkey  ");
    std::size_t dict = s.find("<< /CF");
    ASSERT_NE(dict, std::string::npos);
    auto literal = [&](const std::string& key) {
      std::size_t at = s.find("/" + key + " <", dict) + key.size() + 3;
      std::string out = "(";
      for (std::size_t i = at; s[i] != '>'; i += 2) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(std::stoi(s.substr(k, 2), nullptr, 16)); };
        unsigned char c = byte(i);
        // Octal escapes take one to three digits; three when an octal digit follows.
        bool digitNext = s[i + 2] != '>' && byte(i + 2) >= '0' && byte(i + 2) <= '7';
        char octal[8];
        std::snprintf(octal, sizeof octal, digitNext ? "\\%03o" : "\\%o", c);
        // A backslash before any other character stands for that character.
        bool plain = c >= 0x20 && c < 0x7F && !std::strchr("nrtbf01234567", c);
        if (plain) out += std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += octal;
        if (i == at + 20) out += "\\\r\n";  // line breaks the backslash hides
        if (i == at + 40) out += "\\\n";
      }
      return out + ")";
    };
    std::size_t id = s.find("/ID [");
    std::string ids = s.substr(id, s.find(']', id) + 1 - id);
    std::size_t sx = s.rfind("startxref");
    std::string prev = std::to_string(std::stoull(s.substr(sx + 10)));
    std::string update = "50 0 obj\n<< /Filter /Standard /V 4 /R 4 /Length 128 /P -4 /O " + literal("O") + " /U " +
                         literal("U") + " /CF << /StdCF << /CFM /AESV2 >> >> /StmF /StdCF /StrF /StdCF >>\nendobj\n";
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", s.size());
    std::string xref = std::to_string(s.size() + update.size());
    s += update + "xref\n50 1\n" + entry + "trailer\n<< /Size 51 /Root 1 0 R /Encrypt 50 0 R " + ids + " /Prev " + prev +
         " >>\nstartxref\n" + xref + "\n%%EOF\n";
    cases.push_back({"/O and /U as literal strings", s, 12, ""});
  }
  {
    // The page tree in plain objects is counted without the key, whatever the password.
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page >>");
    b.obj(4, "<< /Filter /Standard /V 5 /R 6 /U <00> /UE <00> /O <00> /OE <00> /P -4 >>");
    cases.push_back({"no object streams", b.table("<< /Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [<01> <01>] >>"), 1, ""});
  }
  RunCases(cases);
}

TEST(Pdf, TwoThreadsCountAtOnce) {
  testutil::TempDir dir;
  std::string good = testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/PDF/qpdf-objstm-12.pdf.gz"), dir);
  std::string other = testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/PDF/incremental-drop-page.pdf.gz"), dir);
  std::string broken = dir.file("broken.pdf");
  testutil::WriteFile(broken, std::string("%PDF-1.4\nnothing here\n"));
  std::atomic<int> wrong{0};
  auto worker = [&](const std::string& path, std::uint32_t expected) {
    for (int i = 0; i < 150; ++i) {
      PageCountResult r{};
      if (GetTotalPageCount_PDF(path.c_str(), &r) != 0 || r.pages != expected) ++wrong;
      char text[64];
      pdfreadLastError(text, sizeof text);  // shared text: read under its lock while others write
    }
  };
  std::thread a(worker, good, 12u), b(worker, other, 2u), c(worker, broken, kFailed);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(LastError(), "invalid format");
}

}  // namespace
