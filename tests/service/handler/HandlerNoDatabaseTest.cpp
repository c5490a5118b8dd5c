// The data source points at a driver that is missing, for the whole program (the ODBC driver
// manager keeps what it first read of a data source).
#include <gtest/gtest.h>

#include "service/handler/CJobTrapHandler.h"
#include "service/handler/FakeDecisions.h"
#include "service/printer/SpoolerFixture.h"

namespace {

using namespace handlertest;
using namespace platform::spooler;
using printertest::kPrinter;
using printertest::WaitUntil;

class HandlerNoDatabaseTest : public printertest::SpoolerFixture {};

TEST_F(HandlerNoDatabaseTest, DecisionWithoutDatabaseLetsTheJobPrint) {
  testutil::WriteFile(dir_.file("broken.ini"), "[Varnholt]\nDriver=/nonexistent/libnodriver.so\n");
  setenv("ODBCINI", dir_.file("broken.ini").c_str(), 1);
  DecisionLock lock;
  auto fake = std::make_shared<FakeDecisions>();
  CPrinterJobTrap trap(kPrinter);
  CJobTrapHandler handler(&trap, &lock, fake);
  handler.Start();
  DWORD id = spooler_->StartJob(kPrinter, "alice", "no database");
  spooler_->UpdateJob(id, [](JobInfo2& j) { j.status = JOB_STATUS_PAUSED; });
  CJobTrapHandler::NewJob_Notify(nullptr, id, &handler);
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "DONE PROCESSING") == 1; }));
  EXPECT_EQ(Count(Log(), "JTH::HandleNewJob - " + std::to_string(id) + " - OpenDatabase Failed"), 1);
  EXPECT_EQ(Count(Log(), "*EH*: Can't open database"), 1);
  EXPECT_EQ(Journal(), std::vector<std::string>{Entry("resume", id)});
  // A command without database still answers its poster.
  CJob job;
  EXPECT_EQ(handler.CheckConfirmedUser(&job, "bob", nullptr), 0);
  // Counted from its spool file and kept, to be charged once the database answers again.
  EXPECT_EQ(fake->Events(), std::vector<std::string>{"count:" + std::to_string(id)});
  auto kept = DecisionJournal::ForService()->KeptFor(kPrinter);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].jobId, id);
  EXPECT_EQ(kept[0].user, "alice");
  EXPECT_EQ(kept[0].pages, 3u);
  EXPECT_EQ(kept[0].copies, 2u);
}

// Nor does a job nothing can count print free while the database is away: it stays held as the
// setting says, and is not kept to be charged.
TEST_F(HandlerNoDatabaseTest, JobNothingCanCountStaysHeldWithoutDatabase) {
  testutil::WriteFile(dir_.file("broken.ini"), "[Varnholt]\nDriver=/nonexistent/libnodriver.so\n");
  setenv("ODBCINI", dir_.file("broken.ini").c_str(), 1);
  DecisionLock lock;
  auto fake = std::make_shared<FakeDecisions>();
  CPrinterJobTrap trap(kPrinter);
  CJobTrapHandler handler(&trap, &lock, fake);
  handler.Start();
  DWORD id = spooler_->StartJob(kPrinter, "alice", "noise");
  spooler_->UpdateJob(id, [](JobInfo2& j) { j.status = JOB_STATUS_PAUSED; });
  fake->Set(id, Uncountable(3));
  CJobTrapHandler::NewJob_Notify(nullptr, id, &handler);
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "DONE PROCESSING") == 1; }));
  EXPECT_TRUE(Journal().empty()) << "neither resumed nor cancelled";
  EXPECT_EQ(fake->Events(), (std::vector<std::string>{"count:" + std::to_string(id), "uncountable:" + std::to_string(id)}));
  EXPECT_TRUE(DecisionJournal::ForService()->KeptFor(kPrinter).empty());
}

}  // namespace
