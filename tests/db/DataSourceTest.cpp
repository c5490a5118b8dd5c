// Registers the data source in private ODBC configuration files: this program sets ODBCSYSINI
// and ODBCINI itself before any ODBC call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/CConfigSet.h"
#include "db/CPrintServersSet.h"
#include "db/CPrintersSet.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DataSources.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Driver definitions come from the run's own configuration (scripts/test) or the machine's.
    const char* sys = std::getenv("ODBCSYSINI");
    std::string drivers = std::string(sys ? sys : "/etc") + "/odbcinst.ini";
    testutil::WriteFile(dir_.file("odbcinst.ini"), ReadAll(drivers));
    testutil::WriteFile(dir_.file("odbc.ini"), "");
    testutil::WriteFile(dir_.file("user.ini"), "");
    setenv("ODBCSYSINI", dir_.path().c_str(), 1);
    setenv("ODBCINI", dir_.file("user.ini").c_str(), 1);
  }
  testutil::TempDir dir_;
};

TEST_F(DataSourceTest, CreatesTheSystemDataSourceAndANewDatabase) {
  std::string file = dir_.file("varnholt.db");
  EXPECT_FALSE(odbc::DataSourceExists("Varnholt"));
  ASSERT_TRUE(CreateDataSource(file));
  EXPECT_TRUE(odbc::DataSourceExists("Varnholt"));
  EXPECT_EQ(odbc::ReadDataSourceEntry("Varnholt", "Database"), file);
  EXPECT_EQ(odbc::ReadDataSourceEntry("Varnholt", "Driver"), "SQLite3");
  EXPECT_NE(ReadAll(dir_.file("odbc.ini")).find("[Varnholt]"), std::string::npos);
  EXPECT_EQ(ReadAll(dir_.file("user.ini")).find("[Varnholt]"), std::string::npos);

  // "DSN=Varnholt" opens the new database, which has the delivered tables.
  odbc::Database db;
  ASSERT_TRUE(db.OpenEx("DSN=Varnholt"));
  CPrintersSet p(&db, 17);
  p.Open();
  EXPECT_EQ(p.m_Printer, "DefaultPrinter");

  // An existing database keeps its content when the data source is made again.
  db.ExecuteSQL("INSERT INTO Configuration VALUES ('sKeep','me')");
  db.Close();
  ASSERT_TRUE(CreateDataSource(file));
  ASSERT_TRUE(db.OpenEx("DSN=Varnholt"));
  CConfigSet c(&db);
  c.Open();
  EXPECT_EQ(c.m_Data, "me");
}

TEST_F(DataSourceTest, FallsBackToTheUserWhenTheSystemFileCannotBeWritten) {
  // A system odbc.ini that cannot be written, even by root: a folder in its place.
  std::filesystem::remove(dir_.file("odbc.ini"));
  std::filesystem::create_directory(dir_.file("odbc.ini"));
  odbc::DsnScope scope = odbc::DsnScope::System;
  ASSERT_TRUE(CreateDataSource(dir_.file("user.db"), &scope));
  EXPECT_EQ(scope, odbc::DsnScope::User);
  EXPECT_NE(ReadAll(dir_.file("user.ini")).find("[Varnholt]"), std::string::npos);
}

// A database file that is missing (a mistyped path, a file moved away) fails every program's open
// and is never made anew, empty, by the open; making the data source is what creates it.
TEST_F(DataSourceTest, AMissingDatabaseFileIsNotCreatedByAnOpen) {
  std::string file = dir_.file("varnholt.db");
  ASSERT_TRUE(CreateDataSource(file));
  std::filesystem::remove(file);
  for (const char* connect : {"DSN=Varnholt", "ODBC;DSN=Varnholt", "DSN=Varnholt;Timeout=100"}) {
    SCOPED_TRACE(connect);
    odbc::Database db;
    EXPECT_THROW(db.OpenEx(connect), odbc::DbException);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  ASSERT_TRUE(CreateDataSource(file));
  odbc::Database db;
  EXPECT_TRUE(db.OpenEx("DSN=Varnholt"));
  EXPECT_EQ(db.GetConnect(), "ODBC;DSN=Varnholt");  // what the caller gave, to open again with
}

TEST_F(DataSourceTest, AFileThatIsNotADatabaseFails) {
  std::string file = dir_.file("junk.db");
  testutil::WriteFile(file, std::string(4096, 'x'));
  ASSERT_TRUE(CreateDataSource(file));  // the registration works; the file is not touched
  odbc::Database db;
  bool opened = false;
  try {
    opened = db.OpenEx("DSN=Varnholt");
    CConfigSet c(&db);
    c.Open();
    ADD_FAILURE() << "read a table from a non-database file";
  } catch (const odbc::DbException&) {
  }
  (void)opened;
  EXPECT_EQ(ReadAll(file), std::string(4096, 'x'));
}

}  // namespace

namespace {

class BindVarnholtTest : public ::testing::TestWithParam<testdb::Kind> {};

// Programs open "DSN=Varnholt"; a test database can stand behind that name.
TEST_P(BindVarnholtTest, ProgramsReachTheTestDatabaseThroughTheDataSource) {
  std::unique_ptr<testdb::TestDb> db;
  HALD_OPEN_TEST_DB(db, GetParam(), testdb::Content::Delivered);
  db->BindVarnholt();
  odbc::Database varnholt;
  varnholt.OpenEx("DSN=Varnholt");
  EXPECT_EQ(varnholt.GetDialect(), GetParam() == testdb::Kind::SQLite ? odbc::Dialect::SQLite : odbc::Dialect::PostgreSQL);
  {
    CPrintServersSet set(&varnholt, 3);
    set.Open();
    set.AddNew();
    set.m_ServerName = "BOUND";
    set.m_Master = 1;
    set.Update();
  }
  // The row is in the test database itself.
  auto direct = db->Open();
  CPrintServersSet set(direct.get(), 3);
  set.Open();
  bool found = false;
  for (; !set.IsEOF(); set.MoveNext()) found |= set.m_ServerName == "BOUND";
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BindVarnholtTest, ::testing::Values(testdb::Kind::SQLite, testdb::Kind::PostgreSQL),
                         testdb::KindNamer());

}  // namespace
