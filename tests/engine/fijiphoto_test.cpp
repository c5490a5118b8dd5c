// Photo-printer stream: hand-built "INFO" records (no driver here writes them). Records are tens
// of megabytes apart, so the multi-record file is made sparse.
#include <fcntl.h>
#include <unistd.h>

#include "HostRecordTest.h"

namespace {

using namespace hoststream;

// Builds 64-byte records and checks the copies, paper size and page count that
// GetTotalPageCount_FijiPhoto reads from them. Info makes one record, and Cut shortens it to test
// the end of the data. SparseFile places several records far apart, since the next one is looked
// for at a distance that depends on the paper size. Sizes outside the known rows must fail with
// kEFail and leave the record alone.
constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);

// The last two bytes pick the table row as 2 * a + b: 1 and 1 give row 3, 7 and 0 give row 14, and
// 19 and 2 give row 40.
Bytes Info(std::uint8_t copies, std::uint8_t a, std::uint8_t b) {
  Bytes r(64, 0);
  r[0] = 'I', r[1] = 'N', r[2] = 'F', r[3] = 'O';
  r[50] = copies;
  r[62] = a;
  r[63] = b;
  return r;
}

Bytes Cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

TEST(FijiPhoto, SingleRecords) {
  struct Case {
    const char* name;
    Bytes bytes;
    Expect expect;
  };
  // Without a complete record the copies are 1, but a record that says 0 copies gives 0. Cutting
  // to 63 bytes loses only b, and that is enough for the record not to count.
  const Case cases[] = {
      {"A4 (row 3)", Info(2, 1, 1), {1, 2, 1, 0, 11.69, 8.27}},
      {"10 x 6 (row 14)", Info(1, 7, 0), {1, 1, 1, 0, 6, 10}},
      {"12 x 18 (row 37)", Info(0, 18, 1), {1, 0, 1, 0, 18, 12}},
      {"no record", Bytes(100, 'x'), {0, 1, 1, 0, 0, 0}},
      {"four bytes", Bytes{'I', 'N', 'F', 'O'}, {0, 1, 1, 0, 0, 0}},
      {"record cut before its size index", Cut(Info(1, 1, 1), 63), {0, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) ExpectCount(GetTotalPageCount_FijiPhoto, c.bytes, c.expect, c.name);
}

TEST(FijiPhoto, UnknownSizeFailsAndLeavesRecord) {
  ExpectFailUntouched(GetTotalPageCount_FijiPhoto, Info(1, 0, 0), kEFail, "row 0");
  ExpectFailUntouched(GetTotalPageCount_FijiPhoto, Info(1, 1, 2), kEFail, "row 4");
  ExpectFailUntouched(GetTotalPageCount_FijiPhoto, Info(1, 255, 255), kEFail, "row past the table");
  ExpectFailUntouched(GetTotalPageCount_FijiPhoto, Info(1, 19, 2), kEFail, "row 40, just past the table");
}

// Writes `records` at their offsets into a sparse file of `size` bytes.
std::string SparseFile(const testutil::TempDir& dir, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, Bytes>>& records) {
  std::string path = dir.file("photo");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  // ASSERT_GE would not compile here, as gtest's fatal checks need a function returning void.
  EXPECT_GE(fd, 0);
  // Truncating at open and then extending makes the gaps read as zeros, so nothing from an earlier
  // row in the same file remains.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [at, bytes] : records)
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return path;
}

TEST(FijiPhoto, RecordsFollowAtTheirTableLength) {
  testutil::TempDir dir;
  // These are the distances from an A4 (row 3) or 10 x 6 (row 14) record to the next one. In the
  // first row the records lie at 0, 10276407 and 20552814; one byte off that place and the second
  // is not counted.
  const std::uint64_t a4 = 10276407, tenBySix = 31172721;
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, Bytes>> records;
    Expect expect;
  };
  const Case cases[] = {
      {"three records, last one's size", a4 * 2 + tenBySix,
       {{0, Info(1, 1, 1)}, {a4, Info(1, 1, 1)}, {2 * a4, Info(3, 7, 0)}}, {3, 3, 1, 0, 6, 10}},
      {"second record off its place", a4 + 200, {{0, Info(1, 1, 1)}, {a4 + 1, Info(1, 1, 1)}},
       {1, 1, 1, 0, 11.69, 8.27}},
      {"fewer than 5 bytes after the record", a4 + 4, {{0, Info(1, 1, 1)}}, {1, 1, 1, 0, 11.69, 8.27}},
  };
  for (const auto& c : cases) {
    std::string path = SparseFile(dir, c.size, c.records);
    PageCountResult r{};
    ASSERT_EQ(GetTotalPageCount_FijiPhoto(path.c_str(), &r), 0) << c.name;
    ExpectRecord(r, c.expect, c.name);
  }
}

}  // namespace
