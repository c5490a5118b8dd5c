#pragma once
// The routines a job handler calls while it decides a job: counting and pricing, the printer
// checks, the user filter and balance, the printer row lookup, the job-log row, the client request
// and the multifunction-printer download. Each takes the handler, whose connection, recordsets,
// configuration and page counter it works on, on the handler's queue thread.
#include <memory>

#include "Include/Job.h"
#include "service/kit/KitTypes.h"

class CJobTrapHandler;
class CProjectSet;

class IJobDecisions {
 public:
  virtual ~IJobDecisions() = default;

  // Fills pages, copies, colour, duplex, paper and cost of the job; TRUE when it ends with pages.
  virtual bool CountJobPages(CJobTrapHandler& handler, CJob& job) = 0;
  // CountJobPages counts through the handler's page counter (CJobTrapHandler::Pagrim), so the
  // handler may have the count made ahead, beside other jobs' counts, before the decision starts.
  virtual bool CountsAhead() const { return false; }
  // The cost of a job whose pages, copies, colour, duplex and paper are already counted, from the
  // handler's printer and defaults rows.
  virtual double PriceCountedJob(CJobTrapHandler& handler, CJob& job) = 0;
  // Positions the handler's printer set on this server's row of the printer (making it from the
  // defaults when missing); TRUE when it stands on a row.
  virtual bool FindPrinterRecord(CJobTrapHandler& handler, const CString& printer) = 0;
  // Opens the handler's default printer set on the defaults row.
  virtual void ReadDefaultPrinterRow(CJobTrapHandler& handler) = 0;
  // TRUE when at least one account exists (the accounts set stays open).
  virtual bool HasAccounts(CJobTrapHandler& handler) = 0;
  // The printer row's restrictions: 1 allow, 2 delete, 3 leave paused.
  virtual int CheckPrinterRestrictions(CJobTrapHandler& handler, CJob& job) = 0;
  // A job that could not be counted (CountJobPages gave no pages): 1 go on, 2 delete, 3 leave
  // paused, as the service's setting says; the reason goes to the debug log and the event log.
  virtual int UncountableJob(CJobTrapHandler& handler, CJob& job) { return 1; }
  // A job whose decision can be recorded nowhere (neither the database nor the journal takes
  // it) must not print: 2 delete it, 3 leave it held (the setting for jobs nothing can count).
  virtual int UnrecordedJobAction() { return 3; }
  // The owner's quota rules: 0 database error, 1 allow, 2 delete, 3 pause, 6 no user row, 7 wrong
  // password. The balance texts (256 bytes each) may be null.
  virtual int JobFilter_User(CJobTrapHandler& handler, CJob& job, BOOL& found, CString& userName, long& userId,
                             char* oldBalance, char* newBalance, BOOL chargeOnly) = 0;
  // Reads the owner's row before the decision lock is taken, so that the user filter under the
  // lock need not; the filter then charges only while the balance is still the one read, and
  // reads again under the lock otherwise. Optional: without it the filter reads under the lock.
  virtual void ReadUserEarly(CJobTrapHandler& handler, CJob& job) {}
  // Gives the job's charge and pages back to its user.
  virtual bool ReimburseUser(CJobTrapHandler& handler, CJob& job) = 0;
  // The UserID of the row the user filter charges the job's owner to; 0 when there is none (no
  // row is made). Throws odbc::DbException.
  virtual long OwnerRowId(CJobTrapHandler& handler, CJob& job) { return 0; }
  // Writes the job-log row; the new JobLogID or -1.
  virtual int LogJob(CJobTrapHandler& handler, CJob& job, int jobState, BOOL accountChargedType,
                     const CString& accountName, long accountId) = 0;
  // Sends the request to the owner's client agent; the job stays paused until the reply.
  virtual void RequestClientAction(CJobTrapHandler& handler, int jobLogId, long clientAction, CJob& job,
                                   CProjectSet& accounts, const char* balance, const char* newBalance,
                                   int timeout, int printerType) = 0;
  // The scheduled download of a multifunction printer's own job log. It opens and closes the
  // handler's database itself and holds the decision lock (CJobTrapHandler::LockDecisions) only
  // while it charges and logs.
  virtual void QueryMFP(CJobTrapHandler& handler) = 0;
};
