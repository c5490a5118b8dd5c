// The real decision routines: counting and pricing, the checks, the user filter and balance, rows
// from defaults, the job-log row, and whole decisions on the in-memory spooler.
#include "service/decide/DecideFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "db/CJobLogSet.h"
#include "db/CPageCostData.h"
#include "db/DbHelpers.h"
#include "platform/directory/FakeDirectory.h"
#include "service/kit/HaldsvcMessages.h"
#include "support/TestUtil.h"

namespace {

using namespace decidetest;
using namespace platform::spooler;
namespace fs = std::filesystem;

const char* const kPclFixture = "engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz";

// The real engine counts this job as 3 pages and 1 copy, the numbers the counting tests expect.
std::string Pcl3Pages() {
  auto bytes = testutil::LoadFixture(testutil::SourcePath(kPclFixture));
  return std::string(bytes.begin(), bytes.end());
}

// A counting child that answers with a fixed record: result 0, pages, copies, colour and duplex,
// then zeros for the padding and the two sizes.
std::string FakeCounterBody(const char* pages, const char* copies, const char* colorDuplex = "\\000\\000") {
  // The arguments are octal escapes that the script's printf turns into bytes, lowest byte first:
  // \002\000\000\000 is 2. Result, pages, copies, two flags and these 22 zeros make 4 + 4 + 4 + 2
  // + 22 = 36 bytes.
  std::string zeros;
  for (int i = 0; i < 22; ++i) zeros += "\\000";
  return std::string("printf '\\000\\000\\000\\000") + pages + copies + colorDuplex + zeros + "'";
}

// Adds nothing to the fixture; it gives these tests a suite name of their own for the
// instantiation at the end.
class DecideTest : public DecideFixture {};

// ------------------------------------------------------------------ pricing

TEST_P(DecideTest, PricesByCostSettingsPaperTableAndDuplexDiscount) {
  {
    // The last two numbers are the prices for black and for colour: 0.05 and 0.10 a page on
    // Default, 0.40 and 0.80 per unit of length on Plotter.
    CPageCostData table;
    ASSERT_TRUE(table.AddPaperType("Default", 8.27, 11.69, 0.05, 0.10));
    ASSERT_TRUE(table.AddPaperType("Plotter", 36, 1, 0.40, 0.80));
  }
  struct Row {
    const char* name;
    // Cost setting 1 takes the printer's flat price, 2 the paper table, and 0 hands the choice to
    // the DefaultPrinter row. Printer type 1 is a plotter, priced by length.
    int costSettings, printerType;
    double costPerPage, discount;
    const char* override;
    // Used where costSettings is 0. The printer's own 9.99 in those rows would show at once if it
    // were taken by mistake.
    int defaultsSettings;
    double defaultsCost;
    DWORD pages, copies;
    BYTE color, duplex;
    double length;
    double cost;
  };
  // Traced: flat plotter 1.2 x 2.5 x 3 x 2 = 18.0; duplex 10 x 0.10 less half = 0.5; override 10 x
  // 0.020 = 0.2, its first price being the black one; plotter colour 0.80 x 3.0 x 2 = 4.8;
  // defaults flat 0.25 x 4 x 2 = 2.0; defaults paper rule 4 x 0.05 = 0.2.
  const Row rows[] = {
      {"flat", 1, 0, 0.10, 0, "", 0, 0, 3, 2, 0, 0, 0, 0.60},
      {"flat plotter by length", 1, 1, 1.2, 0, "", 0, 0, 3, 2, 0, 0, 2.5, 18.0},
      {"paper rule, duplex discount", 2, 0, 0, 0.5, "", 0, 0, 10, 1, 1, 1, 0, 0.5},
      {"paper rule, discount only for duplex", 2, 0, 0, 0.5, "", 0, 0, 10, 1, 1, 0, 0, 1.0},
      {"paper rule, override price", 2, 0, 0, 0, "Default=0.020,0.200;", 0, 0, 10, 1, 0, 0, 0, 0.2},
      {"paper rule, plotter colour", 2, 1, 0, 0, "", 0, 0, 2, 1, 1, 0, 3.0, 4.8},
      {"defaults row flat", 0, 0, 9.99, 0, "", 1, 0.25, 4, 2, 0, 0, 0, 2.0},
      {"defaults row paper rule", 0, 0, 9.99, 0, "", 2, 0, 4, 1, 0, 0, 0, 0.2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    AddPrinter([&](CPrintersSet& s) {
      s.m_CostSettings = row.costSettings;
      s.m_PrinterType = row.printerType;
      s.m_CostPerPage = row.costPerPage;
      s.m_DuplexDiscount = row.discount;
      s.m_PaperCostOverride = row.override;
    });
    // The DefaultPrinter row outlives the DELETE above, so it is set anew for every row.
    EditDefaults([&](CPrintersSet& s) {
      s.m_CostSettings = row.defaultsSettings;
      s.m_CostPerPage = row.defaultsCost;
    });
    // Comes after both rows are written, because it reads the printer record straight away.
    MakeHandler(false);
    // No spooled job stands behind this record. The fields are filled in by hand so that pricing
    // is tested without counting.
    CJob job(kPrinter, CJob::kNoJob);
    job.m_dwPages = row.pages;
    job.m_dwCopies = row.copies;
    job.m_bColor = row.color;
    job.m_bDuplex = row.duplex;
    job.m_dPaperLength = row.length;
    EXPECT_NEAR(decisions_->PriceJob(*handler_, job, nullptr), row.cost, 1e-9);
    // The handler goes before the trap it points to, and both go before the next row makes new
    // ones.
    handler_->CloseDatabase();
    handler_.reset();
    trap_.reset();
  }
}

// ------------------------------------------------------------------ counting

TEST_P(DecideTest, CountsThroughTheCounterOrFallsBackToTheSpoolerCount) {
  struct Row {
    const char* name;
    bool advanced;
    // Chosen to differ from what the counter would answer, so the page total alone shows which
    // source was used.
    DWORD spoolerPages;
    std::string counter;  // script body, empty: the engine's child
    bool store;
    bool printerFails;
    // The expected result, after any fallback. Copies come out as 1 in all these rows.
    DWORD pages, copies;
    bool stored;
    bool afterCountedJob = false;  // a job of 2 pages, 3 copies, colour, duplex is counted first
    std::uint64_t hostileSize = 0;  // the job is "%!PS" and holes up to this size
  };
  // With exec the sleep takes the shell's place, so the process stopped at the time-out is the
  // sleeping one itself and no child of it stays behind. The text also marks the rows that get the
  // short time-out.
  const std::string hang = "exec sleep 30";
  // Answers 2 pages, 3 copies, colour and duplex: any call of it shows in the job.
  const std::string otherCount = FakeCounterBody("\\002\\000\\000\\000", "\\003\\000\\000\\000", "\\001\\001");
  // A time-out, an unopenable printer and a page count of 0xFFFFFFFF all fall back to the
  // spooler's pages. Turning advanced counting off does the same, unless the spooler says 0: then
  // the job is counted anyway, which gives 3.
  const Row rows[] = {
      {"counted by the engine", true, 9, "", false, false, 3, 1, false},
      {"advanced counting off keeps the spooler count", false, 5, otherCount, false, false, 5, 1, false, true},
      {"advanced counting off, spooler says 0: counted", false, 0, "", false, false, 3, 1, false},
      {"time-out charges the spooler count", true, 4, hang, false, false, 4, 1, false},
      {"time-out with storing keeps the files", true, 4, hang, true, false, 4, 1, true},
      {"copies 0xFFFFFFFF charged as 1", true, 9, FakeCounterBody("\\002\\000\\000\\000", "\\377\\377\\377\\377"),
       false, false, 2, 1, false},
      {"PDF failure pages is no count", true, 7, FakeCounterBody("\\377\\377\\377\\377", "\\001\\000\\000\\000"),
       false, false, 7, 1, false},
      {"printer cannot be opened: spooler count", true, 6, "", false, true, 6, 1, false},
      // Gigabytes of holes keep the real engine busy far past the time-out (never stored: a copy
      // would not be sparse).
      {"engine busy past the time-out: spooler count", true, 4, "", false, false, 4, 1, false, false, 16ull << 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    AddPrinter([&](CPrintersSet& s) { s.m_AdvancedCounting = row.advanced; });
    SetConfig("bStoreUncountableJobs", row.store ? "1" : "0");
    events_->Clear();
    MakeHandler(false);
    // A short time-out only where one is meant to strike: a busy machine may take longer than
    // that to start the sanitised child.
    handler_->Pagrim().SetTimeout(row.counter == hang || row.hostileSize ? 300 : 60000);
    // An empty script body stands for the real engine; otherwise the body is written out as an
    // executable script.
    handler_->Pagrim().SetCounterProgram(row.counter.empty() ? std::string(HALDCOUNT_PATH)
                                                             : Script("counter.sh", row.counter));
    // Counts a job of 2 x 3 = 6 pages in colour and duplex with the same handler first. The job
    // under test must then show none of these values, which it would if a result were carried
    // over.
    if (row.afterCountedJob) {
      auto before = SpoolJob(Pcl3Pages(), "before.doc", "alice", [](JobInfo2& j) { j.totalPages = 0; });
      EXPECT_TRUE(decisions_->CountJobPages(*handler_, *before));
      EXPECT_EQ(before->m_dwPages * before->m_dwCopies, 6u);
    }
    // For the hostile row only a short PostScript header is spooled; the file is grown to its full
    // size below.
    auto job = SpoolJob(row.hostileSize ? std::string("%!PS-Adobe-3.0\n") : Pcl3Pages(), "report.doc", "alice",
                        [&](JobInfo2& j) { j.totalPages = row.spoolerPages; });
    if (row.hostileSize) {
      namespace sp = platform::spooler;
      // The file's path is asked of the spooler, which knows where it put the job's data.
      sp::HANDLE h = nullptr;
      std::vector<std::string> files;
      ASSERT_TRUE(sp::OpenPrinter(kPrinter, &h));
      ASSERT_TRUE(sp::GetSpoolFiles(h, job->m_dwJobId, files));
      sp::ClosePrinter(h);
      // Truncating beyond the end lengthens the file with a hole: it reads as 16 GiB of zeros but
      // takes up hardly any disk space.
      ASSERT_EQ(::truncate(files.front().c_str(), static_cast<off_t>(row.hostileSize)), 0);
    }
    // Reads the job again, so that the record reflects the spooler's state just before the count.
    ASSERT_TRUE(job->GetJob());
    // Armed only now, so that the failures strike the count and not the preparation above.
    if (row.printerFails) spooler_->FailNext(MemorySpooler::Op::Open, 5);
    // A fallback to the spooler's count is still a success; the caller gets a number it can
    // charge.
    EXPECT_TRUE(decisions_->CountJobPages(*handler_, *job));
    EXPECT_EQ(job->m_dwPages, row.pages);
    EXPECT_EQ(job->m_dwCopies, row.copies);
    // Colour and duplex of the job counted before must not show up here.
    EXPECT_FALSE(row.afterCountedJob && (job->m_bColor || job->m_bDuplex));
    if (row.hostileSize) {  // stopped, not a quick answer of 0 pages
      EXPECT_EQ(Count(Log(), " - " + std::to_string(job->m_dwJobId) + " - CountJobPages failed: 80004004"), 1);
    }
    // Counting also prices the job at the flat 0.10: 3 pages in 1 copy cost 0.30.
    EXPECT_NEAR(job->m_dCost, 0.1 * row.pages * row.copies, 1e-9);
    std::string folder = decisions_->UncountableFolder();
    // Stays empty unless the time-out event was sent, so it serves both as the sign that the job
    // was kept and as the source of the names checked below.
    std::vector<std::string> eventStrings;
    for (auto& e : events_->Records())
      if (e.eventId == kEvtPageCountTimedOut) eventStrings = e.strings;
    EXPECT_EQ(!eventStrings.empty(), row.stored);
    if (row.stored) {
      struct stat st {};
      ASSERT_EQ(stat(folder.c_str(), &st), 0);
      // Kept jobs are users' documents, so only the folder's owner may enter it.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      // The spool file and its shadow file are kept under their own names, and the event names
      // the spool file and its copy.
      std::string spool;
      // Returns 0 when the file is found. The spool file is still there after the count: keeping a
      // job copies it and does not move it.
      ASSERT_EQ(handler_->Pagrim().FindSpoolFile(job->m_dwJobId, spool), 0);
      std::string copy = (fs::path(folder) / fs::path(spool).filename()).string();
      EXPECT_EQ(testutil::ReadFile(copy), testutil::ReadFile(spool));
      fs::path shadow = fs::path(spool).replace_extension(".SHD");
      ASSERT_TRUE(fs::exists(shadow));
      std::string shadowCopy = (fs::path(folder) / shadow.filename()).string();
      ASSERT_TRUE(fs::exists(shadowCopy));
      EXPECT_EQ(testutil::ReadFile(shadowCopy), testutil::ReadFile(shadow.string()));
      // The size is asserted first, because the two lines after it index into the list.
      ASSERT_GE(eventStrings.size(), 2u);
      EXPECT_EQ(eventStrings[0], spool);
      EXPECT_EQ(eventStrings[1], copy);
    }
    handler_->CloseDatabase();
    handler_.reset();
    trap_.reset();
    // Removed so that the next row, and its check for kept files, starts without this folder.
    fs::remove_all(folder);
  }
}

// Kept uncountable jobs have a cap each and one for the folder: past either the job is not kept
// and the event says why. A kept job's event names the real reason: the counter stopped, or it
// found no pages.
TEST_P(DecideTest, KeptUncountableJobsAreCappedAndTheEventSaysWhy) {
  struct Row {
    const char* name;
    bool hang;
    // All in bytes: the cap for one job, the cap for the whole folder, and what the folder holds
    // before the job comes.
    std::uint64_t jobCap, totalCap, alreadyHeld;
    DWORD event;
  };
  // The caps of 1 << 20 (1048576 bytes) are out of the way for this small job. In the last row
  // 99000 of 100000 bytes are taken, and the job does not fit into the remaining 1000.
  const Row rows[] = {
      {"no pages: kept as such", false, 1 << 20, 1 << 20, 0, kEvtPageCountNoPages},
      {"stopped: kept as timed out", true, 1 << 20, 1 << 20, 0, kEvtPageCountTimedOut},
      {"bigger than a kept job may be", false, 100, 1 << 20, 0, kEvtUncountableNotSaved},
      {"the folder is full", false, 1 << 20, 100000, 99000, kEvtUncountableNotSaved},
  };
  // A sound answer of 0 pages in 1 copy: the counter finished, which sets this case apart from one
  // that had to be stopped.
  const std::string noPages = FakeCounterBody("\\000\\000\\000\\000", "\\001\\000\\000\\000");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    AddPrinter([&](CPrintersSet& s) { s.m_AdvancedCounting = true; });
    SetConfig("bStoreUncountableJobs", "1");
    events_->Clear();
    MakeHandler(false);
    handler_->Pagrim().SetTimeout(row.hang ? 300 : 60000);
    handler_->Pagrim().SetCounterProgram(Script("counter.sh", row.hang ? "exec sleep 30" : noPages));
    // The caps live in the decisions object, which all rows share, so every row sets both.
    decisions_->SetUncountableCaps(row.jobCap, row.totalCap);
    std::string folder = decisions_->UncountableFolder();
    fs::create_directories(folder);
    // A file from earlier fills the folder, showing that the total is taken from what lies there
    // and not just from jobs kept in this run.
    if (row.alreadyHeld) testutil::WriteFile(folder + "/earlier.prn", std::string(row.alreadyHeld, 'x'));
    auto job = SpoolJob(Pcl3Pages(), "report.doc", "alice", [](JobInfo2& j) { j.totalPages = 4; });
    ASSERT_TRUE(job->GetJob());
    decisions_->CountJobPages(*handler_, *job);
    // Gathers all three possible events. Comparing with a list of one demands the right event
    // exactly once and neither of the others.
    std::vector<DWORD> ids;
    for (auto& e : events_->Records())
      if (e.eventId == kEvtPageCountNoPages || e.eventId == kEvtPageCountTimedOut || e.eventId == kEvtUncountableNotSaved)
        ids.push_back(e.eventId);
    EXPECT_EQ(ids, std::vector<DWORD>{row.event});
    std::string spool;
    ASSERT_EQ(handler_->Pagrim().FindSpoolFile(job->m_dwJobId, spool), 0);
    // The copy exists exactly when the event does not say that the job was not saved.
    EXPECT_EQ(fs::exists(fs::path(folder) / fs::path(spool).filename()), row.event != kEvtUncountableNotSaved);
    handler_->CloseDatabase();
    handler_.reset();
    trap_.reset();
    fs::remove_all(folder);
  }
}

// Plot sizes and counts no job has, counted by the real counter: the job is charged as the spooler
// counted it (nothing by length), never credited, and no total goes below zero or overflows.
TEST_P(DecideTest, HostilePlotSizesNeverCreditOrOverflow) {
  struct Row {
    const char* name;
    const char* data;
    double length;  // of a sound count; < 0: the count is refused
    double cost;  // < 0: whatever the counter held the replots at, priced by length
  };
  // Plot sizes are in plotter units, 1016 to the inch: 11176 / 1016 = 11 inches, at 10 an inch
  // 110. In the last row 99000000 / 1016 is about 97441 inches, still a possible length, but some
  // 2000 plots of it would cost about 1.9 billion, past the limit of 1e9.
  const Row rows[] = {
      {"sound plot", "IN;PS11176,8636;PG;", 11.0, 110.0},
      {"negative plot size", "IN;PS-4294967295,1000;SP1;PD100,100;PG;", -1, 0},
      {"huge plot size and replots", "IN;PS4294967295,4294967295;PG;RP4294967295;", -1, 0},
      {"replots past 32 bits", "IN;PS11176;PG;RP4294967295;", -1, -1},
      {"price past any job", "IN;PS99000000;PG;RP2000;", -1, 0},
  };
  // Large enough to pay for any price up to the 1e9 limit, so the balance check lets every row
  // through.
  const double start = 1e10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    conn_->ExecuteSQL("DELETE FROM [UserQuotas]");
    // A plotter at 10 per unit of length. The totals start above zero, so a credit or an overflow
    // would show as a value below 5 or 1.
    AddPrinter([](CPrintersSet& s) {
      s.m_PrinterType = 1;
      s.m_CostPerPage = 10;
      s.m_TotalPagesPrinted = 5;
      s.m_TotalExpense = 1;
    });
    AddUser("alice", start);
    MakeHandler(false);
    handler_->Pagrim().SetTimeout(60000);
    handler_->Pagrim().SetCounterProgram(HALDCOUNT_PATH);
    auto job = SpoolJob(row.data, "plot.plt", "alice", [](JobInfo2& j) { j.totalPages = 2; });
    ASSERT_TRUE(job->GetJob());
    EXPECT_TRUE(decisions_->CountJobPages(*handler_, *job));
    // How many replots the counter holds on to is left open for the -1 row. The expected price is
    // then worked out from the job's own length, pages and copies, which checks that they agree
    // with the cost.
    const double cost =
        row.cost >= 0 ? row.cost : 10.0 * job->m_dPaperLength * job->m_dwPages * job->m_dwCopies;
    EXPECT_NEAR(job->m_dCost, cost, 1e-6);
    EXPECT_LE(job->m_dCost, 1e9);
    if (row.length >= 0) {
      EXPECT_NEAR(job->m_dPaperLength, row.length, 1e-9);
    } else {
      // A refused count leaves the length finite and between 0 and 100000. The product below is
      // taken in 64 bits so that it cannot wrap and pass by accident.
      EXPECT_TRUE(std::isfinite(job->m_dPaperLength) && job->m_dPaperLength >= 0 && job->m_dPaperLength <= 100000);
      EXPECT_LE(static_cast<std::uint64_t>(job->m_dwPages) * job->m_dwCopies, 2147483647u);
    }
    BOOL found = FALSE;
    CString name;
    long id = 0;
    // Result 1 means that the job may print and its owner was charged.
    EXPECT_EQ(decisions_->JobFilter_User(*handler_, *job, found, name, id, nullptr, nullptr, FALSE), 1);
    EXPECT_TRUE(handler_->JobFilter_ReCreditPrinterRow(*job));
    double balance = 0;
    long pages = 0;
    ASSERT_TRUE(UserRow("alice", balance, pages));
    // The tolerance is wider here because a balance near 1e10 leaves a double fewer digits after
    // the point.
    EXPECT_NEAR(balance, start - cost, 1e-3);
    // The totals may stay as they were or grow, but must not fall below where they began.
    EXPECT_GE(pages, 0);
    EXPECT_GE(std::stod(Scalar("SELECT \"TotalExpense\" FROM \"Printers\" WHERE \"Printer\" <> 'DefaultPrinter'")), 1.0);
    EXPECT_GE(std::stoll(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Printers\" WHERE \"Printer\" <> 'DefaultPrinter'")),
              5);
    handler_->CloseDatabase();
    handler_.reset();
    trap_.reset();
  }
}

// Money is cut to five places; amounts past what the rounding holds saturate, and no number is
// nothing.
TEST(DecideStatic, MoneyRoundingSaturates) {
  // Digits past the fifth place are dropped, not rounded: 1.234567 gives 1.23456. The limit of
  // 9.2e13 times 100000 is 9.2e18, which still fits a signed 64-bit integer (about 9.22e18).
  const std::pair<double, double> rows[] = {
      {1.234567, 1.23456}, {-1.234567, -1.23456}, {0, 0}, {std::nan(""), 0},
      {1e300, 9.2e13}, {-1e300, -9.2e13}, {std::numeric_limits<double>::infinity(), 9.2e13},
  };
  // The tolerance of 1e-6 is finer than the fifth place, so it tells 1.23456 from 1.23457.
  for (auto [in, out] : rows) EXPECT_NEAR(CJobTrapHandler::RoundMoney(in), out, 1e-6) << in;
}

TEST(DecideStatic, PagesTimesCopiesSaturatesAndOwnerNamesAreNormalised) {
  EXPECT_EQ(CJobDecisions::TotalPages(3, 2), 6u);
  // 0x10000 x 0x10000 is 2^32, which would wrap to 0 in 32 bits and make a huge job free. It is
  // held at the largest value instead.
  EXPECT_EQ(CJobDecisions::TotalPages(0x10000, 0x10000), 0xFFFFFFFFu);
  const std::pair<const char*, const char*> names[] = {
      {" (bob) ", "bob"}, {"<bob>", "bob"}, {"anna (10.1.2.3)", "anna"}, {"bob(192.168.0.7)", "bob"}, {"anna (10.1.2.3x)", "anna"},
      {"anna (1234.1.1.1)", "anna (1234.1.1.1)"}, {"anna (10.1.2.)", "anna (10.1.2.)"}, {"(10.1.2.3)", "10.1.2.3"},
  };
  for (auto& [in, out] : names) {
    CString n = in;
    CJobDecisions::StripEnclosingBrackets(n);
    CJobDecisions::StripAddressSuffix(n);
    EXPECT_EQ(n, out) << in;
  }
}

// Unless a test sets its own lookup, a user's groups come from the directory's local groups.
TEST(DecideStatic, GroupKeysComeFromTheDirectory) {
  testutil::TempDir logs;  // the debug log goes here, not beside the test program
  SetServiceFolder(logs.path().string());
  auto fake = std::make_shared<platform::FakeDirectory>();
  fake->memberships["TESTHOST\\carol"] = {"staff", "print"};
  platform::SetDirectory(fake);
  // The keys have the form of the GroupQuotas names, \\SERVER\group, and keep the directory's
  // order.
  EXPECT_EQ(LocalGroupKeys("carol"), (std::vector<std::string>{"\\\\TESTHOST\\staff", "\\\\TESTHOST\\print"}));
  EXPECT_TRUE(LocalGroupKeys("dave").empty());
  // A directory that fails gives an empty list, the same as a user without groups, and throws
  // nothing.
  fake->failing.insert("TESTHOST");
  EXPECT_TRUE(LocalGroupKeys("carol").empty());
  // The directory and the service folder are global, so both are put back for the tests that
  // follow.
  platform::SetDirectory(nullptr);
  SetServiceFolder("");
}

// ------------------------------------------------------------------ printer checks

TEST_P(DecideTest, PrinterChecksRunInOrderAndSendTheirPopups) {
  struct Row {
    const char* name;
    std::function<void(CPrintersSet&)> fill;
    DWORD pages, copies;
    BYTE color;
    const char* document;
    // Written to the action setting of all four checks. For a failed check action 0 gives result
    // 2, action 1 gives 3 and action 7 gives 1; a job that passes gives 1 as well.
    int action;  // of every check
    int result;
    std::vector<std::string> popups;
    std::uint64_t size = 0;  // the spooler's job size, when set
  };
  // Builds a fill function for AddPrinter. The limit is captured by value, because the returned
  // function is used long after this call has ended.
  auto size = [](long limit) { return [limit](CPrintersSet& s) { s.m_DenySizeEnabled = 1, s.m_DenySizeBytes = limit; }; };
  auto title = [](const char* list) {
    return [list](CPrintersSet& s) { s.m_DenyExtensionsEnabled = 1, s.m_DenyExtensionsList = list; };
  };
  auto pages = [](long limit) { return [limit](CPrintersSet& s) { s.m_DenyPagesEnabled = 1, s.m_DenyPagesCount = limit; }; };
  // Traced: 5 pages x 3 copies = 15, over 14; with copies 0 the 5 pages count once and are not
  // over 5. A size of 4 GiB + 10 cut to 32 bits would be 10 and slip under the limit of 1000, so
  // it must be compared whole.
  const Row rows[] = {
      {"all off", {}, 5, 1, 1, "a", 0, 1, {}},
      {"size 0 fails a job with data", size(0), 1, 1, 0, "a", 0, 2, {"size %s"}},
      {"size and colour: only size", [](CPrintersSet& s) { s.m_DenySizeEnabled = 1, s.m_DenyColorEnabled = 1; }, 1, 1, 1, "a",
       1, 3, {"size %s"}},
      {"title token matches upper-cased title", title("SECRET;;PAYROLL"), 1, 1, 0, "q3 payroll.xls", 0, 2, {"title"}},
      {"a token matches whatever its case", title("payroll"), 1, 1, 0, "Q3 PAYROLL.XLS", 0, 2, {"title"}},
      // Lists are stored upper-cased as Unicode; titles come in UTF-8, in any case.
      {"stored token, title in lower case", title("MÜLLER;"), 1, 1, 0, "memo müller.doc", 0, 2, {"title"}},
      {"stored token, title in upper case", title("MÜLLER;"), 1, 1, 0, "MEMO MÜLLER.doc", 0, 2, {"title"}},
      {"a letter that upper-cases to two", title("STRASSE"), 1, 1, 0, "Hauptstraße.pdf", 0, 2, {"title"}},
      {"another letter does not match", title("MÜLLER"), 1, 1, 0, "memo muller.doc", 0, 1, {}},
      {"a title that is not UTF-8", title("MEMO"), 1, 1, 0, "memo \xff\xfe.doc", 0, 2, {"title"}},
      // Blanks, tabs, line breaks and control characters in any number are one blank; invisible
      // format characters are none.
      {"a tab for the blank", title("SECRET PLAN"), 1, 1, 0, "secret\tplan.doc", 0, 2, {"title"}},
      {"line breaks for the blank", title("SECRET PLAN"), 1, 1, 0, "secret\r\n\nplan.doc", 0, 2, {"title"}},
      {"a control byte for the blank", title("SECRET PLAN"), 1, 1, 0, "secret\x01plan.doc", 0, 2, {"title"}},
      {"two blanks in the token", title("SECRET  PLAN"), 1, 1, 0, "secret plan.doc", 0, 2, {"title"}},
      {"a no-break space", title("SECRET PLAN"), 1, 1, 0, "secret\xc2\xa0plan.doc", 0, 2, {"title"}},
      {"a zero-width space inside a word", title("SECRET"), 1, 1, 0, "sec\xe2\x80\x8bret.doc", 0, 2, {"title"}},
      {"a blank still parts words", title("SECRETPLAN"), 1, 1, 0, "secret\tplan.doc", 0, 1, {}},
      {"colour", [](CPrintersSet& s) { s.m_DenyColorEnabled = 1; }, 1, 1, 1, "a", 1, 3, {"colour"}},
      {"pages x copies over the limit", pages(14), 5, 3, 0, "a", 0, 2, {"pages"}},
      {"copies 0 counts pages only", pages(5), 5, 0, 0, "a", 0, 1, {}},
      {"limit -1 never fails", pages(-1), 5, 3, 0, "a", 0, 1, {}},
      {"action 7 allows and still sends", pages(1), 5, 3, 0, "a", 7, 1, {"pages"}},
      {"size of 4 GiB and more is checked whole", size(1000), 1, 1, 0, "a", 0, 2, {"size %s"}, (4ull << 30) + 10},
      {"size under the limit", size(1000), 1, 1, 0, "a", 0, 1, {}, 999},
  };
  // Each check gets a text of its own, so the recorded texts show which check failed. The "%s" is
  // expected back unchanged: the text is passed on as it stands.
  for (auto [check, text] : {std::pair{"FileSize", "size %s"}, {"FileName", "title"}, {"DenyColor", "colour"},
                             {"DenyPages", "pages"}}) {
    SetConfig(std::string("b") + check + "PopupEnable", "1");
    SetConfig(std::string("s") + check + "PopupText", text);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    AddPrinter(row.fill);
    for (auto check : {"nFileSizeAction", "nFileNameAction", "nDenyColorAction", "nDenyPagesAction"})
      SetConfig(check, std::to_string(row.action));
    // Made after the printer row and the settings are written, since it loads both.
    MakeHandler(false);
    // Without a size of its own a job has the 4 bytes of "data", enough to exceed a limit of 0.
    auto job = SpoolJob("data", row.document, "alice", [&](JobInfo2& j) {
      if (row.size) j.size = row.size;
    });
    // Filled in by hand, so the checks run on exact numbers without a count before them.
    job->m_dwPages = row.pages;
    job->m_dwCopies = row.copies;
    job->m_bColor = row.color;
    // The recorder is shared by all rows; without this, earlier pop-ups would be compared too.
    popups_->Clear();
    EXPECT_EQ(decisions_->CheckPrinterRestrictions(*handler_, *job), row.result);
    std::vector<std::string> texts;
    for (auto& p : popups_->Popups()) {
      texts.push_back(p.text);
      EXPECT_EQ(p.host, "\\\\WS1");
      EXPECT_EQ(p.user, "alice");
    }
    // Compares the whole list, so a check that ran on after a failure would show as an extra text.
    // That is how "size and colour" proves that the first failure ends the checks.
    EXPECT_EQ(texts, row.popups);
    handler_->CloseDatabase();
    handler_.reset();
    trap_.reset();
  }
}

// ------------------------------------------------------------------ user filter, rows from defaults

TEST_P(DecideTest, UserFilterFindsNamesWithoutCaseChargesAndWarns) {
  AddPrinter();
  // The row is "bob" while the job's owner below is "Bob"; the filter has to bring the two
  // together.
  AddUser("bob", 1.00, [](CUsersSet& u) { u.m_Group = "\\\\HOST\\staff"; });
  SetConfig("bFileThreshholdPopupEnable", "1");
  // The warning limit lies between the balances before and after the charge: 1.00 - 0.30 = 0.70,
  // which is under 0.75, so one "low" pop-up is due.
  SetConfig("nFileThreshholdPagesLeft", "0.75");
  SetConfig("sFileThreshholdPopupText", "low");
  SetConfig("nFileQuotaAction", "1");
  MakeHandler(false);
  auto job = SpoolJob("data", "doc", "Bob");
  job->m_dwPages = 3;
  job->m_dwCopies = 1;
  job->m_dCost = 0.30;
  BOOL found = FALSE;
  CString name;
  long id = 0;
  // Buffers for the balance as text before and after the charge. Other tests pass null when they
  // do not need the texts.
  char before[256] = {0}, after[256] = {0};
  EXPECT_EQ(decisions_->JobFilter_User(*handler_, *job, found, name, id, before, after, FALSE), 1);
  EXPECT_TRUE(found);
  // The name handed back is the one in the row, not the job's spelling of it.
  EXPECT_EQ(name, "bob");
  EXPECT_EQ(job->m_sUserGroup, "\\\\HOST\\staff");
  double balance = 0;
  long pages = 0;
  int rows = 0;
  // Also counts the rows, to show that "Bob" did not get a second one.
  ASSERT_TRUE(UserRow("bob", balance, pages, &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_NEAR(balance, 0.70, 1e-9);
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(popups_->Popups().size(), 1u);
  EXPECT_EQ(popups_->Popups()[0].text, "low");

  // Too little left: paused, nothing charged or counted.
  job->m_dCost = 0.71;
  // 0.71 is one cent more than the 0.70 left. Quota action 1 turns that into result 3, and neither
  // balance nor pages may move.
  EXPECT_EQ(decisions_->JobFilter_User(*handler_, *job, found, name, id, before, after, FALSE), 3);
  ASSERT_TRUE(UserRow("bob", balance, pages));
  EXPECT_NEAR(balance, 0.70, 1e-9);
  EXPECT_EQ(pages, 3);

  // Giving the first charge back.
  job->m_dCost = 0.30;
  // The refund needs the id the filter handed back and the cost that was really charged, which is
  // why the cost is set back to 0.30 first. It gives back the 0.30 and takes off the 3 pages.
  job->m_lUserId = id;
  EXPECT_TRUE(decisions_->ReimburseUser(*handler_, *job));
  ASSERT_TRUE(UserRow("bob", balance, pages));
  EXPECT_NEAR(balance, 1.00, 1e-9);
  EXPECT_EQ(pages, 0);
}

// "PrUpper" and "prupper" are two accounts of this computer, and the database knows one row for
// both names: only the account of that exact name is charged to it. The other is a user without a
// row (no row is made for it from its groups either), and an event says why. A row typed in
// another case than an account's name ("Bob" for bob) is still that account's.
TEST_P(DecideTest, AccountsWhoseNamesDifferInCaseAreNeverChargedForEachOther) {
  auto directory = std::make_shared<platform::FakeDirectory>();
  // Takes this computer's real name, so that the fake accounts count as local ones.
  directory->computerName = platform::MakeSystemDirectory()->ComputerName();
  directory->accounts = {{"PrUpper", 1501}, {"prupper", 1502}, {"bob", 1600}};
  platform::SetDirectory(directory);
  // Puts the global directory back when the test ends, also when a failed ASSERT leaves it early.
  struct Restore {
    ~Restore() { platform::SetDirectory(nullptr); }
  } restore;
  const CString local = CJobDecisions::LocalServerName();
  // Every owner here is in this group, so a new row could be made from it. That gives the check on
  // "prupper" its point: the row must be withheld on purpose, not for lack of a group.
  conn_->ExecuteSQL("INSERT INTO [GroupQuotas] ([DomainName], [GroupName], [BalanceEnabled], [Balance], "
                    "[TrackPagesEnabled]) VALUES ('" + odbc::EscapeSqlText(local) + "', 'users', 1, 20, 1)");
  groups_ = {local + "\\users"};
  AddPrinter();
  AddUser("PrUpper", 10.00);
  AddUser("Bob", 10.00);
  // Action 1 for unknown users pauses the job, which is the 3 expected for "prupper".
  SetConfig("nUnknownUserJobAction", "1");
  MakeHandler(false);
  struct Case {
    const char* owner;
    int result;
    const char* row;  // charged; null: nobody
  } cases[] = {{"prupper", 3, nullptr}, {"PrUpper", 1, "PrUpper"}, {"bob", 1, "Bob"}};
  // Running balances over the cases. They are checked for both users after each case, so a charge
  // to the wrong one shows at once.
  double expected[] = {10.00, 10.00};  // PrUpper, Bob
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    // Events pile up over the cases; only those from this index on belong to the current one.
    const std::size_t events = events_->Records().size();
    auto job = SpoolJob("data", "doc", c.owner);
    job->m_dwPages = 3;
    job->m_dwCopies = 1;
    job->m_dCost = 0.30;
    BOOL found = FALSE;
    CString name;
    long id = 0;
    EXPECT_EQ(decisions_->JobFilter_User(*handler_, *job, found, name, id, nullptr, nullptr, FALSE), c.result);
    EXPECT_EQ(found, c.row ? TRUE : FALSE);
    if (c.row) {
      EXPECT_EQ(name, c.row);
      // The comparison gives the index: false is 0 for PrUpper, true is 1 for Bob.
      expected[std::string(c.row) == "Bob"] -= 0.30;
    }
    int said = 0;
    auto records = events_->Records();
    for (std::size_t i = events; i < records.size(); ++i)
      if (records[i].eventId == kEvtUserRowOfAnotherAccount) {
        ++said;
        // The event must name the row that was found but not used, so that an administrator can
        // tell which account it belongs to.
        EXPECT_NE(records[i].text.find("PrUpper"), std::string::npos) << records[i].text;
      }
    EXPECT_EQ(said, c.row ? 0 : 1);
    double balance = 0;
    long pages = 0;
    int rows = 0;
    ASSERT_TRUE(UserRow("PrUpper", balance, pages, &rows));
    EXPECT_EQ(rows, 1) << "no second row under a name the database takes for the same";
    EXPECT_NEAR(balance, expected[0], 1e-9);
    ASSERT_TRUE(UserRow("Bob", balance, pages));
    EXPECT_NEAR(balance, expected[1], 1e-9);
  }
}

// The balance texts of the log and the pop-ups keep every cent of a large balance.
TEST_P(DecideTest, BalanceTextsKeepTheCents) {
  AddPrinter();
  // Eight significant digits: a conversion with the usual six would print 200000 and lose the
  // cent.
  AddUser("bob", 200000.01);
  MakeHandler(false);
  auto job = SpoolJob("data", "doc", "bob");
  job->m_dwPages = 1;
  job->m_dwCopies = 1;
  job->m_dCost = 0.10;
  BOOL found = FALSE;
  CString name;
  long id = 0;
  char before[256] = {0}, after[256] = {0};
  EXPECT_EQ(decisions_->JobFilter_User(*handler_, *job, found, name, id, before, after, FALSE), 1);
  EXPECT_EQ(std::string(before), FormatCurrency(200000.01));
  EXPECT_NE(std::string(before).find("200000.01"), std::string::npos) << before;
  // 200000.01 - 0.10 = 199999.91, so the text after the charge needs all its digits as well.
  EXPECT_NE(std::string(after).find("199999.91"), std::string::npos) << after;
}

TEST_P(DecideTest, UserFilterBalanceTable) {
  struct Row {
    const char* name;
    double balance, cost;
    bool allowNegative, balanceEnabled, denyPages;
    // The account a client confirmed takes the place of the job's owner; its fields are split at
    // the two bars below.
    const char* confirmed;  // "user|domain|password" of a client-confirmed job, or null
    int result;
    double newBalance;
    long pages;
    size_t popups;
  };
  // The job has 3 x 2 = 6 pages. 5.00 - 5.00 = 0.00 is still enough, 4.99 is not, and with
  // negative balances allowed it ends at -0.01. A missing custom user gives result 6 and a wrong
  // password 7, both without a charge or a pop-up.
  const Row rows[] = {
      {"exact balance", 5.00, 5.00, false, true, false, nullptr, 1, 0.00, 6, 0},
      {"one cent short pauses", 4.99, 5.00, false, true, false, nullptr, 3, 4.99, 0, 1},
      {"negative allowed", 4.99, 5.00, true, true, false, nullptr, 1, -0.01, 6, 0},
      {"balance off still counts pages", 1.00, 5.00, false, false, false, nullptr, 1, 1.00, 6, 0},
      {"user restriction leaves balance", 5.00, 1.00, false, true, true, nullptr, 3, 5.00, 0, 0},
      {"custom user without row", 5.00, 1.00, false, true, false, "ghost|*Zel|", 6, 5.00, 0, 0},
      {"wrong password", 5.00, 1.00, false, true, false, "bob|\\\\WS1|secret", 7, 5.00, 0, 0},
  };
  AddPrinter();
  SetConfig("nFileQuotaAction", "1");
  SetConfig("bFileQuotaPopupEnable", "1");
  SetConfig("nDenyPagesAction", "1");
  // Unknown users would be handled by action 0 with a pop-up. The results 6 and 7 without one show
  // that a confirmed user who fails does not take that path.
  SetConfig("nUnknownUserJobAction", "0");
  SetConfig("bUnknownUserPopupEnable", "1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [UserQuotas]");
    // The page limit of 2 is always stored but counts only where denyPages is set: the 6 pages
    // then exceed it, and the job is refused although the balance would do.
    AddUser("bob", row.balance, [&](CUsersSet& u) {
      u.m_BalanceEnabled = row.balanceEnabled;
      u.m_DenyPagesEnabled = row.denyPages;
      u.m_DenyPagesCount = 2;
      u.m_TotalPagesPrinted = 0;
      u.m_Password = "pw";
    });
    SetConfig("bAllowNegativeBalance", row.allowNegative ? "1" : "0");
    MakeHandler(false);
    auto job = SpoolJob("data", "doc", "bob");
    job->m_dwPages = 3;
    job->m_dwCopies = 2;
    job->m_dCost = row.cost;
    if (row.confirmed) {
      std::string c = row.confirmed;
      // Finds the two bars: "bob|\\WS1|secret" gives the user bob, the domain \\WS1 and the
      // password secret.
      auto a = c.find('|'), b = c.find('|', a + 1);
      job->SetConfirmedUser(c.substr(0, a).c_str(), c.substr(a + 1, b - a - 1).c_str(), c.substr(b + 1).c_str());
    }
    popups_->Clear();
    BOOL found = FALSE;
    CString name;
    long id = 0;
    EXPECT_EQ(decisions_->JobFilter_User(*handler_, *job, found, name, id, nullptr, nullptr, FALSE), row.result);
    double balance = 0;
    long pages = 0;
    ASSERT_TRUE(UserRow("bob", balance, pages));
    EXPECT_NEAR(balance, row.newBalance, 1e-9);
    EXPECT_EQ(pages, row.pages);
    EXPECT_EQ(popups_->Popups().size(), row.popups);
    handler_->CloseDatabase();
    handler_.reset();
    trap_.reset();
  }
}

// A huge job is charged and its pages held at the column's largest value; giving it back holds
// at zero. Neither update may fail half-way (PostgreSQL refuses values past 32 bits).
TEST_P(DecideTest, UserPageTotalStaysInsideTheColumn) {
  AddPrinter();
  // Just 647 pages below the column's largest value of 2147483647, so nearly any real job would
  // reach it.
  AddUser("bob", 5.00, [](CUsersSet& u) { u.m_TotalPagesPrinted = 2147483000; });
  MakeHandler(false);
  auto job = SpoolJob("data", "doc", "bob");
  // These pages times 3 copies do not fit 32 bits either, so the product has to be held before it
  // is added.
  job->m_dwPages = 0xFFFFFFFFu;
  job->m_dwCopies = 3;
  job->m_dCost = 1.00;
  BOOL found = FALSE;
  CString name;
  long id = 0;
  EXPECT_EQ(decisions_->JobFilter_User(*handler_, *job, found, name, id, nullptr, nullptr, FALSE), 1);
  double balance = 0;
  long pages = 0;
  ASSERT_TRUE(UserRow("bob", balance, pages));
  // The money is charged in full even though the page total is cut off.
  EXPECT_NEAR(balance, 4.00, 1e-9);
  EXPECT_EQ(pages, 2147483647);
  job->m_lUserId = id;
  EXPECT_TRUE(decisions_->ReimburseUser(*handler_, *job));
  ASSERT_TRUE(UserRow("bob", balance, pages));
  EXPECT_NEAR(balance, 5.00, 1e-9);
  // More pages are taken off than the total holds, so it stops at zero. It does not return to
  // 2147483000, because the part cut off when charging was not kept.
  EXPECT_EQ(pages, 0);
}

TEST_P(DecideTest, NewUserRowComesFromTheBestMatchingGroup) {
  AddPrinter();
  const CString local = CJobDecisions::LocalServerName();
  struct G {
    const char* name;
    int balanceEnabled;
    double balance;
  };
  // "other" has the highest balance, but the user is not in it. "best" and "same" tie at 12.5, and
  // the one that comes first wins.
  for (G g : {G{"other", 1, 99.0}, G{"low", 1, 5.0}, G{"best", 1, 12.5}, G{"same", 1, 12.5}}) {
    conn_->ExecuteSQL("INSERT INTO [GroupQuotas] ([DomainName], [GroupName], [BalanceEnabled], [Balance], "
                      "[TrackPagesEnabled], [DenyPagesEnabled], [DenyPagesCount]) VALUES ('" +
                      odbc::EscapeSqlText(local) + "', '" + g.name + "', " + (g.balanceEnabled ? "1" : "0") + ", " +
                      odbc::FormatFixed(g.balance, 2) + ", 1, 1, 50)");
  }
  groups_ = {local + "\\low", local + "\\best", local + "\\same"};
  MakeHandler(false);
  CString name = "carol";
  // Finds no row for carol and makes one from her best group; true means that a row is there now.
  ASSERT_TRUE(decisions_->FindUserRecord(*handler_, name, false));
  double balance = 0;
  long pages = 0;
  ASSERT_TRUE(UserRow("carol", balance, pages));
  EXPECT_NEAR(balance, 12.5, 1e-9);
  // The row remembers its group by the full key, server included, and takes over the group's
  // limits along with its balance.
  EXPECT_EQ(Scalar("SELECT \"Group\" FROM \"UserQuotas\" WHERE \"UserName\" = 'carol'"), local + "\\best");
  EXPECT_EQ(Scalar("SELECT \"DenyPagesCount\" FROM \"UserQuotas\" WHERE \"UserName\" = 'carol'"), "50");
  // A custom user or one in no known group gets no row.
  groups_ = {"\\\\ELSEWHERE\\best"};
  // The group name "best" exists, but under another server. The whole key must match, so dave gets
  // no row and the call returns false.
  CString dave = "dave";
  EXPECT_FALSE(decisions_->FindUserRecord(*handler_, dave, false));
}

TEST_P(DecideTest, PrinterRowFromDefaultsAndNoneWithoutTheDefaultsRow) {
  // No row for the printer exists yet; the values set here are what its new row must show.
  EditDefaults([](CPrintersSet& s) {
    s.m_CostPerPage = 0.07;
    s.m_DenyPagesEnabled = 1;
    s.m_DenyPagesCount = 40;
  });
  // Reading the printer record makes the missing row from the defaults, under the printer's own
  // name and with a page total of 0.
  MakeHandler(false);
  EXPECT_TRUE(handler_->PrinterRowFound());
  EXPECT_NEAR(handler_->PrinterSet().m_CostPerPage, 0.07, 1e-9);
  EXPECT_EQ(handler_->PrinterSet().m_DenyPagesCount, 40);
  EXPECT_EQ(handler_->PrinterSet().m_Printer, kPrinter);
  EXPECT_EQ(handler_->PrinterSet().m_TotalPagesPrinted, 0);

  // Takes the DefaultPrinter row away too. With nothing to copy from, the lookup must fail and
  // must not leave a half-filled row behind.
  conn_->ExecuteSQL("DELETE FROM [Printers]");
  EXPECT_FALSE(decisions_->FindPrinterRecord(*handler_, "Other Printer"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"Printers\""), "0");
}

// ------------------------------------------------------------------ job-log row

TEST_P(DecideTest, JobLogRowByPagesOrLengthAndNoneWhenLoggingIsOff) {
  struct Row {
    const char* name;
    int logJobs, printerType;
    int id;  // -1: no row expected
    const char* totalPages;
    double length;
  };
  // 3 pages x 2 copies = 6. On a plotter (type 1) the length is logged instead, 36 x 6 = 216, and
  // the pages are 0. Type 2 logs pages like type 0.
  const Row rows[] = {
      {"page printer", 1, 0, 1, "6", 0.0},
      {"type 2 logs pages too", 1, 2, 1, "6", 0.0},
      {"plotter logs length", 1, 1, 1, "0", 216.0},
      {"logging off", 0, 0, -1, "", 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    // Emptied for each row, because the queries below name no row and rely on there being one at
    // most.
    conn_->ExecuteSQL("DELETE FROM [JobLog]");
    AddPrinter([&](CPrintersSet& s) {
      s.m_LogJobs = row.logJobs;
      s.m_PrinterType = row.printerType;
    });
    MakeHandler(false);
    // The owner comes in brackets; the log row must show the plain name.
    auto job = SpoolJob("data", "plan.dwg", "(carol)");
    job->m_dwPages = 3;
    job->m_dwCopies = 2;
    job->m_dPaperLength = 36.0;
    job->m_dCost = 1.25;
    // Returns the new row's JobLogID, or -1 when the printer does not log. The last two arguments
    // are the account charged, by name and by id.
    int id = decisions_->LogJob(*handler_, *job, 1, TRUE, "carol", 7);
    if (row.id < 0) {
      EXPECT_EQ(id, -1);
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\""), "0");
    } else {
      EXPECT_EQ(Scalar("SELECT \"JobLogID\" FROM \"JobLog\""), std::to_string(id));
      EXPECT_EQ(Scalar("SELECT \"TotalPages\" FROM \"JobLog\""), row.totalPages);
      EXPECT_NEAR(std::stod(Scalar("SELECT \"JobLength\" FROM \"JobLog\"")), row.length, 1e-9);
      EXPECT_EQ(Scalar("SELECT \"UserName\" FROM \"JobLog\""), "carol");
      EXPECT_EQ(Scalar("SELECT \"AccountChargedID\" FROM \"JobLog\""), "7");
    }
    handler_->CloseDatabase();
    handler_.reset();
    trap_.reset();
  }
}

// Eight servers charging one user at once lose no charge.
TEST_P(DecideTest, ConcurrentChargesLeaveTheExactBalance) {
  AddUser("alice", 5.00);
  const long id = std::stol(Scalar("SELECT \"UserID\" FROM \"UserQuotas\" WHERE \"UserName\" = 'alice'"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The threads use the test's variables by reference, which is sound because they are joined
    // before those go out of scope.
    threads.emplace_back([&] {
      // An exception that left a thread would end the whole test program, so it is counted here
      // and checked after the join.
      try {
        // A connection for each thread, as separate servers would have.
        auto db = db_->Open();
        for (int i = 0; i < 100; ++i) CJobDecisions::AdjustUserRow(*db, id, -0.01, 1);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  double balance = 0;
  long pages = 0;
  ASSERT_TRUE(UserRow("alice", balance, pages));
  // 8 threads x 100 charges x 0.01 = 8.00, so 5.00 ends at -3.00 with 800 pages. A single lost
  // update would leave the balance higher and the pages lower.
  EXPECT_NEAR(balance, -3.00, 1e-6);
  EXPECT_EQ(pages, 800);
}

// The owner's row may be read before the decision lock; a balance that changed before the charge
// (another server's charge, a top-up) is decided on afresh, and never overdrawn.
TEST_P(DecideTest, UserRowReadBeforeTheLockDecidesOnTheBalanceAtTheCharge) {
  struct Row {
    const char* name;
    double atRead, atCharge;  // the balance when the row is read and when the job is charged
    int result;
    double after;
  };
  // The job costs 0.30. With 1.00 read but 0.20 left at the charge it must be refused, although
  // the early row would have allowed it; 0.50 still leaves 0.20. The last row is the reverse: 0.10
  // read would refuse, the 1.00 there by then pays.
  const Row rows[] = {
      {"unchanged", 1.00, 1.00, 1, 0.70},
      {"charged meanwhile: too little left", 1.00, 0.20, 3, 0.20},
      {"charged meanwhile: enough left", 1.00, 0.50, 1, 0.20},
      {"topped up meanwhile", 0.10, 1.00, 1, 0.70},
  };
  AddPrinter();
  SetConfig("nFileQuotaAction", "1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    conn_->ExecuteSQL("DELETE FROM [UserQuotas]");
    AddUser("dora", row.atRead);
    MakeHandler(false);
    auto job = SpoolJob("data", "doc", "dora");
    job->m_dwPages = 3;
    job->m_dwCopies = 1;
    job->m_dCost = 0.30;
    // Must come before the UPDATE below, which plays the other server, so that the row read early
    // is out of date by the time of the charge.
    decisions_->ReadUserEarly(*handler_, *job);
    conn_->ExecuteSQL("UPDATE [UserQuotas] SET [Balance] = " + odbc::FormatFixed(row.atCharge, 5) +
                      " WHERE [UserName] = 'dora'");
    BOOL found = FALSE;
    CString name;
    long id = 0;
    EXPECT_EQ(decisions_->JobFilter_User(*handler_, *job, found, name, id, nullptr, nullptr, FALSE), row.result);
    double balance = 0;
    long pages = 0;
    ASSERT_TRUE(UserRow("dora", balance, pages));
    EXPECT_NEAR(balance, row.after, 1e-9);
    // The pages follow the same decision as the money: 3 when charged, 0 when refused.
    EXPECT_EQ(pages, row.result == 1 ? 3 : 0);
    handler_->CloseDatabase();
    handler_.reset();
    trap_.reset();
  }
}

// Texts go into the job-log row exactly as they are, quotes, backslashes and ODBC escape look-alikes
// included; the submission time is the job's instant; a size that is no number still gives a row.
TEST_P(DecideTest, JobLogRowKeepsTextsTimesAndOddSizes) {
  AddPrinter();
  MakeHandler(false);
  // The question mark is here because it would be taken for a parameter marker if the text became
  // part of a statement.
  const std::string document = "it's \\share\\a?b {fn now()} 'x'.doc";
  auto job = SpoolJob("data", document, "o'hara");
  job->m_dwPages = 2;
  job->m_dwCopies = 1;
  // In a double this is slightly more than 0.3, so a cost cut to a few places on its way into the
  // row would not compare equal below.
  job->m_dCost = 0.1 + 0.2;  // not a short decimal
  job->m_sUserGroup = "\\HOST\\it's";
  int first = decisions_->LogJob(*handler_, *job, 1, TRUE, "o'hara", 9);
  ASSERT_GT(first, 0);
  // A width that is not a number must not cost the job its log row; the second call still has to
  // return a new, higher id.
  job->m_dPaperWidth = std::numeric_limits<double>::quiet_NaN();
  int second = decisions_->LogJob(*handler_, *job, 1, TRUE, "o'hara", 9);
  EXPECT_GT(second, first);

  // Reads the first row back through the recordset, so that the values are compared in their own
  // types and not as text.
  CJobLogSet set(conn_.get(), 27);
  set.m_strFilter = "[JobLogID] = " + std::to_string(first);
  set.Open();
  ASSERT_FALSE(set.IsEOF());
  EXPECT_EQ(set.m_DocumentName, document);
  EXPECT_EQ(set.m_UserName, "o'hara");
  EXPECT_EQ(set.m_AccountChargedName, "o'hara");
  EXPECT_EQ(set.m_UserGroup, "\\HOST\\it's");
  EXPECT_EQ(set.m_TimeSubmitted, job->GetJobInfo().submitted);
  EXPECT_EQ(set.m_TimeCompleted, job->GetJobInfo().submitted);
  // The job's cost is logged in full, unlike balances, which are cut to five places.
  EXPECT_DOUBLE_EQ(set.m_JobCost, 0.1 + 0.2);
  EXPECT_EQ(set.m_TotalPages, 2);
  EXPECT_EQ(set.m_AccountChargedID, 9);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\""), "2");
}

// The handler keeps its SQLite connection between decisions, but a file put in the database's
// place meanwhile (a restored copy) is the one written to from then on.
TEST_P(DecideTest, ReplacedSqliteFileIsTheOneWrittenTo) {
  if (GetParam() != testdb::Kind::SQLite) GTEST_SKIP() << "SQLite only";
  const std::string& c = db_->ConnectString();
  // The path starts after the 9 characters of "Database=" and runs to the next semicolon. Without
  // one, find returns npos and substr takes the rest of the string.
  size_t at = c.find("Database=");
  ASSERT_NE(at, std::string::npos);
  const std::string file = c.substr(at + 9, c.find(';', at) - at - 9);
  AddPrinter();
  MakeHandler(false);
  // Ends the decision; the handler may still hold its connection to the file that is about to be
  // replaced.
  handler_->CloseDatabase();

  // A copy with a mark of its own goes in the file's place.
  fs::copy_file(file, file + ".copy");
  {
    // The block closes this connection before the rename, so that the mark is in the file and
    // nothing holds it open.
    auto copy = std::make_unique<odbc::Database>();
    copy->OpenEx("DRIVER={SQLite3};Database=" + file + ".copy", odbc::Database::noOdbcDialog);
    copy->ExecuteSQL("INSERT INTO [Configuration] ([Attribute], [Data]) VALUES ('sWhich', 'copy')");
  }
  // The path now leads to the copy, while a connection opened earlier would go on using the old
  // file.
  fs::rename(file + ".copy", file);

  ASSERT_TRUE(handler_->OpenDatabase());
  // Only the copy has the sWhich row. Run against the old file, this UPDATE would match nothing
  // and the query below would not find "written".
  handler_->Database().ExecuteSQL("UPDATE [Configuration] SET [Data] = 'written' WHERE [Attribute] = 'sWhich'");
  handler_->CloseDatabase();
  EXPECT_EQ(db_->Scalar("SELECT \"Data\" FROM \"Configuration\" WHERE \"Attribute\" = 'sWhich'"), "written");
}

// Runs every DecideTest case on both databases. The DecideStatic tests need no database and run
// once.
INSTANTIATE_TEST_SUITE_P(Db, DecideTest, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer{});

}  // namespace
