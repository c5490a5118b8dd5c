#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <thread>

#include "db/CConfigData.h"
#include "db/CConfigSet.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"

using testdb::Kind;

namespace {

class ConfigDataTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    conn_ = db_->Open();
    conn_->ExecuteSQL("DELETE FROM [Configuration]");
    cache_.SetDataSource(db_->RecordsetConnect());
  }
  std::string Stored(const std::string& name) {
    CConfigSet s(conn_.get());
    s.m_strFilter = "Attribute = '" + odbc::EscapeSqlText(name) + "'";
    s.Open();
    std::string v = s.IsEOF() ? "<none>" : s.m_Data;
    s.MoveNext();
    if (!s.IsEOF()) v += " <and more rows>";
    return v;
  }
  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  CConfigData cache_;
};

TEST_P(ConfigDataTest, EmptyTableLoadsOnceAndReadsEmpty) {
  EXPECT_FALSE(cache_.IsLoaded());
  EXPECT_EQ(cache_.GetString("sAnything"), "");
  EXPECT_EQ(cache_.GetInt("nAnything"), 0);
  EXPECT_TRUE(cache_.IsLoaded());
  // Loaded means loaded: a row another program adds shows only after Load.
  conn_->ExecuteSQL("INSERT INTO Configuration VALUES ('nMaximumLogRecords','500')");
  EXPECT_EQ(cache_.GetInt("nMaximumLogRecords"), 0);
  EXPECT_TRUE(cache_.Load());
  EXPECT_EQ(cache_.GetInt("nMaximumLogRecords"), 500);
}

TEST_P(ConfigDataTest, SettersWriteTheOneRowAtOnce) {
  EXPECT_TRUE(cache_.SetString("sDenyColorPopupText", "It's «restricted»"));
  EXPECT_EQ(Stored("sDenyColorPopupText"), "It's «restricted»");
  EXPECT_TRUE(cache_.SetString("sDenyColorPopupText", "changed"));
  EXPECT_TRUE(cache_.SetString("sDenyColorPopupText", "changed"));  // the same value again is no failure
  EXPECT_EQ(Stored("sDenyColorPopupText"), "changed");
  EXPECT_TRUE(cache_.SetBool("bAllowNegativeBalance", 5));
  EXPECT_EQ(Stored("bAllowNegativeBalance"), "5");
  EXPECT_TRUE(cache_.SetInt("nPausedJobCleanupInterval", -42));
  EXPECT_EQ(Stored("nPausedJobCleanupInterval"), "-42");
  // A name with an apostrophe is one name in the filter, not the end of it.
  EXPECT_TRUE(cache_.SetString("sIt's", "first"));
  EXPECT_TRUE(cache_.SetString("sIt's", "second"));
  EXPECT_EQ(Stored("sIt's"), "second");
  // A setter does not load; the getter's load then sees the rows.
  EXPECT_FALSE(cache_.IsLoaded());
  EXPECT_EQ(cache_.GetString("sDenyColorPopupText"), "changed");
  EXPECT_EQ(cache_.GetBool("bAllowNegativeBalance"), 5);
  conn_->ExecuteSQL("INSERT INTO Configuration VALUES ('bStoreUncountableJobs','2')");
  cache_.Load();
  EXPECT_EQ(cache_.GetBool("bStoreUncountableJobs"), 2);
}

TEST_P(ConfigDataTest, NumbersRoundTripUnderACommaLocale) {
  std::string saved = std::setlocale(LC_ALL, nullptr);
  HALD_REQUIRE_LOCALE("de_DE.UTF-8");
  ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
  EXPECT_TRUE(cache_.SetDouble("nFileThreshholdPagesLeft", 0.1));
  EXPECT_EQ(Stored("nFileThreshholdPagesLeft"), "0.1");
  EXPECT_TRUE(cache_.SetDouble("nFileThreshholdPagesLeft", 1234.5678));
  EXPECT_EQ(Stored("nFileThreshholdPagesLeft"), "1234.568");
  EXPECT_TRUE(cache_.SetInt("nMainServiceSleepTimer", 300000));
  EXPECT_EQ(Stored("nMainServiceSleepTimer"), "300000");
  cache_.Clear();
  EXPECT_DOUBLE_EQ(cache_.GetDouble("nFileThreshholdPagesLeft"), 1234.568);
  EXPECT_EQ(cache_.GetInt("nMainServiceSleepTimer"), 300000);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_P(ConfigDataTest, FailedWritesKeepTheCachedValue) {
  ASSERT_TRUE(cache_.SetString("sMFPDownloadStartTime", "4:0:0"));
  EXPECT_EQ(cache_.GetString("sMFPDownloadStartTime"), "4:0:0");
  cache_.SetDataSource("ODBC;DSN=NoSuchDataSource_hald");
  EXPECT_FALSE(cache_.SetString("sMFPDownloadStartTime", "5:0:0"));
  EXPECT_EQ(cache_.GetString("sMFPDownloadStartTime"), "4:0:0");
}

TEST_P(ConfigDataTest, GetterPassesTheDatabaseExceptionOn) {
  conn_->ExecuteSQL("INSERT INTO Configuration VALUES ('nMaximumLogRecords','500')");
  cache_.SetDataSource("ODBC;DSN=NoSuchDataSource_hald");
  EXPECT_THROW(cache_.GetString("nMaximumLogRecords"), odbc::DbException);
  EXPECT_FALSE(cache_.IsLoaded());
  EXPECT_THROW(cache_.GetInt("nMaximumLogRecords"), odbc::DbException);  // tries again
  cache_.SetDataSource(db_->RecordsetConnect());
  EXPECT_EQ(cache_.GetInt("nMaximumLogRecords"), 500);
}

// The console's cache: a read that fails throws nothing, keeps what was read before and says why;
// one that never went through reads as empty without asking the database for every setting.
TEST_P(ConfigDataTest, KeptValuesOutliveAFailedRead) {
  conn_->ExecuteSQL("INSERT INTO Configuration VALUES ('nMaximumLogRecords','500')");
  cache_.KeepValuesOnFailure(true);
  ASSERT_TRUE(cache_.Load());
  cache_.SetDataSource("ODBC;DSN=NoSuchDataSource_hald");
  EXPECT_FALSE(cache_.Load());
  EXPECT_NE(cache_.LastError(), "");
  EXPECT_TRUE(cache_.IsLoaded());
  EXPECT_EQ(cache_.GetInt("nMaximumLogRecords"), 500);

  CConfigData never;
  never.KeepValuesOnFailure(true);
  never.SetDataSource("ODBC;DSN=NoSuchDataSource_hald");
  EXPECT_EQ(never.GetString("nMaximumLogRecords"), "");
  EXPECT_FALSE(never.IsLoaded());
  never.SetDataSource(db_->RecordsetConnect());
  EXPECT_EQ(never.GetString("nMaximumLogRecords"), "");  // no second try until the next load
  ASSERT_TRUE(never.Load());
  EXPECT_EQ(never.GetInt("nMaximumLogRecords"), 500);
  EXPECT_EQ(never.LastError(), "");
}

INSTANTIATE_TEST_SUITE_P(Dbs, ConfigDataTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL), testdb::KindNamer());

// A cache whose read waits until the test lets it go.
class BlockingConfig : public CConfigData {
 public:
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;

 protected:
  bool _ReadConfigFromDB(std::unordered_map<std::string, std::string>&) override {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return release; });
    return true;
  }
};

TEST(ConfigDataConcurrency, ASecondLoadGivesUpAtOnce) {
  BlockingConfig cache;
  std::thread loader([&] { EXPECT_TRUE(cache.Load()); });
  {
    std::unique_lock<std::mutex> lock(cache.m);
    cache.cv.wait(lock, [&] { return cache.entered; });
  }
  EXPECT_FALSE(cache.Load());  // returns while the first load still runs
  // A getter on another thread waits for the running load and then reads its content.
  std::thread getter([&] { EXPECT_EQ(cache.GetString("sX"), ""); });
  {
    std::lock_guard<std::mutex> lock(cache.m);
    cache.release = true;
  }
  cache.cv.notify_all();
  loader.join();
  getter.join();
  EXPECT_TRUE(cache.IsLoaded());
}

}  // namespace
