#pragma once
// The Printers tab: the row of defaults for new printers first, then every printer of every print
// server with its costs, totals, restrictions and tracking; printers the service does not watch
// in grey. The page holds a share of each record it lists. Edits go through the printer property
// sheet; history and counters change in place.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "console/users/CRecordListPage.h"
#include "db/CPrinterData.h"

// What the property sheet is opened for.
enum class PrinterSheetKind { OnePrinter, SeveralPrinters, Defaults };

// What the property sheet edits and gives back.
struct PrinterSheetEdit {
  // The printer's values (one printer, the defaults row) or those the selected printers share;
  // after OK, the values the sheet leaves.
  PrinterRecord record;
  // Several printers: the printers::SheetField bits in which they differ, shown blank.
  std::uint32_t mixed = 0;
  // After OK, several printers: the printers::SheetField bits the administrator set.
  std::uint32_t chosen = 0;
  // After OK, one printer or the defaults row: the bits of the pages whose values are to be
  // written beyond the settings the sheet always writes (Group 0x800 when the group is to
  // change, the description 0x1000, ClientAction 0x2000 when an option was chosen).
  std::uint32_t extraMask = 0;
};

struct PrintersPageDialogs {
  // Runs the printer property sheet on `edit` and answers true for OK. `groups` are the groups
  // offered.
  std::function<bool(QWidget* parent, const QString& title, PrinterSheetKind kind, const QStringList& groups,
                     PrinterSheetEdit& edit)>
      sheet;
};

class CPrintersPage : public CRecordListPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 110;
  static constexpr int IDC_LIST = 1003;
  enum { ID_REFRESH = 32775, ID_RESET = 32787, ID_HISTORY_ON = 32817, ID_HISTORY_OFF = 32818 };

  explicit CPrintersPage(QWidget* parent = nullptr);
  ~CPrintersPage() override;

  void OnInitDialog() override;
  void OnDocumentUpdate(QObject* sender, quintptr hint, quintptr item) override;

  static PrintersPageDialogs& Dialogs();

  PrinterRecord* RowRecord(int row) const;
  // The text colour of a row as the list shows it (invalid: the normal colour).
  QColor RowColour(int row) const;
  void Refill(bool reload) override;
  void SortList() override;
  void RefreshDetails() override;
  // The mask the property sheet's OK writes for a kind of edit, before the optional pages' bits.
  static std::uint32_t SheetMask(PrinterSheetKind kind);

 protected:
  void ShowContextMenu(const QPoint& global) override;
  void ClearRows() override;

 private:
  bool Check(const void* item, PrinterRecord** out) const;
  std::vector<PrinterRecord*> SelectedRecords() const;
  std::unique_ptr<PrinterRecord> MakeTemplate() const;
  void OnHistory(bool on);
  void OnReset();
  void OnProperties();

  std::vector<std::shared_ptr<PrinterRecord>> m_rows;
  mutable const void* m_lastItem = nullptr;
  mutable PrinterRecord* m_lastRecord = nullptr;
};
