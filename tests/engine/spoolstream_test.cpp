// The interpreters' byte source: block-buffered file reads with 64-bit skips, a size measured
// once, and the callback source that moves to a temporary file past its memory ceiling.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

#include "engine/SpoolStream.h"
#include "support/TestUtil.h"

namespace {

using tallwick::SpoolBuffer;
using tallwick::SpoolStream;

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

TEST(SpoolStream, FileSourceReadsSkipsAndEnds) {
  testutil::TempDir dir;
  auto data = Pattern(200000);  // spans several blocks
  std::string path = dir.file("big.prn");
  testutil::WriteFile(path, data);

  SpoolStream s;
  ASSERT_TRUE(s.Open(path.c_str()));
  ASSERT_TRUE(s.IsOpen());
  EXPECT_EQ(s.Size(), data.size());
  EXPECT_EQ(s.Get(), data[0]);
  // A 70000-byte skip moves 70000 bytes: raster blocks are not cut to 16 bits.
  s.Skip(70000);
  EXPECT_EQ(s.Tell(), 70001u);
  EXPECT_EQ(s.Get(), data[70001]);
  // A read across the block boundary returns the file's bytes in order.
  std::vector<std::uint8_t> got(70000);
  ASSERT_EQ(s.Read(got.data(), got.size()), got.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 70002));
  ASSERT_TRUE(s.Seek(10, 0));
  EXPECT_EQ(s.Get(), data[10]);
  ASSERT_TRUE(s.Seek(-1, 2));
  EXPECT_EQ(s.Get(), data.back());
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(s.Get(), -1);
  // A skip past the end leaves the stream at its end.
  ASSERT_TRUE(s.Seek(5, 0));
  s.Skip(UINT64_MAX);
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(s.Read(got.data(), 4), 0u);
}

TEST(SpoolStream, SizeIsMeasuredOncePerOpening) {
  testutil::TempDir dir;
  std::string path = dir.file("grow.prn");
  testutil::WriteFile(path, std::string("abc"));
  SpoolStream s;
  ASSERT_TRUE(s.Open(path.c_str()));
  EXPECT_EQ(s.Size(), 3u);
  testutil::WriteFile(path, std::string("abcdefgh"));
  EXPECT_EQ(s.Size(), 3u);
  std::uint8_t buf[8];
  EXPECT_EQ(s.Read(buf, 8), 3u);
  EXPECT_TRUE(s.AtEnd());
}

TEST(SpoolStream, OpenEdgeCases) {
  testutil::TempDir dir;
  SpoolStream s;
  // An empty path opens without a source: nothing to read, at its end at once.
  EXPECT_TRUE(s.Open(""));
  EXPECT_FALSE(s.IsOpen());
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(s.Get(), -1);
  EXPECT_TRUE(s.Open(nullptr));
  EXPECT_FALSE(s.Open(dir.file("absent").c_str()));
  EXPECT_FALSE(s.Open(dir.path().c_str()));  // a folder is no spool file

  std::string empty = dir.file("empty.prn");
  testutil::WriteFile(empty, std::string());
  ASSERT_TRUE(s.Open(empty.c_str()));
  EXPECT_TRUE(s.IsOpen());
  EXPECT_TRUE(s.AtEnd());
  EXPECT_TRUE(s.Close());
  EXPECT_FALSE(s.IsOpen());
}

struct Feeder {
  std::vector<std::uint8_t> data;
  std::size_t at = 0;
  std::uint32_t chunk = 1000;
  static std::uint32_t Feed(void* cookie, std::uint8_t* dest, std::uint32_t max) {
    auto* f = static_cast<Feeder*>(cookie);
    std::size_t n = std::min<std::size_t>({max, f->chunk, f->data.size() - f->at});
    std::copy_n(f->data.begin() + static_cast<std::ptrdiff_t>(f->at), n, dest);
    f->at += n;
    return static_cast<std::uint32_t>(n);
  }
};

TEST(SpoolStream, BufferSourceSeeksWithinWhatWasReceived) {
  Feeder f{Pattern(5000)};
  SpoolStream s;
  ASSERT_TRUE(s.Attach(&Feeder::Feed, &f));
  std::uint8_t buf[100];
  ASSERT_EQ(s.Read(buf, 100), 100u);
  EXPECT_EQ(buf[99], f.data[99]);
  // From the end the offset counts back over what has arrived so far.
  std::uint64_t received = s.Size();
  ASSERT_TRUE(s.Seek(10, 2));
  EXPECT_EQ(s.Tell(), received - 10);
  // A target beyond what arrived asks the feed for more; beyond the data it fails.
  ASSERT_TRUE(s.Seek(4990, 0));
  EXPECT_EQ(s.Get(), f.data[4990]);
  EXPECT_FALSE(s.Seek(6000, 0));
  EXPECT_EQ(s.Tell(), 4991u);
  EXPECT_FALSE(s.Seek(-1, 0));
  s.Skip(100000);
  EXPECT_TRUE(s.AtEnd());
}

TEST(SpoolStream, BufferSourceSpillsPastItsCeilingAndCleansUp) {
  Feeder f{Pattern(700000), 0, 32767};
  SpoolStream s;
  ASSERT_TRUE(s.Attach(&Feeder::Feed, &f));
  std::vector<std::uint8_t> got(f.data.size());
  std::uint64_t n = 0;
  while (n < got.size()) {
    std::uint64_t r = s.Read(got.data() + n, std::min<std::uint64_t>(3000, got.size() - n));
    if (r == 0) break;
    n += r;
  }
  ASSERT_EQ(n, got.size());
  EXPECT_EQ(got, f.data);
  ASSERT_TRUE(s.buffer()->spilled());
  std::string spill = s.buffer()->spillName();
  EXPECT_TRUE(std::filesystem::exists(spill));
  ASSERT_TRUE(s.Seek(123456, 0));
  EXPECT_EQ(s.Get(), f.data[123456]);
  s.Close();
  EXPECT_FALSE(std::filesystem::exists(spill));
}

TEST(SpoolStream, SpillThatCannotStartEndsTheSource) {
  const char* old = std::getenv("TMPDIR");
  std::string keep = old ? old : "";
  setenv("TMPDIR", "/nonexistent-folder-for-spill", 1);
  Feeder f{Pattern(600000), 0, 32767};
  SpoolStream s;
  ASSERT_TRUE(s.Attach(&Feeder::Feed, &f));
  std::vector<std::uint8_t> got(f.data.size());
  std::uint64_t n = s.Read(got.data(), got.size());
  // What fits in memory is there; the rest is cut off instead of looping.
  EXPECT_LE(n, SpoolBuffer::kMemoryCeiling);
  EXPECT_GT(n, 0u);
  EXPECT_FALSE(s.buffer()->spilled());
  s.Skip(1000000);
  EXPECT_TRUE(s.AtEnd());
  if (old) setenv("TMPDIR", keep.c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
