// Page counting and pricing of a job.
#include "service/decide/CJobDecisions.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "db/CPageCostData.h"
#include "platform/odbc/DbException.h"
#include "platform/spooler/Spooler.h"
#include "service/kit/DebugLog.h"
#include "service/kit/HaldsvcMessages.h"
#include "service/kit/ServiceFolder.h"
#include "service/kit/ServiceUtil.h"

namespace sp = platform::spooler;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kCountTimedOut = 0x80004004u;  // compared as 32 bits: the counter sign-extends

bool IsPlotter(std::uint8_t printerType) { return printerType != 0 && printerType != 2; }

// Beyond these a counted figure is taken for hostile or broken data, not for a job: no paper is
// longer than 100000 inches (2.5 km), no job prints more pages than the 32-bit totals hold, and
// none costs a thousand million.
constexpr double kMaxPaperInches = 100000.0;
constexpr double kMaxJobCost = 1e9;

bool SaneSize(double inches) { return std::isfinite(inches) && inches >= 0 && inches <= kMaxPaperInches; }
bool SaneCost(double cost) { return std::isfinite(cost) && cost >= 0 && cost <= kMaxJobCost; }
// Never a credit, never endless: whatever the figures and prices, the owner is charged from
// nothing up to the most any job may cost.
double ClampCost(double cost) { return std::isnan(cost) || cost < 0 ? 0 : std::min(cost, kMaxJobCost); }

// Copies `from` into `folder` under its own file name unless a file of that name is there.
bool CopyBeside(const std::string& from, const std::string& folder, std::string& to) {
  char name[4096] = {0};
  std::string text = from;
  if (text.size() >= sizeof name) return false;
  GetFileNamePart(text.data(), name);
  to = folder + "/" + name;
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::skip_existing, ec) && !ec;
}

// The shadow file beside a spool file: the same name up to its first "." with the extension
// ".shd" in any case (the in-memory spooler writes ".SHD"; CUPS keeps none). Empty when none.
std::string ShadowFileOf(const std::string& spool) {
  fs::path path(spool);
  std::string name = path.filename().string();
  std::string wanted = name.substr(0, name.find('.')) + ".shd";
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (strcasecmp(it->path().filename().c_str(), wanted.c_str()) == 0) return it->path().string();
  return {};
}

}  // namespace

DWORD CJobDecisions::TotalPages(DWORD pages, DWORD copies) {
  std::uint64_t total = static_cast<std::uint64_t>(pages) * copies;
  return total > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : static_cast<DWORD>(total);
}

std::string CJobDecisions::UncountableFolder() const {
  if (!m_uncountableFolder.empty()) return m_uncountableFolder;
  return GetServiceFolder(ServiceFileKind::Data) + "/uncountable";
}

void CJobDecisions::StoreUncountableJob(CJobTrapHandler& handler, CJob& job, bool timedOut) {
  // A private folder: spool data of other users must not land where everyone can read it.
  std::string folder = UncountableFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    DebugLog("  ERROR: JTH::CountJobPages - %d - No folder for uncountable jobs: %s", job.m_dwJobId, folder.c_str());
    return;
  }
  ::chmod(folder.c_str(), 0700);
  // Every document of the job as the spooler named them to the counter, with their shadow files;
  // the event names the first.
  std::vector<std::string> documents;
  handler.Pagrim().FindSpoolFiles(job.m_dwJobId, documents);
  if (documents.empty()) return;
  std::vector<std::string> files;
  std::uint64_t size = 0;
  for (const auto& d : documents) {
    files.push_back(d);
    std::string shadow = ShadowFileOf(d);
    if (!shadow.empty()) files.push_back(shadow);
  }
  for (const auto& f : files) {
    auto n = fs::file_size(f, ec);
    if (!ec) size += n;
  }
  // Users decide what they print: without caps a few big jobs that cannot be counted would fill
  // the disk.
  std::uint64_t held = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (it->is_regular_file(fe)) {
      auto n = it->file_size(fe);
      if (!fe) held += n;
    }
  }
  CString why;
  if (size > m_uncountableJobCap)
    why = "it has " + std::to_string(size) + " bytes, more than the " + std::to_string(m_uncountableJobCap) +
          " a kept job may have";
  else if (held + size > m_uncountableTotalCap)
    why = "the folder " + folder + " holds " + std::to_string(held) + " bytes and may hold " +
          std::to_string(m_uncountableTotalCap);
  if (!why.empty()) {
    DebugLog("  ERROR: JTH::CountJobPages - %d - Job not saved: %s", job.m_dwJobId, why.c_str());
    CJobTrapHandler::ReportHandlerEvent(kEvtUncountableNotSaved, documents[0], why);
    return;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string copy;
    CopyBeside(files[i], folder, copy);
    if (i == 0) CJobTrapHandler::ReportHandlerEvent(timedOut ? kEvtPageCountTimedOut : kEvtPageCountNoPages, files[i], copy);
  }
}

bool CJobDecisions::CountJobPages(CJobTrapHandler& handler, CJob& job) {
  const JOB_INFO_2 info = job.GetJobInfo();
  DWORD spoolerPages = info.totalPages;
  DWORD id = info.jobId;
  PageCountResult result{};
  CPrintersSet& printer = handler.PrinterSet();

  if (printer.IsOpen() && !printer.IsEOF() && !printer.m_AdvancedCounting && spoolerPages != 0) {
    DebugLog("  JTH::CountJobPages - %d - Not Counting - Using NT page count", id);
  } else {
    char type[256] = {0};
    DebugLog("  JTH::CountJobPages - %d - Counting Pages.  Type: %s", id, handler.Pagrim().GetSpoolTypeString(type));
    sp::HANDLE h = nullptr;
    if (!sp::OpenPrinter(handler.GetPrinterName(), &h, sp::PRINTER_ALL_ACCESS)) {
      // Charge what the spooler counted rather than letting the job print free.
      DebugLog("  ERROR: JTH::CountJobPages - %d - Can't open printer: %d, using NT pages", id, sp::GetLastError());
    } else {
      std::uint32_t pages = spoolerPages;
      long hr = handler.Pagrim().CountJobPages(h, id, &pages);
      sp::ClosePrinter(h);
      const PageCountResult& counted = handler.Pagrim().Result();
      bool store = false;
      try {
        store = handler.Config().GetBool("bStoreUncountableJobs") != 0;
      } catch (const odbc::DbException&) {
        // Counted while the database is away (the job is kept to be charged later).
      }
      handler.Pagrim().GetSpoolTypeString(type);
      // The engine reports an unreadable PDF as 0xFFFFFFFF pages: that is a failure.
      if (hr == 0 && counted.pages == 0xFFFFFFFFu) hr = static_cast<std::int32_t>(0x80004005u);
      if (hr == 0 && counted.pages != 0) {
        DebugLog("  JTH::CountJobPages - %d - Type: %s, Pages: %d, Copies: %d, Dim: %.2fx%.2f, Color: %d, Duplex %d", id,
                 type, counted.pages, counted.copies, counted.paperLength, counted.paperWidth, counted.color,
                 counted.duplex);
        result = counted;
      } else if (hr == 0) {
        if (store)
          StoreUncountableJob(handler, job, false);
        else
          DebugLog("  ERROR: JTH::CountJobPages - %d - CountJobPages succeeded but page count is 0", id);
        result = counted;
      } else if (static_cast<std::uint32_t>(hr) == kCountTimedOut && store) {
        StoreUncountableJob(handler, job, true);
      } else {
        DebugLog("  ERROR: JTH::CountJobPages - %d - CountJobPages failed: %08X, using NT pages if available", id,
                 static_cast<unsigned>(hr));
      }
    }
  }

  auto apply = [&](const PageCountResult& r) {
    job.m_dwPages = r.pages != 0 ? r.pages : spoolerPages;
    job.m_dwCopies = (r.copies == 0 || r.copies == 0xFFFFFFFFu) ? 1 : r.copies;
    // Without a count, copies asked for beside the data still print.
    if (r.pages == 0 && r.copies == 0 && info.requestedCopies != 0) job.m_dwCopies = info.requestedCopies;
    job.m_bColor = r.color;
    job.m_bDuplex = r.duplex;
    job.m_dPaperLength = r.paperLength;
    job.m_dPaperWidth = r.paperWidth;
    const double price = PriceFromRows(handler, job, nullptr);
    job.m_dCost = ClampCost(price);
    return price;
  };
  // A count that would make a negative, endless or absurd length, page total or price is no count:
  // the spooler's count is charged instead, so that no job credits its owner or overflows a sum.
  const std::uint32_t countedCopies = (result.copies == 0 || result.copies == 0xFFFFFFFFu) ? 1 : result.copies;
  const bool saneCount = SaneSize(result.paperLength) && SaneSize(result.paperWidth) &&
                         static_cast<std::uint64_t>(result.pages) * countedCopies <=
                             static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (!saneCount) {
    DebugLog("  ERROR: JTH::CountJobPages - %d - Counted figures out of range, using NT pages", id);
    result = PageCountResult{};
  }
  const double price = apply(result);
  if (!SaneCost(price) && result.pages != 0) {
    DebugLog("  ERROR: JTH::CountJobPages - %d - Cost %g out of range, using NT pages", id, price);
    result = PageCountResult{};
    apply(result);
  }
  if (job.m_dwPages == 0) {
    DebugLog("  ERROR: JTH::CountJobPages - %d - Pages: 0", id);
    if (m_uncountableJobs.action != UncountableJobs::Charge) return false;
    // Charged the administrator's figure, and decided as any counted job.
    job.m_dwPages = m_uncountableJobs.pages;
    job.m_dCost = ClampCost(PriceFromRows(handler, job, nullptr));
    ReportUncountable(job, "it is charged " + std::to_string(m_uncountableJobs.pages) + " pages a copy");
  }
  return true;
}

void CJobDecisions::ReportUncountable(const CJob& job, const std::string& outcome) {
  const JOB_INFO_2& info = job.GetJobInfo();
  const std::string setting = " (uncountable_jobs = " + m_uncountableJobs.Text() + ")";
  DebugLog("  ERROR: JTH::CountJobPages - %d - The job could not be counted: %s%s", info.jobId, outcome.c_str(),
           setting.c_str());
  CJobTrapHandler::ReportHandlerEvent(
      kEvtUncountableJob, "job " + std::to_string(info.jobId) + " of " + info.userName + " on " + info.printerName,
      outcome + setting);
}

int CJobDecisions::UncountableJob(CJobTrapHandler&, CJob& job) {
  switch (m_uncountableJobs.action) {
    case UncountableJobs::Hold:
      ReportUncountable(job, "it is held");
      return 3;
    case UncountableJobs::Cancel:
      ReportUncountable(job, "it is cancelled");
      return 2;
    default:
      return 1;
  }
}

double CJobDecisions::PriceJob(CJobTrapHandler& handler, CJob& job, const char* paperName) {
  return ClampCost(PriceFromRows(handler, job, paperName));
}

double CJobDecisions::PriceFromRows(CJobTrapHandler& handler, CJob& job, const char* paperName) {
  std::string failure;
  const double price = PriceFromRows(handler, job, paperName, failure);
  // A paper price the database did not give is no price: the decision or charge is not recorded.
  if (!failure.empty()) handler.NoteDatabaseFailure("JTH::PriceJob", odbc::DbException("HY000", 0, failure));
  return price;
}

double CJobDecisions::PriceFromRows(CJobTrapHandler& handler, CJob& job, const char* paperName,
                                    std::string& failure) {
  CPrintersSet& own = handler.PrinterSet();
  CPrintersSet& defaults = handler.DefaultPrinterSet();
  const bool ownRow = own.IsOpen() && !own.IsEOF();
  const bool defaultsRow = defaults.IsOpen() && !defaults.IsEOF();
  const bool plotter = ownRow && IsPlotter(own.m_PrinterType);
  const double P = job.m_dwPages, N = job.m_dwCopies;
  const double pagesTimesCopies = static_cast<double>(static_cast<std::uint64_t>(job.m_dwPages) * job.m_dwCopies);

  std::string overrideText;
  double discount = 0, grey = 0, colour = 0;
  std::string name = paperName ? paperName : "";
  std::unique_ptr<CPageCostData> costs;
  auto table = [&]() -> CPageCostData& {
    if (!costs) costs = std::make_unique<CPageCostData>();
    return *costs;
  };
  struct NoteFailure {
    std::unique_ptr<CPageCostData>& costs;
    std::string& failure;
    ~NoteFailure() {
      if (costs) failure = costs->LookupFailure();
    }
  } noteFailure{costs, failure};
  if (paperName && ownRow) {
    overrideText = own.m_PaperCostOverride;
    discount = own.m_DuplexDiscount;
    table().LookupPaperType(name, job.m_dPaperWidth, job.m_dPaperLength, grey, colour);
  }
  auto flat = [&](double perPage) {
    return plotter ? P * job.m_dPaperLength * N * perPage : pagesTimesCopies * perPage;
  };

  int settings = ownRow ? own.m_CostSettings : 0;
  if (settings == 1) return flat(own.m_CostPerPage);
  if (settings == 2) {
    overrideText = own.m_PaperCostOverride;
    discount = own.m_DuplexDiscount;
  } else if (settings == 0) {
    if (!defaultsRow) return 0;
    int d = defaults.m_CostSettings;
    if (d == 0 || d == 1) return flat(defaults.m_CostPerPage);
    if (d == 2) overrideText = defaults.m_PaperCostOverride;
    discount = defaults.m_DuplexDiscount;
  }

  // The paper rule.
  if (!job.m_bDuplex) discount = 0;
  table().ParsePageCosts(overrideText.c_str());
  if (plotter) {
    std::string plotterName = "Plotter";
    double w = 0, l = 0;
    table().LookupPaperType(plotterName, w, l, grey, colour);
    return P * job.m_dPaperLength * N * (job.m_bColor ? colour : grey) * (1 - discount);
  }
  if (job.m_dPaperLength != 0 && job.m_dPaperWidth != 0) {
    std::string bySize;
    if (!table().LookupPaperType(bySize, job.m_dPaperWidth, job.m_dPaperLength, grey, colour)) {
      std::string fallback = "Default";
      double w = 0, l = 0;
      table().LookupPaperType(fallback, w, l, grey, colour);
    }
  } else {
    std::string lookup = paperName ? std::string(paperName) : std::string("Default");
    table().LookupPaperType(lookup, job.m_dPaperWidth, job.m_dPaperLength, grey, colour);
  }
  return pagesTimesCopies * (job.m_bColor ? colour : grey) * (1 - discount);
}
