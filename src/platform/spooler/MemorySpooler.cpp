/*
 * Printers, jobs, open handles and watches sit in maps and sets guarded by the one mutex m_, and
 * helpers named ...Locked expect it to be held already. A change to a job, made by the test or
 * through SetJob and ScheduleJob, alters the Job entry, and NotifyLocked then files it with each
 * matching watch and wakes that watch. A reader opens a printer, makes a watch with
 * FindFirstChange, waits in WaitForChange and collects with FindNextChange. A job that leaves the
 * queue is erased from jobs_ and only its outcome stays, in ended_, where GetJobEnd finds it. The
 * mutex is not recursive, so callbacks that run under it must not call back into the spooler.
 */
#include "platform/spooler/MemorySpooler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace platform::spooler {

// What a HANDLE points to. It holds a key rather than a pointer to the printer, so it survives
// RemovePrinter: later lookups in printers_ simply find nothing.
struct PrinterConnection {
  std::string printer;  // key into printers_
  DWORD access = 0;
};

// Each watch has its own wake-up, so that a change to one printer's jobs wakes only the threads
// watching that printer. A watch closed while a thread waits on it is freed by that thread.
struct ChangeWatch {
  std::string printer;
  DWORD filter = 0;
  // PRINTER_CHANGE_* bits gathered since the last FindNextChange, which hands them out and zeroes
  // them.
  DWORD changeWord = 0;
  // Set when items were lost. While it is set no new items are queued, and waits return at once.
  bool discarded = false;
  // Holds at most one entry per job, with that job's latest status.
  std::vector<NotifyItem> items;
  std::condition_variable cv;
  std::function<void()> signal;
  // Threads now inside WaitForChange, counted under m_. The watch may be freed only when this is
  // 0.
  int waiters = 0;
  bool closed = false;
};

namespace {
std::string Lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can give.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

MemorySpooler::MemorySpooler(std::string spoolFolder) : folder_(std::move(spoolFolder)) {
  // File names are appended directly to folder_, so "/tmp/s" becomes "/tmp/s/". An empty folder
  // stays empty, and the files then land in the working directory.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

// Frees the handles and watches that were never closed. No thread may still be waiting on a watch
// at this point.
MemorySpooler::~MemorySpooler() {
  for (auto* h : handles_) delete h;
  for (auto* w : watches_) delete w;
}

// ---------------------------------------------------------------- test driving

void MemorySpooler::AddPrinter(const PrinterInfo2& info) {
  std::lock_guard l(m_);
  // A printer whose name differs only in case replaces the earlier entry.
  printers_[Lower(info.printerName)] = info;
}

void MemorySpooler::RemovePrinter(const std::string& name) {
  std::lock_guard l(m_);
  // The printer's jobs stay in jobs_, and handles to it stay open.
  printers_.erase(Lower(name));
  // Its watches fail their waits from now on.
  for (ChangeWatch* w : watches_)
    if (Lower(w->printer) == Lower(name)) WakeLocked(*w);
}

// The printer need not exist: the job is stored under the name given. For a known printer its
// registered spelling is used instead, whatever case the caller wrote.
DWORD MemorySpooler::StartJob(const std::string& printer, const std::string& user, const std::string& document,
                              const std::string& machine, const std::string& datatype) {
  std::lock_guard l(m_);
  DWORD id = nextJob_++;
  Job j;
  auto it = printers_.find(Lower(printer));
  j.info.jobId = id;
  j.info.printerName = it != printers_.end() ? it->second.printerName : printer;
  j.info.userName = user;
  j.info.notifyName = user;
  j.info.document = document;
  j.info.machineName = machine;
  j.info.datatype = datatype;
  j.info.printProcessor = "raw";
  j.info.submitted = static_cast<std::int64_t>(std::time(nullptr));
  char name[32];
  // Job 2 gets 00002.SPL and 00002.SHD. RemoveJobLocked derives the second name from the first, so
  // both must differ in the last three letters only.
  std::snprintf(name, sizeof name, "%05u.SPL", id);
  j.path = folder_ + name;
  // The temporary stream creates an empty file, so the path exists before any data is appended.
  std::ofstream(j.path, std::ios::binary | std::ios::trunc);
  std::snprintf(name, sizeof name, "%05u.SHD", id);
  std::ofstream(folder_ + name, std::ios::binary | std::ios::trunc) << "shadow";
  auto& stored = jobs_[id] = std::move(j);
  // Sent once the job is stored with its files in place. A new Job has spooling set, so the first
  // status reported is JOB_STATUS_SPOOLING.
  NotifyLocked(stored.info.printerName, id, StatusOf(stored), PRINTER_CHANGE_ADD_JOB);
  return id;
}

void MemorySpooler::AppendData(DWORD jobId, std::string_view data) {
  std::lock_guard l(m_);
  auto it = jobs_.find(jobId);
  if (it == jobs_.end()) return;
  // The stream is closed at the end of this statement, so the bytes are in the file before the
  // size grows and the watches are told.
  std::ofstream(it->second.path, std::ios::binary | std::ios::app).write(data.data(), static_cast<std::streamsize>(data.size()));
  it->second.info.size += data.size();
  NotifyLocked(it->second.info.printerName, jobId, StatusOf(it->second), PRINTER_CHANGE_SET_JOB);
}

void MemorySpooler::EndSpooling(DWORD jobId) {
  std::lock_guard l(m_);
  auto it = jobs_.find(jobId);
  // Ending twice sends no second notification.
  if (it == jobs_.end() || !it->second.spooling) return;
  it->second.spooling = false;
  NotifyLocked(it->second.info.printerName, jobId, StatusOf(it->second), PRINTER_CHANGE_SET_JOB);
}

void MemorySpooler::UserDelete(DWORD jobId) {
  std::lock_guard l(m_);
  auto it = jobs_.find(jobId);
  if (it == jobs_.end()) return;
  it->second.deleting = true;
  NotifyLocked(it->second.info.printerName, jobId, StatusOf(it->second), PRINTER_CHANGE_SET_JOB);
  // The outcome is recorded before the removal, because RemoveJobLocked erases the entry that `it`
  // points to.
  ended_[jobId] = {Lower(it->second.info.printerName), JobEnd::Cancelled};
  RemoveJobLocked(jobId);
}

// The change runs under m_ and sends no notification. A status set here does not show in GetJob or
// EnumJobs, which compute theirs with StatusOf; its JOB_STATUS_ERROR bit is what GetJobEnd and a
// cancel through SetJob look at.
void MemorySpooler::UpdateJob(DWORD jobId, const std::function<void(JobInfo2&)>& change) {
  std::lock_guard l(m_);
  auto it = jobs_.find(jobId);
  if (it != jobs_.end()) change(it->second.info);
}

std::vector<DWORD> MemorySpooler::PrintReady() {
  std::lock_guard l(m_);
  // Ids are collected first, since removing a job while walking jobs_ would invalidate the
  // iterator.
  std::vector<DWORD> done;
  for (auto& [id, j] : jobs_)
    if (!j.spooling && !j.paused && !j.deleting) done.push_back(id);
  for (DWORD id : done) {
    auto& j = jobs_[id];
    // m_ is held throughout, so no reader can collect between these steps. The statuses fold into
    // one item that ends as JOB_STATUS_DELETED, and a reader learns that the job printed from
    // GetJobEnd.
    NotifyLocked(j.info.printerName, id, JOB_STATUS_PRINTING, PRINTER_CHANGE_SET_JOB);
    NotifyLocked(j.info.printerName, id, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE, PRINTER_CHANGE_SET_JOB);
    printed_.push_back(id);
    ended_[id] = {Lower(j.info.printerName), JobEnd::Printed};
    RemoveJobLocked(id);
  }
  return done;
}

std::vector<DWORD> MemorySpooler::Printed() const {
  std::lock_guard l(m_);
  return printed_;
}

bool MemorySpooler::JobExists(DWORD jobId) const {
  std::lock_guard l(m_);
  return jobs_.count(jobId) != 0;
}

DWORD MemorySpooler::JobStatus(DWORD jobId) const {
  std::lock_guard l(m_);
  auto it = jobs_.find(jobId);
  // A job that is ready to print also has status 0; JobExists tells the two apart.
  return it == jobs_.end() ? 0 : StatusOf(it->second);
}

void MemorySpooler::FailNext(Op op, DWORD error, int count) {
  std::lock_guard l(m_);
  // Replaces what was planned for this operation before, so counts do not add up.
  failures_[op] = {error, count};
}

void MemorySpooler::DiscardNotifications() {
  std::lock_guard l(m_);
  for (auto* w : watches_) {
    w->items.clear();
    w->discarded = true;
    WakeLocked(*w);
  }
}

void MemorySpooler::SetNotifyCapacity(std::size_t capacity) {
  std::lock_guard l(m_);
  // At least 1, so that a watch can hold an item at all. Items already queued are not trimmed.
  capacity_ = std::max<std::size_t>(1, capacity);
}

std::vector<MemorySpooler::JournalEntry> MemorySpooler::Journal() const {
  std::lock_guard l(m_);
  return journal_;
}

void MemorySpooler::ClearJournal() {
  std::lock_guard l(m_);
  journal_.clear();
}

// ---------------------------------------------------------------- internals

DWORD MemorySpooler::StatusOf(const Job& j) const {
  DWORD s = 0;
  if (j.paused) s |= JOB_STATUS_PAUSED;
  if (j.spooling) s |= JOB_STATUS_SPOOLING;
  if (j.deleting) s |= JOB_STATUS_DELETING;
  return s;
}

// Files one change with each watch on the printer whose filter has some job bit; the filter does
// not pick between kinds of job change. The caller holds m_.
void MemorySpooler::NotifyLocked(const std::string& printer, DWORD jobId, DWORD status, DWORD changeBit) {
  for (auto* w : watches_) {
    if (Lower(w->printer) != Lower(printer) || !(w->filter & PRINTER_CHANGE_JOB)) continue;
    // Gathered even while items are being discarded, so the reader still learns what kinds of
    // change took place.
    w->changeWord |= changeBit;
    // No wake is needed here: the reader was woken when the flag was set, and its wait condition
    // stays true until FindNextChange clears it.
    if (w->discarded) continue;
    // Like the real spooler, a job that already waits in the queue only has its status updated.
    auto it = std::find_if(w->items.begin(), w->items.end(), [&](const NotifyItem& i) { return i.jobId == jobId; });
    if (it != w->items.end()) {
      it->status = status;
    } else if (w->items.size() >= capacity_) {
      // With capacity 2 and jobs 2 and 3 queued, a change to job 3 updates its item, but one to
      // job 4 drops both and leaves only the flag. A partial list would hide the loss from the
      // reader.
      w->items.clear();
      w->discarded = true;
    } else {
      w->items.push_back({jobId, status});
    }
    WakeLocked(*w);
  }
}

void MemorySpooler::WakeLocked(ChangeWatch& w) {
  w.cv.notify_all();
  // Runs on the thread that made the change, with m_ held. The signal should only hand the work
  // on, since a call back into the spooler would lock m_ again.
  if (w.signal) w.signal();
}

// Uses up one planned failure. After FailNext with count 2, the first two calls fail, the second
// erases the plan, and the third runs normally. `error` is left untouched when false is returned.
bool MemorySpooler::TakeFailure(Op op, DWORD& error) {
  auto it = failures_.find(op);
  if (it == failures_.end() || it->second.second <= 0) return false;
  error = it->second.first;
  if (--it->second.second == 0) failures_.erase(it);
  return true;
}

void MemorySpooler::RemoveJobLocked(DWORD jobId) {
  auto it = jobs_.find(jobId);
  if (it == jobs_.end()) return;
  // Copied because the erase below destroys the string, and the notification goes out only when
  // the job is gone.
  std::string printer = it->second.info.printerName;
  std::remove(it->second.path.c_str());
  std::string shd = it->second.path.substr(0, it->second.path.size() - 3) + "SHD";
  std::remove(shd.c_str());
  jobs_.erase(it);
  NotifyLocked(printer, jobId, JOB_STATUS_DELETED, PRINTER_CHANGE_DELETE_JOB);
}

std::string MemorySpooler::PrinterOf(HANDLE h) const {
  // The handle is looked up by its pointer value before it is read, so a closed one gives an empty
  // string instead of a read of freed memory.
  return handles_.count(h) ? h->printer : std::string();
}

// ---------------------------------------------------------------- Backend

DWORD MemorySpooler::OpenPrinter(const std::string& name, DWORD access, HANDLE* out) {
  std::lock_guard l(m_);
  DWORD err;
  if (TakeFailure(Op::Open, err)) return err;
  std::string key = Lower(name);
  auto it = printers_.find(key);
  if (it == printers_.end()) {
    // A printer may also be opened by its share name.
    it = std::find_if(printers_.begin(), printers_.end(),
                      [&](const auto& p) { return !p.second.shareName.empty() && Lower(p.second.shareName) == key; });
  }
  if (it == printers_.end()) return ERROR_INVALID_PRINTER_NAME;
  // Stores the map key even when the printer was opened by its share name, so later lookups work
  // the same for both.
  auto* h = new PrinterConnection{it->first, access};
  handles_.insert(h);
  *out = h;
  return 0;
}

DWORD MemorySpooler::ClosePrinter(HANDLE h) {
  std::lock_guard l(m_);
  if (!handles_.erase(h)) return kErrorInvalidHandle;
  delete h;
  return 0;
}

DWORD MemorySpooler::EnumPrinters(std::vector<PrinterInfo2>& out) {
  std::lock_guard l(m_);
  DWORD err;
  if (TakeFailure(Op::EnumPrinters, err)) return err;
  for (auto& [key, p] : printers_) {
    // The job count goes into a copy; the stored entry keeps its own cJobs, which is what
    // GetPrinter2 returns.
    PrinterInfo2 copy = p;
    copy.cJobs = static_cast<DWORD>(std::count_if(jobs_.begin(), jobs_.end(), [&](const auto& j) {
      return Lower(j.second.info.printerName) == key;
    }));
    out.push_back(copy);
  }
  return 0;
}

DWORD MemorySpooler::GetPrinter2(HANDLE h, PrinterInfo2& out) {
  std::lock_guard l(m_);
  DWORD err;
  if (TakeFailure(Op::GetPrinter, err)) return err;
  // A closed handle gives an empty key, so it normally ends in the same error as a printer that
  // was removed.
  auto it = printers_.find(PrinterOf(h));
  if (it == printers_.end()) return kErrorInvalidHandle;
  out = it->second;
  return 0;
}

DWORD MemorySpooler::GetPrinter4(HANDLE h, PrinterInfo4& out) {
  std::lock_guard l(m_);
  DWORD err;
  if (TakeFailure(Op::GetPrinter, err)) return err;
  auto it = printers_.find(PrinterOf(h));
  if (it == printers_.end()) return kErrorInvalidHandle;
  out.printerName = it->second.printerName;
  out.serverName = it->second.serverName;
  out.attributes = it->second.attributes;
  return 0;
}

DWORD MemorySpooler::SetPrinterAttributes(HANDLE h, DWORD attributes) {
  std::lock_guard l(m_);
  DWORD err = 0;
  auto it = printers_.find(PrinterOf(h));
  // TakeFailure has already put the error into err. The branches set err instead of returning so
  // that failed calls reach the journal too.
  if (TakeFailure(Op::SetPrinter, err)) {
  } else if (it == printers_.end()) {
    err = kErrorInvalidHandle;
  } else if (!(h->access & PRINTER_ACCESS_ADMINISTER)) {
    err = kErrorAccessDenied;
  } else {
    it->second.attributes = attributes;
  }
  journal_.push_back({"set-printer", it != printers_.end() ? it->second.printerName : std::string(), 0, err});
  return err;
}

DWORD MemorySpooler::EnumJobs(HANDLE h, std::vector<JobInfo2>& out) {
  std::lock_guard l(m_);
  std::string key = PrinterOf(h);
  if (key.empty()) return kErrorInvalidHandle;
  // Counts only this printer's jobs, in id order: with jobs 2 and 5 here and job 3 elsewhere, the
  // positions are 1 and 2.
  DWORD position = 1;
  for (auto& [id, j] : jobs_) {
    if (Lower(j.info.printerName) != key) continue;
    JobInfo2 info = j.info;
    info.status = StatusOf(j);
    info.position = position++;
    out.push_back(info);
  }
  return 0;
}

DWORD MemorySpooler::GetJob(HANDLE h, DWORD jobId, JobInfo2& out) {
  std::lock_guard l(m_);
  DWORD err;
  if (TakeFailure(Op::GetJob, err)) return err;
  std::string key = PrinterOf(h);
  if (key.empty()) return kErrorInvalidHandle;
  auto it = jobs_.find(jobId);
  // A job on another printer is answered like an unknown one.
  if (it == jobs_.end() || Lower(it->second.info.printerName) != key) return kErrorInvalidParameter;
  out = it->second.info;
  out.status = StatusOf(it->second);
  return 0;
}

DWORD MemorySpooler::GetJobEnd(HANDLE h, DWORD jobId, JobEndInfo& out) {
  std::lock_guard l(m_);
  std::string key = PrinterOf(h);
  if (key.empty()) return kErrorInvalidHandle;
  // A job still in the queue without an error returns 0 with this default value. Only when it is
  // no longer in jobs_ is ended_ asked, and the printer must match there as well.
  out = JobEndInfo{};
  auto it = jobs_.find(jobId);
  if (it != jobs_.end()) {
    if (Lower(it->second.info.printerName) != key) return kErrorInvalidParameter;
    if (it->second.info.status & JOB_STATUS_ERROR) {
      out.end = JobEnd::Failed;
      out.stopped = true;
      out.reason = "stopped";
    }
    return 0;
  }
  auto end = ended_.find(jobId);
  if (end == ended_.end() || end->second.first != key) return kErrorInvalidParameter;
  out.end = end->second.second;
  return 0;
}

DWORD MemorySpooler::SetJob(HANDLE h, DWORD jobId, DWORD command) {
  std::lock_guard l(m_);
  // Indexed by the JOB_CONTROL_* value: 2 is journalled as "resume", while 7 becomes "command-7"
  // and fails as an invalid parameter.
  static const char* const kOps[] = {"none", "pause", "resume", "cancel", "restart", "delete"};
  std::string op = command <= 5 ? kOps[command] : "command-" + std::to_string(command);
  std::string key = PrinterOf(h);
  auto it = jobs_.find(jobId);
  DWORD err = 0;
  if (TakeFailure(Op::SetJob, err)) {
  } else if (key.empty()) {
    err = kErrorInvalidHandle;
  } else if (it == jobs_.end() || Lower(it->second.info.printerName) != key) {
    err = kErrorInvalidParameter;
  } else {
    Job& j = it->second;
    switch (command) {
      case JOB_CONTROL_PAUSE:
        j.paused = true;
        NotifyLocked(j.info.printerName, jobId, StatusOf(j), PRINTER_CHANGE_SET_JOB);
        break;
      case JOB_CONTROL_RESUME:
        // Only makes the job eligible; it leaves the queue when PrintReady is called.
        j.paused = false;
        NotifyLocked(j.info.printerName, jobId, StatusOf(j), PRINTER_CHANGE_SET_JOB);
        break;
      case JOB_CONTROL_CANCEL:
      case JOB_CONTROL_DELETE:
        j.deleting = true;
        NotifyLocked(j.info.printerName, jobId, StatusOf(j), PRINTER_CHANGE_SET_JOB);
        // Must come before the removal, which leaves j dangling. A job that had an error counts as
        // failed, not cancelled.
        ended_[jobId] = {Lower(j.info.printerName), (j.info.status & JOB_STATUS_ERROR) ? JobEnd::Failed : JobEnd::Cancelled};
        RemoveJobLocked(jobId);
        break;
      case JOB_CONTROL_RESTART:
        // Changes nothing and notifies nobody; the call succeeds and shows only in the journal.
        break;
      default:
        err = kErrorInvalidParameter;
    }
  }
  // Written for failures too. The count check keeps operator[] from adding an empty printer for an
  // unknown key.
  journal_.push_back({op, printers_.count(key) ? printers_[key].printerName : std::string(), jobId, err});
  return err;
}

DWORD MemorySpooler::AddJob(HANDLE h, AddJobInfo1& out) {
  DWORD err;
  std::string printer;
  {
    std::lock_guard l(m_);
    if (TakeFailure(Op::AddJob, err)) return err;
    auto it = printers_.find(PrinterOf(h));
    if (it == printers_.end()) return kErrorInvalidHandle;
    printer = it->second.printerName;
  }
  // Called outside the block above because StartJob locks m_ itself. The printer name was copied
  // so that it can be used without the lock.
  out.jobId = StartJob(printer, "SYSTEM", "AddJob");
  std::lock_guard l(m_);
  out.path = jobs_[out.jobId].path;
  return 0;
}

DWORD MemorySpooler::ScheduleJob(HANDLE h, DWORD jobId) {
  std::lock_guard l(m_);
  auto it = jobs_.find(jobId);
  if (PrinterOf(h).empty()) return kErrorInvalidHandle;
  if (it == jobs_.end()) return kErrorInvalidParameter;
  // Has the effect of EndSpooling, but notifies even when the job had already finished spooling.
  it->second.spooling = false;
  NotifyLocked(it->second.info.printerName, jobId, StatusOf(it->second), PRINTER_CHANGE_SET_JOB);
  return 0;
}

DWORD MemorySpooler::GetSpoolFiles(HANDLE h, DWORD jobId, std::vector<std::string>& out) {
  std::lock_guard l(m_);
  if (PrinterOf(h).empty()) return kErrorInvalidHandle;
  auto it = jobs_.find(jobId);
  if (it == jobs_.end()) return kErrorInvalidParameter;
  // Appends the data file only; the SHD file is not listed.
  out.push_back(it->second.path);
  return 0;
}

std::string MemorySpooler::SpoolFolder() {
  std::lock_guard l(m_);
  return folder_;
}

DWORD MemorySpooler::FindFirstChange(HANDLE h, DWORD filter, CHANGE_HANDLE* out) {
  std::lock_guard l(m_);
  DWORD err;
  if (TakeFailure(Op::FindFirst, err)) return err;
  auto it = printers_.find(PrinterOf(h));
  if (it == printers_.end()) return kErrorInvalidHandle;
  // The watch starts with no items, so jobs already in the queue appear only through a
  // FindNextChange with refresh. It keeps its own copy of the printer's name and does not depend
  // on the handle staying open.
  auto* w = new ChangeWatch;
  w->printer = it->second.printerName;
  w->filter = filter;
  watches_.insert(w);
  *out = w;
  return 0;
}

// Waiting consumes nothing: while items or the discarded flag remain, each further wait returns at
// once until FindNextChange takes them. A timeout of 0 just tests the state.
DWORD MemorySpooler::WaitForChange(CHANGE_HANDLE c, DWORD timeoutMs) {
  std::unique_lock l(m_);
  DWORD err;
  if (TakeFailure(Op::Wait, err)) {
    SetLastError(err);
    return WAIT_FAILED;
  }
  if (!watches_.count(c)) return WAIT_FAILED;
  auto gone = [&] { return !printers_.count(Lower(c->printer)); };
  // Keeps FindCloseChange from freeing the watch while wait_for has released m_.
  ++c->waiters;
  bool ready = c->cv.wait_for(l, std::chrono::milliseconds(timeoutMs),
                              [&] { return c->closed || c->discarded || !c->items.empty() || gone(); });
  --c->waiters;
  // Tested first, because a closed watch has left watches_ and the last thread out must free it.
  // Nothing may touch c after that.
  if (c->closed) {
    if (c->waiters == 0) delete c;
    return WAIT_FAILED;
  }
  // Takes precedence over ready, so a removed printer fails the wait even when items are still
  // queued.
  if (gone()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return WAIT_FAILED;
  }
  return ready ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD MemorySpooler::FindNextChange(CHANGE_HANDLE c, DWORD* changeWord, bool refresh, NotifyInfo& info) {
  std::lock_guard l(m_);
  DWORD err;
  if (TakeFailure(Op::FindNext, err)) return err;
  if (!watches_.count(c)) return kErrorInvalidHandle;
  *changeWord = c->changeWord;
  c->changeWord = 0;
  if (refresh) {
    // The full state of every job of the printer.
    c->items.clear();
    // The full list makes up for whatever was lost.
    c->discarded = false;
    for (auto& [id, j] : jobs_)
      if (Lower(j.info.printerName) == Lower(c->printer)) info.items.push_back({id, StatusOf(j)});
    return 0;
  }
  if (c->discarded) {
    // The caller gets no items here and must ask again with refresh to learn the current state.
    info.flags = PRINTER_NOTIFY_INFO_DISCARDED;
    c->discarded = false;
    return 0;
  }
  // The watch receives whatever info.items held, so the caller should pass it in empty.
  info.items.swap(c->items);
  return 0;
}

DWORD MemorySpooler::FindCloseChange(CHANGE_HANDLE c) {
  std::lock_guard l(m_);
  // Out of the set, the watch gets no more notifications and no new wait can start on it, so its
  // waiters can only decrease.
  if (!watches_.erase(c)) return kErrorInvalidHandle;
  c->closed = true;
  if (c->waiters == 0)
    delete c;
  else
    c->cv.notify_all();
  return 0;
}

DWORD MemorySpooler::SetChangeSignal(CHANGE_HANDLE c, std::function<void()> signal) {
  std::lock_guard l(m_);
  if (!watches_.count(c)) return kErrorInvalidHandle;
  // An empty function turns signalling off.
  c->signal = std::move(signal);
  // Whatever came before, the watch is looked at once at once.
  if (c->signal) c->signal();
  return 0;
}

DWORD MemorySpooler::GiveBackQueue(const std::string& name) {
  std::lock_guard l(m_);
  DWORD err = printers_.count(Lower(name)) ? 0 : ERROR_INVALID_PRINTER_NAME;
  // Journals the name as the caller wrote it, also for an unknown printer; no printer or job is
  // changed.
  journal_.push_back({"give-back", name, 0, err});
  return err;
}

}  // namespace platform::spooler
