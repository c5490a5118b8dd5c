// The job-log purge on SQLite and PostgreSQL: a cancel during the count deletes nothing; 5,000
// rows before the cutoff go by key in batches with rising progress, the rows after it stay. Its
// own program: the driver manager keeps the driver list it read first for the whole process.
#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "console/servers/JobLogPurger.h"
#include "platform/odbc/Dialect.h"
#include "support/TestDb.h"

namespace {

// The purge itself on both databases: 5,000 rows before the cutoff and a few after it.
class JobLogPurgeTest : public ::testing::TestWithParam<testdb::Kind> {
 protected:
  void SetUp() override { HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current); }
  long Rows() { return std::atol(db_->Scalar(Native("SELECT COUNT(*) FROM [JobLog]")).c_str()); }
  std::string Native(const std::string& sql) const {
    return odbc::RenderSql(GetParam() == testdb::Kind::SQLite ? odbc::Dialect::SQLite : odbc::Dialect::PostgreSQL, sql);
  }
  std::unique_ptr<testdb::TestDb> db_;
};

TEST_P(JobLogPurgeTest, CancelWhileCountingDeletesNothingAndALargeLogShowsProgress) {
  const std::string columns = Native("INSERT INTO [JobLog] ([UserName], [PrinterName], [TimeSubmitted], [TotalPages], [JobCost]) ");
  if (GetParam() == testdb::Kind::SQLite)
    db_->Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) " + columns +
              "SELECT 'ann', 'P1', '2026-01-01 10:00:00', 1, 0.1 FROM n");
  else
    db_->Exec(columns + "SELECT 'ann', 'P1', TIMESTAMP '2026-01-01 10:00:00', 1, 0.1 FROM generate_series(1, 5000)");
  for (int i = 0; i < 3; ++i)
    db_->Exec(columns + "VALUES ('bob', 'P1', '2026-03-01 09:00:00', 1, 0.1)");
  ASSERT_EQ(Rows(), 5003);
  const std::int64_t cutoff = QDateTime(QDate(2026, 2, 1), QTime(0, 0)).toSecsSinceEpoch();

  std::atomic<bool> cancel{false};
  std::vector<int> progress;
  JobLogPurger counting(db_->RecordsetConnect(), cutoff, cancel, [&](int p) { progress.push_back(p); });
  counting.SetCountHook([&](long n) {
    if (n == 100) cancel = true;
  });
  EXPECT_EQ(counting.Run(), JobLogPurger::Result::Cancelled);
  EXPECT_EQ(counting.Counted(), 100);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(Rows(), 5003);

  cancel = false;
  JobLogPurger all(db_->RecordsetConnect(), cutoff, cancel, [&](int p) { progress.push_back(p); });
  EXPECT_EQ(all.Run(), JobLogPurger::Result::Done);
  EXPECT_EQ(all.Deleted(), 5000);
  EXPECT_EQ(Rows(), 3);
  ASSERT_GE(progress.size(), 5u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GT(progress.front(), 0);
  EXPECT_LT(progress.front(), 1000);
  EXPECT_EQ(progress.back(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Db, JobLogPurgeTest, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer());

}  // namespace
