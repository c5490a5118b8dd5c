#include "service/counter/CPagrim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/win32/Win32Error.h"
#include "service/counter/CountFolder.h"
#include "service/counter/CountingChild.h"
#include "service/counter/PrintedPages.h"
#include "service/counter/SpoolType.h"

using counter::kE_FAIL;

CPagrim::CPagrim() : program_(counter::DefaultCounterProgram()), timeoutMs_(counter::DefaultCountTimeoutMs()) {}

CPagrim::~CPagrim() = default;

long CPagrim::SetSpoolPath(std::string folder) {
  spoolPath_ = std::move(folder);
  return 0;
}

char* CPagrim::GetSpoolTypeString(char* buffer) {
  std::size_t n = std::min<std::size_t>(typeName_.size(), 255);
  std::memcpy(buffer, typeName_.data(), n);
  buffer[n] = 0;
  return buffer;
}

long CPagrim::FindSpoolFile(std::uint32_t jobId, std::string& path) {
  auto it = spoolFiles_.find(jobId);
  if (it == spoolFiles_.end()) return kE_FAIL;
  path = it->second.front();
  return 0;
}

long CPagrim::FindSpoolFiles(std::uint32_t jobId, std::vector<std::string>& paths) {
  auto it = spoolFiles_.find(jobId);
  if (it == spoolFiles_.end()) return kE_FAIL;
  paths = it->second;
  return 0;
}

long CPagrim::CountJobPages(platform::spooler::HANDLE printer, std::uint32_t jobId, std::uint32_t* spoolerPages) {
  PageCountResult total{};
  platform::spooler::JobDocuments documents;
  std::vector<std::string> files;
  if (platform::spooler::GetJobDocuments(printer, jobId, documents)) {
    // The spooler renders the documents itself: counted as it will print them.
    for (const auto& d : documents.documents) files.push_back(d.path);
    Remember(jobId, files);
    const auto& first = documents.documents.front();
    typeName_ = counter::DetectSpoolTypeOfFile(first.path).name;
    if (typeName_.empty()) typeName_ = first.format.empty() ? "unknown" : first.format;
    if (long hr = counter::CountPrintedPages(documents, program_, timeoutMs_, total)) return hr;
    // The colour is CUPS's already: the job's colour mode is one of the settings it resolved.
    return WithJobSettings(printer, jobId, total, false);
  }
  if (platform::spooler::GetLastError() != platform::kErrorNotSupported)
    return static_cast<long>(platform::HresultFromWin32(platform::spooler::GetLastError()));
  if (!platform::spooler::GetSpoolFiles(printer, jobId, files) || files.empty())
    return static_cast<long>(platform::HresultFromWin32(platform::spooler::GetLastError()));
  Remember(jobId, files);

  // A job may hold several documents: their counts add up; the first one names the type.
  bool first = true;
  bool unknownLater = false;
  for (const auto& file : files) {
    counter::SpoolType type = counter::DetectSpoolTypeOfFile(file);
    if (first) typeName_ = type.name.empty() ? "unknown" : type.name;
    if (type.entry.empty()) {
      if (first) return kE_FAIL;
      unknownLater = true;
      continue;
    }
    PageCountResult r{};
    long hr = CountFile(type.entry, file, r);
    if (hr != 0) return hr;
    if (type.entry == "PDF" && r.pages == 0xFFFFFFFFu) return kE_FAIL;  // the reader's failure value
    if (first) {
      total = r;
    } else {
      std::uint64_t pages = std::uint64_t(total.pages) + r.pages;
      total.pages = pages > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(pages);
      total.color |= r.color;
      total.duplex |= r.duplex;
    }
    first = false;
  }
  // A later document the engine cannot read still prints: the spooler's figure for the job, which
  // covers every document, stands for it, and never less than the documents that were counted.
  if (unknownLater && spoolerPages && *spoolerPages > total.pages) total.pages = *spoolerPages;

  return WithJobSettings(printer, jobId, total, true);
}

void CPagrim::Remember(std::uint32_t jobId, const std::vector<std::string>& files) {
  if (spoolFiles_.size() > 64) spoolFiles_.erase(spoolFiles_.begin());
  spoolFiles_[jobId] = files;
}

long CPagrim::WithJobSettings(platform::spooler::HANDLE printer, std::uint32_t jobId, PageCountResult total,
                              bool colourMode) {
  // Copies, sides and colour mode may travel beside the data as job settings.
  platform::spooler::JobInfo2 job;
  if (platform::spooler::GetJob(printer, jobId, job)) {
    if (job.requestedCopies > 1 && total.copies <= 1) total.copies = job.requestedCopies;
    if (job.requestedDuplex == 1) total.duplex = 1;
    if (colourMode && job.requestedColor == 2) total.color = 0;
  }
  result_ = total;
  return 0;
}

long CPagrim::CountFile(const std::string& entry, const std::string& path, PageCountResult& out) {
  // The file is opened here and the counter reads it through the descriptor, in a folder of its own.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return static_cast<long>(platform::HresultFromWin32(platform::Win32FromErrno(errno, path.c_str())));
  counter::CountFolder folder;
  long hr = kE_FAIL;
  if (folder.ok() && folder.HandOver()) {
    counter::ChildSetup setup;
    setup.folder = &folder;
    setup.documents = {fd};
    hr = counter::RunCountingChild({program_, entry, "3"}, timeoutMs_, out, setup);
  }
  close(fd);
  return hr;
}
