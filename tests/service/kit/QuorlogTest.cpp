/*
 * Checks how the service loads an outside debug library, feeds it lines and lets it go, and that
 * logging to the file works without one. A test installs one of two built fakes, logs through
 * DebugLog, CQuorlog or CExceptionInfo, and compares the lines the fake recorded with the expected
 * ones. CQuorlog is one shared instance for the process, so TearDown unloads it to keep a library
 * from carrying over into the next test.
 */
#include "service/kit/CQuorlog.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

#include "service/kit/CExceptionInfo.h"
#include "service/kit/DebugLog.h"
#include "service/kit/KitTestSupport.h"

namespace {

// Puts a built fake library into the service folder under the name the service looks for, loads it,
// and reads back what it received through its own query functions.
class QuorlogTest : public ::testing::Test {
 protected:
  // The copy must be in place before Load looks for it. RTLD_NOLOAD returns a handle only for a
  // library already in the process, so a non-null self_ also proves that Load took this very file.
  void Install(const char* builtLibrary) {
    path_ = env_.dir.file(CQuorlog::kLibraryName);
    std::filesystem::copy_file(builtLibrary, path_);
    initResult_ = CQuorlog::Instance().Load();
    // A reference of the test's own keeps the library readable after the service releases it.
    self_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self_, nullptr);
  }
  void TearDown() override {
    CQuorlog::Instance().Unload();
    if (self_) dlclose(self_);
  }
  // Works only after Install has set self_, and still works after the service has unloaded the
  // library.
  std::vector<std::string> Lines() {
    auto count = reinterpret_cast<int (*)()>(dlsym(self_, "FakeQuorlogLineCount"));
    auto line = reinterpret_cast<int (*)(int, char*, int)>(dlsym(self_, "FakeQuorlogLine"));
    std::vector<std::string> out;
    char buf[2048];
    for (int i = 0; i < count(); ++i) {
      line(i, buf, sizeof buf);
      out.emplace_back(buf);
    }
    return out;
  }
  int InitCalls(int* a, int* b) { return reinterpret_cast<int (*)(int*, int*)>(dlsym(self_, "FakeQuorlogInit"))(a, b); }

  kittest::KitEnvironment env_;
  std::string path_;
  void* self_ = nullptr;
  int initResult_ = -1;
};

TEST_F(QuorlogTest, LibraryGetsTheInitCallAndEveryLineUnexpanded) {
  Install(FAKE_QUORLOG);
  int a = 0, b = 0;
  EXPECT_EQ(InitCalls(&a, &b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 16);
  // The fake's init function returns 7, and Load passes that result on.
  EXPECT_EQ(initResult_, 7);

  // The "%d" comes in as an argument, so the library must receive it as plain text. It gets the
  // tab unchanged, while the file gets a blank.
  DebugLog("  JTH::Run %s\tnext", "100%d");
  DebugLog("second");
  CQuorlog::PrintSysError(5, "OpenPrinter %s", "P1");
  char prefix[32];
  snprintf(prefix, sizeof prefix, "%08X - 14:03:07_042: ", CurrentThreadId());
  std::vector<std::string> expected = {std::string(prefix) + "  JTH::Run 100%d\tnext", std::string(prefix) + "second",
                                       "[5] OpenPrinter P1"};
  EXPECT_EQ(Lines(), expected);
  // The file got the same lines, cleaned.
  auto bytes = testutil::ReadFile(env_.dir.file("haldsvc_Tuesday_1.Log"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            std::string(prefix) + "  JTH::Run 100%d next\r\n" + prefix + "second\r\n");

  // Unload sends three closing lines to the library before letting it go, so the count rises from
  // 3 to 6 and index 3 is the first of them. It stays at 6 afterwards, because later lines go to
  // the file alone.
  CQuorlog::Instance().Unload();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "CQuorlog::~CQuorlog(): QUORLOG.DLL not unloaded.");
  DebugLog("after unload");
  EXPECT_EQ(Lines().size(), 6u);
}

TEST_F(QuorlogTest, ExceptionRecordReportsWhereItWasRaised) {
  Install(FAKE_QUORLOG);
  // Constructing the object is what writes the lines, and they carry no thread or time prefix. An
  // error code adds a second line with the system's text for it; code 0 adds none, and a null file
  // name becomes "unknown module".
  CExceptionInfo withFile(120, "PrinterMonitor.cpp", 5, "OpenPrinter failed");
  CExceptionInfo bare(7, nullptr, 0, nullptr);
  EXPECT_EQ(withFile.m_kind, 2);
  EXPECT_EQ(withFile.m_line, 120u);
  EXPECT_EQ(withFile.m_errorCode, 5u);
  std::vector<std::string> expected = {"CEI(0x00000005): PrinterMonitor.cpp(120): OpenPrinter failed",
                                       "^^^ Access is denied.", "CEI(0x00000000): unknown module, line(7): "};
  EXPECT_EQ(Lines(), expected);
}

// The C library exports a vdprintf of its own; a debug library without one must not be given it.
TEST_F(QuorlogTest, LibraryWithoutVdprintfDoesNotBindTheCLibrarys) {
  Install(FAKE_QUORLOG_NOVD);
  int a = 0, b = 0;
  EXPECT_EQ(InitCalls(&a, &b), 1);
  EXPECT_TRUE(CQuorlog::Instance().IsLoaded());
  // dlsym on a library's handle also searches the libraries it depends on, so a plain lookup would
  // find the C library's function here. vdprintfSysError, which the fake does define, must still
  // be found.
  EXPECT_EQ(CQuorlog::Instance().GetEntryPoint("vdprintf"), nullptr);
  EXPECT_EQ(CQuorlog::Instance().GetEntryPoint("dprintf"), nullptr);
  EXPECT_NE(CQuorlog::Instance().GetEntryPoint("vdprintfSysError"), nullptr);
  DebugLog("file only");
  EXPECT_TRUE(Lines().empty());
  auto bytes = testutil::ReadFile(env_.dir.file("haldsvc_Tuesday_1.Log"));
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("file only\r\n"), std::string::npos);
}

TEST(QuorlogAbsentTest, NoLibraryMeansFileOutputOnly) {
  kittest::KitEnvironment env;
  EXPECT_EQ(CQuorlog::Instance().Load(), 0);
  EXPECT_FALSE(CQuorlog::Instance().IsLoaded());
  // With no library loaded this line has no receiver, and the call must simply return.
  CQuorlog::Print("dropped %d", 1);
  DebugLog("still logged");
  auto bytes = testutil::ReadFile(env.dir.file("haldsvc_Tuesday_1.Log"));
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("still logged\r\n"), std::string::npos);
}

}  // namespace
