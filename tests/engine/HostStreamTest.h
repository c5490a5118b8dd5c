#pragma once
// Shared by the host-based stream tests: run an entry point on bytes or on a committed fixture
// and compare the whole record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "engine/Tallwick.h"
#include "support/TestUtil.h"

namespace hoststream {

using EntryFn = HRESULT (*)(const char*, PageCountResult*);

struct Expected {
  std::uint32_t pages;
  std::uint32_t copies;
  std::uint8_t color;
  std::uint8_t duplex;
  double paperLength;
  double paperWidth;
};

// A named input and what the scanner must report for it.
struct Case {
  const char* name;
  std::string bytes;
  Expected expected;
};

// A committed fixture (relative to tests/engine/fixtures/ or corpus/) and its result.
struct FixtureCase {
  const char* file;
  Expected expected;
};

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

inline PageCountResult RunOnFile(EntryFn fn, const std::string& path) {
  PageCountResult r;
  std::memset(&r, 0xAB, sizeof r);  // every field must be written
  EXPECT_EQ(fn(path.c_str(), &r), 0);
  return r;
}

inline PageCountResult Run(EntryFn fn, std::string_view bytes) {
  testutil::TempDir dir;
  std::string path = dir.file("job.prn");
  testutil::WriteFile(path, bytes);
  return RunOnFile(fn, path);
}

inline void ExpectRecord(const PageCountResult& r, const Expected& e) {
  EXPECT_EQ(r.pages, e.pages);
  EXPECT_EQ(r.copies, e.copies);
  EXPECT_EQ(r.color, e.color);
  EXPECT_EQ(r.duplex, e.duplex);
  EXPECT_NEAR(r.paperLength, e.paperLength, 1e-3);
  EXPECT_NEAR(r.paperWidth, e.paperWidth, 1e-3);
}

inline void RunTable(EntryFn fn, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRecord(Run(fn, c.bytes), c.expected);
  }
}

inline void RunFixtures(EntryFn fn, std::initializer_list<FixtureCase> cases) {
  testutil::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string plain = testutil::ExtractFixture(testutil::SourcePath(std::string("engine/") + c.file), dir);
    ExpectRecord(RunOnFile(fn, plain), c.expected);
  }
}

}  // namespace hoststream
