// haldcount ENTRY DOCUMENT: counts one spool file with the engine entry point of the language ENTRY
// and writes the result code (4 bytes) and the 32-byte page-count record to standard output. The
// service runs it as a child process so that it can stop a count that does not end. A gzip file is
// inflated into the working folder first and that is counted.
//
// haldcount --job FOLDER TIMEOUT_MS (--driver PPD | --raw) [--option NAME=VALUE]...
//           --document FORMAT DOCUMENT [--document FORMAT DOCUMENT]...
// counts what the queue prints of a job's documents (see PageLayout.h), in pages of one copy of
// the job (copies the data itself asks for counted in), and answers the same way. FOLDER is the
// working folder, which the caller removes.
//
// haldcount --chains FOLDER TIMEOUT_MS --driver PPD --format FORMAT [--format FORMAT]...
// writes, for each format, the filters the queue runs for it to its printer and to PDF, a line
// each: "TYPE TARGET FILTERS" (FilterChain::ChainText); the job mode takes them back with
// --chain TYPE TARGET FILTERS instead of asking CUPS again.
//
// A DOCUMENT is an open descriptor's number (as the service hands them over) or a path. Started as
// root, the program becomes the counting user before it reads anything (CountFolder.h); every file
// it makes is new, made where no link is followed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "engine/Tallwick.h"
#include "platform/win32/FileIo.h"
#include "service/counter/CountFolder.h"
#include "service/counter/CountingChild.h"
#include "service/counter/FilterChain.h"
#include "service/counter/Gunzip.h"
#include "service/counter/PageLayout.h"
#include "service/counter/SpoolType.h"

#if defined(__SANITIZE_ADDRESS__)
#define HALD_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALD_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

const HRESULT kFail = static_cast<HRESULT>(counter::kE_FAIL);

// A new file of the working folder (the current folder): never one that is there already, never
// through a link.
int NewFile(const std::string& name) {
  return openat(AT_FDCWD, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

struct Document {
  std::string format;
  int fd = -1;
  std::string path;  // what this program reads: the handed-over descriptor, or a file of the folder
  std::string copy;  // a file of the folder with the data, for the filters; made when they need one
  std::string name;  // the name such a file gets
};

bool Digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Opens a document given as a descriptor's number or a path.
int OpenDocument(const char* source) {
  if (Digits(source)) {
    const long n = std::strtol(source, nullptr, 10);
    if (n < 3 || n > 1024 || fcntl(static_cast<int>(n), F_GETFD) < 0) return -1;
    return static_cast<int>(n);
  }
  return open(source, O_RDONLY | O_CLOEXEC);
}

// Copies the document's data into a new file of the folder, at most `limit` bytes.
bool CopyOut(const Document& d, std::uint64_t limit) {
  const int out = NewFile(d.name);
  if (out < 0) return false;
  off_t offset = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = sendfile(out, d.fd, &offset, 1 << 20);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || static_cast<std::uint64_t>(offset) > limit) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  close(out);
  return ok;
}

// Makes the document readable by path: inflated into the folder when it is gzip data (within the
// limits of CountFolder.h), else through its descriptor where this user may open that again, else
// copied into the folder. False when that cannot be done.
bool Prepare(Document& d) {
  std::uint8_t head[3];
  struct stat st {};
  if (fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (pread(d.fd, head, sizeof head, 0) == sizeof head && counter::IsGzip(head, sizeof head)) {
    const int out = NewFile(d.name);
    if (out < 0) return false;
    if (lseek(d.fd, 0, SEEK_SET) != 0 ||
        !counter::GunzipFile(d.fd, out, counter::InflateLimit(static_cast<std::uint64_t>(st.st_size)))) {
      close(out);
      unlink(d.name.c_str());
      return false;
    }
    close(out);
    d.path = d.copy = d.name;
    return true;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(d.fd);
  const int again = open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (again >= 0) {
    close(again);
    d.path = self;
    return true;
  }
  if (!CopyOut(d, counter::kFileLimit)) return false;
  d.path = d.copy = d.name;
  return true;
}

// The document as a file the filters may open.
bool FilterCopy(Document& d) {
  if (!d.copy.empty()) return true;
  if (!CopyOut(d, counter::kFileLimit)) return false;
  d.copy = d.name;
  return true;
}

HRESULT CountWithEngine(const std::string& entry, const std::string& path, PageCountResult& r) {
  std::string symbol = "GetTotalPageCount_" + entry;
  auto fn = reinterpret_cast<HRESULT (*)(const char*, PageCountResult*)>(dlsym(RTLD_DEFAULT, symbol.c_str()));
  if (!fn) return kFail;
  r = PageCountResult{};
  HRESULT hr = fn(path.c_str(), &r);
  // The PDF reader's failure value is no count.
  if (hr >= 0 && entry == "PDF" && r.pages == 0xFFFFFFFFu) hr = kFail;
  return hr;
}

int Answer(HRESULT hr, const PageCountResult& r) {
  unsigned char out[4 + sizeof r];
  std::memcpy(out, &hr, 4);
  std::memcpy(out + 4, &r, sizeof r);
  std::size_t done = 0;
  while (done < sizeof out) {
    ssize_t n = write(STDOUT_FILENO, out + done, sizeof out - done);
    if (n <= 0) return 3;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buf[8192];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

std::uint32_t DataCopies(const PageCountResult& r) {
  return r.copies == 0 || r.copies == 0xFFFFFFFFu ? 1 : r.copies;
}

// One job's count: its documents, the queue's filters, a name for each file it renders.
class JobCount {
 public:
  JobCount(const counter::FilterChain& filters, const counter::PageLayout& layout, bool exact, bool colour)
      : filters_(filters), layout_(layout), exact_(exact), colour_(colour) {}

  // Counts one document; `pages` are those of one copy of the job, `r` what the engine read of
  // the data (paper, sides, colour).
  HRESULT Count(Document& d, bool rendered, std::uint64_t& pages, PageCountResult& r) {
    const std::string entry = counter::DetectSpoolTypeOfFile(d.path).entry;
    std::vector<std::string> chain;
    // A document whose format is not known is taken as CUPS takes data it cannot type: as it is.
    const bool filtered = rendered && !d.format.empty() && !counter::IsRawFormat(d.format);
    if (filtered && !filters_.Filters(d.format, "", chain)) return kFail;  // CUPS cannot print it either
    r = PageCountResult{};
    HRESULT hr = 0;
    switch (counter::RouteOf(d.format, entry, filtered ? &chain : nullptr, layout_)) {
      case counter::Route::AsIs:
        hr = CountWithEngine(entry, d.path, r);
        if ((hr < 0 || r.pages == 0) && (entry == "PDF" || entry == "POSTSCRIPT")) {
          // PostScript without page comments, or a damaged PDF: what a device makes of it.
          r = PageCountResult{};
          return AsSent(d, entry, pages);
        }
        if (hr < 0) return hr;
        // The printer makes the copies the data asks for, each time CUPS sends it.
        pages = std::uint64_t(r.pages) * DataCopies(r);
        return 0;
      case counter::Route::Defaults:
        return FilterCopy(d) ? RenderedPdf(d.format, d.copy, "", true, pages) : kFail;
      case counter::Route::Layout:
        if (CountWithEngine(entry, d.path, r) >= 0 && r.pages != 0 && exact_) {
          pages = layout_.Printed(r.pages);
          r.color = colour_;
          return 0;
        }
        break;
      case counter::Route::Comments:
        hr = CountWithEngine(entry, d.path, r);
        r.color = colour_;
        // Without page comments the filter cannot tell the pages apart and passes them all on.
        if (hr < 0 || r.pages == 0) return AsSent(d, entry, pages);
        if (layout_.Identity() && exact_) {
          pages = r.pages;
          return 0;
        }
        break;
      case counter::Route::Render:
        if (!entry.empty() && CountWithEngine(entry, d.path, r) < 0) r = PageCountResult{};
        r.color = colour_;
        break;
      case counter::Route::None:
        return kFail;
    }
    r.color = colour_;
    return Render(d, chain, pages);
  }

 private:
  std::string NextOutput() { return "output" + std::to_string(++outputs_); }

  HRESULT AsSent(Document& d, const std::string& entry, std::uint64_t& pages) {
    if (!FilterCopy(d)) return kFail;
    return RenderedPdf(entry == "PDF" ? "application/pdf" : "application/postscript", d.copy, "", true, pages);
  }

  // Renders to PDF (as sent, or the queue's own way up to its PDF stage) and counts the pages.
  HRESULT RenderedPdf(const std::string& format, const std::string& path, const std::string& target, bool asSent,
                      std::uint64_t& pages) {
    const std::string name = NextOutput();
    const int out = NewFile(name);
    if (out < 0) return kFail;
    HRESULT hr = static_cast<HRESULT>(filters_.Render(format, path, target, asSent, out));
    struct stat st {};
    const bool made = fstat(out, &st) == 0;
    close(out);
    if (hr == 0 && made) {
      PageCountResult r{};
      if (st.st_size == 0) pages = 0;  // the settings picked no page: nothing prints
      else if (CountWithEngine("PDF", name, r) >= 0) pages = r.pages;
      else hr = kFail;
    } else {
      hr = kFail;
    }
    unlink(name.c_str());
    return hr;
  }

  // The queue's own chain renders the document. Where the chain reaches PDF on the way (as CUPS's
  // chains for text, images and raster do), the pages are counted there: the filters after that
  // turn each page into one page of printer data. Else the printer data itself is counted.
  HRESULT Render(Document& d, const std::vector<std::string>& chain, std::uint64_t& pages) {
    if (!FilterCopy(d)) return kFail;
    std::vector<std::string> toPdf;
    if (filters_.Filters(d.format, "application/vnd.cups-pdf", toPdf) && !toPdf.empty() &&
        toPdf.size() < chain.size() && std::equal(toPdf.begin(), toPdf.end(), chain.begin()))
      return RenderedPdf(d.format, d.copy, "application/vnd.cups-pdf", false, pages);
    const std::string name = NextOutput();
    const int out = NewFile(name);
    if (out < 0) return kFail;
    HRESULT hr = static_cast<HRESULT>(filters_.Render(d.format, d.copy, "", false, out));
    struct stat st {};
    const bool made = fstat(out, &st) == 0;
    close(out);
    if (hr == 0 && made && st.st_size == 0) {
      pages = 0;
    } else if (hr == 0 && made) {
      const std::string entry = counter::DetectSpoolTypeOfFile(name).entry;
      PageCountResult r{};
      hr = entry.empty() ? kFail : CountWithEngine(entry, name, r);
      if ((hr < 0 || r.pages == 0) && (entry == "PDF" || entry == "POSTSCRIPT"))
        hr = RenderedPdf(entry == "PDF" ? "application/pdf" : "application/postscript", name, "", true, pages);
      else if (hr >= 0)
        pages = std::uint64_t(r.pages) * DataCopies(r);
    } else {
      hr = kFail;
    }
    unlink(name.c_str());
    return hr < 0 ? hr : 0;
  }

  const counter::FilterChain& filters_;
  const counter::PageLayout& layout_;
  const bool exact_, colour_;
  int outputs_ = 0;
};

// Where the filters put their temporary files: what the service says (the count's own /tmp),
// else the working folder's tmp, else the system's.
std::string FilterTmp() {
  if (const char* t = std::getenv(counter::kCountTmpVariable); t && *t) return t;
  char cwd[4096];
  struct stat st {};
  if (getcwd(cwd, sizeof cwd) && lstat("tmp", &st) == 0 && S_ISDIR(st.st_mode)) return std::string(cwd) + "/tmp";
  return "/tmp";
}

// The job mode: every document by its way (PageLayout.h), the pages added up.
struct KnownChain {
  std::string type, target, filters;
};

HRESULT CountJob(std::uint32_t timeoutMs, const std::string& driver, const counter::JobOptions& options,
                 const std::vector<KnownChain>& chains, std::vector<Document>& documents, PageCountResult& total) {
  const bool rendered = !driver.empty();
  const std::string ppd = rendered ? ReadText(driver) : std::string();
  const counter::PageLayout layout(options);
  // A driver that pads two-sided documents to whole sheets prints pages the arithmetic leaves out.
  const bool exact = layout.Exact() && ppd.find("*cupsEvenDuplex: True") == std::string::npos;
  counter::FilterChain filters(driver, options, timeoutMs, FilterTmp());
  for (const KnownChain& c : chains) filters.Know(c.type, c.target, c.filters);
  JobCount job(filters, layout, exact, rendered && counter::RendersInColour(ppd, options));
  total = PageCountResult{};
  std::uint64_t sum = 0;
  bool first = true;
  for (Document& d : documents) {
    if (!Prepare(d)) return kFail;
    std::uint64_t pages = 0;
    PageCountResult r{};
    const HRESULT hr = job.Count(d, rendered, pages, r);
    // Each document's files go when it is counted, so that the folder holds one at a time.
    if (!d.copy.empty()) unlink(d.copy.c_str());
    d.copy.clear();
    if (hr < 0) return hr;
    sum += pages;
    if (first) {
      total = r;
    } else {
      total.color |= r.color;
      total.duplex |= r.duplex;
      if (total.paperLength == 0 && total.paperWidth == 0) {
        total.paperLength = r.paperLength;
        total.paperWidth = r.paperWidth;
      }
    }
    first = false;
  }
  total.pages = sum > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(sum);
  total.copies = 1;  // the job's copies are CUPS's, charged apart
  return 0;
}

int JobMode(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string folder = argv[2];
  const std::uint32_t timeoutMs = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  std::string driver;
  bool raw = false;
  counter::JobOptions options;
  std::vector<KnownChain> chains;
  std::vector<Document> documents;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--driver" && i + 1 < argc) {
      driver = argv[++i];
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--option" && i + 1 < argc) {
      const std::string o = argv[++i];
      const std::size_t eq = o.find('=');
      if (eq == std::string::npos || eq == 0) return 2;
      options.emplace_back(o.substr(0, eq), o.substr(eq + 1));
    } else if (a == "--chain" && i + 3 < argc) {
      chains.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
    } else if (a == "--document" && i + 2 < argc) {
      Document d;
      d.format = argv[i + 1];
      d.fd = OpenDocument(argv[i + 2]);
      d.name = "document" + std::to_string(documents.size() + 1);
      documents.push_back(d);
      i += 2;
    } else {
      return 2;
    }
  }
  if (documents.empty() || (raw == !driver.empty())) return 2;
  PageCountResult r{};
  HRESULT hr = 0;
  if (chdir(folder.c_str()) != 0) hr = kFail;
  for (const Document& d : documents)
    if (d.fd < 0) hr = kFail;
  if (hr == 0) hr = CountJob(timeoutMs, driver, options, chains, documents, r);
  return Answer(hr, r);
}

int ChainsMode(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--driver") != 0) return 2;
  const std::uint32_t timeoutMs = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (chdir(argv[2]) != 0) return 3;
  const counter::FilterChain filters(argv[5], {}, timeoutMs, FilterTmp());
  std::string out;
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--format") != 0 || i + 1 >= argc) return 2;
    const std::string type = counter::MimeTypeOf(argv[++i]);
    for (const char* target : {counter::kQueuePrinter, "application/vnd.cups-pdf"}) {
      std::vector<std::string> chain;
      const bool way = filters.Filters(type, target, chain);
      out += type + " " + target + " " + counter::FilterChain::ChainText(way, chain) + "\n";
    }
  }
  return platform::WriteAll(STDOUT_FILENO, out.data(), out.size()) ? 0 : 3;
}

int EntryMode(const char* entry, const char* source) {
  std::string symbol = std::string("GetTotalPageCount_") + entry;
  if (!dlsym(RTLD_DEFAULT, symbol.c_str())) {
    std::fprintf(stderr, "haldcount: unknown language %s\n", entry);
    return 2;
  }
  PageCountResult r{};
  Document d;
  d.fd = OpenDocument(source);
  // A path this user cannot open: the engine says why.
  if (d.fd < 0 && !Digits(source)) return Answer(CountWithEngine(entry, source, r), r);
  d.name = "document";
  const HRESULT hr = d.fd >= 0 && Prepare(d) ? CountWithEngine(entry, d.path, r) : kFail;
  if (!d.copy.empty()) unlink(d.copy.c_str());
  return Answer(hr, r);
}

}  // namespace

int main(int argc, char** argv) {
  // The documents handed over stay this program's: the filters it starts read their own copies.
  syscall(SYS_close_range, 3, ~0u, CLOSE_RANGE_CLOEXEC);
  // Users' documents are never parsed as root.
  if (geteuid() == 0) {
    unsigned uid = 0, gid = 0;
    if (!counter::CountingUser(uid, gid) || !counter::BecomeCountingUser(uid, gid)) {
      std::fprintf(stderr, "haldcount: cannot become the counting user\n");
      return 3;
    }
  }
#ifndef HALD_ADDRESS_SANITIZER
  // The memory it takes, not the spool file it maps to read (the sanitizer's own reserved memory
  // would count too).
  counter::Limit(RLIMIT_DATA, counter::kMemoryLimit);
#endif
  counter::Limit(RLIMIT_FSIZE, counter::kFileLimit);
  counter::Limit(RLIMIT_CORE, 0);
  // A file at its limit is a failed write, not the end of the program.
  signal(SIGXFSZ, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "--chains") == 0) {
    const int rc = ChainsMode(argc, argv);
    if (rc == 2) std::fprintf(stderr, "usage: haldcount --chains FOLDER TIMEOUT_MS --driver PPD --format FORMAT...\n");
    return rc;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--job") == 0) {
    const int rc = JobMode(argc, argv);
    if (rc == 2) std::fprintf(stderr, "usage: haldcount --job FOLDER TIMEOUT_MS (--driver PPD | --raw) ...\n");
    return rc;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: haldcount ENTRY DOCUMENT\n");
    return 2;
  }
  return EntryMode(argv[1], argv[2]);
}
