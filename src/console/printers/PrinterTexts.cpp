/*
 * Turns printer records into cell texts, image numbers, a sort order and a banner text, and
 * carries single fields between records for a sheet that stands for several printers. Compare
 * orders the columns without a numeric case by what CellText returns, so a change of wording there
 * also moves rows. CommonValues and ApplyChosen walk the same table, kFields, the first to fill
 * the sheet and the second to bring its result to one printer. Nothing is kept between calls but
 * constant tables.
 */
#include "console/printers/PrinterTexts.h"

#include <QByteArray>
#include <QLocale>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <map>

#include "console/users/UserTexts.h"
#include "db/DbHelpers.h"

namespace printers {

QString Text(int id) {
  static const std::map<int, const char*> texts{
      {32810, "Edit Properties for %s"},
      {32814, "Printer"},
      {32846, "Printer Type"},
      {32847, "Standard"},
      {32848, "Plotter"},
      {32854, "Advanced"},
      {32855, "Default"},
      {57347, "Cost per Page/Inch"},
      {57348, "Pages/Inches Printed"},
      {57349, "Operating Expense"},
      {57350, "History"},
      {57354, "Cost per Page/Cm."},
      {57355, "Pages/Cm. Printed"},
      {57375, ".Default Printer Settings"},
      {57393, "Page"},
      {57394, "Pages"},
      {57395, "Cm."},
      {57396, "In."},
      {57400, "Printers"},
      {57467, "Not Tracked"},
      {57468, "Yes"},
      {57469, "No"},
      {57470, "Selected Printers"},
      {57471, "Reset Printer Info"},
      {57472, "Are you sure you want to reset the page count for the selected printers?"},
      {57473, "Are you sure you want to reset the page count for %s\\%s"},
      {57474, "Printer Tasks"},
      {57475, "Printer Details"},
      {57477, "Multiple Printer Selection"},
      {57481, "Varnholt is using the Printer Defaults for the printer %s"},
      {57483,
       "The settings for this item will be used to initialize new printers.  Edit this item to configure the "
       "defaults for new printers."},
      {57484, "\r\n\r\nDefault Settings:\r\n   Cost Per Page: %s\r\n   Job History Log is %s"},
      {57485, "On: %s\r\n\r\nCost to operate this printer: %s\r\nCost Per Page: %s\r\n\r\nJob History Log is %s"},
      {57487, "Default Printer Settings"},
      {57488, "On"},
      {57489, "Off"},
      {57593, "Printer Not Monitored"},
      {57596, "Printer Status"},
      {57597, "Advanced Tracking Enabled"},
      {57599, "Limited Tracking Enabled"},
      {61208, "Multifunctional Printer"},
      {61300, "No Printer Selected"},
      {61301, "Select a printer on the right hand side"},
      {61302, "Edit these Printers"},
      {61303, "Enable History"},
      {61304, "Disable History"},
      {61305, "Reset Tracking Counters"},
      {61306, "Edit this Printer"},
  };
  auto it = texts.find(id);
  if (it != texts.end()) return QString::fromUtf8(it->second);
  // Ids such as 57366, 57389 and 57406 are used below but come from there; an id added to the map
  // above hides the same id in users::Text.
  return users::Text(id);  // the texts both pages show
}

bool IsDefaultsRow(const PrinterRecord& p) {
  // Both parts must match: a printer called DefaultPrinter on a named server is an ordinary row.
  // The name is compared without regard to case, the server exactly.
  return QString::fromStdString(p.Printer).compare(QStringLiteral("DefaultPrinter"), Qt::CaseInsensitive) == 0 &&
         p.PrintServer == "*";
}

QString ColumnTitle(int column, bool metric) {
  // The position is the column number that the widths, CellText and Compare also go by, so a
  // column inserted or moved here has to change in all four.
  static const int ids[kColumnCount] = {32814, 32846, 57347, 57348, 57349, 57389, 57350, 57596, 57406};
  if (column < 0 || column >= kColumnCount) return {};
  if (metric && column == 2) return Text(57354);
  if (metric && column == 3) return Text(57355);
  return Text(ids[column]);
}

int ColumnDefaultWidth(int column) {
  static const int widths[kColumnCount] = {234, 71, 108, 79, 104, 100, 50, 110, 79};
  return column >= 0 && column < kColumnCount ? widths[column] : 0;
}

namespace {

QString Money(double amount) { return QString::fromStdString(FormatCurrency(amount)); }
// A figure as the user's locale writes it, beside the amounts.
QString Number(double value, int decimals) { return QLocale().toString(value, 'f', decimals); }

// The list asks for a plain figure with three decimals, the banner for a currency amount. Settings
// 0 and 2 give a word instead of a price, and an unknown setting gives an empty text.
QString CostText(const PrinterRecord& p, bool money) {
  switch (p.CostSettings) {
    case 0: return Text(32855);
    case 1: return money ? Money(p.CostPerPage) : Number(p.CostPerPage, 3);
    case 2: return Text(32854);
    default: return {};
  }
}

// Each value takes the leftmost %s still in the pattern, so the values must come in the pattern's
// order. Surplus values are dropped, and a %s without a value stays in the text.
QString Fill(QString pattern, const QStringList& values) {
  for (const QString& v : values) {
    const int at = pattern.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    pattern.replace(at, 2, v);
  }
  return pattern;
}

int Sign(double d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// NaN counts as lower than every number and equal to another NaN. Without this, Sign would answer
// 0 for NaN against anything, and the sort would have no consistent order.
int CompareNumbers(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : na ? -1 : 1;
  return Sign(a - b);
}

int CompareBytes(QString a, QString b) {
  // An empty text is compared as 34 letters z, which puts it behind ordinary ASCII names. The
  // order is that of the bytes, so "Zebra" comes before "apple".
  static const QString last(34, QLatin1Char('z'));
  if (a.isEmpty()) a = last;
  if (b.isEmpty()) b = last;
  const QByteArray x = a.toUtf8(), y = b.toUtf8();
  // strcmp promises only the sign of its answer, so it is brought to -1, 0 or 1 before Compare
  // negates it.
  return Sign(static_cast<double>(std::strcmp(x.constData(), y.constData())));
}

}  // namespace

QString CellText(const PrinterRecord& p, int column, bool showServer, bool metric) {
  const bool defaults = IsDefaultsRow(p);
  // A record that is not stored still shows its name, type and restrictions, and column 3 says it
  // is not tracked; the other columns stay blank.
  if (!p.bStored && (column == 2 || column == 4 || column == 6 || column == 7 || column == 8)) return {};
  switch (column) {
    case 0:
      if (defaults) return Text(57375);
      // A name that already begins with two backslashes carries its server and gets no prefix;
      // otherwise HP on SRV shows as SRV\HP.
      if (showServer && p.Printer.rfind("\\\\", 0) != 0)
        return QString::fromStdString(p.PrintServer + "\\" + p.Printer);
      return QString::fromStdString(p.Printer);
    case 1:
      switch (p.PrinterType) {
        case 0: return Text(32847);
        case 1: return Text(32848);
        case 2: return Text(61208);
        default: return {};
      }
    case 2: return CostText(p, false);
    case 3: {
      if (defaults) return {};
      if (!p.bStored) return Text(57467);
      QString value, unit;
      // The count of a plotter (type 1) is held in inches: 100 shows as 254.00 with the unit Cm.
      // when metric is set, and as 100 with In. otherwise.
      if (p.PrinterType == 1 && metric)
        value = Number(p.TotalPagesPrinted * 2.54, 2);
      else
        value = Number(p.TotalPagesPrinted, 0);
      // Types 0 and 2 count pages whatever the metric setting, with the singular for a count of
      // exactly 1.
      if (p.PrinterType == 0 || p.PrinterType == 2)
        unit = Text(p.TotalPagesPrinted == 1 ? 57393 : 57394);
      else
        unit = Text(metric ? 57395 : 57396);
      return value + ' ' + unit;
    }
    case 4: return defaults ? QString() : Money(p.TotalExpense);
    case 5: {
      QStringList items;
      if (p.DenyExtensionsEnabled) items << Text(57366);
      if (p.DenySizeEnabled) items << Text(57367);
      if (p.DenyPagesEnabled) items << Text(57368);
      if (p.DenyColorEnabled) items << Text(57591);
      return items.isEmpty() ? Text(57369) : items.join(',');
    }
    case 6: return Text(p.LogJobs ? 57468 : 57469);
    case 7:
      if (defaults) return {};
      if (!p.Watch) return Text(57593);
      return Text(p.AdvancedCounting ? 57597 : 57599);
    case 8: return QString::fromStdString(p.Group);
    default: return {};
  }
}

int ImageIndex(const PrinterRecord& p) {
  if (IsDefaultsRow(p)) return 5;
  // The first match wins, so a printer that is not watched gets 1 even with restrictions, and a
  // watched one with both a ClientAction and a page limit gets 3. Bit 0x10 of ClientAction alone
  // is enough for 3.
  if (!p.Watch) return 1;
  if (p.ClientAction != 0) return 3;
  if (p.DenyExtensionsEnabled || p.DenySizeEnabled || p.DenyPagesEnabled || p.DenyColorEnabled) return 4;
  return 2;
}

int Compare(const PrinterRecord& a, const PrinterRecord& b, int column, bool ascending, bool showServer,
            bool metric) {
  const bool da = IsDefaultsRow(a), db = IsDefaultsRow(b);
  // Decided before the direction is applied, so a descending sort does not move the defaults row
  // to the end.
  if (da || db) return da == db ? 0 : da ? -1 : 1;
  int result;
  switch (column) {
    // The stored numbers are compared, not the cells: as text "10" would come before "9", and a
    // price counts here even where the cell shows a word.
    case 2: result = CompareNumbers(a.CostPerPage, b.CostPerPage); break;
    case 3: result = CompareNumbers(a.TotalPagesPrinted, b.TotalPagesPrinted); break;
    case 4: result = CompareNumbers(a.TotalExpense, b.TotalExpense); break;
    default:
      result = CompareBytes(CellText(a, column, showServer, metric), CellText(b, column, showServer, metric));
      break;
  }
  if (!ascending) result = -result;
  if (result == 0) {
    result = CompareBytes(CellText(a, 0, showServer, metric), CellText(b, 0, showServer, metric));
    // The tie-break turns with the direction too, so equal rows run from the last name to the
    // first in a descending sort.
    if (!ascending) result = -result;
  }
  return result;
}

QString DetailsText(const PrinterRecord& p) {
  const QString history = Text(p.LogJobs ? 57488 : 57489);
  // Tested before the defaults row, so a record that is not stored never shows figures.
  if (!p.bStored) return Fill(Text(57481), {QString::fromStdString(p.Printer)});
  if (IsDefaultsRow(p)) return Text(57483) + Fill(Text(57484), {Money(p.CostPerPage), history});
  // The stored expense, as the list shows it: pages priced by paper type, colour and duplex are
  // not pages times the cost per page.
  return Fill(Text(57485), {QString::fromStdString(p.PrintServer), Money(p.TotalExpense),
                            CostText(p, true), history});
}

namespace {

// How a printer is tracked, as the Advanced Attributes page offers it: 0 by the counting
// engines, 1 by the spooler's count, 2 not at all.
int TrackingOption(const PrinterRecord& p) { return !p.Watch ? 2 : (p.AdvancedCounting ? 0 : 1); }

// One row of the table: a sheet field, the save mask that covers it, and how to compare and copy
// it. Several fields may share a mask.
struct FieldCopy {
  std::uint32_t field;
  std::uint32_t mask;
  // Whether two printers agree in the field, and the copy of it from one to another.
  bool (*same)(const PrinterRecord&, const PrinterRecord&);
  void (*copy)(const PrinterRecord& from, PrinterRecord& to);
};

// A field that is one member of the record.
template <auto Member>
constexpr FieldCopy One(std::uint32_t field, std::uint32_t mask) {
  return {field, mask, [](const PrinterRecord& a, const PrinterRecord& b) { return a.*Member == b.*Member; },
          [](const PrinterRecord& from, PrinterRecord& to) { to.*Member = from.*Member; }};
}

// Each SheetField bit has one row. A new bit without a row would never be reported as mixed, and
// ApplyChosen would skip it.
const FieldCopy kFields[] = {
    One<&PrinterRecord::PrinterType>(kFieldType, kPrinterMaskCosts),
    One<&PrinterRecord::CostSettings>(kFieldCostSettings, kPrinterMaskCosts),
    One<&PrinterRecord::CostPerPage>(kFieldCostPerPage, kPrinterMaskCosts),
    {kFieldPaperCosts, kPrinterMaskCosts,
     [](const PrinterRecord& a, const PrinterRecord& b) {
       return a.PaperCostOverride == b.PaperCostOverride && a.DuplexDiscount == b.DuplexDiscount;
     },
     [](const PrinterRecord& from, PrinterRecord& to) {
       to.PaperCostOverride = from.PaperCostOverride;
       to.DuplexDiscount = from.DuplexDiscount;
     }},
    One<&PrinterRecord::MFPAddress>(kFieldAddress, kPrinterMaskCosts),
    One<&PrinterRecord::LogJobs>(kFieldLogJobs, kPrinterMaskLogJobs),
    One<&PrinterRecord::DenyPagesEnabled>(kFieldDenyPages, kPrinterMaskRestrictions),
    One<&PrinterRecord::DenyPagesCount>(kFieldDenyPagesCount, kPrinterMaskRestrictions),
    One<&PrinterRecord::DenySizeEnabled>(kFieldDenySize, kPrinterMaskRestrictions),
    One<&PrinterRecord::DenySizeBytes>(kFieldDenySizeBytes, kPrinterMaskRestrictions),
    One<&PrinterRecord::DenyExtensionsEnabled>(kFieldDenyTitles, kPrinterMaskRestrictions),
    One<&PrinterRecord::DenyExtensionsList>(kFieldDenyTitleList, kPrinterMaskRestrictions),
    One<&PrinterRecord::DenyColorEnabled>(kFieldDenyColor, kPrinterMaskRestrictions),
    {kFieldTracking, kPrinterMaskWatch,
     [](const PrinterRecord& a, const PrinterRecord& b) { return TrackingOption(a) == TrackingOption(b); },
     [](const PrinterRecord& from, PrinterRecord& to) {
       to.Watch = from.Watch;
       to.AdvancedCounting = from.AdvancedCounting;
     }},
    One<&PrinterRecord::Group>(kFieldGroup, kPrinterMaskGroup),
    {kFieldClientAction, kPrinterMaskClientAction,
     [](const PrinterRecord& a, const PrinterRecord& b) { return (a.ClientAction & 15) == (b.ClientAction & 15); },
     [](const PrinterRecord& from, PrinterRecord& to) {
       // Only the low four bits are replaced: 0x12 taking 0x01 becomes 0x11, so the 0x10 choice, a
       // field of its own, survives.
       to.ClientAction = (to.ClientAction & ~15) | (from.ClientAction & 15);
     }},
    {kFieldClientCreate, kPrinterMaskClientAction,
     [](const PrinterRecord& a, const PrinterRecord& b) {
       return (a.ClientAction & 0x10) == (b.ClientAction & 0x10);
     },
     [](const PrinterRecord& from, PrinterRecord& to) {
       to.ClientAction = (to.ClientAction & ~0x10) | (from.ClientAction & 0x10);
     }},
};

}  // namespace

std::uint32_t CommonValues(const std::vector<PrinterRecord>& printers, PrinterRecord& common) {
  // With no printers `common` is left untouched and no field is reported as mixed.
  if (printers.empty()) return 0;
  std::uint32_t mixed = 0;
  for (const FieldCopy& f : kFields) {
    bool same = true;
    // Comparing with the first printer is enough to show that they all agree. If LogJobs alone
    // differs, the answer is 32 (kFieldLogJobs) and `common` keeps the LogJobs it came with.
    for (const PrinterRecord& p : printers) same = same && f.same(p, printers.front());
    if (same)
      f.copy(printers.front(), common);
    else
      mixed |= f.field;
  }
  return mixed;
}

std::uint32_t ApplyChosen(const PrinterRecord& chosen, std::uint32_t fields, PrinterRecord& target) {
  std::uint32_t mask = 0;
  for (const FieldCopy& f : kFields) {
    if (!(fields & f.field)) continue;
    f.copy(chosen, target);
    // The mask is coarser than the fields: kFieldDenyPagesCount alone yields
    // kPrinterMaskRestrictions, which stands for the other restrictions as well. `target` must
    // therefore hold the printer's own current values before the call.
    mask |= f.mask;
  }
  return mask;
}

}  // namespace printers
