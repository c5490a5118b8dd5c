#pragma once
// Recognises the printer language of a spool file from its first bytes, so the page counter can
// call the engine's entry point for that language.
#include <cstddef>
#include <cstdint>
#include <string>

namespace counter {

struct SpoolType {
  std::string entry;  // the engine entry point's language name ("PCL", "POSTSCRIPT", ...); empty: unknown
  std::string name;   // the name shown in log lines ("PCL 5", "PostScript", ...)
};

// Looks at up to the first 64 KiB of the data.
SpoolType DetectSpoolType(const std::uint8_t* data, std::size_t size);
SpoolType DetectSpoolTypeOfFile(const std::string& path);

}  // namespace counter
