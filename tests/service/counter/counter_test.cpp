// The page counter: language recognition, the child process with its time-out, and the job
// settings that travel beside the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/spooler/MemorySpooler.h"
#include "service/counter/CPagrim.h"
#include "service/counter/Gunzip.h"
#include "service/counter/SpoolType.h"
#include "support/TestUtil.h"

namespace fs = std::filesystem;
using namespace platform::spooler;

namespace {

// Checks how print data is recognised and how a job's pages are counted. The detection tests feed
// byte strings and engine sample files straight to the detector and compare the entry name it
// returns. The counting tests go further: a job is spooled into an in-memory backend, opened by
// printer name and handed to CPagrim, which runs a counter program and keeps the outcome for later
// reading through Result() and GetSpoolTypeString(). Those readers therefore have to follow the
// count they are about. The last test drives the gzip inflater on its own, through file
// descriptors.
counter::SpoolType Detect(std::string_view s) {
  return counter::DetectSpoolType(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(SpoolType, RecognisesLanguagesFromTheirFirstBytes) {
  // ESC is written as "\x1B" "E" in two literals because a hex escape takes every hex digit that
  // follows: "\x1BE" would be one escape of value 0x1BE, not ESC and the letter E.
  struct Case {
    // Data holding NUL bytes is built with an explicit length, since a plain literal would end at
    // the first NUL: "IPDL\0\0\0\0" has to reach the detector as 8 bytes, not 4.
    std::string data;
    // The entry name expected for the data; an empty name means that no language is recognised.
    const char* entry;
  } cases[] = {
      {"\x1B%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=PCL\r\n\x1B" "E", "PCL"},
      {"\x1B%-12345X@PJL\n@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;2;0", "PCLXL"},
      {"\x1B%-12345X@PJL\n@PJL enter language=postscript\n%!PS-Adobe-3.0", "POSTSCRIPT"},
      {"\x1B%-12345X@PJL SET COPIES=2\n) HP-PCL XL;3;0;Comment", "PCLXL"},
      {"%!PS-Adobe-3.0\n", "POSTSCRIPT"},
      {"\x04%!PS\n", "POSTSCRIPT"},
      {"%PDF-1.7\n", "PDF"},
      {std::string(3, '\0') + "\x1B\x01@EJL 1284.4\n@EJL ENTER LANGUAGE=ESC/PAGE\n\x1D", "ESC_PAGE"},
      {std::string(3, '\0') + "\x1B\x01@EJL 1284.4\n@EJL     \n\x1B@\x1B(R", "ESCP2"},
      {"\x1B" "E\x1B&l1X", "PCL"},
      {"IN;SP1;PU0,0;", "HPGL"},
      {std::string("JZJZ\0\0\0\x10", 8), "ZJSTREAM"},
      {"plain text", ""},
      {"Page 1\r\n\x1B&l0h1Page 2\r\n\x1B&l0h1", "UnixTextPCL"},
      {"\x1B" "E\x1B(s0p10h12v0s0b3TPage 1\r\n\x1B&l0h1", "UnixTextPCL"},
      {"!R! FRPO P1,0; EXIT;\r\nPage 1\x1B&l0h1", "UnixTextPCL"},
      // PCL after PRESCRIBE blocks and no PJL header.
      {"!R! FRPO P1,0; EXIT;\r\n\x1B" "E\x1B&l26A", "PCL"},
      {"!r! res; exit;!R! UNIT C; EXIT;\x1B" "E", "PCL"},
      {"!R! FRPO P1,0; without an end\x1B" "E", ""},
      {"!R! EXIT;%!PS\n", ""},
      // A driver's raster job stays PCL, whatever escapes it also holds.
      {std::string("\x1B" "E\x1B&l0h1X\x1B*r1A\x1B*b3W\0\0\0", 20), "PCL"},
      // Only the job header names the language, not a line quoted in the document.
      {"%!PS-Adobe-3.0\n(@PJL ENTER LANGUAGE=PCL) show\n", "POSTSCRIPT"},
      {"plain text\n@PJL ENTER LANGUAGE=PDF\n", ""},
      {"\x1B" "E\x1B&l1X@PJL ENTER LANGUAGE=POSTSCRIPT\r\n", "PCL"},
      // Host-based streams.
      {std::string("ZIMF\xCD\x9A\xA9\xDC\x18\0\0\0", 12), "ZIMF"},
      {std::string("IPDL\0\0\0\0", 8), "IPDL"},
      {std::string("\0\0\0\0BRJB\0\x10", 10), "BrotherNCM"},
      {std::string("\0\0\xD4\xEF\xF2\x10\x10", 7), "PrintronixGL"},
      {"\x1B[sop" + std::string(150, ' '), "CanonUFR"},
      {std::string("\xA5SL2\0\0\0\x10", 8), "TALLYSTREAM"},
      {"INFO" + std::string(58, '\0') + "\x01\x01", "FijiPhoto"},
      {"INFO: this report was printed on the third floor printer of the west wing\n", ""},
      {std::string("\0\0@G\0\0\x03xyz@F", 12), "HBP"},
      {"@Good morning\n", ""},
      {std::string("\x01\0\x0C\0\0\0\0\0\x02\0\0\0\x02\0\x08\0\x01\0\0\0\x02\0\x08\0\x09\0\0\0", 28),
       "CanonCAPT"},
      {std::string("\x1B\x02\x00k\x14\x1B\x01\x00p", 9), "PANASONIC"},
      // TCPL opens with ESC E like PCL: only a copy count and TCPL's own commands after it tell.
      {"\x1B" "E2\r\x1BT1\x1BPRG0;4800;6600;8;0;\x1BU", "TCPL"},
      {"\x1B" "E1\r\x1B&l2A\x1B*r1A", "PCL"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 20));
    EXPECT_EQ(Detect(c.data).entry, c.entry);
  }
}

// Every real-driver file of the engine's fixtures, and every hand-made job of the engine's corpus
// in the languages no driver here writes, goes to the entry point it was made for.
TEST(SpoolType, RoutesEveryEngineFixture) {
  fs::path engine = testutil::SourcePath("engine");
  if (!fs::is_directory(engine / "fixtures")) GTEST_SKIP() << "no engine fixtures";
  // LoadFixture hands back the inflated bytes of a .gz file, so the detector is tested here on the
  // language itself and not on the gzip header.
  auto routes = [](const fs::path& file, const std::string& entry) {
    auto bytes = testutil::LoadFixture(file.string());
    EXPECT_EQ(counter::DetectSpoolType(bytes.data(), bytes.size()).entry, entry) << file;
  };
  int checked = 0;
  // The name of the folder is the expected entry, so a new fixture needs no change here, but a
  // folder not named after an entry makes its files fail.
  for (auto& dir : fs::directory_iterator(engine / "fixtures")) {
    if (!dir.is_directory()) continue;
    for (auto& f : fs::directory_iterator(dir.path())) {
      if (f.path().extension() != ".gz") continue;
      routes(f.path(), dir.path().filename().string());
      ++checked;
    }
  }
  // These entries are listed by hand so that each must have a sample: a missing corpus folder
  // makes directory_iterator throw, and an empty one fails the check on the file count.
  for (const char* entry : {"ZIMF", "IPDL", "HBP", "TCPL", "PANASONIC", "CanonUFR", "CanonCAPT", "BrotherNCM",
                            "PrintronixGL", "FijiPhoto", "TALLYSTREAM"}) {
    int files = 0;
    for (auto& f : fs::directory_iterator(engine / "corpus" / entry)) {
      routes(f.path(), entry);
      ++files;
    }
    EXPECT_GT(files, 0) << entry;
    checked += files;
  }
  RecordProperty("files", checked);
}

// Gives each test its own folder, a spooler with the one printer P1 as the current backend, and a
// CPagrim set to the real counter program. Tests that need a misbehaving child replace that
// program with a script.
class CounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spooler_ = std::make_shared<MemorySpooler>(dir_.file(""));
    PrinterInfo2 p;
    p.printerName = "P1";
    spooler_->AddPrinter(p);
    SetBackend(spooler_);
    pagrim_.SetCounterProgram(HALDCOUNT_PATH);
  }
  // The backend is global to the process, so it is taken out again here; otherwise the next test
  // could reach a spooler whose folder is already deleted.
  void TearDown() override { SetBackend(nullptr); }
  // Writes a shell script to stand in for the counter program and returns its path. It needs the
  // execute bit, or starting it would fail before the body had a chance to hang or crash.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_.file(name);
    testutil::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  // Declared first and so destroyed last: the spooler and the counter go before the folder their
  // files are in.
  testutil::TempDir dir_;
  std::shared_ptr<MemorySpooler> spooler_;
  CPagrim pagrim_;
};

TEST_F(CounterTest, ChildThatHangsIsStoppedAndOneThatCrashesFails) {
  std::string file = dir_.file("x.prn");
  testutil::WriteFile(file, "\x1B" "E");
  PageCountResult r{};
  pagrim_.SetTimeout(200);
  // With exec, sleep takes over the shell's own process, so the child that gets stopped is the
  // sleeper itself and no separate sleep is left running.
  pagrim_.SetCounterProgram(Script("hang.sh", "exec sleep 30"));
  auto t0 = std::chrono::steady_clock::now();
  // The code goes through a 32-bit signed type to get its sign: 0x80004004 becomes -2147467260,
  // while a direct cast to a 64-bit long would give the positive 2147500036 and never match.
  EXPECT_EQ(pagrim_.CountFile("PCL", file, r), static_cast<long>(static_cast<std::int32_t>(0x80004004u)));
  // Five seconds lies well above the 200 ms time-out and well below the 30 s sleep, so passing
  // means the child was stopped, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // A time-out only where one is meant to strike: starting a child may take longer than that.
  pagrim_.SetTimeout(60000);
  // The shell kills itself by signal, so there is no ordinary exit status to read; this must give
  // the same failure code as a program that cannot be started, tried next.
  pagrim_.SetCounterProgram(Script("crash.sh", "kill -SEGV $$"));
  EXPECT_EQ(pagrim_.CountFile("PCL", file, r), static_cast<long>(static_cast<std::int32_t>(0x80004005u)));
  pagrim_.SetCounterProgram(dir_.file("missing-program"));
  EXPECT_EQ(pagrim_.CountFile("PCL", file, r), static_cast<long>(static_cast<std::int32_t>(0x80004005u)));
}

TEST_F(CounterTest, CountsThroughTheEngineAndTakesJobSettingsIntoAccount) {
  PageCountResult r{};
  std::string missing = dir_.file("missing.prn");
  // The engine's own failure codes come back unchanged.
  EXPECT_EQ(pagrim_.CountFile("PCL", missing, r), static_cast<long>(static_cast<std::int32_t>(0x80070002u)));

  DWORD id = spooler_->StartJob("P1", "alice", "doc");
  spooler_->AppendData(id, "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\nshowpage\n%%EOF\n");
  spooler_->EndSpooling(id);
  // The document itself asks for neither copies nor duplex, so the 3 and 1 expected in the result
  // below can come only from these job settings.
  spooler_->UpdateJob(id, [](JobInfo2& j) {
    j.requestedCopies = 3;
    j.requestedDuplex = 1;
  });
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinter("P1", &h));
  ASSERT_EQ(pagrim_.CountJobPages(h, id, nullptr), 0);
  ClosePrinter(h);
  char type[256];
  EXPECT_STREQ(pagrim_.GetSpoolTypeString(type), "PostScript");
  EXPECT_EQ(pagrim_.Result().copies, 3u);
  EXPECT_EQ(pagrim_.Result().duplex, 1);
  std::string path;
  ASSERT_EQ(pagrim_.FindSpoolFile(id, path), 0);
  EXPECT_TRUE(fs::exists(path));
  // Only one job was started on this spooler, so id + 100 names none and the lookup has to report
  // an error.
  EXPECT_NE(pagrim_.FindSpoolFile(id + 100, path), 0);
}

// A job of several documents (CUPS keeps one spool file each): the counts add up, and a later
// document in a language the engine does not read is charged the spooler's figure for the job.
class SeveralDocuments : public MemorySpooler {
 public:
  using MemorySpooler::MemorySpooler;
  // The base class's own files stay in front and the extra paths follow, which makes those the
  // later documents of the job. The base's error code is passed on unchanged.
  DWORD GetSpoolFiles(HANDLE h, DWORD jobId, std::vector<std::string>& out) override {
    DWORD err = MemorySpooler::GetSpoolFiles(h, jobId, out);
    out.insert(out.end(), more.begin(), more.end());
    return err;
  }
  std::vector<std::string> more;
};

TEST_F(CounterTest, LaterDocumentsAddUpAndAnUnreadableOneTakesTheSpoolersFigure) {
  auto spooler = std::make_shared<SeveralDocuments>(dir_.file(""));
  PrinterInfo2 p;
  p.printerName = "P1";
  spooler->AddPrinter(p);
  // Replaces the backend from SetUp, so that OpenPrinter and the count reach the spooler with the
  // extra files. The printer had to be added again because this is a separate instance.
  SetBackend(spooler);
  const std::string ps2 = "%!PS-Adobe-3.0\n%%Pages: 2\n%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n%%EOF\n";
  testutil::WriteFile(dir_.file("ps1"), "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\nshowpage\n%%EOF\n");
  testutil::WriteFile(dir_.file("text"), "plain text the engine does not read\n");
  // The spooled document has 2 pages. With ps1 readable the sum is 2 + 1 = 3 and the spooler's 7
  // is ignored. Once a document is unreadable, the larger of the counted pages and the spooler's
  // figure is expected: 7 against 2 gives 7, but 1 or 0 against 2 gives 2.
  struct Case {
    const char* what;
    std::vector<std::string> later;
    std::uint32_t spoolerPages;
    std::uint32_t pages;
  } cases[] = {
      {"two counted documents", {"ps1"}, 7, 3},
      {"unreadable second document", {"text"}, 7, 7},
      {"unreadable third document", {"ps1", "text"}, 9, 9},
      {"spooler's figure below the counted pages", {"text"}, 1, 2},
      {"no figure from the spooler", {"text"}, 0, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The spooler is shared by all cases, so the paths of the case before must go first or they
    // would be counted again.
    spooler->more.clear();
    for (const auto& name : k.later) spooler->more.push_back(dir_.file(name));
    DWORD id = spooler->StartJob("P1", "alice", "doc");
    spooler->AppendData(id, ps2);
    spooler->EndSpooling(id);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinter("P1", &h));
    std::uint32_t figure = k.spoolerPages;
    EXPECT_EQ(pagrim_.CountJobPages(h, id, &figure), 0);
    ClosePrinter(h);
    EXPECT_EQ(pagrim_.Result().pages, k.pages);
  }
}

// A client may send its document gzip-compressed, and CUPS keeps it so: it is recognised and
// counted as what it inflates to; damaged data is a failure, never a count of nothing.
TEST_F(CounterTest, GzipDataIsCountedAsWhatItInflatesTo) {
  const auto gz = testutil::ReadFile(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  // Spools the bytes as a new job and returns the result of its count. It uses EXPECT_TRUE because
  // ASSERT_TRUE returns without a value, which does not compile in a lambda that returns a long.
  auto job = [&](const std::vector<std::uint8_t>& bytes) {
    DWORD id = spooler_->StartJob("P1", "alice", "doc");
    spooler_->AppendData(id, std::string(bytes.begin(), bytes.end()));
    spooler_->EndSpooling(id);
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinter("P1", &h));
    long hr = pagrim_.CountJobPages(h, id, nullptr);
    ClosePrinter(h);
    return hr;
  };
  ASSERT_EQ(job(gz), 0);
  char type[256];
  EXPECT_STREQ(pagrim_.GetSpoolTypeString(type), "PCL 5 (gzip)");
  EXPECT_EQ(pagrim_.Result().pages, 3u);
  // Half the file still starts with a valid gzip header, so it is recognised as compressed, but
  // the stream breaks off before its end.
  EXPECT_EQ(job(std::vector<std::uint8_t>(gz.begin(), gz.begin() + gz.size() / 2)),
            static_cast<long>(static_cast<std::int32_t>(0x80004005u)));
}

TEST(Gunzip, MembersFollowOneAnotherWithinTheLimit) {
  testutil::TempDir dir;
  const auto gz = testutil::ReadFile(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  const auto plain = testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz"));
  // Runs one inflation through files, as GunzipFile works on descriptors. The output file is
  // truncated on opening, so nothing of an earlier and longer result remains, and out is filled
  // even when the call fails.
  auto inflate = [&](const std::vector<std::uint8_t>& data, std::uint64_t limit, std::string& out) {
    testutil::WriteFile(dir.file("in"), std::string(data.begin(), data.end()));
    int in = open(dir.file("in").c_str(), O_RDONLY), o = open(dir.file("out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    bool ok = counter::GunzipFile(in, o, limit);
    close(in);
    close(o);
    auto bytes = testutil::ReadFile(dir.file("out"));
    out.assign(bytes.begin(), bytes.end());
    return ok;
  };
  const std::string one(plain.begin(), plain.end());
  // Two complete gzip members in a row form one valid gzip file whose content is both parts
  // joined; stopping after the first member would give only half of the expected text.
  std::vector<std::uint8_t> two = gz;
  two.insert(two.end(), gz.begin(), gz.end());
  std::string out;
  EXPECT_TRUE(inflate(two, 1u << 30, out));
  EXPECT_EQ(out, one + one);
  EXPECT_TRUE(inflate(gz, plain.size(), out));  // exactly at the limit
  // The limit is on the inflated size and is inclusive: a limit equal to the plain size passed
  // above, and one byte less has to fail.
  EXPECT_FALSE(inflate(gz, plain.size() - 1, out));
  EXPECT_FALSE(inflate({plain.begin(), plain.end()}, 1u << 30, out));  // not gzip at all
}

}  // namespace
