// Charges given back: a job that does not print after all (its owner cancelled it while it waited
// for an answer, or the spooler could not print it after it was let go) gets back what it was
// charged, and its job-log row says what became of it. Jobs let go are watched until the spooler
// says how they ended.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "db/CJobLogSet.h"
#include "platform/odbc/ScopedTransaction.h"
#include "platform/odbc/SqlText.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/kit/DebugLog.h"

namespace sp = platform::spooler;

namespace {

// At most this many jobs let go are watched per printer; the oldest goes first.
constexpr std::size_t kMaxWatchedLetGo = 10000;

// Job-log states of a job that did not print: cancelled (by its owner or anyone, before it
// printed), deleted (the spooler could not print it, and it was removed).
constexpr int kStateCancelled = 5;
constexpr int kStateDeleted = 2;

}  // namespace

void CJobTrapHandler::GiveBack(CJob& job, int jobLogId, int state, bool printerCredited) {
  const DWORD id = job.m_dwJobId;
  if (job.m_lUserId != 0 && !Decisions().ReimburseUser(*this, job) && !m_bWriteRefused)
    DebugLog("  JTH::GiveBack - %d - user %ld has no row any more: nothing given back to the user", id,
             job.m_lUserId);
  if (printerCredited) JobFilter_ReCreditPrinterRow(job, -1);
  if (jobLogId < 0) return;
  try {
    CJobLogSet row(&m_database, 27);
    row.m_strFilter = "[JobLogID] = " + odbc::FormatInt(jobLogId);
    row.Open();
    if (row.IsEOF()) return;
    if (printerCredited && row.m_ProjectID != 0) {
      // The account a reply charged for the job that was let go.
      const bool byLength = m_pPrinterSet->IsOpen() && !m_pPrinterSet->IsEOF() &&
                            m_pPrinterSet->m_PrinterType != 0 && m_pPrinterSet->m_PrinterType != 2;
      double units = byLength ? static_cast<double>(job.m_dwPages) * job.m_dPaperLength * job.m_dwCopies
                              : static_cast<double>(job.m_dwPages) * job.m_dwCopies;
      if (!(units > 0)) units = 0;
      const std::string less = odbc::FormatInt(static_cast<std::int64_t>(std::min(units, 2147483647.0)));
      const std::string sum = "(CAST(COALESCE([TotalPagesPrinted], 0) AS BIGINT) - " + less + ")";
      m_database.ExecuteSQL("UPDATE [Project] SET [TotalPagesPrinted] = CASE WHEN " + sum + " < 0 THEN 0 ELSE " +
                            sum + " END, [Expense] = COALESCE([Expense], 0) - " +
                            odbc::FormatFixed(RoundMoney(job.m_dCost), 5) +
                            " WHERE [ProjectID] = " + odbc::FormatInt(row.m_ProjectID));
    }
    m_database.ExecuteSQL("UPDATE [JobLog] SET [ZelJobState] = " + odbc::FormatInt(state) +
                          " WHERE [JobLogID] = " + odbc::FormatInt(jobLogId));
  } catch (const odbc::DbException& e) {
    NoteWriteFailure("JTH::GiveBack", e);
  }
}

bool CJobTrapHandler::GiveBackKept(const DecisionJournal::KeptJob& k) {
  CJob job;
  RecordedJob(k, job);
  job.m_lUserId = k.userId;
  job.m_dCost = k.cost;
  try {
    m_bWriteRefused = false;
    odbc::ScopedTransaction transaction(m_database);
    GiveBack(job, k.jobLogId, k.state, k.printerCredited);
    Journal().MarkCharged(m_database, k.seq);
    CheckWritesTaken("the charge was not given back");
    transaction.Commit();
    Journal().Charged(k.seq);
    if (Journal().SetDatabaseAway(false)) ReportDatabaseBack();
    DebugLog("  JTH::ChargeKeptJobs - %d - gave %s back %.5f for a job that did not print (state %d)", k.jobId,
             k.user.c_str(), k.cost, k.state);
    return true;
  } catch (const std::exception& e) {
    DebugLog("ERROR: JTH::ChargeKeptJobs - %d - the charge was not given back: %s", k.jobId, e.what());
    return false;
  }
}

void CJobTrapHandler::RestoreCharge(CJob& job, int jobLogId) {
  try {
    if (jobLogId >= 0) {
      CJobLogSet row(&m_database, 27);
      row.m_strFilter = "[JobLogID] = " + odbc::FormatInt(jobLogId);
      row.Open();
      if (!row.IsEOF()) {
        job.m_lUserId = row.m_AccountChargedType ? row.m_AccountChargedID : 0;
        job.m_dCost = row.m_JobCost;
        // A page printer's row holds pages times copies; a plotter's keeps the count made now.
        if (row.m_TotalPages > 0) {
          job.m_dwPages = static_cast<DWORD>(row.m_TotalPages);
          job.m_dwCopies = 1;
        }
        return;
      }
    }
    // No row to read it from: the user filter charged the owner's row, when it ran.
    job.m_lUserId = Decisions().OwnerRowId(*this, job);
  } catch (const odbc::DbException& e) {
    // Asked again all the same; a cancellation then finds nobody to give the charge back to.
    DebugLog("ERROR: JTH::HandleNewJob - %d - what the job was charged could not be read: %s", job.m_dwJobId,
             e.Text().c_str());
  }
}

DecisionJournal::KeptJob CJobTrapHandler::RefundOf(const CJob& job, int jobLogId, int state, long userId) const {
  DecisionJournal::KeptJob k;
  k.refund = true;
  k.printer = GetPrinterName();
  k.jobId = job.m_dwJobId;
  k.submitted = job.GetJobInfo().submitted;
  k.user = job.GetJobInfo().userName;
  k.jobLogId = jobLogId;
  k.state = state;
  k.userId = userId;
  k.cost = job.m_dCost;
  k.pages = job.m_dwPages;
  k.copies = job.m_dwCopies;
  k.paperLength = job.m_dPaperLength;
  return k;
}

void CJobTrapHandler::WatchLetGo(const CJob& job, int jobLogId) {
  DecisionJournal::KeptJob k = RefundOf(job, jobLogId, 0, job.m_lUserId);
  k.printerCredited = true;
  std::lock_guard lock(m_letGoLock);
  if (m_letGo.size() >= kMaxWatchedLetGo) m_letGo.erase(m_letGo.begin());
  m_letGo.push_back(std::move(k));
}

void CJobTrapHandler::CheckLetGoJobs() {
  std::vector<DecisionJournal::KeptJob> watched;
  {
    std::lock_guard lock(m_letGoLock);
    watched = m_letGo;
  }
  if (watched.empty()) return;
  sp::HANDLE printer = nullptr;
  if (!sp::OpenPrinter(GetPrinterName(), &printer, sp::PRINTER_ACCESS_ADMINISTER)) return;
  std::vector<DWORD> done;
  for (DecisionJournal::KeptJob& w : watched) {
    sp::JobEndInfo end;
    if (!sp::GetJobEnd(printer, w.jobId, end)) {
      // Gone from the spooler's memory, or a spooler that cannot tell: nothing more to learn.
      const DWORD error = sp::GetLastError();
      if (error == platform::kErrorInvalidParameter || error == platform::kErrorNotSupported) done.push_back(w.jobId);
      continue;
    }
    if (end.end == sp::JobEnd::NotYet) continue;
    if (end.end != sp::JobEnd::Printed) {
      // A job stopped by its filters' errors would print uncharged if someone restarted it.
      if (end.stopped && !sp::SetJob(printer, w.jobId, sp::JOB_CONTROL_CANCEL)) continue;
      w.state = end.end == sp::JobEnd::Cancelled ? kStateCancelled : kStateDeleted;
      // Kept first, so that the charge is given back once whatever happens next; the charges
      // kept are made (and given back) right after this.
      if (!Journal().Keep(w)) continue;
      DebugLog("  JTH::CheckLetGoJobs - %d - %s without printing (%s): its charge is given back", w.jobId,
               end.end == sp::JobEnd::Cancelled ? "cancelled" : "ended by the spooler", end.reason.c_str());
    }
    done.push_back(w.jobId);
  }
  sp::ClosePrinter(printer);
  std::lock_guard lock(m_letGoLock);
  std::erase_if(m_letGo, [&](const DecisionJournal::KeptJob& w) { return std::find(done.begin(), done.end(), w.jobId) != done.end(); });
}
