/*
 * Keeps the printers table as a list of shared records and writes chosen groups of their settings
 * back. Load empties the list, refills it through Initialize and sends notices around both steps;
 * SavePrinters picks an update, an insert or a delete for each record and hands it to one of three
 * database methods. A bit mask selects which settings travel, and FromSet, ToSet and CopyMasked do
 * the copying between rows and records. The list is guarded by m_csData and database work by
 * m_pSync, taken in that order by Load and SavePrinters. Each database method opens its own
 * recordset and turns an exception into a kept error and false.
 */
#include "db/CPrinterData.h"

#include "db/CPrintersSet.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"

namespace {
constexpr std::uint32_t kNoticeLoaded = 29;
constexpr std::uint32_t kNoticeCleared = 30;
constexpr std::uint32_t kNoticeChanged = 31;
// Equals the number of columns that FromSet copies, the key included.
constexpr int kPrinterFields = 29;

std::string PrinterFilter(const PrinterRecord& p) {
  // A row without a server (one added by SQL) reads as an empty one, so an empty server finds it.
  const std::string server = p.PrintServer.empty() ? "([PrintServer] = '' OR [PrintServer] IS NULL)"
                                                   : "[PrintServer] = '" + EscapeSqlQuote(p.PrintServer) + "'";
  // A row is found by printer and server name, not by PrinterID, so a record that was never stored
  // can still find a row. The same printer name on two servers means two rows.
  return "[Printer] = '" + EscapeSqlQuote(p.Printer) + "' AND " + server;
}

void FromSet(const CPrintersSet& s, PrinterRecord& p) {
  p.PrinterID = s.m_PrinterID;
  p.Printer = s.m_Printer;
  p.PrintServer = s.m_PrintServer;
  p.CostPerPage = s.m_CostPerPage;
  p.TotalPagesPrinted = s.m_TotalPagesPrinted;
  p.LogJobs = s.m_LogJobs;
  p.DenySizeEnabled = s.m_DenySizeEnabled;
  p.DenySizeBytes = s.m_DenySizeBytes;
  p.DenyExtensionsEnabled = s.m_DenyExtensionsEnabled;
  p.DenyExtensionsList = s.m_DenyExtensionsList;
  p.DenyPagesEnabled = s.m_DenyPagesEnabled;
  p.DenyPagesCount = s.m_DenyPagesCount;
  p.PrinterType = s.m_PrinterType;
  p.CostSettings = s.m_CostSettings;
  p.PaperCostOverride = s.m_PaperCostOverride;
  p.DuplexDiscount = s.m_DuplexDiscount;
  p.TotalExpense = s.m_TotalExpense;
  p.DenyColorEnabled = s.m_DenyColorEnabled;
  p.Watch = s.m_Watch;
  p.AdvancedCounting = s.m_AdvancedCounting;
  p.DisplayName = s.m_DisplayName;
  p.Group = s.m_Group;
  p.Manufacture = s.m_Manufacture;
  p.DriverType = s.m_DriverType;
  p.Serial = s.m_Serial;
  p.Note = s.m_Note;
  p.ClientAction = s.m_ClientAction;
  p.MFPAddress = s.m_MFPAddress;
  p.MFPLastKnownJob = s.m_MFPLastKnownJob;
}

// The record's values of the fields `mask` selects (every field: ~0), into a row.
void ToSet(const PrinterRecord& p, CPrintersSet& s, std::uint32_t mask) {
  // PrinterID, Printer, PrintServer and MFPLastKnownJob belong to no mask bit, so even ~0 leaves
  // them alone; an insert has to set the last three itself.
  if (mask & kPrinterMaskCosts) {
    s.m_CostPerPage = p.CostPerPage;
    s.m_PrinterType = p.PrinterType;
    s.m_CostSettings = p.CostSettings;
    s.m_PaperCostOverride = p.PaperCostOverride;
    s.m_DuplexDiscount = p.DuplexDiscount;
    s.m_MFPAddress = p.MFPAddress;
  }
  if (mask & kPrinterMaskTotals) {
    s.m_TotalPagesPrinted = static_cast<std::int32_t>(p.TotalPagesPrinted);
    s.m_TotalExpense = p.TotalExpense;
  }
  if (mask & kPrinterMaskLogJobs) s.m_LogJobs = p.LogJobs;
  if (mask & kPrinterMaskRestrictions) {
    s.m_DenySizeEnabled = p.DenySizeEnabled;
    s.m_DenySizeBytes = p.DenySizeBytes;
    s.m_DenyExtensionsEnabled = p.DenyExtensionsEnabled;
    s.m_DenyExtensionsList = p.DenyExtensionsList;
    s.m_DenyPagesEnabled = p.DenyPagesEnabled;
    s.m_DenyPagesCount = p.DenyPagesCount;
    s.m_DenyColorEnabled = p.DenyColorEnabled;
  }
  if (mask & kPrinterMaskWatch) {
    s.m_Watch = p.Watch;
    s.m_AdvancedCounting = p.AdvancedCounting;
  }
  if (mask & kPrinterMaskGroup) s.m_Group = p.Group;
  if (mask & kPrinterMaskDescription) {
    s.m_DisplayName = p.DisplayName;
    s.m_Manufacture = p.Manufacture;
    s.m_DriverType = p.DriverType;
    s.m_Serial = p.Serial;
    s.m_Note = p.Note;
  }
  if (mask & kPrinterMaskClientAction) s.m_ClientAction = p.ClientAction;
}

// The same selection from one record to another.
void CopyMasked(const PrinterRecord& from, PrinterRecord& to, std::uint32_t mask) {
  // Happens when SavePrinters gets no `source`: the record then serves as its own. The groups
  // below must list the same fields as ToSet. A field missing here would send the record's old
  // value to the row, and one missing there would be undone when the row is read back.
  if (&from == &to) return;
  if (mask & kPrinterMaskCosts) {
    to.CostPerPage = from.CostPerPage;
    to.PrinterType = from.PrinterType;
    to.CostSettings = from.CostSettings;
    to.PaperCostOverride = from.PaperCostOverride;
    to.DuplexDiscount = from.DuplexDiscount;
    to.MFPAddress = from.MFPAddress;
  }
  if (mask & kPrinterMaskTotals) {
    to.TotalPagesPrinted = from.TotalPagesPrinted;
    to.TotalExpense = from.TotalExpense;
  }
  if (mask & kPrinterMaskLogJobs) to.LogJobs = from.LogJobs;
  if (mask & kPrinterMaskRestrictions) {
    to.DenySizeEnabled = from.DenySizeEnabled;
    to.DenySizeBytes = from.DenySizeBytes;
    to.DenyExtensionsEnabled = from.DenyExtensionsEnabled;
    to.DenyExtensionsList = from.DenyExtensionsList;
    to.DenyPagesEnabled = from.DenyPagesEnabled;
    to.DenyPagesCount = from.DenyPagesCount;
    to.DenyColorEnabled = from.DenyColorEnabled;
  }
  if (mask & kPrinterMaskWatch) {
    to.Watch = from.Watch;
    to.AdvancedCounting = from.AdvancedCounting;
  }
  if (mask & kPrinterMaskGroup) to.Group = from.Group;
  if (mask & kPrinterMaskDescription) {
    to.DisplayName = from.DisplayName;
    to.Manufacture = from.Manufacture;
    to.DriverType = from.DriverType;
    to.Serial = from.Serial;
    to.Note = from.Note;
  }
  if (mask & kPrinterMaskClientAction) to.ClientAction = from.ClientAction;
}
}  // namespace

CPrinterData::~CPrinterData() { Clear(); }

bool CPrinterData::Clear() {
  CScopedDbLock lock(&m_csData, true);
  // Flag and list change under one lock, so GetPrinters cannot see a loaded cache with its records
  // gone.
  m_bLoaded = false;
  m_printers.clear();  // a window's list keeps its own share of each record
  return true;
}

void CPrinterData::ResetPrinter(PrinterRecord& p) {
  // Only the printer's name survives, and it is copied out first because assigning a fresh record
  // wipes it.
  std::string name = p.Printer;
  p = PrinterRecord{};
  p.Printer = name;
  p.CostPerPage = 0.05;
  p.Watch = 1;
  p.AdvancedCounting = 1;
  p.DuplexDiscount = 0.025;
  p.MFPLastKnownJob = Now();
}

bool CPrinterData::Load() {
  CSingleLock loadLock(&m_csLoad);
  // Gives up with false when another load still holds the lock after kCacheLoadTryMs; the current
  // list is then untouched.
  if (!loadLock.Lock(kCacheLoadTryMs)) return false;
  ClearError();
  Clear();
  Notify(kNoticeCleared, std::uintptr_t{0}, true);
  CSingleLock dataLock(&m_csData);
  // Held for the whole read, so that GetPrinters waits instead of seeing half a list. Initialize
  // locks m_csData again on this thread, which relies on the lock being re-entrant.
  dataLock.Lock();
  bool ok = Initialize();
  if (!ok) {
    dataLock.Unlock();
    // A failure midway leaves the rows read so far in the list; this drops them.
    Clear();
  }
  m_bLoaded = ok;
  if (ok) {
    // Released before the notice, so that a listener on another thread can fetch the new list
    // without waiting for this one.
    dataLock.Unlock();
    Notify(kNoticeLoaded, std::uintptr_t{0}, true);
  }
  return ok;
}

bool CPrinterData::Initialize() {
  CScopedDbLock guard(m_pSync, true);
  CScopedDbLock lock(&m_csData, true);
  try {
    CPrintersSet set(nullptr, kPrinterFields);
    set.SetDefaultConnect(ConnectString());
    bool opened = set.Open();
    while (opened && !set.IsEOF()) {
      auto p = std::make_shared<PrinterRecord>();
      FromSet(set, *p);
      p->bStored = 1;
      // Rows are appended without clearing first, so Clear must have run, as it has in Load; a
      // second call alone would double the list. An empty table still counts as loaded.
      m_printers.push_back(p);
      set.MoveNext();
    }
    return opened;
  } catch (const odbc::DbException& e) {
    KeepError("CPrinterData::Initialize", e);
    return false;
  }
}

int CPrinterData::GetPrinters(std::vector<std::shared_ptr<PrinterRecord>>& list) const {
  CScopedDbLock lock(&m_csData, true);
  list.clear();
  if (!IsLoaded()) return 0;
  // Copies the pointers, not the records: the caller's list outlives a Clear, but later changes to
  // a record show through it. An empty cache and one not loaded both give 0.
  list = m_printers;
  return static_cast<int>(list.size());
}

bool CPrinterData::SavePrinters(PrinterRecord* const* printers, int count, const PrinterRecord* source,
                                std::uint32_t mask, int mode) {
  CScopedDbLock lock(&m_csData, true);
  ClearError();
  bool all = true;  // every printer's row was written or removed
  for (int i = 0; i < count; ++i) {
    PrinterRecord* printer = nullptr;
    // An entry that CheckPrinter refuses is skipped without turning the result false.
    if (!CheckPrinter(printers[i], &printer)) continue;
    const PrinterRecord& from = source ? *source : *printer;
    if (printer->bStored && mode == 2) {
      // `&=` does not short-circuit, so the removal runs even after an earlier failure. Mode 2 on
      // a record that is not stored matches no branch and does nothing.
      all &= _RemovePrinterFromDB(*printer);
    } else if (printer->bStored && (mode == 0 || mode == 1)) {
      // A failed write leaves the record as it was, so the list does not show what the row lacks.
      const PrinterRecord before = *printer;
      // The update copies the source into the record before it writes, which is why a failure
      // needs the saved copy.
      if (!_UpdatePrinterDBEntry(*printer, from, mask)) {
        *printer = before;
        all = false;
      }
    } else if (!printer->bStored && (mode == 0 || mode == 1)) {
      // A printer that has a row on its server already (the service found it meanwhile, or
      // another console added it) gets that row edited rather than a second one.
      if (_UpdatePrinterDBEntry(*printer, from, mask)) continue;
      // A new row takes what the administrator chose, as a stored printer's row would.
      CopyMasked(from, *printer, mask);
      // The insert writes the whole record: the selected fields as just copied from `from`, the
      // others as the record already had them.
      all &= _AddPrinterToDB(*printer);
    }
  }
  // Sent once per call, after the loop, and also when some printers failed, since others may have
  // been saved.
  Notify(kNoticeChanged, std::uintptr_t{0}, true);
  return all;
}

bool CPrinterData::_AddPrinterToDB(PrinterRecord& printer) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CPrintersSet set(nullptr, kPrinterFields);
    set.SetDefaultConnect(ConnectString());
    set.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::appendOnly);
    set.AddNew();
    // Every field but the key, which the database gives the new row.
    set.m_Printer = printer.Printer;
    set.m_PrintServer = printer.PrintServer;
    // ~0u selects every mask group. The two names above and MFPLastKnownJob below are in none, so
    // they are set by hand.
    ToSet(printer, set, ~0u);
    set.m_MFPLastKnownJob = printer.MFPLastKnownJob;
    set.Update();
    FromSet(set, printer);
    printer.bStored = 1;
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CPrinterData::_AddPrinterToDB", e);
    return false;
  }
}

bool CPrinterData::_UpdatePrinterDBEntry(PrinterRecord& printer, const PrinterRecord& source, std::uint32_t mask) {
  CScopedDbLock guard(m_pSync, true);
  try {
    CPrintersSet set(nullptr, kPrinterFields);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = PrinterFilter(printer);
    set.Open();
    // For a record not yet stored, this false is how SavePrinters learns that it has to insert a
    // row.
    if (set.IsEOF()) {
      KeepError("The printer's row is no longer in the database.");
      return false;
    }
    set.Edit();
    CopyMasked(source, printer, mask);
    // Only the selected columns are written: the service's totals and MFPLastKnownJob stay as
    // the row holds them, and come back into the record below.
    ToSet(printer, set, mask);
    set.Update();  // false only when nothing changed
    // Brings back the whole row, not just the masked part. If only the group was changed while the
    // service counted more pages, the record gets the new group and the newer TotalPagesPrinted
    // too.
    FromSet(set, printer);
    printer.bStored = 1;
    return true;
  } catch (const odbc::DbException& e) {
    KeepError("CPrinterData::_AddPrinterToDB", e);
    return false;
  }
}

bool CPrinterData::_RemovePrinterFromDB(PrinterRecord& printer) {
  CScopedDbLock guard(m_pSync, true);
  bool deleted = false;
  try {
    CPrintersSet set(nullptr, kPrinterFields);
    set.SetDefaultConnect(ConnectString());
    set.m_strFilter = PrinterFilter(printer);
    set.Open();
    if (!set.IsEOF()) {
      set.Delete();
      deleted = true;
    }
  } catch (const odbc::DbException& e) {
    // The row is still there: so is the record.
    KeepError("CPrintersData::_RemovePrinterFromDB", e);
    return false;
  }
  // A row that was already gone counts as removed too. In that case the record is only marked as
  // not stored and keeps its settings; after a real delete it goes back to the defaults.
  printer.bStored = 0;
  if (deleted) ResetPrinter(printer);
  return true;
}
