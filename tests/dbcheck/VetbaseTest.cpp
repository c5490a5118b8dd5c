#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbcheck/Vetbase.h"
#include "db/Schema.h"
#include "platform/odbc/DataSources.h"
#include "platform/odbc/Database.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The library as the installer loads it: by file, with the one export looked up by name.
class Vetbase {
 public:
  Vetbase() {
    handle_ = dlopen(VETBASE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle_) verify_ = reinterpret_cast<int (*)(const char*)>(dlsym(handle_, "VerifyZelDatabase"));
  }
  ~Vetbase() {
    if (handle_) dlclose(handle_);
  }
  bool Loaded() const { return verify_ != nullptr; }
  int Verify(const char* server) const { return verify_(server); }

 private:
  void* handle_ = nullptr;
  int (*verify_)(const char*) = nullptr;
};

class VetbaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's data sources go to a file of this test's own.
    setenv("ODBCINI", dir_.file("odbc.ini").c_str(), 1);
    testutil::WriteFile(dir_.file("odbc.ini"), "");
    ASSERT_TRUE(lib_.Loaded()) << dlerror();
  }
  void TearDown() override { EXPECT_FALSE(odbc::DataSourceExists("_verifyZel")); }
  testutil::TempDir dir_;
  Vetbase lib_;
};

TEST_F(VetbaseTest, ServerNamesThatWouldAddAttributesAreRefused) {
  const char* refused[] = {"db1;Database=postgres", "db1;", "Servername=db2", "{db1}", "db1}", "db1\n", "db\x01",
                           "db1\x7f", ""};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vetbase::IsAcceptableServerName(name));
    EXPECT_EQ(vetbase::BuildConnectString(name, "Varnbase"), "");
    EXPECT_EQ(lib_.Verify(name), 0);
  }
  EXPECT_EQ(lib_.Verify(nullptr), 0);
  EXPECT_FALSE(vetbase::IsAcceptableServerName(std::string(1000, 'h')));
  EXPECT_TRUE(vetbase::IsAcceptableServerName(std::string(900, 'h')));
  // Ports travel as their own attribute, digits only.
  EXPECT_EQ(vetbase::BuildConnectString("db1,5433", "Varnbase"),
            "DRIVER={PostgreSQL Unicode};Servername=db1;Port=5433;Database=Varnbase");
  EXPECT_EQ(vetbase::BuildConnectString("127.0.0.1:5433", "Varnbase"),
            "DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=5433;Database=Varnbase");
  EXPECT_EQ(vetbase::BuildConnectString("db1", "Varnbase"),
            "DRIVER={PostgreSQL Unicode};Servername=db1;Database=Varnbase");
  EXPECT_EQ(vetbase::BuildConnectString("db1,54x", "Varnbase"), "");
  EXPECT_EQ(vetbase::BuildConnectString(",5432", "Varnbase"), "");
}

// PostgreSQL is tried first; SQL Server through FreeTDS only where a site registered that driver,
// and a named instance goes only there.
TEST_F(VetbaseTest, ConnectionsTriedForEachKindOfServerName) {
  const std::string pg = "DRIVER={PostgreSQL Unicode};Servername=db1;Port=1433;Database=Varnbase";
  const std::string tds = "DRIVER={FreeTDS};Server=db1;Port=1433;Database=Varnbase;Trusted_Connection=Yes";
  struct Case {
    const char* server;
    bool tdsRegistered;
    std::vector<std::string> expected;
  } cases[] = {
      {"db1,1433", false, {pg}},
      {"db1,1433", true, {pg, tds}},
      {"db1:1433", true, {pg, tds}},
      {"db1\\SQLEXPRESS", false, {}},
      {"db1\\SQLEXPRESS", true,
       {"DRIVER={FreeTDS};Server=db1\\SQLEXPRESS;Database=Varnbase;Trusted_Connection=Yes"}},
      {"db1;Trusted_Connection=No", true, {}},
      {"db1,14x", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + (c.tdsRegistered ? " with FreeTDS" : ""));
    EXPECT_EQ(vetbase::ConnectStrings(c.server, "Varnbase", c.tdsRegistered), c.expected);
  }
}

// Whether the FreeTDS driver is there is read from unixODBC's driver list.
TEST_F(VetbaseTest, SqlServerDriverIsFoundInTheDriverList) {
  testutil::TempDir sys;
  const char* old = std::getenv("ODBCSYSINI");
  const std::string saved = old ? old : "";
  setenv("ODBCSYSINI", sys.path().c_str(), 1);
  // unixODBC keeps a driver list it has read, so one list a process: the test's own (without
  // FreeTDS) is the other case, in ChecksTheDatabaseOnTheTestCluster.
  testutil::WriteFile(sys.file("odbcinst.ini"),
                      "[PostgreSQL Unicode]\nDriver=/nonexistent/psqlodbcw.so\n[FreeTDS]\nDriver=/nonexistent/libtdsodbc.so\n");
  EXPECT_TRUE(vetbase::SqlServerDriverRegistered());
  // A driver that cannot be loaded makes the check fail, not crash.
  EXPECT_EQ(lib_.Verify("127.0.0.1\\NOINSTANCE"), 0);
  if (old) setenv("ODBCSYSINI", saved.c_str(), 1); else unsetenv("ODBCSYSINI");
}

// The whole round on the test cluster in one test, as it creates and drops "Varnbase" there.
TEST_F(VetbaseTest, ChecksTheDatabaseOnTheTestCluster) {
  if (!testdb::PgConfigured()) {
    if (testdb::PgRequired()) FAIL() << "PostgreSQL test cluster not configured";
    GTEST_SKIP() << "PostgreSQL test cluster not configured";
  }
  const std::string host = Env("HALD_TEST_PGHOST"), port = Env("HALD_TEST_PGPORT");
  const std::string server = host + "," + port;
  ASSERT_FALSE(vetbase::SqlServerDriverRegistered());
  // Credentials as the driver's library finds them.
  setenv("PGUSER", Env("HALD_TEST_PGUSER").c_str(), 1);
  const std::string admin = "DRIVER={PostgreSQL Unicode};Servername=" + host + ";Port=" + port +
                            ";Username=" + Env("HALD_TEST_PGUSER");
  {
    odbc::Database db;
    db.OpenEx(admin + ";Database=postgres");
    db.ExecuteNative("DROP DATABASE IF EXISTS \"Varnbase\"");
  }
  EXPECT_EQ(lib_.Verify(server.c_str()), 0) << "missing database";

  {
    odbc::Database db;
    db.OpenEx(admin + ";Database=postgres");
    db.ExecuteNative("CREATE DATABASE \"Varnbase\"");
  }
  {
    odbc::Database db;
    db.OpenEx(admin + ";Database=Varnbase");
    EXPECT_FALSE(lib_.Verify(server.c_str())) << "no Configuration table yet";
    ApplyDeliveredSchema(db);
    db.ExecuteSQL("DELETE FROM [Configuration]");
  }
  EXPECT_EQ(lib_.Verify(server.c_str()), 1) << "an empty Configuration table is enough";
  EXPECT_EQ(lib_.Verify((host + ":" + port).c_str()), 1);

  // A data source that an older check left behind is gone afterwards, and never used.
  ASSERT_TRUE(odbc::WriteDataSource("_verifyZel", "PostgreSQL Unicode",
                                    {{"Servername", host}, {"Port", port}, {"Database", "Varnbase"}}, false));
  EXPECT_EQ(lib_.Verify("127.0.0.1,1"), 0) << "wrong server";
  EXPECT_FALSE(odbc::DataSourceExists("_verifyZel"));
  EXPECT_EQ(lib_.Verify((server + ";Database=Varnbase").c_str()), 0) << "injected attribute";
  EXPECT_FALSE(vetbase::VerifyDatabase(server, "NoSuchDatabase"));

  odbc::Database db;
  db.OpenEx(admin + ";Database=postgres");
  db.ExecuteNative("DROP DATABASE IF EXISTS \"Varnbase\"");
}

}  // namespace
