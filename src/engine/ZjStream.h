#pragma once
// The chunk walker shared by the two streams built of big-endian, length-prefixed chunks:
// ZjStream (foo2zjs-style printers) and the Tally stream (SLX). They differ only in their
// magic, chunk signature and item tags.
#include <cstdint>

#include "engine/Frame.h"

namespace tallwick::zjs {

struct Dialect {
  std::uint32_t signature;      // word at chunk +12
  std::uint32_t signatureMask;  // bits of that word that must match
  std::uint32_t copiesTag;      // in start-of-page chunks
  std::uint32_t colorTag;       // in start-of-page chunks, colour when value >= 2
  bool duplexWhenAboveOne;      // duplex item: value > 1 (else: value != 0)
  bool paperItems;              // start-of-page chunks carry the raster size
};

// Walks the chunks from `start` (just after the magic) and fills `result`.
void WalkChunks(const ByteView& view, std::uint64_t start, const Dialect& dialect, PageCountResult& result);

}  // namespace tallwick::zjs
