// haldcount ENTRY FILE: counts one spool file with the engine entry point of the language ENTRY and
// writes the result code (4 bytes) and the 32-byte page-count record to standard output. The
// service runs it as a child process so that it can stop a count that does not end. A gzip file is
// inflated into an unnamed temporary file first and that is counted.
//
// haldcount --job FOLDER TIMEOUT_MS (--driver PPD | --raw) [--option NAME=VALUE]...
//           --document FORMAT FILE [--document FORMAT FILE]...
// counts what CUPS prints of a job's documents (see PageLayout.h), in pages of one copy, and
// answers the same way; FOLDER is a working folder that the caller removes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/Tallwick.h"
#include "service/counter/CountingChild.h"
#include "service/counter/FilterChain.h"
#include "service/counter/Gunzip.h"
#include "service/counter/PageLayout.h"
#include "service/counter/SpoolType.h"

namespace {

// More than any real job inflates to; a bomb stops here instead of filling the disk.
constexpr std::uint64_t kInflateLimit = 4ull << 30;

// When `path` is gzip data, inflates it and points `path` at the inflated data: in `folder` under
// `name` (readable by the filters' user) when a folder is given, else in an unnamed file in the
// temporary folder. False when it is gzip and cannot be inflated.
bool InflateIfGzip(std::string& path, const std::string& folder = {}, const std::string& name = {}) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return true;  // the entry point reports the error of the path
  std::uint8_t head[3];
  const bool gzip = pread(in, head, sizeof head, 0) == sizeof head && counter::IsGzip(head, sizeof head);
  if (!gzip) {
    close(in);
    return true;
  }
  int out = -1;
  std::string named;
  if (!folder.empty()) {
    named = folder + "/" + name;
    out = open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    unsigned uid = 0, gid = 0;
    if (out >= 0 && geteuid() == 0 && counter::FilterChain::FilterUser(uid, gid) && fchown(out, uid, gid) != 0) {
      close(out);
      out = -1;
    }
  } else {
    const char* tmp = std::getenv("TMPDIR");
    const std::string temp = tmp && *tmp ? tmp : "/tmp";
    out = open(temp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out < 0) {
      std::string pattern = temp + "/haldcount.XXXXXX";
      out = mkostemp(pattern.data(), O_CLOEXEC);
      if (out >= 0) unlink(pattern.c_str());
    }
  }
  const bool ok = out >= 0 && counter::GunzipFile(in, out, kInflateLimit);
  close(in);
  if (!ok) return false;
  // An unnamed file stays open until the program ends.
  path = named.empty() ? "/proc/self/fd/" + std::to_string(out) : named;
  return true;
}

HRESULT CountWithEngine(const std::string& entry, const std::string& path, PageCountResult& r) {
  std::string symbol = "GetTotalPageCount_" + entry;
  auto fn = reinterpret_cast<HRESULT (*)(const char*, PageCountResult*)>(dlsym(RTLD_DEFAULT, symbol.c_str()));
  if (!fn) return static_cast<HRESULT>(counter::kE_FAIL);
  r = PageCountResult{};
  HRESULT hr = fn(path.c_str(), &r);
  // The PDF reader's failure value is no count.
  if (hr >= 0 && entry == "PDF" && r.pages == 0xFFFFFFFFu) hr = static_cast<HRESULT>(counter::kE_FAIL);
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

struct Document {
  std::string format, path;
};

// The job mode: every document by its way (PageLayout.h), the pages added up.
HRESULT CountJob(const std::string& folder, std::uint32_t timeoutMs, const std::string& driver,
                 const counter::JobOptions& options, const std::vector<Document>& documents, PageCountResult& total) {
  unsigned uid = 0, gid = 0;
  if (geteuid() == 0 && (!counter::FilterChain::FilterUser(uid, gid) || chown(folder.c_str(), uid, gid) != 0))
    return static_cast<HRESULT>(counter::kE_FAIL);
  const bool rendered = !driver.empty();
  const counter::PageLayout layout(options);
  // A driver that pads two-sided documents to whole sheets prints pages the arithmetic leaves out.
  const bool exact = layout.Exact() && ReadText(driver).find("*cupsEvenDuplex: True") == std::string::npos;
  const counter::FilterChain filters(folder, driver, options, timeoutMs);
  total = PageCountResult{};
  bool first = true;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    std::string path = documents[i].path;
    if (!InflateIfGzip(path, folder, "document" + std::to_string(i + 1))) return static_cast<HRESULT>(counter::kE_FAIL);
    const std::string entry = counter::DetectSpoolTypeOfFile(path).entry;
    const counter::Route way = counter::RouteOf(documents[i].format, entry, rendered);
    counter::Route route = way;
    std::string format = documents[i].format;
    bool asSent = !rendered;
    PageCountResult r{};
    if (route == counter::Route::Engine || route == counter::Route::EngineAndLayout) {
      const HRESULT hr = CountWithEngine(entry, path, r);
      if (route == counter::Route::Engine && (hr < 0 || r.pages == 0) && (entry == "PDF" || entry == "POSTSCRIPT")) {
        // PostScript without page comments, or a damaged PDF, sent as it is: the filters can tell
        // what the device makes of it, without the job's settings.
        route = counter::Route::Filters;
        format = entry == "PDF" ? "application/pdf" : "application/postscript";
        asSent = true;
      } else if (route == counter::Route::Engine && hr < 0) {
        return hr;
      }
      if (route == counter::Route::EngineAndLayout) {
        if (hr >= 0 && r.pages != 0 && exact)
          r.pages = static_cast<std::uint32_t>(std::min<std::uint64_t>(layout.Printed(r.pages), 0xFFFFFFFEu));
        else
          route = counter::Route::Filters;  // the filters know: no page comments, other settings
      }
    }
    if (route == counter::Route::Filters) {
      std::uint32_t pages = 0;
      const long hr = filters.Count(format, path, asSent, pages);
      if (hr != 0) {
        // Printer data in a format CUPS has no filter for goes to the device as it is.
        if (way != counter::Route::Filters || entry.empty() || CountWithEngine(entry, path, r) < 0 || r.pages == 0)
          return static_cast<HRESULT>(hr);
      } else {
        // What the engine read of the data (colour, sides, paper) stays; the filters give the pages.
        r.pages = pages;
      }
    }
    if (route == counter::Route::None) return static_cast<HRESULT>(counter::kE_FAIL);
    if (first) {
      total = r;
    } else {
      const std::uint64_t pages = std::uint64_t(total.pages) + r.pages;
      total.pages = pages > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(pages);
      total.color |= r.color;
      total.duplex |= r.duplex;
      if (total.paperLength == 0 && total.paperWidth == 0) {
        total.paperLength = r.paperLength;
        total.paperWidth = r.paperWidth;
      }
    }
    first = false;
  }
  return 0;
}

int JobMode(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string folder = argv[2];
  const std::uint32_t timeoutMs = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  std::string driver;
  bool raw = false;
  counter::JobOptions options;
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
    } else if (a == "--document" && i + 2 < argc) {
      documents.push_back({argv[i + 1], argv[i + 2]});
      i += 2;
    } else {
      return 2;
    }
  }
  if (documents.empty() || (raw == !driver.empty())) return 2;
  PageCountResult r{};
  const HRESULT hr = CountJob(folder, timeoutMs, driver, options, documents, r);
  return Answer(hr, r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--job") == 0) {
    const int rc = JobMode(argc, argv);
    if (rc == 2) std::fprintf(stderr, "usage: haldcount --job FOLDER TIMEOUT_MS (--driver PPD | --raw) ...\n");
    return rc;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: haldcount ENTRY FILE\n");
    return 2;
  }
  std::string symbol = std::string("GetTotalPageCount_") + argv[1];
  if (!dlsym(RTLD_DEFAULT, symbol.c_str())) {
    std::fprintf(stderr, "haldcount: unknown language %s\n", argv[1]);
    return 2;
  }
  PageCountResult r{};
  std::string path = argv[2];
  const HRESULT hr = InflateIfGzip(path) ? CountWithEngine(argv[1], path, r) : static_cast<HRESULT>(0x80004005u);
  return Answer(hr, r);
}
