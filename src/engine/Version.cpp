/*
 * Returns a fixed version string whose static storage callers must not free.
 */
#include "engine/Tallwick.h"

extern "C" const char* GetTallwickVersion() {
  static const char kVersion[] = "5.5.0.68.30";
  return kVersion;
}
