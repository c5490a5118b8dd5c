/*
 * Answers the page-count calls from a count made ahead when the offered job id matches, and
 * otherwise lets the handler's own counter do the work. Settings are stored as well as passed on,
 * so that MakeCounter can set up a new counter in the same way. Last() reads the result and the
 * spool type from whichever counter answered the latest count.
 */
#include "service/handler/CPageCounter.h"

long CPageCounter::SetSpoolPath(std::string folder) {
  m_spoolPath = folder;
  return m_own.SetSpoolPath(std::move(folder));
}

void CPageCounter::SetCounterProgram(std::string path) {
  m_program = path;
  m_own.SetCounterProgram(std::move(path));
}

void CPageCounter::SetTimeout(std::uint32_t milliseconds) {
  m_timeout = milliseconds;
  m_own.SetTimeout(milliseconds);
}

std::unique_ptr<CPagrim> CPageCounter::MakeCounter() const {
  auto counter = std::make_unique<CPagrim>();
  counter->SetSpoolPath(m_spoolPath);
  if (m_program) counter->SetCounterProgram(*m_program);
  if (m_timeout) counter->SetTimeout(*m_timeout);
  return counter;
}

void CPageCounter::Offer(Ahead ahead) {
  m_ahead = std::move(ahead);
  m_bAheadTaken = false;
}

void CPageCounter::Withdraw() {
  m_ahead.reset();
  m_bAheadTaken = false;
}

long CPageCounter::CountJobPages(platform::spooler::HANDLE printer, std::uint32_t jobId, std::uint32_t* spoolerPages) {
  // An offer without a counter is passed over, and the job is counted here and now.
  if (m_ahead && m_ahead->jobId == jobId && m_ahead->counter) {
    // Until this is set, Last() still reads the own counter, even with an offer waiting.
    m_bAheadTaken = true;
    return m_ahead->result;
  }
  m_bAheadTaken = false;
  return m_own.CountJobPages(printer, jobId, spoolerPages);
}

long CPageCounter::FindSpoolFile(std::uint32_t jobId, std::string& path) {
  if (m_ahead && m_ahead->jobId == jobId && m_ahead->counter) return m_ahead->counter->FindSpoolFile(jobId, path);
  return m_own.FindSpoolFile(jobId, path);
}

long CPageCounter::FindSpoolFiles(std::uint32_t jobId, std::vector<std::string>& paths) {
  if (m_ahead && m_ahead->jobId == jobId && m_ahead->counter) return m_ahead->counter->FindSpoolFiles(jobId, paths);
  return m_own.FindSpoolFiles(jobId, paths);
}

char* CPageCounter::GetSpoolTypeString(char* buffer) { return Last().GetSpoolTypeString(buffer); }
