#pragma once
// What the CUPS stand-in reads to tell how CUPS will print a job (JobDocuments): the job's
// attributes that CUPS hands its filters as settings, and each document's format.
#include <string>
#include <vector>

#include <cups/ipp.h>

#include "platform/spooler/Spooler.h"

namespace platform::spooler {

// The attributes to ask a job for: IPP's "all" leaves out the settings CUPS's filters read that
// IPP does not register (fit-to-page, page-set, ...) and the driver's own options (PageSize, ...),
// so those are named: the filters' and every option the driver description `ppd` declares.
std::vector<std::string> JobDocumentAttributes(const std::string& ppd);

// Fills the documents (spool files d<job>-<doc> under `requestRoot`, those that exist, but the
// job's banner sheets) and the settings from the job attributes of `response`. A setting is every job attribute CUPS passes its
// filters: not the job's own description (job-*, document-*, times, counts) nor URIs, formats and
// collections; values as text, several joined with ",". Returns how many spool files the job has.
int ReadJobDocuments(ipp_t* response, const std::string& requestRoot, DWORD jobId, JobDocuments& out);

}  // namespace platform::spooler
