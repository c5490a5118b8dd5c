// What counting a job as CUPS will print it costs: each kind of document through the counting
// child, timed from the service's side (child start, engine or CUPS's filter chain, answer). The
// documents are made with Ghostscript; CUPS's filters and the PPD of a generic PDF printer must be
// installed. Every round is a new count (the kept counts are not used). With a CUPS server, a queue
// and a job on it, also what the CUPS stand-in's reading of the job (settings, formats, PPD) costs.
//
//   print_count_bench [--rounds=10] [--counter=PATH_TO_HALDCOUNT]
//                     [--server=SOCKET --root=REQUEST_ROOT --queue=NAME --job=ID]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/spooler/CupsSpooler.h"
#include "service/counter/CountingChild.h"
#include "service/counter/PrintedPages.h"

namespace sp = platform::spooler;

namespace {

// The PPD is read whole and its text, not its path, goes into a job's driver field. If it cannot
// be read, main stops before any count.
constexpr const char* kDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

// The first matching argument wins. The 3 covers the two dashes and the equals sign: for
// --rounds=5 the name has 6 letters, so the value starts at offset 9. A bare --rounds does not
// match and gives the fallback.
std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--" + name + "=", 0) == 0) return a.substr(name.size() + 3);
  }
  return fallback;
}

// PostScript's for pushes the page number before each pass, and cvs turns it into text after "Page
// " is shown. With pages = 5 the loop runs from 1 to 5 and calls showpage five times. Keep single
// quotes out of this text, since Gs puts it between single quotes on a shell command line.
std::string Program(int pages) {
  return "1 1 " + std::to_string(pages) +
         " { /Helvetica findfont 40 scalefont setfont 100 400 moveto (Page ) show 9 string cvs show showpage } for";
}

// True only if Ghostscript exits with 0 and the output file exists to have its mode changed. The
// path goes to the shell unquoted, so it must hold no spaces or shell characters.
bool Gs(const std::string& device, const std::string& out, int pages) {
  const std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -r100 -sDEVICE=" + device + " -sOutputFile=" + out +
                          " -c '" + Program(pages) + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 && chmod(out.c_str(), 0644) == 0;
}

// The temporary stream is closed at the end of its statement, so the text is written out before
// the mode changes and before a reader opens the file.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), 0644);
}

// A file that cannot be opened gives an empty string, which main takes as a missing PPD.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  // At least one round, also when the value is no number: report reads the middle and the last
  // time and needs a non-empty list.
  const int rounds = std::max(1, std::atoi(Arg(argc, argv, "rounds", "10").c_str()));
  const std::string program = Arg(argc, argv, "counter", counter::DefaultCounterProgram());
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/hald-count-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // mkdtemp makes the folder for its owner alone; other accounts need this mode to reach the files
  // in it.
  chmod(dir.c_str(), 0755);
  // Child processes inherit this, so temporary files they place by TMPDIR go away with the folder
  // at the end.
  setenv("TMPDIR", dir.c_str(), 1);

  std::string text;
  for (int page = 1; page <= 20; ++page) {
    for (int line = 0; line < 50; ++line) text += "Page " + std::to_string(page) + ", a line of an ordinary report\n";
    text += "\f";
  }
  Write(dir + "/report.txt", text);
  // The chain stops at the first document that fails.
  const bool made = Gs("pdfwrite", dir + "/doc20.pdf", 20) && Gs("jpeg", dir + "/photo.jpg", 1) &&
                    Gs("pwgraster", dir + "/phone.pwg", 5) && Gs("appleraster", dir + "/laptop.urf", 5) &&
                    Gs("ljet4", dir + "/job.pcl", 20);
  // Written directly, not through a Ghostscript device, so the file has no page comments and its
  // pages come from a loop.
  Write(dir + "/drawn.ps", "%!\n" + Program(20) + "\n");
  const std::string driver = ReadAll(kDriver);
  if (!made || driver.empty()) {
    std::fprintf(stderr, "print_count_bench: Ghostscript or %s is missing\n", kDriver);
    return 1;
  }

  struct Case {
    const char* what;
    std::string file, format;
    std::vector<std::pair<std::string, std::string>> options;
    bool raw;
  } cases[] = {
      {"PCL, 20 pages, raw queue (engine)", dir + "/job.pcl", "application/vnd.cups-raw", {}, true},
      {"PDF, 20 pages, raw queue (engine)", dir + "/doc20.pdf", "application/pdf", {}, true},
      {"PDF, 20 pages, 2-up and a range (arithmetic)", dir + "/doc20.pdf", "application/pdf",
       {{"number-up", "2"}, {"page-ranges", "3-12"}}, false},
      {"PDF, 20 pages, booklet (filters)", dir + "/doc20.pdf", "application/pdf", {{"booklet", "on"}}, false},
      {"text, 20 pages (filters)", dir + "/report.txt", "text/plain", {}, false},
      {"JPEG photo (filters)", dir + "/photo.jpg", "image/jpeg", {}, false},
      {"PWG raster, 5 pages (filters)", dir + "/phone.pwg", "image/pwg-raster", {}, false},
      {"Apple raster, 5 pages (filters)", dir + "/laptop.urf", "image/urf", {}, false},
      {"PostScript without comments, 20 pages (filters)", dir + "/drawn.ps", "application/postscript", {}, false},
  };
  std::printf("%-50s %6s %10s %10s\n", "document", "pages", "median ms", "max ms");
  // Sorts the caller's list in place. With 10 rounds the median is element 5, the sixth smallest
  // time, not the mean of the middle two.
  auto report = [](const char* what, std::uint32_t pages, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-50s %6u %10.1f %10.1f\n", what, pages, ms[ms.size() / 2], ms.back());
  };
  {
    // The engine's count of one file as the counter ran it before: the cost to compare with.
    std::vector<double> ms;
    PageCountResult r{};
    for (int round = 0; round < rounds; ++round) {
      const auto t0 = std::chrono::steady_clock::now();
      // The same PDF returns below as a raw queue case, so the two rows differ by what going
      // through CountPrintedPages costs.
      counter::RunCountingChild({program, "PDF", dir + "/doc20.pdf"}, 120000, r);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    report("PDF, 20 pages, the engine alone", r.pages, ms);
  }
  for (const Case& c : cases) {
    std::vector<double> ms;
    std::uint32_t pages = 0;
    for (int round = 0; round < rounds; ++round) {
      sp::JobDocuments job;
      job.documents = {{c.file, c.format}};
      // A raw case leaves the driver empty.
      if (!c.raw) job.driver = driver;
      job.options = c.options;
      // Added to this round's copy after the case's options are assigned, so the case stays
      // unchanged and the values 0, 1, 2 do not pile up.
      job.options.emplace_back("print-quality", std::to_string(round));  // a new count each round
      PageCountResult r{};
      const auto t0 = std::chrono::steady_clock::now();
      const long hr = counter::CountPrintedPages(job, program, 120000, r);
      // Stored before the result is checked: a failure in the first round still leaves one time
      // for report. The page count then stays 0, or that of the last good round.
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (hr != 0) {
        std::fprintf(stderr, "%s: count failed %08lX\n", c.what, static_cast<unsigned long>(hr));
        break;
      }
      pages = r.pages;
    }
    report(c.what, pages, ms);
  }
  if (const std::string server = Arg(argc, argv, "server", ""); !server.empty()) {
    sp::CupsSpooler::Options o;
    o.server = server;
    o.requestRoot = Arg(argc, argv, "root", "/var/spool/cups");
    // The back end must be in place before OpenPrinter, which works through it.
    sp::SetBackend(std::make_shared<sp::CupsSpooler>(o));
    sp::HANDLE h = nullptr;
    const auto job = static_cast<sp::DWORD>(std::atol(Arg(argc, argv, "job", "0").c_str()));
    if (!sp::OpenPrinter(Arg(argc, argv, "queue", "bench"), &h)) return 1;
    std::vector<double> ms;
    sp::JobDocuments d;
    for (int round = 0; round < rounds; ++round) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!sp::GetJobDocuments(h, job, d)) return 1;
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // In this row the pages column shows the number of documents in the job, as the last round
    // left it.
    report("reading a job's documents, settings and PPD", static_cast<std::uint32_t>(d.documents.size()), ms);
    sp::ClosePrinter(h);
    sp::SetBackend(nullptr);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
