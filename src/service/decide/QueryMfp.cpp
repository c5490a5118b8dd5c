// The scheduled download of a multifunction printer's own job log: the copies made at the device
// since the last query are priced, charged to their users, added to the printer's totals and
// logged with job state 8.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>

#include "db/CPageCostData.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/ScopedTransaction.h"
#include "service/decide/CJobDecisions.h"
#include "service/decide/MfpDownload.h"
#include "service/kit/DebugLog.h"

namespace {

constexpr std::uint8_t kMultifunctionPrinter = 2;
constexpr int kDeviceLogState = 8;

// A transaction on the handler's connection that is rolled back unless it was committed.
using Transaction = odbc::ScopedTransaction;

// One entry on its way: the job record it is charged as, and what the user filter reported.
struct Charge {
  const mfp::MfpJobEntry* entry = nullptr;
  CJob job;
  BOOL found = FALSE;
  CString userName;
  long userId = 0;
};

}  // namespace

void CJobDecisions::QueryMFP(CJobTrapHandler& handler) {
  const CString printerName = handler.GetPrinterName();
  try {
    if (!handler.OpenDatabase()) {
      DebugLog("  JTH::QueryMFP - OpenDatabase Failed");
      return;
    }
    handler.Config().Clear();
    if (!handler.Config().Load()) {
      DebugLog("  JTH::QueryMFP - Can't read configuration");
      return;
    }
    DebugLog("  JTH::QueryMFP - Read Printer Record...");
    handler.ReadPrinterRecord(true);
    CPrintersSet& printer = handler.PrinterSet();
    if (!handler.PrinterRowFound() || !printer.IsOpen() || printer.IsEOF() ||
        printer.m_PrinterType != kMultifunctionPrinter || printer.m_MFPAddress.empty())
      return;
    const std::string address = printer.m_MFPAddress;
    const odbc::Time lastKnown = printer.m_MFPLastKnownJob;

    DebugLog("  ___________________________________________________________________");
    DebugLog("  JTH::QueryMFP - Performing a scheduled query for %s", printerName.c_str());
    DebugLog("  JTH::QueryMFP - Downloading logfile from %s", address.c_str());
    mfp::CMfpEntryList list;
    list.SetWait(m_mfpWait);
    if (list.Download(address, lastKnown))
      DebugLog("  JTH::QueryMFP - Download ok");
    else
      DebugLog("  JTH::QueryMFP - Download failed");

    // Oldest first: MFPLastKnownJob then marks exactly the entries charged so far, whatever order
    // the device lists them in.
    std::vector<const mfp::MfpJobEntry*> entries;
    for (const auto& e : list.Entries()) entries.push_back(&e);
    std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->time < b->time; });

    // Priced before the charges start: the paper table is read on connections of its own, which
    // must not wait for the handler's transaction. A paper the table does not know (or none) is
    // priced as "Default", as a spooled job of an unknown size is, rather than for nothing.
    std::vector<std::unique_ptr<Charge>> charges;
    std::map<std::string, bool> knownPaper;
    std::unique_ptr<CPageCostData> papers;
    for (const mfp::MfpJobEntry* e : entries) {
      auto c = std::make_unique<Charge>();
      c->entry = e;
      c->job.SetConfirmedUser(e->user.c_str(), printerName.c_str(), "");
      c->job.m_dwPages = e->pages;
      c->job.m_dwCopies = e->copies;
      c->job.m_bDuplex = e->duplex;
      std::string paper = strcasecmp(e->paperSize.c_str(), "US LETTER") == 0 ? std::string("Letter") : e->paperSize;
      if (!paper.empty() && !knownPaper.count(paper)) {
        if (!papers) papers = std::make_unique<CPageCostData>();
        std::string name = paper;
        double w = 0, h = 0, grey = 0, colour = 0;
        knownPaper[paper] = papers->LookupPaperType(name, w, h, grey, colour);
      }
      const bool known = !paper.empty() && knownPaper[paper];
      c->job.m_dCost = PriceJob(handler, c->job, known ? paper.c_str() : nullptr);
      charges.push_back(std::move(c));
    }

    papers.reset();
    auto decisionLock = handler.LockDecisions();
    odbc::Time newest = lastKnown;
    for (std::size_t i = 0; i < charges.size();) {
      const odbc::Time time = charges[i]->entry->time;
      std::size_t end = i + 1;
      while (end < charges.size() && charges[end]->entry->time == time) ++end;
      {
        // The entries of one time are charged, added to the printer's totals and recorded as the
        // newest charged entry in one transaction: a failure part-way leaves MFPLastKnownJob on
        // the entries charged before it, so the next query charges the rest and nothing twice.
        Transaction transaction(handler.Database());
        std::int64_t pages = 0;
        double expense = 0;
        for (std::size_t k = i; k < end; ++k) {
          Charge& c = *charges[k];
          int r = JobFilter_User(handler, c.job, c.found, c.userName, c.userId, nullptr, nullptr, TRUE);
          if (r == 0) throw odbc::DbException("HY000", 0, "the charge of " + c.entry->user + " was not written");
          pages += TotalPages(c.job.m_dwPages, c.job.m_dwCopies);
          expense += c.job.m_dCost;
        }
        printer.Edit();
        const std::int64_t total = static_cast<std::int64_t>(printer.m_TotalPagesPrinted) + pages;
        printer.m_TotalPagesPrinted = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
        printer.m_TotalExpense += expense;
        if (time > newest) printer.m_MFPLastKnownJob = time;
        printer.Update();
        transaction.Commit();
      }
      newest = std::max(newest, time);
      // The job-log writer has a connection of its own, so the rows follow the commit.
      for (std::size_t k = i; k < end; ++k) {
        Charge& c = *charges[k];
        int id = LogJob(handler, c.job, kDeviceLogState, c.found, c.userName, c.userId, time);
        if (id < 0 && printer.m_LogJobs)
          DebugLog("ERROR: JTH::QueryMFP - copy of %s charged but not logged", c.entry->user.c_str());
        DebugLog("  JTH::QueryMFP - Finished logging user:%s record:%s totalpages:%d cost:%f", c.entry->user.c_str(),
                 c.userName.c_str(), static_cast<int>(TotalPages(c.job.m_dwPages, c.job.m_dwCopies)), c.job.m_dCost);
      }
      i = end;
    }
    DebugLog("  JTH::QueryMFP - Finished a scheduled query for %s", printerName.c_str());
  } catch (const odbc::DbException& e) {
    DebugLog("  JTH::QueryMFP: %s", FormatDbException("JTH::QueryMFP", e).c_str());
  }
}
