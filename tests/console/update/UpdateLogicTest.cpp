// The update client's rules without a window: pipe records and the service's answers, the update
// endpoint's answers, version pairs and distribution passes, package unpacking (nested folders,
// entries that leave their folder, links, damaged archives), the updater's start and downloads
// from a local web server, cancelled or failing.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "console/update/CUpdateProgressDlg.h"
#include "console/update/ConsoleUpdate.h"
#include "console/update/InternetSession.h"
#include "console/update/UpdateRecord.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/update/TinyHttp.h"
#include "console/update/ZipFixture.h"

namespace fs = std::filesystem;
using namespace update;
using updatetest::MakeZip;
using updatetest::ZipEntry;

namespace {

// A file that can't be opened gives an empty list, and a newline at the end of the file adds no
// empty last line.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Polls up to 2000 times at 5 ms, so it gives up after about ten seconds; it returns as soon as
// the path exists, and the last check decides the result.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 2000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return fs::exists(path);
}

}  // namespace

TEST(UpdateRecordTest, RecordsAreLittleEndianHeadersAndData) {
  EXPECT_EQ(MakeQueryRecord(), std::string(12, '\0'));
  // The length is passed because the literal holds NULs: without it the string would end after the
  // first byte.
  EXPECT_EQ(MakeRecord(UpdateBegin), std::string("\x01\0\0\0\0\0\0\0", 8));
  std::string data(1024, 'd');
  std::string r = MakeRecord(UpdateData, data);
  ASSERT_EQ(r.size(), 1032u);
  // Type 2 and the data length, each in four bytes, lowest first: 1024 is 0x400, hence 00 04 00
  // 00. Eight bytes of header and 1024 of data make the 1032 above.
  EXPECT_EQ(r.substr(0, 8), std::string("\x02\0\0\0\x00\x04\0\0", 8));
  EXPECT_EQ(r.substr(8), data);
  // A server name may come with or without its leading backslashes; both spellings must give one
  // path form, with the pair neither doubled nor missing.
  EXPECT_EQ(PipePathOf("\\\\PS1"), "\\\\PS1\\pipe\\ZelSrvComUpdate");
  EXPECT_EQ(PipePathOf("ps2"), "\\\\ps2\\pipe\\ZelSrvComUpdate");
}

TEST(UpdateRecordTest, ServiceAnswers) {
  // An answer that fills the whole buffer without a NUL is cut at its end.
  std::string unterminated = "6.0.1.2,eng" + std::string(1024 - 11, 'x');
  // Lengths are spelled out so that bytes after a NUL stay in the input. The seven-byte row has a
  // comma and a NUL and still fails, so its length alone refuses it; the row with the comma after
  // the NUL shows that the search stops at the NUL.
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string version, language;
  } cases[] = {
      {"usual", std::string("6.0.0.107,english\0", 18), true, "6.0.0.107", "english"},
      {"text after the NUL", std::string("1.2.3.4,english\0junk,more", 25), true, "1.2.3.4", "english"},
      {"short", std::string("1,en\0", 5), false, "", ""},
      {"seven bytes", std::string("1.2,en\0", 7), false, "", ""},
      {"no comma", std::string("6.0.0.107 english\0", 18), false, "", ""},
      {"comma after the NUL", std::string("6.0.0.107\0,english", 18), false, "", ""},
      {"no NUL", unterminated, true, "6.0.1.2", "eng" + std::string(1024 - 11, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of exactly the answer's size, so that a read past it is seen by the sanitizer.
    std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
    auto answer = ParseServiceAnswer(buffer.data(), buffer.size());
    // Has to be an ASSERT: the lines below dereference the answer, which is empty when parsing
    // failed.
    ASSERT_EQ(answer.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(answer->version, c.version);
    EXPECT_EQ(answer->language, c.language);
  }
}

TEST(UpdateRecordTest, EndpointAnswers) {
  struct Case {
    std::string answer, prefix;
    EndpointAnswer::Kind kind;
    std::string status, version, address;
  } cases[] = {
      {"no type sent", "service,", EndpointAnswer::Other, "no type sent", "", ""},
      {"service,0.0.0.0,", "service,", EndpointAnswer::Current, "service,0.0.0.0,", "0.0.0.0", ""},
      {"service,6.1.0.1,https://u.example/s.zip\r\n", "service,", EndpointAnswer::Newer,
       "service,6.1.0.1,https://u.example/s.zip", "6.1.0.1", "https://u.example/s.zip"},
      {"service,6.1.0.1", "service,", EndpointAnswer::Other, "service,6.1.0.1", "", ""},
      {"admin,7.0.0.1,http://h/a.zip", "admin,", EndpointAnswer::Newer, "admin,7.0.0.1,http://h/a.zip", "7.0.0.1",
       "http://h/a.zip"},
      {"admin,7.0.0.1,http://h/a.zip", "service,", EndpointAnswer::Other, "admin,7.0.0.1,http://h/a.zip", "", ""},
      {std::string("service,0.0.0.0,\0x", 18), "service,", EndpointAnswer::Current, "service,0.0.0.0,", "0.0.0.0",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EndpointAnswer a = ParseEndpointAnswer(c.answer, c.prefix);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.status, c.status);
    // For an answer of kind Other the version is left unchecked, while the address below must be
    // empty for it too.
    if (c.kind != EndpointAnswer::Other) {
      EXPECT_EQ(a.version, c.version);
    }
    EXPECT_EQ(a.address, c.address);
  }
  // Values are percent-encoded, else the & in "a b&c" would start a new parameter.
  EXPECT_EQ(EndpointQuery("http://h/u", {{"mainttype", "service"}, {"serviceversion", "6.0.0.1"}, {"language", "a b&c"}}),
            "http://h/u?mainttype=service&serviceversion=6.0.0.1&language=a%20b%26c");
  // An address that already has a query is extended with & instead of a second question mark.
  EXPECT_EQ(EndpointQuery("http://h/u?site=1", {{"mainttype", "admin"}}), "http://h/u?site=1&mainttype=admin");
}

TEST(UpdateRecordTest, PairsAndDistributionPasses) {
  UpdatePairs pairs;
  EXPECT_EQ(pairs.Intern("6.0.0.1", "english"), 0);
  EXPECT_EQ(pairs.Intern("6.0.0.2", "english"), 1);
  EXPECT_EQ(pairs.Intern("6.0.0.1", "english"), 0);
  EXPECT_EQ(pairs.Intern("6.0.0.1", "german"), 2);
  pairs.SetStatus(1, "New", "http://a");
  EXPECT_EQ(pairs.Get(1)->address, "http://a");
  // Three pairs are held, at 0 to 2, so 3 is the first index past the end; it and a negative one
  // give nothing.
  EXPECT_FALSE(pairs.Get(3));
  EXPECT_FALSE(pairs.Get(-1));

  // Rows with two addresses go in two passes, each in list order; rows without an address in none.
  auto passes = PlanDistribution({{"A", "http://one"}, {"B", ""}, {"C", "http://two"}, {"D", "http://one"}});
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].address, "http://one");
  EXPECT_EQ(passes[0].servers, (std::vector<std::string>{"A", "D"}));
  // Rows are positions in the list passed in, counting those without an address: B keeps position
  // 1, so D is 3.
  EXPECT_EQ(passes[0].rows, (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(passes[1].servers, std::vector<std::string>{"C"});
  EXPECT_TRUE(PlanDistribution({{"B", ""}}).empty());
}

TEST(UpdateRecordTest, TempNamesSkipExistingOnes) {
  testutil::TempDir dir;
  // The number is appended in lowercase hex, and a free name is taken as it is, without counting
  // up first.
  const std::string first = MakeTempUpdateName(0xab, dir.path().string());
  EXPECT_EQ(first, dir.file("zelupdateab"));
  fs::create_directory(first);
  fs::create_symlink("/nonexistent", dir.file("zelupdateac"));  // a dangling link counts as taken
  // By now ab is a folder and ac a link, so the count moves on to ad. A check that follows links
  // would see no target behind ac and call it free.
  EXPECT_EQ(MakeTempUpdateName(0xab, dir.path().string()), dir.file("zelupdatead"));
}

TEST(ConsoleUpdateTest, UnpacksPackagesAndRefusesEntriesThatLeaveTheirFolder) {
  testutil::TempDir dir;
  // Modes are octal Unix modes: 040755 is a folder, 0100755 an executable file, 0120777 a symbolic
  // link. Backslashes in entry names act as separators, so "doc\\a.txt" must turn up as doc/a.txt.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    bool ok;
    std::vector<std::string> present;  // relative to the target
    bool existingFolder = false;
  } cases[] = {
      {"nested folders",
       {{"bin/", "", 040755}, {"bin/lib/", "", 040755}, {"bin/lib/x.so", "lib"}, {"doc\\", "", 040755},
        {"doc\\a.txt", "text"}, {"Relaydock", "#!/bin/sh\n", 0100755}},
       true,
       {"bin/lib/x.so", "doc/a.txt", "Relaydock"}},
      {"empty archive", {}, true, {}},
      {"file without its folder entry", {{"sub/x", "x"}}, false, {}},
      {"folder that exists", {{"bin/", "", 040755}}, false, {}, true},
      {"climbs out", {{"../evil", "e"}}, false, {}},
      {"climbs out through a folder", {{"a/", "", 040755}, {"a/../../evil", "e"}}, false, {}},
      {"absolute", {{"/tmp/evil-update-entry", "e"}}, false, {}},
      {"drive letter", {{"C:\\evil", "e"}}, false, {}},
      {"symbolic link", {{"link", "/etc/passwd", 0120777}}, false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counting starts at 1, so the first row unpacks under case1; the checks after the loop rely
    // on that row staying first.
    const std::string root = dir.file("case" + std::to_string(++n));
    // The target lies two levels below the case's root, so an escaping entry would land where the
    // test can look: both "../evil" and "a/../../evil" lead to out/evil.
    const std::string target = root + "/out/inner";
    fs::create_directories(target);
    // Made before unpacking, so that the package's own "bin/" entry meets a folder already there.
    if (c.existingFolder) fs::create_directory(target + "/bin");
    const std::string package = root + "/p.zip";
    MakeZip(package, c.entries);
    EXPECT_EQ(UnzipPackage(package, target), c.ok);
    for (const auto& p : c.present) EXPECT_TRUE(fs::exists(target + "/" + p)) << p;
    // Nothing lands outside the target folder.
    EXPECT_FALSE(fs::exists(root + "/out/evil"));
    EXPECT_FALSE(fs::exists(root + "/evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil-update-entry"));
    // Asks for the link itself; exists() would follow it and report on /etc/passwd instead.
    EXPECT_FALSE(fs::is_symlink(target + "/link"));
  }
  EXPECT_EQ(testutil::ReadFile(dir.file("case1/out/inner/doc/a.txt")), std::vector<std::uint8_t>({'t', 'e', 'x', 't'}));
  struct stat st {};
  ASSERT_EQ(stat(dir.file("case1/out/inner/Relaydock").c_str(), &st), 0);
  // The execute bit comes from the entry's mode 0100755 in the archive.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(ConsoleUpdateTest, DamagedArchivesFailCleanly) {
  testutil::TempDir dir;
  const std::string payload = "the payload of a stored entry, long enough to find";
  std::string zip = MakeZip(dir.file("good.zip"), {{"a.txt", payload, 0100644, true}});
  auto at = zip.find(payload);
  // Finding the payload in the archive's bytes proves it was stored uncompressed; the byte change
  // below needs its position.
  ASSERT_NE(at, std::string::npos);
  std::string badCrc = zip;
  // Offset 5 is the "a" of "payload", which becomes "A". The size and structure stay intact, so
  // only the checksum can tell.
  badCrc[at + 5] ^= 0x20;
  testutil::WriteFile(dir.file("crc.zip"), badCrc);
  // A zip keeps its central directory at the end, so the first half has lost it.
  testutil::WriteFile(dir.file("cut.zip"), zip.substr(0, zip.size() / 2));
  testutil::WriteFile(dir.file("text.zip"), "not an archive at all");
  // The last name is never written, which covers a package that isn't there.
  for (const char* name : {"crc.zip", "cut.zip", "text.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    const std::string target = dir.file(std::string("out-") + name);
    fs::create_directory(target);
    EXPECT_FALSE(UnzipPackage(dir.file(name), target));
  }
  // The undamaged archive must unpack, or the refusals above would prove nothing about the damage.
  fs::create_directory(dir.file("out-good"));
  EXPECT_TRUE(UnzipPackage(dir.file("good.zip"), dir.file("out-good")));
}

TEST(ConsoleUpdateTest, StartsTheUpdaterWithItsArguments) {
  // The trailing slash of the program folder is dropped; the unpacked folder appears both in the
  // updater's path and as an argument of its own.
  EXPECT_EQ(RelaydockArguments("/tmp/zelupdate1", 4242, "/opt/hald/bin/"),
            (std::vector<std::string>{"/tmp/zelupdate1/Relaydock", "4242", "/tmp/zelupdate1", "/opt/hald/bin"}));

  testutil::TempDir dir;
  const std::string record = dir.file("ran");
  const std::string package = dir.file("console.zip");
  MakeZip(package, {{"Relaydock", updatetest::RecordingUpdater(record), 0100644}});  // no execute bit
  const std::string folder = dir.file("unpacked");
  ASSERT_EQ(InstallConsoleUpdate(package, folder, "/opt/hald/bin"), InstallResult::Started);
  EXPECT_FALSE(fs::exists(package));
  // The updater is a process of its own, so its record may appear some time after the call has
  // returned.
  ASSERT_TRUE(WaitForFile(record));
  auto lines = ReadLines(record);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], folder + "/Relaydock");
  EXPECT_EQ(lines[1], std::to_string(getpid()));
  EXPECT_EQ(lines[2], folder);
  EXPECT_EQ(lines[3], "/opt/hald/bin");
  // Compared in canonical form, since one folder can be spelled differently when its path runs
  // through a symbolic link.
  EXPECT_EQ(fs::canonical(lines[4]), fs::canonical(folder));

  // Without the updater the start fails; a package that does not unpack is kept.
  MakeZip(package, {{"readme", "r"}});
  // The successful start removed the package, so it was built anew; this one unpacks well but
  // holds no Relaydock.
  EXPECT_EQ(InstallConsoleUpdate(package, dir.file("second"), "/opt"), InstallResult::StartFailed);
  testutil::WriteFile(package, "garbage");
  EXPECT_EQ(InstallConsoleUpdate(package, dir.file("third"), "/opt"), InstallResult::UnpackFailed);
  EXPECT_TRUE(fs::exists(package));
  // A failed unpack must not leave the new folder behind.
  EXPECT_FALSE(fs::exists(dir.file("third")));
  // The folder must be new.
  EXPECT_EQ(InstallConsoleUpdate(package, folder, "/opt"), InstallResult::UnpackFailed);
}

namespace {

// A sink that cancels from within the download: the first position above zero raises the flag,
// which then stays up. Position 0 is ignored, so the cancel comes only once data has arrived.
class CancelAfterFirstBlock : public ProgressSink {
 public:
  void SetRange(std::uint64_t upper) override { range = upper; }
  void SetPos(std::uint64_t position) override {
    if (position > 0) cancelled = true;
  }
  bool IsCancelled() const override { return cancelled; }
  std::uint64_t range = 0;
  std::atomic<bool> cancelled{false};
};

}  // namespace

TEST(InternetSessionTest, AnswersDownloadsAndCancel) {
  const std::string package(300000, 'p');
  updatetest::TinyHttp http([&](const std::string& target) {
    updatetest::HttpAnswer a;
    if (target.rfind("/slow", 0) == 0) {
      // 300000 bytes in blocks of 1024 make 293 blocks, and at 20 ms each about 5.9 seconds; the
      // limit of five seconds below relies on this.
      a.body = package;
      a.block = 1024;
      a.blockDelayMs = 20;
    } else if (target.rfind("/long", 0) == 0) {
      a.body = std::string(5000, 'l');
    } else if (target.rfind("/pkg", 0) == 0) {
      a.body = package;
    } else if (target.rfind("/query", 0) == 0) {
      a.body = "service,0.0.0.0,";
    } else {
      a.status = 404;
      // The body would pass as an offer of a newer version, so only the 404 status can be the
      // reason for refusing it.
      a.body = "service,9.9.9.9,http://not/found";
    }
    return a;
  });
  consoletest::ScopedEnv trust("CURL_CA_BUNDLE", http.CaFile());
  InternetSession session;
  ASSERT_TRUE(session.Open());
  // The "?" stands in for a missing answer, so a failed query shows as a mismatch instead of a
  // read of an empty optional.
  EXPECT_EQ(session.QueryText(http.Url("/query?x=1")).value_or("?"), "service,0.0.0.0,");
  // The 5000 bytes are cut to the limit; a long answer is not refused.
  EXPECT_EQ(session.QueryText(http.Url("/long")).value_or("").size(), InternetSession::kAnswerMax);
  EXPECT_FALSE(session.QueryText(http.Url("/missing")));  // an error page is no answer
  // The file exists on the machine, so the refusal has to come from the scheme.
  EXPECT_FALSE(session.QueryText("file:///etc/passwd"));

  testutil::TempDir dir;
  struct Whole : ProgressSink {
    void SetRange(std::uint64_t u) override { range = u; }
    void SetPos(std::uint64_t p) override { pos = p; }
    bool IsCancelled() const override { return false; }
    std::uint64_t range = 0, pos = 0;
  } whole;
  ASSERT_TRUE(session.DownloadFile(http.Url("/pkg.zip"), dir.file("whole"), &whole));
  EXPECT_EQ(fs::file_size(dir.file("whole")), package.size());
  // The range comes from the Content-Length that the server sends ahead of the body.
  EXPECT_EQ(whole.range, package.size());
  EXPECT_EQ(whole.pos, package.size());
  // An existing file is not overwritten.
  EXPECT_FALSE(session.DownloadFile(http.Url("/pkg.zip"), dir.file("whole"), nullptr));
  EXPECT_EQ(fs::file_size(dir.file("whole")), package.size());

  EXPECT_FALSE(session.DownloadFile(http.Url("/missing.zip"), dir.file("missing"), nullptr));
  EXPECT_FALSE(fs::exists(dir.file("missing")));

  CancelAfterFirstBlock cancel;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.DownloadFile(http.Url("/slow.zip"), dir.file("slow"), &cancel));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // not the whole trickle
  // The full size was reported before the cancel took effect, and the part already received is
  // removed.
  EXPECT_EQ(cancel.range, package.size());
  EXPECT_FALSE(fs::exists(dir.file("slow")));
}

// Packages run as root on every print server: only https with a verified certificate is taken, also
// after a redirect, and the reason of a refusal is kept for the message.
TEST(InternetSessionTest, TakesOnlyVerifiedHttps) {
  const auto answer = [](const std::string&) {
    updatetest::HttpAnswer a;
    a.body = "service,0.0.0.0,";
    return a;
  };
  // Declared before the TLS server, whose handler calls plain.Url() from its own threads;
  // destruction in reverse order keeps it alive for them.
  updatetest::TinyHttp plain(answer, updatetest::TinyHttp::Mode::Plain);
  updatetest::TinyHttp tls([&](const std::string& target) {
    updatetest::HttpAnswer a = answer(target);
    if (target == "/to-http") {
      a.status = 302;
      a.body.clear();
      a.location = plain.Url("/query");
    }
    return a;
  });
  testutil::TempDir dir;
  InternetSession session;
  ASSERT_TRUE(session.Open());
  {
    // Not trusted: the certificate is nobody's the machine knows.
    EXPECT_FALSE(session.QueryText(tls.Url("/query")));
    EXPECT_NE(session.LastError().find("certificate"), std::string::npos) << session.LastError();
  }
  // Set only now, after the same address was refused; the next query shows that trust in the
  // certificate was all that was missing.
  consoletest::ScopedEnv trust("CURL_CA_BUNDLE", tls.CaFile());
  EXPECT_EQ(session.QueryText(tls.Url("/query")).value_or("?"), "service,0.0.0.0,");
  // One address is http from the start, the other reaches http through a redirect; both must fail
  // with the same reason.
  for (const std::string& url : {plain.Url("/query"), tls.Url("/to-http")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(session.QueryText(url));
    EXPECT_NE(session.LastError().find("only https addresses are taken"), std::string::npos) << session.LastError();
    EXPECT_FALSE(session.DownloadFile(url, dir.file("pkg"), nullptr));
    EXPECT_FALSE(fs::exists(dir.file("pkg")));
  }
  // The redirect points at /query as well, so following it would have been counted here.
  EXPECT_EQ(plain.Count("/query"), 0) << "nothing is asked of an http address";
}

TEST(UpdateProgressDlgTest, CancelOnlyRaisesTheFlagAndTheWorkerCloses) {
  consoletest::EnsureApplication();
  CUpdateProgressDlg dlg;
  dlg.SetText(QStringLiteral("Distributing update to \\\\PS1"));
  // 5 << 32 is 21474836480, while QProgressBar holds int values, so the dialog has to scale range
  // and position.
  dlg.SetRange(5ull << 32);  // beyond the bar's own range
  dlg.SetPos(3ull << 32);
  bool closedByCancel = false;
  // Runs once exec() below has started its event loop, when the dialog is on screen.
  QTimer::singleShot(0, &dlg, [&] {
    dlg.CancelButton()->click();
    closedByCancel = !dlg.isVisible();
    consoletest::Screenshot(&dlg, "console/update_progress");
    // Close() is called from another thread while join() blocks the GUI thread, so it may not wait
    // for that thread; exec() returns only after it.
    std::thread([&] { dlg.Close(); }).join();
  });
  dlg.exec();
  EXPECT_FALSE(closedByCancel);
  EXPECT_TRUE(dlg.IsCancelled());
  EXPECT_EQ(dlg.TextLabel()->text(), QStringLiteral("Distributing update to \\\\PS1"));
  // Checks the ratio 3 to 5 by cross-multiplying, whatever scale the bar uses; qint64 keeps the
  // products from overflowing an int.
  EXPECT_EQ(qint64(dlg.Bar()->value()) * 5, qint64(dlg.Bar()->maximum()) * 3);
}
