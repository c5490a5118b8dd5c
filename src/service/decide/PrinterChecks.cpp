// The four restriction checks, the printer row's sequence of them and the pop-up routine.
#include "service/decide/CJobDecisions.h"

#include <string>
#include <utility>

#include "db/CaselessName.h"
#include "service/kit/DebugLog.h"

namespace {

// The text as titles compare: fully case-folded, with blanks and invisible characters folded.
std::u16string Caseless(const std::string& text) { return CaselessKey(text, Blanks::Folded); }

// The action setting and pop-up of one check; `lower` writes the delete and pause lines in lower
// case as the total-page check does.
int ApplyAction(CJobDecisions& d, CJobTrapHandler& handler, CJob& job, const char* check, const char* action,
                const char* popupSwitch, const char* popupText, bool lower) {
  // The result is the verdict the checks hand on: 1 lets the job go on, 2 marks it for deletion, 3
  // for a pause. An action setting of 0 gives 2 and a setting of 1 gives 3; with any other value
  // the result stays 1, although the check has matched.
  int r = 1;
  DWORD id = job.m_dwJobId;
  CConfigData& config = handler.Config();
  if (config.GetInt(action) == 0) {
    r = 2;
    DebugLog(lower ? "    JTH::%s - %d - Marking for delete" : "    JTH::%s - %d - Marking for Delete", check, id);
  } else if (config.GetInt(action) == 1) {
    r = 3;
    DebugLog(lower ? "    JTH::%s - %d - Marking for pause" : "    JTH::%s - %d - Marking for Pause", check, id);
  }
  // The pop-up has its own switch and does not depend on the action, so a user can get the message
  // even when the verdict stays 1.
  if (config.GetBool(popupSwitch)) {
    if (lower) DebugLog("    JTH::TotalPageCheck - %d - Sending total pages exceeded message.", id);
    const JOB_INFO_2& info = job.GetJobInfo();
    d.SendPopup(info.machineName, info.userName, config.GetString(popupText));
  }
  return r;
}

}  // namespace

int CJobDecisions::SizeCheck(CJobTrapHandler& handler, CJob& job, long maxBytes) {
  DWORD id = job.m_dwJobId;
  DebugLog("    JTH::SizeCheck - %d - Restriction Enabled: Size Restriction; Max %d bytes", id, static_cast<int>(maxBytes));
  // All 64 bits of the size: a job of 4 GiB and more must not pass as its remainder. The limit
  // is the stored 32-bit value read without sign, as always.
  const std::uint64_t size = job.GetJobInfo().size;
  // The limit itself still passes. A stored -1 reads as 4294967295, so a job of exactly 4 GiB
  // (4294967296 bytes) is the smallest that exceeds it.
  if (size <= static_cast<std::uint32_t>(maxBytes)) return 1;
  DebugLog("    JTH::SizeCheck - %d - Size %llu is too big!", id, static_cast<unsigned long long>(size));
  return ApplyAction(*this, handler, job, "SizeCheck", "nFileSizeAction", "bFileSizePopupEnable",
                     "sFileSizePopupText", false);
}

int CJobDecisions::TitleCheck(CJobTrapHandler& handler, CJob& job, CString list) {
  DWORD id = job.m_dwJobId;
  DebugLog("    JTH::TitleCheck - %d - Restriction Enabled: Title Restriction", id);
  // Title and tokens compare without case, whichever case the list was stored in.
  const std::u16string title = Caseless(job.GetJobInfo().document);
  bool match = false;
  size_t pos = 0;
  while (pos < list.size() && !match) {
    size_t end = list.find(';', pos);
    if (end == CString::npos) end = list.size();
    // An empty token must be skipped, because an empty string is found in every title. With
    // "exe;;doc" the tokens span 0 to 3, 4 to 4 (skipped) and 5 to 8; then pos becomes 9 and the
    // loop ends. A match can lie anywhere in the title, not just at its end.
    if (end > pos && title.find(Caseless(list.substr(pos, end - pos))) != std::u16string::npos) match = true;
    pos = end + 1;
  }
  if (!match) return 1;
  DebugLog("    JTH::TitleCheck - %d - Title Restriction found a match!", id);
  return ApplyAction(*this, handler, job, "TitleCheck", "nFileNameAction", "bFileNamePopupEnable",
                     "sFileNamePopupText", false);
}

int CJobDecisions::ColorCheck(CJobTrapHandler& handler, CJob& job) {
  DWORD id = job.m_dwJobId;
  DebugLog("    JTH::ColorCheck - %d - Restriction Enabled: Color Restriction", id);
  // The verdict rests on this flag alone, so it has to be set on the job before the check runs.
  if (!job.m_bColor) return 1;
  DebugLog("    JTH::ColorCheck - %d - Color restricted!", id);
  return ApplyAction(*this, handler, job, "ColorCheck", "nDenyColorAction", "bDenyColorPopupEnable",
                     "sDenyColorPopupText", false);
}

int CJobDecisions::TotalPageCheck(CJobTrapHandler& handler, CJob& job, long maxPages) {
  DWORD id = job.m_dwJobId;
  DebugLog("    JTH::TotalPageCheck - %d - Restriction Enabled: Total Page Count cannot exceed: %d", id,
           static_cast<int>(maxPages));
  // A copy count of zero, or one that is negative when read as signed, would spoil the product, so
  // the pages then count once.
  DWORD total = static_cast<std::int32_t>(job.m_dwCopies) > 0 ? TotalPages(job.m_dwPages, job.m_dwCopies)
                                                               : job.m_dwPages;
  DebugLog("    JTH::TotalPageCheck - %d - Pages: %d  (multiplied by)  Copies %d  = %d pages", id,
           static_cast<int>(job.m_dwPages), static_cast<int>(job.m_dwCopies), static_cast<int>(total));
  // Like the size limit, this one is inclusive and read without sign: at a limit of 10, 10 pages
  // pass and 11 do not.
  if (total <= static_cast<std::uint32_t>(maxPages)) return 1;
  return ApplyAction(*this, handler, job, "TotalPageCheck", "nDenyPagesAction", "bDenyPagesPopupEnable",
                     "sDenyPagesPopupText", true);
}

int CJobDecisions::CheckPrinterRestrictions(CJobTrapHandler& handler, CJob& job) {
  CPrintersSet& p = handler.PrinterSet();
  // Without a current printer row there are no restrictions to apply, so the job passes.
  if (!p.IsOpen() || p.IsEOF()) return 1;
  int r = 1;
  // The first verdict other than 1 ends the sequence, so later checks neither override it nor send
  // their pop-ups. A check that is switched off leaves r at 1, and so does a match whose action
  // setting is neither 0 nor 1; in both cases the next check runs.
  if (p.m_DenySizeEnabled && (r = SizeCheck(handler, job, p.m_DenySizeBytes)) != 1) return r;
  if (p.m_DenyExtensionsEnabled && (r = TitleCheck(handler, job, p.m_DenyExtensionsList)) != 1) return r;
  if (p.m_DenyColorEnabled && (r = ColorCheck(handler, job)) != 1) return r;
  if (p.m_DenyPagesEnabled) return TotalPageCheck(handler, job, p.m_DenyPagesCount);
  return r;
}

int CJobDecisions::SendPopup(const CString& host, const CString& user, const CString& text) {
  // Without a receiver the message is dropped silently, and the result is 0 either way.
  if (m_pPopups) m_pPopups->PostPopup(host, user, text);
  return 0;
}

void CPopupRecorder::PostPopup(const CString& host, const CString& user, const CString& text) {
  // The same mutex guards the list in all three methods, so posting, reading and clearing may come
  // from different threads.
  std::lock_guard<std::mutex> lock(mx_);
  popups_.push_back({host, user, text});
}

std::vector<CPopupRecorder::Popup> CPopupRecorder::Popups() const {
  std::lock_guard<std::mutex> lock(mx_);
  // The copy is made while the lock is held, so the caller can walk through it while further
  // pop-ups arrive.
  return popups_;
}

void CPopupRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mx_);
  popups_.clear();
}
