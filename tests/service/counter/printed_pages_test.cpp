// What CUPS prints of a job: the layout arithmetic over a counted PDF against CUPS's own PDF
// filter, the way each document is counted, and whole jobs through the counting child (CUPS's
// filter chain as its unprivileged user, bounded by the time-out).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <pwd.h>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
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

// One gzip member of `data`, as a client sends a compressed document.
std::string Gzip(const std::string& data) {
  std::string gz(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  const int rc = deflate(&z, Z_FINISH);
  gz.resize(rc == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return gz;
}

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

// What CUPS does with a document follows from the filters the queue runs for it: its PDF filter
// lays out a PDF by the settings, its PostScript filter splits PostScript only by its comments,
// data it runs no filter for goes to the printer as it is, and anything else only the queue's own
// filters can tell (the chains are those CUPS's own PostScript and PCL sample drivers get).
TEST(PageLayout, RoutesEachDocumentByFormatDataAndTheQueuesChain) {
  const std::vector<std::string> pdfOnPs = {"pdftopdf", "pdftops"}, psOnPs = {"pstops"},
                                 psOnPcl = {"gstopdf", "pdftopdf", "gstoraster", "rastertohp"},
                                 filteredOnPcl = {"gstoraster", "rastertohp"},
                                 text = {"texttopdf", "pdftopdf", "pdftops"}, none = {};
  const PageLayout plain(JobOptions{}), booklet(JobOptions{{"booklet", "on"}}), twoUp(JobOptions{{"number-up", "2"}});
  struct Case {
    const char* format;
    const char* entry;
    const std::vector<std::string>* chain;  // null: a queue without a driver
    const PageLayout* layout;
    Route route;
  } cases[] = {
      {"application/pdf", "PDF", &pdfOnPs, &twoUp, Route::Layout},
      {"application/pdf", "PDF", &pdfOnPs, &booklet, Route::Render},  // settings the arithmetic leaves
      {"Application/PDF", "", &pdfOnPs, &plain, Route::Render},       // damaged: the filters decide
      {"application/postscript", "POSTSCRIPT", &psOnPs, &twoUp, Route::Comments},
      {"application/postscript", "POSTSCRIPT", &psOnPcl, &twoUp, Route::Render},
      // Said to be filtered already: no page selection on the way.
      {"application/vnd.cups-pdf", "PDF", &filteredOnPcl, &plain, Route::Render},
      {"application/vnd.cups-postscript", "POSTSCRIPT", &none, &twoUp, Route::AsIs},
      {"text/plain; charset=utf-8", "", &text, &plain, Route::Render},
      {"application/octet-stream", "PCL", &none, &plain, Route::AsIs},
      {"application/octet-stream", "", &none, &plain, Route::None},
      {"application/vnd.cups-raw", "PCLXL", nullptr, &plain, Route::AsIs},
      {"application/vnd.cups-raw", "", nullptr, &plain, Route::None},
      // A queue without a driver sends everything as it is.
      {"application/pdf", "PDF", nullptr, &twoUp, Route::AsIs},
      {"text/plain", "", nullptr, &plain, Route::Defaults},
      {"image/urf", "", nullptr, &plain, Route::Defaults},
      {"", "", nullptr, &plain, Route::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.entry + (c.chain ? " filtered" : " raw"));
    EXPECT_EQ(counter::RouteOf(c.format, c.entry, c.chain, *c.layout), c.route);
  }
}

// Colour as CUPS resolves a job's settings for a queue (the scheduler fills in print-color-mode
// from the queue's default); a queue that is no colour device prints grey whatever it is asked.
TEST(PageLayout, ColourIsTheJobsSettingsAsCupsResolvesThem) {
  const std::string colour = "*PPD-Adobe: \"4.3\"\n*ColorDevice: True\n";
  const std::string grey = "*PPD-Adobe: \"4.3\"\n*ColorDevice: False\n";
  const std::string models = "*PPD-Adobe: \"4.3\"\n*ColorDevice:\tTrue\n*OpenUI *ColorModel/Color Mode: PickOne\n"
                             "*DefaultColorModel: Gray\n*ColorModel Gray/Grayscale: \"\"\n*ColorModel RGB/Color: \"\"\n";
  struct Case {
    const std::string* ppd;
    JobOptions options;
    bool colour;
  } cases[] = {
      {&colour, {{"print-color-mode", "color"}}, true},
      {&colour, {{"print-color-mode", "monochrome"}}, false},
      {&colour, {{"print-color-mode", "bi-level"}}, false},
      {&colour, {}, true},
      {&colour, {{"ColorModel", "Gray"}, {"print-color-mode", "color"}}, true},  // no such option here
      {&grey, {{"print-color-mode", "color"}}, false},
      {&models, {}, false},  // the PPD's default
      {&models, {{"print-color-mode", "color"}}, true},
      {&models, {{"ColorModel", "RGB"}, {"print-color-mode", "monochrome"}}, true},  // the driver's own option
      {&models, {{"ColorModel", "KGray"}}, false},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& [n, v] : c.options) what += n + "=" + v + " ";
    SCOPED_TRACE(what);
    EXPECT_EQ(counter::RendersInColour(*c.ppd, c.options), c.colour);
  }
  EXPECT_FALSE(counter::RendersInColour("", {{"print-color-mode", "color"}})) << "no colour device unless it says so";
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
  const std::string zipped = docs.Write("memo.txt.gz", Gzip(text));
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

// The processes this test program started, and those they started in turn: pid and the
// "Uid:" line of their status (real, effective, saved and file-system user).
std::map<int, std::string> Descendants() {
  std::map<int, int> parent;
  std::map<int, std::string> uids;
  std::error_code ec;
  for (const auto& p : fs::directory_iterator("/proc", ec)) {
    const std::string name = p.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(p.path() / "status");
    int ppid = -1;
    std::string uid, state;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) ppid = std::atoi(line.c_str() + 5);
      if (line.rfind("Uid:", 0) == 0) uid = line.substr(4);
      if (line.rfind("State:", 0) == 0) state = line;
    }
    if (ppid >= 0 && state.find("zombie") == std::string::npos) {
      parent[std::atoi(name.c_str())] = ppid;
      uids[std::atoi(name.c_str())] = uid;
    }
  }
  std::map<int, std::string> out;
  for (const auto& [pid, ppid] : parent) {
    int at = ppid;
    for (int depth = 0; depth < 64 && at > 1 && at != getpid(); ++depth) at = parent.count(at) ? parent[at] : 0;
    if (at == getpid() && pid != getpid()) out[pid] = uids[pid];
  }
  return out;
}

// Regular files at the top of /tmp that hold `token`.
std::vector<std::string> FilesHolding(const std::string& token) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/tmp", ec)) {
    std::error_code fe;
    if (!e.is_regular_file(fe) || e.file_size(fe) > (1u << 20)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find(token) != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

// A user's document is parsed by CUPS's unprivileged user, never by root, with everything the
// counter and CUPS's filters start; and whatever they copy of it goes when the count ends, also
// when it is stopped or fails.
TEST_F(PrintedPagesTest, CountsRunUnprivilegedAndLeaveNothingBehind) {
  REQUIRE_TOOLS();
  if (geteuid() != 0) GTEST_SKIP() << "only root hands counts to another user";
  passwd* lp = getpwnam("lp");
  ASSERT_NE(lp, nullptr);
  const std::string lpUid = std::to_string(lp->pw_uid);
  Documents docs;
  const std::string token = "token-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
  struct Case {
    const char* what;
    std::string program;
    std::uint32_t timeoutMs;
    long hr;
  } cases[] = {
      // Drawn by a program that never ends: only Ghostscript could tell, and it is stopped.
      {"stopped", "{ 1 pop } loop\nshowpage\n", 4000, counter::kE_ABORT},
      // Draws a page, then fails.
      {"failed", "showpage\nno_such_operator_here\n", 60000, counter::kE_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::spooler::JobDocuments job;
    job.driver = DriverText();
    job.documents = {{docs.Write(std::string(c.what) + ".ps", "%!\n% " + token + "\n" + c.program), "application/postscript"}};
    long hr = 0;
    PageCountResult r{};
    std::atomic<bool> done{false};
    std::thread count([&] {
      hr = Count(job, r, c.timeoutMs);
      done = true;
    });
    std::map<int, std::string> seen;
    while (!done) {
      for (const auto& [pid, uid] : Descendants()) seen[pid] = uid;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    count.join();
    EXPECT_EQ(hr, c.hr);
    EXPECT_FALSE(seen.empty()) << "no counter was seen running";
    for (const auto& [pid, uid] : seen) {
      std::istringstream ids(uid);
      for (std::string id; ids >> id;) EXPECT_EQ(id, lpUid) << "process " << pid << " ran as " << uid;
    }
    for (int i = 0; i < 50 && !Descendants().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Descendants().empty()) << "a program of the count still runs";
    EXPECT_FALSE(WorkLeft()) << "the count's folder stayed";
    const auto left = FilesHolding(token);
    EXPECT_TRUE(left.empty()) << "a copy of the document stayed: " << (left.empty() ? "" : left.front());
    for (const auto& f : left) fs::remove(f);
  }
}

// A count's folder that outlived the service that made it (killed, or the machine stopped) holds
// copies of a user's document: the next count removes it, following no link in it, and leaves
// the folder of a count that still runs.
TEST_F(PrintedPagesTest, FoldersOfCountsWhoseServiceDiedGoAtTheNextCount) {
  REQUIRE_TOOLS();
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  testutil::TempDir outside;
  testutil::WriteFile(outside.file("kept"), "not the count's\n");
  const fs::path orphan = work_.path() / ("haldcount." + std::to_string(gone) + ".Xq3rTz");
  fs::create_directories(orphan / "work" / "tmp");
  testutil::WriteFile((orphan / "work" / "tmp" / "0a1b2c3d").string(), "%!\n% a user's document\n");
  fs::create_symlink(outside.path(), orphan / "work" / "planted");
  const fs::path running = work_.path() / ("haldcount." + std::to_string(getpid()) + ".Lm8vWs");
  fs::create_directories(running / "work");

  Documents docs;
  platform::spooler::JobDocuments job;
  job.driver = DriverText();
  job.documents = {{docs.Pdf(1), "application/pdf"}};
  PageCountResult r{};
  ASSERT_EQ(Count(job, r), 0);
  EXPECT_EQ(r.pages, 1u);
  EXPECT_FALSE(fs::exists(orphan)) << "the dead service's count folder stayed";
  EXPECT_TRUE(fs::exists(outside.file("kept"))) << "a link in it was followed";
  EXPECT_TRUE(fs::exists(running)) << "a running count's folder went";
  fs::remove_all(running);
  EXPECT_FALSE(WorkLeft());
}

// A compressed document inflates to a bounded size: a small file that would fill the disk (or the
// counter's memory) is no count, while ordinary compressed documents are counted (above).
TEST_F(PrintedPagesTest, CompressedDataInflatesWithinItsLimits) {
  Documents docs;
  // One page of PostScript, then 96 MiB of blank lines in members of 1 MiB each: under 100 KiB.
  std::string bomb = Gzip("%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\nshowpage\n%%EOF\n");
  const std::string blank = Gzip(std::string(1 << 20, '\n'));
  for (int i = 0; i < 96; ++i) bomb += blank;
  ASSERT_LT(bomb.size(), 100u << 10);
  platform::spooler::JobDocuments job;
  job.documents = {{docs.Write("bomb.ps.gz", bomb), "application/vnd.cups-raw"}};
  PageCountResult r{};
  EXPECT_EQ(Count(job, r), counter::kE_FAIL);
  EXPECT_FALSE(WorkLeft());
}

// The count's folder is the counting user's: a link planted there (say, to a file only root may
// write) is never written through, even by a counter someone starts as root.
TEST(Haldcount, PlantedLinksAreNeverWrittenThrough) {
  REQUIRE_TOOLS();
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  testutil::TempDir dir;  // root's own, as /root is
  const std::string secret = dir.file("secret");
  testutil::WriteFile(secret, "root only\n");
  chmod(secret.c_str(), 0600);
  Documents docs;
  const std::string folder = docs.dir().file("count");
  fs::create_directory(folder);
  chmod(folder.c_str(), 0755);
  for (const char* name : {"rendered.pdf", "output1", "output2", "document1"})
    fs::create_symlink(secret, fs::path(folder) / name);
  // PostScript without page comments: only the filters can count it, into a file of the folder.
  const std::string drawn = docs.Write("drawn.ps", "%!\n" + Documents::Program(2) + "\n");
  const std::string cmd = std::string(HALDCOUNT_PATH) + " --job " + folder + " 30000 --driver " + kDriver +
                          " --document application/postscript " + drawn + " > " + docs.dir().file("answer") +
                          " 2>/dev/null";
  std::system(cmd.c_str());
  auto text = testutil::ReadFile(secret);
  EXPECT_EQ(std::string(text.begin(), text.end()), "root only\n");
  struct stat st {};
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
