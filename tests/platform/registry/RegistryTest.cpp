/*
 * Runs the registry calls against hive files in a temporary folder that the fixture names through
 * two environment variables, so each test works on its own machine and user hives. Most tests
 * write through one handle, then read back through another handle or another spelling, and check
 * the error number each call returns. Three tests also look behind the calls: one plants a damaged
 * hive file, one compares the file's bytes while a batch is open, and one lists the folder after
 * two processes have written to it at once.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/TestUtil.h"

using namespace platform;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the first registry call already finds both directories. Neither
  // folder is created here, which is why a test that plants a hive file has to make the machine
  // folder first.
  void SetUp() override {
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("machine").c_str(), 1);
    setenv("HALD_REGISTRY_USER_DIR", dir_.file("user").c_str(), 1);
  }
  // dir_ is destroyed with the fixture, after this runs, so the variables are cleared before the
  // folder they name goes away.
  void TearDown() override {
    unsetenv("HALD_REGISTRY_MACHINE_DIR");
    unsetenv("HALD_REGISTRY_USER_DIR");
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one. A failed create is therefore reported and the test goes on,
  // normally with key 0. The caller closes the returned key.
  static HKEY Create(HKEY parent, const char* path) {
    HKEY key = 0;
    EXPECT_EQ(RegCreateKey(parent, path, "", &key, nullptr), kErrorSuccess) << path;
    return key;
  }
  static std::string QueryString(HKEY key, const char* name) {
    char buf[256] = {};
    DWORD size = sizeof buf;
    DWORD type = 0;
    if (RegQueryValue(key, name, &type, reinterpret_cast<std::uint8_t*>(buf), &size) != kErrorSuccess) return "<none>";
    return std::string(buf, size ? size - 1 : 0);
  }
  // Stores the closing zero as part of the data, so "hello" takes 6 bytes, which is the size
  // ErrorNumbers expects to be asked for.
  static DWORD SetString(HKEY key, const char* name, const std::string& text) {
    return RegSetValue(key, name, kRegSz, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
  }

  testutil::TempDir dir_;
};

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  HKEY key = Create(kHKeyCurrentUser, "Software\\Brayfield\\Varnholt\\Settings");
  DWORD disposition = 0;
  HKEY again = 0;
  // The path differs from the first only in case, so it must open the existing key; the
  // disposition tells this apart from a second key being created.
  ASSERT_EQ(RegCreateKey(kHKeyCurrentUser, "SOFTWARE\\brayfield\\VARNHOLT\\settings", "", &again, &disposition), 0u);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  ASSERT_EQ(SetString(key, "ShowGroupDefaults", "1"), 0u);
  EXPECT_EQ(QueryString(again, "SHOWGROUPDEFAULTS"), "1");
  // A second write under another spelling replaces the value instead of adding one.
  ASSERT_EQ(SetString(again, "showgroupdefaults", "0"), 0u);
  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKey(key, &info), 0u);
  EXPECT_EQ(info.values, 1u);
  std::string name;
  // The value still carries the spelling of its first write; the later write changed the data and
  // not the name.
  ASSERT_EQ(RegEnumValue(key, 0, &name, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(name, "ShowGroupDefaults");

  HKEY parent = 0;
  ASSERT_EQ(RegOpenKey(kHKeyCurrentUser, "software\\BRAYFIELD", &parent), 0u);
  // Enumeration covers direct children only. Settings lies one level deeper, so index 1 is already
  // past the end.
  ASSERT_EQ(RegEnumKey(parent, 0, &name, nullptr, nullptr), 0u);
  EXPECT_EQ(name, "Varnholt");
  EXPECT_EQ(RegEnumKey(parent, 1, &name, nullptr, nullptr), kErrorNoMoreItems);
  for (HKEY k : {key, again, parent}) EXPECT_EQ(RegCloseKey(k), 0u);

  // The user hive sits in its own folder, apart from the machine hive.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("user/user.reg")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("machine/machine.reg")));
}

TEST_F(RegistryTest, EveryValueTypeSurvivesTheFile) {
  HKEY key = Create(kHKeyLocalMachine, "SYSTEM\\Types");
  // The data holds bytes that could upset a line-based text file with tab-separated fields: tabs,
  // line ends, percent signs, zeros inside the data, and no data at all. A tab and a percent sign
  // also appear in a value name.
  struct Case {
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"Sz", kRegSz, {'a', 'b', 0}},
      {"Expand", kRegExpandSz, {'%', 'X', '%', '\t', '\n', 0}},
      {"Dword", kRegDword, {0x78, 0x56, 0x34, 0x12}},
      {"Multi", kRegMultiSz, {'a', 0, 'b', 'c', 0, 0}},
      {"EmptyMulti", kRegMultiSz, {0}},
      {"Binary", kRegBinary, {0, 255, 10, 13, 37}},
      {"", kRegSz, {'d', 0}},  // the key's default value
      {"tab\tand%percent", kRegBinary, {}},
  };
  // The last case has an empty vector, whose data() may be null, so a write of length 0 must be
  // accepted.
  for (const auto& c : cases) ASSERT_EQ(RegSetValue(key, c.name, c.type, c.data.data(), c.data.size()), 0u);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKey(kHKeyLocalMachine, "system\\types", &key), 0u);
  for (const auto& c : cases) {
    std::uint8_t buf[64];
    // Both are set anew for each case: the call replaces size with the length it found, and a type
    // left at 99 would show that the call never wrote it.
    DWORD size = sizeof buf, type = 99;
    ASSERT_EQ(RegQueryValue(key, c.name, &type, buf, &size), 0u) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + size), c.data) << c.name;
  }
  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKey(key, &info), 0u);
  EXPECT_EQ(info.values, std::size(cases));
  // Expand and Multi are the longest values, with 6 bytes each including their zeros. The longest
  // name counts 15 characters as the caller gave it, so any escaping in the file must not show in
  // the length.
  EXPECT_EQ(info.maxValueLen, 6u);
  EXPECT_EQ(info.maxValueNameLen, std::strlen("tab\tand%percent"));
  RegCloseKey(key);
}

TEST_F(RegistryTest, ErrorNumbers) {
  HKEY key = Create(kHKeyLocalMachine, "Software\\Errors");
  ASSERT_EQ(SetString(key, "Text", "hello"), 0u);
  HKEY child = Create(key, "Child");
  HKEY out = 0;
  std::uint8_t small[2];
  DWORD size = sizeof small;

  EXPECT_EQ(RegOpenKey(kHKeyLocalMachine, "Software\\Missing", &out), kErrorFileNotFound);
  EXPECT_EQ(RegQueryValue(key, "Missing", nullptr, nullptr, nullptr), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteValue(key, "Missing"), kErrorFileNotFound);
  EXPECT_EQ(RegQueryValue(0x12345, "Text", nullptr, nullptr, nullptr), kErrorInvalidHandle);
  EXPECT_EQ(RegCloseKey(0x12345), kErrorInvalidHandle);
  // The literal holds two backslashes in a row, which makes an empty key name in the middle of the
  // path.
  EXPECT_EQ(RegOpenKey(kHKeyLocalMachine, "Software\\\\Errors", &out), kErrorInvalidParameter);
  EXPECT_EQ(RegCreateKey(kHKeyLocalMachine, std::string(256, 'k'), "", &out, nullptr), kErrorInvalidParameter);
  // A buffer without a size is refused outright. With a size that is too small, the next call
  // fails in another way and puts the needed length into size.
  EXPECT_EQ(RegQueryValue(key, "Text", nullptr, small, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(RegQueryValue(key, "Text", nullptr, small, &size), kErrorMoreData);
  EXPECT_EQ(size, 6u);  // the room the value needs
  EXPECT_EQ(RegDeleteKey(kHKeyLocalMachine, "Software"), kErrorAccessDenied);  // has sub-keys
  EXPECT_EQ(RegEnumValue(key, 1, nullptr, nullptr, nullptr, nullptr), kErrorNoMoreItems);
  EXPECT_EQ(RegConnectRegistry("\\\\FARAWAY", kHKeyLocalMachine, &out), kErrorNotSupported);
  EXPECT_EQ(RegLoadKey(kHKeyUsers, "Hive", "/tmp/hive"), kErrorNotSupported);
  EXPECT_EQ(RegSaveKey(key, "/tmp/hive"), kErrorNotSupported);

  // A handle whose key was deleted underneath it is stale, not silently recreated.
  ASSERT_EQ(RegDeleteKey(key, "CHILD"), 0u);
  // The handle was opened as "Child" and the key deleted as "CHILD". The write must fail, and the
  // open that follows shows that it did not bring the key back.
  EXPECT_EQ(SetString(child, "x", "y"), kErrorKeyDeleted);
  EXPECT_EQ(RegOpenKey(kHKeyLocalMachine, "Software\\Errors\\Child", &out), kErrorFileNotFound);

  // A null machine name means the local one, so the key it yields can be used as a parent like the
  // predefined key, unlike the named machine refused above.
  ASSERT_EQ(RegConnectRegistry(nullptr, kHKeyLocalMachine, &out), 0u);
  HKEY viaConnect = 0;
  EXPECT_EQ(RegOpenKey(out, "software\\errors", &viaConnect), 0u);
  for (HKEY k : {key, child, out, viaConnect}) RegCloseKey(k);
}

TEST_F(RegistryTest, ClassesRootLivesInTheMachineHive) {
  HKEY key = Create(kHKeyClassesRoot, ".spl");
  ASSERT_EQ(SetString(key, "", "SpoolFile"), 0u);
  HKEY same = 0;
  ASSERT_EQ(RegOpenKey(kHKeyLocalMachine, "Software\\Classes\\.SPL", &same), 0u);
  EXPECT_EQ(QueryString(same, ""), "SpoolFile");
  RegCloseKey(key);
  RegCloseKey(same);
}

TEST_F(RegistryTest, DamagedLinesCostOnlyThemselves) {
  std::filesystem::create_directories(dir_.file("machine"));
  // Each V line belongs to the K line before it, and its last field is hex: 6F6B00 is "ok" with
  // its zero. The value 6F6 has an odd number of digits and ZZ is not hex. The key line for A, two
  // backslashes and B has an empty name in it, so it is dropped.
  testutil::WriteFile(dir_.file("machine/machine.reg"),
                      "HALDREG1\nK\tA\t\t0\nV\tgood\t1\t6F6B00\nV\tbad\t1\t6F6\nV\tworse\t1\tZZ\ngarbage line\n"
                      "K\tA\\\\B\t\t0\nV\tlost\t1\t00\nK\tA\\C\t\t0\n");
  HKEY key = 0;
  ASSERT_EQ(RegOpenKey(kHKeyLocalMachine, "A", &key), 0u);
  EXPECT_EQ(QueryString(key, "good"), "ok");
  EXPECT_EQ(QueryString(key, "bad"), "<none>");
  EXPECT_EQ(QueryString(key, "worse"), "<none>");
  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKey(key, &info), 0u);
  // Only C counts as a sub-key. The value "lost" goes with its dropped key line and does not fall
  // to A, which leaves "good" as the one value.
  EXPECT_EQ(info.subKeys, 1u);
  EXPECT_EQ(info.values, 1u);
  RegCloseKey(key);
}

// Two processes each add their own values and keys to one key at the same time: every write of
// both is there afterwards, and no temporary file is left behind.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  // Keep this a multiple of 10. Each process makes a sub-key at i = 0, 10 and so on up to 50, so
  // 60 writes give 6 each and 12 in all, as 2 * 60 / 10 expects.
  constexpr int kWrites = 60;
  HKEY key = Create(kHKeyLocalMachine, "Software\\Shared");
  RegCloseKey(key);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY k = 0;
      // A failed gtest check in the child would not reach the parent's results, so failures gather
      // in this flag and travel back as the exit status.
      int bad = RegOpenKey(kHKeyLocalMachine, "Software\\Shared", &k) != 0;
      for (int i = 0; i < kWrites && !bad; ++i) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        bad |= SetString(k, name.c_str(), name) != 0;
        HKEY sub = 0;
        if (i % 10 == 0) bad |= RegCreateKey(k, name, "", &sub, nullptr) != 0 || RegCloseKey(sub) != 0;
      }
      // Ends the child here without running destructors or exit handlers. Otherwise it would go on
      // with the rest of the test and could remove the temporary folder its parent still uses.
      _exit(bad);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(RegOpenKey(kHKeyLocalMachine, "Software\\Shared", &key), 0u);
  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKey(key, &info), 0u);
  EXPECT_EQ(info.values, 2u * kWrites);
  EXPECT_EQ(info.subKeys, 2u * kWrites / 10);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kWrites; ++i) {
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      EXPECT_EQ(QueryString(key, name.c_str()), name);
    }
  RegCloseKey(key);
  std::set<std::string> files;
  // The lock file is expected to stay beside the hive; any third name would be a leftover.
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("machine")))
    files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"machine.reg", "machine.reg.lock"}));
}

// A batch: its reads see its writes at once; the file changes only when the outermost batch ends,
// and then holds the batch's changes together with what another writer did meanwhile.
TEST_F(RegistryTest, ABatchWritesItsChangesAtItsEndAndKeepsOtherWritersChanges) {
  HKEY key = Create(kHKeyCurrentUser, "Software\\Varnholt");
  ASSERT_EQ(SetString(key, "Kept", "before"), 0u);
  const std::vector<std::uint8_t> before = testutil::ReadFile(dir_.file("user/user.reg"));
  std::string otherWrote;
  {
    RegBatch batch;
    ASSERT_EQ(SetString(key, "Layout", "new"), 0u);
    ASSERT_EQ(RegDeleteValue(key, "Kept"), 0u);
    HKEY section = Create(key, "Bar0");
    ASSERT_EQ(SetString(section, "Title", "Tools"), 0u);
    {
      // Its Commit reports success, yet the file comparison below still finds the old bytes,
      // because only the outer batch writes.
      RegBatch inner;  // joins the outer batch
      ASSERT_EQ(SetString(section, "Buttons", "3"), 0u);
      EXPECT_EQ(inner.Commit(), 0u);
    }
    EXPECT_EQ(QueryString(section, "Buttons"), "3");
    EXPECT_EQ(QueryString(key, "Kept"), "<none>");
    EXPECT_EQ(testutil::ReadFile(dir_.file("user/user.reg")), before);
    // Another thread writes the file directly meanwhile.
    std::thread other([&] {
      // The thread opens its own handle and has no batch of its own. What it reads back is kept in
      // otherWrote and checked after the join.
      HKEY k = 0;
      if (RegOpenKey(kHKeyCurrentUser, "Software\\Varnholt", &k) == 0) {
        SetString(k, "Other", "theirs");
        otherWrote = QueryString(k, "Other");
        RegCloseKey(k);
      }
    });
    // Joining before Commit makes sure the other write is already in the file when the batch ends,
    // so the batch has to merge with it.
    other.join();
    RegCloseKey(section);
    EXPECT_EQ(batch.Commit(), 0u);
  }
  EXPECT_EQ(otherWrote, "theirs");
  EXPECT_EQ(QueryString(key, "Layout"), "new");
  // The file the other thread wrote still held "Kept", so the batch must apply its deletion to
  // that newer content and not merely add its own values.
  EXPECT_EQ(QueryString(key, "Kept"), "<none>");
  EXPECT_EQ(QueryString(key, "Other"), "theirs");
  HKEY section = 0;
  ASSERT_EQ(RegOpenKey(key, "bar0", &section), 0u);
  EXPECT_EQ(QueryString(section, "Title"), "Tools");
  EXPECT_EQ(QueryString(section, "Buttons"), "3");
  RegCloseKey(section);
  RegCloseKey(key);
}

}  // namespace
