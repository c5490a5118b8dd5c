#pragma once
#include <cstdint>
// What the printers page shows of a printer record and how it orders the rows, with the row that
// holds the defaults for new printers always first. Plain functions over the records.
#include <QString>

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

// What the administrator changed on a sheet that stood for several printers: each field whose
// value on the sheet (`edited`) differs from what the sheet showed (`shown`) goes into `target`
// (a printer's own values), and the answer is the save mask of the fields that changed. A
// field left as shown keeps every printer's own value.
std::uint32_t ApplySheetChanges(const PrinterRecord& shown, const PrinterRecord& edited, PrinterRecord& target);

}  // namespace printers
