/*
 * Checks CRegistry against a store kept in files under a temporary folder, to which SetUp points
 * the machine and user roots through environment variables. The calls build on each other: Connect
 * picks the root, Create or Open makes a key the current one, and the value and sub-key calls then
 * work on that key. A failed call returns FALSE and leaves its reason in GetErrorCode. Several
 * tests read back through a second object, so they see what was stored and not what the writer
 * remembers.
 */
#include "service/kit/CRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <functional>

#include "service/kit/ServiceUtil.h"
#include "support/TestUtil.h"

namespace {

class RegistryClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("machine").c_str(), 1);
    setenv("HALD_REGISTRY_USER_DIR", dir_.file("user").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HALD_REGISTRY_MACHINE_DIR");
    unsetenv("HALD_REGISTRY_USER_DIR");
  }
  testutil::TempDir dir_;
};

TEST_F(RegistryClassTest, ConnectNamesTheRootAndRefusesRemoteUserKeys) {
  CRegistry reg;
  CString text;
  // The user root cannot be opened on another computer. The refusal leaves the object unconnected,
  // which is why the name is empty and Create fails with 6 as well.
  EXPECT_FALSE(reg.Connect(HKEY_CURRENT_USER, "PRN01"));
  EXPECT_EQ(reg.GetErrorCode(), 6u);
  reg.GetRegistryName(text);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(reg.Create("Software\\X"));  // still not connected
  EXPECT_EQ(reg.GetErrorCode(), 6u);

  // The machine root with another computer's name fails differently, with 50, the not supported
  // error.
  EXPECT_FALSE(reg.Connect(HKEY_LOCAL_MACHINE, "\\\\FARAWAY"));
  EXPECT_EQ(reg.GetErrorCode(), 50u);

  ASSERT_TRUE(reg.Connect(HKEY_LOCAL_MACHINE));
  reg.GetRegistryName(text);
  EXPECT_EQ(text, "HKEY_LOCAL_MACHINE");
  reg.GetComputerName(text);
  EXPECT_EQ(text, GetComputerNameString(0));
  // Connecting again without Close replaces the root.
  ASSERT_TRUE(reg.Connect(HKEY_CURRENT_USER));
  reg.GetRegistryName(text);
  EXPECT_EQ(text, "HKEY_CURRENT_USER");
  EXPECT_STREQ(reg.GetRuntimeClass()->m_lpszClassName, "CRegistry");
  EXPECT_TRUE(reg.Close());
  reg.GetRegistryName(text);
  EXPECT_EQ(text, "");
}

TEST_F(RegistryClassTest, ValuesOfEveryKindRoundTrip) {
  CRegistry reg;
  ASSERT_TRUE(reg.Connect(HKEY_CURRENT_USER));
  DWORD disposition = 0;
  ASSERT_TRUE(reg.Create("Software\\Brayfield\\Varnholt\\Settings", nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, &disposition));
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_TRUE(reg.SetValue("Text", CString("hello")));
  // The highest bit is set, so a value that went through a signed number on the way would show.
  ASSERT_TRUE(reg.SetValue("Number", DWORD{0xDEADBEEF}));
  ASSERT_TRUE(reg.SetValue("List", CStringArray{"a", "bc", "def"}));
  ASSERT_TRUE(reg.SetValue("Empty", CStringArray{}));
  ASSERT_TRUE(reg.SetValue("Bytes", CByteArray{0, 1, 2, 255}));
  ASSERT_TRUE(reg.SetValue("NoBytes", CByteArray{}));

  CRegistry again;
  ASSERT_TRUE(again.Connect(HKEY_CURRENT_USER));
  // Key and value names are matched without regard to case, here and in the reads below.
  ASSERT_TRUE(again.Open("software\\brayfield\\varnholt\\SETTINGS"));
  EXPECT_EQ(again.GetNumberOfValues(), 6u);
  EXPECT_EQ(again.GetNumberOfSubkeys(), 0u);
  CString text;
  DWORD number = 0;
  // Starts filled to show that a read replaces the list and does not append to it. The later read
  // of "Empty" likewise has to clear three entries.
  CStringArray list{"stale"};
  CByteArray bytes;
  EXPECT_TRUE(again.GetValue("TEXT", text));
  EXPECT_EQ(text, "hello");
  EXPECT_TRUE(again.GetValue("number", number));
  EXPECT_EQ(number, 0xDEADBEEFu);
  EXPECT_TRUE(again.GetValue("List", list));
  EXPECT_EQ(list, (CStringArray{"a", "bc", "def"}));
  EXPECT_TRUE(again.GetValue("Empty", list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(again.GetValue("Bytes", bytes));
  EXPECT_EQ(bytes, (CByteArray{0, 1, 2, 255}));
  EXPECT_TRUE(again.GetValue("NoBytes", bytes));
  EXPECT_TRUE(bytes.empty());

  // An empty list is stored as one NUL.
  DWORD type = 0, size = 0;
  // A null buffer asks for the type and size alone.
  EXPECT_TRUE(again.QueryValue("Empty", &type, nullptr, &size));
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(size, 1u);

  // A value that grew after the key was opened is still read whole.
  ASSERT_TRUE(reg.SetValue("Bytes", CByteArray(300, 7)));
  EXPECT_TRUE(again.GetValue("Bytes", bytes));
  EXPECT_EQ(bytes, CByteArray(300, 7));
  std::string longText(5000, 'q');
  ASSERT_TRUE(reg.SetValue("Text", longText));
  EXPECT_TRUE(again.GetValue("Text", text));
  EXPECT_EQ(text, longText);
}

TEST_F(RegistryClassTest, MultiStringWithoutItsEndIsNotReadPast) {
  CRegistry reg;
  ASSERT_TRUE(reg.Connect(HKEY_LOCAL_MACHINE));
  ASSERT_TRUE(reg.Create("Software\\Odd"));
  // Neither the last string nor the list has its closing NUL. The stored length of 5 has to end
  // the reading: "ab" stops at the NUL, "cd" at the end of the data.
  const BYTE unterminated[] = {'a', 'b', 0, 'c', 'd'};
  ASSERT_TRUE(reg.SetValue("List", REG_MULTI_SZ, unterminated, sizeof unterminated));
  ASSERT_TRUE(reg.Open("Software\\Odd"));
  CStringArray list;
  EXPECT_TRUE(reg.GetStringArrayValue("List", list));
  EXPECT_EQ(list, (CStringArray{"ab", "cd"}));
  // The same rule for a single string: two bytes without a NUL give "xy".
  const BYTE text[] = {'x', 'y'};
  ASSERT_TRUE(reg.SetValue("Text", REG_SZ, text, sizeof text));
  CString value;
  EXPECT_TRUE(reg.GetStringValue("Text", value));
  EXPECT_EQ(value, "xy");
}

TEST_F(RegistryClassTest, DeleteKeyRemovesWholeTrees) {
  CRegistry reg;
  ASSERT_TRUE(reg.Connect(HKEY_LOCAL_MACHINE));
  // A has siblings on two levels and a branch three keys deep, so deleting it takes a full walk.
  // Keep is there to show that the walk stays inside its branch.
  for (const char* path : {"Top\\A\\B\\C\\D", "Top\\A\\B\\E", "Top\\A\\F", "Top\\G\\H", "Top\\Keep"}) ASSERT_TRUE(reg.Create(path));

  ASSERT_TRUE(reg.Open("Top"));
  EXPECT_TRUE(reg.DeleteKey("a"));  // a sub-key of the open key, with all below it
  EXPECT_EQ(reg.GetErrorCode(), 0u);
  CRegistry check;
  ASSERT_TRUE(check.Connect(HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(check.Open("Top\\A"));
  EXPECT_EQ(check.GetErrorCode(), 2u);

  // A path: the last part goes, the part before stays and becomes the open key.
  EXPECT_TRUE(reg.DeleteKey("Top\\G"));
  CString name;
  reg.GetKeyName(name);
  EXPECT_EQ(name, "Top");
  ASSERT_TRUE(check.Open("Top"));
  // A and G are gone with all they held, which leaves Keep alone.
  EXPECT_EQ(check.GetNumberOfSubkeys(), 1u);
  CString sub, cls;
  ASSERT_TRUE(check.EnumerateKeys(0, sub, cls));
  EXPECT_EQ(sub, "Keep");

  EXPECT_FALSE(reg.DeleteKey("Missing"));
  EXPECT_EQ(reg.GetErrorCode(), 2u);
  // A path whose first part is missing fails and keeps the key name.
  EXPECT_FALSE(reg.DeleteKey("Nowhere\\Keep"));
  EXPECT_EQ(reg.GetErrorCode(), 2u);
  reg.GetKeyName(name);
  EXPECT_EQ(name, "Top");
}

// When a sub-key cannot be deleted, the walk stops with that error instead of trying it for ever.
TEST_F(RegistryClassTest, UndeletableTreeFailsInsteadOfLooping) {
  CRegistry reg;
  ASSERT_TRUE(reg.Connect(HKEY_LOCAL_MACHINE));
  ASSERT_TRUE(reg.Create("Top\\A\\B"));
  ASSERT_TRUE(reg.Open("Top"));
  // A folder where the store puts its temporary file makes every write fail.
  std::filesystem::create_directory(dir_.file("machine/machine.reg.tmp." + std::to_string(getpid())));
  EXPECT_FALSE(reg.DeleteKey("A"));
  EXPECT_EQ(reg.GetErrorCode(), 5u);
  EXPECT_TRUE(reg.Open("Top\\A\\B"));
}

TEST_F(RegistryClassTest, ErrorNumbers) {
  CRegistry reg;
  ASSERT_TRUE(reg.Connect(HKEY_LOCAL_MACHINE));
  ASSERT_TRUE(reg.Create("Software\\E"));
  ASSERT_TRUE(reg.SetValue("Number", DWORD{1}));
  // Eight bytes do not fit the four of a DWORD, so reading this value as a number gives 234, more
  // data.
  ASSERT_TRUE(reg.SetValue("Long", CByteArray(8, 1)));
  CString text = "old";
  DWORD number = 0;
  CByteArray bytes;
  // The cases share one object and its open key, and each sets the error anew. 87 stands for an
  // invalid parameter, 2 for not found, 50 for not supported and 259 for no more items; the key
  // has no sub-keys, so index 0 is already past the end.
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"GetValue no name", [&] { return reg.GetValue(nullptr, text); }, 87},
      {"SetValue no name", [&] { return reg.SetValue(nullptr, DWORD{1}); }, 87},
      {"SetValue no data", [&] { return reg.SetValue("x", REG_BINARY, nullptr, 0); }, 87},
      {"DeleteKey no name", [&] { return reg.DeleteKey(nullptr); }, 87},
      {"DeleteValue missing", [&] { return reg.DeleteValue("Missing"); }, 2},
      {"GetString missing", [&] { return reg.GetStringValue("Missing", text); }, 2},
      {"GetDword too long", [&] { return reg.GetDoubleWordValue("Long", number); }, 234},
      {"Enumerate past end", [&] { CString n, c; return reg.EnumerateKeys(0, n, c); }, 259},
      {"Load", [&] { return reg.Load("Hive", "/tmp/hive"); }, 50},
      {"Save", [&] { return reg.Save("/tmp/hive"); }, 50},
      {"UnLoad", [&] { return reg.UnLoad("Hive"); }, 50},
      {"Open no name", [&] { return reg.Open(nullptr); }, 87},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(reg.GetErrorCode(), c.error) << c.what;
  }
  EXPECT_TRUE(text.empty());  // a failed string read empties the text
  // None of the failures, the refused Open included, has closed the key, and a call that succeeds
  // sets the error back to 0.
  EXPECT_TRUE(reg.GetDoubleWordValue("Number", number));
  EXPECT_EQ(reg.GetErrorCode(), 0u);
  EXPECT_TRUE(reg.Flush());
}

}  // namespace
