#pragma once
// Keeps this server's decisions durable, so that neither a crash nor a database outage charges a
// job twice or lets it print without a charge.
//
// Crash: a decision's database writes (charge, page totals, job-log row) are one transaction that
// also names the decided job and its action in this server's mark row (a Configuration row). A
// job is released only after that commit. Every decision of the server runs under the one
// decision lock, but a job is let go after the lock is given back: until it is, the marks that
// other printers' decisions write name it as well, so every job decided and not yet let go is
// named in the mark. A restart notes those jobs in the journal file before it decides anything
// (the mark is overwritten by the next decision), and when it meets such a job still held carries
// out the recorded action and takes no new decision.
//
// Outage: a job decided while the database is away prints, as any failed decision does. What it
// is to be charged for (job, owner, printer, counted pages) is appended to a journal file in the
// service's data folder and synced before the job is released. Once the database answers again
// each kept job is priced, charged and logged in a transaction that also names it in the mark row,
// and the journal then notes it charged: a crash between the two is resolved by the mark.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/odbc/Database.h"
#include "service/kit/KitTypes.h"

class DecisionJournal {
 public:
  // A job that printed while the database was away, with what its charge is worked out from.
  struct KeptJob {
    std::uint64_t seq = 0;  // given by Keep
    std::string printer, user, machine, document;
    DWORD jobId = 0;
    std::int64_t submitted = 0;
    DWORD status = 0, priority = 1, pages = 0, copies = 1;
    int color = 0, duplex = 0;
    double paperWidth = 0, paperLength = 0;
    // A charge to give back rather than one to make: the job did not print. Its job-log row
    // takes `state`; the user of `userId` (none: 0) gets `cost` and the pages back, and so does
    // the printer's totals when the job was added to them.
    bool refund = false;
    int jobLogId = -1, state = 0;
    long userId = 0;
    double cost = 0;
    bool printerCredited = false;
  };

  // `path`: the journal file; `server`: this server's key ("\\NAME"), which names its mark row.
  DecisionJournal(std::string path, std::string server);
  // The journal in the service's data folder for this computer (made again when the folder changed).
  static std::shared_ptr<DecisionJournal> ForService();

  // Reads this server's mark once (making its row when missing); call under the decision lock on
  // an open connection before the first decision. Throws odbc::DbException.
  void Attach(odbc::Database& db);
  bool Attached() const;

  // A decision that was committed and not carried out: its action and job-log row.
  struct Decided {
    int action = 0;
    int jobLogId = -1;
  };
  // The committed decision of this job that was not carried out; taken once. It stays in the file
  // until CarriedOut says the job was let go.
  std::optional<Decided> TakeUnfinished(const std::string& printer, DWORD jobId, std::int64_t submitted);
  // The decision of this job is committed (call under the decision lock, after the commit): until
  // CarriedOut, every mark names it too.
  void Committed(const std::string& printer, DWORD jobId, std::int64_t submitted, int action, int jobLogId);
  // The job's decision was carried out (let go, removed or left paused) or failed.
  void CarriedOut(const std::string& printer, DWORD jobId, std::int64_t submitted);
  // Names the decision in the mark row; inside the decision's transaction.
  void MarkDecided(odbc::Database& db, const std::string& printer, DWORD jobId, std::int64_t submitted, int action,
                   int jobLogId);
  // The statement MarkDecided executes, rendered for `dialect` (to send along with another).
  std::string MarkDecidedSql(odbc::Dialect dialect, const std::string& printer, DWORD jobId, std::int64_t submitted,
                             int action, int jobLogId) const;

  // Appends the job (a charge, or a charge to give back) and syncs the file; false when it could
  // not be written.
  bool Keep(KeptJob job);
  // The kept jobs of a printer that are not charged (or given back) yet, oldest first.
  std::vector<KeptJob> KeptFor(const std::string& printer) const;
  bool HasKept() const;
  bool HasKeptFor(const std::string& printer) const;
  // Names the kept job in the mark row; inside the transaction that charges it.
  void MarkCharged(odbc::Database& db, std::uint64_t seq);
  // Notes in the file that the kept job is charged (after the commit).
  void Charged(std::uint64_t seq);

  // Whether the database was found away; true when this call changed it.
  bool SetDatabaseAway(bool away);
  // Whether a job could not be kept in the file; true when this call changed it.
  bool SetKeepFailing(bool failing);
  // Why the file could not be written last time (the system's words).
  std::string LastError() const;

  const std::string& Path() const { return m_path; }

 private:
  void Load();
  bool Append(const std::string& line);
  void Rewrite();
  void SetMark(odbc::Database& db, const std::string& data);
  // One line of the mark found at start (call with m_mx held).
  void AttachLine(const std::vector<std::string>& fields);
  // The mark's text: `first`, then a line for each decision not yet carried out but that one.
  std::string MarkData(const std::string& first) const;
  std::string MarkSql(const std::string& data) const;
  static std::string DecidedData(const std::string& printer, DWORD jobId, std::int64_t submitted, int action,
                                 int jobLogId);
  std::string MarkName() const;

  std::string m_path, m_server;
  mutable std::mutex m_mx;
  bool m_attached = false;
  bool m_away = false;
  bool m_keepFailing = false;
  std::string m_lastError;
  std::uint64_t m_nextSeq = 1;
  std::vector<KeptJob> m_kept;  // not yet charged
  struct Unfinished {
    std::string printer;
    DWORD jobId = 0;
    std::int64_t submitted = 0;
    Decided decided;
  };
  static std::string UnfinishedFields(const Unfinished& u);
  std::vector<Unfinished> m_unfinished;
  std::vector<Unfinished> m_taken;     // taken from m_unfinished, not yet carried out
  std::vector<Unfinished> m_inFlight;  // decided in this run, not yet carried out
};
