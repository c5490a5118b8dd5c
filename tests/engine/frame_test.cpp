// The frame every mapped scanner shares: failures leave the record untouched and carry the Win32
// code of the failing step; the library exports every entry point under its plain name.
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/Frame.h"
#include "engine/Tallwick.h"
#include "platform/debugchannel/DebugChannel.h"
#include "support/TestUtil.h"

namespace {

// Tests the library from two sides. One test loads the built library and looks up its exported
// names, with this list as the names that must be found. The others call tallwick::RunMapped with
// small callbacks, or an entry point on a path that does not exist, to check error codes, debug
// text and what happens to the caller's record. Marked supplies a record with a known fill for
// those checks, and the last test covers the bounds and number handling of ByteView.
const char* const kEntryPoints[] = {
    "GetTotalPageCount_ZIMF",        "GetTotalPageCount_Lexmark",     "GetTotalPageCount_HBP",
    "GetTotalPageCount_TCPL",        "GetTotalPageCount_PPA",         "GetTotalPageCount_OKI",
    "GetTotalPageCount_ZJSTREAM",    "GetTotalPageCount_TALLYSTREAM", "GetTotalPageCount_OAKT",
    "GetTotalPageCount_PANASONIC",   "GetTotalPageCount_ESC_PAGE",    "GetTotalPageCount_PCL",
    "GetTotalPageCount_PCLXL",       "GetTotalPageCount_POSTSCRIPT",  "GetTotalPageCount_RPCS",
    "GetTotalPageCount_IPDL",        "GetTotalPageCount_PDF",         "GetTotalPageCount_HPGL",
    "GetTotalPageCount_CANON",       "GetTotalPageCount_ESCP2",       "GetTotalPageCount_CanonUFR",
    "GetTotalPageCount_HIPERC",      "GetTotalPageCount_QPDL",        "GetTotalPageCount_LIDIL",
    "GetTotalPageCount_CanonCAPT",   "GetTotalPageCount_BrotherNCM",  "GetTotalPageCount_PrintronixGL",
    "GetTotalPageCount_FijiPhoto",   "GetTotalPageCount_UnixTextPCL",
};

TEST(TallwickLibrary, ExportsEveryEntryPointByName) {
  void* lib = dlopen(TALLWICK_SO, RTLD_NOW | RTLD_LOCAL);
  // The test must stop on a null handle: on glibc dlsym takes null as the default search scope, so
  // the lookups below could find names from elsewhere.
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : kEntryPoints) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_NE(dlsym(lib, "GetTallwickVersion"), nullptr);
  // pdfreadLastError keeps its C++ name: void pdfreadLastError(char*, int).
  EXPECT_NE(dlsym(lib, "_Z16pdfreadLastErrorPci"), nullptr);
  EXPECT_EQ(dlsym(lib, "RunMapped"), nullptr);  // internals stay hidden
  auto version = reinterpret_cast<const char* (*)()>(dlsym(lib, "GetTallwickVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "5.5.0.68.30");
  // This compares pointers, not text: repeated calls must return the same string address.
  EXPECT_EQ(version(), version());
  // Closing comes last because version points into the library and may not be called once it is
  // unloaded.
  dlclose(lib);
}

// Turns the start offset into something the test can see. For three NULs and "abc" the count is 6
// - 3 = 3 if the NULs were skipped and 6 if they were not.
HRESULT CountOnePerByte(const tallwick::ByteView& v, std::uint64_t start, PageCountResult& r) {
  r.pages = static_cast<std::uint32_t>(v.size() - start);
  return 0;
}

// The fill is non-zero in all bytes, so a field that was cleared differs from it as clearly as one
// that was set.
PageCountResult Marked() {
  PageCountResult r;
  std::memset(&r, 0xAB, sizeof r);
  return r;
}

struct FrameCase {
  const char* name;
  std::string contents;  // written to the file unless `path` is used as is
  bool create;
  const char* path;      // relative to the temp dir
  HRESULT expected;
  bool skipNul;
  std::uint32_t pages;
};

TEST(Frame, FailureTable) {
  testutil::TempDir dir;
  // Expected failures are 0x8007 followed by the Win32 code: 2 for a missing file, 3 for a missing
  // folder, 5 for access denied, and 0x3EE = 1006 for an empty file, which cannot be mapped.
  const FrameCase cases[] = {
      {"absent file", "", false, "missing.prn", static_cast<HRESULT>(0x80070002), false, 0},
      {"absent folder", "", false, "nodir/missing.prn", static_cast<HRESULT>(0x80070003), false, 0},
      {"empty file", "", true, "empty.prn", static_cast<HRESULT>(0x800703EE), false, 0},
      {"folder as file", "", false, ".", static_cast<HRESULT>(0x80070005), false, 0},
      {"NUL only with skip", std::string(64, '\0'), true, "nul.prn", 0, true, 0},
      {"NUL then data with skip", std::string(3, '\0') + "abc", true, "nul2.prn", 0, true, 3},
      {"NUL kept without skip", std::string(3, '\0') + "abc", true, "nul3.prn", 0, false, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.path);
    if (c.create) testutil::WriteFile(path, c.contents);
    PageCountResult r = Marked();
    HRESULT hr = tallwick::RunMapped(path.c_str(), &r, CountOnePerByte, {c.skipNul, 1});
    EXPECT_EQ(hr, c.expected);
    if (hr == 0) {
      EXPECT_EQ(r.pages, c.pages);
      // The callback sets only pages, so this 1 and the zeros below come from the frame, replacing
      // the 0xAB fill.
      EXPECT_EQ(r.copies, 1u);
      EXPECT_EQ(r.color, 0);
      EXPECT_EQ(r.paperLength, 0.0);
    } else {
      PageCountResult m = Marked();
      EXPECT_EQ(std::memcmp(&r, &m, sizeof r), 0) << "record touched on failure";
    }
  }
}

TEST(Frame, FailureTextsGoToTheDebugChannel) {
  std::vector<std::string> texts;
  // The callback refers to the local texts, so the sink has to be off before this test returns.
  platform::SetDebugSink(platform::DebugSink::Callback, [&](std::string_view t) { texts.emplace_back(t); });
  PageCountResult r{};
  GetTotalPageCount_PCL("/nonexistent-hald/x.prn", &r);
  platform::SetDebugSink(platform::DebugSink::Off);
  // Calling front() on an empty vector is undefined, so the test must stop here if no text
  // arrived.
  ASSERT_FALSE(texts.empty());
  // The code ends in 3 rather than 2 because the folder itself is absent, not just the file.
  EXPECT_EQ(texts.front(), "Plinq.dll!GetTotalPageCount: CreateFile() failed 80070003\n");
}

TEST(Frame, ScannerFailureLeavesRecordUntouched) {
  testutil::TempDir dir;
  std::string path = dir.file("x.prn");
  testutil::WriteFile(path, "data");
  PageCountResult r = Marked();
  auto failing = [](const tallwick::ByteView&, std::uint64_t, PageCountResult& res) -> HRESULT {
    // Writes a result before failing; the 7 must not reach the caller's record.
    res.pages = 7;
    return static_cast<HRESULT>(0x80004005);
  };
  EXPECT_EQ(tallwick::RunMapped(path.c_str(), &r, failing), static_cast<HRESULT>(0x80004005));
  PageCountResult m = Marked();
  EXPECT_EQ(std::memcmp(&r, &m, sizeof r), 0);
}

TEST(ByteView, ChecksEveryReadAgainstTheEnd) {
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
  tallwick::ByteView v(bytes, sizeof bytes);
  std::uint32_t u32 = 0;
  std::uint16_t u16 = 0;
  // The four bytes from offset 1 end exactly at the size of 5, the last position where such a read
  // still fits.
  EXPECT_TRUE(v.u32be(1, u32));
  EXPECT_EQ(u32, 0x02030405u);
  EXPECT_FALSE(v.u32le(2, u32));
  // Offset plus length would wrap round to 1 here, and to 2 in the next check, so a plain sum
  // compared with the size would wrongly accept both.
  EXPECT_FALSE(v.u16be(UINT64_MAX, u16));
  EXPECT_FALSE(v.has(UINT64_MAX - 1, 4));
  // A skip too long for the data stops at the size instead of wrapping.
  EXPECT_EQ(v.skip(3, UINT64_MAX), 5u);
  EXPECT_EQ(v.peek(5), -1);
  // The pattern matches 04 05 and then runs out of data; a partial match does not count, and the
  // size is returned for not found.
  EXPECT_EQ(v.find(0, std::string_view("\x04\x05\x06", 3)), 5u);

  const char num[] = "99999999999999999999x";
  // The terminating NUL is left out of the view, so the digits are followed only by the x.
  tallwick::ByteView n(reinterpret_cast<const std::uint8_t*>(num), sizeof num - 1);
  std::int64_t value = 0;
  std::uint64_t end = 0;
  ASSERT_TRUE(n.decimal(0, value, end));
  // The value stops at INT32_MAX although twenty nines exceed even 64 bits, while end still moves
  // past all 20 digits to the x.
  EXPECT_EQ(value, INT32_MAX);
  EXPECT_EQ(end, 20u);
  EXPECT_EQ(tallwick::ClampCopies(4000000000u), tallwick::kCopiesCeiling);
}

}  // namespace
