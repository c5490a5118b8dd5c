// The data source points at a driver that is missing, for the whole program (the ODBC driver
// manager keeps what it first read of a data source).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "service/handler/CJobTrapHandler.h"
#include "service/handler/FakeDecisions.h"
#include "service/printer/SpoolerFixture.h"

namespace {

using namespace handlertest;
using namespace platform::spooler;
using printertest::kPrinter;
using printertest::WaitUntil;

class HandlerNoDatabaseTest : public printertest::SpoolerFixture {
 protected:
  // A handler whose data source cannot be opened, deciding one held job of `document`.
  DWORD Decide(const std::string& document, const std::function<void(DWORD)>& beforeHandOver = {}) {
    testutil::WriteFile(dir_.file("broken.ini"), "[Varnholt]\nDriver=/nonexistent/libnodriver.so\n");
    setenv("ODBCINI", dir_.file("broken.ini").c_str(), 1);
    handler_ = std::make_unique<CJobTrapHandler>(&trap_, &lock_, fake_);
    handler_->Start();
    DWORD id = spooler_->StartJob(kPrinter, "alice", document);
    spooler_->UpdateJob(id, [](JobInfo2& j) { j.status = JOB_STATUS_PAUSED; });
    if (beforeHandOver) beforeHandOver(id);
    CJobTrapHandler::NewJob_Notify(nullptr, id, handler_.get());
    EXPECT_TRUE(WaitUntil([&] { return Count(Log(), "DONE PROCESSING") == 1; }));
    return id;
  }
  DecisionLock lock_;
  std::shared_ptr<FakeDecisions> fake_ = std::make_shared<FakeDecisions>();
  CPrinterJobTrap trap_{kPrinter};
  std::unique_ptr<CJobTrapHandler> handler_;  // stopped first, before the spooler goes
};

TEST_F(HandlerNoDatabaseTest, DecisionWithoutDatabaseLetsTheJobPrint) {
  const DWORD id = Decide("no database");
  EXPECT_EQ(Count(Log(), "JTH::HandleNewJob - " + std::to_string(id) + " - OpenDatabase Failed"), 1);
  EXPECT_EQ(Count(Log(), "*EH*: Can't open database"), 1);
  EXPECT_EQ(Journal(), std::vector<std::string>{Entry("resume", id)});
  // A command without database still answers its poster.
  CJob job;
  EXPECT_EQ(handler_->CheckConfirmedUser(&job, "bob", nullptr), 0);
  // Counted from its spool file and kept, to be charged once the database answers again.
  EXPECT_EQ(fake_->Events(), std::vector<std::string>{"count:" + std::to_string(id)});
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
  const DWORD id = Decide("noise", [this](DWORD job) { fake_->Set(job, Uncountable(3)); });
  EXPECT_TRUE(Journal().empty()) << "neither resumed nor cancelled";
  EXPECT_EQ(fake_->Events(),
            (std::vector<std::string>{"count:" + std::to_string(id), "uncountable:" + std::to_string(id)}));
  EXPECT_TRUE(DecisionJournal::ForService()->KeptFor(kPrinter).empty());
}

}  // namespace
