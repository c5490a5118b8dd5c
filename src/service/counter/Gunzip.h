#pragma once
// Spool files that a client sent gzip-compressed (IPP "compression=gzip") are kept compressed by
// CUPS. The counter reads them through these.
#include <cstddef>
#include <cstdint>
#include <string>

namespace counter {

// True when the data starts with the gzip magic and deflate method.
bool IsGzip(const std::uint8_t* data, std::size_t size);

// Inflates the gzip data of the open file `in` (every member, one after the other) and writes it
// to the open file `out`, at most `limit` bytes. False when the data is not gzip, is damaged or cut
// off, when it inflates to more than `limit` bytes, or when a read or write fails.
bool GunzipFile(int in, int out, std::uint64_t limit);

// Inflates at most `max` bytes of the start of the gzip data in `data`, for recognising what it
// holds; whatever could be inflated is returned (empty when nothing could).
std::string GunzipStart(const std::uint8_t* data, std::size_t size, std::size_t max);

}  // namespace counter
