#pragma once
// Shared by the language tests: a table row of a real-driver fixture and its expected record.
#include <cmath>
#include <gtest/gtest.h>
#include <string>

#include "engine/Tallwick.h"
#include "support/TestUtil.h"

namespace enginetest {

struct Expected {
  const char* file;  // under fixtures/<ENTRY>/
  std::uint32_t pages, copies;
  int color, duplex;
  double length, width;  // inches
};

inline void CheckFixtures(const char* entry, HRESULT (*fn)(const char*, PageCountResult*),
                          const Expected* rows, std::size_t n) {
  testutil::TempDir dir;
  for (std::size_t i = 0; i < n; ++i) {
    const Expected& e = rows[i];
    SCOPED_TRACE(e.file);
    std::string path =
        testutil::ExtractFixture(testutil::SourcePath(std::string("engine/fixtures/") + entry + "/" + e.file), dir);
    PageCountResult r{};
    ASSERT_EQ(fn(path.c_str(), &r), 0);
    EXPECT_EQ(r.pages, e.pages);
    EXPECT_EQ(r.copies, e.copies);
    EXPECT_EQ(r.color, e.color);
    EXPECT_EQ(r.duplex, e.duplex);
    EXPECT_NEAR(r.paperLength, e.length, 0.01);
    EXPECT_NEAR(r.paperWidth, e.width, 0.01);
  }
}

// Writes `data` to a file in `dir` and counts it.
inline PageCountResult CountBytes(HRESULT (*fn)(const char*, PageCountResult*), const testutil::TempDir& dir,
                                  const std::string& data, HRESULT* hr = nullptr) {
  static int serial = 0;
  std::string path = dir.file("case" + std::to_string(serial++));
  testutil::WriteFile(path, data);
  PageCountResult r{};
  HRESULT h = fn(path.c_str(), &r);
  if (hr) *hr = h;
  return r;
}

}  // namespace enginetest
