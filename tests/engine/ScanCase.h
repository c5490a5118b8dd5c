#pragma once
// Helpers for the language scanner tests: run an entry point on bytes or on a committed fixture,
// and compare the record with a row of expected values.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/ByteView.h"
#include "engine/Tallwick.h"
#include "support/TestUtil.h"

namespace enginetest {

using EntryFn = HRESULT (*)(const char*, PageCountResult*);

struct Expected {
  std::uint32_t pages;
  std::uint32_t copies;
  int color;
  int duplex;
  double length;
  double width;
};

inline PageCountResult RunOnBytes(EntryFn fn, std::string_view bytes) {
  testutil::TempDir dir;
  std::string path = dir.file("job.prn");
  testutil::WriteFile(path, bytes);
  PageCountResult r{};
  EXPECT_EQ(fn(path.c_str(), &r), 0);
  return r;
}

// `name` is a file under fixtures/<entry>/ (gzipped).
inline PageCountResult RunOnFixture(EntryFn fn, const std::string& entry, const std::string& name) {
  testutil::TempDir dir;
  std::string path =
      testutil::ExtractFixture(testutil::SourcePath("engine/fixtures/" + entry + "/" + name), dir);
  PageCountResult r{};
  EXPECT_EQ(fn(path.c_str(), &r), 0);
  return r;
}

inline void ExpectRecord(const PageCountResult& r, const Expected& e) {
  EXPECT_EQ(r.pages, e.pages);
  EXPECT_EQ(r.copies, e.copies);
  EXPECT_EQ(r.color, e.color);
  EXPECT_EQ(r.duplex, e.duplex);
  EXPECT_DOUBLE_EQ(r.paperLength, e.length);
  EXPECT_DOUBLE_EQ(r.paperWidth, e.width);
}

}  // namespace enginetest
