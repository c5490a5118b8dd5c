#pragma once
// Shared checks of the host-based stream tests: run an entry point on a file and compare the
// whole record, for real-driver fixtures (a table per language) and for bytes built in the test.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/Tallwick.h"
#include "support/TestUtil.h"

namespace hoststream {

using Bytes = std::vector<std::uint8_t>;
using EntryFn = HRESULT (*)(const char*, PageCountResult*);

struct Expect {
  std::uint32_t pages;
  std::uint32_t copies;
  std::uint8_t color;
  std::uint8_t duplex;
  double paperLength;
  double paperWidth;
};

struct FixtureCase {
  const char* file;  // under fixtures/<entry>/
  Expect expect;
};

inline void ExpectRecord(const PageCountResult& r, const Expect& e, const std::string& what) {
  EXPECT_EQ(r.pages, e.pages) << what;
  EXPECT_EQ(r.copies, e.copies) << what;
  EXPECT_EQ(r.color, e.color) << what;
  EXPECT_EQ(r.duplex, e.duplex) << what;
  EXPECT_NEAR(r.paperLength, e.paperLength, 1e-3) << what;
  EXPECT_NEAR(r.paperWidth, e.paperWidth, 1e-3) << what;
}

// Runs `fn` on a file holding `bytes`; the record starts marked so that a missing write shows.
inline HRESULT CountBytes(EntryFn fn, const Bytes& bytes, PageCountResult& r) {
  testutil::TempDir dir;
  std::string path = dir.file("spool");
  testutil::WriteFile(path, bytes);
  std::memset(&r, 0xAB, sizeof r);
  return fn(path.c_str(), &r);
}

inline void ExpectCount(EntryFn fn, const Bytes& bytes, const Expect& e, const std::string& what) {
  PageCountResult r;
  ASSERT_EQ(CountBytes(fn, bytes, r), 0) << what;
  ExpectRecord(r, e, what);
}

// A failing scan leaves every byte of the caller's record as it was.
inline void ExpectFailUntouched(EntryFn fn, const Bytes& bytes, HRESULT hr, const std::string& what) {
  PageCountResult r;
  EXPECT_EQ(CountBytes(fn, bytes, r), hr) << what;
  PageCountResult marked;
  std::memset(&marked, 0xAB, sizeof marked);
  EXPECT_EQ(std::memcmp(&r, &marked, sizeof r), 0) << what;
}

inline void CheckFixtures(const std::string& entry, EntryFn fn, const std::vector<FixtureCase>& cases) {
  testutil::TempDir dir;
  for (const auto& c : cases) {
    std::string gz = testutil::SourcePath("engine/fixtures/" + entry + "/" + c.file);
    std::string plain = testutil::ExtractFixture(gz, dir);
    PageCountResult r{};
    ASSERT_EQ(fn(plain.c_str(), &r), 0) << c.file;
    ExpectRecord(r, c.expect, c.file);
  }
}

// Byte builders.
inline void Put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void PutBE32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void PutLE32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void PutLE16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace hoststream
