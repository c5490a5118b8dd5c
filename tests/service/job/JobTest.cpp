/*
 * Checks how a CJob record reads, controls and copies one print job, using an in-memory spooler
 * that counts calls and can be told to fail. A typical test starts a job on the spooler, builds a
 * CJob from the printer name and the returned id, then compares the status and the stored job
 * info. Control calls are checked through the journal, which shows what reached the spooler and in
 * what order. A status of 0 means the last read worked, 1 marks a record that was never built, and
 * other values carry an error.
 */
#include "Include/Job.h"

#include <gtest/gtest.h>

#include <memory>

#include "service/printer/SpoolerFixture.h"

namespace {

using namespace platform::spooler;
using printertest::CountingSpooler;
using printertest::kPrinter;

class JobTest : public printertest::SpoolerFixture {};

TEST_F(JobTest, EmptyRecordNeverCallsTheSpooler) {
  {
    // The inner block destroys both records before the counters are read, so a spooler call made
    // by a destructor would be caught too.
    CJob job;
    EXPECT_EQ(job.m_dwJobId, 0xFFFFFFFFu);
    EXPECT_EQ(job.GetStatus(), 1u);
    EXPECT_EQ(job.GetPrinter().GetHandle(), nullptr);
    CJob copy(job);
    EXPECT_EQ(copy.GetPrinter().GetHandle(), nullptr);
  }
  EXPECT_EQ(spooler_->opens, 0);
  EXPECT_EQ(spooler_->getJobs, 0);
}

TEST_F(JobTest, BuildReadsTheJobAndControlsIt) {
  DWORD id = spooler_->StartJob(kPrinter, "alice", "report.pdf");
  // These eight characters are what the size check of 8 below counts.
  spooler_->AppendData(id, "%PDF-1.4");
  spooler_->UpdateJob(id, [](JobInfo2& j) {
    j.totalPages = 3;
    j.requestedCopies = 2;
  });
  CJob job(kPrinter, id);
  EXPECT_EQ(job.GetStatus(), 0u);
  EXPECT_TRUE(job.GetJob());
  const JOB_INFO_2& info = job.GetJobInfo();
  EXPECT_EQ(info.jobId, id);
  EXPECT_EQ(info.userName, "alice");
  EXPECT_EQ(info.document, "report.pdf");
  EXPECT_EQ(info.printerName, kPrinter);
  // EndSpooling was not called for this job, so it still reports as spooling.
  EXPECT_EQ(info.status, JOB_STATUS_SPOOLING);
  EXPECT_EQ(info.size, 8u);
  EXPECT_EQ(info.totalPages, 3u);
  EXPECT_EQ(info.requestedCopies, 2u);
  EXPECT_EQ(job.GetPrinter().GetPrinterInfo().shareName, "laser1");
  // The record's own page count stays 0 although the spooler reports 3 total pages; building does
  // not fill it from the job info.
  EXPECT_EQ(job.m_dwPages, 0u);
  EXPECT_EQ(job.m_dCost, 0.0);

  EXPECT_TRUE(job.ControlJob(JOB_CONTROL_PAUSE));
  EXPECT_TRUE(job.Resume());
  EXPECT_TRUE(job.Cancel());
  EXPECT_FALSE(job.Resume());  // gone now
  // The journal also holds the refused call: the second resume comes after the cancel and carries
  // error 87.
  EXPECT_EQ(Journal(), (std::vector<std::string>{Entry("pause", id), Entry("resume", id), Entry("cancel", id),
                                                 Entry("resume", id, 87)}));
}

// A failed read leaves the spooler's error in the status; what an earlier read stored stays.
TEST_F(JobTest, FailedReadsKeepTheSpoolersError) {
  struct Case {
    const char* name;
    std::function<DWORD(CountingSpooler&)> prepare;  // returns the job id to build
    DWORD status;
  };
  const Case cases[] = {
      {"deleted before the build",
       [](CountingSpooler& s) {
         DWORD id = s.StartJob(kPrinter, "bob", "gone.txt");
         s.UserDelete(id);
         return id;
       },
       87},
      {"never existed", [](CountingSpooler&) { return DWORD{4711}; }, 87},
      {"spooler refuses",
       [](CountingSpooler& s) {
         DWORD id = s.StartJob(kPrinter, "bob", "secret.txt");
         // The job exists here; the injected error 5 hits the read made while the CJob is built.
         s.FailNext(MemorySpooler::Op::GetJob, 5);
         return id;
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD id = c.prepare(*spooler_);
    CJob job(kPrinter, id);
    EXPECT_EQ(job.GetStatus(), c.status);
    EXPECT_EQ(job.GetJobInfo().document, "");
  }

  // Here the first read succeeds and only the second fails, so there is an earlier result to keep.
  DWORD id = spooler_->StartJob(kPrinter, "carol", "kept.txt");
  CJob job(kPrinter, id);
  ASSERT_EQ(job.GetStatus(), 0u);
  spooler_->UserDelete(id);
  EXPECT_FALSE(job.GetJob());
  EXPECT_EQ(job.GetStatus(), 87u);
  EXPECT_EQ(job.GetJobInfo().document, "kept.txt");
}

TEST_F(JobTest, UnknownPrinterIsLoggedAndLeavesTheRecordInvalid) {
  CJob job("No Such Printer", 2);
  // Neither 0 nor 1: a failed build must differ from both a good read and a record that was never
  // built.
  EXPECT_NE(job.GetStatus(), 0u);
  EXPECT_NE(job.GetStatus(), 1u);
  EXPECT_EQ(job.GetPrinter().GetStatus(), 0x80004005u);
  EXPECT_EQ(job.GetPrinter().GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(Count(Log(), "ERROR: CJobChangeLog::CreateWaitableHandle called, but printer could not be opened"), 1);
  EXPECT_FALSE(job.Resume());
}

TEST_F(JobTest, SettersStoreCopiesAndNullClears) {
  CJob job;
  std::string user = "alice", domain = "*Zel", password = "s3cret";
  job.SetConfirmedUser(user.c_str(), domain.c_str(), password.c_str());
  // Overwriting the sources shows that the record holds its own text, not pointers to the caller's
  // buffers.
  user = domain = password = "changed";
  EXPECT_EQ(job.m_sConfirmedUser, "alice");
  EXPECT_EQ(job.m_sConfirmedDomain, "*Zel");
  EXPECT_EQ(job.m_sPassword, "s3cret");

  // A null password clears the one stored by the previous call instead of leaving it beside the
  // new user.
  job.SetConfirmedUser("bob", "*Zel", nullptr);
  EXPECT_EQ(job.m_sConfirmedUser, "bob");
  EXPECT_EQ(job.m_sPassword, "");

  job.SetPassword("again");
  EXPECT_EQ(job.m_sPassword, "again");
  job.SetPassword(nullptr);
  EXPECT_EQ(job.m_sPassword, "");

  // Writes the same field as SetConfirmedUser, so "bob" becomes "carol".
  job.SetConfirmedUserName("carol");
  job.SetUserGroup("Staff");
  job.SetLoggedUserName("CAROL");
  EXPECT_EQ(job.m_sConfirmedUser, "carol");
  EXPECT_EQ(job.m_sUserGroup, "Staff");
  EXPECT_EQ(job.m_sLoggedUserName, "CAROL");
}

// The client-request service keeps a copy of a record after the handler's own is gone: the copy
// must act on the job through a printer handle of its own.
TEST_F(JobTest, CopyOutlivesTheOriginal) {
  DWORD id = spooler_->StartJob(kPrinter, "alice", "long wait.doc");
  spooler_->EndSpooling(id);
  auto original = std::make_unique<CJob>(kPrinter, id);
  ASSERT_EQ(original->GetStatus(), 0u);
  original->m_dwPages = 4;
  original->m_dwCopies = 2;
  original->m_bColor = 1;
  original->m_dCost = 0.8;
  original->m_lUserId = 17;
  original->SetConfirmedUser("alice", "*Zel", "pw");
  original->SetUserGroup("Staff");

  CJob copy;
  copy = *original;
  CJob constructed(*original);
  EXPECT_NE(copy.GetPrinter().GetHandle(), nullptr);
  // Separate handles matter because the original is destroyed next, and the copy must still reach
  // the spooler.
  EXPECT_NE(copy.GetPrinter().GetHandle(), original->GetPrinter().GetHandle());
  EXPECT_NE(constructed.GetPrinter().GetHandle(), original->GetPrinter().GetHandle());
  original.reset();

  EXPECT_EQ(copy.m_dwJobId, id);
  EXPECT_EQ(copy.GetStatus(), 0u);
  EXPECT_EQ(copy.GetJobInfo().document, "long wait.doc");
  EXPECT_EQ(copy.m_dwPages, 4u);
  EXPECT_EQ(copy.m_dwCopies, 2u);
  EXPECT_EQ(copy.m_bColor, 1);
  EXPECT_EQ(copy.m_dCost, 0.8);
  EXPECT_EQ(copy.m_lUserId, 17);
  EXPECT_EQ(copy.m_sConfirmedUser, "");  // the user texts stay with the original
  EXPECT_EQ(copy.m_sUserGroup, "");

  EXPECT_TRUE(copy.GetJob());
  EXPECT_TRUE(copy.ControlJob(JOB_CONTROL_PAUSE));
  EXPECT_TRUE(copy.Resume());
  EXPECT_EQ(Journal(), (std::vector<std::string>{Entry("pause", id), Entry("resume", id)}));
  // After pause and resume the job can print again, so its id is the only one returned.
  EXPECT_EQ(spooler_->PrintReady(), std::vector<DWORD>{id});
}

}  // namespace
