// Loads the built library the way a caller that resolves it at run time does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "joblog/JobArgs.h"
#include "support/TestDb.h"

namespace {

TEST(JornelLoad, ResolvesVxLogJobAndWritesARow) {
  std::unique_ptr<testdb::TestDb> db;
  HALD_OPEN_TEST_DB(db, testdb::Kind::SQLite, testdb::Content::Current);
  db->BindVarnholt();

  void* lib = dlopen(JORNEL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto fn = reinterpret_cast<VxLogJobFn>(dlsym(lib, "vxLogJob"));
  ASSERT_NE(fn, nullptr) << dlerror();
  // Only the entry point is exported; the database layer inside stays private to the library.
  EXPECT_EQ(dlsym(lib, "_ZN4odbc8Database6OpenExERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEj"), nullptr);

  JobArgs a;
  a.document = "loaded.ps";
  int first = CallLogJob(fn, a);
  int second = CallLogJob(fn, a);
  ASSERT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  auto conn = db->Open();
  ExpectRow(*conn, first, a);
  ExpectRow(*conn, second, a);
  dlclose(lib);
}

}  // namespace
