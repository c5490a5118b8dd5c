#pragma once
// The console's cache of every Printers row, in row order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/CDataCache.h"

struct PrinterRecord {
  std::int32_t PrinterID = 0;
  std::string Printer;
  std::string PrintServer;
  double CostPerPage = 0;
  double TotalPagesPrinted = 0;  // a count in the row
  int LogJobs = 0;
  int Watch = 0;
  int AdvancedCounting = 0;
  int DenySizeEnabled = 0;
  std::int32_t DenySizeBytes = 0;
  int DenyExtensionsEnabled = 0;
  std::string DenyExtensionsList;
  int DenyPagesEnabled = 0;
  int DenyColorEnabled = 0;
  std::int32_t DenyPagesCount = 0;
  std::uint8_t PrinterType = 0;
  std::uint8_t CostSettings = 0;
  std::string PaperCostOverride;
  double DuplexDiscount = 0;
  double TotalExpense = 0;
  std::string Group;
  std::string DisplayName;
  std::string Manufacture;
  std::string DriverType;
  std::string Serial;
  std::string Note;
  std::int32_t ClientAction = 0;
  std::string MFPAddress;
  std::int64_t MFPLastKnownJob = 0;
  int bStored = 0;
};

// Change masks of SavePrinters.
constexpr std::uint32_t kPrinterMaskCosts = 0x40;         // CostPerPage, PrinterType, CostSettings,
                                                          // PaperCostOverride, DuplexDiscount, MFPAddress
constexpr std::uint32_t kPrinterMaskTotals = 0x80;        // TotalPagesPrinted, TotalExpense
constexpr std::uint32_t kPrinterMaskLogJobs = 0x100;
constexpr std::uint32_t kPrinterMaskRestrictions = 0x200;
constexpr std::uint32_t kPrinterMaskWatch = 0x400;        // Watch, AdvancedCounting
constexpr std::uint32_t kPrinterMaskGroup = 0x800;
constexpr std::uint32_t kPrinterMaskDescription = 0x1000; // DisplayName, Manufacture, DriverType, Serial, Note
constexpr std::uint32_t kPrinterMaskClientAction = 0x2000;

class CPrinterData : public CDataCache {
 public:
  CPrinterData() = default;
  ~CPrinterData() override;

  // The loader thread's body. False at once when another load runs.
  bool Load();
  bool Initialize();
  int GetPrinters(std::vector<std::shared_ptr<PrinterRecord>>& list) const;

  // The null check that the console uses for printer, account and user records alike.
  template <class Record>
  static bool CheckPrinter(Record* record, Record** out) {
    if (!record) return false;
    if (out) *out = record;
    return true;
  }

  // Modes 0 and 1 write the fields `mask` selects from `source` (null: each printer's own) into
  // each printer's row, adding a row for a printer without one (a row of that printer on its
  // server is edited instead); mode 2 removes the rows. False when a printer's row could not be
  // written or removed (that printer is skipped, the others are saved).
  bool SavePrinters(PrinterRecord* const* printers, int count, const PrinterRecord* source, std::uint32_t mask,
                    int mode);
  bool _AddPrinterToDB(PrinterRecord& printer);
  bool _UpdatePrinterDBEntry(PrinterRecord& printer, const PrinterRecord& source, std::uint32_t mask);
  bool _RemovePrinterFromDB(PrinterRecord& printer);
  // Defaults of a new printer; the name stays.
  static void ResetPrinter(PrinterRecord& printer);

  bool Clear();

 private:
  std::vector<std::shared_ptr<PrinterRecord>> m_printers;
};
