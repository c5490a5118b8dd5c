/*
 * Pairs the name of each listed printer language with the function that counts its pages, in one
 * constant table that a test can loop over to put the same input through all the listed scanners.
 */
#pragma once
// Every counting entry point of the engine by its language name, for tests that run them all.
#include "engine/Tallwick.h"

namespace enginetest {

struct EntryPoint {
  const char* name;  // the part after "GetTotalPageCount_"
  // Takes the job's path and the record to fill; the shared signature lets one loop call them all.
  HRESULT (*fn)(const char*, PageCountResult*);
};

// Name and function are paired by hand, and a crossed pair still compiles, so check both halves of
// a new row.
inline constexpr EntryPoint kEntryPoints[] = {
    {"ZIMF", GetTotalPageCount_ZIMF},
    {"Lexmark", GetTotalPageCount_Lexmark},
    {"HBP", GetTotalPageCount_HBP},
    {"TCPL", GetTotalPageCount_TCPL},
    {"PPA", GetTotalPageCount_PPA},
    {"OKI", GetTotalPageCount_OKI},
    {"ZJSTREAM", GetTotalPageCount_ZJSTREAM},
    {"TALLYSTREAM", GetTotalPageCount_TALLYSTREAM},
    {"OAKT", GetTotalPageCount_OAKT},
    {"PANASONIC", GetTotalPageCount_PANASONIC},
    {"ESC_PAGE", GetTotalPageCount_ESC_PAGE},
    {"PCL", GetTotalPageCount_PCL},
    {"PCLXL", GetTotalPageCount_PCLXL},
    {"POSTSCRIPT", GetTotalPageCount_POSTSCRIPT},
    {"RPCS", GetTotalPageCount_RPCS},
    {"IPDL", GetTotalPageCount_IPDL},
    {"PDF", GetTotalPageCount_PDF},
    {"HPGL", GetTotalPageCount_HPGL},
    {"CANON", GetTotalPageCount_CANON},
    {"ESCP2", GetTotalPageCount_ESCP2},
    {"CanonUFR", GetTotalPageCount_CanonUFR},
    {"HIPERC", GetTotalPageCount_HIPERC},
    {"QPDL", GetTotalPageCount_QPDL},
    {"LIDIL", GetTotalPageCount_LIDIL},
    {"CanonCAPT", GetTotalPageCount_CanonCAPT},
    {"BrotherNCM", GetTotalPageCount_BrotherNCM},
    {"PrintronixGL", GetTotalPageCount_PrintronixGL},
    {"FijiPhoto", GetTotalPageCount_FijiPhoto},
    {"UnixTextPCL", GetTotalPageCount_UnixTextPCL},
};

}  // namespace enginetest
