// How the CUPS stand-in tells how CUPS will print a job: each document with the format CUPS took
// it as, the settings CUPS hands its filters (also those IPP does not register and the driver's
// own), the queue's PPD or none; and a job's TotalPages as the service counts that, once per job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <sys/stat.h>

#include "platform/spooler/CupsSpooler.h"
#include "support/CupsServer.h"
#include "support/TestUtil.h"

using namespace platform::spooler;
using platform::DWORD;

namespace {

class CupsDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HALD_REQUIRE_CUPS(server);
    server_ = server;
    ASSERT_EQ(server_->Run("lpadmin -p drv -E -v file:///dev/null -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd "
                           "2>/dev/null"),
              0);
    ASSERT_EQ(server_->Run("lpadmin -p raw -E -v file:///dev/null"), 0);
    ASSERT_EQ(server_->Run("cupsdisable drv raw"), 0);  // the jobs wait
    CupsSpooler::Options o;
    o.server = server_->socket();
    o.requestRoot = server_->requestRoot();
    o.countPages = [this](const JobDocuments& docs) {
      ++counted_;
      return static_cast<DWORD>(10 * docs.documents.size());
    };
    spooler_ = std::make_shared<CupsSpooler>(o);
    SetBackend(spooler_);
    chmod(dir_.path().c_str(), 0755);
    pdf_ = Write("doc.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                            "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    text_ = Write("memo.txt", "a memo\n");
  }
  void TearDown() override { SetBackend(nullptr); }
  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = dir_.file(name);
    testutil::WriteFile(path, data);
    chmod(path.c_str(), 0644);
    return path;
  }
  DWORD Submit(const std::string& queue, const std::string& args) {
    const std::string out = dir_.file("lp.out");
    const std::string cmd = "runuser -u nobody -- env CUPS_SERVER='" + server_->socket() + "' lp -d " + queue + " " +
                            args + " > " + out + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return 0;
    auto text = testutil::ReadFile(out);
    const std::string s(text.begin(), text.end());
    const auto dash = s.find(queue + "-");
    return dash == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(s.substr(dash + queue.size() + 1)));
  }
  static std::string Option(const JobDocuments& d, const std::string& name) {
    for (const auto& [n, v] : d.options)
      if (n == name) return v;
    return "(none)";
  }

  testutil::CupsServer* server_ = nullptr;
  testutil::TempDir dir_;
  std::shared_ptr<CupsSpooler> spooler_;
  std::string pdf_, text_;
  std::atomic<int> counted_{0};
};

TEST_F(CupsDocumentsTest, DocumentsFormatsSettingsAndDriverOfAJob) {
  // Each document typed by CUPS; settings of IPP, of CUPS's filters and of the driver.
  const DWORD id = Submit("drv", "-n 2 -o number-up=2 -o page-ranges=1-3,5 -o page-set=odd -o fit-to-page "
                                 "-o PageSize=A4 -o job-hold-until=indefinite " + text_ + " " + pdf_);
  ASSERT_NE(id, 0u);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinter("drv", &h));
  JobDocuments d;
  ASSERT_TRUE(GetJobDocuments(h, id, d)) << GetLastError();
  ASSERT_EQ(d.documents.size(), 2u);
  EXPECT_EQ(d.documents[0].format, "text/plain");
  EXPECT_EQ(d.documents[1].format, "application/pdf");
  for (const auto& doc : d.documents) EXPECT_EQ(doc.path.rfind(server_->requestRoot(), 0), 0u) << doc.path;
  EXPECT_NE(d.driver.find("*PPD-Adobe"), std::string::npos);
  EXPECT_EQ(Option(d, "copies"), "2");
  EXPECT_EQ(Option(d, "number-up"), "2");
  EXPECT_EQ(Option(d, "page-ranges"), "1-3,5-5");
  EXPECT_EQ(Option(d, "page-set"), "odd");
  EXPECT_EQ(Option(d, "fit-to-page"), "true");
  EXPECT_EQ(Option(d, "PageSize"), "A4");
  for (const auto& [name, value] : d.options) EXPECT_NE(name.rfind("job-", 0), 0u) << name << " describes the job";
  ClosePrinter(h);

  // A raw queue has no driver; a job of one document has its format.
  const DWORD raw = Submit("raw", "-o raw " + pdf_);
  ASSERT_NE(raw, 0u);
  ASSERT_TRUE(OpenPrinter("raw", &h));
  ASSERT_TRUE(GetJobDocuments(h, raw, d));
  EXPECT_TRUE(d.driver.empty());
  ASSERT_EQ(d.documents.size(), 1u);
  EXPECT_EQ(d.documents[0].format, "application/vnd.cups-raw");
  // Not a job of this queue.
  EXPECT_FALSE(GetJobDocuments(h, id, d));
  ClosePrinter(h);
}

// Banner sheets are spool files of the job too, but no documents of its owner: a job keeps its
// documents and their formats whether it has banners by its own settings or by the queue's.
TEST_F(CupsDocumentsTest, BannersAreNoDocumentsOfTheJob) {
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinter("drv", &h));
  struct Case {
    const char* what;
    std::string args;
  } cases[] = {
      {"start and end banner", "-o job-sheets=standard,standard"},
      {"start banner", "-o job-sheets=standard"},
      {"end banner", "-o job-sheets=none,standard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD id = Submit("drv", c.args + " " + text_ + " " + pdf_);
    ASSERT_NE(id, 0u);
    JobDocuments d;
    ASSERT_TRUE(GetJobDocuments(h, id, d)) << GetLastError();
    ASSERT_EQ(d.documents.size(), 2u);
    EXPECT_EQ(d.documents[0].format, "text/plain");
    EXPECT_EQ(d.documents[1].format, "application/pdf");
    for (const auto& doc : d.documents) {
      auto bytes = testutil::ReadFile(doc.path);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()).substr(0, 20).find("-BANNER"), std::string::npos)
          << doc.path << " is a banner";
    }
  }
  // The queue's default banner.
  ASSERT_EQ(server_->Run("lpadmin -p drv -o job-sheets-default=standard,none"), 0);
  const DWORD id = Submit("drv", pdf_);
  ASSERT_EQ(server_->Run("lpadmin -p drv -o job-sheets-default=none,none"), 0);
  ASSERT_NE(id, 0u);
  JobDocuments d;
  ASSERT_TRUE(GetJobDocuments(h, id, d)) << GetLastError();
  ASSERT_EQ(d.documents.size(), 1u);
  EXPECT_EQ(d.documents[0].format, "application/pdf");
  char second[32];
  std::snprintf(second, sizeof second, "/d%05u-002", id);
  EXPECT_EQ(d.documents[0].path, server_->requestRoot() + second) << "the first spool file is the banner";
  ClosePrinter(h);
}

TEST_F(CupsDocumentsTest, TotalPagesIsTheCountOfWhatCupsPrintsTakenOnce) {
  const DWORD id = Submit("drv", text_ + " " + pdf_);
  ASSERT_NE(id, 0u);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinter("drv", &h));
  for (int read = 0; read < 3; ++read) {
    JobInfo2 job;
    ASSERT_TRUE(GetJob(h, id, job));
    EXPECT_EQ(job.totalPages, 20u);
  }
  EXPECT_EQ(counted_, 1);
  // What a client claims is not taken.
  const DWORD claimed = Submit("drv", "-o job-impressions=1 " + text_);
  ASSERT_NE(claimed, 0u);
  JobInfo2 job;
  ASSERT_TRUE(GetJob(h, claimed, job));
  EXPECT_EQ(job.totalPages, 10u);
  ClosePrinter(h);
}

}  // namespace
