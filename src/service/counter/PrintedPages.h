#pragma once
// What CUPS will print of a job: its documents with the job's settings as the queue's own filters
// render them (see PageLayout.h), in pages of one copy of the job (the copies that data sent as it
// is asks for counted in, as the printer makes them each time CUPS sends the data; banner pages
// are not the job's documents), with its colour as CUPS prints it and what the engine read of
// printer data (sides, paper size). The count runs in the counting child under its time-out
// (CountingChild.h). The counts of the last jobs are kept, so that the spooler's own figure and the
// page counter's take one run between them, also when both ask at once.
#include <cstdint>
#include <string>

#include "engine/Tallwick.h"
#include "platform/spooler/Spooler.h"

namespace counter {

// 0 with `out` filled; E_ABORT when the time-out stopped the count; another failure code when the
// job cannot be counted (a document nothing here can count, a filter that fails).
long CountPrintedPages(const platform::spooler::JobDocuments& job, const std::string& program,
                       std::uint32_t timeoutMs, PageCountResult& out);

// The spooler's own figure for a job, for the CUPS stand-in: the printed pages of one copy with the
// default counting program and time-out; 0 when the job cannot be counted.
platform::DWORD SpoolerPageCount(const platform::spooler::JobDocuments& job);

}  // namespace counter
