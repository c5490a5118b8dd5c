/*
 * Keeps decisions and charges across a stop of the service, in an append-only text file and in one
 * mark row of the Configuration table. The constructor loads the file, and Attach then adds what
 * the mark row knows and the file does not. A decision or charge writes its mark through the
 * caller's database connection first and is reported with Committed or Charged afterwards, so a
 * stop between the two can be made good at the next Attach. The lists are guarded by m_mx: Append,
 * Rewrite and AttachLine do not take it themselves and rely on the caller holding it, except
 * during construction.
 */
#include "service/handler/DecisionJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/CConfigSet.h"
#include "platform/directory/Directory.h"
#include "platform/odbc/SqlText.h"
#include "service/kit/DebugLog.h"
#include "service/kit/ServiceFolder.h"

namespace {

constexpr const char* kFileName = "decisions.journal";

// Fields are separated by tabs; a text keeps its tabs, line breaks and backslashes escaped.
std::string Escape(const std::string& s) {
  // The backslash is escaped too; otherwise a text that really holds a backslash followed by t
  // would come back as a tab.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    // Any other escaped character stands for itself, which is how a doubled backslash becomes one
    // again. A lone backslash at the end of the text is kept as it is.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<std::string> Split(const std::string& line) {
  // The result has at least one field, even for an empty line, so callers may read f[0] without a
  // check. Two tabs in a row give an empty field between them.
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

std::string Join(const std::vector<std::string>& f, size_t from) {
  // Puts the fields back as they stood in the line, still escaped, so the result can be compared
  // with UnfinishedFields.
  std::string out;
  for (size_t i = from; i < f.size(); ++i) out += (i > from ? "\t" : "") + f[i];
  return out;
}

// Text that does not begin with a number gives 0, which the parsers refuse as a sequence number.
std::uint64_t ToU64(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); }
std::int64_t ToI64(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

std::string KeptLine(const DecisionJournal::KeptJob& k) {
  std::ostringstream o;
  // The field order here must match the parsers, which accept exactly 14 fields for a refund and
  // 16 for a charge. A new field means changing the count there as well. Seventeen significant
  // digits bring a double back unchanged.
  if (k.refund) {
    o << "R\t" << k.seq << '\t' << Escape(k.printer) << '\t' << k.jobId << '\t' << k.submitted << '\t'
      << Escape(k.user) << '\t' << k.jobLogId << '\t' << k.state << '\t' << k.userId << '\t'
      << odbc::FormatGeneral(k.cost, 17) << '\t' << k.pages << '\t' << k.copies << '\t'
      << odbc::FormatGeneral(k.paperLength, 17) << '\t' << (k.printerCredited ? 1 : 0) << '\n';
    return o.str();
  }
  o << "K\t" << k.seq << '\t' << Escape(k.printer) << '\t' << k.jobId << '\t' << k.submitted << '\t' << Escape(k.user)
    << '\t' << Escape(k.machine) << '\t' << Escape(k.document) << '\t' << k.status << '\t' << k.priority << '\t'
    << k.pages << '\t' << k.copies << '\t' << k.color << '\t' << k.duplex << '\t'
    << odbc::FormatGeneral(k.paperWidth, 17) << '\t' << odbc::FormatGeneral(k.paperLength, 17) << '\n';
  return o.str();
}

bool ParseRefund(const std::vector<std::string>& f, DecisionJournal::KeptJob& k) {
  if (f.size() != 14) return false;
  k.refund = true;
  k.seq = ToU64(f[1]);
  k.printer = Unescape(f[2]);
  k.jobId = static_cast<DWORD>(ToU64(f[3]));
  k.submitted = ToI64(f[4]);
  k.user = Unescape(f[5]);
  k.jobLogId = static_cast<int>(ToI64(f[6]));
  k.state = static_cast<int>(ToI64(f[7]));
  k.userId = static_cast<long>(ToI64(f[8]));
  k.cost = odbc::ParseDoubleC(f[9]);
  k.pages = static_cast<DWORD>(ToU64(f[10]));
  k.copies = static_cast<DWORD>(ToU64(f[11]));
  k.paperLength = odbc::ParseDoubleC(f[12]);
  k.printerCredited = f[13] == "1";
  return k.seq != 0;
}

bool ParseKept(const std::vector<std::string>& f, DecisionJournal::KeptJob& k) {
  if (f[0] == "R") return ParseRefund(f, k);
  if (f.size() != 16) return false;
  k.seq = ToU64(f[1]);
  k.printer = Unescape(f[2]);
  k.jobId = static_cast<DWORD>(ToU64(f[3]));
  k.submitted = ToI64(f[4]);
  k.user = Unescape(f[5]);
  k.machine = Unescape(f[6]);
  k.document = Unescape(f[7]);
  k.status = static_cast<DWORD>(ToU64(f[8]));
  k.priority = static_cast<DWORD>(ToU64(f[9]));
  k.pages = static_cast<DWORD>(ToU64(f[10]));
  k.copies = static_cast<DWORD>(ToU64(f[11]));
  k.color = static_cast<int>(ToI64(f[12]));
  k.duplex = static_cast<int>(ToI64(f[13]));
  k.paperWidth = odbc::ParseDoubleC(f[14]);
  k.paperLength = odbc::ParseDoubleC(f[15]);
  return k.seq != 0;
}

bool WriteAllSynced(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop goes on from where it ended, and an
    // interrupted call is repeated. Success is reported only once the data has been synced.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::fdatasync(fd) == 0;
}

void SyncFolder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A new or renamed file is sure to be found after a crash only when its folder is synced too. A
  // failure here is not reported.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

DecisionJournal::DecisionJournal(std::string path, std::string server)
    : m_path(std::move(path)), m_server(std::move(server)) {
  Load();
}

std::shared_ptr<DecisionJournal> DecisionJournal::ForService() {
  static std::mutex mx;
  static std::shared_ptr<DecisionJournal> journal;
  // All callers share one journal, so its lists and sequence numbers agree with the file. When the
  // data folder changes a new journal is made, while holders of the former one keep it alive
  // through their pointer.
  std::lock_guard lock(mx);
  std::string path = GetServiceFolder(ServiceFileKind::Data) + "/" + kFileName;
  if (!journal || journal->Path() != path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    journal = std::make_shared<DecisionJournal>(path, "\\\\" + platform::GetDirectory()->ComputerName());
  }
  return journal;
}

// A line without its line break was cut by a crash while it was written; its job was not released.
void DecisionJournal::Load() {
  std::ifstream in(m_path, std::ios::binary);
  // A missing file means an empty journal.
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t from = 0;
  bool torn = false;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      torn = true;
      break;
    }
    std::vector<std::string> f = Split(text.substr(from, end - from));
    from = end + 1;
    if (f[0] == "K" || f[0] == "R") {
      KeptJob k;
      // A line that cannot be read is skipped and the lines after it still count.
      if (!ParseKept(f, k)) continue;
      m_kept.push_back(k);
      m_nextSeq = std::max(m_nextSeq, k.seq + 1);
    } else if (f[0] == "C" && f.size() == 2) {
      std::uint64_t seq = ToU64(f[1]);
      std::erase_if(m_kept, [&](const KeptJob& k) { return k.seq == seq; });
      // The next number stays above those of charged jobs as well, so a C line can never strike
      // out a later job. For example, K with 7 followed by C with 7 leaves nothing kept and a next
      // number of 8.
      m_nextSeq = std::max(m_nextSeq, seq + 1);
    } else if (f[0] == "U" && f.size() == 6) {
      m_unfinished.push_back({Unescape(f[1]), static_cast<DWORD>(ToU64(f[2])), ToI64(f[3]),
                              {static_cast<int>(ToI64(f[4])), static_cast<int>(ToI64(f[5]))}});
    } else if (f[0] == "F" && f.size() == 6) {
      // Both sides are compared in their escaped form, so an F line strikes out exactly the U line
      // with the same five fields.
      std::erase_if(m_unfinished, [&](const Unfinished& u) { return UnfinishedFields(u) == Join(f, 1); });
    } else if (f[0] == "S" && f.size() == 2) {
      m_nextSeq = std::max<std::uint64_t>(m_nextSeq, ToU64(f[1]));
    }
  }
  // The cut piece must leave the file before anything is appended, or the next line would continue
  // it and both would be unreadable.
  if (torn) Rewrite();
  // Jobs still to charge: the database was away when the service stopped.
  m_away = !m_kept.empty();
}

std::string DecisionJournal::UnfinishedFields(const Unfinished& u) {
  return Escape(u.printer) + "\t" + std::to_string(u.jobId) + "\t" + std::to_string(u.submitted) + "\t" +
         std::to_string(u.decided.action) + "\t" + std::to_string(u.decided.jobLogId);
}

// The file as it stands in memory: the next number, the decisions still to carry out and the jobs
// still to charge, replaced at once.
void DecisionJournal::Rewrite() {
  std::string text = "S\t" + std::to_string(m_nextSeq) + "\n";
  for (const Unfinished& u : m_unfinished) text += "U\t" + UnfinishedFields(u) + "\n";
  // Decisions taken up but not yet carried out are written as unfinished again, so that a stop
  // before CarriedOut does not lose them.
  for (const Unfinished& u : m_taken) text += "U\t" + UnfinishedFields(u) + "\n";
  for (const KeptJob& k : m_kept) text += KeptLine(k);
  // The text goes to a side file that is synced and then renamed over the journal, so a crash
  // leaves either the old content or the new, never a mixture. When a step fails the old file
  // stays in place.
  std::string temp = m_path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    DebugLog("ERROR: DecisionJournal - cannot write %s: %d", temp.c_str(), errno);
    return;
  }
  bool ok = WriteAllSynced(fd, text);
  ::close(fd);
  if (ok && ::rename(temp.c_str(), m_path.c_str()) == 0) SyncFolder(m_path);
  else DebugLog("ERROR: DecisionJournal - cannot replace %s: %d", m_path.c_str(), errno);
}

bool DecisionJournal::Append(const std::string& line) {
  // Asked before the open, because the open creates the file. Only a new file needs its folder
  // synced.
  bool fresh = !std::filesystem::exists(m_path);
  int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_lastError = std::strerror(errno);
    DebugLog("ERROR: DecisionJournal - cannot open %s: %d", m_path.c_str(), errno);
    return false;
  }
  // The length before the write is where a failed line is cut off again.
  const off_t before = ::lseek(fd, 0, SEEK_END);
  bool ok = WriteAllSynced(fd, line);
  if (!ok) {
    // The error text is taken first, since the calls below may change errno.
    m_lastError = std::strerror(errno);
    // Whatever part of the line was written goes again: a later line must not continue it.
    if (before >= 0 && ::ftruncate(fd, before) == 0) ::fdatasync(fd);
  }
  ::close(fd);
  if (ok && fresh) SyncFolder(m_path);
  if (!ok) DebugLog("ERROR: DecisionJournal - cannot write %s: %s", m_path.c_str(), m_lastError.c_str());
  return ok;
}

// The computer name is part of the attribute, so servers sharing a database each have a mark row
// of their own.
std::string DecisionJournal::MarkName() const { return "sDecisionMark" + m_server; }

std::string DecisionJournal::MarkData(const std::string& first) const {
  // Each mark replaces the whole row, so the committed decisions not yet carried out are repeated
  // after the new line. With one such decision the row holds two lines. The lock is taken here, so
  // the callers must not hold it.
  std::lock_guard lock(m_mx);
  std::string data = first;
  for (const Unfinished& u : m_inFlight) {
    data += '\n';
    data += DecidedData(u.printer, u.jobId, u.submitted, u.decided.action, u.decided.jobLogId);
  }
  return data;
}

std::string DecisionJournal::MarkSql(const std::string& data) const {
  // An update alone changes nothing when the row is missing; Attach is what adds it, so it has to
  // run before the first mark.
  return "UPDATE [Configuration] SET [Data] = '" + odbc::EscapeSqlText(data) + "' WHERE [Attribute] = '" +
         odbc::EscapeSqlText(MarkName()) + "'";
}

void DecisionJournal::SetMark(odbc::Database& db, const std::string& data) { db.ExecuteSQL(MarkSql(data)); }

void DecisionJournal::Attach(odbc::Database& db) {
  std::lock_guard lock(m_mx);
  // The row is read once per journal. The flag is set at the very end, so an exception from the
  // database leaves the journal unattached and the next call tries again.
  if (m_attached) return;
  CConfigSet mark(&db);
  mark.m_strFilter = "[Attribute] = '" + odbc::EscapeSqlText(MarkName()) + "'";
  mark.Open();
  std::string data;
  if (mark.IsEOF()) {
    mark.AddNew();
    mark.m_Attribute = MarkName();
    // The placeholder matches no line kind, so AttachLine ignores it if it is read at a later
    // start.
    mark.m_Data = "-";
    mark.Update();
  } else {
    data = mark.m_Data;
  }
  mark.Close();
  // One line for the last decision or charge, one for each decision that was not carried out when
  // it was written.
  std::istringstream lines(data);
  for (std::string line; std::getline(lines, line);) AttachLine(Split(line));
  m_attached = true;
}

void DecisionJournal::AttachLine(const std::vector<std::string>& f) {
  if (f[0] == "D" && f.size() == 6) {
    // Noted in the file before any new decision replaces the mark.
    Unfinished u{Unescape(f[1]), static_cast<DWORD>(ToU64(f[2])), ToI64(f[3]),
                 {static_cast<int>(ToI64(f[4])), static_cast<int>(ToI64(f[5]))}};
    // The file may already hold this decision from an earlier attach, and it must not be listed
    // twice.
    if (std::none_of(m_unfinished.begin(), m_unfinished.end(),
                     [&](const Unfinished& x) { return UnfinishedFields(x) == UnfinishedFields(u); })) {
      Append("U\t" + UnfinishedFields(u) + "\n");
      m_unfinished.push_back(u);
    }
    DebugLog("  DecisionJournal - job %s on %s was decided (%s) and not carried out", f[2].c_str(), f[1].c_str(),
             f[4].c_str());
  } else if (f[0] == "C" && f.size() == 2) {
    // Charged and committed, but the journal did not note it before the service stopped.
    std::uint64_t seq = ToU64(f[1]);
    // Dropping the job here keeps it from being charged a second time, as its charge was committed
    // together with this mark.
    if (std::erase_if(m_kept, [&](const KeptJob& k) { return k.seq == seq; }) != 0)
      Append("C\t" + std::to_string(seq) + "\n");
  }
}

bool DecisionJournal::Attached() const {
  std::lock_guard lock(m_mx);
  return m_attached;
}

std::optional<DecisionJournal::Decided> DecisionJournal::TakeUnfinished(const std::string& printer, DWORD jobId,
                                                                      std::int64_t submitted) {
  std::lock_guard lock(m_mx);
  auto it = std::find_if(m_unfinished.begin(), m_unfinished.end(), [&](const Unfinished& u) {
    // The job id alone is not enough: the printer and the submission time must match too, so
    // another job with the same number does not inherit the decision.
    return u.printer == printer && u.jobId == jobId && u.submitted == submitted;
  });
  if (it == m_unfinished.end()) return std::nullopt;
  Decided decided = it->decided;
  // The decision moves to the taken list and is not dropped, because its U line stays valid until
  // CarriedOut notes the end. A second call for the same job finds nothing.
  m_taken.push_back(*it);
  m_unfinished.erase(it);
  return decided;
}

std::string DecisionJournal::DecidedData(const std::string& printer, DWORD jobId, std::int64_t submitted, int action,
                                         int jobLogId) {
  // These are the fields of UnfinishedFields behind a D, six in all, as AttachLine expects. Job 12
  // on P1, submitted at 1700, with action 1 and log row 40, gives D, P1, 12, 1700, 1, 40 with tabs
  // between.
  return "D\t" + Escape(printer) + "\t" + std::to_string(jobId) + "\t" + std::to_string(submitted) + "\t" +
         std::to_string(action) + "\t" + std::to_string(jobLogId);
}

void DecisionJournal::MarkDecided(odbc::Database& db, const std::string& printer, DWORD jobId, std::int64_t submitted,
                                  int action, int jobLogId) {
  // Nothing is committed here. The mark has to share the decision's transaction, so that both take
  // effect or neither does.
  SetMark(db, MarkData(DecidedData(printer, jobId, submitted, action, jobLogId)));
}

void DecisionJournal::Committed(const std::string& printer, DWORD jobId, std::int64_t submitted, int action,
                                int jobLogId) {
  std::lock_guard lock(m_mx);
  // Held in memory only: the mark row is the durable copy, and later marks repeat this decision
  // until CarriedOut removes it.
  m_inFlight.push_back({printer, jobId, submitted, {action, jobLogId}});
}

void DecisionJournal::CarriedOut(const std::string& printer, DWORD jobId, std::int64_t submitted) {
  std::lock_guard lock(m_mx);
  auto same = [&](const Unfinished& u) { return u.printer == printer && u.jobId == jobId && u.submitted == submitted; };
  // A decision of this run has no line in the file, so forgetting it is enough; the next mark
  // simply leaves it out. Those taken from an earlier run do have a U line and need the F line
  // below.
  std::erase_if(m_inFlight, same);
  for (auto it = m_taken.begin(); it != m_taken.end();) {
    if (!same(*it)) {
      ++it;
      continue;
    }
    Append("F\t" + UnfinishedFields(*it) + "\n");
    it = m_taken.erase(it);
  }
}

std::string DecisionJournal::MarkDecidedSql(odbc::Dialect dialect, const std::string& printer, DWORD jobId,
                                            std::int64_t submitted, int action, int jobLogId) const {
  // Gives the same mark as MarkDecided, but as a statement in the given dialect for the caller to
  // run itself.
  return odbc::RenderSql(dialect, MarkSql(MarkData(DecidedData(printer, jobId, submitted, action, jobLogId))));
}

bool DecisionJournal::Keep(KeptJob job) {
  std::lock_guard lock(m_mx);
  job.seq = m_nextSeq;
  // The line is on disk before the job enters the list. When the write fails the job is not kept,
  // the caller gets false, and the number is used for the next job.
  if (!Append(KeptLine(job))) return false;
  ++m_nextSeq;
  m_kept.push_back(std::move(job));
  return true;
}

std::vector<DecisionJournal::KeptJob> DecisionJournal::KeptFor(const std::string& printer) const {
  std::lock_guard lock(m_mx);
  // Copies are returned, so the caller can charge the jobs without holding the lock while other
  // threads change the list.
  std::vector<KeptJob> out;
  for (const KeptJob& k : m_kept)
    if (k.printer == printer) out.push_back(k);
  return out;
}

bool DecisionJournal::HasKept() const {
  std::lock_guard lock(m_mx);
  return !m_kept.empty();
}

bool DecisionJournal::HasKeptFor(const std::string& printer) const {
  std::lock_guard lock(m_mx);
  return std::any_of(m_kept.begin(), m_kept.end(), [&](const KeptJob& k) { return k.printer == printer; });
}

void DecisionJournal::MarkCharged(odbc::Database& db, std::uint64_t seq) {
  // Belongs in the transaction of the charge. If the service stops after the commit but before
  // Charged, AttachLine finds this line and strikes the job out.
  SetMark(db, MarkData("C\t" + std::to_string(seq)));
}

void DecisionJournal::Charged(std::uint64_t seq) {
  std::lock_guard lock(m_mx);
  // An unknown or already charged number changes nothing. With 5 and 6 kept, charging 5 appends a
  // C line, and charging 6 then rewrites the file with 7 as its next number, if no higher number
  // was given out.
  if (std::erase_if(m_kept, [&](const KeptJob& k) { return k.seq == seq; }) == 0) return;
  // With nothing left to charge the file shrinks back to its next number.
  if (m_kept.empty())
    Rewrite();
  else
    Append("C\t" + std::to_string(seq) + "\n");
}

bool DecisionJournal::SetKeepFailing(bool failing) {
  std::lock_guard lock(m_mx);
  // True is returned only when the state changes, so a caller can report the change once instead
  // of at every failure.
  if (m_keepFailing == failing) return false;
  m_keepFailing = failing;
  return true;
}

std::string DecisionJournal::LastError() const {
  std::lock_guard lock(m_mx);
  return m_lastError;
}

bool DecisionJournal::SetDatabaseAway(bool away) {
  std::lock_guard lock(m_mx);
  // As with SetKeepFailing, only a change gives true. Load starts with the away state set when
  // jobs are still kept, so the first successful contact counts as a change.
  if (m_away == away) return false;
  m_away = away;
  return true;
}
