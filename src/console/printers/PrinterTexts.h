#pragma once
// What the printers page shows of a printer record and how it orders the rows, with the row that
// holds the defaults for new printers always first. Plain functions over the records.
#include <QString>
#include <cstdint>
#include <vector>

#include "db/CPrinterData.h"

namespace printers {

QString Text(int id);

// The row of the defaults for new printers ("DefaultPrinter" on "*").
bool IsDefaultsRow(const PrinterRecord& p);

constexpr int kColumnCount = 9;
QString ColumnTitle(int column, bool metric);
int ColumnDefaultWidth(int column);
QString CellText(const PrinterRecord& p, int column, bool showServer, bool metric);
// 5 defaults row, 3 asks its users, 4 restricted, 2 watched, 1 not watched.
int ImageIndex(const PrinterRecord& p);
// The defaults row first in either direction; costs and counts as numbers, texts byte by byte
// with empty texts last; ties by the printer column.
int Compare(const PrinterRecord& a, const PrinterRecord& b, int column, bool ascending, bool showServer,
            bool metric);
// The details banner's text for one printer.
QString DetailsText(const PrinterRecord& p);

// The fields of a sheet that stands for several printers, each chosen on its own: what the
// administrator set in a field goes to every selected printer, a field left alone keeps each
// printer's own value. Watch and AdvancedCounting are one choice (how the printer is tracked),
// as are a paper price list and its duplex discount.
enum SheetField : std::uint32_t {
  kFieldType = 1u << 0,
  kFieldCostSettings = 1u << 1,
  kFieldCostPerPage = 1u << 2,
  kFieldPaperCosts = 1u << 3,  // PaperCostOverride, DuplexDiscount
  kFieldAddress = 1u << 4,     // MFPAddress
  kFieldLogJobs = 1u << 5,
  kFieldDenyPages = 1u << 6,
  kFieldDenyPagesCount = 1u << 7,
  kFieldDenySize = 1u << 8,
  kFieldDenySizeBytes = 1u << 9,
  kFieldDenyTitles = 1u << 10,
  kFieldDenyTitleList = 1u << 11,
  kFieldDenyColor = 1u << 12,
  kFieldTracking = 1u << 13,  // Watch, AdvancedCounting
  kFieldGroup = 1u << 14,
  kFieldClientAction = 1u << 15,  // the request (low four bits of ClientAction)
  kFieldClientCreate = 1u << 16,  // bit 0x10 of ClientAction
};

// The values the printers share go into `common`; the answer names the fields in which they
// differ (a sheet shows those blank).
std::uint32_t CommonValues(const std::vector<PrinterRecord>& printers, PrinterRecord& common);
// The fields `fields` of `chosen` go into `target` (a printer's own values); the answer is the
// save mask that writes them.
std::uint32_t ApplyChosen(const PrinterRecord& chosen, std::uint32_t fields, PrinterRecord& target);

}  // namespace printers
