#pragma once
// PCL 5 page counting (with PJL and Kyocera PRESCRIBE) and the text-with-PCL-escapes counter.
#include <cstdint>

#include "engine/ByteView.h"
#include "engine/Tallwick.h"

namespace tallwick::pcl {

// Skips one PRESCRIBE block ("!R!" ... "EXIT;") that starts at `position`: on success the
// position ends on the semicolon. Searches for "EXIT;" are remembered between calls on the same
// view, so a file full of "!R!" without an "EXIT;" is still scanned once.
class PrescribeSkipper {
 public:
  explicit PrescribeSkipper(const ByteView& view) : view_(view) {}
  void Skip(std::uint64_t& position);

 private:
  std::uint64_t FindExit(std::uint64_t from);

  const ByteView& view_;
  std::uint64_t searchedFrom_ = UINT64_MAX;  // start of the last search
  std::uint64_t exitAt_ = 0;                 // its answer: position of the semicolon or size()
};

HRESULT ScanPcl(const ByteView& view, std::uint64_t start, PageCountResult& result);
HRESULT ScanUnixTextPcl(const ByteView& view, std::uint64_t start, PageCountResult& result);

}  // namespace tallwick::pcl
