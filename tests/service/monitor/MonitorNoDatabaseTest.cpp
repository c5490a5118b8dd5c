// The data source points at a driver that is missing, for the whole program (the ODBC driver
// manager keeps what it first read of a data source).
#include <gtest/gtest.h>

#include <future>

#include "service/monitor/CPrintMonitorManager.h"
#include "service/printer/SpoolerFixture.h"

namespace {

class MonitorNoDatabaseTest : public printertest::SpoolerFixture {};

// Start waits for the database, trying again and again, until the service stops.
TEST_F(MonitorNoDatabaseTest, StartRetriesTheDatabaseUntilStopped) {
  testutil::WriteFile(dir_.file("broken.ini"), "[Varnholt]\nDriver=/nonexistent/libnodriver.so\n");
  setenv("ODBCINI", dir_.file("broken.ini").c_str(), 1);
  CPrintMonitorManager manager;
  manager.SetDatabaseRetryMs(20);
  DecisionLock lock;
  auto started = std::async(std::launch::async, [&] { return manager.Start(&lock); });
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  manager.RequestStop();
  ASSERT_EQ(started.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(started.get(), FALSE);
  EXPECT_TRUE(manager.m_printTraps.empty());
  EXPECT_EQ(spooler_->Journal().size(), 0u);
}

}  // namespace
