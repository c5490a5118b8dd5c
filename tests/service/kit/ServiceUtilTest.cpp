/*
 * Checks small text and path helpers: host name, file name trimming, owned strings, module paths
 * and the folder for service files. Expected values for the host and the running program come
 * straight from the system, through gethostname and /proc/self/exe, so the helpers are not
 * compared with themselves. The folder setting outlives a single call, so its test clears it at
 * the end and checks that the default is back.
 */
#include "service/kit/ServiceUtil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "service/kit/CModulePath.h"
#include "service/kit/ServiceFolder.h"

namespace {

std::string ExpectedComputerName() {
  // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
  // short.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name(host);
  // Without a dot, find gives npos and the whole name stays; node7.lan ends up as NODE7.
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

TEST(ServiceUtilTest, ComputerNameWithAndWithoutBackslashes) {
  char buffer[262];
  // Filling with Z exposes a missing terminator, as leftovers would show up in the compared
  // string.
  memset(buffer, 'Z', sizeof buffer);
  ASSERT_EQ(GetComputerNameText(buffer, 1), 0);
  EXPECT_EQ(std::string(buffer), "\\\\" + ExpectedComputerName());
  ASSERT_EQ(GetComputerNameText(buffer, 0), 0);
  EXPECT_EQ(std::string(buffer), ExpectedComputerName());
  EXPECT_EQ(GetComputerNameString(1), "\\\\" + ExpectedComputerName());
  EXPECT_EQ(GetComputerNameText(nullptr, 0), kHrFail);
}

TEST(ServiceUtilTest, FileNameTrims) {
  struct Case {
    const char* text;
    const char* namePart;
    const char* stripped;
  } cases[] = {
      {"D:\\spool\\00012.SPL", "00012.SPL", "D:\\spool\\00012"},
      {"/var/spool/cups/d00012-001", "d00012-001", "/var/spool/cups/d00012-001"},
      {"archive.tar.gz", "archive.tar.gz", "archive"},
      {"folder\\", "", "folder\\"},
      {".hidden", ".hidden", ""},
  };
  // Stripping cuts at the first dot, so archive.tar.gz gives archive and not archive.tar; a text
  // without a dot stays whole. A null output pointer means that the input buffer itself is
  // changed.
  for (const auto& c : cases) {
    char out[64] = "untouched";
    GetFileNamePart(const_cast<char*>(std::string(c.text).c_str()), out);
    EXPECT_STREQ(out, c.namePart) << c.text;
    char inPlace[64];
    strcpy(inPlace, c.text);
    GetFileNamePart(inPlace, nullptr);
    EXPECT_STREQ(inPlace, c.namePart) << c.text;
    strcpy(inPlace, c.text);
    EXPECT_EQ(StripExtension(inPlace, nullptr), 0);
    EXPECT_STREQ(inPlace, c.stripped) << c.text;
  }
  char empty[1] = "";
  char out[16] = "untouched";
  GetFileNamePart(empty, out);
  EXPECT_STREQ(out, "untouched");
}

TEST(ServiceUtilTest, OwnedStringIsAnIndependentCopy) {
  char* owned = nullptr;
  char source[] = "first";
  EXPECT_EQ(SetOwnedString(&owned, source), 0);
  // Changing the source afterwards proves that the text was copied and not just pointed to.
  source[0] = 'X';
  EXPECT_STREQ(owned, "first");
  EXPECT_EQ(SetOwnedString(&owned, "second"), 0);
  EXPECT_STREQ(owned, "second");
  EXPECT_EQ(SetOwnedString(&owned, nullptr), 1);
  EXPECT_EQ(owned, nullptr);
}

// The folder "beside the program": taken from the program's own path unless one is configured.
TEST(ServiceUtilTest, ModulePathAndServiceFolder) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/usr/lib/haldsvc/haldsvc", "/usr/lib/haldsvc/", "haldsvc", ""},
      {"/opt/hald/bin/haldsvc.old.bin", "/opt/hald/bin/", "haldsvc.old", ".bin"},
      {"haldsvc", "", "haldsvc", ""},
  };
  // Unlike StripExtension, the split is at the last dot: haldsvc.old.bin gives haldsvc.old and
  // .bin.
  for (const auto& c : cases) {
    CModulePath m(c.path);
    EXPECT_EQ(m.GetFolder(), c.folder) << c.path;
    EXPECT_EQ(m.GetName(), c.name) << c.path;
    EXPECT_EQ(m.GetExt(), c.ext) << c.path;
  }
  // readlink writes no terminator; the zeroed extra byte supplies it.
  char self[PATH_MAX + 1] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, PATH_MAX), 0);
  EXPECT_EQ(CModulePath().GetPath(), self);
  EXPECT_EQ(CModulePath("").GetPath(), self);

  // This test program runs from a build tree, so its folder is the default for every kind of file.
  std::string own = CModulePath().GetFolder();
  // GetFolder ends in a slash and GetServiceFolder does not, so the slash goes before comparing.
  own.pop_back();
  ASSERT_TRUE(InBuildTree(own));
  EXPECT_EQ(GetServiceFolder(ServiceFileKind::Log), own);
  EXPECT_EQ(GetServiceFolder(ServiceFileKind::Config), own);
  SetServiceFolder("/srv/hald//");
  EXPECT_EQ(GetServiceFolder(ServiceFileKind::Data), "/srv/hald");
  EXPECT_EQ(GetServiceFolder(ServiceFileKind::Log), "/srv/hald");
  SetServiceFolder("");
  EXPECT_EQ(GetServiceFolder(ServiceFileKind::Data), own);
}

TEST(ServiceUtilTest, PlatformFamilyIsRemembered) {
  EXPECT_TRUE(IsWindowsNT());
  EXPECT_TRUE(IsWindowsNT());
}

}  // namespace
