#pragma once
// Plain file-descriptor helpers the stand-ins and the service share.
#include <cstddef>

namespace platform {

// Writes all `size` bytes, going on after short writes and interrupted calls; false on a failure.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace platform
