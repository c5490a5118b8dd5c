// What CUPS prints of a job: the layout arithmetic over a counted PDF against CUPS's own PDF
// filter, the way each document is counted, and whole jobs through the counting child (CUPS's
// filter chain as its unprivileged user, bounded by the time-out).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "service/counter/CountingChild.h"
#include "service/counter/PageLayout.h"
#include "service/counter/PrintedPages.h"
#include "support/TestUtil.h"

namespace fs = std::filesystem;
using counter::JobOptions;
using counter::PageLayout;
using counter::Route;

namespace {

constexpr const char* kDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

// The real tools: Ghostscript makes documents, cupsfilter renders them as CUPS would.
bool ToolsMissing(std::string& why) {
  for (const char* tool : {"/usr/bin/gs", "/usr/sbin/cupsfilter", "/usr/bin/pdfinfo", kDriver})
    if (access(tool, R_OK) != 0) {
      why = std::string(tool) + " is not installed";
      return true;
    }
  return false;
}
#define REQUIRE_TOOLS()                                            \
  do {                                                             \
    std::string why_;                                              \
    if (ToolsMissing(why_)) {                                      \
      if (std::getenv("HALD_TEST_REQUIRE_CUPS")) FAIL() << why_;   \
      GTEST_SKIP() << why_;                                        \
    }                                                              \
  } while (0)

// A folder CUPS's user may read, as CUPS's own spool folder is.
class Documents {
 public:
  Documents() { chmod(dir_.path().c_str(), 0755); }
  std::string Pdf(int pages) {
    const std::string out = dir_.file("p" + std::to_string(pages) + ".pdf");
    if (!fs::exists(out)) Gs("pdfwrite", out, Program(pages));
    return out;
  }
  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = dir_.file(name);
    testutil::WriteFile(path, data);
    chmod(path.c_str(), 0644);
    return path;
  }
  static std::string Program(int pages) {
    return "1 1 " + std::to_string(pages) +
           " { /Helvetica findfont 40 scalefont setfont 100 400 moveto (Page ) show 9 string cvs show showpage } for";
  }
  void Gs(const std::string& device, const std::string& out, const std::string& ps) {
    const std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -r50 -sDEVICE=" + device + " -sOutputFile=" + out +
                            " -c '" + ps + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    chmod(out.c_str(), 0644);
  }
  // The pages cupsfilter makes of the file with the driver and the settings; -1 when it fails.
  int Reference(const std::string& file, const JobOptions& options, const std::string& format = {}) {
    std::string cmd = std::string("cupsfilter -p ") + kDriver + " -m application/vnd.cups-pdf";
    if (!format.empty()) cmd += " -i " + format;
    for (const auto& [name, value] : options) cmd += " -o '" + name + "=" + value + "'";
    const std::string out = dir_.file("reference.pdf");
    cmd += " " + file + " > " + out + " 2>/dev/null && pdfinfo " + out + " | awk '/^Pages:/ {print $2}' > " + out + ".n";
    if (std::system(cmd.c_str()) != 0) return -1;
    auto n = testutil::ReadFile(out + ".n");
    return std::atoi(std::string(n.begin(), n.end()).c_str());
  }
  const testutil::TempDir& dir() const { return dir_; }

 private:
  testutil::TempDir dir_;
};

std::string DriverText() {
  auto bytes = testutil::ReadFile(kDriver);
  return std::string(bytes.begin(), bytes.end());
}

TEST(PageLayout, CountsPagesAsCupsPdfFilterLaysThemOut) {
  REQUIRE_TOOLS();
  Documents docs;
  struct Case {
    JobOptions options;
    int pages, printed;
  } cases[] = {
      {{}, 5, 5},
      {{{"number-up", "2"}}, 5, 3},
      {{{"number-up", "3"}}, 12, 4},
      {{{"number-up", "16"}}, 12, 1},
      {{{"page-ranges", "2-3"}}, 3, 2},
      {{{"page-ranges", "2-3,1"}}, 4, 3},
      {{{"page-ranges", "1-2,1-2"}}, 4, 2},
      {{{"page-ranges", "11-20"}}, 12, 2},
      // Ranges and sets pick printed pages by their number after number-up.
      {{{"number-up", "2"}, {"page-ranges", "2-9"}}, 12, 5},
      {{{"page-set", "odd"}}, 5, 3},
      {{{"page-set", "odd"}, {"number-up", "4"}}, 12, 2},
      // An odd count of even pages gets a blank page.
      {{{"page-set", "even"}}, 3, 2},
      {{{"page-set", "even"}, {"number-up", "2"}}, 12, 4},
      {{{"page-set", "even"}, {"page-ranges", "2-6"}}, 12, 4},
      {{{"copies", "3"}, {"sides", "two-sided-long-edge"}, {"media", "A4"}, {"fit-to-page", "true"}}, 5, 5},
      {{{"number-up", "2"}, {"orientation-requested", "4"}, {"number-up-layout", "btlr"}, {"page-border", "double"}}, 5, 3},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& [n, v] : c.options) what += n + "=" + v + " ";
    SCOPED_TRACE(what + std::to_string(c.pages) + " pages");
    PageLayout layout(c.options);
    EXPECT_TRUE(layout.Exact());
    EXPECT_EQ(layout.Printed(c.pages), static_cast<std::uint64_t>(c.printed));
    JobOptions oneCopy;
    for (const auto& o : c.options)
      if (o.first != "copies") oneCopy.push_back(o);
    EXPECT_EQ(docs.Reference(docs.Pdf(c.pages), oneCopy), c.printed) << "not what the filter prints";
  }
}

// Settings the arithmetic does not cover, or values the filter treats its own way, leave the count
// to the filter chain.
TEST(PageLayout, LeavesOtherSettingsToTheFilters) {
  const JobOptions cases[] = {
      {{"booklet", "on"}},       {{"number-up", "5"}},          {{"number-up", "two"}},
      {{"page-set", "first"}},   {{"page-ranges", "1-a"}},      {{"outputorder", "reverse"}},
      {{"scaling", "200"}},      {{"PageSize", "A4"}, {"cpi", "12"}},
  };
  for (const JobOptions& options : cases) {
    SCOPED_TRACE(options.back().first + "=" + options.back().second);
    EXPECT_FALSE(PageLayout(options).Exact());
  }
  EXPECT_EQ(PageLayout(JobOptions{{"page-ranges", "0-0"}}).Printed(4), 0u) << "ranges naming no page pick none";
  EXPECT_EQ(PageLayout(JobOptions{{"page-ranges", "3-"}}).Printed(0xFFFFFFFFull), 0xFFFFFFFDull);
}

TEST(PageLayout, RoutesEachDocumentByFormatDataAndQueue) {
  struct Case {
    const char* format;
    const char* entry;
    bool rendered;
    Route route;
  } cases[] = {
      {"application/pdf", "PDF", true, Route::EngineAndLayout},
      {"application/postscript", "POSTSCRIPT", true, Route::EngineAndLayout},
      {"application/pdf", "PDF", false, Route::Engine},  // a raw queue sends it as it is
      {"Application/PDF", "", true, Route::Filters},     // damaged: the filters decide
      {"text/plain; charset=utf-8", "", true, Route::Filters},
      {"text/plain", "", false, Route::Filters},
      {"image/jpeg", "", true, Route::Filters},
      {"image/pwg-raster", "", true, Route::Filters},
      {"image/urf", "", false, Route::Filters},
      {"application/vnd.cups-raw", "PCLXL", true, Route::Engine},
      {"application/vnd.cups-raw", "", true, Route::None},
      {"application/octet-stream", "", false, Route::None},
      {"", "PCL", true, Route::Engine},
      {"", "", true, Route::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.entry + (c.rendered ? " rendered" : " raw"));
    EXPECT_EQ(counter::RouteOf(c.format, c.entry, c.rendered), c.route);
  }
}

class PrintedPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(work_.path().c_str(), 0755);  // as the temporary folder is for CUPS's user
    setenv("TMPDIR", work_.path().c_str(), 1);
    program_ = HALDCOUNT_PATH;
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  long Count(const platform::spooler::JobDocuments& job, PageCountResult& r, std::uint32_t timeoutMs = 60000) {
    return counter::CountPrintedPages(job, program_, timeoutMs, r);
  }
  bool WorkLeft() { return !fs::is_empty(work_.path()); }
  testutil::TempDir work_;
  std::string program_;
};

// Documents of one job, each counted its way and added up: a PDF by arithmetic, gzip-compressed
// text through the filters, printer data by the engine (PostScript without page comments through
// the filters, as it is); settings only where CUPS renders.
TEST_F(PrintedPagesTest, JobsOfSeveralDocumentsAddUpAsCupsPrintsThem) {
  REQUIRE_TOOLS();
  Documents docs;
  const std::string text = "first\n\fsecond\n\fthird\n";
  std::string gz(compressBound(text.size()) + 32, '\0');
  {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = static_cast<uInt>(gz.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    gz.resize(z.total_out);
    deflateEnd(&z);
  }
  const std::string zipped = docs.Write("memo.txt.gz", gz);
  const std::string plain = docs.Write("memo.txt", text);
  auto pcl = testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  const std::string printerData = docs.Write("job.pcl", std::string(pcl.begin(), pcl.end()));
  // PostScript without page comments, sent for a PostScript printer as it is (lp -o raw).
  const std::string drawn = docs.Write("drawn.ps", "%!\n" + Documents::Program(2) + "\n");
  const JobOptions twoUp = {{"number-up", "2"}};
  ASSERT_EQ(docs.Reference(docs.Pdf(4), twoUp), 2);
  ASSERT_EQ(docs.Reference(plain, twoUp, "text/plain"), 2);

  platform::spooler::JobDocuments job;
  job.driver = DriverText();
  job.options = twoUp;
  job.options.emplace_back("copies", "2");  // charged apart: the count is of one copy
  job.documents = {{docs.Pdf(4), "application/pdf"},
                   {zipped, "text/plain"},
                   {printerData, "application/vnd.cups-raw"},
                   {drawn, "application/vnd.cups-raw"}};
  PageCountResult r{};
  ASSERT_EQ(Count(job, r), 0);
  EXPECT_EQ(r.pages, 2u + 2u + 3u + 2u) << "printer data goes to the device as it is";

  // A raw queue applies no settings: the documents as they are.
  job.driver.clear();
  ASSERT_EQ(Count(job, r), 0);
  EXPECT_EQ(r.pages, 4u + 3u + 3u + 2u);
  EXPECT_FALSE(WorkLeft());
}

// Data nothing reads is no count; a document whose filters run past the time-out is stopped with
// every program it started, and the working folder goes.
TEST_F(PrintedPagesTest, UncountableAndEndlessDocumentsAreNoCount) {
  REQUIRE_TOOLS();
  Documents docs;
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>(0x80 + (i * 7919) % 0x7F);
  platform::spooler::JobDocuments job;
  job.documents = {{docs.Write("noise.bin", noise), "application/vnd.cups-raw"}};
  PageCountResult r{};
  EXPECT_EQ(Count(job, r), counter::kE_FAIL);

  // Drawn by a program that never ends, without page comments: only Ghostscript could tell.
  const std::string endless = docs.Write("endless.ps", "%!\n{ 1 pop } loop\nshowpage\n");
  job.driver = DriverText();
  job.documents = {{endless, "application/postscript"}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Count(job, r, 1500), counter::kE_ABORT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Killed processes are gone once their parent (init here) has reaped them.
  auto text = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto running = [&] {
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
      if (text(p.path() / "cmdline").find(endless) == std::string::npos) continue;
      const std::string stat = text(p.path() / "stat");
      const auto paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z') return true;
    }
    return false;
  };
  bool stopped = false;
  for (int i = 0; i < 50 && !(stopped = !running()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(stopped) << "a filter of the stopped count still runs";
  EXPECT_FALSE(WorkLeft());
  // The outcome is kept: asking again does not run the filters again (that would take the whole
  // time-out once more).
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(Count(job, r, 1500), counter::kE_ABORT);
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(1500));
}

}  // namespace
